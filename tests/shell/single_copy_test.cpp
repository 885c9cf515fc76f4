// One copy per data folder: the lock, a later start asking the holder to show its window, and
// the cases where nobody answers, the holder is ending, or a crashed holder left its files, and
// a folder held by a copy on another computer.

#include "shell/single_copy.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "core/jobs/hold.hpp"
#include "core/jobs/hold_record.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/process/child.hpp"
#include "core/records/job.hpp"
#include "tests/support/beside_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/threads.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using shell::begin_data_folder_claim;
using shell::claim_data_folder;
using shell::settle_data_folder_claim;
using shell::DataFolderClaim;
using Outcome = DataFolderClaim::Outcome;
using namespace std::chrono_literals;

// A holder that answers every request as `shown` says, keeping the tokens it was given.
struct Answerer {
    std::mutex mutex;
    std::vector<std::string> tokens;
    bool shown = true;

    void serve(shell::DataFolderLock& lock) {
        lock.answer_later_starts([this](std::string token, shell::ShowReply reply) {
            bool answer;
            {
                std::lock_guard hold(mutex);
                tokens.push_back(token);
                answer = shown;
            }
            reply(answer);
        });
    }
    std::size_t asked() {
        std::lock_guard hold(mutex);
        return tokens.size();
    }
};

// True while the thread waits in poll: a start that has connected and waits for the answer.
bool waits_for_an_answer(pid_t thread) {
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return call >> number && (number == SYS_poll || number == SYS_ppoll);
}

// A short folder, and one under a long home folder whose socket path is longer than a socket
// address holds.
TEST(SingleCopy, ALaterStartAsksTheHolderToShowItsWindowAndPassesItsToken) {
    testing_support::TempDir tmp;
    const fs::path long_home = tmp.path() / "home" / ("Sokha Chhun Dubbing Studio " + std::string(120, 'x'));
    for (const fs::path& folder : {tmp.path() / "config" / "com.morvell.app", long_home / ".config" / "com.morvell.app"}) {
        SCOPED_TRACE(folder.string());
        DataFolderClaim first = claim_data_folder(folder, "");
        ASSERT_EQ(first.outcome, Outcome::held) << first.note;
        ASSERT_TRUE(first.lock);
        EXPECT_EQ(first.note, "");
        Answerer answerer;
        answerer.serve(*first.lock);

        DataFolderClaim second = claim_data_folder(folder, "launcher-7_TIME4242");
        EXPECT_EQ(second.outcome, Outcome::shown);
        EXPECT_FALSE(second.lock);
        DataFolderClaim third = claim_data_folder(folder, "");
        EXPECT_EQ(third.outcome, Outcome::shown);
        EXPECT_EQ(answerer.tokens, (std::vector<std::string>{"launcher-7_TIME4242", ""}));
    }
}

TEST(SingleCopy, FoldersOfTheirOwnAreHeldSideBySide) {
    testing_support::TempDir tmp;
    DataFolderClaim one = claim_data_folder(tmp.path() / "one", "");
    DataFolderClaim two = claim_data_folder(tmp.path() / "two", "");
    EXPECT_EQ(one.outcome, Outcome::held) << one.note;
    EXPECT_EQ(two.outcome, Outcome::held) << two.note;
}

// The holder has its lock and socket at once but answers only once its window is open: a start
// that came in between waits for that answer.
TEST(SingleCopy, AStartThatCameBeforeTheHolderAnswersWaitsForItsAnswer) {
    testing_support::TempDir tmp;
    DataFolderClaim first = claim_data_folder(tmp.path(), "");
    ASSERT_EQ(first.outcome, Outcome::held) << first.note;
    std::atomic<pid_t> thread{0};
    auto second = std::async(std::launch::async, [&] {
        thread = testing_support::kernel_thread_id();
        return claim_data_folder(tmp.path(), "early", 60s);
    });
    ASSERT_TRUE(testing_support::wait_until([&] { return waits_for_an_answer(thread); }));
    Answerer answerer;
    answerer.serve(*first.lock);
    EXPECT_EQ(second.get().outcome, Outcome::shown);
    EXPECT_EQ(answerer.tokens, (std::vector<std::string>{"early"}));
}

// Another process holds the lock (flock(1), as a copy that hangs would) and nothing answers.
TEST(SingleCopy, AHolderThatNeverAnswersLeavesTheStartUnreachable) {
    testing_support::TempDir tmp;
    const fs::path lock = tmp.path() / "instance.lock";
    const fs::path ready = tmp.path() / "ready";
    core::process::ChildRun holder;
    holder.program = "/usr/bin/flock";
    holder.args = {lock.string(), "sh", "-c", "touch \"$1\"; exec sleep 600", "sh", ready.string()};
    auto child = core::process::LongChild::start(holder, tmp.path() / "flock.err");
    ASSERT_TRUE(child.ok()) << child.error().message();
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(ready); }));

    DataFolderClaim claim = claim_data_folder(tmp.path(), "", 300ms);
    EXPECT_EQ(claim.outcome, Outcome::unreachable);
    EXPECT_FALSE(claim.lock);
}

// A holder whose window has gone answers "not shown" and soon lets go of the folder; the start
// that waited then runs, and is the one a later start reaches.
TEST(SingleCopy, AStartWaitsForAHolderThatIsEndingAndThenHoldsTheFolder) {
    testing_support::TempDir tmp;
    DataFolderClaim ending = claim_data_folder(tmp.path(), "");
    ASSERT_EQ(ending.outcome, Outcome::held) << ending.note;
    Answerer gone;
    gone.shown = false;
    gone.serve(*ending.lock);

    auto waiting = std::async(std::launch::async, [&] { return claim_data_folder(tmp.path(), "", 60s); });
    ASSERT_TRUE(testing_support::wait_until([&] { return gone.asked() > 0; }));
    ending.lock->stop_answering();
    ending.lock.reset();
    DataFolderClaim next = waiting.get();
    ASSERT_EQ(next.outcome, Outcome::held) << next.note;

    Answerer answerer;
    answerer.serve(*next.lock);
    EXPECT_EQ(claim_data_folder(tmp.path(), "").outcome, Outcome::shown);
}

// A copy killed outright leaves its lock file and its socket file; neither keeps the next start out.
TEST(SingleCopy, TheFilesACrashedHolderLeftDoNotKeepTheNextStartOut) {
    testing_support::TempDir tmp;
    const fs::path ready = tmp.path() / "ready";
    core::process::ChildRun holder;
    holder.program = "/usr/bin/flock";
    holder.args = {(tmp.path() / "instance.lock").string(), "sh", "-c", "touch \"$1\"; exec sleep 600", "sh",
                   ready.string()};
    auto child = core::process::LongChild::start(holder, tmp.path() / "flock.err");
    ASSERT_TRUE(child.ok()) << child.error().message();
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(ready); }));
    // A socket bound and never unlinked, as a killed copy leaves it.
    const fs::path socket_file = tmp.path() / "instance.socket";
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_file.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    child = core::fail(core::CoreError::message("killed"));  // the holder's group killed and reaped

    DataFolderClaim claim = claim_data_folder(tmp.path(), "");
    ASSERT_EQ(claim.outcome, Outcome::held) << claim.note;
    EXPECT_EQ(claim.note, "");
    Answerer answerer;
    answerer.serve(*claim.lock);
    EXPECT_EQ(claim_data_folder(tmp.path(), "").outcome, Outcome::shown);
}

// A copy whose window closes while a job's thread is stuck on a share that hangs (the stand-in's
// thread waits on a pipe nobody writes) gives the data folder up as the window closes: the next
// start runs at once, though that copy has not ended, and finds the stuck job held by another
// copy, so its start-up leaves the job to it. Before the close, a start finds the folder taken.
TEST(SingleCopy, TheNextStartRunsWhileAClosedCopysWorkIsStuck) {
    testing_support::TempDir tmp;
    const fs::path folder = tmp.path() / "config" / "com.morvell.app";
    const fs::path film = tmp.path() / "films" / "Harbour Lights";
    fs::create_directories(film);
    core::records::Job job;
    job.id = "voice-0123456789ab";
    job.tool = core::records::JobTool::voice;
    job.dir = film;
    job.state = core::records::JobStatus::running;
    ASSERT_TRUE(core::jobs::save_job(job).ok());

    core::process::ChildRun run;
    run.program = testing_support::beside_this_program("closing_copy_program");
    run.args = {folder.string(), film.string(), job.id};
    auto copy = core::process::LongChild::start(run, tmp.path() / "copy.err");
    ASSERT_TRUE(copy.ok()) << copy.error().message();
    auto said = copy->read_line({});
    ASSERT_TRUE(said.ok());
    ASSERT_EQ(said->value_or("no answer"), "running") << testing_support::read_text(tmp.path() / "copy.err");
    EXPECT_EQ(claim_data_folder(folder, "", 300ms).outcome, Outcome::unreachable);

    ASSERT_TRUE(copy->write_all("close\n").ok());
    said = copy->read_line({});
    ASSERT_TRUE(said.ok());
    ASSERT_EQ(said->value_or("no answer"), "closed");
    DataFolderClaim next = claim_data_folder(folder, "", 300ms);
    ASSERT_EQ(next.outcome, Outcome::held) << next.note;
    EXPECT_TRUE(testing_support::process_alive(copy->pid())) << "the closed copy was to be stuck still";
    EXPECT_EQ(core::jobs::holder_of(film, job.id), core::jobs::Holder::another_process);
    core::jobs::pause_interrupted_jobs(film);
    auto kept = core::jobs::read_job(core::jobs::job_path(film, job.id));
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_EQ(kept->state, core::records::JobStatus::running);

    Answerer answerer;
    answerer.serve(*next.lock);
    EXPECT_EQ(claim_data_folder(folder, "").outcome, Outcome::shown);
}

TEST(SingleCopy, AFolderThatCannotBeMadeGivesNoLockAndSaysWhy) {
    testing_support::TempDir tmp;
    std::ofstream(tmp.path() / "file") << "not a folder";
    const fs::path folder = tmp.path() / "file" / "com.morvell.app";
    DataFolderClaim claim = claim_data_folder(folder, "");
    EXPECT_EQ(claim.outcome, Outcome::no_lock);
    EXPECT_FALSE(claim.lock);
    EXPECT_EQ(claim.note, "The lock file " + (folder / "instance.lock").string() + " could not be opened: Not a directory.");
}

// One settings folder reached from two computers through a share, whose lock does not reach
// from one to the other: a record of the copy on the other computer keeps this start out with a
// sentence naming it, also after this start was refused once, until it has stood unchanged for the
// limit on this computer's clock; then it is taken over, and the copy that holds the folder removes
// its record as it lets go. What this computer saw of the record is kept for the starts that follow.
TEST(SingleCopy, AFolderHeldFromAnotherComputerKeepsTheStartOutUntilItsRecordStopsChanging) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", (tmp.path() / "runtime").string());
    const fs::path folder = tmp.path() / "settings";
    fs::create_directories(folder);
    const fs::path record = folder / "instance.holder";
    const core::jobs::HoldRecord theirs{"studio-b", "machine-b", "boot-b", 77, 1, 0};
    ASSERT_TRUE(core::jobs::write_hold_record(record, theirs).ok());
    const std::string refusal = "Morvell is already running with the settings folder " + folder.string() +
                                " on another computer (studio-b). Close it there to start it here.";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        DataFolderClaim claim = claim_data_folder(folder, "");
        EXPECT_EQ(claim.outcome, Outcome::elsewhere) << claim.note;
        EXPECT_EQ(claim.note, refusal);
        EXPECT_EQ(claim.lock, nullptr);
    }
    core::jobs::move_hold_clock(core::jobs::hold_record_limit + std::chrono::seconds(1));
    DataFolderClaim claim = claim_data_folder(folder, "");
    EXPECT_EQ(claim.outcome, Outcome::held) << claim.note;
    auto mine = core::jobs::read_hold_record(record);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(core::jobs::written_by(*mine, core::jobs::this_computer()));
    claim.lock.reset();
    EXPECT_FALSE(fs::exists(record));
}

// The start claims the record beside the lock while it builds its window, and settles it before the
// window opens: until then later starts are not listened for, and when a copy on another computer
// holds the folder after all, its socket beside the lock is left as that copy made it.
TEST(SingleCopy, TheRecordIsClaimedBesideTheStartAndSettledBeforeTheWindow) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", (tmp.path() / "runtime").string());
    const fs::path folder = tmp.path() / "settings";
    fs::create_directories(folder);
    const fs::path record = folder / "instance.holder", socket = folder / "instance.socket";
    const core::jobs::HoldRecord theirs{"studio-b", "machine-b", "boot-b", 77, 1, 0};

    ASSERT_TRUE(core::jobs::write_hold_record(record, theirs).ok());
    std::ofstream(socket) << "studio-b's";
    DataFolderClaim claim = begin_data_folder_claim(folder, "");
    ASSERT_EQ(claim.outcome, Outcome::held) << claim.note;
    settle_data_folder_claim(claim);
    EXPECT_EQ(claim.outcome, Outcome::elsewhere);
    EXPECT_EQ(claim.note, "Morvell is already running with the settings folder " + folder.string() +
                              " on another computer (studio-b). Close it there to start it here.");
    EXPECT_EQ(claim.lock, nullptr);
    EXPECT_EQ(testing_support::read_text(socket), "studio-b's");
    EXPECT_EQ(core::jobs::read_hold_record(record), theirs);

    // Once that record is stale the folder is this copy's, and later starts are heard from the
    // settling on.
    core::jobs::move_hold_clock(core::jobs::hold_record_limit + std::chrono::seconds(1));
    fs::remove(socket);
    DataFolderClaim mine = begin_data_folder_claim(folder, "");
    ASSERT_EQ(mine.outcome, Outcome::held) << mine.note;
    EXPECT_FALSE(fs::exists(socket));
    settle_data_folder_claim(mine);
    EXPECT_EQ(mine.outcome, Outcome::held) << mine.note;
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_TRUE(core::jobs::written_by(*core::jobs::read_hold_record(record), core::jobs::this_computer()));
}

}  // namespace
