#include "core/transcribe/job.hpp"

#include <unicode/utf8.h>

#include <cstdio>
#include <variant>

#include "core/jobs/job_file.hpp"
#include "core/library/hashes.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace core::transcribe {

namespace {

constexpr std::size_t id_bytes = 6;  // 12 hex digits
constexpr std::uint32_t parts = 3;

const std::filesystem::path& out_path(const records::Out& out) {
    return std::visit([](const auto& o) -> const std::filesystem::path& { return o.path; }, out);
}

// A path in double quotes, as a debug listing writes it: backslash, double quote and the usual
// control characters with a backslash, other control characters as \u{hex}, and bytes that are
// not UTF-8 as \xHH.
std::string quoted_path(const std::filesystem::path& path) {
    const std::string bytes = path.string();
    std::string out = "\"";
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        char escaped[16];
        if (c < 0) {
            for (std::int32_t k = at; k < i; ++k) {
                std::snprintf(escaped, sizeof escaped, "\\x%02X", s[k]);
                out += escaped;
            }
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
            out += escaped;
            continue;
        }
        out.append(bytes, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
    return out + "\"";
}

}  // namespace

std::string transcribe_temp_name(const std::filesystem::path& input, const records::Out& out) {
    const std::string_view kind = std::holds_alternative<records::OutFile>(out) ? "File" : "Stem";
    const std::string asked =
        text::lossy_utf8(input.string()) + "|" + std::string(kind) + "(" + quoted_path(out_path(out)) + ")";
    return "transcribe-" + text::to_hex_prefix(library::sha256_digest(asked), id_bytes);
}

std::filesystem::path transcribe_job_dir(const records::TranscribeSettings& settings) {
    return out_path(settings.out).parent_path();
}

Result<records::Job> open_transcribe_job(const std::filesystem::path& input, const records::TranscribeSettings& settings) {
    const std::string id = transcribe_temp_name(input, settings.out);
    auto value = records::transcribe_settings_to_value(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return jobs::open_job(transcribe_job_dir(settings), id, records::JobTool::transcribe, {input}, *value, parts);
}

Result<StepSettings> transcribe_settings_from_job(const records::Job& job) {
    if (job.inputs.empty()) return fail(CoreError::message("The job has no input file."));
    auto settings = records::transcribe_settings_from_job_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    return StepSettings{std::move(settings).value(), job.inputs.front()};
}

Result<records::DownloadSettings> download_choices_from_job(const records::Job& job) {
    auto settings = records::download_settings_from_object(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    return std::move(settings).value();
}

}  // namespace core::transcribe
