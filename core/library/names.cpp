#include "core/library/names.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "core/paths.hpp"

namespace core::library {
namespace {

bool is_ascii_punctuation(UChar32 c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_separator(UChar32 c) { return is_control(c) || is_ascii_punctuation(c) || u_isUWhiteSpace(c); }

void append_utf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Lower-cases one character on its own with the full mapping of the root locale, so that a
// character may become several (U+0130 becomes "i" and U+0307).
void append_lower(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        return;
    }
    UChar source[U16_MAX_LENGTH];
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, U16_MAX_LENGTH, c, error);

    // No full lower-case mapping is longer than three characters.
    UChar lowered[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t lowered_length = u_strToLower(lowered, 16, source, source_length, "", &status);
    if (error || U_FAILURE(status)) {
        append_utf8(out, c);
        return;
    }
    for (int32_t i = 0; i < lowered_length;) {
        UChar32 piece;
        U16_NEXT(lowered, i, lowered_length, piece);
        append_utf8(out, piece);
    }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows keeps these words for its devices, in any case, alone or before a full stop: a file
// "nul.txt" would be the null device. Drives that keep its rules refuse them as names.
bool is_device_word(std::string_view word) {
    constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    std::string upper(word);
    for (char& c : upper) c = ascii_upper(c);
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path join(const std::filesystem::path& folder, const std::filesystem::path& name) {
    return folder / name;
}

std::string safe_name_piece(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (is_separator(c)) {
            if (!out.empty() && out.back() != '-') out.push_back('-');
        } else {
            append_lower(out, c);
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string safe_file_name(std::string_view text) {
    const std::string name = safe_name_piece(text);
    return name.empty() ? "film" : outside_device_names(name);
}

std::string outside_device_names(std::string_view name) {
    // Windows also passes over the spaces between the word and the full stop ("CON .txt").
    const std::string_view before_dot = name.substr(0, name.find('.'));
    const std::size_t word_end = before_dot.find_last_not_of(' ') + 1;
    std::string out(name);
    if (is_device_word(before_dot.substr(0, word_end))) out.insert(word_end, "_");
    return out;
}

CoreError refused_name_error(std::error_code code, std::string_view name) {
    // A drive that keeps Windows' rules (NTFS with windows_names, FAT) answers a name ending in a
    // full stop or a space, or holding a character it cannot store, as an invalid argument.
    const bool blames_name = code == std::errc::invalid_argument || code == std::errc::filename_too_long ||
                             code == std::errc::illegal_byte_sequence;
    if (!blames_name) return CoreError::io(code);
    return CoreError::message("The drive of the films folder refused the name \"" + std::string(name) +
                              "\". Rename the video and try again.");
}

std::filesystem::path unique_film_dir(const std::filesystem::path& parent, std::string_view name) {
    // Not following links: a dangling link still blocks creating a folder of its name.
    auto taken = [](const std::filesystem::path& candidate) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(candidate, ec);
        if (ec) return false;
        return status.type() != std::filesystem::file_type::not_found &&
               status.type() != std::filesystem::file_type::none;
    };
    // Under the folder as the system names it, as the films are listed.
    const std::filesystem::path folder = folder_on_disk(parent);
    const std::string free_name = outside_device_names(name);
    std::filesystem::path candidate = join(folder, utf8_path(free_name));
    for (std::uint64_t counter = 2; taken(candidate); ++counter) {
        candidate = join(folder, utf8_path(free_name + " " + std::to_string(counter)));
    }
    return candidate;
}

}  // namespace core::library
