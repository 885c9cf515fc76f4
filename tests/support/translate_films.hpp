#pragma once
// Films for the translation tests: a film folder with its film.json and cue files whose cues the
// test lays out (evenly spaced, or with chosen gaps), written in the one SRT form.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library/film.hpp"
#include "core/records/srt.hpp"
#include "tests/support/scoped_env.hpp"

namespace testing_support {

/// The Khmer line a test translator gives cue `n`.
inline std::string khmer_for(std::uint64_t n) { return "ក" + std::to_string(n); }

/// `count` cues numbered from 1, each 1 s long with 1 s between them, text "Line {n}.".
inline std::vector<core::records::Cue> even_cues(std::uint32_t count) {
    std::vector<core::records::Cue> cues;
    for (std::uint32_t n = 1; n <= count; ++n)
        cues.push_back({n, (n - 1) * 2000ull, (n - 1) * 2000ull + 1000, std::nullopt, "Line " + std::to_string(n) + "."});
    return cues;
}

/// The texts of an .srt file's cues, in order.
inline std::vector<std::string> texts_of(const std::filesystem::path& srt) {
    const std::vector<core::records::Cue> cues = *core::records::read_srt_cues(srt);
    std::vector<std::string> texts;
    for (const core::records::Cue& cue : cues) texts.push_back(cue.text);
    return texts;
}

inline void write_cues(const std::filesystem::path& path, const std::vector<core::records::Cue>& cues) {
    write_file(path, core::records::srt_write(cues));
}

/// Makes a film folder with film.json (stem "film") and no files recorded.
inline core::records::Film make_translate_film(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    core::records::Film film;
    film.dir = dir;
    film.manifest.title = "Film";
    film.manifest.stem = "film";
    film.manifest.created_at = 1;
    if (!core::library::save_film(film)) throw std::runtime_error("cannot write film.json");
    return film;
}

}  // namespace testing_support
