#pragma once
// One call of a command from the page: its name, its arguments and the way to answer it once.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace app {

/// Raw bytes, the answer of the picture commands and a payload the page may send instead of JSON.
struct Bytes {
    std::string data;
};

/// A command's answer: compact JSON text or raw bytes; an error is the text the page shows.
using Answer = std::variant<std::string, Bytes>;
using Outcome = core::Expected<Answer, std::string>;

/// Answers a call; called exactly once.
using Reply = std::function<void(Outcome)>;

struct Call {
    std::string command;
    std::variant<core::json::JsonValue, Bytes> payload;
    Reply reply;
};

/// An argument a body reads: its key, and the type its value is read as.
template <class T>
struct Arg {
    std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
    return {key};
}

/// Reads a call's arguments by key, with the command's own error texts.
class Args {
public:
    Args(std::string_view command, const std::variant<core::json::JsonValue, Bytes>& payload)
        : command_(command), payload_(payload) {}

    /// Reads the arguments a body takes, in order:
    ///
    ///   auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("id"));
    ///   if (!given) return core::fail(given.error());
    ///   auto& [dir, id] = *given;
    ///
    /// An optional type takes an absent key or null as none. The first argument that cannot be
    /// read answers its error, and the ones after it are not read.
    template <class... T>
    core::Expected<std::tuple<T...>, std::string> read(Arg<T>... wanted) const {
        std::tuple<T...> values;
        std::optional<std::string> error;
        auto read_one = [&]<class V>(V& value, Arg<V> one) {
            if (error) return;
            auto got = get<V>(one.key);
            if (got) value = std::move(got).value();
            else error = std::move(got).error();
        };
        std::apply([&](auto&... value) { (read_one(value, wanted), ...); }, values);
        if (error) return core::fail(std::move(*error));
        return values;
    }

    std::string_view command() const { return command_; }

private:
    // Reads one argument; a bytes payload has no keys.
    template <class T>
    core::Expected<T, std::string> get(std::string_view key) const {
        if (std::holds_alternative<Bytes>(payload_))
            return core::fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                              "`: command " + std::string(command_) + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload");
        return core::json::read_argument<T>(command_, key, std::get<core::json::JsonValue>(payload_));
    }

    std::string_view command_;
    const std::variant<core::json::JsonValue, Bytes>& payload_;
};

/// Writes a body's value as the compact JSON answer; a path that is not UTF-8 refuses the call with the
/// writer's own sentence.
template <class T>
Outcome json_answer(const T& value) {
    auto text = core::json::to_compact_json(value);
    if (!text) return core::fail(text.error().text());
    return Answer(std::move(text).value());
}

/// The answer of a body that gives nothing.
inline Outcome null_answer() { return Answer(std::string("null")); }

/// Turns a core error into the text the page shows.
inline Outcome error_answer(const core::CoreError& e) { return core::fail(e.message()); }

}  // namespace app
