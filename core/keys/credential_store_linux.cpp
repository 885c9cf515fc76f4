// The credential store on Linux: the desktop's Secret Service (GNOME Keyring, KWallet and the
// like) over D-Bus, through libsecret. One item per credential in the default collection, found
// by its two attributes "service" and "username".
#if !defined(_WIN32)

#include <libsecret/secret.h>

#include <string>

#include "core/keys/credential_store.hpp"
#include "core/text/utf8.hpp"

namespace core::keys {
namespace {

// Items are matched by their attributes alone, not by the schema name they were stored with, so
// a credential that another tool stored under the same service and user name is the same one.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "com.morvell.app.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

struct ErrorFree {
    GError* error = nullptr;
    ~ErrorFree() {
        if (error) g_error_free(error);
    }
};

struct AttributesFree {
    GHashTable* table;
    ~AttributesFree() { g_hash_table_unref(table); }
};

struct ItemsFree {
    GList* items = nullptr;
    ~ItemsFree() { g_list_free_full(items, g_object_unref); }
};

struct ValueFree {
    SecretValue* value;
    ~ValueFree() {
        if (value) secret_value_unref(value);
    }
};

// A service that cannot be reached, refuses us or is locked is storage we cannot get at; any
// other fault is the platform's.
StoreReply failure(const GError* error) {
    const std::string detail = error->message ? error->message : "unknown error";
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return StoreReply::not_found();
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return StoreReply::failed(store_text::no_storage_access(detail));
    }
    if (error->domain == G_IO_ERROR) return StoreReply::failed(store_text::no_storage_access(detail));
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                return StoreReply::failed(store_text::no_storage_access(detail));
            default:
                break;
        }
    }
    return StoreReply::failed(store_text::platform_failure(detail));
}

std::string label_of(std::string_view service, std::string_view user) {
    return std::string(user) + "@" + std::string(service);
}

class SecretServiceStore final : public CredentialStore {
public:
    StoreReply read(std::string_view service, std::string_view user) override {
        const std::string s(service), u(user);
        AttributesFree attributes{secret_attributes_build(credential_schema(), "service", s.c_str(),
                                                          "username", u.c_str(), nullptr)};
        ErrorFree error;
        ItemsFree found{secret_service_search_sync(
            nullptr, credential_schema(), attributes.table,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                           SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error.error)};
        if (error.error) return failure(error.error);

        const guint count = g_list_length(found.items);
        if (count == 0) return StoreReply::not_found();
        if (count > 1) {
            std::string which;
            for (GList* at = found.items; at; at = at->next) {
                if (!which.empty()) which += ", ";
                which += g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
            }
            return StoreReply::failed(store_text::ambiguous(count, which));
        }

        auto* item = static_cast<SecretItem*>(found.items->data);
        if (secret_item_get_locked(item))
            return StoreReply::failed(
                store_text::no_storage_access("the collection holding the item is locked"));
        ValueFree value{secret_item_get_secret(item)};
        if (!value.value)
            return StoreReply::failed(store_text::bad_data_format("the service sent no secret"));
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.value, &length);
        std::string secret(bytes ? bytes : "", bytes ? length : 0);
        if (!text::valid_utf8(secret)) return StoreReply::failed(std::string(store_text::bad_encoding));
        return StoreReply::done(std::move(secret));
    }

    StoreReply write(std::string_view service, std::string_view user, std::string_view secret) override {
        const std::string s(service), u(user), label = label_of(service, user);
        ValueFree value{secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain")};
        ErrorFree error;
        // An item with the same attributes in the collection is updated rather than added.
        const gboolean stored = secret_password_store_binary_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.value, nullptr, &error.error,
            "service", s.c_str(), "username", u.c_str(), nullptr);
        if (error.error) return failure(error.error);
        if (!stored) return StoreReply::failed(store_text::platform_failure("the secret was not stored"));
        return StoreReply::done();
    }

    StoreReply remove(std::string_view service, std::string_view user) override {
        const std::string s(service), u(user);
        ErrorFree error;
        // Every matching item goes, so no copy of the key is left behind.
        const gboolean removed = secret_password_clear_sync(
            credential_schema(), nullptr, &error.error, "service", s.c_str(), "username", u.c_str(), nullptr);
        if (error.error) return failure(error.error);
        return removed ? StoreReply::done() : StoreReply::not_found();
    }
};

}  // namespace

// The desktop's password store is the keyring in the words Linux desktops use.
std::string_view store_fault_prefix() { return "keyring: "; }

std::shared_ptr<CredentialStore> make_platform_credential_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace core::keys

#endif
