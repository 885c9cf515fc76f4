// Uploading a 1 GiB video (a sparse file) to a publishing site on 127.0.0.1 that throws the bytes
// away, in site mode (8 MiB pieces) and in storage mode (16 MiB parts put to a signed address),
// each run in a process of its own, beside Debian's curl putting the whole file to the same
// server in one request (the floor). Goal: at most 1.5 times the floor's time; peak resident
// memory at most 40 MiB above the start in site mode and 80 MiB in storage mode.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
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

#include "bench/short_run.hpp"
#include "bench/upload_floor.hpp"
#include "core/publish/upload.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using bench::clock_type;
using bench::median;
using bench::seconds_since;

const std::uint64_t video_bytes = bench::sized(1ull << 30, 64ull << 20);
constexpr std::uint64_t part_bytes = 16ull << 20;

std::string query_value(const httplib::Request& request, const std::string& key) {
    return request.has_param(key) ? request.get_param_value(key) : std::string();
}

// The site: it counts what it receives of each upload and answers as a site would, so that a
// whole upload ends; kind "storage" selects storage mode.
void site_routes(httplib::Server& server, const int& port) {
    // The routes outlive this call: what they share lives as long as the process.
    static std::mutex mutex;
    static std::map<std::string, std::uint64_t> held;
    // Reads a body and throws it away; returns how many bytes it had.
    static constexpr auto drop = [](const httplib::ContentReader& reader) {
        std::uint64_t n = 0;
        reader([&n](const char*, std::size_t length) {
            n += length;
            return true;
        });
        return n;
    };
    server.Get("/api/upload", [](const httplib::Request& request, httplib::Response& response) {
        if (query_value(request, "kind") == "storage") {
            response.set_content(R"({"direct":true})", "application/json");
            return;
        }
        std::lock_guard lock(mutex);
        held[query_value(request, "id")] = 0;  // every run sends the whole file
        response.set_content(R"({"offset":0})", "application/json");
    });
    server.Post("/api/upload", [](const httplib::Request& request, httplib::Response& response,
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
    server.Post("/api/upload/r2", [&port](const httplib::Request& request, httplib::Response& response) {
        if (request.body.find(R"("action":"sign")") != std::string::npos)
            response.set_content(R"({"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/put"})",
                                 "application/json");
        else
            response.set_content(R"({"name":"video","uploadId":"u","partSize":)" + std::to_string(part_bytes) +
                                     "}",
                                 "application/json");
    });
    server.Put("/put", [](const httplib::Request&, httplib::Response& response,
                           const httplib::ContentReader& reader) {
        drop(reader);
        response.set_content("", "text/plain");
    });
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

void upload_one_gibibyte(benchmark::State& state, const std::string& kind) {
    if (!bench::curl_installed(state)) return;
    const fs::path video = sparse_video();
    const bench::ServerProcess site(site_routes);
    if (video.empty() || !site.ok()) {
        state.SkipWithError("could not make the file or start the site");
        return;
    }
    std::vector<double> upload_s, curl_s;
    long growth_kb = 0;
    for (auto _ : state) {
        for (int round = 0; round < bench::sized(3, 1); ++round) {
            const bench::ChildRun run = bench::in_own_process([&] {
                const publish::SiteSession session{site.url(), "bench", {}};
                return publish::site_upload_file(session, kind, video, {}, publish::PublishTimings{},
                                                 jobs::ControlReceiver())
                    .ok();
            });
            const auto t0 = clock_type::now();
            const bool floor =
                bench::run_curl({"-sS", "-o", "/dev/null", "-H", "Expect:", "-T", video.string(), site.url() + "/put"});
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
