#pragma once
// A publishing site on 127.0.0.1 that speaks the administrator API the way a real one does: the
// sign-in, the series and genre lists, uploads in site mode (pieces at the offsets it asks for,
// remembering what it holds of each upload id) or in storage mode (a multipart upload whose
// parts are put to a signed address on the same server), creating a series and adding an episode.
// It keeps every request (the LoopbackServer's record), and a test may answer any request itself
// first, to stand in for a site that fails. A series it made is in its list from then on.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/loopback_server.hpp"

namespace testing_support {

class PublishSite {
public:
    using Seen = LoopbackServer::Seen;
    using Answer = LoopbackServer::Answer;
    /// Answers a request in the site's place, or none to let the site answer it.
    using Override = std::function<std::optional<Answer>(const Seen& request, std::size_t index)>;

    PublishSite() {
        server_.script([this](const Seen& request, std::size_t index) { return respond(request, index); });
    }

    std::string url() const { return server_.url(); }
    LoopbackServer& server() { return server_; }
    std::vector<Seen> requests() const { return server_.requests(); }

    /// Requests whose target starts with this text, in order.
    std::vector<Seen> requests_to(const std::string& start) const {
        std::vector<Seen> out;
        for (Seen& seen : server_.requests())
            if (seen.target.rfind(start, 0) == 0) out.push_back(std::move(seen));
        return out;
    }

    // What the site answers; tests change these before they start.
    std::string token = "tok-1";
    std::string series_list = R"({"series":[{"id":7,"title":"Old","slug":"old","published":1,"episodes":3,"last_season":1}]})";
    std::string genres_list = R"({"genres":[{"id":3,"name":"Drama","name_km":"ល្ខោន"},{"id":5,"name":"Comedy"}]})";
    std::string create_reply = R"({"id":42})";
    // Storage mode for uploads of these kinds ("video", "image"); site mode for the others.
    std::set<std::string> direct_kinds;
    // The part size the storage create answers with, or none to leave it out.
    std::optional<std::uint64_t> part_size;
    Override override_answer;
    // The path the site's API sits under ("/admin"), taken off before the request is answered.
    std::string base_path;

    /// The bytes the site holds of an upload, by upload id.
    std::string held(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto it = uploads_.find(id);
        return it == uploads_.end() ? std::string() : it->second;
    }
    /// The bytes put into storage, by part number, of the last storage upload.
    std::map<int, std::string> stored_parts() const {
        std::lock_guard lock(mutex_);
        return parts_;
    }

private:
    static std::string query_value(const std::string& target, const std::string& key) {
        const auto query = target.find('?');
        if (query == std::string::npos) return {};
        std::size_t at = query + 1;
        while (at <= target.size()) {
            const auto end = std::min(target.find('&', at), target.size());
            const std::string pair = target.substr(at, end - at);
            if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
            at = end + 1;
        }
        return {};
    }
    static Answer json(std::string body) {
        Answer a;
        a.body = std::move(body);
        return a;
    }
    // The value of a text key in a compact JSON body ("name":"x"), enough for the bodies the client sends.
    static std::string text_in(const std::string& body, const std::string& key) {
        const std::string open = "\"" + key + "\":\"";
        const auto at = body.find(open);
        if (at == std::string::npos) return {};
        const auto start = at + open.size();
        return body.substr(start, body.find('"', start) - start);
    }

    Answer respond(const Seen& request, std::size_t index) {
        if (override_answer)
            if (auto answer = override_answer(request, index)) return *answer;
        std::string t = request.target;
        if (!base_path.empty() && t.rfind(base_path, 0) == 0) t = t.substr(base_path.size());
        const std::string path = t.substr(0, t.find('?'));
        if (path == "/api/admin/login") return json(R"({"token":")" + token + R"("})");
        if (path == "/api/admin/series" && request.method == "GET") return json(listed_series());
        if (path == "/api/admin/genres") return json(genres_list);
        if (path == "/api/admin/series") {
            std::lock_guard lock(mutex_);
            made_.push_back(create_reply);
            return json(create_reply);
        }
        if (path == "/api/admin/episodes") {
            std::lock_guard lock(mutex_);
            return json(R"({"number":)" + std::to_string(++episodes_) + "}");
        }
        if (path == "/api/upload") {
            const std::string id = query_value(t, "id");
            const std::string kind = query_value(t, "kind");
            const std::uint64_t total = std::stoull(query_value(t, "total"));
            std::lock_guard lock(mutex_);
            std::string& bytes = uploads_[id];
            if (request.method == "GET") {
                if (direct_kinds.count(kind)) return json(R"({"direct":true})");
                return json(R"({"direct":false,"offset":)" + std::to_string(bytes.size()) + "}");
            }
            const std::uint64_t offset = std::stoull(query_value(t, "offset"));
            bytes.resize(std::min<std::uint64_t>(bytes.size(), offset));
            bytes += request.body;
            if (bytes.size() >= total) return json(R"({"name":"site-)" + kind + "-" + id.substr(0, 8) + R"("})");
            return json(R"({"offset":)" + std::to_string(bytes.size()) + "}");
        }
        if (path == "/api/upload/r2") {
            const std::string action = text_in(request.body, "action");
            std::lock_guard lock(mutex_);
            if (action == "create") {
                parts_.clear();
                std::string reply = R"({"name":"r2-video","uploadId":"U1")";
                if (part_size) reply += R"(,"partSize":)" + std::to_string(*part_size);
                return json(reply + "}");
            }
            if (action == "sign") {
                const auto at = request.body.find("\"part\":");
                const std::string part = request.body.substr(at + 7, request.body.find_first_of(",}", at) - at - 7);
                return json(R"({"url":")" + server_.url() + "/storage/part-" + part + R"("})");
            }
            return json(R"({"name":"r2-done"})");
        }
        if (path.rfind("/storage/part-", 0) == 0) {
            std::lock_guard lock(mutex_);
            parts_[std::stoi(path.substr(14))] = request.body;
            return json("");
        }
        Answer missing;
        missing.status = 404;
        return missing;
    }

    // The list as it stood, then each series made since whose reply carried a whole id, as the
    // site lists a new, empty one.
    std::string listed_series() const {
        std::lock_guard lock(mutex_);
        std::string list = series_list;
        const auto end = list.rfind(']');
        if (end == std::string::npos) return list;
        std::string added;
        for (const std::string& reply : made_) {
            const auto at = reply.find("\"id\":");
            if (at == std::string::npos) continue;
            const auto digits = reply.find_first_not_of("-0123456789", at + 5);
            const std::string id = reply.substr(at + 5, digits - at - 5);
            if (id.empty() || (digits != std::string::npos && reply[digits] == '.')) continue;
            added += R"({"id":)" + id + R"(,"title":"Made","slug":"made","published":0,"episodes":0,"last_season":0})";
            added += ',';
        }
        if (added.empty()) return list;
        added.pop_back();
        const bool empty = list.find_last_not_of(" \n", end - 1) == list.find('[');
        return list.substr(0, end) + (empty ? "" : ",") + added + list.substr(end);
    }

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<std::string> made_;
    std::map<std::string, std::string> uploads_;
    std::map<int, std::string> parts_;
    int episodes_ = 0;
};

}  // namespace testing_support
