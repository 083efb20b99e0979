#include "rtl/KvSha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

void KvSha256BlocksByCode(uint32_t AState[8], const uint8_t* AData, size_t ACount) {
  for (; ACount > 0; --ACount, AData += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(AData[4 * i]) << 24 | static_cast<uint32_t>(AData[4 * i + 1]) << 16 |
             static_cast<uint32_t>(AData[4 * i + 2]) << 8 | AData[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = AState[0], b = AState[1], c = AState[2], d = AState[3], e = AState[4], f = AState[5],
             g = AState[6], h = AState[7];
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
    AState[0] += a;
    AState[1] += b;
    AState[2] += c;
    AState[3] += d;
    AState[4] += e;
    AState[5] += f;
    AState[6] += g;
    AState[7] += h;
  }
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The processor's SHA instructions run a save's digests (a file of many
// megabytes is read and hashed more than once while it is put in place)
// several times as fast as the plain code. They take the state as ABEF and
// CDGH halves and four rounds' message words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void BlocksWithShaInstructions(uint32_t AState[8], const uint8_t* AData,
                                                                            size_t ACount) {
  // Big-endian words of the block.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AState)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AState + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; ACount > 0; --ACount, AData += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    // The message words of four rounds each, of the next four groups.
    __m128i w[4];
    for (int k = 0; k < 4; ++k)
      w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + 16 * k)), swap);
    for (int group = 0; group < 16; ++group) {
      const __m128i words = w[group & 3];
      __m128i wk = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(KRounds + 4 * group)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
      if (group < 12) {
        // The words of group + 4: W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]).
        const __m128i next = w[(group + 1) & 3], third = w[(group + 2) & 3], fourth = w[(group + 3) & 3];
        __m128i t = _mm_sha256msg1_epu32(words, next);
        t = _mm_add_epi32(t, _mm_alignr_epi8(fourth, third, 4));
        w[group & 3] = _mm_sha256msg2_epu32(t, fourth);
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AState), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AState + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaInstructions() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && ((b >> 29) & 1);
  }();
  return has;
}

}  // namespace

bool KvSha256BlocksByInstructions(uint32_t AState[8], const uint8_t* AData, size_t ACount) {
  if (!HasShaInstructions()) return false;
  BlocksWithShaInstructions(AState, AData, ACount);
  return true;
}

#else

bool KvSha256BlocksByInstructions(uint32_t[8], const uint8_t*, size_t) { return false; }

#endif

void TKvSha256::Blocks(const uint8_t* AData, size_t ACount) {
  if (!KvSha256BlocksByInstructions(FState.data(), AData, ACount)) KvSha256BlocksByCode(FState.data(), AData, ACount);
}

void TKvSha256::Add(const void* AData, size_t ACount) {
  const uint8_t* bytes = static_cast<const uint8_t*>(AData);
  FLength += ACount;
  while (ACount > 0) {
    if (FBuffered == 0 && ACount >= FBuffer.size()) {
      const size_t blocks = ACount / FBuffer.size();
      Blocks(bytes, blocks);
      bytes += blocks * FBuffer.size();
      ACount -= blocks * FBuffer.size();
      continue;
    }
    const size_t take = std::min(ACount, FBuffer.size() - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, bytes, take);
    FBuffered += take;
    bytes += take;
    ACount -= take;
    if (FBuffered == FBuffer.size()) {
      Blocks(FBuffer.data(), 1);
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
