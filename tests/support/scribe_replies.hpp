#pragma once
// Replies of ElevenLabs' speech-to-text as the tests replay them or have a mock vendor answer
// them: one shape, words of numbered speakers with a spacing item between each two.

#include <string>
#include <vector>

namespace testing_support {

struct ScribeWord {
    std::string text;
    std::string start;  // seconds, written as they stand in the reply
    std::string end;
    int speaker = 0;      // "speaker_N"
    std::string logprob;  // empty: the word has none
};

/// Returns the reply of these words, in English, one item a line.
inline std::string scribe_reply_of(const std::vector<ScribeWord>& words) {
    std::string reply = R"({"language_code":"eng","words":[)";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const ScribeWord& w = words[i];
        if (i > 0) reply += ",\n  {\"text\":\" \",\"type\":\"spacing\"},";
        reply += "\n  {\"text\":\"" + w.text + "\",\"type\":\"word\",\"start\":" + w.start + ",\"end\":" + w.end +
                 ",\"speaker_id\":\"speaker_" + std::to_string(w.speaker) + "\"";
        if (!w.logprob.empty()) reply += ",\"logprob\":" + w.logprob;
        reply += "}";
    }
    return reply + "]}";
}

/// Two speakers, the second from `second_starts` seconds: "Hello there." (speaker 0), "Hi
/// again!" (speaker 1, "Hi" heard with confidence 0.25), "Bye." (speaker 0, from 1.7 s).
inline std::string two_speaker_scribe_reply(const std::string& second_starts) {
    return scribe_reply_of({{"Hello", "0.0", "0.4", 0, "0"},
                            {"there.", "0.45", "0.9", 0, "0"},
                            {"Hi", second_starts, "1.3", 1, "-1.3862943611198906"},
                            {"again!", "1.35", "1.6", 1, "0"},
                            {"Bye.", "1.7", "2.0", 0, ""}});
}

// The second speaker starts 51 ms before the first one's word ends.
inline const std::string scribe_reply = two_speaker_scribe_reply("0.849");

}  // namespace testing_support
