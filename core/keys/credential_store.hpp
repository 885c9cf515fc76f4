#pragma once
// The operating system's credential store, reduced to what the keys need: read, write and
// delete one secret named by a service and a user name. Each platform has one source file that
// makes its store (credential_store_linux.cpp, credential_store_windows.cpp); nothing else in
// the application calls a platform's credential API.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace core::keys {

/// How one request to the store ended.
enum class StoreOutcome {
    done,       // read: `text` is the secret; write and delete: done
    not_found,  // no credential of that service and user name
    failed,     // `text` is the store's own description of the fault
};

struct StoreReply {
    StoreOutcome outcome = StoreOutcome::done;
    std::string text;

    static StoreReply done(std::string secret = {}) { return {StoreOutcome::done, std::move(secret)}; }
    static StoreReply not_found() { return {StoreOutcome::not_found, {}}; }
    static StoreReply failed(std::string text) { return {StoreOutcome::failed, std::move(text)}; }
};

/// One credential store. Any thread may call it; a call may take long (it may ask a service).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    /// Reads the secret of a credential.
    virtual StoreReply read(std::string_view service, std::string_view user) = 0;
    /// Creates the credential, or replaces its secret, byte for byte.
    virtual StoreReply write(std::string_view service, std::string_view user, std::string_view secret) = 0;
    /// Deletes the credential.
    virtual StoreReply remove(std::string_view service, std::string_view user) = 0;
};

/// Makes this platform's store; none on a platform that has no backend.
std::shared_ptr<CredentialStore> make_platform_credential_store();

/// Returns what the user reads before a store's fault: the store's name on this platform, "keyring: "
/// here ("keychain: " on Windows).
std::string_view store_fault_prefix();

/// The stores' descriptions of their faults, which the user sees after `store_fault_prefix`.
namespace store_text {

inline constexpr std::string_view no_entry = "No matching credential found";
inline constexpr std::string_view bad_encoding = "Password data is not valid UTF-8";
inline constexpr std::string_view no_default_store =
    "No default store has been set, so cannot search or create entries";

inline std::string platform_failure(std::string_view detail) {
    return "Platform failure: " + std::string(detail);
}
inline std::string no_storage_access(std::string_view detail) {
    return "Couldn't access platform storage: " + std::string(detail);
}
inline std::string bad_data_format(std::string_view detail) {
    return "Secret data is malformed: " + std::string(detail);
}
inline std::string bad_store_format(std::string_view detail) {
    return "Store data is malformed: " + std::string(detail);
}
inline std::string too_long(std::string_view what, std::size_t limit) {
    return "Value of '" + std::string(what) + "' is longer than the platform limit of " +
           std::to_string(limit) + " chars";
}
inline std::string invalid(std::string_view what, std::string_view reason) {
    return "Value of '" + std::string(what) + "' is invalid: " + std::string(reason);
}
inline std::string ambiguous(std::size_t count, std::string_view which) {
    return "Entry is matched by " + std::to_string(count) + " credentials: " + std::string(which);
}
inline std::string not_supported(std::string_view detail) { return "Unsupported: " + std::string(detail); }

}  // namespace store_text

}  // namespace core::keys
