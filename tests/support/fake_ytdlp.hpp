#pragma once
// A stand-in for yt-dlp, written as a shell script for one test. It answers the option check as
// a release that knows the options it is told, refuses an option it does not know as yt-dlp does,
// writes the arguments of every download run to a log (one a line, "END" after the last) and the
// folder it runs in to the log's ".cwd" file (one a line), reads its -P and -o arguments into
// shell variables and then does what the test's script says:
//   FILM (the -P folder, else the folder it runs in, where yt-dlp then writes), TEMP (-P temp:,
//   else FILM), SUBS (-P subtitle:, else FILM), STEM (from the first -o), URL (the address after
//   "--").

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace testing_support {

struct FakeYtdlpOptions {
    bool knows_progress_delta = true;
    bool knows_preset = true;  // "-t"
};

/// Writes the fake as `bin`/yt-dlp, logging to `log`, with `body` as what a download run does.
inline void write_fake_ytdlp(const std::filesystem::path& bin, const std::filesystem::path& log,
                             const std::string& body, FakeYtdlpOptions options = {}) {
    const std::string refuse_unknown = std::string() +
        "for a in \"$@\"; do\n"
        "  if [ \"$a\" = --progress-delta ] && [ " + (options.knows_progress_delta ? "1" : "0") + " = 0 ]; then\n"
        "    printf 'Usage: yt-dlp [OPTIONS] URL [URL...]\\n\\nyt-dlp: error: no such option: --progress-delta\\n' >&2; exit 2\n"
        "  fi\n"
        "  if [ \"$a\" = -t ] && [ " + (options.knows_preset ? "1" : "0") + " = 0 ]; then\n"
        "    printf 'Usage: yt-dlp [OPTIONS] URL [URL...]\\n\\nyt-dlp: error: no such option: -t\\n' >&2; exit 2\n"
        "  fi\n"
        "done\n";
    write_program(bin / "yt-dlp",
                  "PATH=/usr/bin:/bin\n"
                  "LOG='" + log.string() + "'\n" + refuse_unknown +
                  "case \" $* \" in\n"
                  "  *\" -- \"*) ;;\n"
                  "  *) printf 'Usage: yt-dlp [OPTIONS] URL [URL...]\\n\\nyt-dlp: error: You must provide at least one URL.\\n' >&2; exit 2;;\n"
                  "esac\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$LOG\"\n"
                  "echo END >> \"$LOG\"\n"
                  "pwd >> \"$LOG.cwd\"\n"
                  "FILM=; TEMP=; SUBS=; OUT=; URL=\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  case \"$1\" in\n"
                  "    -P) shift; case \"$1\" in temp:*) TEMP=\"${1#temp:}\";; subtitle:*) SUBS=\"${1#subtitle:}\";; *) FILM=\"$1\";; esac;;\n"
                  "    -o) shift; case \"$1\" in thumbnail:*) ;; *) [ -z \"$OUT\" ] && OUT=\"$1\";; esac;;\n"
                  "    --) shift; URL=\"$1\";;\n"
                  "  esac\n"
                  "  shift\n"
                  "done\n"
                  "STEM=\"${OUT%.%(ext)s}\"\n"
                  "FILM=\"${FILM:-$PWD}\"\n"
                  "TEMP=\"${TEMP:-$FILM}\"\n"
                  "SUBS=\"${SUBS:-$FILM}\"\n" +
                      body);
}

/// Returns the folder each download run of the fake ran in, in order.
inline std::vector<std::string> fake_ytdlp_folders(const std::filesystem::path& log) {
    return lines_of(read_text(log.string() + ".cwd"));
}

/// Returns the arguments of each download run the fake logged, in order.
inline std::vector<std::vector<std::string>> fake_ytdlp_runs(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> runs(1);
    const std::string text = read_text(log);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const std::string line = text.substr(start, nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line == "END")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

}  // namespace testing_support
