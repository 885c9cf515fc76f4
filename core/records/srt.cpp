#include "core/records/srt.hpp"

#include <cstdio>

#include "core/library/hashes.hpp"
#include "core/library/read_file.hpp"
#include "core/text/chars.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf16.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/text/words.hpp"

namespace core::records {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

using text::trim_white_space_end;
using text::trim_white_space_start;

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

// The first word of `s`, words being separated by white space.
std::string_view first_word(std::string_view s) {
    std::vector<std::string_view> words = text::collect_words(s);
    return words.empty() ? std::string_view() : words.front();
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    return text::parse_decimal_unsigned<T>(s);
}

std::string format_time(std::uint64_t ms) {
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "%02llu:%02llu:%02llu,%03llu", static_cast<unsigned long long>(ms / 3600000),
        static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
        static_cast<unsigned long long>(ms % 1000));
    return buf;
}

// The line that starts at `start` of a text whose line ends are all "\n", without the white space
// at its end, and where the line after it starts. Lines are taken one at a time, never listed, so
// that a file of empty lines costs no more memory than its text.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t start) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    return {trim_white_space_end(text.substr(start, end - start)), end + 1};
}

// "[S" and a speaker number from 1 to 32 and "]" at the very start of a cue's text.
void take_speaker_tag(Cue& cue) {
    std::string_view text = cue.text;
    if (text.size() < 2 || !text.starts_with("[S")) return;
    std::size_t close = text.find(']', 2);
    if (close == std::string_view::npos) return;
    auto number = parse_unsigned<std::uint8_t>(text.substr(2, close - 2));
    if (!number || *number < 1 || *number > 32) return;
    cue.speaker = *number;
    cue.text = std::string(trim_white_space_start(text.substr(close + 1)));
}

// The cues of a file's bytes, refused whole when one of them is longer than a cue can be.
Result<std::vector<Cue>> checked_cues(const std::filesystem::path& path, std::string_view bytes) {
    std::vector<Cue> cues = srt_parse(cue_file_text(bytes));
    for (const Cue& cue : cues)
        if (cue.text.size() > cue_text_limit)
            return fail(CoreError::message(too_long_cue_sentence(path, cue)));
    return cues;
}

}  // namespace

std::optional<std::uint64_t> parse_srt_time(std::string_view text) {
    std::size_t sep = text.find_first_of(",.");
    std::string_view clock = text.substr(0, sep);
    std::string fraction =
        sep == std::string_view::npos ? std::string("0") : std::string(text.substr(sep + 1));
    // Three digits of milliseconds: "5" is 500, "05" is 50 and "1234" is 123.
    if (fraction.size() < 3) fraction.append(3 - fraction.size(), '0');
    auto ms = parse_unsigned<std::uint64_t>(std::string_view(fraction).substr(0, 3));
    if (!ms) return std::nullopt;

    auto fields = text::time_field_numbers(clock);
    if (!fields) return std::nullopt;
    const std::vector<std::uint64_t>& parts = *fields;
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    std::uint64_t hours = parts.size() == 3 ? parts[0] : 0;
    std::uint64_t minutes = parts[parts.size() - 2];
    std::uint64_t seconds = parts.back();
    std::uint64_t total;
    if (__builtin_mul_overflow(hours, std::uint64_t{3600}, &total)) return std::nullopt;
    std::uint64_t minute_seconds;
    if (__builtin_mul_overflow(minutes, std::uint64_t{60}, &minute_seconds)) return std::nullopt;
    if (__builtin_add_overflow(total, minute_seconds, &total)) return std::nullopt;
    if (__builtin_add_overflow(total, seconds, &total)) return std::nullopt;
    if (__builtin_mul_overflow(total, std::uint64_t{1000}, &total)) return std::nullopt;
    if (__builtin_add_overflow(total, *ms, &total)) return std::nullopt;
    return total;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_timing_line(std::string_view line) {
    std::size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    auto start = parse_srt_time(trim(line.substr(0, arrow)));
    if (!start) return std::nullopt;
    std::string_view end_word = first_word(line.substr(arrow + 3));
    if (end_word.empty()) return std::nullopt;
    auto end = parse_srt_time(end_word);
    if (!end) return std::nullopt;
    return std::pair{*start, *end};
}

std::vector<Cue> srt_parse(std::string_view text) {
    if (text.starts_with(bom)) text.remove_prefix(bom.size());
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            unified += text[i];
        } else {
            unified += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }

    const std::string_view all = unified;

    std::vector<Cue> cues;
    std::optional<std::string_view> previous;  // the line before the one at `at`
    std::size_t at = 0;
    while (at < all.size()) {
        const auto [line, after] = line_at(all, at);
        const auto timing = parse_timing_line(line);
        if (!timing) {
            previous = line;
            at = after;
            continue;
        }
        Cue cue;
        std::optional<std::uint32_t> number;
        if (previous) number = parse_unsigned<std::uint32_t>(trim(*previous));
        // Numbers are taken as written (out of order, repeated or 0); missing ones count on.
        cue.n = number ? *number : cues.empty() ? 1 : cues.back().n + 1;
        cue.start_ms = timing->first;
        cue.end_ms = timing->second;

        previous = line;
        at = after;
        bool first = true;
        while (at < all.size()) {
            const auto [raw, next] = line_at(all, at);
            const std::string_view text_line = trim(raw);
            if (text_line.empty() || parse_timing_line(raw)) break;
            // The next block's number, when the empty line before it is missing.
            if (parse_unsigned<std::uint32_t>(text_line) && next < all.size() &&
                parse_timing_line(line_at(all, next).first))
                break;
            if (!first) cue.text += '\n';
            cue.text += text_line;
            first = false;
            previous = raw;
            at = next;
        }
        take_speaker_tag(cue);
        cues.push_back(std::move(cue));
    }
    return cues;
}

std::string srt_write(const std::vector<Cue>& cues) {
    std::string out;
    for (const Cue& cue : cues) {
        out += std::to_string(cue.n);
        out += '\n';
        out += format_time(cue.start_ms);
        out += " --> ";
        out += format_time(cue.end_ms);
        out += '\n';
        if (cue.speaker) {
            out += "[S";
            out += std::to_string(*cue.speaker);
            out += "] ";
        }
        // An empty line would end the cue early when read back, so none is written.
        bool first = true;
        for (std::string_view line : text::nonblank_text_lines(cue.text)) {
            if (!first) out += '\n';
            out += line;
            first = false;
        }
        out += "\n\n";
    }
    return out;
}

std::string cue_file_text(std::string_view bytes) {
    if (std::optional<std::string> utf16 = text::utf16_text(bytes)) return std::move(*utf16);
    return text::lossy_utf8(bytes);
}

std::string too_long_cue_sentence(const std::filesystem::path& path, const Cue& cue) {
    const std::size_t kilobytes = cue.text.size() / 1000 + (cue.text.size() % 1000 != 0);
    return "Cue " + std::to_string(cue.n) + " of " + text::lossy_utf8(path.string()) + " is " +
           std::to_string(kilobytes) + " KB long, longer than a cue can be, so the file was not read.";
}

Result<std::vector<Cue>> read_srt_cues(const std::filesystem::path& path) {
    auto bytes = library::read_whole_file(path, cue_file_limit);
    if (!bytes) return fail(std::move(bytes).error());
    return checked_cues(path, *bytes);
}

Result<ReadCues> read_srt_cues_hashed(const std::filesystem::path& path) {
    auto bytes = library::read_whole_file(path, cue_file_limit);
    if (!bytes) return fail(std::move(bytes).error());
    auto cues = checked_cues(path, *bytes);
    if (!cues) return fail(std::move(cues).error());
    return ReadCues{std::move(cues).value(), library::sha256_hex(*bytes)};
}

}  // namespace core::records
