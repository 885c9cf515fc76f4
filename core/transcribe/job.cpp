/*
 * Names a transcribe job by hashing its input and output choice, opens it under that name in the
 * output's folder, and turns a stored job back into settings a run can use. The same hash gives
 * two ids, one over the paths as that folder sees them and one over the whole paths, and opening
 * passes both along. Settings enter the job as a JSON value and come back through a reader that
 * can fail.
 */
#include "core/transcribe/job.hpp"

#include <variant>

#include "core/jobs/job_file.hpp"
#include "core/json/debug_quoted.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/hashes.hpp"
#include "core/paths.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace core::transcribe {

namespace {

constexpr std::size_t id_bytes = 6;  // 12 hex digits
// Has to agree with the parts 0 to 2 that run_transcribe_step answers; it refuses a fourth.
constexpr std::uint32_t parts = 3;

const std::filesystem::path& out_path(const records::Out& out) {
    return std::visit([](const auto& o) -> const std::filesystem::path& { return o.path; }, out);
}

// The id of the text it hashes: the input, "|" and the out choice.
std::string transcribe_id_of(const std::string& input, const records::Out& out, const std::string& out_text) {
    const std::string_view kind = std::holds_alternative<records::OutFile>(out) ? "File" : "Stem";
    // For the input film.mkv and the file film.en.srt the hashed text is
    // film.mkv|File("film.en.srt"). A change to this form changes the ids, so unfinished jobs
    // would no longer match.
    const std::string asked = input + "|" + std::string(kind) + "(" + json::msg::debug_quoted(out_text) + ")";
    return "transcribe-" + text::to_hex_prefix(library::sha256_digest(asked), id_bytes);
}

}  // namespace

std::string transcribe_temp_name(const std::filesystem::path& input, const records::Out& out) {
    const std::filesystem::path folder = out_path(out).parent_path();
    return transcribe_id_of(path_in_folder(input, folder), out, path_in_folder(out_path(out), folder));
}

std::string earlier_transcribe_temp_name(const std::filesystem::path& input, const records::Out& out) {
    return transcribe_id_of(text::lossy_utf8(input.string()), out, out_path(out).string());
}

std::filesystem::path transcribe_job_dir(const records::TranscribeSettings& settings) {
    return out_path(settings.out).parent_path();
}

Result<records::Job> open_transcribe_job(const std::filesystem::path& input, const records::TranscribeSettings& settings) {
    const std::string id = transcribe_temp_name(input, settings.out);
    auto value = records::transcribe_settings_to_value(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return jobs::open_job(transcribe_job_dir(settings), id, records::JobTool::transcribe, {input}, *value, parts,
                          earlier_transcribe_temp_name(input, settings.out));
}

Result<StepSettings> transcribe_settings_from_job(const records::Job& job) {
    if (job.inputs.empty()) return fail(CoreError::message("The job has no input file."));
    auto settings = records::transcribe_settings_from_job_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    // The path comes from the job's stored settings, so it is checked against the job's folder
    // before a part can write there.
    if (auto inside = library::check_written_inside(job.dir, out_path(settings->out)); !inside)
        return fail(std::move(inside).error());
    // The roots keep their default here; prepare_transcribe_step fills them in.
    return StepSettings{std::move(settings).value(), job.inputs.front()};
}

Result<records::DownloadSettings> download_choices_from_job(const records::Job& job) {
    auto settings = records::download_settings_from_object(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    return std::move(settings).value();
}

}  // namespace core::transcribe
