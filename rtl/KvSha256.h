// SHA-256 digests, for telling whether a file still holds bytes recorded
// earlier where nothing else can tell it. Qt-free. The digest itself is the
// system's crypto library's: it picks the fastest code the processor runs
// (its SHA instructions, or vector code where it has none), which a save of
// many megabytes waits on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

using TKvSha256Digest = std::array<uint8_t, 32>;

// Takes the bytes in as many pieces as they come.
class TKvSha256 {
public:
  TKvSha256();
  void Add(const void* AData, size_t ACount);
  // The digest of every byte added; the object is spent after it.
  TKvSha256Digest Finish();

private:
  struct TFree {
    void operator()(evp_md_ctx_st* AContext) const;
  };
  std::unique_ptr<evp_md_ctx_st, TFree> FContext;
};

TKvSha256Digest KvSha256(const void* AData, size_t ACount);

// The digest as 64 lowercase hexadecimal digits, and back; false when AText
// is not such a text.
std::string KvDigestText(const TKvSha256Digest& ADigest);
bool KvDigestFromText(const std::string& AText, TKvSha256Digest& ADigest);
