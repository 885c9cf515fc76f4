#pragma once
// The set-up that runs once the window's event loop is ready. Its work is done on a thread of the
// application's pool, never on the window's: the page's first calls are answered meanwhile, and
// a films folder on a share that hangs holds up that thread alone.

#include <filesystem>
#include <string>

#include "app/app.hpp"

namespace app {

/// Pauses jobs and full dubs the last run left going, in every film of the library folder.
void pause_interrupted_work(const std::filesystem::path& library_dir);

/// Returns the line about the helper programs: "helpers: ffmpeg=… ffprobe=… yt-dlp=…", each a path
/// or "missing". The programs are only looked up, never started.
std::string helpers_line();

/// Does the start-up's work: waits for the films folder of the settings to answer, however long
/// that takes (the page is told meanwhile, and the folder is opened to it once it answers), brings
/// the library back to a consistent state, then reports the helpers on the standard error stream.
/// Work is taken for interrupted only by the copy that holds the data folder: without its lock,
/// what stands running may be another copy's, which runs it still.
void start_up(App& app, bool holds_data_folder);

/// Hands `start_up` to a thread of the application's pool and returns at once; the work counts as
/// a call in flight until it ends.
void setup(App& app, bool holds_data_folder = true);

}  // namespace app
