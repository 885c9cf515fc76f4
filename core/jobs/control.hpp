#pragma once
// A job's control channel: one byte (0 go, 1 pause) that every long wait of a part is raced against.
//
// Beside the value the channel keeps a file descriptor that polls readable from the moment a pause
// is asked or the channel closes, and stays so. A wait on pipes or sockets puts it in the same
// poll, so a pause ends the wait the moment it is asked, without looking at the value on a timer.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace core::jobs {

namespace detail {
struct ControlState {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint8_t value = 0;
    std::uint64_t version = 0;
    bool closed = false;
    // Readable while the value is 1 or the channel is closed; -1 when the system had none to give.
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool raised = false;

    ControlState() = default;
    ControlState(const ControlState&) = delete;
    ControlState& operator=(const ControlState&) = delete;
    ~ControlState() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    bool pausing() const { return value == 1 || closed; }

    // Brings the descriptor in line with the value; called with the mutex held.
    void update_wake_fd() {
        if (wake_fd < 0 || raised == pausing()) return;
        std::uint64_t n = 1;
        if (pausing()) {
            raised = ::write(wake_fd, &n, sizeof n) == sizeof n;
        } else {
            raised = ::read(wake_fd, &n, sizeof n) != sizeof n;
        }
    }
};
}  // namespace detail

class ControlReceiver;

/// The sending half, kept in the registry of running jobs. Dropping it closes the channel.
class JobControl {
public:
    JobControl() : state_(std::make_shared<detail::ControlState>()) {}
    ~JobControl() { close(); }
    JobControl(JobControl&&) = default;
    JobControl& operator=(JobControl&&) = default;
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    /// Sets the value; every set, even of the same value, moves the version on and wakes all waiters.
    void set(std::uint8_t value) { set_state(state_, value); }
    /// Returns a call that asks for a pause as `set(1)` does, from any thread, for as long as the
    /// channel has a receiver; it does nothing after.
    std::function<void()> pauser() const {
        return [state = std::weak_ptr<detail::ControlState>(state_)] { set_state(state.lock(), 1); };
    }
    /// Returns a receiving half that shares this channel.
    ControlReceiver subscribe() const;

private:
    static void set_state(const std::shared_ptr<detail::ControlState>& state, std::uint8_t value) {
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            state->value = value;
            ++state->version;
            state->update_wake_fd();
        }
        state->changed.notify_all();
    }
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            state_->update_wake_fd();
        }
        state_->changed.notify_all();
    }
    std::shared_ptr<detail::ControlState> state_;
};

/// A receiving half: parts, races and child runs each hold a copy.
class ControlReceiver {
public:
    /// A receiver that never pauses (for work run outside a job).
    ControlReceiver() = default;
    explicit ControlReceiver(std::shared_ptr<detail::ControlState> s) : state_(std::move(s)) {}

    /// Returns the current value without waiting.
    std::uint8_t value() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    /// True once the value is 1 or the channel is closed: both end a wait as a pause.
    bool pause_requested() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->pausing();
    }
    /// Waits up to `d`; returns true when a pause was requested before or during the wait.
    bool wait_for_pause(std::chrono::milliseconds d) const {
        if (!state_) {
            std::this_thread::sleep_for(d);
            return false;
        }
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, d, [&] { return state_->pausing(); });
    }

    /// False for a receiver that never pauses.
    bool can_pause() const { return state_ != nullptr; }

    /// The descriptor to poll for reading beside a wait's own: readable once a pause is asked or the
    /// channel closes. -1 for a receiver that never pauses, which a wait simply leaves out.
    int wake_fd() const { return state_ && state_->wake_fd >= 0 ? state_->wake_fd : -1; }
    /// The longest a poll may block before it looks at the value again: no limit (-1) while the
    /// descriptor stands for the value, and a short one in the rare channel that has none.
    int poll_limit_ms() const { return state_ && state_->wake_fd < 0 ? 20 : -1; }

private:
    std::shared_ptr<detail::ControlState> state_;
};

inline ControlReceiver JobControl::subscribe() const { return ControlReceiver(state_); }

}  // namespace core::jobs
