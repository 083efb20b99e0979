// The bounded two-frame quantization: base colours and their mixtures (the
// average of two base colours, shown by flicker), mixtures of two colours too
// far apart in gray taking no pixels, and after every k-means step the base
// colours solved again by least squares over the pixels of the base and
// mixture clusters. The base colours come from the clusters the plain
// k-means left in the table.
#pragma once

#include "core/KvQuantizationData.h"

class TKvKMeansPasses;
class TKvNearestSearch;

class TKvBoundedQuantization {
public:
  // Mixtures need an N x N matrix.
  static constexpr int MaxColors = 16;
  // Safety limit: no picture can keep the passes going for ever.
  static constexpr int MaxIterations = 2000;

  TKvBoundedQuantization(TKvQuantizationData& AData, TKvKMeansPasses& APasses, TKvNearestSearch& ANearest)
      : FData(AData), FPasses(APasses), FNearest(ANearest) {}
  TKvBoundedQuantization(const TKvBoundedQuantization&) = delete;
  TKvBoundedQuantization& operator=(const TKvBoundedQuantization&) = delete;

  // For a run of ACount base colours (at most MaxColors for Run) where two base
  // colours further apart in gray than AFlickerBound (0 .. 1) do not mix;
  // the count of passes starts again.
  void Reset(int ACount, double AFlickerBound);
  // Takes the clusters of the table as the first base colours (black for
  // those missing), adds their mixtures and runs the bounded passes; the
  // table ends with the base colours and their mixtures up to ACount
  // clusters.
  void Run();
  int GetIterationCount() const { return FIterations; }

private:
  // Watches the passes for a cycle (core/KvBoundedQuantization.cpp).
  class TCycle;

  void SeedMixtures();
  void UpdateMixtures();
  void IteratePasses();
  void SolveBaseColors();

  TKvQuantizationData& FData;
  TKvKMeansPasses& FPasses;
  TKvNearestSearch& FNearest;
  int FCount = 2;
  double FFlickerBound = 0;
  int FIterations = 0;
  TKvQuantizationCluster* FMix[MaxColors][MaxColors] = {};
  // The base colours the last SolveBaseColors solved, before they became
  // allowed colours (when there is an allowed palette).
  TKvLinRGBColor FSolved[MaxColors] = {};
};
