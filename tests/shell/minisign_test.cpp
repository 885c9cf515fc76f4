// Minisign keys and signatures: both signature forms, the global signature, and every refusal.

#include "shell/minisign.hpp"

#include <gtest/gtest.h>

namespace {

// Makes a new key pair before each test, so no test can lean on a fixed key or on what another
// test did to it.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override { std::tie(pk, sk) = shell::generate_key_pair(); }
    shell::PublicKey pk;
    shell::SecretKey sk;
    // The length is given because the text holds a zero byte: 15 characters, the zero and 10 more
    // make 26. Without it the string would end at the zero, and signing of binary data would go
    // untested.
    std::string data = std::string("the new program\0with bytes", 26);
};

// Takes both signature forms through the whole path of signing, encoding, parsing and verifying.
TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
    for (bool prehashed : {true, false}) {
        std::string file = shell::sign_data(sk, data, "timestamp:1\tfile:morvell", prehashed);
        // The signature file is text that is base64-encoded once more as a whole;
        // parse_signature_config undoes that outer layer, while parse_signature_file, used in the
        // next test, takes the text directly.
        auto sig = shell::parse_signature_config(shell::base64_encode(file));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1\tfile:morvell");
        // The key makes the same trip through text, so verification runs on what was parsed rather
        // than on the pair in memory.
        auto key = shell::parse_public_key_config(shell::base64_encode(shell::public_key_file(pk)));
        ASSERT_TRUE(key) << key.error();
        EXPECT_TRUE(shell::verify_signature(*key, *sig, data)) << (prehashed ? "prehashed" : "legacy");
    }
}

// Starts from one valid signature and changes one thing at a time, so each refusal has a single
// cause.
TEST_F(Minisign, RefusesEveryMismatch) {
    std::string file = shell::sign_data(sk, data, "trusted", true);
    auto sig = shell::parse_signature_file(file);
    ASSERT_TRUE(sig);

    auto changed = shell::verify_signature(pk, *sig, data + "x");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(),
              "The update's signature does not match the download; it was not installed.");

    auto [other_pk, other_sk] = shell::generate_key_pair();
    auto other_key = shell::verify_signature(other_pk, *sig, data);
    ASSERT_FALSE(other_key);
    EXPECT_NE(other_key.error().message().find("signed with another key"), std::string::npos);

    // The same key id on another key: only the signature itself can tell.
    other_pk.key_id = pk.key_id;
    EXPECT_FALSE(shell::verify_signature(other_pk, *sig, data));

    // The data and its signature still agree here; only the global signature covers the trusted
    // comment, hence a message of its own.
    auto comment = *sig;
    comment.trusted_comment = "trusted but changed";
    auto global = shell::verify_signature(pk, comment, data);
    ASSERT_FALSE(global);
    EXPECT_EQ(global.error().message(),
              "The update's trusted comment does not match its signature; it was not installed.");

    // A legacy signature offered as prehashed (the algorithm bytes changed) does not pass either.
    auto legacy = shell::parse_signature_file(shell::sign_data(sk, data, "t", false));
    ASSERT_TRUE(legacy);
    // The flag decides whether the signature is checked over a hash of the data or over the data
    // itself, so turning it makes a genuine signature fail.
    legacy->prehashed = true;
    EXPECT_FALSE(shell::verify_signature(pk, *legacy, data));
}

TEST_F(Minisign, ReadsKeysAndRefusesMalformedText) {
    std::string pub = shell::public_key_file(pk);
    EXPECT_EQ(pub.rfind("untrusted comment: minisign public key ", 0), 0u);
    // Base64 writes 4 characters for each 3 bytes begun, so 152 characters are 38 groups, a file
    // of 112 to 114 bytes.
    EXPECT_EQ(shell::base64_encode(pub).size(), 152u);
    auto round = shell::parse_public_key_file(pub);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->key, pk.key);
    EXPECT_EQ(round->key_id, pk.key_id);
    auto secret = shell::parse_secret_key_file(shell::secret_key_file(sk));
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->key, sk.key);
    // The first line's wording after "untrusted comment:" is free and may end in a carriage
    // return; the key line is kept as it was.
    EXPECT_TRUE(shell::parse_public_key_file("untrusted comment: x\r\n" + pub.substr(pub.find('\n') + 1)));

    // In order: nothing at all, no key line, a first line without "untrusted", a key line that is
    // not base64, and one that is base64 but decodes to 2 bytes, far too few for a key.
    for (const std::string& bad :
         {std::string(""), std::string("just one line\n"), "comment: x\n" + pub.substr(pub.find('\n') + 1),
          std::string("untrusted comment: x\nnot base64!\n"), std::string("untrusted comment: x\nRWQ=\n")})
        EXPECT_FALSE(shell::parse_public_key_file(bad)) << bad;
    EXPECT_FALSE(shell::parse_public_key_config("%%%"));
    std::string sig = shell::sign_data(sk, data, "c", true);
    // Searching back from size() - 2 steps over the closing newline, so the cut falls before the
    // last line.
    EXPECT_FALSE(
        shell::parse_signature_file(sig.substr(0, sig.rfind('\n', sig.size() - 2))));  // no global signature
    EXPECT_FALSE(shell::parse_signature_config("bm90IGEgc2lnbmF0dXJl"));
}

TEST(Base64, RoundTripsAndRefuses) {
    // Lengths 0 to 3 cover each amount of padding: "a" needs two signs, "ab" one, "abc" none. The
    // last string shows that zero and high bytes survive.
    for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                          std::string("\0\xff\x10", 3)}) {
        auto back = shell::base64_decode(shell::base64_encode(s));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
    EXPECT_EQ(shell::base64_encode("abc"), "YWJj");
    // Three characters are not a whole group of four. In the next check a space is refused, not
    // skipped: without it the text would be valid.
    EXPECT_FALSE(shell::base64_decode("YWJ"));
    EXPECT_FALSE(shell::base64_decode("YW Jj"));
}

}  // namespace
