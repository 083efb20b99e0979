/*
 * Computes SHA-256 digests through OpenSSL's EVP digest interface and turns them into 64 lowercase
 * hex digits and back. A TKvSha256 takes bytes in pieces through Add, then Finish gives the digest
 * once; KvSha256 does all three steps for a single buffer.
 */
#include "rtl/KvSha256.h"

#include <openssl/evp.h>

#include "rtl/KvSysUtils.h"

// The deleter lets the unique_ptr free the context with the library's own call.
void TKvSha256::TFree::operator()(evp_md_ctx_st* AContext) const { EVP_MD_CTX_free(AContext); }

// Throws on a failed allocation or init, so a built object always holds a ready context.
TKvSha256::TKvSha256() : FContext(EVP_MD_CTX_new()) {
  if (!FContext) throw EOutOfMemory("Out of memory");
  if (EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr) != 1)
    throw Exception("The SHA-256 digest is not available");
}

void TKvSha256::Add(const void* AData, size_t ACount) {
  // A zero count never reaches the library, so an empty buffer with a null pointer is accepted.
  if (ACount > 0 && EVP_DigestUpdate(FContext.get(), AData, ACount) != 1)
    throw Exception("The SHA-256 digest failed");
}

TKvSha256Digest TKvSha256::Finish() {
  TKvSha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(FContext.get(), digest.data(), &length) != 1 || length != digest.size())
    throw Exception("The SHA-256 digest failed");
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
    // High nibble first: byte 0xA5 gives "a5".
    text += KDigits[byte >> 4];
    text += KDigits[byte & 15];
  }
  return text;
}

bool KvDigestFromText(const std::string& AText, TKvSha256Digest& ADigest) {
  if (AText.size() != 2 * ADigest.size()) return false;
  const auto digit = [](char AChar) {
    // Only lowercase digits count: 'A' maps to -1 and the text is rejected, though earlier bytes
    // of ADigest may already be written.
    return AChar >= '0' && AChar <= '9' ? AChar - '0' : AChar >= 'a' && AChar <= 'f' ? AChar - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < ADigest.size(); ++i) {
    const int high = digit(AText[2 * i]), low = digit(AText[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    ADigest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}
