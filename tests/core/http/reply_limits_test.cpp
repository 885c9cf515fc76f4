// Every call of an engine or a publishing site that reads a reply into memory, against a loopback
// server: a reply just under the call's limit is read as usual, and one that never ends stops at
// the limit with the call's sentence, nothing kept of it, the program's memory bounded, and a
// second try asking again.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/engines/assemblyai.hpp"
#include "core/engines/azure_speech.hpp"
#include "core/engines/gemini_key_art.hpp"
#include "core/engines/gemini_translate.hpp"
#include "core/engines/kiri.hpp"
#include "core/engines/openai_images.hpp"
#include "core/engines/scribe.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/engines/voice_state.hpp"
#include "core/engines/voxcpm.hpp"
#include "core/keys/keys.hpp"
#include "core/publish/site.hpp"
#include "core/publish/upload.hpp"
#include "core/text/base64.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using testing_support::LoopbackServer;
using Seen = LoopbackServer::Seen;

// What a row's call came to: "ok" and what it read, or the error's sentence.
std::string said(const Result<std::string>& result) {
    return result ? "ok: " + std::to_string(result->size()) + " bytes" : result.error().message();
}
std::string said(const voice::SpeakResult& result) {
    if (result) return "ok: " + std::to_string(result->size()) + " bytes";
    const voice::SpeakError& error = result.error();
    return error.kind == voice::SpeakError::Kind::core ? error.error.message() : error.text;
}
template <class T>
std::string said_ok(const Result<T>& result) { return result ? "ok" : result.error().message(); }

struct ReplyFixture;

// One call that reads a reply: how the server answers each of its requests, which request's reply
// is the one under test (its answer padded to the limit, or without end), and the call itself.
struct ReplyCall {
    std::string name;
    std::uint64_t limit;
    std::string sentence;
    std::function<LoopbackServer::Answer(const Seen&, ReplyFixture&)> answer;
    std::function<bool(const Seen&)> tested;
    std::function<std::string(ReplyFixture&)> call;
    // What the call says of a reply just under the limit; empty for "ok".
    std::string under_limit = "ok";
};

// A failed case names its call, not its bytes.
void PrintTo(const ReplyCall& call, std::ostream* out) { *out << call.name; }

LoopbackServer::Answer json(std::string body) { return testing_support::answer(200, std::move(body)); }
LoopbackServer::Answer audio(std::string body) { return testing_support::answer(200, std::move(body), "audio/wav"); }
bool is(const Seen& seen, const std::string& method, const std::string& path) {
    return seen.method == method && seen.target.rfind(path, 0) == 0;
}

struct ReplyFixture {
    ReplyFixture() {
        env.set("no_proxy", "127.0.0.1")
            .set("MORV_ASSEMBLYAI_URL", server.url())
            .set("MORV_ASSEMBLYAI_POLL_MS", "0")
            .set("MORV_GEMINI_STT_URL", server.url())
            .set("MORV_KIRI_URL", server.url())
            .set("MORV_VOXCPM_URL", server.url())
            .set("MORV_VOXCPM_VOICES", (tmp.path() / "voices").string());
        keys::set_credential_store(store);
        for (keys::KeyId id : {keys::KeyId::elevenlabs, keys::KeyId::gemini, keys::KeyId::openai, keys::KeyId::azure_speech})
            EXPECT_TRUE(keys::save_key(id, "test-key").ok());
        testing_support::write_file(sound, "RIFF sound");
    }
    ~ReplyFixture() { keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>()); }

    publish::SiteSession session() const { return {server.url(), "token", {}}; }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store = std::make_shared<testing_support::MemoryCredentialStore>();
    LoopbackServer server;
    jobs::JobControl control;
    std::filesystem::path sound = tmp.path() / "audio.wav";
    engines::VoiceEngineState voices;
};

voice::PauseWait no_waits() {
    return [](const jobs::ControlReceiver&, std::chrono::milliseconds) { return false; };
}

// A sample of the voice "d" already made, so that a remote VoxCPM2 line goes upload, call,
// events, audio.
void with_saved_sample(ReplyFixture&) {
    testing_support::write_file(engines::voxcpm_voice_clip_path(engines::voxcpm_sample_name("d"), "mp3"), "ID3 sample");
}

LoopbackServer::Answer voxcpm_space(const Seen& seen, ReplyFixture& f) {
    if (is(seen, "POST", "/gradio_api/upload")) return json(R"(["/tmp/gradio/voice.mp3"])");
    if (is(seen, "POST", "/gradio_api/call/generate")) return json(R"({"event_id":"e1"})");
    if (is(seen, "GET", "/gradio_api/call/generate/e1"))
        return testing_support::answer(200, "event: complete\ndata: [{\"url\": \"" + f.server.url() + "/file/1\"}]\n\n",
                                       "text/event-stream");
    return audio("RIFF line");
}

std::string voxcpm_line(ReplyFixture& f) {
    with_saved_sample(f);
    return said(engines::voxcpm_speak(false, "ក", "design:d", f.voices, f.control.subscribe()));
}

// A site that takes a video in storage mode, one part of it.
LoopbackServer::Answer storage_site(const Seen& seen, ReplyFixture& f) {
    if (is(seen, "GET", "/api/upload?")) return json(R"({"direct":true})");
    if (seen.body.find(R"("action":"create")") != std::string::npos)
        return json(R"({"name":"v.mp4","uploadId":"u1","partSize":16777216})");
    if (seen.body.find(R"("action":"sign")") != std::string::npos)
        return json(R"({"url":")" + f.server.url() + R"(/storage/part1"})");
    if (seen.body.find(R"("action":"complete")") != std::string::npos) return json(R"({"name":"v.mp4"})");
    return testing_support::answer(200, "", "text/plain");
}

const std::vector<ReplyCall>& reply_calls() {
    static const std::vector<ReplyCall> calls = {
        {"ScribeTranscript", 100'000'000, "The ElevenLabs reply was larger than 100 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return json(R"({"language_code":"eng","words":[]})"); },
         [](const Seen& s) { return is(s, "POST", "/v1/speech-to-text"); },
         [](ReplyFixture& f) {
             return said(engines::scribe_transcribe(f.sound, {}, f.server.url() + "/v1", f.control.subscribe()));
         },
         "ok: 99999999 bytes"},
        {"AssemblyaiPoll", 100'000'000, "The AssemblyAI reply was larger than 100 MB, so it was not read.",
         [](const Seen& s, ReplyFixture&) {
             if (is(s, "POST", "/upload")) return json(R"({"upload_url":"https://cdn.example/u"})");
             if (is(s, "POST", "/transcript")) return json(R"({"id":"t1"})");
             return json(R"({"id":"t1","status":"completed","words":[]})");
         },
         [](const Seen& s) { return is(s, "GET", "/transcript/t1"); },
         [](ReplyFixture& f) { return said(engines::assemblyai_transcribe(f.sound, {}, f.control.subscribe())); },
         "ok: 99999999 bytes"},
        {"GeminiInteraction", 50'000'000, "The Gemini reply was larger than 50 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) {
             return json(R"({"id":"i1","status":"completed","output_image":{"data":")" +
                         text::base64_encode("\xFF\xD8 art") + "\"}}");
         },
         [](const Seen& s) { return is(s, "POST", "/v1beta/interactions"); },
         [](ReplyFixture& f) {
             return said(engines::gemini_art_draw(records::ArtKind::thumbnail, {"\xFF\xD8"}, {}, f.control.subscribe()));
         },
         "ok: 6 bytes"},
        {"GeminiGenerateContent", 50'000'000, "The Gemini reply was larger than 50 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return json(R"({"candidates":[]})"); },
         [](const Seen& s) { return is(s, "POST", "/v1beta/models/"); },
         [](ReplyFixture& f) {
             return said(engines::gemini_generate_content(f.server.url() + "/v1beta", "gemini-test",
                                                          json::JsonValue(json::Object{}), f.control.subscribe()));
         },
         "ok: 49999999 bytes"},
        {"OpenaiPicture", 50'000'000, "The OpenAI reply was larger than 50 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return json(R"({"data":[{"b64_json":"iVBORw=="}]})"); },
         [](const Seen& s) { return is(s, "POST", "/images/edits"); },
         [](ReplyFixture& f) {
             return said_ok(engines::openai_image_draw(f.server.url(), records::PosterKind::poster,
                                                       records::Quality::medium, "Film", "\xFF\xD8 reference",
                                                       f.control.subscribe(), std::chrono::minutes(1)));
         }},
        {"KiriClip", 64'000'000, "The Kiri TTS reply was larger than 64 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return audio("RIFF line"); },
         [](const Seen& s) { return is(s, "POST", "/audio/speech"); },
         [](ReplyFixture& f) { return said(engines::speak_kiri("ក", "kiri-voice", 1.0f, f.control.subscribe(), no_waits())); },
         "ok: 63999999 bytes"},
        {"AzureClip", 64'000'000, "The Azure Speech reply was larger than 64 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return audio("RIFF line"); },
         [](const Seen& s) { return is(s, "POST", "/cognitiveservices/v1"); },
         [](ReplyFixture& f) {
             const std::string url = f.server.url();
             return said(engines::speak_azure("southeastasia", "ក", "km-KH-SreymomNeural", 1.0f, 0, f.control.subscribe(),
                                              no_waits(), [url](std::string_view) -> Result<std::string> { return url; }));
         },
         "ok: 63999999 bytes"},
        {"VoxcpmUpload", 50'000'000, "The VoxCPM2 demo reply was larger than 50 MB, so it was not read.", voxcpm_space,
         [](const Seen& s) { return is(s, "POST", "/gradio_api/upload"); }, voxcpm_line, "ok: 9 bytes"},
        {"VoxcpmCall", 50'000'000, "The VoxCPM2 demo reply was larger than 50 MB, so it was not read.", voxcpm_space,
         [](const Seen& s) { return s.method == "POST" && s.target == "/gradio_api/call/generate"; }, voxcpm_line,
         "ok: 9 bytes"},
        {"VoxcpmEvents", 50'000'000, "The VoxCPM2 demo reply was larger than 50 MB, so it was not read.", voxcpm_space,
         [](const Seen& s) { return is(s, "GET", "/gradio_api/call/generate/e1"); }, voxcpm_line, "ok: 9 bytes"},
        {"VoxcpmClip", 64'000'000, "The VoxCPM2 demo reply was larger than 64 MB, so it was not read.", voxcpm_space,
         [](const Seen& s) { return is(s, "GET", "/file/1"); }, voxcpm_line, "ok: 63999999 bytes"},
        {"SiteSignIn", 50'000'000, "The site reply was larger than 50 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return json(R"({"token":"t1"})"); },
         [](const Seen& s) { return is(s, "POST", "/api/admin/login"); },
         [](ReplyFixture& f) {
             return said_ok(publish::site_sign_in_checked(f.server.url(), "me@example.com", "pw",
                                                          publish::command_site_limits, f.control.subscribe()));
         }},
        {"SiteAnswer", 50'000'000, "The site reply was larger than 50 MB, so it was not read.",
         [](const Seen&, ReplyFixture&) { return json(R"({"series":[]})"); },
         [](const Seen& s) { return is(s, "GET", "/api/admin/series"); },
         [](ReplyFixture& f) { return said_ok(publish::site_list_series(f.session(), f.control.subscribe())); }},
        {"StoragePart", 1'000'000, "The storage reply was larger than 1 MB, so it was not read.", storage_site,
         [](const Seen& s) { return is(s, "PUT", "/storage/part1"); },
         [](ReplyFixture& f) {
             testing_support::write_file(f.tmp.path() / "v.mp4", "a short video");
             return said(publish::site_upload_file(f.session(), "video", f.tmp.path() / "v.mp4", {}, {},
                                                   f.control.subscribe()));
         },
         "ok: 5 bytes"},
    };
    return calls;
}

// The most the program may grow while it reads a reply without end: the limit, a copy of it as
// the body grows, and room besides (the sanitizers' quarantine keeps what was freed).
constexpr std::uint64_t memory_bound = 400'000'000;

class ReplyLimit : public ::testing::TestWithParam<std::tuple<ReplyCall, bool>> {
protected:
    // Answers every request as the call's service would, the tested one padded (or without end).
    void answer(bool padded, bool endless) {
        const ReplyCall& call = std::get<0>(GetParam());
        f.server.script([this, &call, padded, endless](const Seen& seen, std::size_t) {
            LoopbackServer::Answer a = call.answer(seen, f);
            if (padded && call.tested(seen)) {
                // An endless body is cut by the server a few MB past the limit at the latest.
                a.padded_to = endless ? call.limit + 8'000'000 : call.limit - 1;
                a.endless = endless;
            }
            return a;
        });
    }
    std::size_t tested_requests() const {
        std::size_t n = 0;
        for (const Seen& seen : f.server.requests()) n += std::get<0>(GetParam()).tested(seen);
        return n;
    }

    ReplyFixture f;
};

TEST_P(ReplyLimit, IsReadUnderItsLimitAndStopsAtIt) {
    const auto& [call, endless] = GetParam();
    answer(true, endless);
    if (!endless) {
        EXPECT_EQ(call.call(f), call.under_limit);
        EXPECT_EQ(tested_requests(), 1u);
        return;
    }
    {
        testing_support::PeakMemory memory;
        EXPECT_EQ(call.call(f), call.sentence);
        EXPECT_LT(memory.growth(), memory_bound) << "bytes above the start while the reply came";
    }
    // Nothing of the reply was kept as an answer: the next try asks again, and reads a plain one.
    answer(false, false);
    const std::string again = call.call(f);
    EXPECT_EQ(again.substr(0, 2), "ok") << again;
    EXPECT_EQ(tested_requests(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ReplyLimit, ::testing::Combine(::testing::ValuesIn(reply_calls()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ReplyLimit::ParamType>& row) {
                             return std::get<0>(row.param).name + (std::get<1>(row.param) ? "WithoutEnd" : "JustUnder");
                         });

}  // namespace
