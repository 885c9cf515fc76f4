#pragma once
// A film folder's film.json: what the film is and, for every file the application made or took
// in, which step made it, when, with which settings and from which inputs. Also the compact
// forms in which films, their files and search hits reach the front end.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/records/chain.hpp"
#include "core/records/job.hpp"

namespace core::records {

/// What the media prober found in a film's source.
struct MediaFacts {
    double duration_s = 0;
    std::uint64_t size_bytes = 0;
    std::string container;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> video_codec;
    std::optional<double> fps;
    std::optional<std::string> audio_codec;
    std::optional<std::uint32_t> audio_channels;
    std::optional<std::uint32_t> audio_sample_rate;

    friend bool operator==(const MediaFacts&, const MediaFacts&) = default;
};
constexpr auto describe(std::type_identity<MediaFacts>) {
    using namespace core::json;
    return record<MediaFacts>(
        "MediaFacts", field("duration_s", &MediaFacts::duration_s),
        field("size_bytes", &MediaFacts::size_bytes), field("container", &MediaFacts::container),
        field("width", &MediaFacts::width), field("height", &MediaFacts::height),
        field("video_codec", &MediaFacts::video_codec), field("fps", &MediaFacts::fps),
        field("audio_codec", &MediaFacts::audio_codec), field("audio_channels", &MediaFacts::audio_channels),
        field("audio_sample_rate", &MediaFacts::audio_sample_rate));
}

/// Keeps only facts that read back from film.json: a duration that is not finite counts as
/// unknown (0, as a missing one does) and a frame rate that is not finite as none.
inline MediaFacts finite_facts(MediaFacts facts) {
    if (!std::isfinite(facts.duration_s)) facts.duration_s = 0;
    if (facts.fps && !std::isfinite(*facts.fps)) facts.fps.reset();
    return facts;
}

/// How one file of the film folder was made.
struct FileRecord {
    JobTool tool = JobTool::imported;
    std::uint64_t made_at = 0;                  // Unix seconds
    json::JsonValue settings;                   // the making job's settings; null for an imported file
    std::map<std::string, std::string> inputs;  // input file name to its SHA-256 when this was made

    friend bool operator==(const FileRecord&, const FileRecord&) = default;
};
constexpr auto describe(std::type_identity<FileRecord>) {
    using namespace core::json;
    return record<FileRecord>(
        "FileRecord", field("tool", &FileRecord::tool), field("made_at", &FileRecord::made_at),
        field("settings", &FileRecord::settings, defaulted), field("inputs", &FileRecord::inputs, defaulted));
}

/// The content of film.json.
struct Manifest {
    std::uint32_t version = 1;
    std::string title;
    std::string stem;                   // the base of the film's file names
    std::optional<std::string> source;  // the source file's name inside the folder
    std::optional<MediaFacts> facts;
    std::uint64_t created_at = 0;
    std::map<std::string, FileRecord> files;  // by file name, in byte order
    // The source as its facts were read from it: the hash cache's key of the file then ("name|size|
    // mtime"). Facts whose source no longer has this key are read again. Left out of film.json
    // when none (a film.json written before facts kept it), which counts as not known.
    std::optional<std::string> facts_from;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};
constexpr auto describe(std::type_identity<Manifest>) {
    using namespace core::json;
    return record<Manifest>(
        "Manifest", field("version", &Manifest::version), field("title", &Manifest::title),
        field("stem", &Manifest::stem), field("source", &Manifest::source), field("facts", &Manifest::facts),
        field("created_at", &Manifest::created_at), field("files", &Manifest::files, defaulted),
        field("facts_from", &Manifest::facts_from, defaulted | skip_absent));
}

/// A film in memory: the folder film.json was read from, which film.json itself never holds.
struct Film {
    std::filesystem::path dir;
    Manifest manifest;

    friend bool operator==(const Film&, const Film&) = default;
};

/// One file of a film folder as the library shows it; computed for each answer, never stored.
struct FileView {
    std::string name;
    std::uint64_t size_bytes = 0;
    std::optional<FileRecord> record;
    std::vector<std::string> stale_inputs;  // inputs whose content changed or can no longer be hashed

    friend bool operator==(const FileView&, const FileView&) = default;
};
constexpr auto describe(std::type_identity<FileView>) {
    using namespace core::json;
    return record<FileView>("FileView", field("name", &FileView::name),
                            field("size_bytes", &FileView::size_bytes), field("record", &FileView::record),
                            field("stale_inputs", &FileView::stale_inputs));
}

/// A film as the library answers it: its folder, film.json's fields, its files and its full dub.
struct FilmView {
    std::filesystem::path dir;
    std::uint32_t version = 1;
    std::string title;
    std::string stem;
    std::optional<std::string> source;
    std::optional<MediaFacts> facts;
    std::uint64_t created_at = 0;
    std::vector<FileView> files;
    std::optional<Chain> chain;  // none for a film that never ran a full dub
    // Whether another process of the program runs the film's full dub; its chain then stands as
    // that process saved it.
    bool dub_in_another_window = false;
    // The name of the other computer whose copy of the program runs the film's full dub, through
    // a share of the films; empty when none does. Its chain then stands as that copy saved it.
    std::string dub_on_another_computer;

    friend bool operator==(const FilmView&, const FilmView&) = default;
};
constexpr auto describe(std::type_identity<FilmView>) {
    using namespace core::json;
    return record<FilmView>("FilmView", field("dir", &FilmView::dir), field("version", &FilmView::version),
                            field("title", &FilmView::title), field("stem", &FilmView::stem),
                            field("source", &FilmView::source), field("facts", &FilmView::facts),
                            field("created_at", &FilmView::created_at), field("files", &FilmView::files),
                            field("chain", &FilmView::chain),
                            field("dub_in_another_window", &FilmView::dub_in_another_window),
                            field("dub_on_another_computer", &FilmView::dub_on_another_computer));
}

/// One hit of the library search: a film's title (file, n and start_ms none) or one of its cues.
struct CueHit {
    std::filesystem::path dir;
    std::string title;
    std::optional<std::string> file;
    std::optional<std::uint32_t> n;
    std::optional<std::uint64_t> start_ms;
    std::string text;

    friend bool operator==(const CueHit&, const CueHit&) = default;
};
constexpr auto describe(std::type_identity<CueHit>) {
    using namespace core::json;
    return record<CueHit>("CueHit", field("dir", &CueHit::dir), field("title", &CueHit::title),
                          field("file", &CueHit::file), field("n", &CueHit::n),
                          field("start_ms", &CueHit::start_ms), field("text", &CueHit::text));
}

}  // namespace core::records
