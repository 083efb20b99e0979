#include "rtl/KvSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The published digests of the standard messages, the long ones also taken
// in pieces that end inside a block, on a block's edge and past it.
TEST(KvSha256, GivesThePublishedDigestsWhateverThePieces) {
  const std::string million(1000000, 'a');
  const struct {
    std::string Message;
    const char* Digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message.size());
    EXPECT_EQ(KvDigestText(KvSha256(c.Message.data(), c.Message.size())), c.Digest);
    for (const size_t piece : {1u, 63u, 64u, 65u, 1000u}) {
      TKvSha256 sha;
      for (size_t at = 0; at < c.Message.size(); at += piece)
        sha.Add(c.Message.data() + at, std::min(piece, c.Message.size() - at));
      EXPECT_EQ(KvDigestText(sha.Finish()), c.Digest) << "in pieces of " << piece;
    }
  }
}

TEST(KvSha256, ReadsBackOnlyItsOwnText) {
  const TKvSha256Digest digest = KvSha256("abc", 3);
  TKvSha256Digest read{};
  ASSERT_TRUE(KvDigestFromText(KvDigestText(digest), read));
  EXPECT_EQ(read, digest);
  const std::string text = KvDigestText(digest);
  for (const std::string& bad : {std::string(), text.substr(1), text + "0", "BA" + text.substr(2), "g" + text.substr(1)})
    EXPECT_FALSE(KvDigestFromText(bad, read)) << bad;
}

// The processor's SHA instructions and the plain code leave the same state
// after any number of blocks of any bytes, from any state.
TEST(KvSha256, TheInstructionsAndThePlainCodeAgree) {
  std::vector<uint8_t> data(64 * 70);
  uint32_t seed = 12345;
  for (uint8_t& byte : data) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  for (const size_t blocks : {0u, 1u, 2u, 3u, 17u, 70u}) {
    SCOPED_TRACE(blocks);
    uint32_t byCode[8], byInstructions[8];
    for (int i = 0; i < 8; ++i) byCode[i] = byInstructions[i] = 0x01234567u * static_cast<uint32_t>(i + 1) ^ seed;
    KvSha256BlocksByCode(byCode, data.data(), blocks);
    if (!KvSha256BlocksByInstructions(byInstructions, data.data(), blocks))
      GTEST_SKIP() << "this processor has no SHA instructions";
    EXPECT_TRUE(std::equal(byCode, byCode + 8, byInstructions));
  }
}
