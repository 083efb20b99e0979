// Sizes that come in steps: a mode whose width or height must be a multiple
// of a step rounds what it is given up to the next one.
#pragma once

#include <algorithm>
#include <cstdint>

// AValue raised to a multiple of AStep (AStep > 0); a negative one is 0, and
// one with no multiple within 32 bits is the largest 32-bit number, so that
// a setter given any number stores one it can hold.
inline int32_t KvRoundUpSize(int32_t AValue, int32_t AStep) {
  const int64_t steps = (std::max<int64_t>(AValue, 0) + AStep - 1) / AStep;
  return static_cast<int32_t>(std::min<int64_t>(steps * AStep, INT32_MAX));
}
