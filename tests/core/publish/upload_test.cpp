// Uploads to a publishing site on 127.0.0.1 in both modes: the pieces and parts that go, their
// bodies and headers, the offsets the site asks for, the further attempts and what ends them.

#include "core/publish/upload.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/library/atomic_write.hpp"
#include "tests/support/publish_site.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::publish;
using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::PublishSite;
using testing_support::TempDir;
namespace fs = std::filesystem;

// 64 bits wide, to match file sizes and offsets. A piece in site mode is 8 of these and a storage
// part 16 unless the site says otherwise.
constexpr std::uint64_t MiB = 1024 * 1024;

// Bytes that differ from one position and one 4 KiB block to the next, so a shifted piece shows.
std::string patterned_bytes(std::size_t n) {
    std::string s(n, '\0');
    // 131 is odd, so 256 neighbouring bytes take 256 different values, and the block number then
    // shifts the pattern by one: position 0 gives 0, position 1 gives 131, position 4096 gives 1.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return s;
}

using testing_support::answer;

// A piece carries its offset in the query, which sets it apart from other POSTs. An empty closing
// piece counts as one too.
bool is_piece(const PublishSite::Seen& seen) {
    return seen.method == "POST" && seen.target.find("&offset=") != std::string::npos;
}
// The GET that asks where to begin. The question mark in the prefix keeps out the storage mode's
// /api/upload/r2 requests.
bool is_session(const PublishSite::Seen& seen) {
    return seen.method == "GET" && seen.target.rfind("/api/upload?", 0) == 0;
}
bool is_sign(const PublishSite::Seen& seen) { return seen.body.find(R"("action":"sign")") != std::string::npos; }

using testing_support::set_mtime;

// Each test writes a file, uploads it to the loopback site and reads back what the site saw. The
// request log and the progress list keep growing through a test, so later checks compare against
// an earlier count or clear the list first.
class SiteUpload : public ::testing::Test {
protected:
    SiteUpload() {
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        // Short waits between attempts, so that running through six failures takes milliseconds.
        timings.site_upload_retry = 1ms;
    }

    // Also leaves the contents in bytes for later comparison. The next call overwrites them, so
    // checks against bytes hold for the latest file alone.
    fs::path file_of(std::size_t size, const std::string& name = "Show ep-01.mp4") {
        const fs::path path = tmp.path() / name;
        bytes = patterned_bytes(size);
        EXPECT_TRUE(library::write_atomic(path, bytes).ok());
        return path;
    }
    Result<std::string> upload(const fs::path& path, const std::string& kind = "video",
                               const jobs::ControlReceiver& control = {}) {
        return site_upload_file(session, kind, path, [this](float f) { progress.push_back(f); }, timings, control);
    }
    // Reads size and time at the moment of the call, so the result changes with the file, just as
    // the id used by the upload does.
    std::string id_of(const fs::path& path) {
        return upload_id(path, fs::file_size(path), modified_seconds(path));
    }
    // Returns the matching requests of the whole test so far, oldest first, so back() is the
    // latest one.
    template <class P>
    std::vector<PublishSite::Seen> seen_where(P pred) {
        std::vector<PublishSite::Seen> out;
        for (auto& s : site.requests())
            if (pred(s)) out.push_back(std::move(s));
        return out;
    }

    TempDir tmp;
    // Must stand before session, which takes its address from it: members are initialised in the
    // order they are declared.
    PublishSite site;
    SiteSession session{site.url(), "tok-1", {}};
    PublishTimings timings;
    std::string bytes;
    std::vector<float> progress;
};

TEST_F(SiteUpload, TheIdNamesThePathSizeAndModificationTime) {
    // Fixed results pin the id's exact form. A resumed upload is found on the site by this id, so
    // a change in how it is made would leave uploads already begun without a match.
    EXPECT_EQ(upload_id("/films/Show ep-01.mp4", 20 * MiB, 1700000000), "ea783d0eca1ff8c78afa5cd5af3e92e0");
    // The display form: bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(upload_id(fs::path(std::string("/films/\xff.mp4")), 5, 0), "f18f7ce46c50606dff07439d59a14e28");

    const fs::path path = file_of(10);
    ASSERT_TRUE(set_mtime(path, 1700000000));
    EXPECT_EQ(modified_seconds(path), 1700000000u);
    const std::string before = id_of(path);
    EXPECT_EQ(id_of(path), before);
    // One second's difference is enough for a new id, so an edited file starts a new upload
    // instead of continuing the old file's.
    ASSERT_TRUE(set_mtime(path, 1700000001));
    EXPECT_NE(id_of(path), before);
    // Times before 1970 count as 0, as does a file that cannot be read, so the value stays
    // unsigned and a caller gets no error here.
    ASSERT_TRUE(set_mtime(path, -100));
    EXPECT_EQ(modified_seconds(path), 0u);
    EXPECT_EQ(modified_seconds(tmp.path() / "missing.mp4"), 0u);
}

TEST_F(SiteUpload, AnEmptyFileSendsNothing) {
    const fs::path path = file_of(0);
    auto name = upload(path);
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error().message(), path.string() + " is empty.");
    // The size is checked before the first request, so the site does not even learn of the upload.
    // A missing file below ends just as early, but as an Io error.
    EXPECT_TRUE(site.requests().empty());

    auto missing = upload(tmp.path() / "gone.mp4");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, CoreError::Kind::Io);
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(SiteUpload, SiteModeSendsPiecesOfEightMegabytesAtTheOffsetsAsked) {
    const fs::path path = file_of(20 * MiB);
    const std::string id = id_of(path);
    auto name = upload(path);
    ASSERT_TRUE(name.ok()) << name.error().message();
    EXPECT_EQ(*name, "site-video-" + id.substr(0, 8));
    // 8 of 20 MiB, 16 of 20, then the whole: one report after each accepted piece.
    EXPECT_EQ(progress, (std::vector<float>{0.4f, 0.8f, 1.0f}));

    const auto seen = site.requests();
    // One session request and three pieces. The offsets of the later pieces come from the replies
    // to the earlier ones, so no further session request is needed while things go well.
    ASSERT_EQ(seen.size(), 4u);
    const std::string session_path = "/api/upload?kind=video&id=" + id + "&total=20971520";
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, session_path);
    const std::uint64_t offsets[] = {0, 8 * MiB, 16 * MiB};
    for (int i = 0; i < 3; ++i) {
        // Request 0 is the session, so piece i stands at i + 1.
        const auto& piece = seen[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(piece.target, session_path + "&offset=" + std::to_string(offsets[i]));
        EXPECT_EQ(piece.body.size(), i < 2 ? 8 * MiB : 4 * MiB);
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of binary data on a
        // mismatch.
        EXPECT_TRUE(piece.body == bytes.substr(offsets[i], piece.body.size()));
        // Both are headers an HTTP client may add to a large POST by itself, so their absence has
        // to be checked.
        EXPECT_FALSE(piece.has_header("Content-Type"));
        EXPECT_FALSE(piece.has_header("Expect"));
        EXPECT_EQ(piece.header("Cookie"), "qz_session=tok-1");
        EXPECT_EQ(piece.header("Origin"), site.url());
    }
    EXPECT_TRUE(site.held(id) == bytes);
}

TEST_F(SiteUpload, AnotherUploadGoesOnWhereTheSiteStopped) {
    const fs::path path = file_of(20 * MiB);
    // The second piece is refused for good: a 413 is not tried again.
    site.override_answer = [](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        // 8388608 is 8 MiB, the start of the second piece. The first one is accepted, so the site
        // is left holding 8 of the 20 MiB.
        if (is_piece(seen) && seen.target.ends_with("&offset=8388608")) return answer(413, "");
        return std::nullopt;
    };
    auto refused = upload(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "The site answered 413 Content Too Large.");
    EXPECT_EQ(seen_where(is_piece).size(), 2u);
    // A single session request proves there was no further attempt, because a retry starts with a
    // new one.
    EXPECT_EQ(seen_where(is_session).size(), 1u);

    site.override_answer = nullptr;
    progress.clear();
    auto name = upload(path);
    ASSERT_TRUE(name.ok()) << name.error().message();
    const auto pieces = seen_where(is_piece);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(pieces[2].target.ends_with("&offset=8388608"));
    EXPECT_TRUE(pieces[3].target.ends_with("&offset=16777216"));
    // The first report is already 0.8: the upload goes on at 8 MiB, and the piece sent from there
    // brings the total to 16 of 20. Progress counts what the site holds, not what this run sent.
    EXPECT_EQ(progress, (std::vector<float>{0.8f, 1.0f}));

    // Once the site holds it all, one empty piece at the end fetches the name, without a type.
    auto again = upload(path);
    ASSERT_TRUE(again.ok()) << again.error().message();
    const auto last = seen_where(is_piece).back();
    // 20971520 is the file's full size, so the offset lies right at the end and there are no bytes
    // left to send.
    EXPECT_TRUE(last.target.ends_with("&offset=20971520"));
    EXPECT_TRUE(last.body.empty());
    EXPECT_FALSE(last.has_header("Content-Type"));
    EXPECT_EQ(last.header("Content-Length"), "0");
}

TEST_F(SiteUpload, AServerErrorIsTriedAgainAfterANewSessionRequest) {
    const fs::path path = file_of(1000);
    int failures = 2;
    site.override_answer = [&failures](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (is_piece(seen) && failures > 0) {
            --failures;
            return answer(503, "");
        }
        return std::nullopt;
    };
    auto name = upload(path);
    ASSERT_TRUE(name.ok()) << name.error().message();
    std::string order;
    // Spells the log as letters, S for a session request and P for a piece. Two failures and a
    // success give SPSPSP: before trying again the upload asks afresh how much the site holds.
    for (const auto& s : site.requests()) order += is_session(s) ? "S" : is_piece(s) ? "P" : "?";
    EXPECT_EQ(order, "SPSPSP");

    // Six failures in a row end the upload with the last one.
    failures = 100;
    auto given_up = upload(file_of(1000, "other.mp4"));
    ASSERT_FALSE(given_up.ok());
    EXPECT_EQ(given_up.error().message(), "The site answered 503 Service Unavailable.");
    // Three pieces belong to the first upload in this test, the other six to this one.
    EXPECT_EQ(seen_where(is_piece).size(), 3u + 6u);
}

TEST_F(SiteUpload, ARepeatedSessionRequestThatFailsEndsTheUpload) {
    const fs::path path = file_of(1000);
    site.override_answer = [](const PublishSite::Seen& seen, std::size_t index) -> std::optional<LoopbackServer::Answer> {
        if (is_piece(seen)) return answer(502, "");
        // The opening session request has index 0 and passes. After the 502 the repeated one is
        // refused, and that ends the upload at once even though a 500 on a piece would be tried
        // again.
        if (is_session(seen) && index > 0) return answer(500, R"({"error":"Uploads are closed"})");
        return std::nullopt;
    };
    auto name = upload(path);
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error().message(), "The site said: Uploads are closed");
    EXPECT_EQ(seen_where(is_piece).size(), 1u);
}

TEST_F(SiteUpload, RepliesThatMakeNoSenseEndTheUpload) {
    struct Case {
        std::string reply;
        // Pieces sent before the upload gives up. A reply asking for the same offset again is put
        // up with until the fifth piece; the other replies end it after the first.
        std::size_t pieces;
        std::string message;
    };
    const Case cases[] = {
        {R"({"offset":0})", 5, "The site's upload reply made no sense."},
        {R"({})", 1, "The site's upload reply made no sense."},
        {R"({"offset":"500"})", 1, "The site's upload reply made no sense."},
        {R"({"offset":-1})", 1, "The site's upload reply made no sense."},
        {R"({"offset":1001})", 1,
         "The file ended before the part the site asked for. Check that it was not changed, then resume."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::size_t before = seen_where(is_piece).size();
        site.override_answer = [&c](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
            if (is_piece(seen)) return answer(200, c.reply);
            return std::nullopt;
        };
        // A new name gives a new id, so the site holds nothing of the file from the case before.
        auto name = upload(file_of(1000, "f" + std::to_string(n++) + ".mp4"));
        ASSERT_FALSE(name.ok());
        EXPECT_EQ(name.error().message(), c.message);
        EXPECT_EQ(seen_where(is_piece).size() - before, c.pieces);
    }
    // The session itself may ask for bytes past the end too.
    site.override_answer = [](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (is_session(seen)) return answer(200, R"({"offset":5000})");
        return std::nullopt;
    };
    auto past = upload(file_of(1000, "past.mp4"));
    ASSERT_FALSE(past.ok());
    // Checked before a piece is read or sent, so a bad offset from the session gives the same kind
    // of error as one from a piece reply.
    EXPECT_EQ(past.error().kind, CoreError::Kind::Io);
}

TEST_F(SiteUpload, StorageModeSignsAndPutsEachPart) {
    site.direct_kinds = {"video"};
    const fs::path path = file_of(40 * MiB);
    auto name = upload(path);
    ASSERT_TRUE(name.ok()) << name.error().message();
    // This name comes from the reply to the complete request; the create reply called the upload
    // r2-video.
    EXPECT_EQ(*name, "r2-done");
    // Storage progress goes by parts and not bytes: after the first of three parts it is 1/3,
    // although 16 of 40 MiB would be 0.4.
    EXPECT_EQ(progress, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));

    const auto parts = site.stored_parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts.at(1) == bytes.substr(0, 16 * MiB));
    EXPECT_TRUE(parts.at(2) == bytes.substr(16 * MiB, 16 * MiB));
    EXPECT_TRUE(parts.at(3) == bytes.substr(32 * MiB));

    std::string head;
    // The create request carries the first 12 bytes as numbers from 0 to 255. The cast matters
    // where char is signed: byte 1 is 131 and would otherwise print as -125.
    for (int i = 0; i < 12; ++i) head += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    std::vector<std::string> bodies;
    for (const auto& s : site.requests()) {
        if (s.target == "/api/upload/r2") {
            bodies.push_back(s.body);
            EXPECT_EQ(s.header("Content-Type"), "application/json");
            EXPECT_EQ(s.header("Cookie"), "qz_session=tok-1");
        }
        if (s.method == "PUT") {
            // The part goes to a signed address, so the site's session cookie and origin must not
            // travel with it.
            EXPECT_FALSE(s.has_header("Cookie"));
            EXPECT_FALSE(s.has_header("Origin"));
            EXPECT_FALSE(s.has_header("Content-Type"));
            EXPECT_FALSE(s.has_header("Expect"));
        }
    }
    // One create, a sign for each part in order, then one complete. Parts count from 1, and
    // 41943040 is the full 40 MiB.
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          R"({"action":"create","head":[)" + head + R"(],"total":41943040})",
                          R"({"action":"sign","name":"r2-video","part":1,"uploadId":"U1"})",
                          R"({"action":"sign","name":"r2-video","part":2,"uploadId":"U1"})",
                          R"({"action":"sign","name":"r2-video","part":3,"uploadId":"U1"})",
                          R"({"action":"complete","name":"r2-video","total":41943040,"uploadId":"U1"})",
                      }));
}

TEST_F(SiteUpload, APartSizeTheSiteDoesNotGiveWellIsSixteenMegabytes) {
    site.direct_kinds = {"video"};
    // Second value: the parts expected for 17 MiB. A size that is missing, zero, fractional or a
    // string falls back to 16 MiB and gives 16 + 1, two parts; a proper 4 MiB gives four full
    // parts and one of 1 MiB.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 2}, {R"(,"partSize":0)", 2}, {R"(,"partSize":1.5)", 2}, {R"(,"partSize":"4194304")", 2},
        {R"(,"partSize":4194304)", 5},
    };
    int n = 0;
    for (const auto& [extra, count] : cases) {
        SCOPED_TRACE(extra);
        site.override_answer = [extra](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
            // The extra text starts with its own comma, so it can be put in before the closing
            // brace and still make valid JSON.
            if (seen.body.find(R"("action":"create")") != std::string::npos)
                return answer(200, R"({"name":"r2-video","uploadId":"U1")" + extra + "}");
            return std::nullopt;
        };
        ASSERT_TRUE(upload(file_of(17 * MiB, "f" + std::to_string(n++) + ".mp4")).ok());
        const auto parts = site.stored_parts();
        ASSERT_EQ(parts.size(), count);
        // The parts are keyed by number, so the last entry is the final part. It is 1 MiB with
        // either part size: 17 - 16 and 17 - 4 * 4.
        EXPECT_EQ(parts.rbegin()->second.size(), 1 * MiB);
    }
    // A file shorter than the head sends what it has.
    site.override_answer = nullptr;
    ASSERT_TRUE(upload(file_of(5, "tiny.mp4")).ok());
    const auto creates = seen_where([](const PublishSite::Seen& s) { return s.body.find("\"create\"") != std::string::npos; });
    const std::string& last = creates.back().body;
    // Cut just after the closing bracket of head, so this compares the five bytes and leaves the
    // fields behind them out.
    EXPECT_EQ(last.substr(0, last.find("],") + 1),
              R"({"action":"create","head":[)" + std::to_string(static_cast<unsigned char>(bytes[0])) + "," +
                  std::to_string(static_cast<unsigned char>(bytes[1])) + "," +
                  std::to_string(static_cast<unsigned char>(bytes[2])) + "," +
                  std::to_string(static_cast<unsigned char>(bytes[3])) + "," +
                  std::to_string(static_cast<unsigned char>(bytes[4])) + "]");
}

TEST_F(SiteUpload, StorageFailuresAreTriedAgainWithANewAddress) {
    site.direct_kinds = {"video"};
    struct Case {
        std::string name;
        std::function<std::optional<LoopbackServer::Answer>(const PublishSite::Seen&)> fault;
        std::string message;  // empty: the upload succeeds
        // Sign requests tell how many attempts were made, because each attempt at a part asks for
        // a new address first.
        std::size_t signs;
    };
    int puts_failed = 0;
    const Case cases[] = {
        {"no address",
         [](const PublishSite::Seen& s) -> std::optional<LoopbackServer::Answer> {
             // A reply without an address counts as a failed attempt at the part, so it is tried
             // six times like a refused PUT.
             if (is_sign(s)) return answer(200, "{}");
             return std::nullopt;
         },
         "Could not reach the site: the address to send the request to is not a web address. Check the "
         "connection, then resume.",
         6},
        {"refused",
         [](const PublishSite::Seen& s) -> std::optional<LoopbackServer::Answer> {
             if (s.method == "PUT") return answer(403, "<Error/>");
             return std::nullopt;
         },
         "Storage refused part 1: 403 Forbidden.", 6},
        {"twice refused",
         [&puts_failed](const PublishSite::Seen& s) -> std::optional<LoopbackServer::Answer> {
             // The counter goes up on PUTs alone: 0 and 1 are refused, 2 is let through, which
             // makes three attempts and three sign requests.
             if (s.method == "PUT" && puts_failed++ < 2) return answer(500, "");
             return std::nullopt;
         },
         "", 3},
        {"sign refused",
         [](const PublishSite::Seen& s) -> std::optional<LoopbackServer::Answer> {
             // An error from the site on the sign request itself is not tried again, unlike one
             // from storage, so a single sign is expected.
             if (is_sign(s)) return answer(503, "");
             return std::nullopt;
         },
         "The site answered 503 Service Unavailable.", 1},
        {"complete without a name",
         [](const PublishSite::Seen& s) -> std::optional<LoopbackServer::Answer> {
             // The name here is a number, not text. The upload still succeeds and falls back to
             // the name given by the create reply, r2-video.
             if (s.body.find("\"complete\"") != std::string::npos) return answer(200, R"({"name":7})");
             return std::nullopt;
         },
         "", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = seen_where(is_sign).size();
        site.override_answer = [&c](const PublishSite::Seen& s, std::size_t) { return c.fault(s); };
        auto name = upload(file_of(1000, "f" + std::to_string(n++) + ".mp4"));
        if (c.message.empty()) {
            ASSERT_TRUE(name.ok()) << name.error().message();
            EXPECT_EQ(*name, c.name == "complete without a name" ? "r2-video" : "r2-done");
        } else {
            ASSERT_FALSE(name.ok());
            EXPECT_EQ(name.error().message(), c.message);
        }
        EXPECT_EQ(seen_where(is_sign).size() - before, c.signs);
    }
}

TEST_F(SiteUpload, APauseEndsTheUploadWhereItWaits) {
    const fs::path path = file_of(1000);
    // A piece the site holds on to.
    site.override_answer = [](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (!is_piece(seen)) return std::nullopt;
        LoopbackServer::Answer held = answer(200, R"({"name":"late"})");
        held.hold = true;
        return held;
    };
    jobs::JobControl control;
    // Starts as a failure with a text of its own, so a thread that never stored a result could not
    // pass for a paused upload.
    Result<std::string> name = fail(CoreError::message("not run"));
    std::thread running([&] { name = upload(path, "video", control.subscribe()); });
    // The pause is set only once the site has the piece, so it has to break off a request that is
    // under way.
    site.server().wait_until_held();
    control.set(1);
    running.join();
    ASSERT_FALSE(name.ok());
    EXPECT_TRUE(name.error().is_paused());

    // A wait before a further attempt ends on the pause too.
    timings.site_upload_retry = std::chrono::hours(1);
    site.override_answer = [](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (is_piece(seen)) return answer(503, "");
        return std::nullopt;
    };
    jobs::JobControl waiting;
    std::thread retrying([&] { name = upload(file_of(10, "b.mp4"), "video", waiting.subscribe()); });
    EXPECT_TRUE(testing_support::wait_until([&] {
        return !seen_where([](const PublishSite::Seen& s) {
                    // The first upload's pieces had 1000 bytes, so a body of 10 can come only from
                    // this one. Once it has been seen, the upload is at its refused piece or
                    // already waiting to try again.
                    return is_piece(s) && s.target.find("id=") != std::string::npos && s.body.size() == 10;
                }).empty();
    })) << "the upload never sent its first piece";
    waiting.set(1);
    retrying.join();
    ASSERT_FALSE(name.ok());
    EXPECT_TRUE(name.error().is_paused());
}

}  // namespace
