#include "core/text/utf8.hpp"
#include "core/library/search.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/json/text_reader.hpp"
#include "core/library/library.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"

namespace core::library {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> srt_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator listing(dir, ec);
    for (; !ec && listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
        std::string name = listing->path().filename().string();
        if (text::valid_utf8(name) && name.ends_with(".srt")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    if (!text || !text::valid_utf8(*text)) return std::nullopt;
    return std::move(text).value();
}

}  // namespace

std::string lower_case(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::vector<std::string> search_words(std::string_view query) {
    std::vector<std::string> words;
    const auto* s = reinterpret_cast<const uint8_t*>(query.data());
    const auto length = static_cast<int32_t>(query.size());
    int32_t word_start = -1;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && word_start >= 0) {
            words.push_back(lower_case(query.substr(static_cast<std::size_t>(word_start),
                                                    static_cast<std::size_t>(at - word_start))));
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = at;
        }
    }
    if (word_start >= 0) words.push_back(lower_case(query.substr(static_cast<std::size_t>(word_start))));
    return words;
}

bool has_all_words(std::string_view text, const std::vector<std::string>& words) {
    const std::string lowered = lower_case(text);
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return lowered.find(word) != std::string::npos; });
}

std::vector<records::CueHit> search_films(const std::vector<records::Film>& films, std::string_view query,
                                          std::size_t limit) {
    std::vector<records::CueHit> hits;
    const std::vector<std::string> words = search_words(query);
    if (words.empty()) return hits;
    for (const records::Film& film : films) {
        const std::string& title = film.manifest.title;
        if (has_all_words(title, words))
            hits.push_back({film.dir, title, std::nullopt, std::nullopt, std::nullopt, title});
        for (const std::string& name : srt_names(film.dir)) {
            const auto text = read_utf8_file(film.dir / name);
            if (!text) continue;
            for (records::Cue& cue : records::srt_parse(*text)) {
                if (!has_all_words(cue.text, words)) continue;
                if (hits.size() >= limit) return hits;
                hits.push_back({film.dir, title, name, cue.n, cue.start_ms, std::move(cue.text)});
            }
        }
    }
    return hits;
}

std::vector<records::CueHit> search_films(const std::filesystem::path& library_dir, std::string_view query,
                                          std::size_t limit) {
    if (search_words(query).empty()) return {};
    return search_films(list_folder(library_dir), query, limit);
}

}  // namespace core::library
