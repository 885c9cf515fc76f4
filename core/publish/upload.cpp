/*
 * Sends one file along one of two paths, chosen by the site's answer to a first GET. On one, the
 * file goes to the site in pieces, and the offset in each reply decides which bytes follow. On the
 * other, the site opens a multipart upload, signs an address for each part, and is told at the end
 * that the parts are in storage. Both paths share one Upload record and the same growing waits,
 * and both report progress after each accepted piece or part.
 */
#include "core/publish/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/http/status.hpp"
#include "core/text/fnv1a.hpp"
#include "core/text/utf8.hpp"

namespace core::publish {
namespace {

// The error of a file that ends before the bytes an upload must send from it.
class ShortFileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "upload"; }
    std::string message(int) const override {
        return "The file ended before the part the site asked for. Check that it was not changed, then resume.";
    }
};

// An error code keeps only a pointer to its category and compares categories by address, so there
// is one static instance that outlives every error made here.
CoreError short_file_error() {
    static const ShortFileCategory category;
    return CoreError::io(std::error_code(1, category));
}


// Owns a descriptor for the length of one upload and closes it on every return path. Copying is
// deleted because two owners would close the same descriptor twice. Reads name their own offset,
// so no file position has to be kept or restored between them.
class OpenFile {
public:
    // A failed open leaves -1 here and the reason in errno, so a caller that finds ok() false must
    // read errno before making another system call.
    explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Reads exactly `length` bytes at `offset` into `bytes`, using its room again where it has
    // enough; a file that ends first is the short-file error.
    Result<void> read_exactly(std::uint64_t offset, std::uint64_t length, std::string& bytes) const {
        bytes.resize(static_cast<std::size_t>(length));
        std::size_t got = 0;
        while (got < bytes.size()) {
            // pread may return fewer bytes than asked, so the loop goes on from `got` until the
            // buffer is full. A length of 0 skips the loop and succeeds with an empty buffer.
            const ssize_t n = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(CoreError::io_from_errno());
            if (n == 0) return fail(short_file_error());
            got += static_cast<std::size_t>(n);
        }
        return {};
    }
    // One read of at most `length` bytes from the start: what the file has, up to that.
    Result<std::string> read_head(std::size_t length) const {
        std::string bytes(length, '\0');
        ssize_t n;
        do {
            n = ::pread(fd_, bytes.data(), length, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail(CoreError::io_from_errno());
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }

private:
    int fd_;
};

// A missing key and a value of another kind, such as a string, both answer nullopt, so callers
// handle one case for any unusable field.
std::optional<std::uint64_t> unsigned_at(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* at = value.find(key);
    if (!at || at->kind() != json::JsonValue::Kind::unsigned_int) return std::nullopt;
    return at->as_unsigned();
}

std::optional<std::string> string_at(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* at = value.find(key);
    if (!at || !at->is_string()) return std::nullopt;
    return at->as_string();
}

// Waits before further attempt `attempt` (1 to 5): the first wait, doubled for each attempt after it.
Result<void> wait_before(int attempt, const PublishTimings& timings, const jobs::ControlReceiver& control) {
    // `attempt` must be at least 1, since a shift by a negative count is undefined. With a first
    // wait of 2000 ms, attempt 3 shifts by 2 and waits 8000 ms.
    const auto wait = timings.site_upload_retry * (1 << (attempt - 1));
    if (control.wait_for_pause(wait)) return fail(CoreError::paused());
    return {};
}

// What both ways of sending need. Most members are references to the arguments of
// site_upload_file, so a record must not outlive that call. `size` is measured once at the start;
// a file that shrinks later shows up as a short read.
struct Upload {
    const SiteSession& session;
    const std::filesystem::path& path;
    std::uint64_t size;
    std::string session_path;  // the upload session request's path and query
    const UploadProgress& progress;
    const PublishTimings& timings;
    const jobs::ControlReceiver& control;

    void report(double fraction) const {
        // An empty function is allowed and means nobody listens.
        if (progress) progress(static_cast<float>(fraction));
    }
};

// Each pass sends the piece at `offset`, then moves to wherever the site says. A file of 20 MiB
// from offset 0 goes out as 8, 8 and 4 MiB if every piece is taken whole. The upload ends only
// when a reply carries a name, so an offset equal to the size still sends an empty piece to get
// one.
Result<std::string> in_site_mode(const Upload& up, std::uint64_t offset) {
    OpenFile file(up.path);
    if (!file.ok()) return fail(CoreError::io_from_errno());
    int attempts = 0;
    int stalls = 0;
    std::string piece;
    for (;;) {
        // A site that asks for bytes past the end gets the short-file error, not a read of the
        // difference wrapped around.
        if (offset > up.size) return fail(short_file_error());
        if (auto read = file.read_exactly(offset, std::min(site_piece_bytes, up.size - offset), piece); !read)
            return fail(std::move(read).error());
        http::Request request =
            site_request(up.session, "POST", up.session_path + "&offset=" + std::to_string(offset));
        // The buffer is given away here, so every pass, a further attempt included, reads its
        // bytes from the file again. That is also needed because the offset may have changed after
        // a failure.
        request.body = std::move(piece);
        auto reply = site_send(std::move(request), up.control);
        if (reply) {
            if (auto name = string_at(reply->value, "name")) {
                up.report(1.0);
                return std::move(*name);
            }
            auto next = unsigned_at(reply->value, "offset");
            if (!next) return fail(CoreError::message("The site's upload reply made no sense."));
            // A site that keeps asking for the same bytes again would hold the upload for ever.
            stalls = *next > offset ? 0 : stalls + 1;
            // A reply that stays at the same offset or goes back counts as a stall. The fifth in a
            // row ends the upload, while any step forward sets the count back to 0.
            if (stalls >= upload_stalls) return fail(CoreError::message("The site's upload reply made no sense."));
            offset = *next;
            // The limit on further attempts is for failures between two accepted pieces, not for
            // the whole upload.
            attempts = 0;
            up.report(static_cast<double>(offset) / static_cast<double>(up.size));
            continue;
        }
        if (attempts >= upload_retries || !upload_error_is_retryable(reply.error()))
            return fail(std::move(reply).error());
        ++attempts;
        if (auto waited = wait_before(attempts, up.timings, up.control); !waited) return fail(std::move(waited).error());
        // After a failed send it is unknown how much the site took, so it is asked for its offset
        // before anything is sent again. A reply without an offset keeps the old one; an error
        // here ends the upload without another attempt.
        auto again = site_send(site_request(up.session, "GET", up.session_path), up.control);
        if (!again) return fail(std::move(again).error());
        if (auto resume = unsigned_at(again->value, "offset")) offset = *resume;
    }
}

// Puts one part into storage, with its further attempts; each attempt asks for a new address.
Result<void> put_part(const Upload& up, http::Request& put, std::uint64_t part, const std::string& name,
                      const std::string& upload_id) {
    // Counts from 0, so a part gets one first try and up to upload_retries more. A failure to sign
    // is returned at once and is not tried again here.
    for (int attempts = 0;; ++attempts) {
        json::Object sign;
        sign.set("action", "sign");
        sign.set("name", name);
        sign.set("part", part);
        sign.set("uploadId", upload_id);
        auto signed_url = site_post_json(up.session, "/api/upload/r2", json::JsonValue(std::move(sign)), up.control);
        if (!signed_url) return fail(std::move(signed_url).error());
        // No address is a PUT that cannot be made: an attempt without an answer.
        put.url = string_at(signed_url->value, "url").value_or("");
        // Storage answers a part with an empty body, or a short error document.
        constexpr std::uint64_t storage_reply_limit = 1'000'000;
        put.max_body_bytes = storage_reply_limit;
        auto reply = http::exchange(put, up.control);
        // Any other status falls through to the wait below and is tried again, with a newly signed
        // address.
        if (reply && reply->status >= 200 && reply->status <= 299) return {};
        if (!reply && reply.error().kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        if (!reply && reply.error().kind == http::Failure::Kind::TooLarge)
            return fail(CoreError::message(http::too_large_sentence("storage", reply.error())));
        // The file went wrong, not the network: another attempt would read it again in vain.
        if (!reply && reply.error().kind == http::Failure::Kind::File)
            return fail(CoreError::message(http::failure_sentence(reply.error())));
        if (attempts >= upload_retries) {
            if (!reply) return fail(site_unreachable_error(reply.error()));
            return fail(CoreError::message("Storage refused part " + std::to_string(part) + ": " +
                                           http::status_text(reply->status) + "."));
        }
        // One is added because wait_before counts further attempts from 1, while this loop's first
        // try is 0.
        if (auto waited = wait_before(attempts + 1, up.timings, up.control); !waited)
            return fail(std::move(waited).error());
    }
}

// The calls must keep this order: create gives the name, upload id and part size that every sign
// request and the final complete request depend on. Parts go one after another, and the first that
// fails for good ends the upload before complete is sent.
Result<std::string> in_storage_mode(const Upload& up) {
    OpenFile file(up.path);
    if (!file.ok()) return fail(CoreError::io_from_errno());
    auto head = file.read_head(12);
    if (!head) return fail(std::move(head).error());
    json::Array head_bytes;
    // Read as unsigned char so that bytes from 128 up are sent as 128 to 255, not as negative
    // numbers.
    for (unsigned char b : *head) head_bytes.emplace_back(static_cast<unsigned>(b));

    json::Object create;
    create.set("action", "create");
    create.set("head", std::move(head_bytes));
    create.set("total", up.size);
    auto created = site_post_json(up.session, "/api/upload/r2", json::JsonValue(std::move(create)), up.control);
    if (!created) return fail(std::move(created).error());
    const std::string name = string_at(created->value, "name").value_or("");
    const std::string storage_id = string_at(created->value, "uploadId").value_or("");
    std::uint64_t part_bytes = unsigned_at(created->value, "partSize").value_or(0);
    // A missing size and a size of 0 both become the default; 0 would divide by zero below.
    if (part_bytes == 0) part_bytes = default_part_bytes;

    // Rounds up so the remainder gets its own part: 40 MiB in parts of 16 MiB makes 3, the last
    // one 8 MiB.
    const std::uint64_t parts = up.size / part_bytes + (up.size % part_bytes != 0 ? 1 : 0);
    std::string held;  // the room of the part held in memory, used again for the next
    for (std::uint64_t k = 1; k <= parts; ++k) {
        // Part numbers start at 1 but offsets at 0, so part 3 of that example starts at 32 MiB.
        const std::uint64_t offset = (k - 1) * part_bytes;
        const std::uint64_t length = std::min(part_bytes, up.size - offset);
        // Storage is not the site: no cookie, no origin, no content type.
        http::Request put;
        put.method = "PUT";
        put.connect_limit = up.session.limits.connect;
        put.time_limit = up.session.limits.total;
        if (length <= held_part_bytes) {
            if (auto read = file.read_exactly(offset, length, held); !read) return fail(std::move(read).error());
            put.body = std::move(held);
        } else {
            put.body_file = up.path;
            put.body_file_offset = offset;
            put.body_file_length = length;
        }
        auto sent = put_part(up, put, k, name, storage_id);
        // Takes the buffer back so the next part can use its room again. After a part sent from
        // the file there is no body, and `held` is left empty.
        held = std::move(put.body);
        if (!sent) return fail(std::move(sent).error());
        up.report(static_cast<double>(k) / static_cast<double>(parts));
    }

    json::Object complete;
    complete.set("action", "complete");
    complete.set("name", name);
    complete.set("total", up.size);
    complete.set("uploadId", storage_id);
    auto completed = site_post_json(up.session, "/api/upload/r2", json::JsonValue(std::move(complete)), up.control);
    if (!completed) return fail(std::move(completed).error());
    // The name in the last reply wins; the one given at creation is used when that reply has none.
    return string_at(completed->value, "name").value_or(name);
}

}  // namespace

// The same path, size and time give the same id, which lets the site recognise an upload it
// already holds part of; a change in any of them starts a new one. Size 100 and time 5 for
// /v/a.mp4 hash the text "/v/a.mp4|100|5".
std::string upload_id(const std::filesystem::path& path, std::uint64_t size, std::uint64_t mtime_secs) {
    const std::string a = text::lossy_utf8(path.string()) + "|" + std::to_string(size) + "|" + std::to_string(mtime_secs);
    return text::fnv1a_64_hex(a) + text::fnv1a_64_hex("morvell|" + a);
}

std::uint64_t modified_seconds(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

Result<std::string> site_upload_file(const SiteSession& session, std::string_view kind,
                                     const std::filesystem::path& path, const UploadProgress& progress,
                                     const PublishTimings& timings, const jobs::ControlReceiver& control) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return fail(CoreError::io(ec));
    // Refused before any request, as the progress fractions divide by the size or by the number of
    // parts, and both would be 0.
    if (size == 0) return fail(CoreError::message(text::lossy_utf8(path.string()) + " is empty."));

    const Upload up{session,
                    path,
                    size,
                    "/api/upload?kind=" + std::string(kind) + "&id=" + upload_id(path, size, modified_seconds(path)) +
                        "&total=" + std::to_string(size),
                    progress,
                    timings,
                    control};
    auto opened = site_send(site_request(session, "GET", up.session_path), control);
    if (!opened) return fail(std::move(opened).error());
    const json::JsonValue* direct = opened->value.find("direct");
    // Only a boolean true picks storage; a missing field or another kind of value means the site
    // takes the bytes itself, from offset 0 if it names none.
    if (direct && direct->is_bool() && direct->as_bool()) return in_storage_mode(up);
    return in_site_mode(up, unsigned_at(opened->value, "offset").value_or(0));
}

}  // namespace core::publish
