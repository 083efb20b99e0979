// What the units of the k-means quantization share: the colour counts
// from which work is spread, and the linear levels that every pass
// measures with. Private to those units.
#pragma once

#include "core/KvColor.h"
#include "core/KvColorDistance.h"

namespace KvKMeansDetail {

// Fewer colours than this are not worth handing to worker threads.
inline constexpr int ParallelThreshold = 4096;
// Colours from which a team of workers runs the passes of a body whose work
// has not been measured yet.
inline constexpr int UnmeasuredTeamColors = 65536;

inline const double* LinTable() { return StdLevelsToLin(); }

}  // namespace KvKMeansDetail
