// The program's own file, restarting it, and the start-up thread's stack.

#include "shell/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/process/child.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Most of these tests replace or inspect a real process. A restart that succeeds never returns, so
// it runs in a forked child, and the parent judges it by the exit status or by a file the new
// program wrote. Codes 98 and 99 mark failures inside the child itself, so they can't pass for the
// new program's result.
TEST(Process, ResolvesTheRunningExecutable) {
    char arg0[] = "shell_tests";
    char arg1[] = "--x";
    char* argv[] = {arg0, arg1, nullptr};
    auto image = shell::current_process_image(2, argv);
    EXPECT_TRUE(image.executable.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(image.executable));
    EXPECT_EQ(image.arguments, (std::vector<std::string>{"shell_tests", "--x"}));
}

TEST(Process, RestartsWithTheSameArguments) {
    pid_t pid = ::fork();
    if (pid == 0) {
        shell::restart_process(shell::ProcessImage{"/bin/sh", {"sh", "-c", "exit 7"}});
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // This call runs in the test process itself: a program that can't be executed makes the call
    // return its error, so the test carries on.
    auto e = shell::restart_process(shell::ProcessImage{"/no/such/program", {"x"}});
    EXPECT_EQ(e.kind, core::CoreError::Kind::Io);
}

// A program that ran a helper has its helper starter as its child; the program it restarts into has none.
TEST(Process, ARestartLeavesNoStarterBehind) {
    testing_support::TempDir tmp;
    const std::string children = (tmp.path() / "children").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        core::process::ChildRun run;
        run.program = "/bin/true";
        if (!core::process::run_child(run).ok()) ::_exit(98);
        // The new program writes down its children, without starting one to do it.
        shell::restart_process(shell::ProcessImage{
            "/bin/sh",
            {"sh", "-c", "read -r kids < /proc/$$/task/$$/children; echo \"[$kids]\" > \"$0\"", children}});
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // With no children the shell's read fails, but the script goes on past the semicolon and the
    // brackets make the empty list visible as "[]". A leftover child would put its process id
    // between them.
    EXPECT_EQ(testing_support::read_text(children), "[]\n");
}

TEST(Process, RunsOnAThreadWithTheAskedStack) {
    std::size_t stack = 0;
    std::string name;
    auto ran = shell::run_with_stack(std::size_t(8) << 20, "context", [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[16] = {0};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    ASSERT_TRUE(ran);
    // At least 8 MiB (8388608 bytes), not exactly that, since the thread may be given more than
    // was asked.
    EXPECT_GE(stack, std::size_t(8) << 20);
    EXPECT_EQ(name, "context");
}

}  // namespace
