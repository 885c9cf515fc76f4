#pragma once
// yt-dlp's error output turned into the sentence the user reads: the line that says what went
// wrong, matched against the causes people meet most, or shown tidied when none fits.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/process/child.hpp"

namespace core::download {

/// Returns the sentence for the error output of a failed yt-dlp run; never empty. The line it
/// shows is cut to a few KB, whatever yt-dlp wrote.
std::string ytdlp_error_message(std::string_view error_output);

/// Returns the failure of a yt-dlp run that did not succeed, given its error output as text: the
/// signal that ended it when one did (with its last error line), else the sentence of
/// `ytdlp_error_message`.
CoreError ytdlp_failure(const process::ChildExit& exit, std::string_view error_output);

/// Returns the sentence for a download the video site refused (HTTP 403), which names this
/// system's way of updating yt-dlp. Each system answers it and the advice below in a file of
/// its own.
std::string_view ytdlp_forbidden_message();

/// Returns what to do after a failure of no known cause: retry, then update yt-dlp the way this
/// system offers.
std::string_view ytdlp_keeps_failing_advice();

}  // namespace core::download
