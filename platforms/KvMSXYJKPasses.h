// How the row passes of a YJK conversion are spread over the processors:
// every pass goes through the job runner's loop, a pass that follows the
// 15-bit dither row by row through its row-ordered variant, and each worker
// keeps its own caches of best Y values and its own colour sums, which
// reach the conversion's sums after the pass.
//
// What a pass computes never depends on the worker that runs a row: the
// caches hold only what a search would find again, and the sums are
// integers, added up per worker and then into the target in worker order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/KvThreadJobLoop.h"

// The best Y of the colours under the pairs met lately: the groups of a few
// neighbouring rows share most of their colours and pairs, and a lookup
// costs a fraction of the search. A pure cache: each entry holds what the
// search found for its key.
//
// 2 to the power ABits entries. The searches of one pair at a time fit a
// cache of 1 MiB (16 bits); the fronts, which score every pair of a group's
// window with the entries fetched ahead, miss a third less in one of 4 MiB
// (18 bits).
template <int ABits>
class TKvBestYCacheOf {
public:
  struct TEntry {
    uint32_t Key;
    int32_t Y;
    double Err;
  };
  TKvBestYCacheOf() : FEntries(kSize, TEntry{kEmpty, 0, 0}) {}
  // The colour, K and J in 27 bits.
  static uint32_t KeyOf(int AIndex, int AK, int AJ) {
    return static_cast<uint32_t>(AIndex) << 12 | static_cast<uint32_t>(AK + 32) << 6 | static_cast<uint32_t>(AJ + 32);
  }
  TEntry& Slot(uint32_t AKey) { return FEntries[(AKey * 0x9E3779B1u) >> (32 - ABits)]; }

private:
  static constexpr size_t kSize = size_t{1} << ABits;
  static constexpr uint32_t kEmpty = ~0u;
  std::vector<TEntry> FEntries;
};
using TKvBestYCache = TKvBestYCacheOf<16>;
using TKvFrontBestYCache = TKvBestYCacheOf<18>;

// What a worker of the passes keeps: its caches, each made on its first
// lookup and kept for the passes after (the best Y of a colour under a pair
// does not change during a conversion), and its sums of 64-bit weights by
// 15-bit colour for the present pass.
class TKvYJKWorker {
public:
  TKvBestYCache& Cache() {
    if (!FCache) FCache = std::make_unique<TKvBestYCache>();
    return *FCache;
  }
  TKvFrontBestYCache& FrontCache() {
    if (!FFrontCache) FFrontCache = std::make_unique<TKvFrontBestYCache>();
    return *FFrontCache;
  }
  void AddSum(int AColor, int64_t AValue) {
    if (FSums.empty()) FSums.assign(kColors, 0);
    FSums[static_cast<size_t>(AColor)] += AValue;
  }

private:
  friend class TKvYJKPasses;
  static constexpr size_t kColors = 32768;
  std::unique_ptr<TKvBestYCache> FCache;
  std::unique_ptr<TKvFrontBestYCache> FFrontCache;
  std::vector<int64_t> FSums;  // empty: nothing added in this pass
};

// The passes of one conversion over its rows, with the workers' scratch
// kept from one pass to the next.
class TKvYJKPasses {
public:
  // AAbort: the conversion's abort flag; AWidth x AHeight: the picture.
  TKvYJKPasses(const bool* AAbort, int AWidth, int AHeight);

  // Runs ARows(first, last, worker) over the rows, in runs of neighbouring
  // rows (they share most colours and pairs) that the runner spreads.
  template <class TRows>
  void Run(TRows&& ARows) {
    TKvLoop loop = Loop();
    // Runs as small as the dithered pass's: rows with kept pairs take a
    // fraction of the others' time, and many small runs even that out.
    loop.Parts = static_cast<int>((loop.Count + loop.Grain - 1) / loop.Grain);
    KvFor(loop, [&](const TKvChunk& AChunk) {
      ARows(static_cast<int>(AChunk.First), static_cast<int>(AChunk.End) - 1, FWorkers[AChunk.Worker]);
    });
  }

  // The same after ADither(row) for every row, in row order (an error
  // diffusion carries each row's error to the rows below): the worker of
  // the first run dithers every row, one after the other, and each run goes
  // on through ARows as soon as its rows are dithered, on the other workers
  // where the runner has them. The dither never waits for a worker to pass
  // it on: handed from run to run, it waited on each hand-over, and on a
  // small picture those waits made four processors slower than one.
  template <class TDither, class TRows>
  void RunDithered(TDither&& ADither, TRows&& ARows) {
    KvForRows(Loop(), [&](const TKvChunk& AChunk, TKvRowWavefront& ADithered) {
      const int first = static_cast<int>(AChunk.First), last = static_cast<int>(AChunk.End) - 1;
      if (AChunk.Index == 0) {
        for (int row = 0; row < FHeight; ++row) {
          ADither(row);
          ADithered.Advance(row, 1);
        }
      } else if (!ADithered.WaitFor(last, 1)) {
        return;  // the dither failed: the run's rows stay undone
      }
      ARows(first, last, FWorkers[AChunk.Worker]);
    });
  }

  // Adds what the workers summed in the passes since the last call to
  // ATarget (32768 entries), and clears their sums.
  void CollectSums(std::vector<int64_t>& ATarget);
  // Frees the workers' front caches, once no pass uses them any more.
  void FreeFrontCaches();

private:
  TKvLoop Loop() const;

  const bool* FAbort;
  int FWidth, FHeight;
  TKvPerWorker<TKvYJKWorker> FWorkers;
};
