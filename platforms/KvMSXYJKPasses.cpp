#include "platforms/KvMSXYJKPasses.h"

#include <algorithm>

TKvYJKPasses::TKvYJKPasses(const bool* AAbort, int AWidth, int AHeight)
    : FAbort(AAbort), FWidth(AWidth), FHeight(AHeight) {}

TKvLoop TKvYJKPasses::Loop() const {
  TKvLoop loop;
  loop.Count = FHeight;
  // Runs of up to 8 rows, some 64 of them or more: few enough that taking
  // one costs nothing, many enough that rows of unequal cost (text and
  // margins) even out and the groups of the first rows are searched while
  // the dither goes on below.
  loop.Grain = std::clamp(FHeight / 64, 1, 8);
  loop.Abort = FAbort;
  // Measured by the pixel, so that a small picture's rate tells a large one.
  loop.Work = static_cast<int64_t>(FWidth) * FHeight;
  return loop;
}

void TKvYJKPasses::CollectSums(std::vector<int64_t>& ATarget) {
  for (const std::unique_ptr<TKvYJKWorker>& worker : FWorkers.GetItems()) {
    if (!worker || worker->FSums.empty()) continue;
    for (size_t c = 0; c < TKvYJKWorker::kColors; ++c) ATarget[c] += worker->FSums[c];
    worker->FSums.clear();
  }
}

void TKvYJKPasses::FreeFrontCaches() {
  for (const std::unique_ptr<TKvYJKWorker>& worker : FWorkers.GetItems())
    if (worker) worker->FFrontCache.reset();
}
