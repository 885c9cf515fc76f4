#include "core/jobs/until_paused.hpp"

#include <poll.h>

#include <cerrno>
#include <random>

namespace core::jobs {

namespace detail {

bool coin() {
    thread_local std::minstd_rand bits{std::random_device{}()};
    return (bits() & 1) != 0;
}

Winner race(const ControlReceiver& control, int done_fd, bool (*done)(void*), void* slot) {
    for (;;) {
        // Neither branch has priority: the one looked at first is chosen anew on every poll.
        if (coin()) {
            if (control.pause_requested()) return Winner::pause;
            if (done(slot)) return Winner::work;
        } else {
            if (done(slot)) return Winner::work;
            if (control.pause_requested()) return Winner::pause;
        }
        pollfd fds[2] = {{done_fd, POLLIN, 0}, {control.wake_fd(), POLLIN, 0}};
        nfds_t n = control.wake_fd() >= 0 ? 2 : 1;
        if (::poll(fds, n, control.poll_limit_ms()) < 0 && errno != EINTR) {
            // A poll that cannot wait at all: fall back to the control's own wait for a moment.
            control.wait_for_pause(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace detail

Result<void> until_paused(ControlReceiver control, std::chrono::milliseconds d) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + d;
    for (;;) {
        const auto now = Clock::now();
        const bool over = now >= end;
        const bool first_pause = detail::coin();
        if (first_pause && control.pause_requested()) return fail(CoreError::paused());
        if (over) return {};
        if (!first_pause && control.pause_requested()) return fail(CoreError::paused());
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        control.wait_for_pause(left);
    }
}

}  // namespace core::jobs
