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
  void Blocks(const uint8_t* AData, size_t ACount);

  std::array<uint32_t, 8> FState;
  std::array<uint8_t, 64> FBuffer{};
  size_t FBuffered = 0;
  uint64_t FLength = 0;
};

TKvSha256Digest KvSha256(const void* AData, size_t ACount);

// The compression of ACount whole 64-byte blocks into AState, by the
// processor's SHA instructions where it has them (false where it has not,
// AState untouched) and by plain code; both give the same state.
bool KvSha256BlocksByInstructions(uint32_t AState[8], const uint8_t* AData, size_t ACount);
void KvSha256BlocksByCode(uint32_t AState[8], const uint8_t* AData, size_t ACount);

// The digest as 64 lowercase hexadecimal digits, and back; false when AText
// is not such a text.
std::string KvDigestText(const TKvSha256Digest& ADigest);
bool KvDigestFromText(const std::string& AText, TKvSha256Digest& ADigest);
