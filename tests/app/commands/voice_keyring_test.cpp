// Starting a Kiri voicing with its key in the real Secret Service: inside the private keyring
// session of run_with_keyring.sh the saved key lets the job start and is written nowhere (the
// test address of Kiri takes a test key of its own); with a session bus that leads nowhere the
// start asks for the key and writes nothing.

#include <gtest/gtest.h>

#include <string>

#include "app/headless_host.hpp"
#include "core/keys/keys.hpp"
#include "core/records/srt.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::text_of;
namespace fs = std::filesystem;

std::string start_for(const fs::path& dir) {
    return "{\"req\":{\"dir\":" + quoted(dir) + ",\"draft\":{},\"confirmed_usd\":0}}";
}

// A film with two Khmer lines, voiced with Kiri.
fs::path kiri_film(App& app, const fs::path& root) {
    const auto film = testing_support::make_translate_film(root / "Rain");
    testing_support::write_cues(film.dir / "film.km.srt",
                                {{1, 0, 1000, 1, "សួស្តី"}, {2, 1000, 2000, 2, "អរគុណ"}});
    EXPECT_EQ(text_of(call_command(app, "set_settings",
                                   "{\"settings\":{\"library_dir\":" + quoted(root) + ",\"voice_engine\":\"kiri\"}}")),
              "null");
    return film.dir;
}

TEST(VoiceKey, TheSavedKeyLetsTheJobStartAndIsWrittenNowhere) {
    MORV_NEED_PRIVATE_KEYRING();
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_VOICE_FIXTURE");
    testing_support::LoopbackServer server;
    server.answer(401);
    env.set("MORV_KIRI_URL", server.url());
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    const fs::path dir = kiri_film(app, tmp.path());
    const testing_support::PlatformKeyring keyring;

    EXPECT_EQ(text_of(call_command(app, "set_key", R"({"id":"kiri","key":"k-real-key"})")), "null");
    const std::string job = text_of(call_command(app, "start_voice", start_for(dir)));
    app.running.wait_idle();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body.find("k-real-key"), std::string::npos);
    EXPECT_EQ(job.find("k-real-key"), std::string::npos);
    testing_support::expect_written_nowhere(dir, "k-real-key");

    EXPECT_EQ(text_of(call_command(app, "delete_key", R"({"id":"kiri"})")), "null");
    EXPECT_EQ(error_of(call_command(app, "start_voice", start_for(dir))), "Add your Kiri TTS key first.");
}

TEST(NoSecretService, AStoreOutOfReachAsksForTheKiriKey) {
    MORV_NEED_BUS_TO_NOWHERE();
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_VOICE_FIXTURE");
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    const fs::path dir = kiri_film(app, tmp.path());
    const testing_support::PlatformKeyring keyring;
    EXPECT_EQ(error_of(call_command(app, "start_voice", start_for(dir))), "Add your Kiri TTS key first.");
    EXPECT_FALSE(fs::exists(dir / ".work"));
}

}  // namespace
