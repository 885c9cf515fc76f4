/*
 * Keeps numbered copies of a file beside it in `.work/history` and decides from the numbers in
 * their names whether another is due. Both saving functions find the newest number by walking that
 * folder, then read the file whole and write the copy through `write_atomic`. One is held back by
 * the age of the newest copy, the other by its content. They must run before the file is replaced,
 * since they copy what is on disk at that moment.
 */
#include "core/library/history.hpp"

#include <string>
#include <system_error>

#include "core/clock.hpp"
#include "core/json/text_reader.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/text/utf8.hpp"

namespace core::library {
namespace {

// The history keeps cue files and their speakers files, of which a cue file is the largest.
constexpr const FileLimit& kept_file_limit = records::cue_file_limit;

constexpr std::uint64_t min_age_s = 3600;

// Leading zeros pass, so "7", "+7" and "007" all give 7; an empty rest, a lone "+" or any other
// character gives none.
std::optional<std::uint64_t> parse_number(std::string_view rest) {
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a final 5
        // still fits in 64 bits, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::filesystem::path history_dir(const std::filesystem::path& file) {
    return file.parent_path() / ".work" / "history";
}

}  // namespace

std::optional<std::uint64_t> history_number(std::string_view name,
                                            const std::filesystem::directory_entry& entry) {
    const std::string file_name = entry.path().filename().string();
    if (!text::valid_utf8(file_name)) return std::nullopt;
    // The length test comes first, so at least one character follows the full stop and the index
    // below stays in range. For "a.srt", "a.srt.bak.5" passes here but fails as a number on
    // "bak.5".
    if (file_name.size() <= name.size() + 1 || file_name.compare(0, name.size(), name) != 0 ||
        file_name[name.size()] != '.')
        return std::nullopt;
    return parse_number(std::string_view(file_name).substr(name.size() + 1));
}

std::uint64_t max_history_number(std::string_view name, std::uint64_t floor,
                                 std::filesystem::directory_iterator& listing) {
    std::uint64_t newest = floor;
    std::error_code ec;
    for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
        if (ec) break;
        if (auto n = history_number(name, *listing); n && *n >= newest) newest = *n;
    }
    // The walk has ended: let go of the folder now rather than when the caller's iterator dies.
    listing = std::filesystem::directory_iterator();
    return newest;
}

Result<void> save_history_copy(const std::filesystem::path& file) {
    return save_history_copy(file, unix_now());
}

Result<void> save_history_copy(const std::filesystem::path& file, std::uint64_t now) {
    const std::string name = file.filename().string();
    if (!text::valid_utf8(name) || file.parent_path().empty()) return {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};

    const std::filesystem::path folder = history_dir(file);
    // Stays 0 when the folder cannot be listed or holds no version, so the age becomes `now`
    // itself and a first copy is due.
    std::uint64_t newest = 0;
    std::filesystem::directory_iterator listing(folder, ec);
    if (!ec) newest = max_history_number(name, 0, listing);

    // A clock before 1970 reads 0 and a version from the future counts as taken now: both copy nothing.
    const std::uint64_t age = now > newest ? now - newest : 0;
    // With a newest copy at 10000, a save at 13599 copies nothing and one at 13600 does.
    if (age < min_age_s) return {};

    if (auto made = make_film_subfolder(file.parent_path(), folder); !made) return made;
    auto bytes = read_whole_file(file, kept_file_limit);
    if (!bytes) return fail(std::move(bytes).error());
    return write_atomic(folder / (name + "." + std::to_string(now)), *bytes);
}

Result<void> save_history_copy_before_replacing(const std::filesystem::path& file) {
    return save_history_copy_before_replacing(file, unix_now());
}

Result<void> save_history_copy_before_replacing(const std::filesystem::path& file, std::uint64_t now) {
    const std::string name = file.filename().string();
    if (!text::valid_utf8(name) || file.parent_path().empty()) return {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    // Read before the clock is looked at, so an unreadable file is an error even when `now` is 0.
    auto bytes = read_whole_file(file, kept_file_limit);
    if (!bytes) return fail(std::move(bytes).error());

    if (now == 0) return {};
    const std::filesystem::path folder = history_dir(file);
    std::uint64_t at = now;
    std::filesystem::directory_iterator listing(folder, ec);
    if (!ec) {
        const std::uint64_t newest = max_history_number(name, 0, listing);
        const std::filesystem::path newest_copy = folder / (name + "." + std::to_string(newest));
        if (std::filesystem::is_regular_file(newest_copy, ec)) {
            auto kept = read_whole_file(newest_copy, kept_file_limit);
            // Only the newest copy is compared, so content that returns after a different version
            // is kept again. A newest copy that cannot be read does not stop the save.
            if (kept && *kept == *bytes) return {};
        }
        // Keeps numbers rising in the order of saving: with `now` at 1000 and a newest copy at
        // 1005, this one becomes 1006.
        if (newest >= at) {
            if (newest == UINT64_MAX) return {};
            at = newest + 1;
        }
    }
    const std::filesystem::path target = folder / (name + "." + std::to_string(at));
    if (std::filesystem::exists(target, ec)) return {};

    if (auto made = make_film_subfolder(file.parent_path(), folder); !made) return made;
    return write_atomic(target, *bytes);
}

}  // namespace core::library
