// The median cut that seeds the k-means clusters, and the fixed-step sort of
// the colours by their distance to their clusters' middles that the split
// of the worst cluster reads. Both sort the data's colour array in place
// with the very swaps of one quicksort, on one processor or many.
#pragma once

#include "core/KvQuantizationData.h"

class TKvMedianCut {
public:
  explicit TKvMedianCut(TKvQuantizationData& AData) : FData(AData) {}

  // Cuts the colours AFirst..ALast of the colour array into at most AK
  // ranges, each the members of a new cluster at the end of the table, in
  // the order of the ranges.
  void Cut(int AFirst, int ALast, int AK);
  // Sorts the colours AFirst..ALast by their squared linear distance to the
  // middle of their cluster (0 without one).
  void SortByDistance(int AFirst, int ALast);

private:
  void CutColors(int AFirst, int ALast, int AK);

  TKvQuantizationData& FData;
};
