/*
 * Carries out HTTP requests with libcurl and hands back either the reply or a failure worded for
 * the user. The public calls that use the network all end in run, which turns the request body
 * into pieces and then loops: build the headers, reset the easy handle, perform one round trip,
 * and either return or follow a redirect by hand with a changed Round. One BodyReader feeds the
 * uploads of all rounds and is rewound before each, while a Hop gathers what a single round
 * receives. A download is written under a temporary name and renamed onto its target only when the
 * whole body is there. The job's control is checked before each round and watched during it, so a
 * pause ends the exchange early.
 */
#include "core/http/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "core/http/charset.hpp"
#include "core/library/atomic_write.hpp"
#include "core/text/case.hpp"

namespace core::http {
namespace {

using Clock = std::chrono::steady_clock;

// Ten redirects are followed and the eleventh fails, so one exchange makes at most eleven round
// trips.
constexpr int max_redirects = 10;
// libcurl's own limit for connecting when none is set.
constexpr std::chrono::milliseconds curl_default_connect_limit{300'000};
// The longest one wait on the network lasts before the transfer is driven again; libcurl shortens
// it to its own timers, and the job's control wakes it at once.
constexpr int network_wait_ms = 10'000;
// The size of libcurl's upload buffer for large bodies (it takes at most 2 MiB).
constexpr std::uint64_t upload_buffer_bytes = 1024 * 1024;

// libcurl's global setup has to be done once before the handles are used. Jobs may send their
// first requests at the same moment, so call_once lets one thread do it while the others wait for
// it to finish.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters tie each libcurl object to its own release function, so the many early returns
// below free what they hold.
struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiCleanup {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCleanup {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;

// Header names differ by ASCII case only, so "Content-Type" and "content-type" are the same header
// here.
bool same_name(std::string_view a, std::string_view b) { return text::ascii_lower_case(a) == text::ascii_lower_case(b); }

// Takes the error number as a value because errno may be changed by the next system call. 13 gives
// "Permission denied (os error 13)" on Linux.
std::string os_error_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// `answered` records that the server had begun to reply before things went wrong. The reason
// starts in lower case and has no full stop; failure_sentence adds both when it becomes a
// sentence.
Failure make_failure(Failure::Kind kind, std::string reason, bool answered = false) {
    Failure f;
    f.kind = kind;
    f.answered = answered;
    f.reason = std::move(reason);
    return f;
}

Failure paused_failure() { return make_failure(Failure::Kind::Paused, "the job was paused"); }

// "30 seconds", "1 second", "0.25 seconds".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    std::string number = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        // The remainder is padded to three digits before its trailing zeros go, otherwise 1050 ms
        // would read as 1.5. With the padding it is "050", then "05", giving "1.05 seconds".
        std::snprintf(fraction, sizeof fraction, "%03lld", static_cast<long long>(ms % 1000));
        std::string digits = fraction;
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        number += "." + digits;
    }
    return number + (ms == 1000 ? " second" : " seconds");
}

// The parts of an address that decide where it goes; none when it is not an http(s) address.
struct Place {
    // Held in lower case, so it can be compared directly; the host below is kept as written and
    // must be lowered by whoever compares it.
    std::string scheme;
    std::string host;
    std::string port;
};

// Parses the address with libcurl's own URL parser. An address without a scheme is refused,
// because no flag asks for one to be guessed.
std::optional<Place> place_of(const std::string& url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        // The text is allocated by libcurl, so it is copied and then released with curl_free.
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string out = text;
        curl_free(text);
        return out;
    };
    Place p;
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty()) return std::nullopt;
    p.scheme = text::ascii_lower_case(*scheme);
    if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
    p.host = *host;
    p.port = port.value_or("");
    return p;
}

// Scheme, host and port must all agree. A move from http to https on the same host is therefore
// another origin, and run drops headers on the way there.
bool same_origin(const Place& a, const Place& b) {
    return a.scheme == b.scheme && text::ascii_lower_case(a.host) == text::ascii_lower_case(b.host) && a.port == b.port;
}

// A list of what may go along to another origin, not of what may not: Authorization, Cookie or a
// service's own key header all fall outside it. A header added to requests is dropped on such a
// redirect unless it is named here.
bool carries_no_credentials(std::string_view name) {
    static constexpr std::array<std::string_view, 5> safe = {"accept", "accept-language", "content-language",
                                                             "content-type", "user-agent"};
    const std::string n = text::ascii_lower_case(name);
    return std::find(safe.begin(), safe.end(), n) != safe.end();
}

// A CR or LF inside a header would end its line and begin another one. The length 3 is given
// because the literal holds a NUL, at which a plain C string would stop.
bool header_text_is_sendable(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// ---- Request bodies --------------------------------------------------------------------------

// A body is read in order from pieces: bytes held here, or a stretch of a file read when reached.
struct Piece {
    std::string bytes;
    // Bytes the request holds, read in place of `bytes` so that a large body is not copied.
    const std::string* held = nullptr;
    // When this is set it wins over both kinds of bytes. The file is not opened until the reader
    // reaches the piece, so a large upload is never held in memory.
    std::optional<std::filesystem::path> file;
    // Where the stretch begins in the file.
    std::uint64_t start = 0;
    // Must be set by whoever makes the piece, whatever its source: read goes by this number alone,
    // and the announced length is the sum of them.
    std::uint64_t size = 0;
};

// The reading position is index_ (which piece) and offset_ (how far into it). At most one file is
// open at a time, the one of the current piece, and the reader owns its descriptor.
class BodyReader {
public:
    explicit BodyReader(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
        for (const auto& p : pieces_) size_ += p.size;
    }
    // Two copies would both close the same descriptor, so copying is ruled out.
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;
    ~BodyReader() { close_file(); }

    std::uint64_t size() const { return size_; }
    const std::optional<Failure>& failure() const { return failure_; }

    // Returns the bytes placed in `out`, 0 at the end, or CURL_READFUNC_ABORT.
    std::size_t read(char* out, std::size_t room) {
        while (index_ < pieces_.size()) {
            Piece& piece = pieces_[index_];
            const std::uint64_t left = piece.size - offset_;
            // A used-up piece is stepped over inside the loop, since returning 0 would tell
            // libcurl that the whole body is finished. A form field with an empty value is a piece
            // of size 0 and passes through here too.
            if (left == 0) {
                close_file();
                ++index_;
                offset_ = 0;
                continue;
            }
            // The smaller of the two is taken in 64 bits before narrowing. It also keeps a file
            // that has grown since it was measured from sending more than was announced.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
            if (!piece.file) {
                const std::string& bytes = piece.held ? *piece.held : piece.bytes;
                std::copy_n(bytes.data() + offset_, n, out);
                offset_ += n;
                return n;
            }
            if (fd_ < 0) {
                // O_CLOEXEC keeps the descriptor out of any child program started while the upload
                // runs.
                fd_ = ::open(piece.file->c_str(), O_RDONLY | O_CLOEXEC);
                if (fd_ < 0) return abort_with(*piece.file, os_error_text(errno));
                if (piece.start + offset_ > 0 &&
                    ::lseek(fd_, static_cast<off_t>(piece.start + offset_), SEEK_SET) < 0) {
                    return abort_with(*piece.file, os_error_text(errno));
                }
            }
            ssize_t got;
            do {
                got = ::read(fd_, out, n);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return abort_with(*piece.file, os_error_text(errno));
            // A file that shrank after its size was taken would leave the announced length unmet.
            if (got == 0) return abort_with(*piece.file, "it became shorter while it was sent");
            // A read may bring fewer bytes than asked for; only what came is counted, and
            // libcurl's next call goes on from there.
            offset_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        return 0;
    }

    // Puts the reader back to the first byte. It runs before each round and when libcurl retries,
    // and it clears the old failure so that an earlier attempt's trouble is not reported for a
    // later one.
    void rewind() {
        close_file();
        index_ = 0;
        offset_ = 0;
        failure_.reset();
    }

private:
    // libcurl learns only that the callback gave up, so the real reason is kept in failure_, where
    // run looks before it words libcurl's own code.
    std::size_t abort_with(const std::filesystem::path& path, const std::string& why) {
        failure_ =
            make_failure(Failure::Kind::File, "the file " + path.string() + " could not be sent: " + why);
        close_file();
        return CURL_READFUNC_ABORT;
    }
    void close_file() {
        // Setting fd_ to -1 lets this be called again without closing a number that may by then
        // belong to another file.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    std::size_t index_ = 0;
    std::uint64_t offset_ = 0;
    int fd_ = -1;
    std::optional<Failure> failure_;
};

// The content is not searched for the boundary; 32 random hex digits (128 bits) make a clash
// practically impossible. With its 12-character prefix the boundary has 44 characters, within the
// 70 that multipart allows.
std::string random_boundary() {
    std::random_device device;
    std::string out = "----morvell-";
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) out += hex[device() % 16];
    return out;
}

// Quotes, CR and LF in a name cannot stand inside the quoted disposition parameters; browsers
// write them percent-encoded, and form readers expect that.
std::string disposition_quoted(std::string_view s) {
    std::string out;
    // A file name such as my"clip.mp4 becomes my%22clip.mp4. Everything else, a percent sign
    // included, passes unchanged.
    for (char c : s) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Each part becomes three pieces (its headers, its content, a line break) and one closing piece
// ends the form, so two parts give seven. The boundary must be the one run puts in the
// Content-Type header, or the receiver cannot split the body.
Expected<std::vector<Piece>, Failure> form_pieces(const std::vector<FormPart>& form,
                                                  const std::string& boundary) {
    std::vector<Piece> pieces;
    for (const FormPart& part : form) {
        std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                           disposition_quoted(part.name) + "\"";
        if (part.file_name) head += "; filename=\"" + disposition_quoted(*part.file_name) + "\"";
        head += "\r\n";
        if (part.content_type) head += "Content-Type: " + *part.content_type + "\r\n";
        head += "\r\n";
        Piece h;
        // The size is read before the text is moved away.
        h.size = head.size();
        h.bytes = std::move(head);
        pieces.push_back(std::move(h));

        Piece content;
        if (part.file) {
            std::error_code ec;
            // The file is measured now because its size goes into the announced length, while its
            // bytes are read during the upload. If it shrinks in between, BodyReader::read gives
            // the upload up.
            const auto size = std::filesystem::file_size(*part.file, ec);
            if (ec) {
                return fail(make_failure(Failure::Kind::File, "the file " + part.file->string() +
                                                                  " could not be sent: " + ec.message()));
            }
            content.file = part.file;
            content.size = size;
        } else {
            content.size = part.bytes.size();
            content.bytes = part.bytes;
        }
        pieces.push_back(std::move(content));

        Piece end;
        end.bytes = "\r\n";
        end.size = 2;
        pieces.push_back(std::move(end));
    }
    // The two extra dashes mark the end of the form; without them a receiver may take the body for
    // one that was cut off.
    Piece close;
    close.bytes = "--" + boundary + "--\r\n";
    close.size = close.bytes.size();
    pieces.push_back(std::move(close));
    return pieces;
}

// libcurl calls back through a plain function pointer, so the reader travels as the user pointer
// that set_method registers.
std::size_t on_read(char* out, std::size_t size, std::size_t count, void* user) {
    return static_cast<BodyReader*>(user)->read(out, size * count);
}

// Needed when libcurl finds that a connection died after part of the body had gone out: it can
// send the request again only if the body can start over.
int on_seek(void* user, curl_off_t offset, int origin) {
    // libcurl only ever asks to start over (a retried connection).
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<BodyReader*>(user)->rewind();
    return CURL_SEEKFUNC_OK;
}

// ---- Replies ---------------------------------------------------------------------------------

bool is_redirect(int status) {
    // Other 3xx codes, such as 300 and 304, are handed back as ordinary replies.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one round trip gathers while libcurl runs it.
struct Hop {
    bool follow_redirects = true;
    // Stays 0 until a status line arrives, which is how curl_failure_of tells a server that never
    // answered from one that broke off.
    int status = 0;
    std::vector<Header> headers;
    std::string body;

    // The request's cap on the body and its listener (both may be unset).
    std::optional<std::uint64_t> max_body;
    // Points at the request's own function object, which may itself be empty, so on_write tests
    // both the pointer and the function.
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>* on_body = nullptr;
    std::uint64_t body_bytes = 0;
    // Set when on_write refuses a body. libcurl reports the same write error for this and for a
    // failed file, so run reads this flag to tell them apart.
    bool too_large = false;
    // When a byte last arrived (or the round began): a stalled transfer is told from the others by it.
    Clock::time_point last_byte = Clock::now();

    // Set for a download: the temporary file the body of a 2xx reply goes into.
    const std::filesystem::path* temp = nullptr;
    // The file the user knows the download by, for messages.
    const std::filesystem::path* target = nullptr;
    int fd = -1;
    // Only a file this round made is removed: the temporary name may be another writer's too.
    bool created = false;
    std::optional<Failure> file_failure;

    // A redirect status without a Location header leads nowhere and counts as an ordinary reply.
    // The answer depends on status and headers, so it holds only once the header lines have been
    // read.
    bool will_redirect() const {
        return follow_redirects && is_redirect(status) && find_header(headers, "location").has_value();
    }
    // For a download only a 2xx body goes to disk. An error page stays in memory, where the caller
    // can read it, and the target is left as it was.
    bool to_file() const { return temp != nullptr && status >= 200 && status < 300; }
    bool success() const { return status >= 200 && status < 300; }

    // The length the reply announced, when it gave a plain decimal one.
    std::optional<std::uint64_t> announced_length() const {
        auto text = find_header(headers, "content-length");
        // Nineteen digits are at most 9,999,999,999,999,999,999, which still fits in 64 bits, so
        // std::stoull cannot overflow here. Anything longer or not purely digits counts as no
        // announcement.
        if (!text || text->empty() || text->size() > 19 || text->find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoull(*text);
    }

    // Called for each block of the body, it opens the file the first time and then just says yes.
    // The mode 0666 is narrowed by the user's umask, as for any new file.
    bool open_file() {
        if (fd >= 0) return true;
        fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            file_failure = make_failure(
                Failure::Kind::File,
                "the file " + target->string() + " could not be written: " + os_error_text(errno), true);
            return false;
        }
        created = true;
        return true;
    }
    bool write_file(const char* data, std::size_t n) {
        // write may take only part of the block, so the rest is offered again until nothing is
        // left.
        while (n > 0) {
            const ssize_t written = ::write(fd, data, n);
            if (written < 0) {
                if (errno == EINTR) continue;
                file_failure = make_failure(
                    Failure::Kind::File,
                    "the file " + target->string() + " could not be written: " + os_error_text(errno), true);
                return false;
            }
            data += written;
            n -= static_cast<std::size_t>(written);
        }
        return true;
    }
    // Closes the file, reporting a failed close: on some file systems that is where a full disk shows.
    bool close_file() {
        if (fd < 0) return true;
        const int rc = ::close(fd);
        // Cleared even when the close failed, so that discard_file does not close the same number
        // a second time.
        fd = -1;
        if (rc != 0) {
            file_failure = make_failure(
                Failure::Kind::File,
                "the file " + target->string() + " could not be written: " + os_error_text(errno), true);
            return false;
        }
        return true;
    }
    // Called on the failure paths whether or not a file was opened. Once the rename has succeeded
    // it must not be called, because the temporary name is no longer this round's.
    void discard_file() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (created) ::unlink(temp->c_str());
        created = false;
    }
};

// libcurl calls this once for each complete header line, the blank one at the end included.
// Returning anything but n would abort the transfer, so lines of no use are still reported as
// taken.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    hop->last_byte = Clock::now();
    // The data has no terminating NUL, so its length has to be carried along.
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: an interim 100 reply, or the next round of a retried request.
        hop->headers.clear();
        // In "HTTP/1.1 404 Not Found" the three characters after the first space are "404". A line
        // without a space leaves the status at 0.
        const auto space = line.find(' ');
        hop->status =
            space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return n;
    }
    if (line.empty()) return n;
    if ((line.front() == ' ' || line.front() == '\t') && !hop->headers.empty()) {
        // An old-style folded line continues the header before it.
        const auto start = line.find_first_not_of(" \t");
        hop->headers.back().value += " " + std::string(line.substr(start));
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated headers are kept as separate entries in the order they came; find_header returns
    // the first of them.
    hop->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    hop->last_byte = Clock::now();
    if (hop->will_redirect()) return n;  // the body of a redirect that is followed is of no use
    // A body announced longer than the cap is refused before any of it is kept.
    const auto announced = hop->max_body ? hop->announced_length() : std::nullopt;
    if ((announced && *announced > *hop->max_body) ||
        (hop->max_body && n > *hop->max_body - std::min(*hop->max_body, hop->body_bytes))) {
        // The room left is the cap less what was already kept: with a cap of 1000 and 900 bytes
        // in, a block of 100 passes and one of 101 ends the transfer. The std::min in the test
        // keeps that subtraction from wrapping below zero.
        hop->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    hop->body_bytes += n;
    if (hop->to_file()) {
        if (!hop->open_file() || !hop->write_file(data, n)) return CURL_WRITEFUNC_ERROR;
    } else {
        hop->body.append(data, n);
    }
    // The listener hears of a block only after it has been kept, and only for a 2xx reply, so an
    // error page does not count as progress. The total is none when the server announced no
    // length.
    if (hop->on_body && *hop->on_body && hop->success()) (*hop->on_body)(n, hop->announced_length());
    return n;
}

// ---- Running one round trip ------------------------------------------------------------------

struct Performed {
    // Has no meaning when paused is set, since the transfer was then dropped before it had a
    // result.
    CURLcode code = CURLE_OK;
    bool paused = false;
};

// Drives the transfer through a multi handle whose waits also watch the job's control, so a pause
// ends the transfer the moment it is asked, whatever the network does.
Performed perform(CURL* easy, const jobs::ControlReceiver& control) {
    Performed out;
    Multi multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        out.code = CURLE_OUT_OF_MEMORY;
        return out;
    }
    for (;;) {
        int running = 0;
        // Does whatever can be done without waiting, which includes running the header, read and
        // write callbacks on this thread. A failure of the multi handle itself is reported as out
        // of memory here and below.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            out.code = CURLE_OUT_OF_MEMORY;
            break;
        }
        // Nothing running means the transfer ended, well or badly; which of the two is told only
        // by the message queue.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
            }
            break;
        }
        // Asked after the check for the end, so a transfer that has just finished is returned as
        // finished even if a pause came at the same moment.
        if (control.pause_requested()) {
            out.paused = true;
            break;
        }
        // With the control's descriptor in the wait, a pause request wakes the poll at once. A
        // negative descriptor means there is none to watch, and the wait then relies on its time
        // limit.
        curl_waitfd wake{control.wake_fd(), CURL_WAIT_POLLIN, 0};
        const bool watch = wake.fd >= 0;
        // A negative limit means the control sets none of its own, so the ten-second one applies.
        const int limit = control.poll_limit_ms() < 0 ? network_wait_ms : control.poll_limit_ms();
        if (curl_multi_poll(multi.get(), watch ? &wake : nullptr, watch ? 1u : 0u, limit, nullptr) != CURLM_OK) {
            out.code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    // The easy handle belongs to run, which still asks it for details afterwards, so it is taken
    // out before the multi handle is destroyed at the return.
    curl_multi_remove_handle(multi.get(), easy);
    return out;
}

// The failed certificate check and the unreadable certificate list are missing here because
// curl_failure_of words them separately before it asks this.
bool is_tls_error(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// libcurl counts a stall in whole seconds: a part of one counts as one.
std::chrono::milliseconds stall_seconds(std::chrono::milliseconds limit) {
    // Rounds up, so 1500 ms becomes 2 seconds. The least is 1, because a time of 0 would switch
    // libcurl's stall check off.
    const auto seconds = std::max<long long>(1, (limit.count() + 999) / 1000);
    return std::chrono::milliseconds(seconds * 1000);
}

std::string first_lower(std::string s) {
    // "Failed sending data" becomes "failed sending data", to stand in mid-sentence, but "SSL
    // connect error" keeps its capitals because the second letter is a capital as well.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    }
    return s;
}

// Borrowed pointers to what run holds, good only for the length of the call.
struct FailureContext {
    const Request* request = nullptr;
    const std::string* host = nullptr;
    const char* error_buffer = nullptr;
    std::optional<Clock::time_point> deadline;
};

Failure curl_failure_of(CURLcode code, CURL* easy, const Hop& hop, const FailureContext& ctx) {
    const std::string& host = *ctx.host;
    const bool answered = hop.status > 0;
    // libcurl writes a specific text into the buffer for some failures only. The buffer starts
    // filled with zeros, so an empty one means the general text for the code has to do.
    const std::string detail = ctx.error_buffer && ctx.error_buffer[0]
                                   ? std::string(ctx.error_buffer)
                                   : std::string(curl_easy_strerror(code));
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return make_failure(Failure::Kind::Connect, "no server named " + host + " could be found");
        case CURLE_COULDNT_CONNECT: {
            long os_error = 0;
            // libcurl has one code for all failed connections; the system's error number singles
            // out the refused ones.
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
            if (os_error == ECONNREFUSED) {
                return make_failure(Failure::Kind::Connect,
                                    "the server at " + host + " refused the connection");
            }
            return make_failure(Failure::Kind::Connect, "no connection could be made to " + host);
        }
        case CURLE_OPERATION_TIMEDOUT: {
            // libcurl reports all time limits with one code, so the one that ran out is worked out
            // from the clock. The remaining time was cut to whole milliseconds when it was set, so
            // the timer can fire just before the deadline; the 20 ms allow for that.
            const bool whole_ran_out =
                ctx.deadline && Clock::now() + std::chrono::milliseconds(20) >= *ctx.deadline;
            if (!whole_ran_out && ctx.request->stall_limit &&
                Clock::now() + std::chrono::milliseconds(20) - hop.last_byte >= stall_seconds(*ctx.request->stall_limit)) {
                // The sentence states the rounded limit that libcurl really used: for 1500 ms it
                // says 2 seconds.
                const auto limit = stall_seconds(*ctx.request->stall_limit);
                if (answered) {
                    return make_failure(Failure::Kind::Timeout,
                                        "nothing more came from " + host + " for " + seconds_text(limit), true);
                }
                return make_failure(Failure::Kind::Timeout,
                                    "the server at " + host + " did not answer within " + seconds_text(limit));
            }
            // Once the reply had begun, the limit on the whole exchange is the one to name. With a
            // time_limit of one minute this reads "did not come in whole within 60 seconds".
            if (answered && ctx.request->time_limit) {
                return make_failure(Failure::Kind::Timeout,
                                    "the reply from " + host + " did not come in whole within " +
                                        seconds_text(*ctx.request->time_limit),
                                    true);
            }
            // The whole-exchange limit when it has run out, else the one for connecting.
            const auto limit = whole_ran_out
                                   ? *ctx.request->time_limit
                                   : ctx.request->connect_limit.value_or(curl_default_connect_limit);
            return make_failure(Failure::Kind::Timeout,
                                "the server at " + host + " did not answer within " + seconds_text(limit),
                                answered);
        }
        case CURLE_PEER_FAILED_VERIFICATION:
            return make_failure(Failure::Kind::Tls,
                                "the certificate of " + host + " could not be verified (" + detail + ")");
        case CURLE_SSL_CACERT_BADFILE:
            return make_failure(Failure::Kind::Tls,
                                "the list of trusted certificates could not be read (" + detail + ")");
        case CURLE_GOT_NOTHING:
            return make_failure(Failure::Kind::Broken,
                                "the server at " + host + " closed the connection without answering");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return make_failure(Failure::Kind::Broken,
                                answered ? "the connection to " + host + " broke off while the reply was read"
                                         : "the connection to " + host + " broke off before an answer came",
                                answered);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return make_failure(Failure::Kind::Broken,
                                "the server at " + host + " sent a reply that could not be read", answered);
        default:
            break;
    }
    if (is_tls_error(code)) {
        return make_failure(Failure::Kind::Tls,
                            "no secure connection could be made to " + host + " (" + detail + ")");
    }
    return make_failure(Failure::Kind::Broken,
                        "the request to " + host + " failed: " + first_lower(curl_easy_strerror(code)),
                        answered);
}

Failure curl_failure(CURLcode code, CURL* easy, const Hop& hop, const FailureContext& ctx) {
    Failure failure = curl_failure_of(code, easy, hop, ctx);
    // The status is passed on only for failures marked as answered, so one that came before the
    // reply carries none from here.
    if (failure.answered) failure.status = hop.status;
    return failure;
}

// The request as it goes to one address: a redirect may change all three.
struct Round {
    std::string url;
    std::string method;
    std::vector<Header> headers;
    // Goes false when a redirect turns the request into a GET; the BodyReader keeps its pieces but
    // is no longer asked for them.
    bool has_body = false;
};

bool method_is(const std::string& method, std::string_view name) { return method == name; }

// A round goes out with a body (perhaps an empty one) when it has one or its method carries one.
bool sends_body(const Round& round) {
    // A PUT or POST without content still goes out with a length of 0, and a GET that was given
    // content sends it. Methods are compared by exact case, as HTTP treats them.
    const std::string& m = round.method;
    const bool bodiless =
        method_is(m, "GET") || method_is(m, "HEAD") || method_is(m, "DELETE") || method_is(m, "OPTIONS");
    return round.has_body || !bodiless;
}

// Expects a handle that was just reset: each branch sets only what its own method needs and clears
// nothing a previous round left.
void set_method(CURL* easy, const Round& round, BodyReader* body) {
    const std::string& m = round.method;
    if (sends_body(round)) {
        // The upload path of a POST carries any method's body; an empty one still states its length.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, body);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, body);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(round.has_body ? body->size() : 0));
        // A large body goes in large reads: libcurl's own 64 KiB make a video's upload a
        // fifth slower than the network allows.
        if (body->size() > upload_buffer_bytes)
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(upload_buffer_bytes));
        // Changes only the method word in the request line; the upload still runs as a POST does.
        if (!method_is(m, "POST")) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (method_is(m, "GET")) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method_is(m, "HEAD")) {
        // Naming HEAD as a custom method would not do, since libcurl would then wait for a body
        // that never comes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
}

// Builds the list for one round, and is run again after each redirect because the headers may have
// changed. The list must stay alive until the transfer ends, as libcurl does not copy it.
Expected<Slist, Failure> header_list(const Round& round, const std::string& host) {
    Slist list;
    auto add = [&](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        // The append returns the head of the list it was given, now longer. The old pointer is let
        // go first, since reset would otherwise free the very list that was just extended. If the
        // append fails, the old list is still owned and is freed as usual.
        list.release();
        list.reset(next);
        return true;
    };
    bool has_content_type = false;
    for (const Header& h : round.headers) {
        if (h.name.empty() || h.name.find(':') != std::string::npos || !header_text_is_sendable(h.name) ||
            !header_text_is_sendable(h.value)) {
            return fail(make_failure(Failure::Kind::Invalid,
                                     "the request to " + host + " has a header that cannot be sent"));
        }
        if (same_name(h.name, "content-type")) has_content_type = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
            return fail(make_failure(Failure::Kind::Invalid,
                                     "the request to " + host + " could not be put together"));
        }
    }
    // libcurl would label a body, an empty one too, as a URL-encoded form; a body without a type
    // goes without one.
    if (sends_body(round) && !has_content_type) add("Content-Type:");
    // Waiting for "100 Continue" before a large body only costs a second on servers that never send it.
    add("Expect:");
    return list;
}

// The one path behind both kinds of call: with no target the body stays in memory, with one a 2xx
// body goes to that file. An error status from the server is returned as a reply, not as a
// failure.
Expected<Response, Failure> run(const Request& request, const std::filesystem::path* target,
                                const jobs::ControlReceiver& control) {
    if (control.pause_requested()) return fail(paused_failure());

    auto place = place_of(request.url);
    if (!place) {
        return fail(
            make_failure(Failure::Kind::Invalid, "the address to send the request to is not a web address"));
    }
    if (request.https_only && place->scheme != "https") {
        return fail(
            make_failure(Failure::Kind::Invalid, "the address to send the request to is not an https address"));
    }

    Round round;
    round.url = request.url;
    round.method = request.method.empty() ? "GET" : request.method;
    round.headers = request.headers;

    std::vector<Piece> pieces;
    // Only one source of the body is used: a form comes before a file, and a file before plain
    // bytes.
    if (!request.form.empty()) {
        const std::string boundary = random_boundary();
        auto made = form_pieces(request.form, boundary);
        if (!made) return fail(std::move(made).error());
        pieces = std::move(made).value();
        // Replaces any Content-Type the caller set, because the header has to name the boundary
        // just made.
        set_header(round.headers, "Content-Type", "multipart/form-data; boundary=" + boundary);
        round.has_body = true;
    } else if (request.body_file) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(*request.body_file, ec);
        if (ec) {
            return fail(make_failure(Failure::Kind::File, "the file " + request.body_file->string() +
                                                              " could not be sent: " + ec.message()));
        }
        const std::uint64_t offset = request.body_file_offset;
        // The offset is tested first so that size - offset cannot wrap. For a file of 1000 bytes
        // and an offset of 800, a length of 300 is refused because only 200 bytes are left.
        if (offset > size || (request.body_file_length && *request.body_file_length > size - offset)) {
            return fail(make_failure(Failure::Kind::File, "the file " + request.body_file->string() +
                                                              " could not be sent: it is shorter than the "
                                                              "part that was to be sent"));
        }
        Piece all;
        all.file = request.body_file;
        all.start = offset;
        all.size = request.body_file_length.value_or(size - offset);
        pieces.push_back(std::move(all));
        round.has_body = true;
    } else if (!request.body.empty()) {
        Piece all;
        // Borrowed, not copied: the request must stay unchanged until this function returns.
        all.held = &request.body;
        all.size = request.body.size();
        pieces.push_back(std::move(all));
        round.has_body = true;
    }
    BodyReader body(std::move(pieces));

    global_init();
    Easy easy(curl_easy_init());
    if (!easy)
        return fail(
            make_failure(Failure::Kind::Broken, "the request to " + place->host + " could not be started"));

    std::optional<Clock::time_point> deadline;
    // Fixed once, before the first round, so redirects share a single allowance: if the first
    // round takes 4 of 10 seconds, the next gets 6.
    if (request.time_limit) deadline = Clock::now() + *request.time_limit;

    std::optional<std::filesystem::path> temp;
    if (target) temp = library::temp_sibling(*target);

    for (int redirects = 0;; ++redirects) {
        if (control.pause_requested()) return fail(paused_failure());

        auto headers = header_list(round, place->host);
        if (!headers) return fail(std::move(headers).error());

        // Made anew each round, so the status, headers and byte count of a redirect do not leak
        // into the reply that follows it.
        Hop hop;
        hop.follow_redirects = request.follow_redirects;
        hop.max_body = request.max_body_bytes;
        hop.on_body = &request.on_body;
        if (temp) {
            hop.temp = &*temp;
            hop.target = target;
        }
        body.rewind();
        std::array<char, CURL_ERROR_SIZE> error_buffer{};

        CURL* e = easy.get();
        // Drops all options of the round before, so each option below must be set again after this
        // line. Open connections and the name cache are not touched by it.
        curl_easy_reset(e);
        curl_easy_setopt(e, CURLOPT_URL, round.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
        // Redirects are followed by the loop itself, which checks each new address and takes
        // headers away when the origin changes.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its time limits, which does not work in a program
        // with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (request.ca_file) {
            // The request's certificate list takes the place of the system's. The folder is
            // cleared as well, or certificates in a default folder would still count.
            curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file->c_str());
            curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        }
        // A User-Agent header in the request replaces this one, because headers from the list win
        // over libcurl's own.
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Morvell");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer.data());
        // Zero would mean libcurl's default of 300 seconds, so a limit of 0 is sent as 1 ms.
        if (request.connect_limit) {
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(std::max<long long>(1, request.connect_limit->count())));
        }
        if (request.stall_limit) {
            // Less than one byte a second for the whole of the time below means that nothing moved
            // at all.
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(stall_seconds(*request.stall_limit).count() / 1000));
        }
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // When the deadline has already passed, the rest is zero or negative; zero would mean
            // no limit, so 1 ms is set and the round times out almost at once.
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
        }
        set_method(e, round, &body);

        const Performed done = perform(e, control);
        if (done.paused) {
            hop.discard_file();
            return fail(paused_failure());
        }
        // A callback that stops the transfer leaves only a general code in libcurl. What the
        // callbacks noted is therefore asked first (the cap, the written file, the file being
        // sent), and libcurl's code is worded only when none of them explains the end.
        if (done.code != CURLE_OK) {
            hop.discard_file();
            if (hop.too_large) {
                Failure failure = make_failure(Failure::Kind::TooLarge,
                                               "the reply from " + place->host + " is larger than " +
                                                   std::to_string(*request.max_body_bytes) + " bytes",
                                               true);
                failure.max_body_bytes = *request.max_body_bytes;
                return fail(std::move(failure));
            }
            if (hop.file_failure) return fail(*hop.file_failure);
            if (body.failure()) return fail(*body.failure());
            FailureContext ctx{&request, &place->host, error_buffer.data(), deadline};
            return fail(curl_failure(done.code, e, hop, ctx));
        }

        if (hop.will_redirect()) {
            char* next_url = nullptr;
            // libcurl resolves the Location against the current address, so a relative one such as
            // /login comes back whole. The text belongs to the handle and is lost at the next
            // reset, which is why it is copied into round.url before the loop goes on.
            curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next_url);
            if (next_url) {
                if (redirects == max_redirects) {
                    return fail(make_failure(Failure::Kind::Broken, "the server at " + place->host +
                                                                        " redirected the request more than " +
                                                                        std::to_string(max_redirects) +
                                                                        " times"));
                }
                auto next_place = place_of(next_url);
                if (!next_place) {
                    return fail(
                        make_failure(Failure::Kind::Broken,
                                     "the server at " + place->host +
                                         " redirected the request to an address that is not a web address"));
                }
                if (request.https_only && next_place->scheme != "https") {
                    return fail(make_failure(Failure::Kind::Broken,
                                             "the server at " + place->host +
                                                 " redirected the request to an address that is not https"));
                }
                // A 303 turns any method but HEAD into GET, and a 301 or 302 does so for POST
                // alone, as browsers do. A PUT answered with 302, or any request answered with 307
                // or 308, is sent again with its method and body.
                const bool to_get = (hop.status == 303 && round.method != "HEAD") ||
                                    ((hop.status == 301 || hop.status == 302) && round.method == "POST");
                if (to_get) {
                    round.method = "GET";
                    round.has_body = false;
                    std::erase_if(round.headers,
                                  [](const Header& h) { return same_name(h.name, "content-type"); });
                }
                // An Authorization header stays for another path on the same host but goes when
                // the host, port or scheme changes. It is removed from the round for good, so a
                // later redirect back to the first host does not bring it back.
                if (!same_origin(*place, *next_place)) {
                    std::erase_if(round.headers,
                                  [](const Header& h) { return !carries_no_credentials(h.name); });
                }
                round.url = next_url;
                // From here on, messages name the new host, the one the next round talks to.
                place = std::move(next_place);
                continue;
            }
        }

        Response response;
        response.status = hop.status;
        response.headers = std::move(hop.headers);
        if (hop.to_file()) {
            // An empty body still makes the (empty) file.
            if (!hop.open_file() || !hop.close_file()) {
                hop.discard_file();
                return fail(*hop.file_failure);
            }
            // Replaces an existing target in one step, so another program sees the old file or the
            // complete new one. It works only within one file system, so the temporary file must
            // lie on the target's.
            if (::rename(temp->c_str(), target->c_str()) != 0) {
                // Saved first, because removing the temporary file may set errno again.
                const int error = errno;
                hop.discard_file();
                return fail(make_failure(
                    Failure::Kind::File,
                    "the file " + target->string() + " could not be written: " + os_error_text(error), true));
            }
        } else {
            // A download whose reply is not 2xx also ends here, with no file made; the caller has
            // to look at the status to notice.
            response.body = std::move(hop.body);
        }
        return response;
    }
}

}  // namespace

// With neither a file name nor a content type, form_pieces writes just the field's name, which
// form readers take as a plain value.
FormPart text_field(std::string name, std::string value) {
    FormPart p;
    p.name = std::move(name);
    p.bytes = std::move(value);
    return p;
}

FormPart bytes_part(std::string name, std::string file_name, std::string bytes,
                    std::optional<std::string> content_type) {
    FormPart p;
    p.name = std::move(name);
    p.bytes = std::move(bytes);
    p.file_name = std::move(file_name);
    p.content_type = std::move(content_type);
    return p;
}

// Holds just the path: the file is measured when the request is put together and read while it is
// sent.
FormPart file_part(std::string name, std::filesystem::path path, std::string file_name,
                   std::optional<std::string> content_type) {
    FormPart p;
    p.name = std::move(name);
    p.file = std::move(path);
    p.file_name = std::move(file_name);
    p.content_type = std::move(content_type);
    return p;
}

// "the job was paused" becomes "The job was paused." An empty reason gives a lone full stop.
std::string failure_sentence(const Failure& failure) {
    std::string s = failure.reason;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s + ".";
}

CoreError to_core_error(const Failure& failure) {
    // A pause keeps its own kind of error so that callers can tell it from a failure; the other
    // kinds become plain sentences.
    if (failure.kind == Failure::Kind::Paused) return CoreError::paused();
    return CoreError::message(failure_sentence(failure));
}

// Meant for a failure of the kind TooLarge, where run fills in the cap. The division drops the
// remainder, so a cap of 2,500,000 bytes reads as 2 MB.
std::string too_large_sentence(std::string_view engine, const Failure& failure) {
    return "The " + std::string(engine) + " reply was larger than " +
           std::to_string(failure.max_body_bytes / 1'000'000) + " MB, so it was not read.";
}

bool same_http_host(const std::string& url, const std::string& base) {
    auto a = place_of(url);
    auto b = place_of(base);
    return a && b && text::ascii_lower_case(a->host) == text::ascii_lower_case(b->host);
}

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const Header& h : headers) {
        if (same_name(h.name, name)) return h.value;
    }
    return std::nullopt;
}

void set_header(std::vector<Header>& headers, std::string name, std::string value) {
    // All entries of that name go before the new one is added at the end, so exactly one remains.
    std::erase_if(headers, [&](const Header& h) { return same_name(h.name, name); });
    headers.push_back({std::move(name), std::move(value)});
}

// Keeps the detailed Failure, for callers that act on its kind or status; send runs the same
// exchange but turns the failure into a CoreError.
Expected<Response, Failure> exchange(const Request& request, const jobs::ControlReceiver& control) {
    return run(request, nullptr, control);
}

Result<Response> send(const Request& request, const jobs::ControlReceiver& control) {
    auto reply = exchange(request, control);
    if (!reply) return fail(to_core_error(reply.error()));
    return std::move(reply).value();
}

Expected<Response, Failure> exchange_to_file(const Request& request, const std::filesystem::path& target,
                                             const jobs::ControlReceiver& control) {
    return run(request, &target, control);
}

// The body of a 2xx reply is in the target afterwards and the returned body is empty.
Result<Response> download(const Request& request, const std::filesystem::path& target,
                          const jobs::ControlReceiver& control) {
    auto reply = exchange_to_file(request, target, control);
    if (!reply) return fail(to_core_error(reply.error()));
    return std::move(reply).value();
}

// A view into the response, so it must not outlive it.
std::string_view read_response_bytes(const Response& response) { return response.body; }

// Without a Content-Type header the empty string is passed on, and decode_text then reads the body
// as UTF-8 unless a byte-order mark says otherwise.
std::string response_text(const Response& response) {
    return decode_text(response.body, find_header(response.headers, "content-type").value_or(""));
}

// The body is decoded to UTF-8 before it is parsed, so JSON sent in another character set can be
// read. The status is not looked at: an error reply that holds JSON parses like any other.
Result<json::JsonValue> read_json_value(const Response& response) {
    auto value = json::json_value_from_str(response_text(response));
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return std::move(value).value();
}

}  // namespace core::http
