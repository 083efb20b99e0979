// The nearest search of the k-means passes: which cluster middle each colour
// lies nearest to, searched box by box of the sRGB cube with bounds that let
// most colours rest between passes, and the moves of the colours whose
// nearest cluster is not their own.
//
// Its boxes, bounds and move lists are its own and carry over from one pass
// to the next while the cluster table keeps its clusters; the colours and
// clusters it reads and moves are the data's.
#pragma once

#include <cstdint>
#include <vector>

#include "core/KvQuantizationData.h"

// What the search keeps of a colour, in box order. The colours of a
// box lie grouped by the near middle they are nearest to (the box's slots,
// in slot order).
//
// Its bound, in linear distance, against the sums of the colour's slot
// (TKvQuantizationSlot) at the time of its last search, in an array beside
// this one: its key (FKeys, which the pass reads in sequence) is the gap to
// the second nearest near middle, less the bound margin, plus the slot's Sum
// then; while the key is above the slot's Sum, no near middle can have come
// as near as its own. How far the colours are from their middle is kept per
// slot only (MaxUpper), and measured again from the colours when needed.
struct TKvQuantizationHot {
  int32_t Store;  // its index in storage order
  uint8_t R, G, B, Pad;
};

// One near middle of a box, with the colours of the box nearest to it.
struct TKvQuantizationSlot {
  // Since the near list was made: Own sums the middle's moves per pass; Sum
  // sums its move plus the largest move of the other near middles.
  double Sum;
  double Own;
  double MaxUpper;  // at least the largest distance of its colours to the middle when measured, less Own then
  double MinKey;    // the least key of its colours
  int32_t Begin;    // its first hot entry; the colours run to the next slot's Begin
  int16_t Place;    // the middle's place in the pass's list
};

// A box of the sRGB cube with the colours that lie in it. Only the middles
// of its near list (its slots, by ascending place) can be the nearest of its
// colours; every other middle is at least Far away.
struct TKvQuantizationBox {
  // What every pass reads first, in one cache line.
  std::vector<TKvQuantizationSlot> Slots;
  double Far = 0;    // bound on the other middles' distance, plus the summed moves of all middles then
  double Upper = 0;  // at least the distance of every colour to its middle: the slots' MaxUpper + Own
  int32_t First = 0, Last = -1;  // its entries of the hot arrays
  bool Valid = false;
  double Lo[3] = {}, Hi[3] = {};  // linear extent of its colours
};

class TKvNearestSearch {
public:
  explicit TKvNearestSearch(TKvQuantizationData& AData) : FData(AData) {}
  TKvNearestSearch(const TKvNearestSearch&) = delete;
  TKvNearestSearch& operator=(const TKvNearestSearch&) = delete;

  // Forgets the boxes and the middles of the passes before, for data that
  // starts again.
  void Reset();
  // Searches the nearest non-excluded cluster of every colour (first in the
  // table on ties) and lists the colours that change cluster.
  void Search();
  // Moves every colour the last search listed, in the order of the colour
  // array, and makes the middles of the clusters; returns the number of
  // moves. The colours' own cluster fields are left behind (the data's
  // SyncColors).
  int MoveColors();
  // Frees the boxes and the move lists, which a later search makes again.
  void Release();
  // Moves were made elsewhere: the next search starts its bounds afresh.
  void Forget() { FBoundsValid = false; }

  // The clusters the last search searched, by place, and their middles then.
  const std::vector<TKvQuantizationCluster*>& GetSearched() const { return FSnapCluster; }
  TKvLinRGBColor GetSearchedMiddle(size_t APlace) const { return {FSnapR[APlace], FSnapG[APlace], FSnapB[APlace]}; }
  // Calls AVisit(const TKvQuantizationMove&) for each move the last search
  // listed, once.
  template <class F>
  void ForEachMove(F&& AVisit) const {
    for (int j = 0; j < int(FFound.size()); ++j)
      for (int w = 0; w < FMoverCount; ++w)
        for (size_t i = 0; i < ListedMoveCount(j, w); ++i) {
          const TKvQuantizationMove& m = ListedMove(j, w, i);
          // In the list of the mover of the cluster it goes to.
          if (MoverOf(m.To) == w) AVisit(m);
        }
  }

private:
  // Reads the cluster middles for a search.
  void SnapshotMiddles();
  void BuildBoxes();
  // The search works box by box, in chunks of boxes (AFirst .. AEnd-1) that
  // the workers take in turn; AJob is the worker, whose own move lists
  // FinishSearch puts in order after its last chunk.
  void SearchBoxes(int AFirst, int AEnd, int AJob);
  void FinishSearch(int AJob);
  // Makes the box's near list from the present middles and searches all its
  // colours in it.
  void RebuildBox(TKvQuantizationBox& ABox, int AJob);
  // Makes the box's bound on the middles off its list again from the
  // present middles.
  void RenewFar(TKvQuantizationBox& ABox);
  // Searches the colours whose bound has run out; false when the box must be
  // made again.
  bool VisitBox(TKvQuantizationBox& ABox, double AFar, int AJob);
  void SetNearest(const TKvQuantizationHot& AHot, int APlace, int AJob);

  // The moves of search job AJob that mover AMover makes, in the order of
  // Key.
  size_t ListedMoveCount(int AJob, int AMover) const {
    return FMoverCount == 1 ? FFound[size_t(AJob)].size() : FMovers[ListOf(AJob, AMover)].size();
  }
  const TKvQuantizationMove& ListedMove(int AJob, int AMover, size_t AAt) const {
    const TKvQuantizationMoves& found = FFound[size_t(AJob)];
    return FMoverCount == 1 ? found[AAt] : found[FMovers[ListOf(AJob, AMover)][AAt]];
  }
  size_t ListOf(int AJob, int AMover) const { return size_t(AJob) * size_t(FMoverCount) + size_t(AMover); }
  // The mover of the cluster of a place (-1: a cluster off the list).
  int MoverOf(int APlace) const { return APlace < 0 ? 0 : APlace % FMoverCount; }

  TKvQuantizationData& FData;
  // Middles of the searchable clusters, in table order.
  std::vector<double> FSnapR, FSnapG, FSnapB;
  std::vector<TKvQuantizationCluster*> FSnapCluster;
  // The previous pass's middles; while the list holds the same clusters,
  // how far each moved bounds how much nearer it can have come.
  std::vector<double> FOldR, FOldG, FOldB;
  std::vector<TKvQuantizationCluster*> FOldCluster;
  std::vector<double> FMoved;  // per place, this pass
  double FAllMoved = 0;        // summed per-pass largest move of all places
  TKvUninitVector<TKvQuantizationHot> FHot;
  TKvUninitVector<double> FKeys;  // per hot entry
  std::vector<TKvQuantizationBox, TKvLargeAllocator<TKvQuantizationBox>> FBoxes;
  bool FBoundsValid = false;
  // The cluster table's version when the bounds were made.
  uint64_t FBoundsTable = 0;
  // Per search job, the moves as its searches find them; after the job,
  // the colours that change cluster, in the order of Key.
  std::vector<TKvQuantizationMoves> FFound;
  // With several movers, per search job (worker) and per mover (FMoverCount
  // of them), the places in the job's moves of those that move a cluster of
  // the mover: a move in the lists of both its clusters' movers. Places, not
  // copies of the moves: the first passes move most colours.
  std::vector<std::vector<uint32_t, TKvLargeAllocator<uint32_t>>> FMovers;
  std::vector<size_t> FMoveCounts;  // per search job: its moves
  int FMoverCount = 1;
};
