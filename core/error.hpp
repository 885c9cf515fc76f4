#pragma once
// The one error of the core library. Its message is what the user sees, so every
// alternative keeps its parts and the sentence is put together only when asked for.

#include <string>
#include <system_error>

#include "core/json/error.hpp"
#include "core/result.hpp"

namespace core {

struct CoreError {
    /// The alternatives, in their fixed order.
    enum class Kind { Io, Json, Missing, Failed, Keychain, Message, Paused };

    Kind kind = Kind::Message;
    // Io: the operating system's error.
    std::error_code code;
    // Json: the reader's description of the fault.
    json::Error json_error;
    // Missing: the program's name; Failed: what failed; Keychain and Message: the text.
    std::string text;
    // Failed: the detail.
    std::string detail;
    // Failed: the program was ended by a signal, and the detail says so after its name, without
    // "failed:" ("was ended by signal 11 (Segmentation fault).").
    bool by_signal = false;
    // Paused: the work stopped because a copy on another computer took its hold over, and the
    // text says so.
    bool taken_over = false;

    /// Makes an Io error from an operating-system error code.
    static CoreError io(std::error_code code);
    /// Makes an Io error from the current value of errno.
    static CoreError io_from_errno();
    /// Makes a Json error from a JSON reader's error.
    static CoreError json(json::Error error);
    /// Makes a Missing error for a helper program found nowhere.
    static CoreError missing(std::string program);
    /// Makes a Failed error from what failed and its detail.
    static CoreError failed(std::string what, std::string detail);
    /// Makes a Keychain error from the credential store's text.
    static CoreError keychain(std::string text);
    /// Makes a Message error holding a complete user message.
    static CoreError message(std::string text);
    /// Makes the Paused error of a step whose wait was ended by its job's control channel.
    static CoreError paused();
    /// Makes the Paused error of work that stopped because another computer took its hold over;
    /// its message is `sentence`.
    static CoreError taken_over_by(std::string sentence);

    /// Builds the text the user sees.
    std::string message() const;
    /// Tells a pause from a failure.
    bool is_paused() const { return kind == Kind::Paused; }
    /// Tells a stop for a hold taken over from a pause of the user's.
    bool is_taken_over() const { return kind == Kind::Paused && taken_over; }
};

/// A value or the core library's error.
template <class T>
using Result = Expected<T, CoreError>;

}  // namespace core
