/*
 * Collects what can be learned of the chosen files before a job starts, asking the media probe,
 * the cue reader and ffmpeg itself. Each question is answered separately, so one unreadable file
 * leaves its own fact empty and the others are still filled in.
 */
#include "core/combine/inputs.hpp"

#include <algorithm>

#include "core/helpers/lookup.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "core/text/utf8.hpp"
#include "core/text/words.hpp"

namespace core::combine {

std::vector<std::uint8_t> collect_present_codes(std::span<const records::Cue> cues) {
    std::vector<std::uint8_t> codes;
    for (const records::Cue& cue : cues)
        if (cue.speaker) codes.push_back(*cue.speaker);
    return codes;
}

// The codes are sorted first because std::unique drops only equal neighbours: 2, 1, 2 becomes 1,
// 2, 2 and counts as 2 speakers.
std::uint64_t count_speakers(std::span<const records::Cue> cues) {
    std::vector<std::uint8_t> codes = collect_present_codes(cues);
    std::sort(codes.begin(), codes.end());
    return static_cast<std::uint64_t>(std::unique(codes.begin(), codes.end()) - codes.begin());
}

bool ffmpeg_filter_names() {
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return false;
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-hide_banner", "-filters"};
    auto listed = process::run_child(run);
    if (!listed) return false;
    // One filter a line: flags, name, kinds of input and output, description.
    const std::string text = text::lossy_utf8(listed->stdout_bytes);
    std::size_t start = 0;
    // A last line without a newline is read too: end becomes the text's size, and the next start
    // lies past it, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string_view> words =
            text::collect_words(std::string_view(text).substr(start, end - start));
        // The name must match as the whole second word, so a filter that merely mentions subtitles
        // in its description does not count.
        if (words.size() >= 2 && words[1] == "subtitles") return true;
        start = end + 1;
    }
    return false;
}

records::InputFacts combine_input_facts(const records::InputPaths& paths) {
    records::InputFacts facts;
    if (paths.subs) {
        // Cues that cannot be read leave subs empty, which differs from a readable file with 0
        // cues.
        if (auto cues = records::read_srt_cues(*paths.subs))
            facts.subs = records::SubsFacts{cues->size(), count_speakers(*cues)};
    }
    // Turns a missing path and a failed probe alike into none; the reason for the failure is
    // dropped.
    auto probe = [](const std::optional<std::filesystem::path>& path) -> std::optional<records::MediaFacts> {
        if (!path) return std::nullopt;
        auto probed = media::probe_media(*path);
        if (!probed) return std::nullopt;
        return std::move(probed).value();
    };
    // A voice track or music is there to be heard: a file without sound (a picture, text under a
    // picture's name) cannot be one, however well it probes.
    auto probe_sound = [&probe](const std::optional<std::filesystem::path>& path) {
        std::optional<records::MediaFacts> facts = probe(path);
        if (facts && !facts->audio_codec) facts.reset();
        return facts;
    };
    facts.video = probe(paths.video);
    facts.voice = probe_sound(paths.voice);
    facts.music = probe_sound(paths.music);
    // Asked whether or not a cue file was chosen, at the cost of one ffmpeg run per call.
    facts.can_burn = ffmpeg_filter_names();
    return facts;
}

}  // namespace core::combine
