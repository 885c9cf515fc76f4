#pragma once
// The 64-bit FNV-1a hash: short, stable ids made from a text (a split job's id, a site's ids).

#include <cstdint>
#include <string>
#include <string_view>

namespace core::text {

/// Hashes the bytes with 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a_64(std::string_view bytes);

/// Returns `fnv1a_64` of the bytes as exactly 16 lower-case hex digits, leading zeros kept.
std::string fnv1a_64_hex(std::string_view bytes);

}  // namespace core::text
