#pragma once
// The sentences of a failed read, built in one place so that every reader words them alike.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace core::json::msg {

// Found parts: what the reader met.
inline std::string null_found() { return "null"; }
inline std::string bool_found(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
inline std::string unsigned_found(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
inline std::string signed_found(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string float_found(double d);
std::string string_found(std::string_view s);
inline std::string sequence_found() { return "sequence"; }
inline std::string map_found() { return "map"; }
inline std::string unit_variant_found() { return "unit variant"; }

// Whole messages.
inline std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
inline std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
inline std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
/// Returns "unknown variant `x`, expected ..." with the names listed as one, two, or "one of" many.
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names);

/// Returns "struct X with N elements" ("element" for one).
std::string struct_with(std::string_view struct_word, std::string_view name, std::size_t n);
/// Returns "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);

inline constexpr std::string_view numeric_key = "invalid value: expected key to be a number in quotes";
inline constexpr std::string_view bad_path = "path contains invalid UTF-8 characters";

}  // namespace core::json::msg
