#pragma once
// The set-up that runs once the window's event loop is ready, before the page's first call is answered.

#include "app/app.hpp"

namespace app {

/// Pauses jobs and full dubs the last run left going, in every film of the library.
void pause_interrupted_work(App& app);

/// Returns the line about the helper programs: "helpers: ffmpeg=… ffprobe=… yt-dlp=…", each a path
/// or "missing". The programs are only looked up, never started.
std::string helpers_line();

/// Brings the library back to a consistent state, reports the helpers on the standard error stream
/// and opens the library folder to the page. Each step runs even when an earlier one failed. Work
/// is taken for interrupted only by the copy that holds the data folder: without its lock, what
/// stands running may be another copy's, which runs it still.
void setup(App& app, bool holds_data_folder = true);

}  // namespace app
