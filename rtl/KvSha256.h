// SHA-256 digests, for telling whether a file still holds bytes recorded
// earlier where nothing else can tell it. Qt-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TKvSha256Digest = std::array<uint8_t, 32>;

// Takes the bytes in as many pieces as they come.
class TKvSha256 {
public:
  TKvSha256();
  void Add(const void* AData, size_t ACount);
  // The digest of every byte added; the object is spent after it.
  TKvSha256Digest Finish();

private:
  void Block(const uint8_t* ABlock);

  std::array<uint32_t, 8> FState;
  std::array<uint8_t, 64> FBuffer{};
  size_t FBuffered = 0;
  uint64_t FLength = 0;
};

TKvSha256Digest KvSha256(const void* AData, size_t ACount);

// The digest as 64 lowercase hexadecimal digits, and back; false when AText
// is not such a text.
std::string KvDigestText(const TKvSha256Digest& ADigest);
bool KvDigestFromText(const std::string& AText, TKvSha256Digest& ADigest);
