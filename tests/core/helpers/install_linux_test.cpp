// Installing and updating helper programs on Linux, with a fake pkcon and a fake uv in the bin
// folder that log their command lines and put fake helpers in place as the real ones would.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/helpers/install.hpp"
#include "tests/support/fake_installers.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::helpers;
using testing_support::installs_helper;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::uv_installs_ytdlp;
using testing_support::write_program;
namespace fs = std::filesystem;

// Each constant is one whole log line with its newline, so adding them up states exactly which
// commands ran and in what order.
const std::string pkcon_install = "pkcon --noninteractive install ffmpeg\n";
const std::string pkcon_update = "pkcon --noninteractive update ffmpeg\n";
const std::string pkcon_get_updates = "pkcon --noninteractive get-updates\n";
const std::string uv_install = "uv tool install yt-dlp\n";
const std::string uv_upgrade = "uv tool upgrade yt-dlp\n";

// Gives each test a temporary tree of its own in which the installers and helpers are fakes.
// MORV_BIN_DIR names bin, PATH is the system folder alone, and home stands for the user's folder.
// A test writes its fakes, calls an install or update function, then compares the returned status
// with the helper put in place and the log with the commands expected.
class LinuxHelpers : public ::testing::Test {
protected:
    LinuxHelpers() {
        // The fakes need a few utilities, but /usr/bin holds real helpers that must not be found:
        // PATH is a folder of links to those utilities and of the "distribution's" helpers.
        fs::create_directories(system);
        for (const char* name : {"chmod", "cat", "mkdir", "dirname"})
            fs::create_symlink(fs::path("/bin") / name, system / name);
        fs::create_directories(bin);
        // HOME is redirected along with the rest, so that a yt-dlp or ffmpeg in the real user's
        // .local/bin is neither found nor replaced by a test.
        env.set("MORV_BIN_DIR", bin.string())
            .set("PATH", system.string())
            .set("HOME", home.string())
            .set("MORV_TEST_LOG", log.string());
    }
    void fake_pkcon(const std::string& body) { testing_support::write_fake_pkcon(bin, body); }
    void fake_uv(const std::string& body) { testing_support::write_fake_uv(bin, body); }
    // A pkcon that answers as PackageKit's own does, with the package as given.
    void pkcon_holds(const testing_support::FfmpegPackage& package, const std::string& first = "") {
        // The first folder receives pkcon itself, the second the programs that its package brings.
        // Here they are the same; a test that needs the package's programs elsewhere calls the
        // support function directly.
        testing_support::write_packagekit_pkcon(bin, bin, package, first);
    }
    // The programs of the ffmpeg package of this version, installed.
    void installed_copy(const std::string& version) {
        for (const char* name : {"ffmpeg", "ffprobe"})
            write_program(bin / name, "echo '" + std::string(name) + " version " + version +
                                          " Copyright (c) 2000-2024 the FFmpeg developers'\n");
    }
    // What the ffmpeg package brings: both programs.
    std::string package_installs(const std::string& version) {
        // This only returns shell text for the body of a fake: nothing is installed until that
        // fake runs. The single quotes keep each path one word for the shell.
        return installs_helper("'" + (bin / "ffmpeg").string() + "'", "ffmpeg version " + version + " Copyright x") +
               installs_helper("'" + (bin / "ffprobe").string() + "'", "ffprobe version " + version + " Copyright x");
    }
    // Reading also deletes the log, so each call gives just the commands run since the last one.
    // Call it once for each step. A test that expects no command at all checks instead that the
    // file does not exist.
    std::string logged() {
        std::string text = read_text(log);
        fs::remove(log);
        return text;
    }

    // Members are initialised in this order, so tmp has to come before the paths built from it,
    // and home before users_bin. env stands last and is therefore destroyed first, while tmp still
    // exists.
    TempDir tmp;
    fs::path bin = tmp.path() / "bin";
    fs::path system = tmp.path() / "system";
    fs::path home = tmp.path() / "home";
    fs::path users_bin = home / ".local" / "bin";
    fs::path log = tmp.path() / "installers.log";
    ScopedEnv env;
};

TEST_F(LinuxHelpers, WhereEachHelperComesFrom) {
    // ffprobe has no package of its own: it comes with ffmpeg, so both names lead to the same
    // package.
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        auto source = linux_helper_source(name);
        ASSERT_TRUE(source) << name;
        EXPECT_EQ(source->route, HelperRoute::package_service);
        EXPECT_EQ(source->package, "ffmpeg");
    }
    auto ytdlp = linux_helper_source("yt-dlp");
    ASSERT_TRUE(ytdlp);
    EXPECT_EQ(ytdlp->route, HelperRoute::user_tool);
    EXPECT_EQ(ytdlp->package, "yt-dlp");
    // Names have to match exactly, so "FFmpeg" in other case has no source, and neither has uv,
    // although it is what installs yt-dlp.
    for (const char* other : {"uv", "FFmpeg", "claude", ""}) EXPECT_FALSE(linux_helper_source(other)) << other;
}

TEST_F(LinuxHelpers, ANameOutsideTheTableFailsBeforeAnythingRuns) {
    // Both installers are present and would succeed, so the missing log at the end shows that the
    // name is refused before either of them is started.
    fake_pkcon("exit 0\n");
    fake_uv("exit 0\n");
    for (const char* name : {"claude", "uv"}) {
        for (auto update : {false, true}) {
            auto status = linux_helper(name, update);
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().message(), "`" + std::string(name) + "` is not a helper this app installs.");
        }
    }
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(LinuxHelpers, FfmpegAndFfprobeAreInstalledAsTheFfmpegPackageThroughPackageKit) {
    for (const char* name : {"ffprobe", "ffmpeg"}) {
        SCOPED_TRACE(name);
        // Both programs go before each round. Otherwise those from the round before would still be
        // there and could pass for this round's install.
        fs::remove(bin / "ffmpeg");
        fs::remove(bin / "ffprobe");
        fake_pkcon(package_installs("6.1"));
        auto status = install_helper(name);
        ASSERT_TRUE(status.ok()) << status.error().message();
        EXPECT_EQ(logged(), pkcon_install);
        EXPECT_EQ(*status, (ToolStatus{name, (bin / name).string(), std::string(name) + " version 6.1"}));
    }
}

TEST_F(LinuxHelpers, SuccessIsTheHelperFoundAfterwardsNeverTheExitCode) {
    // pkcon complains, yet the helper is there: the install counts.
    fake_pkcon(package_installs("6.1") + "echo 'Fatal error: a transaction was interrupted'; exit 1\n");
    ASSERT_TRUE(install_helper("ffmpeg").ok());
    // The programs of the successful install have to go, or they would still be found in the next
    // step, which needs an install that leaves nothing behind.
    fs::remove(bin / "ffmpeg");
    fs::remove(bin / "ffprobe");

    // Exit 0 and nothing to be found: the last line that says anything is the reason.
    fake_pkcon("echo 'Resolving dependencies'; echo 'Finished' >&2; echo '   ' >&2; exit 0\n");
    EXPECT_EQ(install_helper("ffprobe").error().message(), "pkcon could not install ffprobe: Finished");
    // A silent installer leaves no line to quote, so fixed words take the place of the reason.
    fake_pkcon("exit 0\n");
    EXPECT_EQ(install_helper("ffmpeg").error().message(), "pkcon could not install ffmpeg: no reason given");
    fake_uv("echo 'Resolved 1 package in 20ms' >&2; exit 0\n");
    EXPECT_EQ(install_helper("yt-dlp").error().message(), "uv could not install yt-dlp: Resolved 1 package in 20ms");
}

TEST_F(LinuxHelpers, UpdatingAPackageThatWasNeverInstalledInstallsIt) {
    // The first version is the one installed, the second the one on offer, and an empty text means
    // there is none. With nothing installed the update goes straight to the install, so the log
    // shows neither get-updates nor update.
    pkcon_holds({"", "7.1"});
    auto status = update_helper("ffmpeg");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(logged(), pkcon_install);
    EXPECT_EQ(status->version, "ffmpeg version 7.1");

    // The install failing still speaks of the update, with the install's last words.
    fs::remove(bin / "ffmpeg");
    fs::remove(bin / "ffprobe");
    // Now no repository offers the package either, so the install that stands in for the update
    // has to fail.
    pkcon_holds({"", ""});
    EXPECT_EQ(update_helper("ffprobe").error().message(),
              "pkcon could not update ffprobe: Command failed: This tool could not find any available package: No "
              "packages were found");
    EXPECT_EQ(logged(), pkcon_install);
}

TEST_F(LinuxHelpers, UpdatingAnInstalledPackageAsksWhatIsNewerFirst) {
    installed_copy("5.1.6-0+deb12u1");
    // The installed and the offered version are the same, so get-updates does not list ffmpeg and
    // the update command is not run at all.
    pkcon_holds({"5.1.6-0+deb12u1", "5.1.6-0+deb12u1"});
    auto status = update_helper("ffmpeg");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(status->version, "ffmpeg version 5.1.6-0+deb12u1");
    EXPECT_EQ(logged(), pkcon_get_updates);

    pkcon_holds({"5.1.6-0+deb12u1", "5.1.7-0+deb12u1"});
    EXPECT_EQ(update_helper("ffmpeg")->version, "ffmpeg version 5.1.7-0+deb12u1");
    // The list is asked for twice: first to learn whether a newer ffmpeg is waiting, then to see
    // whether the update has taken it off the list.
    EXPECT_EQ(logged(), pkcon_get_updates + pkcon_update + pkcon_get_updates);
}

// What PackageKit did is read from what its client says of the package and from the helper found
// afterwards, never from its words, which are in the user's language: nothing newer leaves the
// helper as it was, and a run that did not put the package in place ends in pkcon's last words,
// even with a copy there before.
TEST_F(LinuxHelpers, InstallAndUpdateAnswerWhatPackageKitDid) {
    using Transaction = testing_support::FfmpegPackage::Transaction;
    const std::string old_version = "5.1.6-0+deb12u1", new_version = "5.1.7-0+deb12u1";
    const std::string old_found = "ffmpeg version " + old_version, new_found = "ffmpeg version " + new_version;
    // A release whose programs print the same version line as the one before it.
    const std::string new_release = "5.1.6-0+deb12u2";
    const std::string refused = "Fatal error: Failed to obtain authentication.";
    // The file name in the message carries the version that was being fetched, so cases with
    // different offers expect different texts.
    auto download_failed_of = [](const std::string& version) {
        return "The transaction failed: package-download-failed, Failed to fetch ffmpeg_" + version +
               "_amd64.deb  404  Not Found";
    };
    const std::string download_failed = download_failed_of(new_version);
    // Both entries contain the new version, and the first also begins with "ffmpeg". A search of
    // the list for the bare name or the version would take them for an update of ffmpeg itself.
    const std::string others_newer[] = {"ffmpeg-doc-7:" + new_version + ".all",
                                        "libavcodec59-7:" + new_version + ".amd64"};
    struct Case {
        const char* what;
        bool update;
        // The values stand for the version installed, the version on offer, how the transaction
        // ends, other packages with updates waiting, and the version the programs print where it
        // differs from the package's.
        testing_support::FfmpegPackage package;
        std::string first;  // run by the stand-in before it answers
        std::string log;
        std::string answer;  // the version found, or the error
    };
    // A refused or killed update is not followed by a second get-updates; one where pkcon ended
    // well is, since only the list can tell whether it worked. The two cases printing 5.1.6 show
    // why: the program reads the same before and after, yet one succeeds and the other fails. In
    // the killed case $2 is the subcommand, because $1 is --noninteractive, so get-updates still
    // answers and just the update dies.
    const Case cases[] = {
        {"an update with nothing newer", true, {old_version, old_version}, "", pkcon_get_updates, old_found},
        {"an update with nothing newer for ffmpeg, only for others", true,
         {old_version, old_version, Transaction::done, {others_newer[0], others_newer[1]}}, "", pkcon_get_updates,
         old_found},
        {"an update to a newer version", true, {old_version, new_version}, "",
         pkcon_get_updates + pkcon_update + pkcon_get_updates, new_found},
        {"an update whose ffmpeg prints no package release", true,
         {old_version, new_release, Transaction::done, {}, "5.1.6"}, "",
         pkcon_get_updates + pkcon_update + pkcon_get_updates, "ffmpeg version 5.1.6"},
        {"an update done beside other updates still waiting", true,
         {old_version, new_version, Transaction::done, {others_newer[0], others_newer[1]}}, "",
         pkcon_get_updates + pkcon_update + pkcon_get_updates, new_found},
        {"an update refused", true, {old_version, new_version, Transaction::refused}, "",
         pkcon_get_updates + pkcon_update, "pkcon could not update ffmpeg: " + refused},
        {"an update whose transaction failed while pkcon ended well", true,
         {old_version, new_version, Transaction::failed}, "", pkcon_get_updates + pkcon_update + pkcon_get_updates,
         "pkcon could not update ffmpeg: " + download_failed},
        {"an update failed while pkcon ended well, of an ffmpeg that prints no package release", true,
         {old_version, new_release, Transaction::failed, {}, "5.1.6"}, "",
         pkcon_get_updates + pkcon_update + pkcon_get_updates,
         "pkcon could not update ffmpeg: " + download_failed_of(new_release)},
        {"an update killed", true, {old_version, new_version}, "[ \"$2\" = update ] && kill -9 $$\n",
         pkcon_get_updates + pkcon_update,
         "pkcon could not update ffmpeg: pkcon was ended by signal 9 (Killed)."},
        {"an update of a package never installed", true, {"", new_version}, "", pkcon_install, new_found},
        {"an install of a missing package", false, {"", new_version}, "", pkcon_install, new_found},
        {"an install refused", false, {"", new_version, Transaction::refused}, "", pkcon_install,
         "pkcon could not install ffmpeg: " + refused},
        {"an install whose transaction failed while pkcon ended well", false, {"", new_version, Transaction::failed},
         "", pkcon_install, "pkcon could not install ffmpeg: " + download_failed},
        {"an install of a package no repository holds", false, {"", ""}, "", pkcon_install,
         "pkcon could not install ffmpeg: Command failed: This tool could not find any available package: No "
         "packages were found"},
        {"an install of a package installed already", false, {old_version, old_version}, "", pkcon_install,
         old_found},
        {"an install refused with an older copy there", false, {old_version, new_version, Transaction::refused}, "",
         pkcon_install, "pkcon could not install ffmpeg: " + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so what the case before installed has to go, or a package
        // described as missing would be found.
        fs::remove(bin / "ffmpeg");
        fs::remove(bin / "ffprobe");
        // The copy has to print what the package's programs print, which in some cases is shorter
        // than the package version.
        if (!c.package.installed.empty())
            installed_copy(c.package.prints.empty() ? c.package.installed : c.package.prints);
        pkcon_holds(c.package, c.first);
        auto status = linux_helper("ffmpeg", c.update);
        // One text serves both outcomes: the version on success, the message on failure. A success
        // without a version becomes an empty text, which no case expects.
        EXPECT_EQ(status.ok() ? status->version.value_or("") : status.error().message(), c.answer);
        // This also empties the log for the next case. The checks in this loop do not stop the
        // test on a mismatch, so one failed case leaves no commands behind for the next.
        EXPECT_EQ(logged(), c.log);
    }
}

// An ffmpeg of this user's own, found before the package's programs, says nothing of what
// PackageKit did: the update is judged by what PackageKit lists afterwards, and the version shown
// is that of the ffmpeg found.
TEST_F(LinuxHelpers, AnUpdateIsNotJudgedByAnotherFfmpegFoundFirst) {
    using Transaction = testing_support::FfmpegPackage::Transaction;
    const std::string old_version = "5.1.6-0+deb12u1", new_version = "5.1.7-0+deb12u1";
    // This version is neither the old nor the new one of the package, so the answer shows which
    // ffmpeg was asked.
    const std::string users_found = "ffmpeg version 7.0.2-static";
    struct Case {
        const char* what;
        Transaction transaction;
        std::string answer;
    };
    const Case cases[] = {
        {"done", Transaction::done, users_found},
        {"failed while pkcon ended well", Transaction::failed,
         "pkcon could not update ffmpeg: The transaction failed: package-download-failed, Failed to fetch ffmpeg_" +
             new_version + "_amd64.deb  404  Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The package's programs are the distribution's, on PATH; this user's copy comes first.
        for (const char* name : {"ffmpeg", "ffprobe"})
            write_program(system / name, "echo '" + std::string(name) + " version " + old_version + "'\n");
        // This copy is found first both before and after the update and prints the same each time.
        // Comparing versions would therefore see no change even when the package was updated.
        write_program(users_bin / "ffmpeg", "echo '" + users_found + " Copyright (c) 2000-2024 the FFmpeg developers'\n");
        // The package's programs belong in the system folder here, so an update that works
        // replaces those and leaves the user's copy alone.
        testing_support::write_packagekit_pkcon(bin, system, {old_version, new_version, c.transaction});
        auto status = update_helper("ffmpeg");
        EXPECT_EQ(status.ok() ? status->version.value_or("") : status.error().message(), c.answer);
        if (status.ok()) EXPECT_EQ(status->path, (users_bin / "ffmpeg").string());
        // The commands are the same whether the transaction worked or not, so the two outcomes can
        // be told apart only by what pkcon answers.
        EXPECT_EQ(logged(), pkcon_get_updates + pkcon_update + pkcon_get_updates);
    }
}

TEST_F(LinuxHelpers, WithoutPackageKitTheUserGetsTheCommandForATerminal) {
    fake_uv("exit 0\n");  // not what installs ffmpeg
    // No pkcon is written here, and as PATH holds nothing but the links, one installed on the
    // machine running the test is not found either.
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        // The sentence begins with the helper asked for, but the command names the package: for
        // ffprobe, too, it installs ffmpeg.
        EXPECT_EQ(install_helper(name).error().message(),
                  std::string(name) +
                      " could not be installed from here: this computer has no package service (PackageKit). "
                      "Install it in a terminal with: sudo apt install ffmpeg");
        EXPECT_EQ(update_helper(name).error().message(),
                  std::string(name) +
                      " could not be updated from here: this computer has no package service (PackageKit). "
                      "Update it in a terminal with: sudo apt install --only-upgrade ffmpeg");
    }
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(LinuxHelpers, YtDlpIsInstalledForThisUserAndFoundBeforeTheDistributionsCopy) {
    // An older copy on PATH is there from the start, so the install has to put its own in place
    // and then find that one first.
    write_program(system / "yt-dlp", "echo 2023.03.04\n");
    // $2 is the word after "tool". Any subcommand other than install ends with 2 before the
    // program is written, so the test passes only through an install.
    fake_uv("[ \"$2\" = install ] || exit 2\n" + uv_installs_ytdlp("2026.12.01"));
    auto status = install_helper("yt-dlp");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(logged(), uv_install);
    EXPECT_EQ(*status, (ToolStatus{"yt-dlp", (users_bin / "yt-dlp").string(), "2026.12.01"}));
    // A separate lookup has to agree with the path in the status, or later runs would use another
    // copy than the one just installed.
    EXPECT_EQ(find_helper("yt-dlp").value(), users_bin / "yt-dlp");
}

TEST_F(LinuxHelpers, UpdatingYtDlpUpgradesThisUsersCopyOrMakesOne) {
    // Only the distribution's copy: uv has nothing to upgrade, so this user's copy is made.
    write_program(system / "yt-dlp", "echo 2023.03.04\n");
    // The script fails for upgrade and falls through to the installing lines for any other
    // subcommand, so the copy can only come from the second command.
    fake_uv("if [ \"$2\" = upgrade ]; then echo 'error: `yt-dlp` is not installed' >&2; exit 2; fi\n" +
            uv_installs_ytdlp("2026.12.01"));
    auto status = update_helper("yt-dlp");
    ASSERT_TRUE(status.ok()) << status.error().message();
    // The upgrade is tried first and its failure is not reported, because the install after it
    // succeeds.
    EXPECT_EQ(logged(), uv_upgrade + uv_install);
    EXPECT_EQ(status->path, (users_bin / "yt-dlp").string());
    EXPECT_EQ(status->version, "2026.12.01");

    // This user's copy there: the upgrade alone.
    fake_uv(uv_installs_ytdlp("2027.01.15"));
    status = update_helper("yt-dlp");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(logged(), uv_upgrade);
    EXPECT_EQ(status->version, "2027.01.15");
}

TEST_F(LinuxHelpers, TheDistributionsCopyDoesNotPassForAFailedInstall) {
    // This copy can still be found after uv has failed, but it is not the one that uv makes for
    // the user, so it must not turn the failure into a success.
    write_program(system / "yt-dlp", "echo 2023.03.04\n");
    fake_uv("echo 'error: Failed to fetch: `https://pypi.org/simple/yt-dlp/`' >&2; exit 2\n");
    EXPECT_EQ(install_helper("yt-dlp").error().message(),
              "uv could not install yt-dlp: error: Failed to fetch: `https://pypi.org/simple/yt-dlp/`");
    // The message speaks of the update although the last command run was the install that followed
    // the failed upgrade.
    EXPECT_EQ(update_helper("yt-dlp").error().message(),
              "uv could not update yt-dlp: error: Failed to fetch: `https://pypi.org/simple/yt-dlp/`");
    // The log was not read in between, so it covers both calls: one install for the first, then
    // the upgrade and the install tried after it for the second.
    EXPECT_EQ(logged(), uv_install + uv_upgrade + uv_install);
}

TEST_F(LinuxHelpers, WithoutUvTheUserIsToldWhatItIsFor) {
    fake_pkcon("exit 0\n");  // not what installs yt-dlp
    // Installing and updating give the same message, since either way uv has to be there first.
    for (auto update : {false, true}) {
        auto status = linux_helper("yt-dlp", update);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(),
                  "uv was not found, and it is what installs yt-dlp. Install it with \"pipx install uv\", or from "
                  "your distribution's packages where it has one, then try again.");
    }
    // The fake pkcon would have logged a call, so the missing file shows that yt-dlp is not tried
    // through the package service instead.
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace

#endif
