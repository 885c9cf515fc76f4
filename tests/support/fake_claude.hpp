#pragma once
// A stand-in for the claude agent, written as `claude` into a folder of the test's own (put it in
// MORV_BIN_DIR). Each run records, under runs/ named by its process id, its arguments separated by
// NUL bytes (so empty ones show), its environment, its working folder and its standard input;
// then it answers as the test scripted: an output, an error output, an exit code, a sleep, and a
// hold that keeps it from answering until the test lets it go.
// With `answer_lines()` it answers every cue it was asked for as the agent would, in Khmer.

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace testing_support {

class FakeClaude {
public:
    explicit FakeClaude(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_ / "runs");
        const std::string d = folder_.string();
        write_program(program(), "d='" + d + R"SH('
r="$d/runs/$$"
for a in "$@"; do printf '%s\0' "$a"; done > "$r.args.part"
env > "$r.env"
pwd > "$r.cwd"
cat > "$r.stdin"
mv "$r.args.part" "$r.args"
if [ -f "$d/sleep" ]; then touch "$r.sleeping"; sleep "$(cat "$d/sleep")"; fi
if [ -p "$d/hold" ]; then touch "$r.held"; read -r _ < "$d/hold"; fi
if [ -f "$d/lines" ]; then
  lines=$(grep -o '"n":[0-9]*' "$r.stdin" | sed 's/"n":\([0-9]*\)/{"n":\1,"km":"ក\1"}/' | paste -sd, -)
  printf '{"type":"result","is_error":false,"result":"","structured_output":{"lines":[%s]}}' "$lines"
fi
if [ -f "$d/out" ]; then cat "$d/out"; fi
if [ -f "$d/err" ]; then cat "$d/err" >&2; fi
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
)SH");
    }

    std::filesystem::path program() const { return folder_ / "claude"; }
    const std::filesystem::path& folder() const { return folder_; }

    void answer(const std::string& out, const std::string& err = "", int code = 0) {
        write_file(folder_ / "out", out);
        write_file(folder_ / "err", err);
        write_file(folder_ / "code", std::to_string(code));
    }
    void answer_lines() { write_file(folder_ / "lines", ""); }
    void sleep_first(int seconds) { write_file(folder_ / "sleep", std::to_string(seconds)); }
    void no_sleep() { std::filesystem::remove(folder_ / "sleep"); }
    /// Every run from now on waits, once it has recorded its input, until `release()`.
    bool hold() { return ::mkfifo((folder_ / "hold").c_str(), 0600) == 0; }
    /// Lets the held run answer (one must be held, or this waits for one) and holds no more.
    void release() {
        std::ofstream(folder_ / "hold") << "go\n";
        std::filesystem::remove(folder_ / "hold");
    }

    /// The process ids of the runs that got as far as recording their input, in no set order.
    std::vector<pid_t> runs() const {
        std::vector<pid_t> pids;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "runs"))
            if (entry.path().extension() == ".args") pids.push_back(std::stoi(entry.path().stem().string()));
        std::sort(pids.begin(), pids.end());
        return pids;
    }
    /// True once a run is in its scripted sleep.
    bool sleeping(pid_t pid) const { return std::filesystem::exists(record(pid, "sleeping")); }
    /// True once a run waits in the hold.
    bool held(pid_t pid) const { return std::filesystem::exists(record(pid, "held")); }

    std::vector<std::string> args(pid_t pid) const {
        const std::string all = read_text(record(pid, "args"));
        std::vector<std::string> out;
        std::string::size_type start = 0;
        for (auto nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
            out.push_back(all.substr(start, nul - start));
            start = nul + 1;
        }
        return out;
    }
    std::string env(pid_t pid) const { return read_text(record(pid, "env")); }
    std::string cwd(pid_t pid) const {
        std::string text = read_text(record(pid, "cwd"));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::string input(pid_t pid) const { return read_text(record(pid, "stdin")); }

private:
    std::filesystem::path record(pid_t pid, const char* what) const {
        return folder_ / "runs" / (std::to_string(pid) + "." + what);
    }
    std::filesystem::path folder_;
};

}  // namespace testing_support
