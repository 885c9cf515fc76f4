/*
 * Has Gemini judge each speaker's sex from short clips of their lines. voice_sex_listen_plan works
 * out beforehand how much sound that means, and voice_sex_clips cuts the same lines into one file
 * per speaker. voice_guess_sex_gemini takes those clips, uploads them, sends a single request
 * naming all of them and turns the reply into guesses. The speaker key travels through every
 * stage, as file name, as label in the request and as key of the result.
 */
#include "core/voice/sex_gemini.hpp"

#include <system_error>

#include "core/engines/gemini_translate.hpp"
#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/library/film_folder.hpp"
#include "core/media/ffmpeg_labels.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/white_space.hpp"
#include "core/voice/sex_pitch.hpp"
#include "core/voice/speakers.hpp"

namespace core::voice {

namespace fs = std::filesystem;

namespace {

// Shared by the listening plan and the cutting, so the hours priced match the sound sent.
constexpr std::size_t lines_per_clip = 3;

// The answer's schema, as Gemini is asked to keep to it.
constexpr std::string_view answer_schema = R"({"type":"object","properties":{"speakers":{"type":"array","items":)"
                                           R"({"type":"object","properties":{"tag":{"type":"string"},"gender":)"
                                           R"({"type":"string","enum":["male","female"]}},"required":["tag","gender"]}}},)"
                                           R"("required":["speakers"]})";

json::JsonValue text_part(std::string text) {
    json::Object part;
    part.set("text", json::JsonValue(std::move(text)));
    return json::JsonValue(std::move(part));
}

}  // namespace

Result<double> voice_sex_listen_plan(const fs::path& cue_file) {
    auto picks = voice_sex_pick_cues(cue_file);
    if (!picks) return fail(std::move(picks).error());
    double seconds = 0;
    for (const auto& [tag, list] : *picks)
        for (std::size_t i = 0; i < list.size() && i < lines_per_clip; ++i) seconds += sex_piece_seconds(list[i]);
    // Two speakers with three pieces of six seconds each make 36 seconds, or 0.01 hours.
    return seconds / 3600.0;
}

Result<std::vector<SexClip>> voice_sex_clips(const fs::path& cue_file, const fs::path& media, const fs::path& work_dir,
                                             const jobs::ControlReceiver& control) {
    if (auto made = library::make_film_subfolder(cue_file.parent_path(), work_dir); !made)
        return fail(std::move(made).error());
    auto picks = voice_sex_pick_cues(cue_file);
    if (!picks) return fail(std::move(picks).error());
    // Each piece is cut from the film's own sound, whichever of its tracks that is.
    const media::SoundTrack sound = media::probe_tracks_or_first(media).sound;

    std::vector<SexClip> clips;
    for (const auto& [tag, list] : *picks) {
        const std::size_t count = std::min(list.size(), lines_per_clip);
        SexClip clip{tag, work_dir / (tag + ".flac")};
        // Looked up inside the loop, so a film with no speakers to cut returns an empty list
        // without needing ffmpeg.
        auto ffmpeg = helpers::find_helper("ffmpeg");
        if (!ffmpeg) return fail(std::move(ffmpeg).error());
        process::ChildRun run;
        run.program = *ffmpeg;
        // ffmpeg may overwrite an earlier clip without asking, must not read from standard input,
        // and prints only errors.
        run.args = {"-y", "-nostdin", "-v", "error"};
        // Options placed before "-i" apply to that input alone, so the same media file is opened
        // once per line, each time with its own start and length. A cue starting at 83500 ms is
        // sought at 83.5 seconds.
        for (std::size_t i = 0; i < count; ++i)
            run.args.insert(run.args.end(), {"-ss", seconds_arg(static_cast<double>(list[i].first) / 1000.0), "-t",
                                             seconds_arg(sex_piece_seconds(list[i])), "-i", media.string()});
        // The filter joins the pieces in list order into one audio stream with no video, and the
        // count given to concat has to equal the number of inputs added above. The output is mono
        // at 16 kHz.
        run.args.insert(run.args.end(), {"-filter_complex",
                                         media::concat_input_labels(0, count, sound) +
                                             "concat=n=" + std::to_string(count) + ":v=0:a=1",
                                         "-ac", "1", "-ar", "16000", "-c:a", "flac", clip.path.string()});
        run.control = control;
        auto exit = process::run_child(run);
        if (!exit) return fail(std::move(exit).error());
        if (!exit->success())
            return fail(process::helper_failure("ffmpeg", *exit));
        // A clip joins the list only after ffmpeg succeeded, so every path returned belongs to a
        // finished run.
        clips.push_back(std::move(clip));
    }
    return clips;
}

json::JsonValue gemini_sex_request(const std::vector<UploadedClip>& clips) {
    json::Array parts;
    parts.push_back(text_part(std::string(sex_guess_prompt)));
    for (const UploadedClip& clip : clips) {
        // The label goes directly before its file, because the order of the parts is what ties a
        // voice to its key.
        parts.push_back(text_part("Speaker " + clip.tag + ":"));
        json::Object file;
        file.set("fileUri", json::JsonValue(clip.uri));
        file.set("mimeType", json::JsonValue("audio/flac"));
        json::Object part;
        part.set("fileData", json::JsonValue(std::move(file)));
        parts.push_back(json::JsonValue(std::move(part)));
    }
    json::Object user;
    user.set("parts", json::JsonValue(std::move(parts)));
    user.set("role", json::JsonValue("user"));
    json::Array contents;
    contents.push_back(json::JsonValue(std::move(user)));

    json::Object config;
    // The parse result is used unchecked because the schema is a constant; any edit to it must
    // leave it valid JSON.
    config.set("responseJsonSchema", *json::json_value_from_str(answer_schema));
    config.set("responseMimeType", json::JsonValue("application/json"));
    json::Object body;
    body.set("contents", json::JsonValue(std::move(contents)));
    body.set("generationConfig", json::JsonValue(std::move(config)));
    return json::JsonValue(std::move(body));
}

Result<records::SexGuesses> gemini_sex_reply(std::string_view text) {
    auto answer = json::json_value_from_str(text::trim_white_space(text));
    if (!answer)
        return fail(CoreError::message("Gemini's answer was not the JSON asked for (" + answer.error().text() +
                                       "). Try again."));
    records::SexGuesses guesses;
    // Assigning by key lets a later answer replace an earlier one. The 0 stands where a measured
    // pitch would go, as none is measured here.
    for (auto& [tag, gender] : speaker_genders(*answer)) guesses[tag] = records::SexGuess{std::move(gender), 0};
    return guesses;
}

Result<records::SexGuesses> voice_guess_sex_gemini(const std::vector<SexClip>& clips, std::string_view model,
                                                   std::string_view root, const engines::GeminiTimings& timings,
                                                   const jobs::ControlReceiver& control) {
    std::vector<UploadedClip> uploaded;
    // Uploads run one after another, and the first that fails ends the guess before the model is
    // asked anything.
    for (const SexClip& clip : clips) {
        // A client for each clip, as every upload asks for its own.
        auto client = engines::gemini_stt_client();
        if (!client) return fail(std::move(client).error());
        engines::GeminiUpload upload{clip.path, {}, "audio/flac", "the clip for " + clip.tag};
        auto uri = engines::upload_gemini_file(*client, upload, timings, control);
        if (!uri) return fail(std::move(uri).error());
        uploaded.push_back({clip.tag, std::move(uri).value()});
    }
    // One request covers all speakers, so a failed reply yields no guesses at all rather than some
    // of them.
    auto reply = engines::gemini_generate_content(root, model, gemini_sex_request(uploaded), control);
    if (!reply) return fail(std::move(reply).error());
    auto text = engines::gemini_reply_text_checked(*reply);
    if (!text) return fail(std::move(text).error());
    return gemini_sex_reply(*text);
}

}  // namespace core::voice
