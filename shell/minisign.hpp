#pragma once
// Minisign keys and signatures: how every downloaded update is checked before it is installed.
// The configured public key is the base64 of the whole two-line public-key file, and an update's
// signature the base64 of its whole .minisig text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace shell {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 of the file; "Ed": the file itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over the signature followed by the trusted comment
};

struct SecretKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> key{};  // the Ed25519 secret key with its public half
};

/// Encodes bytes as standard base64 with padding.
std::string base64_encode(std::string_view bytes);
/// Decodes standard base64 with padding; none when the text is not base64.
core::Expected<std::string, std::string> base64_decode(std::string_view text);

/// Reads a public-key file: an "untrusted comment:" line and the key line.
core::Expected<PublicKey, std::string> parse_public_key_file(std::string_view text);
/// Reads the configured form of a public key (the base64 of the whole file).
core::Expected<PublicKey, std::string> parse_public_key_config(std::string_view base64);
/// Reads a .minisig text: untrusted comment, signature, trusted comment, global signature.
core::Expected<Signature, std::string> parse_signature_file(std::string_view text);
/// Reads the base64 form of a .minisig text, as an update manifest carries it.
core::Expected<Signature, std::string> parse_signature_config(std::string_view base64);

/// Checks that `data` was signed by `key`: key id, the signature over the data (prehashed or
/// legacy) and the global signature over the trusted comment. The error is a sentence for the user.
core::Result<void> verify_signature(const PublicKey& key, const Signature& sig, std::string_view data);

// Signing, for the release tool and the tests.

/// Makes a new key pair with a random key id.
std::pair<PublicKey, SecretKey> generate_key_pair();
/// Writes the public-key file's text (two lines, each ending in a line break).
std::string public_key_file(const PublicKey& key);
/// Writes a secret key as this project's key file (kept by whoever publishes releases).
std::string secret_key_file(const SecretKey& key);
/// Reads a secret key file written by `secret_key_file`.
core::Expected<SecretKey, std::string> parse_secret_key_file(std::string_view text);
/// Signs data and writes the .minisig text.
std::string sign_data(const SecretKey& key, std::string_view data, std::string_view trusted_comment,
                      bool prehashed);

}  // namespace shell
