/*
 * Builds the path of a name's lock file, words the refusal for a name held elsewhere, and moves a
 * hold so that one object at a time owns the open lock file.
 */
#include "core/jobs/hold.hpp"

#include <utility>

#include "core/jobs/hold_record.hpp"

namespace core::jobs {

std::filesystem::path hold_path(const std::filesystem::path& dir, std::string_view name) {
    return dir / ".work" / "holds" / (std::string(name) + ".lock");
}

Holder holder_of(const std::filesystem::path& dir, std::string_view name) { return look_at_hold(dir, name).holder; }

std::string held_elsewhere_message(const HoldLook& look, std::string_view name) {
    if (look.holder == Holder::another_computer) return another_computer_message(look.computer);
    return std::string(name == chain_hold_name ? dub_elsewhere_message : job_elsewhere_message);
}

// The -1 left in `other` makes its destructor's `reset` return at once, so the lock file stays
// open.
Hold::Hold(Hold&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      device_(other.device_),
      file_(other.file_),
      record_(std::move(other.record_)) {}

Hold& Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // Must come before the handle is overwritten, or the old lock file would stay open and
        // locked.
        reset();
        handle_ = std::exchange(other.handle_, -1);
        device_ = other.device_;
        file_ = other.file_;
        record_ = std::move(other.record_);
    }
    return *this;
}

}  // namespace core::jobs
