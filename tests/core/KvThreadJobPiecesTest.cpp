// Divide-and-conquer loops: the queues of their pieces, and the loop call
// that runs them on the runner's workers.
#include "core/KvThreadJobPieces.h"

#include "core/KvTuning.h"
#include "rtl/KvSysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

bool SmallerFirst(const int& A, const int& B) { return A < B; }

// A range of items that a piece either marks or halves.
struct THalves {
  int First, Last;
};

bool WiderFirst(const THalves& A, const THalves& B) { return A.Last - A.First > B.Last - B.First; }

}  // namespace

// One worker takes its own newest piece first; without one, the oldest
// piece of the queue whose oldest comes first by the order, whoever left
// it. Its Work ends once every piece is done.
TEST(KvPieceQueue, TakesItsNewestThenTheFirstOldest) {
  TKvPieceQueue<int> queue(SmallerFirst);
  queue.Start(3, 2, {7});
  queue.Push(1, 4);
  queue.Push(1, 9);
  std::vector<int> order;
  queue.Work(0, [&](int APiece) {
    order.push_back(APiece);
    if (APiece == 4) {
      queue.Push(0, 40);
      queue.Push(0, 41);
    }
  });
  EXPECT_EQ(order, (std::vector<int>{4, 41, 40, 7, 9}));
}

// A worker that finds no piece waits until the work has ended, not only
// until the queues are empty: a piece still being done may leave more. A
// failure ends every worker's wait, and the failing worker raises it.
TEST(KvPieceQueue, WaitsForTheWorkToEndAndStopsAtAFailure) {
  for (const bool fail : {false, true}) {
    TKvPieceQueue<int> queue(SmallerFirst);
    queue.Start(2, 0, {0});
    std::atomic<int> done{0};
    std::atomic<bool> idleBack{false};
    int doneWhenBack = -1;
    std::thread other;
    try {
      queue.Work(0, [&](int APiece) {
        if (APiece == 0) {
          // The other worker starts once this piece is taken, and has found
          // the queues empty by the end of the pause.
          other = std::thread([&] {
            queue.Work(1, [&](int) { ++done; });
            doneWhenBack = done.load();
            idleBack = true;
          });
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          EXPECT_FALSE(idleBack.load());
          if (fail) throw std::runtime_error("piece 0");
          queue.Push(0, 1);
          queue.Push(0, 2);
        }
        ++done;
      });
      EXPECT_FALSE(fail);
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(fail);
    }
    other.join();
    if (!fail) {
      EXPECT_EQ(done.load(), 3);
      EXPECT_EQ(doneWhenBack, 3);
    }
  }
}

// Every item is done once, however many processors; on one, or when the
// work is under two grains, the pieces run on the calling thread; with
// every share handed over, pieces left by one worker are taken by others.
TEST(KvForPieces, DoesEveryPieceOnceOnOneProcessorOrMany) {
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  constexpr int Items = 4096;
  struct TCase {
    int Processors, Grain;
    bool Shared;
  };
  for (const TCase& c : {TCase{1, 64, false}, TCase{4, 64, true}, TCase{4, Items, false}}) {
    const int processors = c.Processors;
    const TKvProcessorCountOverride count(processors);
    std::vector<std::atomic<int>> marks(Items);
    std::mutex lock;
    std::set<std::thread::id> threads;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    TKvLoop loop;
    loop.Count = Items;
    loop.Grain = c.Grain;
    KvForPieces<THalves>(loop, {{0, Items / 2 - 1}, {Items / 2, Items - 1}}, WiderFirst,
                         [&](const THalves& APiece, TKvPieceSink<THalves>& ASink) {
                           size_t seen;
                           {
                             const std::lock_guard<std::mutex> guard(lock);
                             threads.insert(std::this_thread::get_id());
                             seen = threads.size();
                           }
                           if (APiece.Last - APiece.First < 64) {
                             for (int i = APiece.First; i <= APiece.Last; ++i) ++marks[size_t(i)];
                             // The last pieces wait (for a while) until a
                             // second thread has joined.
                             while (c.Shared && APiece.Last == Items - 1 && seen < 2 &&
                                    std::chrono::steady_clock::now() < until) {
                               std::this_thread::yield();
                               const std::lock_guard<std::mutex> guard(lock);
                               seen = threads.size();
                             }
                             return;
                           }
                           const int mid = APiece.First + (APiece.Last - APiece.First) / 2;
                           ASink.Push({APiece.First, mid});
                           ASink.Push({mid + 1, APiece.Last});
                         });
    for (int i = 0; i < Items; ++i)
      ASSERT_EQ(marks[size_t(i)].load(), 1) << processors << " processors, grain " << c.Grain << ", item " << i;
    if (!c.Shared) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_GT(threads.size(), 1u);
    }
  }
}

// A piece's failure is raised by the call and ends the loop, on one
// processor or many, shared or not; the abort flag, once set, is raised as
// the silent abort instead.
TEST(KvForPieces, RaisesAFailureOrTheAbort) {
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  for (const int processors : {1, 4})
    for (const bool abort : {false, true}) {
      const TKvProcessorCountOverride count(processors);
      bool flag = false;
      std::atomic<int> pieces{0};
      TKvLoop loop;
      loop.Count = 1 << 20;
      // On four processors, work under two grains too.
      loop.Grain = processors == 4 && abort ? loop.Count : 1;
      loop.Abort = &flag;
      const auto run = [&] {
        KvForPieces<int>(loop, {0}, SmallerFirst, [&](int APiece, TKvPieceSink<int>& ASink) {
          ++pieces;
          if (APiece == 5) {
            if (abort) __atomic_store_n(&flag, true, __ATOMIC_RELAXED);
            throw std::runtime_error("piece 5");
          }
          if (Aborted(&flag)) Abort();
          if (APiece < 1000) {
            ASink.Push(2 * APiece + 1);
            ASink.Push(2 * APiece + 2);
          }
        });
      };
      if (abort) {
        EXPECT_THROW(run(), EAbort) << processors << " processors";
      } else {
        EXPECT_THROW(run(), std::runtime_error) << processors << " processors";
      }
      EXPECT_LT(pieces.load(), 2001);
    }
  KvWaitForIdleThreads();
}
