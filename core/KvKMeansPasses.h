// The k-means passes: the middles of the clusters made from their members,
// every colour moved to its nearest cluster, the empty clusters taken out
// and, while there are fewer clusters than wanted, the worst one split,
// until no colour moves.
#pragma once

#include <functional>
#include <typeinfo>

#include "core/KvQuantizationData.h"

class TKvNearestSearch;

class TKvKMeansPasses {
public:
  // Safety limit: no picture can keep the passes going for ever.
  static constexpr int MaxIterations = 2000;

  TKvKMeansPasses(TKvQuantizationData& AData, TKvNearestSearch& ANearest) : FData(AData), FNearest(ANearest) {}
  TKvKMeansPasses(const TKvKMeansPasses&) = delete;
  TKvKMeansPasses& operator=(const TKvKMeansPasses&) = delete;

  // For a run that wants AWanted clusters; the count of passes starts again.
  void Reset(int AWanted);
  // Makes the middles of the clusters whose members changed (on the job
  // runner when there is an allowed palette to search).
  void UpdateMiddles();
  // The passes, from the clusters in the table (no more than wanted).
  void Iterate();
  // Runs ABody, whose passes follow one another back to back, as a group of
  // loops of the job runner, measured as AKind.
  void RunPasses(const std::type_info& AKind, const std::function<void()>& ABody);
  int GetIterationCount() const { return FIterations; }

private:
  void IteratePasses();
  // Gives a cluster of its own to the colour farthest from its middle whose
  // colour (mapped into the allowed palette) no middle has yet; false when
  // there is none.
  bool SplitWorst();

  TKvQuantizationData& FData;
  TKvNearestSearch& FNearest;
  int FWanted = 2;
  int FIterations = 0;
};
