#include "core/jobs/hold.hpp"

#include <utility>

namespace core::jobs {

std::filesystem::path hold_path(const std::filesystem::path& dir, std::string_view name) {
    return dir / ".work" / "holds" / (std::string(name) + ".lock");
}

Hold::Hold(Hold&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), device_(other.device_), file_(other.file_) {}

Hold& Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, -1);
        device_ = other.device_;
        file_ = other.file_;
    }
    return *this;
}

}  // namespace core::jobs
