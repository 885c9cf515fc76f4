// Starting a transcription with its key in the real Secret Service: inside the private keyring
// session of run_with_keyring.sh, and once more with a session bus that leads nowhere.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/headless_host.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scribe_replies.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::text_of;
namespace fs = std::filesystem;

// Runs start_transcribe with its key held by the platform keyring, where the sibling tests use a
// store in memory. The fixture saves a film folder and builds one request that its tests send
// through call_command, as it stands or with a confirmed cost added. One test reads the key's
// presence from which refusal comes back, another lets a job run and compares the key that arrives
// at a loopback server. The last test stands apart from the fixture and needs a bus that leads
// nowhere.
class TranscribeKey : public ::testing::Test {
protected:
    TranscribeKey() {
        env.unset("MORV_TRANSCRIBE_FIXTURE");
        core::records::Film f{tmp.path() / "Rain", {}};
        f.manifest.title = f.manifest.stem = "rain";
        f.manifest.source = "rain.mp4";
        f.manifest.facts = core::records::MediaFacts{};
        // One test never writes rain.mp4, so the cost has to come from this recorded length.
        f.manifest.facts->duration_s = 60;
        fs::create_directories(f.dir);
        EXPECT_TRUE(core::library::save_film(f).ok());
        request = "{\"req\":{\"dir\":" + quoted(f.dir) + ",\"max_chars\":42,\"max_secs\":7}}";
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    std::string request;
};

TEST_F(TranscribeKey, ASavedKeyLetsTheStartGoOnToTheCost) {
    MORV_NEED_PRIVATE_KEYRING();
    const testing_support::PlatformKeyring keyring;
    EXPECT_EQ(text_of(call_command(app, "set_key", R"({"id":"elevenlabs","key":"el-real-key"})")), "null");
    // The cost is asked about only once a key was found, so this refusal shows that the saved key
    // was read.
    EXPECT_EQ(error_of(call_command(app, "start_transcribe", request)), "Confirm the estimated cost before starting.");
    EXPECT_EQ(text_of(call_command(app, "delete_key", R"({"id":"elevenlabs"})")), "null");
    // The same request falls back to the earlier refusal: the key is looked up at each start.
    EXPECT_EQ(error_of(call_command(app, "start_transcribe", request)), "Add your key for Scribe v2 first.");
}

TEST_F(TranscribeKey, AScribeJobSendsExactlyTheSavedKey) {
    MORV_NEED_PRIVATE_KEYRING();
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fs::copy_file(testing_support::two_second_film(), tmp.path() / "Rain" / "rain.mp4");
    testing_support::LoopbackServer vendor;
    vendor.script([](const testing_support::LoopbackServer::Seen&, std::size_t) {
        testing_support::LoopbackServer::Answer answer;
        answer.body = testing_support::scribe_reply;
        return answer;
    });
    // Set before the start, so that the job's request goes to the loopback server.
    app.roots.elevenlabs = vendor.url() + "/v1";
    const testing_support::PlatformKeyring keyring;
    const std::string key = "el-dummy-key-from-the-keyring";
    EXPECT_EQ(text_of(call_command(app, "set_key", "{\"id\":\"elevenlabs\",\"key\":" + testing_support::quoted(key) + "}")), "null");
    std::string started = request;
    // The request ends in two closing braces; inserting before them puts the confirmation inside
    // "req".
    started.insert(started.size() - 2, ",\"confirmed_usd\":1");
    EXPECT_NE(text_of(call_command(app, "start_transcribe", started)).find("\"id\":\"transcribe-"), std::string::npos);
    // The job runs on after the start has answered: its key may be deleted and its files read only
    // once it is idle.
    app.running.wait_idle();
    EXPECT_EQ(text_of(call_command(app, "delete_key", R"({"id":"elevenlabs"})")), "null");

    EXPECT_NE(testing_support::read_text(tmp.path() / "Rain" / "rain.en.srt").find("[S1] Hello there."), std::string::npos);
    const auto seen = vendor.requests();
    // Stops the test here on a wrong count, before seen[0] is read.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("xi-api-key"), key);
}

TEST(NoSecretService, AStoreOutOfReachCountsAsNoKey) {
    MORV_NEED_BUS_TO_NOWHERE();
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_TRANSCRIBE_FIXTURE");
    core::records::Film f{tmp.path() / "Rain", {}};
    f.manifest.title = f.manifest.stem = "rain";
    f.manifest.source = "rain.mp4";
    fs::create_directories(f.dir);
    ASSERT_TRUE(core::library::save_film(f).ok());
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    const testing_support::PlatformKeyring keyring;
    // The film has neither recorded facts nor a media file, yet the answer is about the key: the
    // key is checked before the length is needed.
    EXPECT_EQ(error_of(call_command(app, "start_transcribe",
                                    "{\"req\":{\"dir\":" + quoted(f.dir) + ",\"max_chars\":42,\"max_secs\":7,\"engine\":\"gemini\"}}")),
              "Add your key for Gemini 3.5 Transcribe first.");
}

}  // namespace
