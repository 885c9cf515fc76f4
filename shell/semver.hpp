#pragma once
// Semantic versions: the program's own version and the versions an update manifest offers.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
    std::string build;             // build metadata: kept, never compared
};

/// Parses a semantic version ("0.2.0", "1.0.0-rc.1+abc"); none when the text is not one.
std::optional<Version> parse_version(std::string_view text);

/// Orders two versions by semantic-version precedence (build metadata is ignored).
std::strong_ordering compare_versions(const Version& a, const Version& b);

/// Writes a version back as text.
std::string version_text(const Version& v);

}  // namespace shell
