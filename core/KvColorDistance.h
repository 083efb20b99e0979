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

// The squared length of a linear-RGB difference already taken (an error
// left at a pixel, the offset of a colour from a box), summed alike.
inline double LinSqrNorm(double AR, double AG, double AB) { return AR * AR + AG * AG + AB * AB; }

// The squared CIE76 difference of two Lab triples (L, a, b in R, G, B):
// the same sum of squares in the same order, named for what it measures.
inline double LabSqrDist(const TKvLinRGBColor& A, const TKvLinRGBColor& B) { return LinSqrDist(A, B); }
