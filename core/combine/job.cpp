#include "core/combine/job.hpp"

#include <string_view>
#include <system_error>

#include "core/addon/install.hpp"
#include "core/combine/report.hpp"
#include "core/cues/times.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/hashes.hpp"
#include "core/media/probe.hpp"
#include "core/paths.hpp"
#include "core/records/srt.hpp"
#include "core/text/utf8.hpp"

namespace core::combine {

namespace {

using records::CombineSettings;

std::vector<std::filesystem::path> job_inputs(const CombineSettings& settings) {
    std::vector<std::filesystem::path> inputs{settings.video, settings.voice};
    if (settings.music) inputs.push_back(*settings.music);
    if (auto* track = std::get_if<records::TrackSubs>(&settings.subs)) inputs.push_back(track->path);
    if (auto* burn = std::get_if<records::BurnSubs>(&settings.subs)) inputs.push_back(burn->path);
    return inputs;
}

// The sound of a voice track or music file, probed again as the job starts: the file chosen may
// have been replaced since, and ffmpeg's own words would not tell the user which file or why.
Result<records::MediaFacts> probe_sound(const std::filesystem::path& path, std::string_view choose) {
    auto facts = media::probe_media(path);
    // ffprobe missing, or a file that cannot be opened at all, says so in its own sentence.
    if (!facts && facts.error().kind != CoreError::Kind::Failed && facts.error().kind != CoreError::Kind::Json)
        return fail(std::move(facts).error());
    if (!facts || !facts->audio_codec)
        return fail(CoreError::message(file_name_text(path) + " has no sound. " + std::string(choose)));
    return facts;
}

}  // namespace

std::string file_name_text(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    return text::valid_utf8(name) ? name : std::string();
}

std::filesystem::path music_wav_path(const std::filesystem::path& video) {
    std::string whole = video.native();
    const std::string name = video.filename().native();
    // A dot that starts the name is no extension, and neither are the names "." and "..".
    const std::size_t dot = name.rfind('.');
    if (name != "." && name != ".." && dot != std::string::npos && dot != 0)
        whole.resize(whole.size() - (name.size() - dot));
    return whole + ".music.wav";
}

std::string combine_job_id(const std::filesystem::path& out) {
    return "combine-" + library::sha256_hex(path_in_folder(out, combine_job_dir(out))).substr(0, 12);
}

std::string earlier_combine_job_id(const std::filesystem::path& out) {
    return "combine-" + library::sha256_hex(text::lossy_utf8(out.string())).substr(0, 12);
}

std::filesystem::path combine_job_dir(const std::filesystem::path& out) { return out.parent_path(); }

Result<void> check_combine_start(const CombineSettings& settings) {
    std::vector<std::filesystem::path> chosen{settings.video, settings.voice};
    if (settings.music) chosen.push_back(*settings.music);
    for (const std::filesystem::path& path : chosen)
        if (!is_file(path))
            return fail(CoreError::message(text::lossy_utf8(path.string()) +
                                           " is not there any more. Choose it again."));
    if (settings.split_music && !settings.music && !is_file(music_wav_path(settings.video)) &&
        !addon::read_addon_status().installed)
        return fail(CoreError::message(
            "Install the offline add-on in Settings first, to split the music from the video's sound."));
    return {};
}

Result<records::Job> combine_open_job(const CombineSettings& settings) {
    auto value = records::combine_settings_to_value(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return jobs::open_job(combine_job_dir(settings.out), combine_job_id(settings.out),
                          records::JobTool::combine, job_inputs(settings), *value, 2,
                          earlier_combine_job_id(settings.out));
}

Result<PreparedCombine> combine_prepare(const records::Job& job) {
    auto settings = records::combine_settings_from_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    PreparedCombine prepared;
    prepared.settings = std::move(*settings);
    if (prepared.settings.split_music && !prepared.settings.music)
        prepared.settings.music = music_wav_path(prepared.settings.video);
    // The export, and the music a split writes beside the video.
    if (auto inside = library::check_written_inside(job.dir, prepared.settings.out); !inside)
        return fail(std::move(inside).error());
    if (prepared.settings.split_music)
        if (auto inside = library::check_written_inside(job.dir, *prepared.settings.music); !inside)
            return fail(std::move(inside).error());

    auto video = media::probe_media_tracks(prepared.settings.video);
    if (!video) return fail(std::move(video).error());
    if (!video->facts.video_codec)
        return fail(CoreError::message(file_name_text(prepared.settings.video) +
                                       " has no picture. Choose the film's video file."));
    prepared.video = std::move(video->facts);
    prepared.picture = video->picture;
    prepared.sound = video->sound;

    auto voice = probe_sound(prepared.settings.voice, "Choose another Khmer voice track.");
    if (!voice) return fail(std::move(voice).error());
    prepared.voice_s = voice->duration_s;
    // Music split from the film is made by the job itself; only a file the user chose is checked.
    if (prepared.settings.music && !prepared.settings.split_music) {
        auto music = probe_sound(*prepared.settings.music, "Choose another music file.");
        if (!music) return fail(std::move(music).error());
    }
    // A cue that ends before it starts makes the muxer refuse the whole export in its own words,
    // and only once the mix has been measured. A subtitle file that cannot be read is told of by
    // the render, which reads it again.
    if (!std::holds_alternative<records::NoSubs>(prepared.settings.subs))
        if (auto read = records::read_srt_cues(cue_file_of(prepared.settings)))
            if (auto forward = cues::check_cues_run_forward(*read, "export again"); !forward)
                return fail(std::move(forward).error());
    return prepared;
}

}  // namespace core::combine
