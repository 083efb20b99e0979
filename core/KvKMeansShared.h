// What the units of the k-means quantization share: the colour counts
// from which work is spread, and the linear levels and distances that
// every pass measures with. Private to those units.
#pragma once

#include "core/KvColor.h"

namespace KvKMeansDetail {

// Fewer colours than this are not worth handing to worker threads.
inline constexpr int ParallelThreshold = 4096;
// Colours from which a team of workers runs the passes of a body whose work
// has not been measured yet.
inline constexpr int UnmeasuredTeamColors = 65536;

inline const double* LinTable() { return StdLevelsToLin(); }

inline double SqrDist(double R1, double G1, double B1, const TKvLinRGBColor& C) {
  const double dr = R1 - C.R, dg = G1 - C.G, db = B1 - C.B;
  return dr * dr + dg * dg + db * db;
}

inline double SqrDist(const TKvLinRGBColor& A, const TKvLinRGBColor& C) {
  return SqrDist(A.R, A.G, A.B, C);
}

}  // namespace KvKMeansDetail
