#include "core/library/search.hpp"

#include <algorithm>

#include "core/library/library.hpp"
#include "core/library/listing.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/text/case.hpp"
#include "core/text/utf16.hpp"
#include "core/text/utf8.hpp"
#include "core/text/words.hpp"

namespace core::library {
namespace {

// A cue file's text, UTF-16 with its byte-order mark read as the cue reader reads it. A cue file
// larger than one can be is passed over like an unreadable one: the search goes on through the
// rest of the library.
std::optional<std::string> read_cue_text(const std::filesystem::path& path) {
    auto text = read_whole_file(path, records::cue_file_limit);
    if (!text) return std::nullopt;
    if (std::optional<std::string> utf16 = text::utf16_text(*text)) return utf16;
    if (!text::valid_utf8(*text)) return std::nullopt;
    return std::move(text).value();
}

// A hit's text as the page shows it: a cue longer than a cue can be is cut at a character's
// start, and says so.
std::string hit_text(std::string text) {
    if (text.size() <= records::cue_text_limit) return text;
    const std::size_t kilobytes = text.size() / 1000 + (text.size() % 1000 != 0);
    std::size_t cut = records::cue_text_limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "… (This cue is " + std::to_string(kilobytes) + " KB long; only its start is shown.)";
    return text;
}

}  // namespace

bool has_all_words(std::string_view text, const std::vector<std::string>& words) {
    const std::string lowered = text::lower_case(text);
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return lowered.find(word) != std::string::npos; });
}

std::vector<records::CueHit> search_films(const std::vector<records::Film>& films, std::string_view query,
                                          std::size_t limit) {
    std::vector<records::CueHit> hits;
    const std::vector<std::string> words = text::query_words(query);
    if (words.empty()) return hits;
    for (const records::Film& film : films) {
        const std::string& title = film.manifest.title;
        if (has_all_words(title, words))
            hits.push_back({film.dir, title, std::nullopt, std::nullopt, std::nullopt, title});
        // Cue files are searched in byte order of name, whatever order the listing gives.
        std::vector<std::string> names = collect_dir_srt_names(film.dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const auto text = read_cue_text(film.dir / name);
            if (!text) continue;
            for (records::Cue& cue : records::srt_parse(*text)) {
                if (!has_all_words(cue.text, words)) continue;
                if (hits.size() >= limit) return hits;
                hits.push_back({film.dir, title, name, cue.n, cue.start_ms, hit_text(std::move(cue.text))});
            }
        }
    }
    return hits;
}

std::vector<records::CueHit> search_films(const std::filesystem::path& library_dir, std::string_view query,
                                          std::size_t limit) {
    if (text::query_words(query).empty()) return {};
    return search_films(list_folder(library_dir), query, limit);
}

}  // namespace core::library
