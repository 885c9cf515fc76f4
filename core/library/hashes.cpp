#include "core/library/hashes.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace core::library {
namespace {

constexpr std::size_t block_size = 1024 * 1024;

// The coarsest tick of the file systems a film folder may lie on: FAT keeps times to two seconds.
constexpr std::uint64_t file_clock_tick_s = 2;

constexpr std::string_view hashed_at_suffix = "|hashed at";

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

CoreError digest_failure() {
    return CoreError::message("The file could not be hashed: SHA-256 is not available.");
}

// Nanoseconds since 1970 as a decimal, exact for any time the file system can hold.
std::string nanoseconds_text(const struct timespec& t) {
    if (t.tv_sec == 0) return std::to_string(t.tv_nsec);
    std::string nanos = std::to_string(t.tv_nsec);
    return std::to_string(t.tv_sec) + std::string(9 - nanos.size(), '0') + nanos;
}

// The file's key, and the whole second of its modification time.
struct FileStamp {
    std::optional<std::string> key;
    std::int64_t mtime_s = 0;
};

Result<FileStamp> stamp_of(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return fail(CoreError::io_from_errno());
    const std::string name = file.filename().string();
    FileStamp stamp{std::nullopt, info.st_mtim.tv_sec};
    if (info.st_mtim.tv_sec >= 0 && text::valid_utf8(name))
        stamp.key = name + "|" + std::to_string(static_cast<std::uint64_t>(info.st_size)) + "|" +
                    nanoseconds_text(info.st_mtim);
    return stamp;
}

// Whatever the file system, a write at `moment_s` or later leaves a time no earlier than a tick
// before it: a file whose time is earlier still was complete by that moment.
bool written_well_before(std::int64_t mtime_s, std::uint64_t moment_s) {
    return moment_s > file_clock_tick_s && mtime_s >= 0 &&
           static_cast<std::uint64_t>(mtime_s) < moment_s - file_clock_tick_s;
}

// Whether the moment stored beside the entry proves its hash current: taken well after the
// file's time, and not ahead of the clock (the clock was then set back since, and a write may
// have come back to the same second). An entry without one was kept by an earlier version.
bool entry_proven(const HashCache& cache, const std::string& key, std::int64_t mtime_s, std::uint64_t now_s) {
    auto at = cache.find(key + std::string(hashed_at_suffix));
    if (at == cache.end()) return false;
    std::uint64_t hashed_s = 0;
    const std::string& text = at->second;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hashed_s);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    return written_well_before(mtime_s, hashed_s) && hashed_s <= now_s;
}

}  // namespace

std::string sha256_digest(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha256_hex(std::string_view bytes) {
    return text::to_hex(sha256_digest(bytes));
}

Result<std::string> file_sha256(const std::filesystem::path& file) {
    FdCloser in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return fail(CoreError::io_from_errno());

    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail(digest_failure());
    std::vector<unsigned char> block(block_size);
    for (;;) {
        const ssize_t got = ::read(in.fd, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1)
            return fail(digest_failure());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return fail(digest_failure());
    return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

HashCache load_hash_cache(const std::filesystem::path& cache_file) {
    auto bytes = read_whole_file(cache_file, record_file_limit);
    if (!bytes) return {};
    auto cache = json::from_json_bytes<HashCache>(*bytes);
    if (!cache) return {};
    return std::move(cache).value();
}

void save_hash_cache(const std::filesystem::path& cache_file, const HashCache& cache) {
    auto text = json::to_compact_json(cache);
    if (text) (void)write_atomic(cache_file, *text);
}

Result<std::optional<std::string>> file_cache_key(const std::filesystem::path& file) {
    auto stamp = stamp_of(file);
    if (!stamp) return fail(std::move(stamp).error());
    return std::move(stamp->key);
}

Result<std::string> cached_file_hash(const std::filesystem::path& file) {
    // Taken before the file is looked at, so that whatever is written from here on has a time
    // of at least this moment less a tick.
    const std::uint64_t now_s = unix_now();
    auto stamp = stamp_of(file);
    if (!stamp) return fail(std::move(stamp).error());

    const std::filesystem::path folder = file.parent_path();
    const std::string name = file.filename().string();
    std::error_code ec;
    const bool in_film = std::filesystem::is_regular_file(folder / "film.json", ec);
    if (!stamp->key || !in_film) return file_sha256(file);

    const std::filesystem::path work = folder / ".work";
    const std::filesystem::path cache_file = work / "hashes.json";
    const std::string& key = *stamp->key;
    HashCache cache = load_hash_cache(cache_file);
    if (auto hit = cache.find(key); hit != cache.end() && entry_proven(cache, key, stamp->mtime_s, now_s))
        return hit->second;

    auto hash = file_sha256(file);
    if (!hash) return hash;

    // One entry per file name: the older keys of this name go ("a.wav|…", not "a.wav.bak|…"), also
    // when the new hash is not kept, so that no entry of a content gone is left to match later.
    const std::string prefix = name + "|";
    const std::size_t before = cache.size();
    for (auto it = cache.lower_bound(prefix); it != cache.end() && it->first.starts_with(prefix);)
        it = cache.erase(it);
    bool changed = cache.size() != before;
    if (written_well_before(stamp->mtime_s, now_s)) {
        cache.emplace(key, *hash);
        cache.emplace(key + std::string(hashed_at_suffix), std::to_string(now_s));
        changed = true;
    }
    if (changed && make_film_subfolder(folder, work)) save_hash_cache(cache_file, cache);
    return hash;
}

}  // namespace core::library
