// The credential store on Windows: generic credentials of the Credential Manager. A credential
// of service S and user U is the generic credential whose target name is "S:U" (for example
// "com.morvell.app:gemini"), with U as its user name and the secret's UTF-8 bytes as its blob,
// kept for this user on this computer and on the computers the user signs in to.
#if defined(_WIN32)

// windows.h first: wincred.h needs its types.
#include <windows.h>
//
#include <wincred.h>

#include <string>

#include "core/keys/credential_store.hpp"
#include "core/text/utf8.hpp"

namespace core::keys {
namespace {

// Converts UTF-8 to UTF-16 in two calls: the first only measures, the second fills a string of
// that size. Empty text returns early because the API treats a zero input length as an error.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    // The explicit input length is needed because a string_view need not end in a null; it also
    // keeps a terminator out of the measured length.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                              out.data(), length);
    return out;
}

// Turns a system error code into UTF-8 text that ends with the code, so the number survives even
// when the system has no message for it.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into buffer, hence
    // the cast. IGNORE_INSERTS leaves placeholders such as %1 alone, since no arguments are passed
    // for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string out;
    if (length > 0 && buffer) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), out.data(), size, nullptr,
                                  nullptr);
    }
    // The buffer came from the system's local heap, so LocalFree must release it, and only after
    // the conversion above has read it.
    if (buffer) ::LocalFree(buffer);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    // Without a system message, code 5 gives "error 5 (os error 5)".
    if (out.empty()) out = "error " + std::to_string(code);
    return out + " (os error " + std::to_string(code) + ")";
}

// Sorts the error of a failed credential call into a reply. Only ERROR_NOT_FOUND becomes
// not_found, which read_key takes as an empty slot and caches; the other codes become failed, with
// a text that tells denied access and rejected fields from other platform faults.
StoreReply failure(DWORD code) {
    switch (code) {
        case ERROR_NOT_FOUND:
            return StoreReply::not_found();
        case ERROR_NO_SUCH_LOGON_SESSION:
        case ERROR_ACCESS_DENIED:
            return StoreReply::failed(store_text::no_storage_access(system_text(code)));
        case ERROR_BAD_USERNAME:
            return StoreReply::failed(store_text::invalid("user", system_text(code)));
        case ERROR_INVALID_FLAGS:
        case ERROR_INVALID_PARAMETER:
            return StoreReply::failed(store_text::invalid("target", system_text(code)));
        default:
            return StoreReply::failed(store_text::platform_failure(system_text(code)));
    }
}

// Read, write and remove all build the target here, so a change to its form would leave
// credentials already stored under the old one unfound.
std::wstring target_name(std::string_view service, std::string_view user) {
    return wide(std::string(service) + ":" + std::string(user));
}

// Holds no state of its own: each call builds its strings locally and goes straight to the
// Credential Manager.
class CredentialManagerStore final : public CredentialStore {
public:
    StoreReply read(std::string_view service, std::string_view user) override {
        const std::wstring target = target_name(service, user);
        PCREDENTIALW credential = nullptr;
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return failure(::GetLastError());
        // The blob carries a byte count and no terminator, so the length is passed explicitly. The
        // copy must be made before CredFree, which releases the whole credential, blob included.
        std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob),
                           credential->CredentialBlobSize);
        ::CredFree(credential);
        if (!text::valid_utf8(secret)) return StoreReply::failed(std::string(store_text::bad_encoding));
        return StoreReply::done(std::move(secret));
    }

    StoreReply write(std::string_view service, std::string_view user, std::string_view secret) override {
        std::wstring target = target_name(service, user);
        std::wstring user_name = wide(user);
        // Lengths are checked before the call so that the reply can name the field and its limit.
        // The target and user name are counted in UTF-16 units, the secret in bytes.
        if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
            return StoreReply::failed(store_text::too_long("target", CRED_MAX_GENERIC_TARGET_NAME_LENGTH));
        if (user_name.size() > CRED_MAX_USERNAME_LENGTH)
            return StoreReply::failed(store_text::too_long("user", CRED_MAX_USERNAME_LENGTH));
        if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
            return StoreReply::failed(store_text::too_long("password", CRED_MAX_CREDENTIAL_BLOB_SIZE));

        // Zero initialisation leaves the unused fields, such as the comment and attributes, empty.
        // The structure only borrows its pointers, so target, user_name and secret must outlive
        // the CredWriteW call.
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = user_name.data();
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        // The field's type is not const, though CredWriteW only reads the blob.
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        // A credential with the same target and type is replaced, so saving a key again needs no
        // delete first.
        if (!::CredWriteW(&credential, 0)) return failure(::GetLastError());
        return StoreReply::done();
    }

    // A missing credential comes back as not_found through failure, and delete_key_entry accepts
    // that as deleted.
    StoreReply remove(std::string_view service, std::string_view user) override {
        const std::wstring target = target_name(service, user);
        if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return failure(::GetLastError());
        return StoreReply::done();
    }
};

}  // namespace

std::string_view store_fault_prefix() { return "keychain: "; }

// make_key_entry calls this at most once, and not at all if set_credential_store has already
// chosen a store.
std::shared_ptr<CredentialStore> make_platform_credential_store() {
    return std::make_shared<CredentialManagerStore>();
}

}  // namespace core::keys

#endif
