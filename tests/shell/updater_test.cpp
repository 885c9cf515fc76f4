// The updater: the manifest, the check and the signed install against a loopback HTTPS server.

#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/minisign.hpp"
#include "tests/e2e/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The tests follow an update from manifest to replaced program. The manifest and settings tests
// work on plain values, while the fixture publishes a manifest and a program on a local TLS server
// and points an updater at them. There, check() must come first, because download_and_install()
// installs the offer that check() found and refuses when there is none. A refused update must
// leave the old program's bytes untouched. Version 0.2.0 plays the running program throughout.
shell::Version v020() { return *shell::parse_version("0.2.0"); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpdaterManifest, OffersOnlyANewerVersionForThisSystem) {
    auto manifest = [](const std::string& version, const std::string& platform) {
        return "{\"version\":\"" + version + "\",\"notes\":\"N\",\"pub_date\":\"D\",\"platforms\":{\"" +
               platform + "\":{\"url\":\"https://u/x\",\"signature\":\"S\"}}}";
    };
    auto newer = shell::read_manifest(manifest("0.3.0", "linux-x86_64"), v020(), "linux-x86_64");
    ASSERT_TRUE(newer) << newer.error();
    ASSERT_TRUE(*newer);
    EXPECT_EQ((*newer)->version, "0.3.0");
    EXPECT_EQ((*newer)->url, "https://u/x");
    EXPECT_EQ(shell::offer_json(**newer), R"({"version":"0.3.0","date":"D","body":"N"})");
    // A leading "v" is dropped before the version is compared and offered, although parse_version
    // on its own refuses such text.
    auto prefixed = shell::read_manifest(manifest("v0.2.1", "linux-x86_64"), v020(), "linux-x86_64");
    ASSERT_TRUE(prefixed && *prefixed);
    EXPECT_EQ((*prefixed)->version, "0.2.1");
    // An equal version, a lower one and a pre-release of the running version are successful reads
    // with an empty offer, not errors. "0.2.0-rc.1" counts as older than "0.2.0".
    for (const char* not_newer : {"0.2.0", "0.1.9", "0.2.0-rc.1"}) {
        auto r = shell::read_manifest(manifest(not_newer, "linux-x86_64"), v020(), "linux-x86_64");
        ASSERT_TRUE(r) << not_newer;
        EXPECT_FALSE(*r) << not_newer;
    }
    auto other = shell::read_manifest(manifest("0.3.0", "windows-x86_64"), v020(), "linux-x86_64");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Version 0.3.0 has no download for this system (linux-x86_64).");
    EXPECT_FALSE(shell::read_manifest("[1]", v020(), "linux-x86_64"));
    EXPECT_FALSE(shell::read_manifest(R"({"version":"three"})", v020(), "linux-x86_64"));
    // Notes and date are optional in a manifest; when absent they reach the page as null, not as
    // empty strings.
    auto minimal = shell::read_manifest(
        R"({"version":"1.0.0","platforms":{"p":{"url":"https://a","signature":"s"}}})", v020(), "p");
    ASSERT_TRUE(minimal && *minimal);
    EXPECT_EQ(shell::offer_json(**minimal), R"({"version":"1.0.0","date":null,"body":null})");
}

TEST(UpdaterSettings, AutomationNeverReachesTheRealServer) {
    shell::Automation off;
    EXPECT_EQ(shell::updater_settings(shell::app_config(), off).endpoint,
              std::string(shell::app_config().updater.endpoints[0]));
    // With automation on and no endpoint given, the endpoint stays empty instead of falling back
    // to the configured one. The real server is therefore reached only with automation off.
    shell::Automation on;
    on.on = true;
    EXPECT_FALSE(shell::updater_settings(shell::app_config(), on).endpoint);
    on.updater_endpoint = "https://127.0.0.1:1/downloads/latest.json";
    on.updater_pubkey = "KEY";
    auto s = shell::updater_settings(shell::app_config(), on);
    EXPECT_EQ(s.endpoint, on.updater_endpoint);
    EXPECT_EQ(s.pubkey, "KEY");
}

// Each test gets a fresh fixture, so keys, published files and the program to replace are never
// shared between tests.
class UpdaterTest : public ::testing::Test {
protected:
    // The server picks its port at run time, so the base address can only be built here. Mode 0751
    // is one that a newly created file would not get by default, which lets the install test tell
    // kept permissions from fresh ones.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        std::tie(pk, sk) = shell::generate_key_pair();
        exe = tmp.path() / "morvell";
        std::ofstream(exe, std::ios::binary) << "old program";
        ::chmod(exe.c_str(), 0751);
        base = "https://127.0.0.1:" + std::to_string(server.port());
    }

    // The signature file is base64-encoded as a whole before it goes into the manifest. Callers
    // can pass text that is no signature at all, and it still arrives as valid JSON and valid
    // base64.
    void publish(const std::string& program, const std::string& signature_file) {
        server.set("/downloads/latest.json",
                   "{\"version\":\"0.3.0\",\"notes\":\"n\",\"pub_date\":\"d\",\"platforms\":{\"" +
                       std::string(shell::platform_key()) + "\":{\"url\":\"" + base +
                       "/downloads/new\",\"signature\":\"" + shell::base64_encode(signature_file) + "\"}}}");
        server.set("/downloads/new", program);
    }

    // Without trust no CA file is set, so the test server's own certificate can't be verified and
    // the check has to fail.
    shell::Updater updater(bool trust = true) {
        shell::UpdaterSettings s;
        s.endpoint = base + "/downloads/latest.json";
        s.pubkey = shell::base64_encode(shell::public_key_file(pk));
        if (trust) s.ca_file = tmp.path() / "cert.pem";
        return shell::Updater(s, v020(), exe);
    }

    testing_support::TempDir tmp;
    // Must stay declared after tmp: members are initialised in declaration order, and the
    // certificate path is built from that folder.
    e2e::TlsServer server{tmp.path() / "cert.pem"};
    shell::PublicKey pk;
    shell::SecretKey sk;
    fs::path exe;
    std::string base;
};

TEST_F(UpdaterTest, InstallsASignedUpdateWithItsProgress) {
    // 3445728 bytes, which is three mebibytes and 300000 more, so the download doesn't divide
    // evenly and the last progress event has a remainder to carry.
    std::string program((std::size_t(3) << 20) + 300000, 'p');
    publish(program, shell::sign_data(sk, program, "c", true));
    auto u = updater();
    auto offer = u.check();
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    std::vector<std::string> events;
    auto done = u.download_and_install([&](std::string e) { events.push_back(e); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(exe), program);
    struct stat st {};
    ::stat(exe.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);  // the old file's permissions
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "{\"kind\":\"started\",\"total\":" + std::to_string(program.size()) + "}");
    EXPECT_EQ(events.back(), "{\"kind\":\"finished\"}");
    std::size_t sum = 0;
    // Skips the "started" event at the front and the "finished" event at the back, leaving only
    // progress.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].rfind("{\"kind\":\"progress\",\"chunk\":", 0), 0u) << events[i];
        // The prefix just checked is 27 characters long, so the number begins there; stoul stops
        // at the closing brace.
        const std::size_t chunk = std::stoul(events[i].substr(27));
        // A mebibyte at least between events; only the last one holds what is left.
        if (i + 2 < events.size()) {
            EXPECT_GE(chunk, std::size_t(1) << 20) << events[i];
        }
        sum += chunk;
    }
    // Chunks are the bytes since the previous event, not running totals, so they must add up to
    // the whole program.
    EXPECT_EQ(sum, program.size());
    EXPECT_FALSE(fs::exists(tmp.path() / "morvell.update~"));
}

TEST_F(UpdaterTest, RefusesABadSignatureAndKeepsTheProgram) {
    std::string program = "new program";
    auto [other_pk, other_sk] = shell::generate_key_pair();
    // The signature is well formed and matches the program, but the updater holds pk, so only the
    // key is wrong.
    publish(program, shell::sign_data(other_sk, program, "c", true));
    auto u = updater();
    ASSERT_TRUE(u.check());
    auto done = u.download_and_install([](std::string) {});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("signed with another key"), std::string::npos) << done.error();
    EXPECT_EQ(read_file(exe), "old program");
    publish(program, "not a signature");
    // The signature travels in the manifest, so the newly published one is picked up only by
    // checking again.
    ASSERT_TRUE(u.check());
    auto garbled = u.download_and_install([](std::string) {});
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().rfind("The update's signature cannot be read: ", 0), 0u) << garbled.error();
    EXPECT_EQ(read_file(exe), "old program");
}

TEST_F(UpdaterTest, ChecksCertificatesAndAnswersNothingWithoutAnEndpoint) {
    publish("p", shell::sign_data(sk, "p", "c", true));
    auto untrusted = updater(false).check();
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().rfind("Could not check for updates: ", 0), 0u);
    // Counting requests before and after shows that a missing endpoint gives an empty answer
    // without contacting the server.
    int before = server.requests();
    shell::Updater none(shell::UpdaterSettings{}, v020(), exe);
    auto nothing = none.check();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(server.requests(), before);
    auto install = none.download_and_install([](std::string) {});
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "There is no update to install. Check for updates first.");
    EXPECT_FALSE(shell::https_get("http://127.0.0.1:1/x", std::nullopt, 10, nullptr));
    auto missing = shell::https_get(base + "/nothing", tmp.path() / "cert.pem", 100, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the update server answered with status 404.");
}

TEST_F(UpdaterTest, AManifestPastItsLimitIsNotRead) {
    // Two bytes of JSON and 1048576 spaces come to two bytes over the limit. The padding keeps the
    // text valid JSON, so size is the only reason to refuse it.
    server.set("/downloads/latest.json", "{}" + std::string(std::size_t(1) << 20, ' '));
    auto u = updater();
    auto offer = u.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), "Could not check for updates: the update server's reply was larger than 1 MB, so it was "
                             "not read.");
}

TEST(ReplaceExecutable, SwapsTheFileInOneRename) {
    testing_support::TempDir tmp;
    fs::path exe = tmp.path() / "prog";
    std::ofstream(exe) << "one";
    ::chmod(exe.c_str(), 0700);
    // Opened before the swap on purpose: a rename leaves the old file intact for whoever has it
    // open, so this stream still reads "one". Writing over the file in place would show "two"
    // here.
    std::ifstream held(exe);  // a running program keeps its old file open
    ASSERT_TRUE(shell::replace_executable(exe, "two"));
    EXPECT_EQ(read_file(exe), "two");
    std::string old((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old, "one");
    // The parent folder doesn't exist, so the new file can't be written and the failure must be
    // reported.
    EXPECT_FALSE(shell::replace_executable(tmp.path() / "no" / "such" / "dir", "x"));
}

}  // namespace
