#include "core/library/hashes.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace core::library {
namespace {

constexpr std::size_t block_size = 1024 * 1024;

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
    auto bytes = read_whole_file(cache_file);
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
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return fail(CoreError::io_from_errno());
    const std::string name = file.filename().string();
    if (info.st_mtim.tv_sec < 0 || !text::valid_utf8(name)) return std::optional<std::string>();
    return std::optional<std::string>(name + "|" + std::to_string(static_cast<std::uint64_t>(info.st_size)) +
                                      "|" + nanoseconds_text(info.st_mtim));
}

Result<std::string> cached_file_hash(const std::filesystem::path& file) {
    auto known = file_cache_key(file);
    if (!known) return fail(std::move(known).error());

    const std::filesystem::path folder = file.parent_path();
    const std::string name = file.filename().string();
    std::error_code ec;
    const bool in_film = std::filesystem::is_regular_file(folder / "film.json", ec);
    if (!*known || !in_film) return file_sha256(file);

    const std::filesystem::path work = folder / ".work";
    const std::filesystem::path cache_file = work / "hashes.json";
    const std::string& key = **known;
    HashCache cache = load_hash_cache(cache_file);
    if (auto hit = cache.find(key); hit != cache.end()) return hit->second;

    auto hash = file_sha256(file);
    if (!hash) return hash;

    // One key per file name: the older keys of this name go ("a.wav|…", not "a.wav.bak|…").
    const std::string prefix = name + "|";
    for (auto it = cache.lower_bound(prefix); it != cache.end() && it->first.starts_with(prefix);)
        it = cache.erase(it);
    cache.emplace(key, *hash);
    if (make_film_subfolder(folder, work)) save_hash_cache(cache_file, cache);
    return hash;
}

}  // namespace core::library
