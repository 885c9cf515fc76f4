#pragma once
// The one download slot of the process: downloads run one at a time, and those waiting get the
// slot in the order they asked for it.

#include <cstdint>
#include <deque>
#include <mutex>
#include <condition_variable>

#include "core/error.hpp"
#include "core/jobs/control.hpp"

namespace core::download {

class DownloadSlot;

/// The slot, held until this is destroyed.
class SlotPermit {
public:
    explicit SlotPermit(DownloadSlot* slot) : slot_(slot) {}
    SlotPermit(SlotPermit&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    SlotPermit& operator=(SlotPermit&&) = delete;
    SlotPermit(const SlotPermit&) = delete;
    ~SlotPermit();

private:
    DownloadSlot* slot_;
};

/// One permit, first come first served.
class DownloadSlot {
public:
    /// Waits for the slot, raced against a pause: a pause asked before or during the wait ends it
    /// with Paused, and the place in the queue is given up.
    Result<SlotPermit> acquire(const jobs::ControlReceiver& control);

    /// Tells how many steps are waiting for the slot now (for tests and the benchmark).
    std::size_t waiting() const;

private:
    friend class SlotPermit;
    void release();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

/// Returns the process's download slot.
DownloadSlot& download_slot();

}  // namespace core::download
