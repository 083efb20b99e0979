// What every fuzz target treats as a finding besides crashes and sanitizer
// reports: an exception that is not one of the project's own classes, or one
// without a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "rtl/KvSysUtils.h"

// The most pixels a picture may have in the targets that decode pictures
// (pictures and palettes alike), lowered from the program's limit with
// KvLowerMaxPicturePixels before main, for libFuzzer's runs and the replay
// program's alike. 4 M pixels: a picture at the limit decodes in well under
// a second even instrumented, so the 10 s timeout only catches real
// slowness.
constexpr int64_t KvFuzzMaxPicturePixels = int64_t(1) << 22;

template <class F>
void KvFuzzGuard(F&& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    if (e.Message().empty()) {
      std::fprintf(stderr, "finding: exception with an empty message\n");
      std::abort();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "finding: foreign exception: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "finding: unknown exception\n");
    std::abort();
  }
}
