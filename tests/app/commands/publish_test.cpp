// The publishing commands through the headless host, against a publishing site on 127.0.0.1 and
// a credential store in memory: keeping a site account, the site's lists, starting the publish
// job (once, whatever a second start while it runs says), and mending a stopped one after a
// restart with a video of another folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/read_file.hpp"
#include "core/publish/job.hpp"
#include "core/publish/upload.hpp"
#include "core/records/job.hpp"
#include "core/records/settings.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/publish_site.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using core::keys::KeyId;
using testing_support::error_of;
using testing_support::LoopbackServer;
using testing_support::MemoryCredentialStore;
using testing_support::PublishSite;
using testing_support::text_of;
namespace fs = std::filesystem;

using testing_support::key_service;

// Drives the publishing commands as JSON calls into an App and checks three places afterwards: the
// answer, the settings and job files on disk, and the requests the loopback site saw. Signing in
// comes first in nearly all the flows, because the list and publish commands take the password
// from the credential store that the fixture installs for the whole process. A publish job goes on
// in the background after start_publish answers, so a test must let app.running go idle before it
// reads the job's final record. Overridden site answers refuse or hold a chosen request to stop a
// job at a known point.
class PublishCommands : public ::testing::Test {
protected:
    // The members are built before this body runs, so store is ready to be installed. Setting
    // no_proxy keeps a proxy named in the environment from catching requests meant for the
    // loopback site.
    PublishCommands() {
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        core::keys::set_credential_store(store);
    }
    ~PublishCommands() override {
        // The wait has to come first: a job still running would use the site, the host and the
        // store while they are being torn down. Installing a fresh store afterwards keeps this
        // test's passwords out of the next one.
        app.running.wait_idle();
        core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>());
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }
    // Goes through the JSON writer rather than joining strings, so spaces, quotes and backslashes
    // in a password reach the command exactly as given.
    Outcome sign_in(const std::string& url, const std::string& email, const std::string& password,
                    const std::string& site_name = "orvanta") {
        core::json::Object args;
        args.set("site", site_name);
        args.set("url", url);
        args.set("email", email);
        args.set("password", password);
        return call("orvanta_sign_in", *core::json::to_compact_json(core::json::JsonValue(args)));
    }
    // Loads from disk at each call, so an expectation sees what the command saved and not a copy
    // in memory.
    core::records::Settings settings() { return core::records::load_settings(data); }
    bool settings_file() { return fs::exists(data / "settings.json"); }

    testing_support::TempDir tmp;
    fs::path data = tmp.path() / "data";
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    PublishSite site;
    HeadlessHost host{data};
    // Declared after host because it is built from it; members are destroyed in reverse order, so
    // the app goes before the host it refers to.
    App app{host};
};

TEST_F(PublishCommands, SignInKeepsTheBaseAddressTheTrimmedEmailAndTheExactPassword) {
    // Puts the site's API below a path, so the login has to arrive at /admin/api/admin/login. A
    // sign-in that kept only the host would miss it.
    site.base_path = "/admin";
    // The address has outer spaces and two closing slashes: " <url>/admin// " has to be kept as
    // "<url>/admin". The spaces around the password are part of it and must survive.
    EXPECT_EQ(text_of(sign_in(" " + site.url() + "/admin// ", "  ed@site.kh ", " pass word ")), "null");
    EXPECT_EQ(settings().orvanta_url, site.url() + "/admin");
    EXPECT_EQ(settings().orvanta_email, "ed@site.kh");
    // Signing in to one site must leave the other site's address at its default.
    EXPECT_EQ(settings().telmaro_url, core::records::default_settings().telmaro_url);
    EXPECT_EQ(store->held(key_service, "orvanta_max"), " pass word ");
    EXPECT_EQ(site.requests_to("/admin/api/admin/login").size(), 1u);

    // The other site has its own keys and slot.
    site.base_path.clear();
    EXPECT_EQ(text_of(sign_in(site.url(), "t@site.kh", "pw2", "telmaro")), "null");
    EXPECT_EQ(settings().telmaro_url, site.url());
    EXPECT_EQ(settings().orvanta_email, "ed@site.kh");
    EXPECT_EQ(store->held(key_service, "telmaro_drama"), "pw2");
}

TEST_F(PublishCommands, ARefusedSignInKeepsNothing) {
    // Refuses only a login whose body holds the password "wrong". Returning nullopt leaves the
    // request to the site's usual answer, so the other rows get past the login.
    site.override_answer = [](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (seen.body.find(R"("password":"wrong")") == std::string::npos) return std::nullopt;
        LoopbackServer::Answer a;
        a.status = 401;
        a.body = R"({"error":"Wrong e-mail or password."})";
        return a;
    };
    struct Case {
        std::string url;
        std::string password;
        std::string message;
    };
    const Case cases[] = {
        {site.url(), "wrong", "The site said: Wrong e-mail or password."},
        // The site took them, but a password of white space could never be typed again.
        {site.url(), "   ", "The key is empty."},
        {site.url(), "", "The key is empty."},
        {"http://localhost.example.net", "pw", "The site address must start with https://."},
        {"http://localhost@example.net", "pw", "The site address must start with https://."},
        {"HTTPS://site", "pw", "The site address must start with https://."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(sign_in(c.url, "ed@site.kh", c.password)), c.message) << c.url << "|" << c.password;
        // Nothing is reset between rows, so these two checks also cover the rows before: one stray
        // write would fail all that follow.
        EXPECT_FALSE(settings_file());
        EXPECT_EQ(store->writes, 0);
    }
    // Three requests for six rows: "wrong", the three spaces and the empty password each reached
    // the site, while the bad addresses were turned down before anything was sent.
    EXPECT_EQ(site.requests().size(), 3u);

    // The site accepts this login but the store fails. No settings file may appear, or the
    // settings would name an account whose password was not kept.
    store->fail_with("the keyring is locked");
    EXPECT_EQ(error_of(sign_in(site.url(), "ed", "pw")), "keyring: the keyring is locked");
    EXPECT_FALSE(settings_file());

    store->heal();
    // The reverse case: the store works again but the data folder cannot be had, and no password
    // may be left in the store without settings to go with it.
    host.fail_data_dir("no home folder");
    EXPECT_EQ(error_of(sign_in(site.url(), "ed", "pw")), "no home folder");
    EXPECT_EQ(store->held(key_service, "orvanta_max"), std::nullopt);

    // An unknown site name is refused as a bad argument. Comparing rfind(text, 0) with 0 tests
    // that the message begins with the text, leaving its ending free.
    EXPECT_EQ(error_of(call("orvanta_sign_in", R"({"site":"other","url":"u","email":"e","password":"p"})"))
                  .rfind("invalid args `site` for command `orvanta_sign_in`", 0),
              0u);
}

TEST_F(PublishCommands, SignOutForgetsThePasswordAndTheEmailOnly) {
    // Never signed in: still succeeds.
    EXPECT_EQ(text_of(call("orvanta_sign_out", R"({"site":"orvanta"})")), "null");
    // The closing slash is there on purpose: the address checked after signing out is the one
    // without it.
    ASSERT_EQ(text_of(sign_in(site.url() + "/", "ed@site.kh", "pw")), "null");
    EXPECT_EQ(text_of(call("orvanta_sign_out", R"({"site":"orvanta"})")), "null");
    EXPECT_EQ(settings().orvanta_email, "");
    EXPECT_EQ(settings().orvanta_url, site.url());
    EXPECT_EQ(store->held(key_service, "orvanta_max"), std::nullopt);

    ASSERT_EQ(text_of(sign_in(site.url(), "ed@site.kh", "pw")), "null");
    // With the store failing, the password cannot be removed, so sign-out must report the error
    // and leave the email in the settings. Clearing the email first would show the user as signed
    // out while the password stayed behind.
    store->fail_with("the keyring is locked");
    EXPECT_EQ(error_of(call("orvanta_sign_out", R"({"site":"orvanta"})")), "keyring: the keyring is locked");
    store->heal();
    EXPECT_EQ(settings().orvanta_email, "ed@site.kh");
}

TEST_F(PublishCommands, ListsComeFromTheSignedInSite) {
    EXPECT_EQ(error_of(call("publish_series", R"({"site":"orvanta"})")),
              "No Orvanta Max password is saved. Sign in in Settings first.");
    EXPECT_EQ(error_of(call("publish_genres", R"({"site":"telmaro"})")),
              "No Telmaro Drama password is saved. Sign in in Settings first.");
    // Both refusals above are decided from the store alone; no request may go out without a
    // password.
    EXPECT_TRUE(site.requests().empty());

    ASSERT_EQ(text_of(sign_in(site.url(), "ed@site.kh", "pw")), "null");
    EXPECT_EQ(text_of(call("publish_series", R"({"site":"orvanta"})")),
              R"([{"id":7,"title":"Old","title_km":"","slug":"old","published":1,"episodes":3,"last_season":1}])");
    EXPECT_EQ(text_of(call("publish_genres", R"({"site":"orvanta"})")),
              R"([{"id":3,"name":"Drama","name_km":"ល្ខោន"},{"id":5,"name":"Comedy","name_km":""}])");
    // Each call signs in for itself, with the account the settings hold.
    const auto logins = site.requests_to("/api/admin/login");
    // One login from signing in and one from each of the two lists makes three, so no session is
    // carried over between calls.
    EXPECT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins.back().body, R"({"email":"ed@site.kh","password":"pw"})");

    // The site answers with valid JSON of the wrong shape, text where a list belongs. That has to
    // come back as a read error, not as an empty list.
    site.genres_list = R"({"genres":"none"})";
    EXPECT_EQ(error_of(call("publish_genres", R"({"site":"orvanta"})")).rfind("could not read JSON: ", 0), 0u);
}

TEST_F(PublishCommands, StartPublishRunsTheJobOnceWhateverASecondStartSays) {
    ASSERT_EQ(text_of(sign_in(site.url(), "ed@site.kh", "pw")), "null");
    const fs::path film = tmp.path() / "Show";
    fs::create_directories(film);
    fs::copy_file(testing_support::media_file("h264_aac.mp4"), film / "Show ep-01.mp4");
    const std::string episode = (film / "Show ep-01.mp4").string();

    // Takes the episode list as raw JSON, so a test can vary the episodes while the address,
    // folder and series title stay the same.
    auto start = [&](const std::string& episodes) {
        return call("start_publish", R"({"settings":{"url":")" + site.url() + R"(","email":"ed@site.kh","dir":")" +
                                         film.string() + R"(","series":{"title":"Show"},"episodes":)" + episodes + "}}");
    };
    // Both forms must be refused before a job is opened, which is why the film folder may hold no
    // .work afterwards. The .mkv path need not exist for its type to be refused.
    EXPECT_EQ(error_of(start("[]")), "Add at least one episode.");
    EXPECT_EQ(error_of(start(R"([{"path":"/v/a.mkv","title":"A"}])")),
              "/v/a.mkv is not MP4 or WebM, the only videos the site takes.");
    EXPECT_FALSE(fs::exists(film / ".work"));

    bool once = true;
    // Holds the answer to the first video POST, which stops the job in the middle of its upload.
    // The flag then turns false, so later video requests get the site's usual answer and the job
    // can finish once released.
    site.override_answer = [&once](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (seen.method == "POST" && seen.target.find("kind=video") != std::string::npos && once) {
            once = false;
            LoopbackServer::Answer a;
            a.body = R"({"offset":0})";
            a.hold = true;
            return a;
        }
        return std::nullopt;
    };
    const std::string one = R"([{"path":")" + episode + R"(","title":"Episode 1"}])";
    auto first = core::json::from_json_bytes<core::records::Job>(text_of(start(one)));
    ASSERT_TRUE(first.ok()) << first.error().text();
    // Without this wait the second start could come before the upload had begun, and the test
    // would no longer show what happens to a running job.
    site.server().wait_until_held();
    const fs::path work = core::jobs::job_work_dir(film, first->id);
    ASSERT_TRUE(fs::exists(work / "series.json"));

    // Another form for the same series while it runs: the running job is answered and kept.
    const std::string two = R"([{"path":")" + episode + R"(","title":"Renamed"},{"path":")" + episode +
                            R"(","title":"Again"}])";
    auto second = core::json::from_json_bytes<core::records::Job>(text_of(start(two)));
    ASSERT_TRUE(second.ok()) << second.error().text();
    // The second form has another title and one more episode, yet gets the same id: neither is
    // what tells two jobs apart here.
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->parts_total, 2u);
    EXPECT_TRUE(fs::exists(work / "series.json"));

    site.server().release();
    // The answer must be released before this wait, or the job would stay on the held request and
    // never go idle.
    app.running.wait_idle();
    auto done = core::jobs::read_job(core::jobs::job_path(film, first->id));
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->state, core::records::JobStatus::done) << done->error.value_or("");
    // One series request and one episode added under "Episode 1" show that a single run did the
    // work from the first form; "Renamed" and "Again" reached the site in no episode.
    EXPECT_EQ(site.requests_to("/api/admin/series").size(), 1u);
    const auto adds = site.requests_to("/api/admin/episodes");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_NE(adds[0].body.find(R"("title":"Episode 1")"), std::string::npos);
}

// A new series whose one episode the site refused, in a folder of no film; then, in a program
// started again, the same series asked with a video of another folder, as a mend does. The stopped
// run is in the job list and is the one that goes on, into the series it made; one started over
// is never taken up.
TEST_F(PublishCommands, AStoppedPublishIsMendedWhereItIsKeptWhereverTheNewVideoLies) {
    struct Case {
        const char* what;
        bool started_over;
    };
    for (const Case& c : {Case{"mended", false}, Case{"started over first", true}}) {
        SCOPED_TRACE(c.what);
        // Folders and site are new in each round, while data, app and store are shared. The
        // request counts therefore start from zero, and sign_in points the settings at the new
        // site.
        testing_support::TempDir folders;
        PublishSite refusing;
        const fs::path chunks = folders.path() / "chunks";
        const fs::path elsewhere = folders.path() / "elsewhere";
        fs::create_directories(chunks);
        fs::create_directories(elsewhere);
        const fs::path first = chunks / "Show ep-01.mp4";
        const fs::path recut = elsewhere / "Show ep-01 recut.mp4";
        fs::copy_file(testing_support::media_file("h264_aac.mp4"), first);
        fs::copy_file(testing_support::media_file("h264_aac_long.mp4"), recut);
        // The library is a folder apart from both chunks and elsewhere, so the stopped job cannot
        // be found merely by looking inside the library.
        ASSERT_TRUE(core::records::update_settings(data, [&](core::records::Settings& s) {
                        s.library_dir = folders.path() / "library";
                    }).ok());
        ASSERT_EQ(text_of(sign_in(refusing.url(), "ed@site.kh", "pw")), "null");
        // The flag lives behind a shared_ptr so that copies of this callable share it. Only the
        // first request to add an episode gets the 500; creating the series passes, which leaves a
        // job that failed with its series already made.
        refusing.override_answer = [once = std::make_shared<bool>(true)](
                                       const PublishSite::Seen& seen,
                                       std::size_t) -> std::optional<LoopbackServer::Answer> {
            if (seen.target != "/api/admin/episodes" || !*once) return std::nullopt;
            *once = false;
            return testing_support::answer(500, R"({"error":"The episode list is being rebuilt."})");
        };
        // Waits for the run to end but returns the job as start_publish answered it, so the final
        // state has to be read from the job file. It uses EXPECT because gtest's ASSERT macros
        // cannot return from a lambda that gives back a value. Values passed through
        // to_compact_json arrive already quoted.
        auto start = [&](App& in, const fs::path& dir, const fs::path& video) {
            core::json::Object args;
            auto settings = core::json::from_json_bytes<core::json::JsonValue>(
                R"({"url":)" + *core::json::to_compact_json(refusing.url()) +
                R"(,"email":"ed@site.kh","dir":)" + *core::json::to_compact_json(dir) +
                R"(,"series":{"title":"Show"},"episodes":[{"path":)" + *core::json::to_compact_json(video) +
                R"(,"title":"Episode 1"}]})");
            EXPECT_TRUE(settings.ok());
            args.set("settings", settings ? *settings : core::json::JsonValue());
            auto job = core::json::from_json_bytes<core::records::Job>(text_of(call_command(
                in, "start_publish", *core::json::to_compact_json(core::json::JsonValue(args)))));
            EXPECT_TRUE(job.ok()) << job.error().text();
            in.running.wait_idle();
            return job ? *job : core::records::Job{};
        };
        // Counts only POSTs, since requests to this address with another method create nothing.
        auto series_made = [&] {
            std::size_t n = 0;
            for (const auto& seen : refusing.requests_to("/api/admin/series")) n += seen.method == "POST";
            return n;
        };

        const core::records::Job stopped = start(app, chunks, first);
        auto failed = core::jobs::read_job(core::jobs::job_path(chunks, stopped.id));
        ASSERT_TRUE(failed.ok());
        ASSERT_EQ(failed->state, core::records::JobStatus::failed);
        ASSERT_EQ(series_made(), 1u);

        // The program started again over the same data folder.
        HeadlessHost again_host{data};
        App again{again_host};
        // The new App has run no job itself, so what it lists has to come from what was saved.
        auto listed = core::json::from_json_bytes<std::vector<core::records::Job>>(
            text_of(call_command(again, "list_jobs", "{}")));
        ASSERT_TRUE(listed.ok()) << listed.error().text();
        ASSERT_EQ(listed->size(), 1u) << "the stopped job is not listed once";
        EXPECT_EQ((*listed)[0].id, stopped.id);
        EXPECT_EQ((*listed)[0].dir, chunks);
        EXPECT_EQ((*listed)[0].state, core::records::JobStatus::failed);
        // Discarding goes by folder and id together. After it, the next start must find nothing to
        // continue.
        if (c.started_over) {
            core::json::Object which;
            which.set("dir", chunks.string());
            which.set("id", stopped.id);
            ASSERT_EQ(text_of(call_command(again, "discard_job",
                                           *core::json::to_compact_json(core::json::JsonValue(which)))),
                      "null");
        }

        const core::records::Job mended = start(again, elsewhere, recut);
        // The id is the same in both rounds, although the folder and the video differ and one job
        // was discarded. So the id alone does not show whether a job was continued; the folder and
        // the series count below do.
        EXPECT_EQ(mended.id, stopped.id);
        // A mended job stays in chunks although the form names elsewhere. After a discard the
        // form's own folder is used.
        const fs::path kept_in = c.started_over ? elsewhere : chunks;
        EXPECT_EQ(mended.dir, kept_in);
        auto done = core::jobs::read_job(core::jobs::job_path(kept_in, stopped.id));
        ASSERT_TRUE(done.ok());
        EXPECT_EQ(done->state, core::records::JobStatus::done) << done->error.value_or("");
        // Mending goes on into the series already made, so the count stays 1; starting over makes
        // a second one.
        EXPECT_EQ(series_made(), c.started_over ? 2u : 1u);
        const auto adds = refusing.requests_to("/api/admin/episodes");
        // Two in both rounds: the refused request of the first run and the accepted one of the
        // second.
        ASSERT_EQ(adds.size(), 2u);
        EXPECT_NE(adds[1].body.find(R"("series_id":42,)"), std::string::npos) << adds[1].body;
        // The upload id is worked out from the new video's path, size and modified time, so
        // finding its first eight characters in the episode proves that the recut was sent and not
        // the old file.
        const std::string id =
            core::publish::upload_id(recut, fs::file_size(recut), core::publish::modified_seconds(recut));
        EXPECT_NE(adds[1].body.find("\"video\":\"site-video-" + id.substr(0, 8) + "\""), std::string::npos)
            << adds[1].body;
        // Compares the whole upload with the file, byte for byte; the read limit is the file's own
        // size, so it is just large enough.
        EXPECT_EQ(refusing.held(id), *core::library::read_whole_file(
                                         recut, core::library::FileLimit{fs::file_size(recut), "a video"}));
        if (!c.started_over)
            EXPECT_FALSE(fs::exists(elsewhere / ".work")) << "a job was opened beside the new video";
    }
}

}  // namespace
