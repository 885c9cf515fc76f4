#pragma once
// Tests of the real Secret Service. tests/run_with_keyring.sh runs them twice: once inside a
// private keyring session of their own, once with a session bus that leads nowhere; each test
// skips the session it is not for, and holds the platform's store only while it runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/keys/credential_store.hpp"
#include "tests/support/scoped_env.hpp"

namespace testing_support {

/// True inside the private keyring session.
inline bool in_private_keyring() {
    const char* marker = std::getenv("MORV_PRIVATE_KEYRING");
    return marker && std::string_view(marker) == "1";
}

/// True with the session bus that leads nowhere.
inline bool on_bus_to_nowhere() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && std::string_view(bus) == "unix:path=/nonexistent/morv-test-bus";
}

/// The platform's credential store for as long as this lives; the store is unset again even when
/// the test ends early.
class PlatformKeyring {
public:
    PlatformKeyring() { core::keys::set_credential_store(core::keys::make_platform_credential_store()); }
    ~PlatformKeyring() { core::keys::set_credential_store(nullptr); }
    PlatformKeyring(const PlatformKeyring&) = delete;
    PlatformKeyring& operator=(const PlatformKeyring&) = delete;
};

/// Expects `secret` in no file below `dir`.
inline void expect_written_nowhere(const std::filesystem::path& dir, const std::string& secret) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_text(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
}

}  // namespace testing_support

/// Skips the current test outside the private keyring session.
#define MORV_NEED_PRIVATE_KEYRING()                                                                  \
    do {                                                                                             \
        if (!::testing_support::in_private_keyring())                                               \
            GTEST_SKIP() << "needs the private keyring session of run_with_keyring.sh";              \
    } while (false)

/// Skips the current test unless the session bus leads nowhere.
#define MORV_NEED_BUS_TO_NOWHERE()                                                                   \
    do {                                                                                             \
        if (!::testing_support::on_bus_to_nowhere()) GTEST_SKIP() << "runs with the session bus that leads nowhere"; \
    } while (false)
