// The race of a wait against the job's pause: the work's own result, Paused at once on a pause or
// a closed channel, the losing work abandoned, and no priority between two branches ready at once.

#include "core/jobs/until_paused.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::jobs;
using namespace std::chrono_literals;

// A slow piece of work: it says when it has begun and blocks until the test lets it go. It is
// shared with the work, which may outlive the race that started it.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> begun{false};
    std::atomic<bool> finished{false};
};

// Something the work's result holds, to see when an abandoned result is dropped.
struct Token {
    std::shared_ptr<std::atomic<bool>> dropped;
    ~Token() {
        if (dropped) *dropped = true;
    }
};

auto slow_work(std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<bool>> dropped = nullptr) {
    return [gate, dropped]() -> Result<std::shared_ptr<Token>> {
        gate->begun = true;
        gate->opened.wait();
        gate->finished = true;
        return std::make_shared<Token>(Token{dropped});
    };
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(UntilPaused, AnswersTheWorksOwnResultWhenItEndsFirst) {
    JobControl control;
    auto gate = std::make_shared<Gate>();
    gate->open.set_value();
    auto done = until_paused(control.subscribe(), slow_work(gate));
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE(gate->finished);

    // A failure of the work, a pause included, comes back unchanged.
    auto failed =
        until_paused(control.subscribe(), []() -> Result<int> { return fail(CoreError::message("boom")); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "boom");
    EXPECT_THROW(
        (void)until_paused(control.subscribe(), []() -> Result<void> { throw std::runtime_error("x"); }),
        std::runtime_error);

    // A receiver that never pauses runs the work on the calling thread.
    auto caller = std::this_thread::get_id();
    auto here = until_paused(ControlReceiver(),
                             [&]() -> Result<bool> { return std::this_thread::get_id() == caller; });
    ASSERT_TRUE(here.ok());
    EXPECT_TRUE(*here);
}

TEST(UntilPaused, APauseOrAClosedChannelEndsTheRaceWhileTheWorkStillBlocks) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "paused");
        auto control = std::make_unique<JobControl>();
        auto gate = std::make_shared<Gate>();
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        std::thread pauser([&] {
            EXPECT_TRUE(testing_support::wait_until([&] { return gate->begun.load(); }))
                << "the work never began";
            if (close)
                control.reset();
            else
                control->set(1);
        });
        auto raced = until_paused(control->subscribe(), slow_work(gate, dropped));
        pauser.join();
        ASSERT_FALSE(raced.ok());
        EXPECT_TRUE(raced.error().is_paused());
        EXPECT_FALSE(gate->finished);
        // The abandoned work ends in its own time and its result is dropped unseen.
        gate->open.set_value();
        ASSERT_TRUE(testing_support::wait_until([&] { return dropped->load(); }));
    }
}

TEST(UntilPaused, ARaceBegunAfterThePauseDoesNotStartItsWork) {
    JobControl control;
    control.set(1);
    auto gate = std::make_shared<Gate>();
    auto raced = until_paused(control.subscribe(), slow_work(gate));
    ASSERT_FALSE(raced.ok());
    EXPECT_TRUE(raced.error().is_paused());
    EXPECT_FALSE(gate->begun);
}

TEST(UntilPaused, TimedWaits) {
    JobControl control;
    EXPECT_TRUE(until_paused(control.subscribe(), 1ms).ok());
    EXPECT_TRUE(until_paused(ControlReceiver(), 0ms).ok());
    for (bool close : {false, true}) {
        auto c = std::make_unique<JobControl>();
        auto rx = c->subscribe();
        std::thread pauser([&] {
            if (close)
                c.reset();
            else
                c->set(1);
        });
        auto waited = until_paused(rx, std::chrono::hours(1));
        pauser.join();
        ASSERT_FALSE(waited.ok());
        EXPECT_TRUE(waited.error().is_paused());
    }
}

// When the pause and the other branch are ready at the same moment either may win.
TEST(UntilPaused, NeitherBranchHasPriority) {
    JobControl control;
    control.set(1);
    int timer_won = 0, work_won = 0;
    for (int i = 0; i < 200; ++i) {
        if (until_paused(control.subscribe(), 0ms).ok()) ++timer_won;
        int done_fd = ::eventfd(1, EFD_CLOEXEC);
        auto done = [](void*) { return true; };
        if (detail::race(control.subscribe(), done_fd, done, nullptr) == detail::Winner::work) ++work_won;
        ::close(done_fd);
    }
    EXPECT_GT(timer_won, 0);
    EXPECT_LT(timer_won, 200);
    EXPECT_GT(work_won, 0);
    EXPECT_LT(work_won, 200);
}

TEST(Control, TheWakeDescriptorIsReadableWhileAPauseStandsAndOnceTheChannelCloses) {
    auto control = std::make_unique<JobControl>();
    auto rx = control->subscribe();
    ASSERT_GE(rx.wake_fd(), 0);
    EXPECT_EQ(rx.poll_limit_ms(), -1);
    EXPECT_FALSE(readable(rx.wake_fd()));
    control->set(0);
    EXPECT_FALSE(readable(rx.wake_fd()));
    control->set(1);
    control->set(1);
    EXPECT_TRUE(readable(rx.wake_fd()));
    // Every receiver shares the one descriptor, and a poll does not use it up.
    EXPECT_TRUE(readable(control->subscribe().wake_fd()));
    EXPECT_TRUE(readable(rx.wake_fd()));

    auto other = std::make_unique<JobControl>();
    auto closed = other->subscribe();
    other.reset();
    EXPECT_TRUE(readable(closed.wake_fd()));
    EXPECT_TRUE(closed.pause_requested());
    EXPECT_EQ(ControlReceiver().wake_fd(), -1);
    EXPECT_FALSE(ControlReceiver().can_pause());
}

}  // namespace
