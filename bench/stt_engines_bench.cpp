// The cloud transcription engines: an hour of sound (a 115 MB audio.wav) sent by Scribe and by
// AssemblyAI to a server on 127.0.0.1 that throws the bodies away, each run in a process of its
// own, beside Debian's curl sending the same file to the same server (the floor); and joining the
// pieces of a three-hour Gemini run beside reading its record alone.

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/engines/assemblyai.hpp"
#include "core/engines/gemini_stt.hpp"
#include "core/engines/scribe.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/json/builders.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/process/child.hpp"
#include "core/records/stt_replies.hpp"
#include "bench/short_run.hpp"
#include "bench/upload_floor.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using bench::clock_type;
using bench::median;
using bench::seconds_since;

fs::path scratch_folder() {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Both vendors in one server: every body is read and dropped, and each request is answered as
// the vendor would answer it, so a whole run ends.
void vendor_routes(httplib::Server& server, const int&) {
    const auto drop = [](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
        if (request.is_multipart_form_data())
            reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, std::size_t) { return true; });
        else
            reader([](const char*, std::size_t) { return true; });
        if (request.path == "/upload") response.set_content(R"({"upload_url":"https://cdn/u"})", "application/json");
        else if (request.path == "/transcript") response.set_content(R"({"id":"T1"})", "application/json");
        else response.set_content(R"({"language_code":"eng","words":[]})", "application/json");
    };
    server.Post(".*", drop);
    server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":"completed","language_code":"en_us","words":[]})", "application/json");
    });
}

// An hour of sound as the transcribe step leaves it: 16 kHz mono 16-bit WAV, some 115 MB.
fs::path hour_of_sound(const fs::path& folder) {
    const fs::path audio = folder / "audio.wav";
    process::ChildRun make;
    make.program = "/usr/bin/ffmpeg";
    const std::string seconds = std::to_string(bench::sized(3600, 60));
    make.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000",
                 "-t", seconds, "-ac", "1", "-c:a", "pcm_s16le", audio.string()};
    auto made = process::run_child(make);
    return made && made->success() ? audio : fs::path();
}

// Alternates an engine run and a curl run five times and reports the medians. Goal: the engine
// within 1.2 times curl's time, its peak memory up by under 5% of the file's size.
void upload_side_by_side(benchmark::State& state, const std::function<bool(const fs::path&, const std::string&)>& engine,
                         const std::function<std::vector<std::string>(const fs::path&, const std::string&)>& curl_args) {
    if (!bench::curl_installed(state)) return;
    const fs::path root = scratch_folder();
    const fs::path audio = hour_of_sound(root);
    const bench::ServerProcess server(vendor_routes);
    if (audio.empty() || !server.ok()) {
        state.SkipWithError("could not make the sound or start the server");
        return;
    }
    const double file_kb = static_cast<double>(fs::file_size(audio)) / 1024.0;
    std::vector<double> engine_s, curl_s, growth_pct;
    for (auto _ : state) {
        for (int round = 0; round < bench::sized(5, 1); ++round) {
            const bench::ChildRun run = bench::in_own_process([&] { return engine(audio, server.url()); });
            const auto t0 = clock_type::now();
            const bool floor = bench::run_curl(curl_args(audio, server.url()));
            curl_s.push_back(seconds_since(t0));
            if (!run.ok || !floor) {
                state.SkipWithError(run.ok ? "curl failed" : "the engine failed");
                return;
            }
            engine_s.push_back(run.seconds);
            growth_pct.push_back(100.0 * static_cast<double>(run.growth_kb) / file_kb);
        }
    }
    state.counters["engine_s"] = median(engine_s);
    state.counters["curl_s"] = median(curl_s);
    state.counters["ratio"] = median(engine_s) / median(curl_s);
    state.counters["rss_growth_pct"] = *std::max_element(growth_pct.begin(), growth_pct.end());
    std::error_code ec;
    fs::remove_all(root, ec);
}

void scribe_upload_hour(benchmark::State& state) {
    upload_side_by_side(
        state,
        [](const fs::path& audio, const std::string& url) {
            auto store = std::make_shared<testing_support::MemoryCredentialStore>();
            store->put("com.morvell.app", "elevenlabs", "bench-key");
            keys::set_credential_store(store);
            return engines::scribe_transcribe(audio, engines::TranscribeHints{}, url + "/v1", jobs::ControlReceiver()).ok();
        },
        [](const fs::path& audio, const std::string& url) {
            return std::vector<std::string>{"-sS", "-o", "/dev/null", "-H", "Expect:", "-H", "xi-api-key: bench-key",
                                            "-F", "model_id=scribe_v2", "-F", "diarize=true",
                                            "-F", "timestamps_granularity=word", "-F", "tag_audio_events=false",
                                            "-F", "file=@" + audio.string() + ";type=audio/wav",
                                            url + "/v1/speech-to-text"};
        });
}
BENCHMARK(scribe_upload_hour)->Iterations(1)->Unit(benchmark::kSecond);

void assemblyai_upload_hour(benchmark::State& state) {
    upload_side_by_side(
        state,
        [](const fs::path& audio, const std::string& url) {
            ::setenv("MORV_ASSEMBLYAI_URL", url.c_str(), 1);
            ::setenv("MORV_ASSEMBLYAI_POLL_MS", "0", 1);
            std::error_code ec;
            fs::remove(engines::assemblyai_progress_path(audio), ec);  // each run uploads anew
            return engines::assemblyai_transcribe(audio, engines::TranscribeHints{}, jobs::ControlReceiver()).ok();
        },
        [](const fs::path& audio, const std::string& url) {
            // -T streams the file as curl sends it, where --data-binary would read it whole first.
            return std::vector<std::string>{"-sS", "-o", "/dev/null", "-H", "Expect:", "-H", "authorization: test",
                                            "-H", "content-type: application/octet-stream", "-X", "POST",
                                            "-T", audio.string(), url + "/upload"};
        });
}
BENCHMARK(assemblyai_upload_hour)->Iterations(1)->Unit(benchmark::kSecond);

const std::size_t gemini_words = bench::sized<std::size_t>(40'000, 800);

// A finished three-hour run: eight pieces, 40,000 words in all, two speakers, each piece's words
// overlapping the next one's by a minute as the service would hear them twice.
std::string three_hour_run() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> gap(0.1, 0.5);  // 5,000 words fill a piece's 1500 s
    records::gemini_stt::Run run;
    run.language = "en";
    const auto pieces = engines::plan_stt_pieces(3 * 3600.0);
    const std::size_t per_piece = gemini_words / pieces.size();
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        json::Array words;
        double t = 0;
        for (std::size_t i = 0; i < per_piece; ++i) {
            t += gap(rng);
            json::Object word;
            word.set("type", json::json_string_value("word_info"));
            word.set("text", json::json_string_value("word" + std::to_string(i % 997)));
            char start[32], end[32];
            std::snprintf(start, sizeof start, "%.3fs", t);
            std::snprintf(end, sizeof end, "%.3fs", t + 0.1);
            word.set("start_offset", json::json_string_value(start));
            word.set("end_offset", json::json_string_value(end));
            word.set("speaker", json::json_string_value((i / 40) % 2 ? "B" : "A"));
            words.push_back(json::JsonValue(std::move(word)));
        }
        json::Object output;
        output.set("type", json::json_string_value("transcription"));
        output.set("words", json::JsonValue(std::move(words)));
        json::Object reply;
        reply.set("id", json::json_string_value("i" + std::to_string(p)));
        reply.set("status", json::json_string_value("completed"));
        reply.set("outputs", json::JsonValue(json::Array{json::JsonValue(std::move(output))}));
        records::gemini_stt::Piece piece = pieces[p];
        piece.uri = "https://files/" + std::to_string(p);
        piece.reply = json::JsonValue(std::move(reply));
        run.pieces.push_back(std::move(piece));
    }
    return records::write_gemini_stt_run(run);
}

// Goal: joining within 3 times reading the record alone.
void gemini_stt_join_three_hours(benchmark::State& state) {
    const std::string reply = three_hour_run();
    std::vector<double> join_s, read_s;
    for (auto _ : state) {
        for (int round = 0; round < bench::sized(15, 1); ++round) {
            auto t0 = clock_type::now();
            auto read = records::read_gemini_stt_run(reply);
            read_s.push_back(seconds_since(t0));
            t0 = clock_type::now();
            auto joined = engines::parse_gemini_stt_reply(reply);
            join_s.push_back(seconds_since(t0));
            if (!joined || !read) {
                state.SkipWithError("the run did not read");
                return;
            }
            benchmark::DoNotOptimize(joined);
            benchmark::DoNotOptimize(read);
        }
        state.SetIterationTime(median(join_s));
    }
    state.counters["join_ms"] = 1000 * median(join_s);
    state.counters["read_ms"] = 1000 * median(read_s);
    state.counters["ratio"] = median(join_s) / median(read_s);
    state.counters["words"] = static_cast<double>(gemini_words);
}
BENCHMARK(gemini_stt_join_three_hours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
