// The calls (KvFor, KvForRows, KvRunGroup) through which the algorithms spread loops over the
// processors. A loop names its items (0 .. Count-1) and the least run of
// them worth a chunk; the runner decides by itself how it runs:
//
// - inline, on the calling thread, when there is one processor, when the
//   loop's measured work is too little to pay for a hand-over, when it is
//   called from a chunk of another spread loop (every processor is busy
//   already), and in a serial scope (TKvSerialLoops);
// - as the phase of a team, when it is called within a group of loops
//   (KvRunGroup) that runs on one;
// - otherwise as jobs on pooled threads, as many as the work pays for.
//
// A loop not measured yet in the process runs its first chunks on the
// calling thread and prices the rest by the quicker of them; a rest that
// pays for no hand-over runs there as one chunk where the runner cuts the
// loop. So the items must come out the same however they are cut.
//
// In every case the chunks are numbered in item order, each runs exactly
// once (unless the run fails or is aborted), and the workers take them from
// a shared counter in that order, so a worker that the system holds back
// leaves its chunks to the others. What a chunk does must not depend on the
// worker that runs it, except for the worker's own scratch
// (TKvPerWorker), so the results do not depend on the processor count.
//
// Outcome: when *Abort is set at the end, the silent abort (EAbort) is
// raised; otherwise, when chunks raised exceptions, the one of the lowest
// chunk is raised again. Once a chunk has failed, or the abort flag is set,
// no chunk after it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/KvThreadJob.h"
#include "core/KvThreadJobTeam.h"

// A run of a loop's items that a worker does at a time.
struct TKvChunk {
  int64_t First = 0;
  int64_t End = 0;  // one past the last item
  int Index = 0;    // the chunks are numbered in item order
  // Who runs it, 0 .. KvMostWorkers()-1: no two chunks of a run run at once
  // with the same worker, so a worker's scratch is its own. Worker 0 is
  // always the thread that called the loop, inline, on jobs or on a team,
  // so what only that thread may do (report progress) tests Worker == 0.
  int Worker = 0;
};

// How a loop is spread.
struct TKvLoop {
  int64_t Count = 0;  // items 0 .. Count-1
  // The least items of a chunk: fewer cost more to hand over than they
  // carry. A loop of fewer than two grains runs inline.
  int64_t Grain = 1;
  const bool* Abort = nullptr;
  // When above 0, exactly this many chunks of nearly equal size (chunk p
  // holds the items Count * p / Parts up to Count * (p + 1) / Parts), for
  // loops that keep a result per part or run alike one after the other
  // (KvLoopWorkers says how many parts pay); otherwise the runner cuts.
  int Parts = 0;
  // The work for the measure of the loop's rate, in units of the loop's own
  // (pixels of a row loop, say); 0: the items.
  int64_t Work = 0;
  // What the loop is measured as; by default the type of its body, so that
  // each loop of the program has a rate of its own.
  const std::type_info* Kind = nullptr;
  // In a team, each worker first takes the chunks of its own share, in
  // order (worker w of W: from chunk Chunks * w / W on), whose data stays in
  // its processor's cache across loops cut alike, then those left of the
  // others.
  bool Own = false;
  // Runs on each worker that did a chunk, after its last one (sorting what
  // it found, say).
  const std::function<void(int)>* WorkerEnd = nullptr;
};

// The type-free body the runner calls; made from any callable.
class TKvChunkBody {
public:
  template <class TBody>
    requires(!std::is_same_v<std::remove_cv_t<TBody>, TKvChunkBody>)
  TKvChunkBody(TBody& ABody)  // NOLINT: made from the loop's body
      : FBody(const_cast<void*>(static_cast<const void*>(&ABody))),
        FCall([](void* ATo, const TKvChunk& AChunk) { (*static_cast<TBody*>(ATo))(AChunk); }) {}
  void operator()(const TKvChunk& AChunk) const { FCall(FBody, AChunk); }

private:
  void* FBody;
  void (*FCall)(void*, const TKvChunk&);
};

// The loop's rate as the runner keeps it: one per kind, alive for the
// process.
struct TKvLoopRate;
TKvLoopRate& KvLoopRateOf(const std::type_info& AKind);

void KvRunLoop(const TKvLoop& ALoop, TKvLoopRate& ARate, TKvChunkBody ABody, TKvRowWavefront* AWave);

template <class TBody>
TKvLoopRate& KvRateFor(const TKvLoop& ALoop) {
  if (ALoop.Kind) return KvLoopRateOf(*ALoop.Kind);
  // Looked up once per body type.
  static TKvLoopRate& rate = KvLoopRateOf(typeid(TBody));
  return rate;
}

// The one loop call: runs ABody(const TKvChunk&) over the chunks of ALoop.
template <class TBody>
void KvFor(const TKvLoop& ALoop, TBody&& ABody) {
  using TPlain = std::remove_reference_t<TBody>;
  KvRunLoop(ALoop, KvRateFor<std::remove_cv_t<TPlain>>(ALoop), TKvChunkBody(ABody), nullptr);
}

// The same for the items 0 .. ACount-1 with grain AGrain.
template <class TBody>
void KvFor(int64_t ACount, int64_t AGrain, const bool* AAbort, TBody&& ABody) {
  TKvLoop loop;
  loop.Count = ACount;
  loop.Grain = AGrain;
  loop.Abort = AAbort;
  KvFor(loop, ABody);
}

// The row-ordered variant, for a wavefront (a dither or a cell search whose
// rows trail the row above): the items are rows, taken in order in chunks
// of exactly Grain rows, and ABody(const TKvChunk&, TKvRowWavefront&) does
// the rows of its chunk in order, each waiting through the wavefront for the
// row above to be far enough ahead (TKvRowWavefront::WaitFor), reporting its
// own progress (Advance) and taking its turn for work done in row order
// (WaitForTurn, PassTurn). A row waits only for rows taken before it, so no
// worker waits for one that has not started. A chunk that fails, or an
// abort, makes every waiting row give up (WaitFor answers false: the row
// returns).
template <class TBody>
void KvForRows(const TKvLoop& ALoop, TBody&& ABody) {
  using TPlain = std::remove_cv_t<std::remove_reference_t<TBody>>;
  TKvRowWavefront wave(static_cast<int>(ALoop.Count));
  auto rows = [&ABody, &wave](const TKvChunk& AChunk) { ABody(AChunk, wave); };
  KvRunLoop(ALoop, KvRateFor<TPlain>(ALoop), TKvChunkBody(rows), &wave);
}

// The most workers a loop can have, for scratch kept per worker.
int KvMostWorkers();

// The workers at hand for a loop called here, whatever its work: 1 on one
// processor, in a serial scope, in a group without a team or from a chunk
// of a spread loop; the members of the group's team; else the processors.
// For an algorithm that has a form of its own for one thread (a plain scan
// beside a wavefront).
int KvWorkersAtHand();

// How many workers the runner would give a loop called here now, at most
// one per grain of its items: the members of the group's team, 1 inline,
// else as many as the loop's work measured last pays for (1 when it has not
// been measured yet). For loops
// cut into as many parts (TKvLoop::Parts); a loop cut into one part is
// measured all the same, for its next run.
int KvLoopWorkers(const TKvLoop& ALoop, const std::type_info& AKind);

// A group of loops that follow one another back to back (the passes of a
// clustering): their phases are handed over for less than a job each when
// a team of the runner stands by for the whole group.
struct TKvLoopGroup {
  // What the group is measured as.
  const std::type_info* Kind = nullptr;
  // The size of the group's work (colours, say), and the least for a team.
  int64_t Items = 0;
  int64_t MinItems = 0;
  // A group not measured yet has a team from this many items on.
  int64_t UnmeasuredItems = 0;
  // The most members of a team (0: every processor).
  int MostMembers = 0;
  TKvTeamWaiting Waiting = KvBackToBackPhases;
  const bool* Abort = nullptr;
};

// Runs ABody, whose loops run as the phases of a team where the group's
// work measured last (its average phase, see TKvTeam::Pays) pays for one,
// else inline, measured for the next run. A group called within another, or
// from a chunk of a spread loop, runs within that. The outcome rules of a
// loop.
void KvRunGroup(const TKvLoopGroup& AGroup, const std::function<void()>& ABody);

// While it lives, every loop and group the calling thread runs runs inline
// on it, for work that must stay on one thread.
class TKvSerialLoops {
public:
  TKvSerialLoops();
  ~TKvSerialLoops();
  TKvSerialLoops(const TKvSerialLoops&) = delete;
  TKvSerialLoops& operator=(const TKvSerialLoops&) = delete;

private:
  void* FSaved;
};

// Scratch per worker of a loop (TKvChunk::Worker): each worker's own T,
// made on its first use by AMake (or default-made).
template <class T>
class TKvPerWorker {
public:
  using TMake = std::function<std::unique_ptr<T>()>;
  explicit TKvPerWorker(TMake AMake = nullptr)
      : FMake(std::move(AMake)), FItems(static_cast<size_t>(KvMostWorkers())) {}
  T& operator[](int AWorker) {
    std::unique_ptr<T>& item = FItems.at(static_cast<size_t>(AWorker));
    if (!item) {
      if constexpr (std::is_default_constructible_v<T>)
        item = FMake ? FMake() : std::make_unique<T>();
      else
        item = FMake();
    }
    return *item;
  }
  // The workers' items made so far, in worker order (nullptr: none made).
  const std::vector<std::unique_ptr<T>>& GetItems() const { return FItems; }

private:
  TMake FMake;
  std::vector<std::unique_ptr<T>> FItems;
};
