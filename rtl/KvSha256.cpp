#include "rtl/KvSha256.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t KRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t Rotr(uint32_t AValue, int ABits) { return (AValue >> ABits) | (AValue << (32 - ABits)); }

}  // namespace

TKvSha256::TKvSha256()
    : FState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void TKvSha256::Block(const uint8_t* ABlock) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<uint32_t>(ABlock[4 * i]) << 24 | static_cast<uint32_t>(ABlock[4 * i + 1]) << 16 |
           static_cast<uint32_t>(ABlock[4 * i + 2]) << 8 | ABlock[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4], f = FState[5], g = FState[6],
           h = FState[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + KRounds[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  FState[4] += e;
  FState[5] += f;
  FState[6] += g;
  FState[7] += h;
}

void TKvSha256::Add(const void* AData, size_t ACount) {
  const uint8_t* bytes = static_cast<const uint8_t*>(AData);
  FLength += ACount;
  while (ACount > 0) {
    if (FBuffered == 0 && ACount >= FBuffer.size()) {
      Block(bytes);
      bytes += FBuffer.size();
      ACount -= FBuffer.size();
      continue;
    }
    const size_t take = std::min(ACount, FBuffer.size() - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, bytes, take);
    FBuffered += take;
    bytes += take;
    ACount -= take;
    if (FBuffered == FBuffer.size()) {
      Block(FBuffer.data());
      FBuffered = 0;
    }
  }
}

TKvSha256Digest TKvSha256::Finish() {
  const uint64_t bits = FLength * 8;
  const uint8_t one = 0x80, zero = 0;
  Add(&one, 1);
  while (FBuffered != 56) Add(&zero, 1);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Add(length, sizeof length);
  TKvSha256Digest digest;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) digest[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(FState[i] >> (24 - 8 * k));
  return digest;
}

TKvSha256Digest KvSha256(const void* AData, size_t ACount) {
  TKvSha256 sha;
  sha.Add(AData, ACount);
  return sha.Finish();
}

std::string KvDigestText(const TKvSha256Digest& ADigest) {
  static constexpr char KDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : ADigest) {
    text += KDigits[byte >> 4];
    text += KDigits[byte & 15];
  }
  return text;
}

bool KvDigestFromText(const std::string& AText, TKvSha256Digest& ADigest) {
  if (AText.size() != 2 * ADigest.size()) return false;
  const auto digit = [](char AChar) {
    return AChar >= '0' && AChar <= '9' ? AChar - '0' : AChar >= 'a' && AChar <= 'f' ? AChar - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < ADigest.size(); ++i) {
    const int high = digit(AText[2 * i]), low = digit(AText[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    ADigest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}
