#pragma once
// A locale that writes numbers with a decimal comma, as many users' desktops do, for the tests
// that check that what the program writes for other programs, sites and files does not follow
// it. ./test's set-up makes it (localedef); where it is not installed such a test is skipped with
// a note, and under CI (CI=true) it fails, as a missing program does.

#include <clocale>
#include <locale.h>

#include <string>

#include "tests/support/needs_program.hpp"

namespace testing_support {

/// The locale's name, as LC_ALL and setlocale take it.
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

/// Whether the locale is installed; this process's own locale stays as it is.
inline bool comma_locale_installed() {
    const locale_t made = ::newlocale(LC_ALL_MASK, kCommaLocale, static_cast<locale_t>(0));
    if (!made) return false;
    ::freelocale(made);
    return true;
}

/// Why the locale is missing, with what to do.
inline std::string comma_locale_missing() {
    return std::string("the locale ") + kCommaLocale +
           " is not installed (as root: localedef -i de_DE -f UTF-8 de_DE.UTF-8, which ./test's set-up runs)";
}

/// This process under the comma locale, all of it, for as long as the object lives; the locale it
/// had before is set again at the end. Only for a test with no other thread running.
class CommaLocale {
public:
    CommaLocale() : before_(std::setlocale(LC_ALL, nullptr)), set_(std::setlocale(LC_ALL, kCommaLocale) != nullptr) {}
    ~CommaLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    /// Whether the locale could be set.
    bool set() const { return set_; }

private:
    std::string before_;
    bool set_;
};

}  // namespace testing_support

/// Skips the current test, or fails it under CI, when the comma locale is not installed.
#define MORV_NEED_COMMA_LOCALE()                                                                     \
    do {                                                                                             \
        if (!::testing_support::comma_locale_installed()) {                                          \
            if (::testing_support::under_ci())                                                       \
                FAIL() << ::testing_support::comma_locale_missing() << ::testing_support::kMorvUnderCi; \
            GTEST_SKIP() << ::testing_support::comma_locale_missing();                               \
        }                                                                                            \
    } while (false)
