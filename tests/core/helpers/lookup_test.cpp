// Finding helper programs by name, and the version line read from them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/helpers/lookup.hpp"
#include "core/helpers/platform.hpp"
#include "core/json/json.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::helpers;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// A name no real program has, so that only the copies a test makes can be found.
constexpr const char* helper_name = "morv-test-helper";

class HelperLookup : public ::testing::Test {
protected:
    HelperLookup() {
        env.unset("MORV_BIN_DIR").set("PATH", "").set("HOME", (tmp.path() / "home").string()).unset("USERPROFILE");
        // An empty PATH entry means the working folder: keep that an empty folder of its own.
        fs::create_directories(tmp.path() / "cwd");
        env.chdir(tmp.path() / "cwd");
    }
    fs::path dir(const std::string& name) {
        fs::create_directories(tmp.path() / name);
        return tmp.path() / name;
    }
    fs::path place(const fs::path& folder) {
        write_program(folder / helper_name, "echo hi\n");
        return folder / helper_name;
    }

    TempDir tmp;
    ScopedEnv env;
};

TEST_F(HelperLookup, FoldersComeInTheirOrder) {
    env.set("MORV_BIN_DIR", "/bin-dir").set("PATH", "/p1::/p2").set("HOME", "/h");
    auto exe = executable_dir();
    ASSERT_TRUE(exe);
    // This user's own folder comes before PATH, so the copy the application keeps up to date there
    // wins over the distribution's.
    // The empty entry of PATH is no folder.
    std::vector<fs::path> expected{"/bin-dir", *exe, "/h/.local/bin", "/p1", "/p2", "/usr/local/bin"};
    EXPECT_EQ(*helper_folders(), expected);

    // No HOME: USERPROFILE stands in; neither: no home folder at all. Unset PATH adds nothing.
    env.unset("HOME").set("USERPROFILE", "/u").unset("PATH").unset("MORV_BIN_DIR");
    EXPECT_EQ(*helper_folders(), (std::vector<fs::path>{*exe, "/u/.local/bin", "/usr/local/bin"}));
    env.unset("USERPROFILE");
    EXPECT_EQ(*helper_folders(), (std::vector<fs::path>{*exe, "/usr/local/bin"}));
}

// An empty entry of PATH, or a relative one, names whatever folder the application or the helper
// runs in: only the absolute entries are searched, in their order.
TEST_F(HelperLookup, OnlyTheAbsoluteEntriesOfPathAreSearched) {
    env.set("HOME", "");
    auto exe = executable_dir();
    ASSERT_TRUE(exe);
    struct Case {
        std::string path;
        std::vector<fs::path> searched;  // between the executable's folder and /usr/local/bin
    };
    const Case cases[] = {
        {".:/a", {"/a"}},   {":/a", {"/a"}},
        {"/a:", {"/a"}},    {"/a::/b", {"/a", "/b"}},
        {"bin:/a", {"/a"}}, {"./bin:../up:~/bin:/a/../b", {"/a/../b"}},
        {":", {}},          {"", {}},
    };
    for (const Case& c : cases) {
        env.set("PATH", c.path);
        std::vector<fs::path> expected{*exe};
        expected.insert(expected.end(), c.searched.begin(), c.searched.end());
        expected.push_back("/usr/local/bin");
        EXPECT_EQ(*helper_folders(), expected) << "PATH=" << c.path;
    }
    // Nor does a home that is no full path give this user's folder.
    env.set("PATH", "").set("HOME", "home");
    EXPECT_EQ(*helper_folders(), (std::vector<fs::path>{*exe, "/usr/local/bin"}));
}

TEST_F(HelperLookup, TheFirstFolderHoldingTheFileWins) {
    auto bin = dir("bin"), p1 = dir("p1"), p2 = dir("p2");
    env.set("PATH", p1.string() + ":" + p2.string());
    EXPECT_EQ(find_helper(helper_name).error().message(),
              std::string(helper_name) + " was not found. Install it or put it on PATH.");

    place(p2);
    EXPECT_EQ(*find_helper(helper_name), p2 / helper_name);
    place(p1);
    EXPECT_EQ(*find_helper(helper_name), p1 / helper_name);
    // MORV_BIN_DIR goes before PATH whatever PATH holds.
    env.set("MORV_BIN_DIR", bin.string());
    EXPECT_EQ(*find_helper(helper_name), p1 / helper_name);
    place(bin);
    EXPECT_EQ(*find_helper(helper_name), bin / helper_name);
    // Nothing is remembered: a removed copy is not found again.
    fs::remove(bin / helper_name);
    fs::remove(p1 / helper_name);
    EXPECT_EQ(*find_helper(helper_name), p2 / helper_name);
}

TEST_F(HelperLookup, ACopyBesideTheExecutableWinsOverPathButNotOverTheBinFolder) {
    // A name of its own: tests run side by side must not find this copy beside the test program.
    const std::string name = "morv-test-beside-helper";
    auto exe = executable_dir();
    ASSERT_TRUE(exe);
    auto beside = *exe / name;
    write_program(beside, "echo hi\n");
    auto p = dir("p"), bin = dir("bin");
    write_program(p / name, "echo hi\n");
    env.set("PATH", p.string());
    auto from_exe = find_helper(name);
    write_program(bin / name, "echo hi\n");
    env.set("MORV_BIN_DIR", bin.string());
    auto from_bin = find_helper(name);
    fs::remove(beside);
    ASSERT_TRUE(from_exe.ok());
    EXPECT_EQ(*from_exe, beside);
    EXPECT_EQ(*from_bin, bin / name);
}

TEST_F(HelperLookup, OnlyRegularFilesAndLinksToThemCount) {
    auto p1 = dir("p1"), p2 = dir("p2"), p3 = dir("p3"), p4 = dir("p4");
    env.set("PATH", p1.string() + ":" + p2.string() + ":" + p3.string() + ":" + p4.string());
    fs::create_directories(p1 / helper_name);              // a folder of that name
    fs::create_symlink(p1 / "nowhere", p2 / helper_name);  // a link to nothing
    auto real = place(dir("elsewhere"));
    fs::create_symlink(real, p3 / helper_name);  // a link to a file
    place(p4);
    EXPECT_EQ(*find_helper(helper_name), p3 / helper_name);  // as built, not resolved
    // The name is used as it is: a file with a Windows extension is not the helper.
    write_program(p1 / "morv-other.exe", "");
    EXPECT_FALSE(find_helper("morv-other").ok());
}

// A file that cannot be run is passed over as a shell passes over it, and the next copy is the
// helper; when no copy can be run, the first that was found is named.
TEST_F(HelperLookup, AFileThatCannotBeRunIsPassedOver) {
    auto first = dir("first"), next = dir("next");
    env.set("PATH", first.string() + ":" + next.string());
    auto runnable = place(next);
    const fs::path planted = first / helper_name;
    const fs::perms no_run_bit = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read;
    struct Case {
        std::string what;
        std::function<void()> plant;  // puts something called the helper first on PATH
    };
    const std::vector<Case> cases = {
        {"a file without its run bit",
         [&] {
             place(first);
             fs::permissions(planted, no_run_bit);
         }},
        {"a link to one",
         [&] {
             const fs::path target = place(dir("elsewhere"));
             fs::permissions(target, no_run_bit);
             fs::create_symlink(target, planted);
         }},
    };
    for (const Case& c : cases) {
        fs::remove(planted);
        c.plant();
        EXPECT_EQ(*find_helper(helper_name), runnable) << c.what;
        EXPECT_EQ(helper_version(helper_name).path, runnable.string()) << c.what;
        // The only copy: named, and Settings shows none.
        fs::rename(runnable, tmp.path() / "kept");
        EXPECT_EQ(find_helper(helper_name).error().message(),
                  "The file \"" + planted.string() + "\" was found for " + helper_name +
                      ", but it cannot be run: it is not marked as a program for this user. Mark it as one "
                      "(chmod +x) or remove it, then try again.")
            << c.what;
        EXPECT_EQ(helper_version(helper_name), (ToolStatus{helper_name, std::nullopt, std::nullopt}))
            << c.what;
        fs::rename(tmp.path() / "kept", runnable);
    }
}

TEST_F(HelperLookup, ACopyInTheWorkingFolderIsNeverFoundAndHomeBinIsSearched) {
    auto cwd = fs::current_path();
    place(cwd);
    place(cwd / "bin");
    auto system = dir("system");
    const std::string sys = system.string();
    for (const std::string& path :
         std::vector<std::string>{".", "", "bin", "./bin", ".:" + sys, ":" + sys, sys + ":", "bin:" + sys}) {
        env.set("PATH", path);
        EXPECT_EQ(find_helper(helper_name).error().message(),
                  std::string(helper_name) + " was not found. Install it or put it on PATH.")
            << "PATH=" << path;
        EXPECT_EQ(helper_version(helper_name), (ToolStatus{helper_name, std::nullopt, std::nullopt}));
    }
    // The copy in an absolute folder after them is the one found.
    place(system);
    for (const std::string& path : std::vector<std::string>{".:" + sys, ":" + sys, "bin:" + sys}) {
        env.set("PATH", path);
        EXPECT_EQ(*find_helper(helper_name), system / helper_name) << "PATH=" << path;
    }
    fs::remove(system / helper_name);

    place(tmp.path() / "home" / ".local" / "bin");
    EXPECT_EQ(*find_helper(helper_name), tmp.path() / "home" / ".local" / "bin" / helper_name);
}

// MORV_BIN_DIR names the one folder to look in first: one that is not absolute is refused rather
// than passed over, which would let a copy elsewhere run in its place.
TEST_F(HelperLookup, ABinFolderThatIsNotAbsoluteIsRefused) {
    place(fs::current_path());
    place(fs::current_path() / "bin");
    auto system = dir("system");
    place(system);
    env.set("PATH", system.string());
    for (const char* bin : {"", ".", "bin", "./bin", "../cwd/bin"}) {
        env.set("MORV_BIN_DIR", bin);
        EXPECT_EQ(find_helper(helper_name).error().message(),
                  "MORV_BIN_DIR is set to \"" + std::string(bin) +
                      "\", which is not a full path, so no helper program was looked for. Set it to a full "
                      "path, or unset it.");
        EXPECT_FALSE(helper_folders().ok());
        EXPECT_EQ(helper_version(helper_name), (ToolStatus{helper_name, std::nullopt, std::nullopt}));
    }
    env.set("MORV_BIN_DIR", (fs::current_path() / "bin").string());
    EXPECT_EQ(*find_helper(helper_name), fs::current_path() / "bin" / helper_name);
}

TEST_F(HelperLookup, ThisUsersCopyWinsOverOneOnPath) {
    auto system = dir("system"), bin = dir("bin");
    env.set("PATH", system.string());
    place(system);
    EXPECT_EQ(*find_helper(helper_name), system / helper_name);
    auto users = place(tmp.path() / "home" / ".local" / "bin");
    EXPECT_EQ(*find_helper(helper_name), users);
    // The bin folder still comes first.
    env.set("MORV_BIN_DIR", bin.string());
    place(bin);
    EXPECT_EQ(*find_helper(helper_name), bin / helper_name);
}

TEST(VersionLine, FirstLineCutBeforeCopyright) {
    struct Case {
        std::string out;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\nbuilt with gcc\n", "ffmpeg version 5.1.9"},
        {"uv 0.5.1 (abc 2024-11-08)\r\n", "uv 0.5.1 (abc 2024-11-08)"},
        {"2024.12.13\n", "2024.12.13"},
        {"no line end", "no line end"},
        {"  spaced  \n", "  spaced  "},       // nothing else is trimmed
        {"a Copyright b Copyright c\n", "a"},  // the first occurrence
        {"Copyright only\n", "Copyright only"},  // the cut needs the space before it
        {"\nsecond line\n", ""},               // present but empty
        {"tail cr\r", "tail cr\r"},            // a carriage return only goes with a line feed
        {"bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(version_line(c.out), c.version) << c.out;
}

TEST_F(HelperLookup, VersionsAskWithTheHelpersOwnFlag) {
    auto bin = dir("bin");
    env.set("MORV_BIN_DIR", bin.string());
    // Each fake prints the arguments it was given; exit codes and standard error do not matter.
    for (const char* name : {"uv", "yt-dlp", "ffmpeg", "ffprobe", "uvx"})
        write_program(bin / name, "echo \"args[$*] Copyright nobody\"; echo noise >&2; exit 3\n");
    EXPECT_EQ(helper_version("uv").version, "args[--version]");
    EXPECT_EQ(helper_version("yt-dlp").version, "args[--version]");
    EXPECT_EQ(helper_version("ffmpeg").version, "args[-version]");
    EXPECT_EQ(helper_version("ffprobe").version, "args[-version]");
    EXPECT_EQ(helper_version("uvx").version, "args[-version]");

    auto status = helper_version("uv");
    EXPECT_EQ(status.name, "uv");
    EXPECT_EQ(status.path, (bin / "uv").string());
    EXPECT_EQ(*json::to_compact_json(status),
              "{\"name\":\"uv\",\"path\":\"" + (bin / "uv").string() + "\",\"version\":\"args[--version]\"}");

    // Silent, and not startable (marked as a program, but none the system knows): found, but
    // without a version.
    write_program(bin / "ffmpeg", "exit 0\n");
    EXPECT_EQ(helper_version("ffmpeg").version, std::nullopt);
    write_file(bin / "ffprobe", "not a program");
    ::chmod((bin / "ffprobe").c_str(), 0755);
    auto unstartable = helper_version("ffprobe");
    EXPECT_TRUE(unstartable.path);
    EXPECT_EQ(unstartable.version, std::nullopt);
}

TEST_F(HelperLookup, AHelperThatIsNotInstalledHasOnlyItsName) {
    auto status = helper_version("yt-dlp");
    EXPECT_EQ(status, (ToolStatus{"yt-dlp", std::nullopt, std::nullopt}));
    EXPECT_EQ(*json::to_compact_json(status), "{\"name\":\"yt-dlp\",\"path\":null,\"version\":null}");
}

TEST(HelperVersion, TheRealFfmpeg) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg");
    ScopedEnv env;
    env.set("MORV_BIN_DIR", "/usr/bin");
    auto status = helper_version("ffmpeg");
    EXPECT_EQ(status.path, "/usr/bin/ffmpeg");
    ASSERT_TRUE(status.version);
    EXPECT_EQ(status.version->rfind("ffmpeg version ", 0), 0u) << *status.version;
    EXPECT_EQ(status.version->find("Copyright"), std::string::npos);
}

}  // namespace
