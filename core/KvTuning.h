// The tuning values of the conversions, in one place: where work is worth
// handing to other threads, how wide the vector searches run, how much
// memory a search may keep. None of them changes a result, only how fast it
// comes; tests change them (through TKvTuningOverride) to run a path that the
// defaults would leave out on their small pictures.
#pragma once

#include <cstdint>
#include <type_traits>

struct TKvTuning {
  // The least work, in nanoseconds of one processor, that a job must carry
  // to be handed to a pooled thread: handing a job over and waiting for it
  // costs some 10 to 50 us on a quiet machine and more on a busy one, where a
  // loop cut into four shares of 150 us ran no faster than on the calling
  // thread alone and one cut into four of 650 us ran 1.5 times as fast
  // (bench_preview, BM_HandOver), so less work is done sooner by the calling
  // thread itself. 0 or less hands every share over, whatever the
  // measurements say.
  int64_t MinJobNanoseconds = 500000;

  // The least places of a sort of colours (the median cut's, the distance
  // sort's) worth a worker of their own: a sort of fewer than two of these
  // runs on one worker, and so does a median cut of fewer colours, with no
  // team standing by. The first partitions of such a sort, all one
  // worker's, are most of it, and a member the system holds back holds up
  // the sort it took: the median cut of CPC mode 0 (26,497 colours) took
  // 3 ms on the calling thread and 3 to 11 ms on a team of four on a busy
  // machine.
  int64_t SortGrain = 32768;

  // The most middles the nearest-middle pass of the colour clustering
  // measures at once in the lanes of the processor's vectors (2 or 4; 0 for
  // as many as it has, which is the fastest).
  int KMeansSearchLanes = 0;

  // The least number of picture pixels for which a cell conversion is spread
  // over the processors as a wavefront; smaller pictures take the plain
  // scan. Some 200 cells of 8 x 8: below it the hand-overs cost more than the
  // searches they spread.
  int64_t CellWavefrontMinPixels = 16384;

  // The most candidates a cell search scores at once in the lanes of the
  // processor's vectors (2, 4 or 8; 0 for as many as it has, which is the
  // fastest).
  int CellScoreLanes = 0;

  // The least work (cell pixels times candidates scored) worth a job of its
  // own in a candidate search. A unit of work costs some 3 to 5 ns now that
  // the bounds rule most candidates out: a cell of 8 x 1 pixels with 2080
  // candidates takes about 70 us. Handing jobs to the workers and waiting for
  // them costs 20 to 60 us per search on a quiet machine and several hundred
  // on a busy one; only jobs of well over 100 us keep a gain when the
  // hand-overs are slow.
  int64_t CellMinJobWork = 32768;

  // Candidates left to score in a cell below which a walk with a search team
  // scores them on the calling thread alone: about two grains a member.
  int CellTeamMinItems = 24;

  // Whether a two-screen cell search of the ZX Spectrum skips the trial
  // dithers of candidates whose bound already rules them out. Off makes
  // every trial dither, as a check that skipping them never changes a result.
  bool ZxGigaSkipHopelessCandidates = true;

  // The least work (colour comparisons) of a ULAplus clustering pass worth
  // spreading over jobs; below it the pass runs on the calling thread. A pass
  // hands out some 60 us of work a job; a clustering pass over a few hundred
  // pairs costs less than that, and there are hundreds of passes.
  int64_t ULAPlusMinJobWork = int64_t{1} << 18;

  // The most memory, in bytes, that the palette passes of the MSX YJK
  // conversion with attributes keep for the pairs each group may choose;
  // rows beyond it search every pair of their groups in every pass, slower
  // but in no more memory, so that a very large picture cannot take memory
  // without end.
  int64_t YAEFrontBudget = int64_t{64} << 20;

  friend bool operator==(const TKvTuning&, const TKvTuning&) = default;

private:
  // The values in force; only TKvTuningOverride changes them.
  static TKvTuning FInForce;
  friend const TKvTuning& KvTuning();
  friend class TKvTuningOverride;
};

// The tuning values in force. Loops read what they need once per call.
inline const TKvTuning& KvTuning() { return TKvTuning::FInForce; }

// Test hook: sets tuning values while it lives and restores, when it goes,
// all of them as they were when it was made (even when the test fails).
// Overrides nest; each field is set through the override made last. Use it
// only while no job list runs.
//
//   TKvTuningOverride tuned(&TKvTuning::CellMinJobWork, 1);
//   tuned.Set(&TKvTuning::CellTeamMinItems, 1);
class TKvTuningOverride {
public:
  template <class T>
  TKvTuningOverride(T TKvTuning::*AField, std::type_identity_t<T> AValue) : FSaved(TKvTuning::FInForce) {
    Set(AField, AValue);
  }
  ~TKvTuningOverride() { TKvTuning::FInForce = FSaved; }
  TKvTuningOverride(const TKvTuningOverride&) = delete;
  TKvTuningOverride& operator=(const TKvTuningOverride&) = delete;

  template <class T>
  TKvTuningOverride& Set(T TKvTuning::*AField, std::type_identity_t<T> AValue) {
    TKvTuning::FInForce.*AField = AValue;
    return *this;
  }

private:
  TKvTuning FSaved;
};
