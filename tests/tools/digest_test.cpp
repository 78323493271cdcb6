/*
 * Checks the packer's SHA-256, Base64 and script hash helpers against fixed expected outputs.
 * Digests are compared as lower-case hex, Base64 as text, and the script hash test covers the two
 * joined into one policy source.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/page_packer/base64.h"
#include "tools/page_packer/page_folder.h"
#include "tools/page_packer/sha256.h"

namespace {

// The high nibble comes first, so byte 0x0a becomes "0a" and 32 bytes give 64 characters.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha256, KnownVectors) {
    // Several lengths sit near the padding limits: 55 bytes plus the 0x80 byte and the 8-byte
    // length exactly fill one 64-byte block, while 64 bytes push the padding into a block of its
    // own.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length needs a second block
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(hex(packer::sha256(input)), digest) << input.size();
}

TEST(Base64, KnownVectors) {
    // Lengths 0 to 6 cover each remainder modulo 3. The last case needs its explicit length
    // because of the zero byte, and its high bytes produce both '+' and '/'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [input, text] : cases) EXPECT_EQ(packer::base64(input), text) << input;
}

TEST(ScriptHash, IsThePolicySourceOfTheSha256) {
    // as `printf 'alert(1)' | openssl dgst -sha256 -binary | base64` gives it
    EXPECT_EQ(packer::script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
    // The opening quote and sha256- take 8 characters, 32 digest bytes take 44 in Base64, and the
    // closing quote takes one.
    EXPECT_EQ(packer::script_hash_source("x").size(), 8u + 44u + 1u);
}

}  // namespace
