#pragma once
// What the upload benchmarks share: a loopback server in a process of its own that throws the
// bodies away, each measured run in a process of its own (so its peak memory is its alone), and
// Debian's curl sending to the same server, the floor an upload is measured against.

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/process/child.hpp"

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A line of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
inline long status_kb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

/// A server on 127.0.0.1 in a process of its own, answering with the routes it is given; the
/// routes may read the port it listens on.
class ServerProcess {
public:
    using Routes = std::function<void(httplib::Server&, const int& port)>;

    explicit ServerProcess(const Routes& routes) {
        int ports[2];
        if (::pipe(ports) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ports[0]);
            serve(routes, ports[1]);
            ::_exit(0);
        }
        ::close(ports[1]);
        if (::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
        ::close(ports[0]);
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool ok() const { return pid_ > 0 && port_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static void serve(const Routes& routes, int report) {
        httplib::Server server;
        int port = 0;
        routes(server, port);
        port = server.bind_to_any_port("127.0.0.1");
        (void)!::write(report, &port, sizeof port);
        ::close(report);
        if (port > 0) server.listen_after_bind();
    }

    pid_t pid_ = -1;
    int port_ = -1;
};

// What one run in its own process reports: whether it ended well, how long it took, and by how
// much its peak resident memory rose above what it had at the start.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long growth_kb = 0;
};

inline ChildRun in_own_process(const std::function<bool()>& work) {
    int result[2];
    if (::pipe(result) != 0) return {};
    const auto t0 = clock_type::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        const long start_kb = status_kb("VmRSS");
        long report[2] = {work() ? 1L : 0L, 0};
        report[1] = status_kb("VmHWM") - start_kb;
        (void)!::write(result[1], report, sizeof report);
        ::_exit(0);
    }
    ::close(result[1]);
    long report[2] = {0, 0};
    const bool read_all = ::read(result[0], report, sizeof report) == sizeof report;
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    return {read_all && report[0] == 1, seconds_since(t0), report[1]};
}

/// Whether curl is there to be the floor; skips the benchmark with the reason when it is not.
inline bool curl_installed(benchmark::State& state) {
    if (std::filesystem::exists("/usr/bin/curl")) return true;
    state.SkipWithError("needs /usr/bin/curl (the package curl)");
    return false;
}

/// Runs Debian's curl with these arguments; true when it exits with 0.
inline bool run_curl(const std::vector<std::string>& args) {
    core::process::ChildRun run;
    run.program = "/usr/bin/curl";
    run.args = args;
    auto exit = core::process::run_child(run);
    return exit && exit->success();
}

}  // namespace bench
