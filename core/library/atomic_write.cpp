#include "core/library/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace core::library {
namespace {

// Targets that differ only in their last extension share one temporary file, so two such
// writes running at once would mix their bytes or rename the other's half-written file.
// Each temporary path gets a mutex for as long as someone is writing through it.
class TempLocks {
public:
    class Guard {
    public:
        Guard(TempLocks& owner, std::string key, std::shared_ptr<std::mutex> mutex)
            : owner_(owner), key_(std::move(key)), mutex_(std::move(mutex)) {
            mutex_->lock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            mutex_->unlock();
            owner_.release(key_, std::move(mutex_));
        }

    private:
        TempLocks& owner_;
        std::string key_;
        std::shared_ptr<std::mutex> mutex_;
    };

    Guard acquire(std::string key) {
        std::shared_ptr<std::mutex> mutex;
        {
            std::lock_guard lock(registry_mutex_);
            auto& slot = entries_[key];
            if (!slot) slot = std::make_shared<std::mutex>();
            mutex = slot;
        }
        return Guard(*this, std::move(key), std::move(mutex));
    }

private:
    void release(const std::string& key, std::shared_ptr<std::mutex> mutex) {
        std::lock_guard lock(registry_mutex_);
        mutex.reset();
        // Every copy is made and dropped under the registry mutex, so a count of one means
        // only the registry still holds it and nobody waits on it.
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.use_count() == 1) entries_.erase(it);
    }

    std::mutex registry_mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> entries_;
};

TempLocks& temp_locks() {
    static TempLocks locks;
    return locks;
}

// One spelling per file, so "a/x.json" and "a//x.json" wait for each other.
std::string lock_key(const std::filesystem::path& temp) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(temp, ec);
    if (ec) full = temp;
    return full.lexically_normal().string();
}

Result<void> write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp.replace_extension("tmp~");
    return temp;
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = temp_sibling(target);
    const auto guard = temp_locks().acquire(lock_key(temp));

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(CoreError::io_from_errno());

    Result<void> written = write_all(fd, bytes);
    if (!written) {
        ::close(fd);
        return written;
    }
    // A failed close can mean the bytes never reached the file (a full disk on some file
    // systems), so it fails the write. Linux releases the descriptor even then; no retry.
    if (::close(fd) != 0) return fail(CoreError::io_from_errno());

    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(CoreError::io_from_errno());
    return {};
}

}  // namespace core::library
