// The pieces of a divide-and-conquer loop (a sort whose partitions leave
// parts to sort apart), shared by the workers of a loop of the job runner:
// each worker takes its own newest piece, whose data it has just touched,
// and one without pieces takes the oldest piece of the queue whose oldest
// comes first by the queue's order. The pieces must cover separate data, so
// the order in which they are done does not matter.
//
// Run the workers as the parts of one loop (TKvLoop::Parts = the workers
// given to Start), each part calling Work with its index: a part taken late
// finds the pieces done and returns at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/KvThreadJob.h"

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
