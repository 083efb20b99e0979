// What several tests of the bitmap library share.
#pragma once

#include <string>

#include "bitmap/B32.h"

// A rectangle as "Left,Top,Right,Bottom".
inline std::string RectStr(const TRect& R) {
  return std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) + "," +
         std::to_string(R.Bottom);
}
