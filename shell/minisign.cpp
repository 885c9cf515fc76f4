/*
 * Reads, checks and writes minisign keys and signatures with libsodium. The parsers split the text
 * into lines, decode the base64 and cut the bytes at fixed offsets: two algorithm letters, an
 * eight-byte key id, then the key or signature. verify_signature works on the parsed structures,
 * and the writing functions build the same layouts so that their output parses back. Parsers
 * report failures as sentence fragments, while verify_signature gives whole sentences.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace shell {

namespace {

// sodium_init returns 1 when the library was already started, so only a negative result is a
// failure. The static runs it once, even with several threads, and keeps the answer for the life
// of the process.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string hex(const std::array<std::uint8_t, 8>& id) {
    // Minisign shows key ids as the little-endian number in upper-case hex.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Walks from the last byte to the first: an id stored as 01 followed by seven zero bytes
    // prints as 0000000000000001.
    for (int i = 7; i >= 0; --i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

// Splits text into lines, dropping a carriage return before each line break.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    // A final line break adds no empty line, because nothing is left to split after it; "a\n\nb"
    // still gives three lines, the middle one empty.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Does not check bounds: callers must first make sure that bytes holds at least offset + N.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t offset) {
    std::memcpy(out.data(), bytes.data() + offset, N);
}

std::string blake2b_512(std::string_view data) {
    // The output size selects the variant, 64 bytes being 512 bits; the null key makes it a plain,
    // unkeyed hash.
    std::string out(64, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    return out;
}

bool ed25519_ok(const std::array<std::uint8_t, 64>& sig, std::string_view message, const PublicKey& key) {
    return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
}

std::array<std::uint8_t, 64> ed25519_sign(const SecretKey& key, std::string_view message) {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.key.data());
    return sig;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& a) {
    return {reinterpret_cast<const char*>(a.data()), N};
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    sodium_ready();
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length libsodium asks for includes a terminating zero, which is cut here: 3 bytes need a
    // buffer of 5 and leave 4 characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

core::Expected<std::string, std::string> base64_decode(std::string_view text) {
    sodium_ready();
    // Each four characters give three bytes, and the extra three cover an incomplete group: 56
    // characters reserve 45 bytes, of which a 42-byte key line fills 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // Given an end pointer, libsodium stops at the first foreign character and can still report
    // success. Comparing the end with the text's own end rejects such a leftover, even a trailing
    // space or line break.
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return core::fail(std::string("it is not base64 text"));
    out.resize(len);
    return out;
}

core::Expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The prefix is 18 characters long; on a shorter line substr simply returns what there is and
    // the comparison fails.
    if (lines.size() != 2 || lines[0].substr(0, 18) != "untrusted comment:")
        return core::fail(std::string("a public key has an untrusted comment line and a key line"));
    auto raw = base64_decode(lines[1]);
    // 2 letters + 8 id bytes + 32 key bytes = 42; this check is what makes the two copies below
    // stay in range.
    if (!raw || raw->size() != 42)
        return core::fail(std::string("its key line is not a minisign public key"));
    if (raw->substr(0, 2) != "Ed") return core::fail(std::string("its key is not an Ed25519 key"));
    PublicKey key;
    copy_to(key.key_id, *raw, 2);
    copy_to(key.key, *raw, 10);
    return key;
}

// Base64 is undone twice: here for the whole file, then in parse_public_key_file for its key line.
core::Expected<PublicKey, std::string> parse_public_key_config(std::string_view base64) {
    auto file = base64_decode(base64);
    if (!file) return core::fail("the key " + file.error());
    return parse_public_key_file(*file);
}

core::Expected<Signature, std::string> parse_signature_file(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The closing space belongs to the prefix, so it stays out of the stored comment. That matters
    // because the global signature covers the comment's exact bytes.
    constexpr std::string_view trusted = "trusted comment: ";
    if (lines.size() != 4 || lines[0].substr(0, 18) != "untrusted comment:" ||
        lines[2].substr(0, trusted.size()) != trusted)
        return core::fail(
            std::string("a signature has four lines: two comments, each followed by a signature"));
    auto raw = base64_decode(lines[1]);
    // 2 letters + 8 id bytes + 64 signature bytes = 74.
    if (!raw || raw->size() != 74)
        return core::fail(std::string("its signature line is not a minisign signature"));
    Signature sig;
    std::string_view alg = std::string_view(*raw).substr(0, 2);
    if (alg == "ED")
        sig.prehashed = true;
    else if (alg == "Ed")
        sig.prehashed = false;
    else
        return core::fail(std::string("its signature algorithm is unknown"));
    copy_to(sig.key_id, *raw, 2);
    copy_to(sig.signature, *raw, 10);
    // Copied into a string of its own, since the line is only a view into text that may be gone
    // after the return.
    sig.trusted_comment = std::string(lines[2].substr(trusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return core::fail(std::string("its global signature is malformed"));
    copy_to(sig.global_signature, *global, 0);
    return sig;
}

core::Expected<Signature, std::string> parse_signature_config(std::string_view base64) {
    auto file = base64_decode(base64);
    if (!file) return core::fail("the signature " + file.error());
    return parse_signature_file(*file);
}

core::Result<void> verify_signature(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (!sodium_ready())
        return core::fail(
            core::CoreError::message("The signature could not be checked: libsodium did not start."));
    // The key id is a label that lets a wrong key get a clear message; matching ids prove nothing
    // until both signatures below verify.
    if (sig.key_id != key.key_id)
        return core::fail(core::CoreError::message("The update was signed with another key (key id " +
                                                   hex(sig.key_id) + ", expected " + hex(key.key_id) +
                                                   "); it was not installed."));
    bool good = sig.prehashed ? ed25519_ok(sig.signature, blake2b_512(data), key)
                              : ed25519_ok(sig.signature, data, key);
    if (!good)
        return core::fail(core::CoreError::message(
            "The update's signature does not match the download; it was not installed."));
    // Must be the same bytes sign_data signs: the 64 raw signature bytes, then the comment without
    // its prefix or line break. This ties the comment to one signature, so it cannot be moved to
    // another.
    std::string global_message = std::string(bytes_of(sig.signature)) + sig.trusted_comment;
    if (!ed25519_ok(sig.global_signature, global_message, key))
        return core::fail(core::CoreError::message(
            "The update's trusted comment does not match its signature; it was not installed."));
    return {};
}

std::pair<PublicKey, SecretKey> generate_key_pair() {
    sodium_ready();
    PublicKey pk;
    SecretKey sk;
    crypto_sign_keypair(pk.key.data(), sk.key.data());
    randombytes_buf(pk.key_id.data(), pk.key_id.size());
    // Both halves must share the id, because sign_data writes the secret key's id and
    // verify_signature compares it with the public key's.
    sk.key_id = pk.key_id;
    return {pk, sk};
}

std::string public_key_file(const PublicKey& key) {
    std::string raw = "Ed" + std::string(bytes_of(key.key_id)) + std::string(bytes_of(key.key));
    return "untrusted comment: minisign public key " + hex(key.key_id) + "\n" + base64_encode(raw) + "\n";
}

// The key is only base64-encoded, not encrypted, so the text itself is the secret. Its line
// decodes to 2 + 8 + 64 = 74 bytes, the length parse_secret_key_file requires.
std::string secret_key_file(const SecretKey& key) {
    std::string raw = "Ed" + std::string(bytes_of(key.key_id)) + std::string(bytes_of(key.key));
    return "untrusted comment: Morvell update signing key " + hex(key.key_id) + " (keep it secret)\n" +
           base64_encode(raw) + "\n";
}

core::Expected<SecretKey, std::string> parse_secret_key_file(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Only the number of lines counts here; the comment's wording is not examined.
    if (lines.size() != 2)
        return core::fail(std::string("a secret key file has a comment line and a key line"));
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74 || raw->substr(0, 2) != "Ed")
        return core::fail(std::string("its key line is not a secret key"));
    SecretKey key;
    copy_to(key.key_id, *raw, 2);
    copy_to(key.key, *raw, 10);
    return key;
}

// The trusted comment must not contain a line break: the result would have more than the four
// lines parse_signature_file accepts.
std::string sign_data(const SecretKey& key, std::string_view data, std::string_view trusted_comment,
                      bool prehashed) {
    sodium_ready();
    auto sig = prehashed ? ed25519_sign(key, blake2b_512(data)) : ed25519_sign(key, data);
    // The letters must agree with the branch taken above, as they alone tell the reader whether to
    // hash the data before verifying.
    std::string raw =
        std::string(prehashed ? "ED" : "Ed") + std::string(bytes_of(key.key_id)) + std::string(bytes_of(sig));
    auto global = ed25519_sign(key, std::string(bytes_of(sig)) + std::string(trusted_comment));
    return "untrusted comment: signature from Morvell update key\n" + base64_encode(raw) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base64_encode(std::string(bytes_of(global))) + "\n";
}

}  // namespace shell
