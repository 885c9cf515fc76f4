#pragma once
// Which options of the download line a yt-dlp program knows. Releases differ: some lack
// "--progress-delta", some "-t", and an option a release does not know stops it before it
// downloads anything. Each program file is asked once per option.

#include <filesystem>

#include "core/download/command_line.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"

namespace core::download {

/// Answers which of the newer options a yt-dlp program file knows, asking it (with the option
/// and no address) only the first time for a given path, size and modification time. A program
/// that cannot be asked is taken to know them: the download itself then says what is wrong.
/// Fails only with Paused.
Result<YtdlpOptions> ytdlp_options(const std::filesystem::path& program, const jobs::ControlReceiver& control);

}  // namespace core::download
