/*
 * Checks the one-shot KvSha256 and the incremental TKvSha256 against the published digests, and
 * that KvDigestFromText accepts only the lowercase hex text KvDigestText writes.
 */
#include "rtl/KvSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
      // The last piece is whatever remains. The million bytes in pieces of 65 end with a 40-byte
      // Add. The empty message makes no Add at all, so Finish runs on a fresh hasher.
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
  // The bad texts are: empty, one character short, one too long, the same digest with its first
  // two letters in upper case, and a non-hex first character. Each one must return false.
  for (const std::string& bad : {std::string(), text.substr(1), text + "0", "BA" + text.substr(2), "g" + text.substr(1)})
    EXPECT_FALSE(KvDigestFromText(bad, read)) << bad;
}
