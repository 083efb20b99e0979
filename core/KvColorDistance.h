// The distance every search, clustering and score of linear colours
// measures with: the squared difference in linear RGB. Squared, as no
// comparison needs the root, and summed in R, G, B order so that each use
// gives the same bits.
#pragma once

#include "core/KvColor.h"

inline double LinSqrDist(double AR1, double AG1, double AB1, double AR2, double AG2, double AB2) {
  const double dr = AR1 - AR2, dg = AG1 - AG2, db = AB1 - AB2;
  return dr * dr + dg * dg + db * db;
}

inline double LinSqrDist(const TKvLinRGBColor& A, const TKvLinRGBColor& B) {
  return LinSqrDist(A.R, A.G, A.B, B.R, B.G, B.B);
}
