/*
 * Makes the library's errors and turns them into sentences. Each maker sets the kind and the
 * fields that kind uses, leaving the others at their defaults, and message() picks by kind which
 * fields to read. A new kind therefore needs both a maker and a case in message().
 */
#include "core/error.hpp"

#include <cerrno>
#include <utility>

#include "core/keys/credential_store.hpp"

namespace core {

CoreError CoreError::io(std::error_code code) {
    CoreError e;
    e.kind = Kind::Io;
    e.code = code;
    return e;
}

// Call this straight after the failing system call, because any later call may overwrite errno.
CoreError CoreError::io_from_errno() { return io(std::error_code(errno, std::system_category())); }

CoreError CoreError::json(json::Error error) {
    CoreError e;
    e.kind = Kind::Json;
    e.json_error = std::move(error);
    return e;
}

CoreError CoreError::missing(std::string program) {
    CoreError e;
    e.kind = Kind::Missing;
    e.text = std::move(program);
    return e;
}

CoreError CoreError::failed(std::string what, std::string detail) {
    CoreError e;
    e.kind = Kind::Failed;
    e.text = std::move(what);
    e.detail = std::move(detail);
    return e;
}

CoreError CoreError::keychain(std::string text) {
    CoreError e;
    e.kind = Kind::Keychain;
    e.text = std::move(text);
    return e;
}

CoreError CoreError::message(std::string text) {
    CoreError e;
    e.kind = Kind::Message;
    e.text = std::move(text);
    return e;
}

CoreError CoreError::paused() {
    CoreError e;
    e.kind = Kind::Paused;
    return e;
}

// The kind stays Paused, so is_paused() is true here as well; code that must tell the two apart
// has to ask is_taken_over().
CoreError CoreError::taken_over_by(std::string sentence) {
    CoreError e;
    e.kind = Kind::Paused;
    e.taken_over = true;
    e.text = std::move(sentence);
    return e;
}

std::string CoreError::message() const {
    switch (kind) {
        case Kind::Io: {
            // The system's own text is the whole message; the number lets a user search for it.
            const auto& category = code.category();
            // Only these two categories carry operating-system numbers. On Linux, code 2 reads "No
            // such file or directory (os error 2)".
            if (category == std::system_category() || category == std::generic_category()) {
                return code.message() + " (os error " + std::to_string(code.value()) + ")";
            }
            return code.message();
        }
        case Kind::Json:
            return "could not read JSON: " + json_error.text();
        case Kind::Missing:
            return text + " was not found. Install it or put it on PATH.";
        case Kind::Failed:
            // failed() leaves by_signal false, so whoever makes an error for a signal must set it
            // afterwards.
            return by_signal ? text + " " + detail : text + " failed: " + detail;
        case Kind::Keychain:
            return std::string(keys::store_fault_prefix()) + text;
        case Kind::Message:
            return text;
        case Kind::Paused:
            return taken_over ? text : "paused";
    }
    return text;
}

}  // namespace core
