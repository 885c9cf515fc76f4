// Listing a library of 300 films, each holding the same 50 MB media file (one file hard-linked
// into every folder) that is the recorded input of the film's cue file: the walk, then each
// film's files with their stale inputs. The first listing hashes every media file; the second
// must be served by the films' hash caches and read under 1% of the media bytes (the media's time
// set back, as for a file long since written). Reports both listings' times and the bytes this
// process read, from its own I/O counters.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/short_run.hpp"
#include "bench/written_long_ago.hpp"
#include "core/json/value.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/library/library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using clock_type = std::chrono::steady_clock;

const int film_count = bench::sized(300, 10);
const std::uint64_t media_bytes = bench::sized<std::uint64_t>(50, 5) * 1000 * 1000;

// Bytes this process has read through system calls so far (page-cache hits included).
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

bool make_library(const fs::path& root, const fs::path& library) {
    const fs::path media = root / "media.mp4";
    {
        std::ofstream out(media, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::uint64_t written = 0; written < media_bytes; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(
                                        std::min<std::uint64_t>(block.size(), media_bytes - written)));
        }
        if (!out) return false;
    }
    if (!bench::set_written_long_ago(media)) return false;
    auto sha = library::file_sha256(media);
    if (!sha) return false;
    for (int i = 0; i < film_count; ++i) {
        records::Film film;
        film.dir = library / ("film " + std::to_string(i));
        std::error_code ec;
        fs::create_directories(film.dir, ec);
        fs::create_hard_link(media, film.dir / "movie.mp4", ec);
        if (ec) return false;
        std::ofstream(film.dir / "movie.en.srt") << "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
        film.manifest.title = "Film " + std::to_string(i);
        film.manifest.stem = "movie";
        film.manifest.source = "movie.mp4";
        film.manifest.created_at = 1700000000 + static_cast<std::uint64_t>(i);
        film.manifest.files["movie.mp4"] = records::FileRecord{records::JobTool::imported, 1, {}, {}};
        film.manifest.files["movie.en.srt"] =
            records::FileRecord{records::JobTool::transcribe, 2, json::JsonValue(), {{"movie.mp4", *sha}}};
        if (!library::save_film(film)) return false;
    }
    return true;
}

// The body of the film listing: every film of the library, then each film's files.
std::size_t list_films(const fs::path& library) {
    std::size_t files = 0;
    for (const records::Film& film : library::list_folder(library)) {
        auto views = library::list_film_files(film);
        if (!views) continue;
        for (const records::FileView& view : *views) {
            if (!view.stale_inputs.empty()) return 0;  // the cache must never change an answer
            ++files;
        }
    }
    return files;
}

void library_listing(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root = pattern;
    const fs::path library = root / "Library";
    if (!make_library(root, library)) {
        fs::remove_all(root);
        state.SkipWithError("the library could not be made");
        return;
    }

    double first_s = 0, second_s = 0;
    std::uint64_t first_read = 0, second_read = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        for (int i = 0; i < film_count; ++i)
            fs::remove_all(library / ("film " + std::to_string(i)) / ".work");
        std::uint64_t before = bytes_read();
        auto t0 = clock_type::now();
        listed = list_films(library);
        first_s = std::chrono::duration<double>(clock_type::now() - t0).count();
        first_read = bytes_read() - before;

        before = bytes_read();
        t0 = clock_type::now();
        listed = std::min(listed, list_films(library));
        second_s = std::chrono::duration<double>(clock_type::now() - t0).count();
        second_read = bytes_read() - before;
    }
    fs::remove_all(root);

    const double all_media = static_cast<double>(film_count) * static_cast<double>(media_bytes);
    state.counters["first_s"] = first_s;
    state.counters["second_s"] = second_s;
    state.counters["first_read_MB"] = static_cast<double>(first_read) / 1e6;
    state.counters["second_read_MB"] = static_cast<double>(second_read) / 1e6;
    state.counters["second_read_pct_of_media"] = 100.0 * static_cast<double>(second_read) / all_media;
    if (listed != 2u * film_count)
        state.SkipWithError("a listing lost files or reported a stale input");
    else if (static_cast<double>(second_read) >= 0.01 * all_media)
        state.SkipWithError(
            "the second listing read 1% of the media bytes or more: the hash cache was not used");
}

BENCHMARK(library_listing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
