// Divide-and-conquer loops (a sort whose partitions leave parts to sort
// apart): KvForPieces runs the pieces of such a loop on the workers the
// runner gives it, and a piece's body hands on the parts it leaves as new
// pieces. On one worker the pieces run one after the other on the calling
// thread, the newest first.
//
// The pieces must cover separate data, so the order in which they are done
// does not matter, and what a piece does must not depend on the worker that
// does it: the results do not depend on the processor count.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/KvThreadJob.h"
#include "core/KvThreadJobLoop.h"
#include "rtl/KvSysUtils.h"

// The queues of the pieces, shared by the workers of a loop: each worker
// takes its own newest piece, whose data it has just touched, and one
// without pieces takes the oldest piece of the queue whose oldest comes
// first by the queue's order.
//
// Run the workers as the parts of one loop, each part calling Work with its
// index: a part taken late finds the pieces done and returns at once.
// KvForPieces does that.
template <class TPiece>
class TKvPieceQueue {
public:
  using TBefore = bool (*)(const TPiece&, const TPiece&);
  explicit TKvPieceQueue(TBefore ABefore) : FBefore(ABefore) {}

  // Readies AQueues queues, one per worker and any more for the pieces no
  // worker left, and puts APieces into queue AInto.
  void Start(int AQueues, int AInto, const std::vector<TPiece>& APieces) {
    FQueues.clear();
    for (int q = 0; q < std::max(AQueues, 1); ++q) FQueues.push_back(std::make_unique<TQueue>());
    FQueues[size_t(AInto)]->Pieces.assign(APieces.begin(), APieces.end());
    FActive.store(int(APieces.size()));
    FFailed.store(false);
  }

  // Worker AWorker's new piece.
  void Push(int AWorker, const TPiece& APiece) {
    FActive.fetch_add(1);
    {
      TQueue& own = *FQueues[size_t(AWorker)];
      const std::lock_guard<std::mutex> guard(own.Lock);
      own.Pieces.push_back(APiece);
    }
    FPushes.Raise(false);
  }

  // Worker AWorker's part: ADo(piece) for the pieces it takes, until every
  // piece is done or a worker failed (that worker passes its error on).
  template <class TDo>
  void Work(int AWorker, TDo&& ADo) {
    try {
      while (!FFailed.load()) {
        const uint64_t seen = FPushes.GetCount();
        TPiece piece;
        if (Take(AWorker, piece)) {
          ADo(piece);
          // Every waiting worker looks again when the work has ended.
          if (FActive.fetch_sub(1) == 1) FPushes.Raise(true);
          continue;
        }
        if (FActive.load() == 0 || FFailed.load()) return;
        FPushes.WaitPast(seen);
      }
    } catch (...) {
      FFailed.store(true);
      FPushes.Raise(true);
      throw;
    }
  }

private:
  struct TQueue {
    std::mutex Lock;
    std::deque<TPiece> Pieces;
  };

  bool Take(int AWorker, TPiece& APiece) {
    {
      TQueue& own = *FQueues[size_t(AWorker)];
      const std::lock_guard<std::mutex> guard(own.Lock);
      if (!own.Pieces.empty()) {
        APiece = own.Pieces.back();
        own.Pieces.pop_back();
        return true;
      }
    }
    for (;;) {
      TQueue* best = nullptr;
      TPiece front{};
      for (const auto& q : FQueues) {
        const std::lock_guard<std::mutex> guard(q->Lock);
        if (q->Pieces.empty()) continue;
        if (!best || FBefore(q->Pieces.front(), front)) {
          best = q.get();
          front = q->Pieces.front();
        }
      }
      if (!best) return false;
      const std::lock_guard<std::mutex> guard(best->Lock);
      if (best->Pieces.empty()) continue;
      APiece = best->Pieces.front();
      best->Pieces.pop_front();
      return true;
    }
  }

  TBefore FBefore;
  std::vector<std::unique_ptr<TQueue>> FQueues;
  std::atomic<int> FActive{0};  // pieces queued or being done
  std::atomic<bool> FFailed{false};
  // Workers without pieces wait for a push, the end, or a failure.
  TKvSignal FPushes;
};

// What a piece's body hands its new pieces to.
template <class TPiece>
class TKvPieceSink {
public:
  TKvPieceSink(TKvPieceQueue<TPiece>& AQueue, int AWorker) : FQueue(AQueue), FWorker(AWorker) {}
  void Push(const TPiece& APiece) { FQueue.Push(FWorker, APiece); }

private:
  TKvPieceQueue<TPiece>& FQueue;
  int FWorker;
};

// Runs ADo(piece, sink) for the pieces AStart and for every piece a body
// hands on through its sink (TKvPieceSink::Push), until none is left. ALoop
// gives the size of the whole work in Count (places of a sort, say), the
// least of it worth a worker in Grain, the abort flag, and what the loop is
// measured as in Kind (by default the type of the body); the runner gives it
// as many workers as its work measured last pays for (KvLoopWorkers), the
// members of a group's team, and work of fewer than two grains runs on the
// calling thread, unmeasured. A worker without pieces takes the oldest piece
// of another by ABefore (larger parts first, say). The outcome rules of a
// loop.
template <class TPiece, class TDo>
void KvForPieces(const TKvLoop& ALoop, const std::vector<TPiece>& AStart,
                 typename TKvPieceQueue<TPiece>::TBefore ABefore, TDo&& ADo) {
  TKvLoop parts;
  parts.Abort = ALoop.Abort;
  parts.Kind = ALoop.Kind ? ALoop.Kind : &typeid(std::remove_cvref_t<TDo>);
  parts.Work = std::max<int64_t>(ALoop.Work > 0 ? ALoop.Work : ALoop.Count, 1);
  TKvLoop sized = ALoop;
  sized.Parts = 0;
  // The pieces to start with wait in a queue of their own, which no worker
  // takes from first.
  TKvPieceQueue<TPiece> queue(ABefore);
  if (ALoop.Count < 2 * std::max<int64_t>(ALoop.Grain, 1)) {
    // Too little to share: the calling thread does it, as no loop, so that
    // no group counts it as a phase a team could share.
    queue.Start(2, 1, AStart);
    TKvPieceSink<TPiece> sink(queue, 0);
    try {
      queue.Work(0, [&](const TPiece& APiece) { ADo(APiece, sink); });
    } catch (...) {
      if (Aborted(ALoop.Abort)) Abort();
      throw;
    }
    if (Aborted(ALoop.Abort)) Abort();
    return;
  }
  const int workers = KvLoopWorkers(sized, *parts.Kind);
  parts.Count = workers;
  parts.Parts = workers;
  queue.Start(workers + 1, workers, AStart);
  KvFor(parts, [&](const TKvChunk& APart) {
    TKvPieceSink<TPiece> sink(queue, APart.Index);
    queue.Work(APart.Index, [&](const TPiece& APiece) { ADo(APiece, sink); });
  });
}
