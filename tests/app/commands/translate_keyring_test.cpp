// Starting a Gemini translation with its key in the real Secret Service: inside the private
// keyring session of run_with_keyring.sh the key reaches the loopback server in its header only;
// with a session bus that leads nowhere the start asks for the key.

#include <gtest/gtest.h>

#include <string>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/keys/keys.hpp"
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

// `more` is pasted in just before the plan's closing brace, so it must bring its own leading
// comma, as ",\"confirmed_usd\":0" does; left empty, the plan confirms no cost.
std::string plan_for(const fs::path& dir, const std::string& more = "") {
    return "{\"plan\":{\"dir\":" + quoted(dir) +
           ",\"kind\":\"translate\",\"only\":null,\"from\":\"en\",\"register\":\"spoken\",\"fit_length\":false,"
           "\"whole_scene\":false" +
           more + "}}";
}

TEST(TranslateKey, TheSavedKeyGoesInItsHeaderAndNowhereElse) {
    MORV_NEED_PRIVATE_KEYRING();
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_TRANSLATE_FIXTURE");
    const auto film = testing_support::make_translate_film(tmp.path() / "Rain");
    testing_support::write_cues(film.dir / "film.en.srt", testing_support::even_cues(2));
    testing_support::LoopbackServer server;
    server.script([](const testing_support::LoopbackServer::Seen&, std::size_t) {
        testing_support::LoopbackServer::Answer answer;
        answer.body =
            R"({"candidates":[{"content":{"parts":[{"text":"{\"lines\":[{\"n\":1,\"km\":\"ក\"},{\"n\":2,\"km\":\"ខ\"}]}"}]}}]})";
        return answer;
    });
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    // Set before the first start, so the request goes to the loopback server.
    app.roots.gemini = server.url() + "/v1beta";
    const testing_support::PlatformKeyring keyring;

    EXPECT_EQ(text_of(call_command(app, "set_key", R"({"id":"gemini","key":"g-real-key"})")), "null");
    // With the key saved the refusal moves on to the cost, since this plan has no confirmed_usd.
    EXPECT_EQ(error_of(call_command(app, "start_translate", plan_for(film.dir))),
              "Confirm the estimated cost before starting.");
    // A confirmed amount of 0 passes the cost check; the answer is kept to be searched for the key
    // below.
    const std::string job = text_of(call_command(app, "start_translate", plan_for(film.dir, ",\"confirmed_usd\":0")));
    // The job goes on after the start has answered, so the requests are counted once it is at
    // rest.
    app.running.wait_idle();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-goog-api-key"), "g-real-key");
    EXPECT_EQ(server.requests()[0].body.find("g-real-key"), std::string::npos);
    EXPECT_EQ(job.find("g-real-key"), std::string::npos);
    testing_support::expect_written_nowhere(film.dir, "g-real-key");

    EXPECT_EQ(text_of(call_command(app, "delete_key", R"({"id":"gemini"})")), "null");
    // The plan confirms no cost either, yet the key is what is asked for: the key is checked
    // before the cost.
    EXPECT_EQ(error_of(call_command(app, "start_translate", plan_for(film.dir))), "Add your Gemini key first.");
}

TEST(NoSecretService, AStoreOutOfReachAsksForTheGeminiKey) {
    MORV_NEED_BUS_TO_NOWHERE();
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_TRANSLATE_FIXTURE");
    const auto film = testing_support::make_translate_film(tmp.path() / "Rain");
    testing_support::write_cues(film.dir / "film.en.srt", testing_support::even_cues(2));
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    const testing_support::PlatformKeyring keyring;
    // The cost is confirmed here, which leaves the missing key as the reason for the refusal.
    EXPECT_EQ(error_of(call_command(app, "start_translate", plan_for(film.dir, ",\"confirmed_usd\":0"))),
              "Add your Gemini key first.");
    // The refusal comes before the folder for jobs is made.
    EXPECT_FALSE(fs::exists(film.dir / ".work" / "jobs"));
}

}  // namespace
