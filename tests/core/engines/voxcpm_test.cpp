// The remote VoxCPM2 engine against a loopback Gradio-style space: the requests of a new voice
// and of later lines, the uploads' cache, the event stream, and the audio addresses it refuses.

#include "core/engines/voxcpm.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/voice_state.hpp"
#include "core/library/hashes.hpp"
#include "core/text/chars.hpp"
#include "tests/support/listen.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/core/engines/voice_engines_support.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using namespace core::engines;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using voice_engine_testing::outcome;

// A space on a loopback address: each generate call gets the event id "e{n}", whose stream
// names the audio "/file/{n}" on the same server unless the test gives a stream of its own.
class Space {
public:
    // One request as the server received it. The GET handlers leave `body` and `file_name` empty.
    struct Seen {
        std::string method;
        std::string target;
        std::string body;       // a generate call's JSON; an upload's file bytes
        std::string file_name;  // an upload's file name
    };

    // Registers the handlers, binds a free port and only then starts listening, so `url()` is
    // valid once the constructor returns. The host can be chosen because one test needs a second
    // server at another address.
    explicit Space(const std::string& host = "127.0.0.1") : host_(host) {
        server_.Post("/gradio_api/upload", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            const auto& files = request.files;
            Seen seen{"POST", request.target, "", ""};
            // Stays in the record when the upload is not exactly one part named "files". Two parts
            // would be seen as "2 parts", so a malformed upload fails the comparison of bodies.
            seen.body = std::to_string(files.size()) + " parts";
            if (files.size() == 1 && files.begin()->first == "files") {
                seen.body = files.begin()->second.content;
                seen.file_name = files.begin()->second.filename;
            }
            seen_.push_back(seen);
            response.set_content(upload_answer, "application/json");
        });
        server_.Post("/gradio_api/call/generate", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            seen_.push_back({"POST", request.target, request.body, ""});
            // Counts for the server's whole life; `forget()` does not reset it. The ids and the
            // audio names therefore keep rising through a test.
            ++calls_;
            response.status = generate_status;
            response.set_content(generate_answer.empty() ? "{\"event_id\":\"e" + std::to_string(calls_) + "\"}"
                                                         : generate_answer,
                                 "application/json");
        });
        // The number in the event id is carried into the audio address and from there into the
        // audio itself. The second generate call gives e2, /file/2 and "audio-2", so the returned
        // bytes tell which call they came from.
        server_.Get(R"(/gradio_api/call/generate/e(\d+))", [this](const httplib::Request& request,
                                                                  httplib::Response& response) {
            std::lock_guard lock(mutex_);
            seen_.push_back({"GET", request.target, "", ""});
            const std::string n = request.matches[1];
            response.set_content(stream.empty() ? "event: generating\ndata: null\n\nevent: complete\ndata: [{\"url\": \"" +
                                                      url("/file/" + n) + "\"}]\n\n"
                                                : stream,
                                 "text/event-stream");
        });
        server_.Get(R"(/file/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            seen_.push_back({"GET", request.target, "", ""});
            response.status = file_status;
            response.set_content("audio-" + std::string(request.matches[1]), file_type);
        });
        port_ = server_.bind_to_any_port(host_);
        // Thrown before the thread exists. The destructor does not run for a constructor that
        // throws, so there must be nothing to join yet.
        if (port_ < 0) throw std::runtime_error("no port for the space");
        thread_ = testing_support::listen_on_thread(server_);
    }
    // Stopping makes the listening thread return, and the join has to follow before the members
    // go: destroying a `std::thread` that is still joinable ends the program.
    ~Space() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path = "") const {
        return "http://" + host_ + ":" + std::to_string(port_) + path;
    }
    // Returns a copy made under the lock, so a test can walk through it without holding up the
    // handlers.
    std::vector<Seen> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The method and target of every request, one line each.
    std::string sequence() {
        std::string out;
        for (const auto& s : requests()) out += s.method + " " + s.target + (s.file_name.empty() ? "" : " " + s.file_name) + "\n";
        return out;
    }
    // Clears the requests seen so far, so a test can look at the next call alone.
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    std::string upload_answer = "[\"/tmp/gradio/up/voice.mp3\"]";
    int generate_status = 200;
    std::string generate_answer;  // empty: a fresh event id
    std::string stream;           // empty: a complete event naming /file/{n}
    int file_status = 200;
    std::string file_type = "audio/wav";

private:
    std::string host_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards `seen_` and `calls_`, which the server's threads change while the test's thread reads
    // the requests.
    std::mutex mutex_;
    std::vector<Seen> seen_;
    int calls_ = 0;
};

class VoxcpmRemote : public ::testing::Test {
protected:
    VoxcpmRemote() {
        // The slash at the end is deliberate: the expected targets begin with a single slash, so
        // the engine has to join address and path without doubling it.
        env.set("MORV_VOXCPM_URL", space.url() + "/").set("MORV_VOXCPM_VOICES", voices.string());
        env.set("HOME", (tmp.path() / "home").string());
    }
    // The `false` chooses the remote space; the tests of the local engine pass true. The same
    // `state` is used for every call, so the cache of uploads lasts through a test.
    std::string speak(const std::string& text, const std::string& voice = "design:A calm man") {
        return outcome(voxcpm_speak(false, text, voice, state, control.subscribe()));
    }
    // Where the engine keeps a voice: the first 16 hex digits of the SHA-256 of the description,
    // without "design:". The tests plant files here to skip the design call.
    fs::path sample(const std::string& description, const std::string& extension) {
        return voices / (library::sha256_hex(description).substr(0, 16) + "." + extension);
    }

    TempDir tmp;
    fs::path voices = tmp.path() / "voices";
    ScopedEnv env;
    Space space;
    VoiceEngineState state;
    // A reference into `state`, so the tests see the very cache the engine fills. `state` has to
    // be declared before it.
    VoxcpmUploads& uploads = state.uploads;
    jobs::JobControl control;
};

TEST(VoxcpmSampleSentence, IsSixtyEightCharactersInOneHundredNinetyEightBytes) {
    // `size()` counts bytes and `char_count` counts characters. "ក", for example, is three bytes
    // in UTF-8 but one character.
    EXPECT_EQ(voxcpm_sample_sentence.size(), 198u);
    EXPECT_EQ(text::char_count(voxcpm_sample_sentence), 68u);
}

TEST_F(VoxcpmRemote, ANewVoiceIsDesignedKeptUploadedAndThenClonedLineByLine) {
    // The line comes back as "audio-2" because the first generate call went to the voice sample,
    // which is "audio-1".
    EXPECT_EQ(speak("ក\nខ"), "audio: audio-2");
    EXPECT_EQ(space.sequence(),
              "POST /gradio_api/call/generate\nGET /gradio_api/call/generate/e1\nGET /file/1\n"
              "POST /gradio_api/upload voice.mp3\n"
              "POST /gradio_api/call/generate\nGET /gradio_api/call/generate/e2\nGET /file/2\n");
    // The indexes follow the sequence above: 0 is the design call, 3 the upload and 4 the line's
    // own call. The design sends the sample sentence with the description and no clip; the line
    // sends its text with an empty description and the path the upload returned.
    auto seen = space.requests();
    EXPECT_EQ(seen[0].body, "{\"data\":[\"" + std::string(voxcpm_sample_sentence) +
                                "\",\"A calm man\",null,false,\"\",2.0,false,false]}");
    EXPECT_EQ(seen[3].body, "audio-1");  // the designed sample, as it was kept
    EXPECT_EQ(seen[4].body,
              "{\"data\":[\"ក ខ\",\"\",{\"meta\":{\"_type\":\"gradio.FileData\"},\"path\":\"/tmp/gradio/up/voice.mp3\"},"
              "false,\"\",2.0,false,false]}");
    EXPECT_EQ(read_text(sample("A calm man", "mp3")), "audio-1");

    // The next line of that voice in this process: one generate call, no design, no upload.
    space.forget();
    EXPECT_EQ(speak("two"), "audio: audio-3");
    EXPECT_EQ(space.sequence(), "POST /gradio_api/call/generate\nGET /gradio_api/call/generate/e3\nGET /file/3\n");
}

TEST_F(VoxcpmRemote, ASavedSampleIsUploadedByItsKindTheMp3First) {
    // With a sample already saved, no design call is made, and the file is uploaded as it is.
    write_file(sample("wav only", "wav"), "local wav");
    EXPECT_EQ(speak("a", "design:wav only").substr(0, 6), "audio:");
    write_file(sample("both", "wav"), "local wav");
    // The two files differ in content, so the uploaded bytes show that the mp3 was taken.
    write_file(sample("both", "mp3"), "remote mp3");
    EXPECT_EQ(speak("a", "design:both").substr(0, 6), "audio:");
    // An empty description is a valid voice; its file is named by the hash of the empty string.
    write_file(sample("", "wav"), "empty description");
    EXPECT_EQ(speak("a", "design:").substr(0, 6), "audio:");
    std::vector<std::string> uploaded;
    for (const auto& s : space.requests())
        if (s.target == "/gradio_api/upload") uploaded.push_back(s.file_name + "=" + s.body);
    EXPECT_EQ(uploaded,
              (std::vector<std::string>{"voice.wav=local wav", "voice.mp3=remote mp3", "voice.wav=empty description"}));
}

TEST_F(VoxcpmRemote, AFailedLineCallEmptiesTheUploadsAFailedUploadLeavesThem) {
    ASSERT_EQ(speak("a", "design:one").substr(0, 6), "audio:");
    ASSERT_EQ(speak("a", "design:two").substr(0, 6), "audio:");
    // The server returns the same path for both voices, so two entries mean the cache keeps one
    // for each voice and not one for each path.
    EXPECT_EQ(uploads.paths.size(), 2u);

    // An upload the space does not take: busy, and the voices uploaded before stay known.
    for (std::string answer : {"[]", "not json", "[1]", "{\"a\":1}"}) {
        // In turn an empty list, text that is not JSON, a list holding a number, and an object.
        // Only a list that starts with a string is a usable answer.
        space.upload_answer = answer;
        EXPECT_EQ(speak("a", "design:three"), "busy: The VoxCPM2 demo is not answering (it did not take the voice clip)")
            << answer;
        EXPECT_EQ(uploads.paths.size(), 2u);
    }
    space.upload_answer = "[\"/tmp/gradio/up/voice.mp3\"]";
    EXPECT_TRUE(fs::exists(sample("three", "mp3")));  // kept before the upload: not designed again

    space.generate_status = 503;
    space.generate_answer = "{}";
    EXPECT_EQ(speak("a", "design:one"), "busy: The VoxCPM2 demo is not answering (503 Service Unavailable)");
    // The failed call was for voice "one", yet the whole cache is emptied. The next lines upload
    // their clips again and do not rely on paths the space may have lost.
    EXPECT_TRUE(uploads.paths.empty());
    space.generate_status = 200;
    space.generate_answer.clear();
    space.forget();
    ASSERT_EQ(speak("a", "design:two").substr(0, 6), "audio:");
    // Position 0 means the upload comes first: voice "two" is sent again, and from its saved
    // sample, without a new design.
    EXPECT_EQ(space.sequence().find("POST /gradio_api/upload voice.mp3"), 0u) << space.sequence();
}

TEST_F(VoxcpmRemote, TheEventStreamDecidesBetweenAudioALineAndABusySpace) {
    // With a saved sample there is no design call, so each stream below answers the line itself.
    write_file(sample("v", "mp3"), "kept");
    struct Case {
        std::string stream;
        std::string outcome;
    };
    const std::string url = space.url("/file/9");
    // The first case has two complete events and the later one wins, also with `\r\n` endings. In
    // the second, an empty data line and a stray line do not end the search. An error counts
    // against the line only when its text contains "too long" in lower case; "Too Long" is
    // reported as busy. A null reason, an error object, a stream that ends early and broken JSON
    // are busy too, while a complete event without a usable address fails the line.
    for (const Case& c : std::vector<Case>{
             {"event: complete\ndata: [{\"url\":\"" + space.url("/file/8") + "\"}]\n\nevent: complete\r\ndata: [{\"url\":\"" +
                  url + "\"}]\r\n",
              "audio: audio-9"},
             {"event: complete\ndata:\nevent-ish\ndata: [{\"url\":\"" + url + "\"}]\n", "audio: audio-9"},
             {"event: error\ndata: null\n", "busy: The VoxCPM2 demo is not answering (it gave no reason)"},
             {"event: error\ndata: \"text too long for one call\"\n", "line: VoxCPM2 refused this line: text too long for one call"},
             {"event: error\ndata: \"Too Long\"\n", "busy: The VoxCPM2 demo is not answering (Too Long)"},
             {"event: error\ndata: {\"error\":\"queue full\"}\n", "busy: The VoxCPM2 demo is not answering (queue full)"},
             {"event: generating\ndata: null\n\nevent: generating\n",
              "busy: The VoxCPM2 demo is not answering (the answer stopped before the audio came)"},
             {"event: complete\ndata: [{\"url\":\n", "busy: The VoxCPM2 demo is not answering (its answer could not be read ("},
             {"event: complete\ndata: []\n", "line: VoxCPM2 answered without audio. Retry this cue."},
             {"event: complete\ndata: [{\"path\":\"x\"}]\n", "line: VoxCPM2 answered without audio. Retry this cue."},
             {"event: complete\ndata: {\"url\":\"" + url + "\"}\n", "line: VoxCPM2 answered without audio. Retry this cue."},
         }) {
        space.stream = c.stream;
        const std::string got = speak("a", "design:v");
        // Compares only the start, because the case with broken JSON goes on with the parser's own
        // words.
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.stream;
    }
    space.stream.clear();
    // The call succeeds but names no event id, so there is no stream to follow; the message can
    // then quote only the status, "200 OK".
    space.generate_answer = "{\"event\":1}";
    EXPECT_EQ(speak("a", "design:v"), "busy: The VoxCPM2 demo is not answering (200 OK)");
    space.generate_answer.clear();
    space.file_status = 404;
    EXPECT_EQ(speak("a", "design:v").rfind("busy: The VoxCPM2 demo is not answering (", 0), 0u);
}

TEST_F(VoxcpmRemote, AFileThatIsNotAudioFailsTheLineAndIsNotKeptAsTheVoice) {
    space.file_type = "text/html";
    // No sample exists yet, so it is the design call that meets the wrong type. Saving that answer
    // would make it the clip for every later line of this voice.
    EXPECT_EQ(speak("a", "design:new"), "line: VoxCPM2 answered with something that is not audio.");
    EXPECT_FALSE(fs::exists(sample("new", "mp3")));
    write_file(sample("v", "mp3"), "kept");
    // Here the sample exists, so the same check is seen on the audio of the line.
    EXPECT_EQ(speak("a", "design:v"), "line: VoxCPM2 answered with something that is not audio.");
    space.file_type = "audio/mpeg";
    EXPECT_EQ(speak("a", "design:v").substr(0, 6), "audio:");
}

TEST_F(VoxcpmRemote, AudioIsFetchedOnlyFromTheSpacesOwnHost) {
    write_file(sample("v", "mp3"), "kept");
    // A real server that would answer and record any request, so its empty list shows that the
    // address was refused and not merely unreachable.
    Space elsewhere("127.0.0.2");
    const std::string refused = "line: VoxCPM2 answered with an audio address outside the demo, so it was not fetched.";
    // The first address has another host and the second no host at all. The third has the space's
    // own host but the ftp scheme, so a matching host is not enough.
    for (std::string address : {elsewhere.url("/file/1"), std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
        space.stream = "event: complete\ndata: [{\"url\":\"" + address + "\"}]\n";
        EXPECT_EQ(speak("a", "design:v"), refused) << address;
    }
    EXPECT_TRUE(elsewhere.requests().empty());

    // The same host on another port is the space's own.
    Space other_port;
    space.stream = "event: complete\ndata: [{\"url\":\"" + other_port.url("/file/5") + "\"}]\n";
    // "audio-5" can only have come from the second server: the first would have named its audio
    // after its own count.
    EXPECT_EQ(speak("a", "design:v"), "audio: audio-5");
}

TEST_F(VoxcpmRemote, TheLineAndTheVoiceIdAreCheckedFirst) {
    write_file(sample("v", "mp3"), "kept");
    std::string longest;
    // 1200 letters of three bytes each are 3600 bytes, and the line is accepted, so the limit
    // counts characters and not bytes.
    for (int i = 0; i < 1200; ++i) longest += "ក";
    EXPECT_EQ(speak(longest, "design:v").substr(0, 6), "audio:");
    space.forget();
    // Both the text and the voice are wrong here. The error is about the length, which shows that
    // it is checked before the voice.
    EXPECT_EQ(speak(longest + "x", "Azure voice"),
              "line: This line has 1201 letters; VoxCPM2 takes at most 1200. Split the cue.");
    // The prefix must be exactly "design:": a capital letter, a missing colon, another kind of
    // voice id and an empty id are all refused.
    for (std::string voice : {"Design:v", "design", "km-KH-PisethNeural", ""}) {
        EXPECT_EQ(speak("a", voice),
                  "core: `" + voice + "` is not a VoxCPM2 voice. Choose a voice for this speaker again.");
    }
    EXPECT_TRUE(space.requests().empty());
}

TEST_F(VoxcpmRemote, EachRequestHasItsOwnTimeLimit) {
    testing_support::SilentServer stalled;
    env.set("MORV_VOXCPM_URL", stalled.url());
    write_file(sample("v", "mp3"), "kept");
    // The last argument shortens the limit to one second, so the test need not wait for the
    // default. The saved sample spares the design call, so the upload is the first request to meet
    // the stalled server.
    auto said = voxcpm_speak(false, "a", "design:v", state, control.subscribe(), std::chrono::seconds(1));
    // Only the start is compared, because the reason in the parentheses comes from the failed
    // request.
    EXPECT_EQ(outcome(said).rfind("busy: The VoxCPM2 demo is not answering (", 0), 0u) << outcome(said);
}

}  // namespace
