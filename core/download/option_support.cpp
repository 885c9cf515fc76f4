#include "core/download/option_support.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/process/child.hpp"

namespace core::download {

namespace fs = std::filesystem;

namespace {

// The program file as it is now: a yt-dlp updated in place is asked again.
struct ProgramFile {
    std::string path;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    std::string option;

    friend auto operator<=>(const ProgramFile&, const ProgramFile&) = default;
};

struct Answers {
    std::mutex mutex;
    std::map<ProgramFile, bool> known;
};

Answers& answers() {
    static Answers cache;
    return cache;
}

// Asks the program about one option. yt-dlp reads all its options before it looks for an
// address, so one it knows ends in "You must provide at least one URL." and one it does not in
// "no such option".
Result<bool> ask(const fs::path& program, const std::string& option, const std::string& value,
                 const jobs::ControlReceiver& control) {
    process::ChildRun run;
    run.program = program;
    run.args = {"--no-update", "--ignore-config", option, value};
    run.capture_stdout = false;
    run.control = control;
    auto exit = process::run_child(run);
    if (!exit) {
        if (exit.error().is_paused()) return fail(std::move(exit).error());
        return true;
    }
    return exit->stderr_bytes.find("no such option") == std::string::npos;
}

Result<bool> knows(const fs::path& program, const std::string& option, const std::string& value,
                   const jobs::ControlReceiver& control) {
    std::error_code size_ec, time_ec, path_ec;
    const auto size = fs::file_size(program, size_ec);
    const auto mtime = fs::last_write_time(program, time_ec);
    const fs::path absolute = fs::absolute(program, path_ec);
    if (size_ec || time_ec || path_ec) return ask(program, option, value, control);
    const ProgramFile key{absolute.string(), size,
                          std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count(),
                          option};
    Answers& cache = answers();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.known.find(key); it != cache.known.end()) return it->second;
    }
    auto answer = ask(program, option, value, control);
    if (!answer) return answer;
    std::lock_guard lock(cache.mutex);
    cache.known[key] = *answer;
    return answer;
}

}  // namespace

Result<YtdlpOptions> ytdlp_options(const fs::path& program, const jobs::ControlReceiver& control) {
    YtdlpOptions options;
    auto delta = knows(program, "--progress-delta", "0.5", control);
    if (!delta) return fail(std::move(delta).error());
    options.progress_delta = *delta;
    auto preset = knows(program, "-t", "mp4", control);
    if (!preset) return fail(std::move(preset).error());
    options.preset_alias = *preset;
    return options;
}

}  // namespace core::download
