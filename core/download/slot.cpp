/*
 * Hands out a single permit in ticket order, so that one download runs at a time. A step queues
 * its ticket and waits until it is first and the slot is free; destroying the permit frees the
 * slot and wakes the waiters. One mutex guards the queue, the counter and the held mark.
 */
#include "core/download/slot.hpp"

#include <algorithm>
#include <chrono>

namespace core::download {

namespace {

// How often a waiting step looks at its job's control.
constexpr std::chrono::milliseconds control_poll{20};

}  // namespace

SlotPermit::~SlotPermit() {
    // A permit that was moved from holds null, so the slot is released once.
    if (slot_) slot_->release();
}

Result<SlotPermit> DownloadSlot::acquire(const jobs::ControlReceiver& control) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    for (;;) {
        // Looked at before the slot, so a paused step does not take it even when its turn has
        // come.
        if (control.pause_requested()) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
            lock.unlock();
            // The one behind may be first now.
            changed_.notify_all();
            return fail(CoreError::paused());
        }
        if (!held_ && queue_.front() == ticket) {
            queue_.pop_front();
            held_ = true;
            return SlotPermit(this);
        }
        // The wait is cut short because nothing here signals changed_ when a pause is asked.
        changed_.wait_for(lock, control_poll);
    }
}

void DownloadSlot::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Wakes all, since a single wakeup could reach a step that is not first.
    changed_.notify_all();
}

std::size_t DownloadSlot::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

DownloadSlot& download_slot() {
    static DownloadSlot slot;
    return slot;
}

}  // namespace core::download
