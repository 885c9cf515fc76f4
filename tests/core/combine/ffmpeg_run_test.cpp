// The ffmpeg runner against a fake ffmpeg in MORV_BIN_DIR: its command line, the progress it
// turns into the part fraction, its failures and pauses, and the runs at level info that carry
// loudnorm's measurement out of its log. The loudnorm checks also ask the real ffmpeg.

#include "core/combine/ffmpeg_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/media_files.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::combine;
using testing_support::read_text;
using testing_support::write_program;
namespace fs = std::filesystem;

class FfmpegRun : public ::testing::Test {
protected:
    FfmpegRun() {
        fs::create_directories(bin);
        fs::create_directories(work);
        env.set("MORV_BIN_DIR", bin.string());
        progress = [this](const records::Job& j) {
            std::lock_guard lock(mutex);
            fractions.push_back(j.part_fraction);
            changed.notify_all();
        };
    }
    // A fake ffmpeg that notes its arguments and folder, then runs `body`.
    void fake(const std::string& body) {
        write_program(bin / "ffmpeg", "echo \"$*\" > '" + (tmp.path() / "args").string() + "'\npwd > '" +
                                          (tmp.path() / "cwd").string() + "'\n" + body);
    }
    Result<void> run(double total_s = 60, std::optional<std::string> stats = std::nullopt) {
        jobs::StepContext ctx{job, receiver, progress};
        return run_ffmpeg({"-i", "in.mkv", "out.mp4"}, ctx, work, total_s, stats);
    }
    std::string args() const { return read_text(tmp.path() / "args"); }
    pid_t noted_pid() const { return static_cast<pid_t>(std::atoi(read_text(tmp.path() / "pid").c_str())); }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path bin = tmp.path() / "bin";
    fs::path work = tmp.path() / "work";
    records::Job job;
    jobs::JobControl control;
    jobs::ControlReceiver receiver = control.subscribe();
    jobs::Progress progress;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> fractions;
};

TEST_F(FfmpegRun, FixedArgumentsFirstAndEveryTimeLineAFraction) {
    fake(
        "printf 'out_time_us=N/A\\nout_time_ms=30000000\\nout_time_us=30000000\\nprogress=continue\\n"
        "out_time_us=90000000\\nout_time_us=-5\\nprogress=end\\n'\necho 'a warning' >&2\n");
    auto ran = run();
    ASSERT_TRUE(ran.ok()) << ran.error().message();
    EXPECT_EQ(args(), "-y -nostdin -hide_banner -v error -progress pipe:1 -nostats -i in.mkv out.mp4\n");
    EXPECT_EQ(read_text(tmp.path() / "cwd"), work.string() + "\n");
    EXPECT_EQ(fractions, (std::vector<float>{0.5f, 1.0f, 0.0f}));
    EXPECT_EQ(job.part_fraction, 0.0f);
}

TEST_F(FfmpegRun, ATotalThatIsNoLengthCountsAsOneMicrosecond) {
    fake("echo out_time_us=1\n");
    for (double total : {0.0, -3.0, std::nan("")}) {
        fractions.clear();
        ASSERT_TRUE(run(total).ok());
        EXPECT_EQ(fractions, (std::vector<float>{1.0f})) << total;
    }
}

TEST_F(FfmpegRun, AFailureCarriesItsTrimmedErrorText) {
    struct Case {
        std::string body;
        std::string message;  // empty: success
    };
    const std::vector<Case> cases = {
        {"echo 'Invalid argument' >&2\nexit 1\n", "ffmpeg failed: Invalid argument"},
        {"exit 3\n", "ffmpeg failed: "},
        {"printf '  first\\nsecond \\n\\n' >&2\nexit 1\n", "ffmpeg failed: first\nsecond"},
        {"printf 'bad \\377 byte\\n' >&2\nexit 1\n", "ffmpeg failed: "},
        // Ended by a signal, as ffmpeg is when it crashes: told so, with its last error line.
        {"kill -9 $$\n", "ffmpeg was ended by signal 9 (Killed)."},
        {"printf '[h264 @ 0x55d0] error while decoding MB 12 7\\nlast words \\n' >&2\nkill -SEGV $$\n",
         "ffmpeg was ended by signal 11 (Segmentation fault). last words"},
        {"echo 'only a warning' >&2\nexit 0\n", ""},
    };
    for (const Case& c : cases) {
        fake(c.body);
        auto ran = run();
        EXPECT_EQ(ran.ok() ? std::string() : ran.error().message(), c.message) << c.body;
    }
}

// A damaged film has ffmpeg write an error line for every broken block, without end, and the run may
// still succeed: only the last lines are held, at either level, and the failure names how many went.
TEST_F(FfmpegRun, AFloodOfErrorLinesKeepsOnlyTheLast) {
    const std::string line = "[h264 @ 0x55d0c0a4b2c0] error while decoding MB 12 7, bytestream -5";
    const std::string flood = "yes '" + line + "' | head -n 1000000 >&2\n";
    std::string last_lines;
    for (int i = 0; i < 20; ++i) last_lines += "\n" + line;
    testing_support::PeakMemory memory;
    fake(flood + "echo out_time_us=1000000\nexit 0\n");
    ASSERT_TRUE(run().ok());
    fake(flood + "exit 1\n");
    auto failed = run();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: (999980 earlier lines left out)" + last_lines);
    // At level info the lines carry their level, which is taken off.
    fake("yes '[h264 @ 0x55d0c0a4b2c0] [error] error while decoding MB 12 7, bytestream -5' | "
         "head -n 1000000 >&2\nexit 1\n");
    failed = run(60, "measure.json.part");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: (999980 earlier lines left out)" + last_lines);
    // 70 MB of lines, more than a run holds of a helper's output. Each line is a block freed at
    // once, which the sanitizers' quarantine keeps: there the peak tells nothing of what was held.
    if (!testing_support::freed_memory_is_kept) EXPECT_LT(memory.growth(), 30'000'000u);
}

TEST_F(FfmpegRun, AProgressLineThatIsNotUtf8StopsFfmpeg) {
    fake("echo $$ > '" + (tmp.path() / "pid").string() + "'\nprintf 'out_time_us=\\377\\n'\nexec sleep 30\n");
    auto ran = run();
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().kind, CoreError::Kind::Io);
    EXPECT_TRUE(testing_support::comes_to_be_reaped(noted_pid()));
}

TEST_F(FfmpegRun, APauseAskedBeforeStartsNothing) {
    fake("exit 0\n");
    control.set(1);
    auto ran = run();
    ASSERT_FALSE(ran.ok());
    EXPECT_TRUE(ran.error().is_paused());
    EXPECT_FALSE(fs::exists(tmp.path() / "args"));
}

TEST_F(FfmpegRun, APauseDuringTheRunKillsFfmpeg) {
    fake("echo $$ > '" + (tmp.path() / "pid").string() + "'\necho out_time_us=1000000\nexec sleep 30\n");
    std::thread pauser([&] {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(testing_support::wait_until(changed, lock, [&] { return !fractions.empty(); }))
            << "ffmpeg never reported any progress";
        control.set(1);
    });
    auto ran = run();
    pauser.join();
    ASSERT_FALSE(ran.ok());
    EXPECT_TRUE(ran.error().is_paused());
    EXPECT_TRUE(testing_support::comes_to_be_reaped(noted_pid()));
}

TEST_F(FfmpegRun, AtLevelInfoTheMeasurementIsTakenFromTheLog) {
    const std::string log =
        "[info] Input #0, wav, from \"v.wav\":\n"
        "[info]     title           : \\377\\376 metadata\n"
        "[mp4 @ 0x5f] [error] first failure\n"
        "[warning] Guessed Channel Layout\n"
        "[Parsed_loudnorm_4 @ 0x55] [info] \n"
        "{\n\t\"input_i\" : \"-22.09\",\n\t\"target_offset\" : \"-1.54\"\n}\n"
        "[fatal] Conversion failed!\n";
    fake("printf '" + log + "' >&2\nexit 0\n");
    ASSERT_TRUE(run(60, "measure.json.part").ok());
    EXPECT_EQ(args(), "-y -nostdin -hide_banner -v level+info -progress pipe:1 -nostats -i in.mkv out.mp4\n");
    EXPECT_EQ(read_text(work / "measure.json.part"),
              "{\n\t\"input_i\" : \"-22.09\",\n\t\"target_offset\" : \"-1.54\"\n}\n");

    fs::remove(work / "measure.json.part");
    fake("printf '" + log + "' >&2\nexit 1\n");
    auto failed = run(60, "measure.json.part");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: [mp4 @ 0x5f] first failure\nConversion failed!");
    EXPECT_FALSE(fs::exists(work / "measure.json.part"));
}

TEST(ErrorLineOfLog, OnlyErrorLevelsWithoutTheirTag) {
    struct Case {
        std::string line;
        std::optional<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"[error] Error reinitializing filters!", "Error reinitializing filters!"},
        {"[Parsed_aresample_5 @ 0x55ca] [error] Cannot select channel layout",
         "[Parsed_aresample_5 @ 0x55ca] Cannot select channel layout"},
        {"[fatal] Conversion failed!", "Conversion failed!"},
        {"[panic] gone", "gone"},
        {"[info] size=N/A", std::nullopt},
        {"[mp4 @ 0x1] [warning] odd", std::nullopt},
        {"\t\"input_i\" : \"-22.09\",", std::nullopt},
        {"[error]", std::nullopt},
        {"[notalevel] [error] x", "[notalevel] x"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_line_of_log(c.line), c.kept) << c.line;
}

TEST(LoudnormSupport, AskedOfEachFfmpegOnce) {
    testing_support::TempDir tmp;
    const fs::path lists = tmp.path() / "lists" / "ffmpeg";
    write_program(
        lists,
        "case \"$*\" in\n"
        "  *filter=loudnorm*) echo '  stats_file        <string>     ..F.A...... set stats file';;\n"
        "  *anullsrc*) exit 0;;\n"
        "esac\n");
    EXPECT_EQ(loudnorm_support(lists), (LoudnormSupport{true, false}));
    // The answer stays for the life of the process, whatever the program does later.
    write_program(lists, "exit 1\n");
    EXPECT_EQ(loudnorm_support(lists), (LoudnormSupport{true, false}));

    const fs::path old = tmp.path() / "old" / "ffmpeg";
    write_program(
        old,
        "case \"$*\" in\n"
        "  *filter=loudnorm*) echo '  print_format      <int>';;\n"
        "  *anullsrc*) echo '[Parsed_aresample_1 @ 0x1] Cannot select channel layout for the link' >&2; "
        "exit 1;;\n"
        "esac\n");
    EXPECT_EQ(loudnorm_support(old), (LoudnormSupport{false, true}));

    // Debian's ffmpeg 5.1: no stats file, and the layout must be named.
    const fs::path real = testing_support::real_helper("ffmpeg");
    ASSERT_FALSE(real.empty()) << "no ffmpeg on PATH";
    EXPECT_EQ(loudnorm_support(real), (LoudnormSupport{false, true}));
}

}  // namespace
