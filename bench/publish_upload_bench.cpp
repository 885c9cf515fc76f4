// Uploading a 1 GiB video (a sparse file) to a publishing site on 127.0.0.1 that throws the bytes
// away, in site mode (8 MiB pieces) and in storage mode (16 MiB parts put to a signed address),
// each run in a process of its own, beside Debian's curl putting the whole file to the same
// server in one request (the floor). Goal: at most 1.5 times the floor's time; peak resident
// memory at most 40 MiB above the start in site mode and 80 MiB in storage mode.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/engines/gemini_http.hpp"
#include "core/process/child.hpp"
#include "core/publish/upload.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t video_bytes = 1ull << 30;
constexpr std::uint64_t part_bytes = 16ull << 20;

double seconds_since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long status_kb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

std::string query_value(const httplib::Request& request, const std::string& key) {
    return request.has_param(key) ? request.get_param_value(key) : std::string();
}

// The site, in a process of its own: it counts what it receives of each upload and answers as a
// site would, so that a whole upload ends; kind "storage" selects storage mode.
class SinkSite {
public:
    SinkSite() {
        int ports[2];
        if (::pipe(ports) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ports[0]);
            serve(ports[1]);
            ::_exit(0);
        }
        ::close(ports[1]);
        if (::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
        ::close(ports[0]);
    }
    ~SinkSite() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    SinkSite(const SinkSite&) = delete;
    SinkSite& operator=(const SinkSite&) = delete;

    bool ok() const { return pid_ > 0 && port_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static void serve(int report) {
        httplib::Server server;
        std::mutex mutex;
        std::map<std::string, std::uint64_t> held;
        int port = 0;
        const auto drop = [](const httplib::ContentReader& reader) {
            std::uint64_t n = 0;
            reader([&n](const char*, std::size_t length) {
                n += length;
                return true;
            });
            return n;
        };
        server.Get("/api/upload", [&](const httplib::Request& request, httplib::Response& response) {
            if (query_value(request, "kind") == "storage") {
                response.set_content(R"({"direct":true})", "application/json");
                return;
            }
            std::lock_guard lock(mutex);
            held[query_value(request, "id")] = 0;  // every run sends the whole file
            response.set_content(R"({"offset":0})", "application/json");
        });
        server.Post("/api/upload", [&](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
            const std::uint64_t got = drop(reader);
            const std::uint64_t total = std::stoull(query_value(request, "total"));
            std::lock_guard lock(mutex);
            std::uint64_t& n = held[query_value(request, "id")];
            n = std::stoull(query_value(request, "offset")) + got;
            if (n >= total)
                response.set_content(R"({"name":"video"})", "application/json");
            else
                response.set_content(R"({"offset":)" + std::to_string(n) + "}", "application/json");
        });
        server.Post("/api/upload/r2", [&](const httplib::Request& request, httplib::Response& response) {
            if (request.body.find(R"("action":"sign")") != std::string::npos)
                response.set_content(R"({"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/put"})",
                                     "application/json");
            else
                response.set_content(R"({"name":"video","uploadId":"u","partSize":)" + std::to_string(part_bytes) +
                                         "}",
                                     "application/json");
        });
        server.Put("/put", [&](const httplib::Request&, httplib::Response& response,
                               const httplib::ContentReader& reader) {
            drop(reader);
            response.set_content("", "text/plain");
        });
        port = server.bind_to_any_port("127.0.0.1");
        (void)!::write(report, &port, sizeof port);
        ::close(report);
        if (port > 0) server.listen_after_bind();
    }

    pid_t pid_ = -1;
    int port_ = -1;
};

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long growth_kb = 0;
};

ChildRun in_own_process(const std::function<bool()>& work) {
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

fs::path sparse_video() {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    const fs::path video = fs::path(pattern) / "Show ep-01.mp4";
    const int fd = ::open(video.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    const bool sized = ::ftruncate(fd, static_cast<off_t>(video_bytes)) == 0;
    ::close(fd);
    return sized ? video : fs::path();
}

bool curl_put(const fs::path& video, const std::string& url) {
    process::ChildRun run;
    run.program = "/usr/bin/curl";
    run.args = {"-sS", "-o", "/dev/null", "-H", "Expect:", "-T", video.string(), url + "/put"};
    auto exit = process::run_child(run);
    return exit && exit->success();
}

void upload_one_gibibyte(benchmark::State& state, const std::string& kind) {
    if (!fs::exists("/usr/bin/curl")) {
        state.SkipWithError("needs /usr/bin/curl (the package curl)");
        return;
    }
    const fs::path video = sparse_video();
    SinkSite site;
    if (video.empty() || !site.ok()) {
        state.SkipWithError("could not make the file or start the site");
        return;
    }
    std::vector<double> upload_s, curl_s;
    long growth_kb = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const ChildRun run = in_own_process([&] {
                const publish::SiteSession session{site.url(), "bench", {}};
                return publish::site_upload_file(session, kind, video, {}, engines::GeminiTimings{},
                                                 jobs::ControlReceiver())
                    .ok();
            });
            const auto t0 = clock_type::now();
            const bool floor = curl_put(video, site.url());
            curl_s.push_back(seconds_since(t0));
            if (!run.ok || !floor) {
                state.SkipWithError(run.ok ? "curl failed" : "the upload failed");
                return;
            }
            upload_s.push_back(run.seconds);
            growth_kb = std::max(growth_kb, run.growth_kb);
        }
    }
    state.counters["upload_s"] = median(upload_s);
    state.counters["curl_s"] = median(curl_s);
    state.counters["ratio"] = median(upload_s) / median(curl_s);
    state.counters["rss_growth_mib"] = static_cast<double>(growth_kb) / 1024.0;
    std::error_code ec;
    fs::remove_all(video.parent_path(), ec);
}

void publish_upload_site_mode(benchmark::State& state) { upload_one_gibibyte(state, "video"); }
BENCHMARK(publish_upload_site_mode)->Iterations(1)->Unit(benchmark::kSecond);

void publish_upload_storage_mode(benchmark::State& state) { upload_one_gibibyte(state, "storage"); }
BENCHMARK(publish_upload_storage_mode)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
