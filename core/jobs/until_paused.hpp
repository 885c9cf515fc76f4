#pragma once
// The race of a wait against a job's pause, for the waits that watch no pipe or socket of their own
// (a timer before a retry, the single download slot, a sign-in): the wait's result when it ends
// first, the Paused error the moment the control reads 1 or closes.

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/jobs/control.hpp"

namespace core::jobs {

namespace detail {

// Where a raced piece of work leaves its result. The race may be gone by the time it comes, so
// the worker shares the slot with it.
template <class R>
struct RaceSlot {
    std::mutex mutex;
    std::optional<R> result;
    std::exception_ptr thrown;
    int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    RaceSlot() = default;
    RaceSlot(const RaceSlot&) = delete;
    RaceSlot& operator=(const RaceSlot&) = delete;
    ~RaceSlot() {
        if (done_fd >= 0) ::close(done_fd);
    }
    bool done() {
        std::lock_guard lock(mutex);
        return result.has_value() || thrown != nullptr;
    }
};

enum class Winner { work, pause };

/// Waits until the work is done (`done_fd` readable and `done` true) or a pause is asked; when
/// both hold at once, which one wins is chosen at random.
Winner race(const ControlReceiver& control, int done_fd, bool (*done)(void*), void* slot);

/// Picks one of two ready branches at random.
bool coin();

}  // namespace detail

/// Waits `d`, or less when a pause comes first: success when the time ran out, Paused when the
/// control read 1 or closed before (a pause and the end of the time at once go either way).
Result<void> until_paused(ControlReceiver control, std::chrono::milliseconds d);

/// Runs `work` (a callable answering a `Result`) on a thread of its own and answers its result, or
/// Paused at once when the control reads 1 or closes first. A race begun after the pause answers
/// Paused without starting the work. The losing work is abandoned where it stands: nobody waits
/// for it, its result is dropped when it comes, and a child run or a request inside it ends on the
/// same pause when it was handed a copy of the control. The work may therefore outlive the call
/// and must own what it uses (capture by value or by shared pointer, never the caller's locals).
/// An exception thrown by work that wins is thrown again here.
template <class F>
std::invoke_result_t<F&> until_paused(ControlReceiver control, F work) {
    using R = std::invoke_result_t<F&>;
    static_assert(std::is_constructible_v<R, Unexpected<CoreError>>, "the work must answer a Result");
    if (control.pause_requested()) return fail(CoreError::paused());
    if (!control.can_pause()) return work();

    auto slot = std::make_shared<detail::RaceSlot<R>>();
    if (slot->done_fd < 0) return fail(CoreError::io_from_errno());
    try {
        std::thread([slot, work = std::move(work)]() mutable {
            std::optional<R> result;
            std::exception_ptr thrown;
            try {
                result.emplace(work());
            } catch (...) {
                thrown = std::current_exception();
            }
            {
                std::lock_guard lock(slot->mutex);
                slot->result = std::move(result);
                slot->thrown = thrown;
            }
            std::uint64_t one = 1;
            (void)!::write(slot->done_fd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error& e) {
        return fail(CoreError::io(e.code()));
    }

    auto done = [](void* s) { return static_cast<detail::RaceSlot<R>*>(s)->done(); };
    if (detail::race(control, slot->done_fd, done, slot.get()) == detail::Winner::pause)
        return fail(CoreError::paused());
    std::lock_guard lock(slot->mutex);
    if (slot->thrown) std::rethrow_exception(slot->thrown);
    return std::move(*slot->result);
}

}  // namespace core::jobs
