// The runner's one loop call: how it cuts a loop, when it stays inline,
// which failure it raises, the abort, groups on a team, and the rows of a
// wavefront.
#include "core/KvThreadJobLoop.h"

#include "KvThreadTestSupport.h"
#include "core/KvTuning.h"
#include "rtl/KvSysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one run of a loop did: its chunks in item order, with the thread
// and worker of each.
struct TRan {
  TKvChunk Chunk;
  std::thread::id Thread;
};

struct TRecord {
  std::mutex Lock;
  std::vector<TRan> Ran;
  void Add(const TKvChunk& AChunk) {
    std::lock_guard<std::mutex> g(Lock);
    Ran.push_back({AChunk, std::this_thread::get_id()});
  }
  std::vector<TRan> Sorted() {
    std::sort(Ran.begin(), Ran.end(), [](const TRan& A, const TRan& B) { return A.Chunk.Index < B.Chunk.Index; });
    return Ran;
  }
  bool AllOnThisThread() const {
    return std::all_of(Ran.begin(), Ran.end(), [](const TRan& R) { return R.Thread == std::this_thread::get_id(); });
  }
  // Worker 0 is the calling thread however the loop runs.
  bool WorkerZeroOnThisThread() const {
    return std::all_of(Ran.begin(), Ran.end(),
                       [](const TRan& R) { return R.Chunk.Worker != 0 || R.Thread == std::this_thread::get_id(); });
  }
};

// The chunks cover 0 .. ACount-1 once, in order, numbered from 0.
void ExpectCover(const std::vector<TRan>& ARan, int64_t ACount) {
  int64_t next = 0;
  for (size_t k = 0; k < ARan.size(); ++k) {
    EXPECT_EQ(ARan[k].Chunk.Index, int(k));
    EXPECT_EQ(ARan[k].Chunk.First, next);
    EXPECT_LT(ARan[k].Chunk.First, ARan[k].Chunk.End);
    next = ARan[k].Chunk.End;
  }
  EXPECT_EQ(next, ACount);
}

// Spins for about AMicroseconds of work on this thread.
void Work(int AMicroseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(AMicroseconds);
  while (std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace

// Handing every share over: a loop is cut into chunks of at least its
// grain, about four per processor, or into exactly its parts, and the
// workers are the processors; one grain, or one processor, runs inline as
// one chunk (or its parts, in order) on the calling thread.
TEST(KvLoop, CutsByGrainAndPartsAndRunsInlineBelowTwoGrains) {
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  struct TCase {
    int Processors;
    int64_t Count, Grain;
    int Parts;
    size_t Chunks;
    bool Inline;
  };
  for (const TCase& c : {TCase{4, 1000, 1, 0, 16, false}, TCase{4, 1000, 100, 0, 10, false},
                         TCase{4, 1000, 600, 0, 1, true}, TCase{4, 1000, 1, 3, 3, false},
                         TCase{4, 10, 1, 10, 10, false}, TCase{1, 1000, 1, 0, 1, true},
                         TCase{1, 1000, 1, 5, 5, true}}) {
    const TKvProcessorCountOverride processors(c.Processors);
    TRecord record;
    TKvLoop loop;
    loop.Count = c.Count;
    loop.Grain = c.Grain;
    loop.Parts = c.Parts;
    std::atomic<int> items{0};
    KvFor(loop, [&](const TKvChunk& AChunk) {
      EXPECT_GE(AChunk.Worker, 0);
      EXPECT_LT(AChunk.Worker, KvMostWorkers());
      items += int(AChunk.End - AChunk.First);
      record.Add(AChunk);
    });
    const std::vector<TRan> ran = record.Sorted();
    SCOPED_TRACE(testing::Message() << c.Processors << " processors, " << c.Count << "/" << c.Grain << "/" << c.Parts);
    EXPECT_EQ(ran.size(), c.Chunks);
    ExpectCover(ran, c.Count);
    EXPECT_EQ(items.load(), c.Count);
    if (c.Inline) {
      EXPECT_TRUE(record.AllOnThisThread());
    }
    EXPECT_TRUE(record.WorkerZeroOnThisThread());
    if (c.Parts > 0) {
      for (const TRan& r : ran) EXPECT_EQ(r.Chunk.First, c.Count * r.Chunk.Index / c.Parts);
    }
  }
  ExpectAllThreadsIdle();
}

// A loop is measured on each run: too little work for the least job keeps
// it on the calling thread; a loop not measured yet does its first chunks
// alone until they took that least work, then hands the rest over only
// when the rest pays for it, so a small loop run once starts no thread.
TEST(KvLoop, StaysInlineUnlessItsMeasuredWorkPays) {
  const TKvProcessorCountOverride four(4);
  KvWaitForIdleThreads();
  const int created = KvThreadCreatedCount();
  const auto runLoop = [](TRecord& ARecord, int AMicroseconds) {
    // One loop, whatever the work: its rate carries over.
    KvFor(64, 1, nullptr, [&](const TKvChunk& AChunk) {
      Work(AMicroseconds * int(AChunk.End - AChunk.First));
      ARecord.Add(AChunk);
    });
  };
  {
    const TKvTuningOverride large(&TKvTuning::MinJobNanoseconds, 50000000);
    TRecord first, second;
    runLoop(first, 1);
    runLoop(second, 1);
    EXPECT_TRUE(first.AllOnThisThread());
    EXPECT_TRUE(second.AllOnThisThread());
    ExpectCover(second.Sorted(), 64);
    EXPECT_EQ(second.Ran.size(), 1u);
    EXPECT_EQ(KvThreadCreatedCount(), created);
  }
  {
    // 64 items of 200 us: the first chunk takes the least work, the rest
    // pays for every processor. The chunks after the first wait (for a
    // while) until a second thread has joined, as a busy machine may start
    // the workers late.
    const TKvTuningOverride small(&TKvTuning::MinJobNanoseconds, 20000);
    KvForgetLoopRates();
    TRecord fresh;
    std::mutex lock;
    std::set<std::thread::id> threads;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    KvFor(64, 1, nullptr, [&](const TKvChunk& AChunk) {
      {
        std::lock_guard<std::mutex> g(lock);
        threads.insert(std::this_thread::get_id());
      }
      if (AChunk.Index > 0)
        for (;;) {
          {
            std::lock_guard<std::mutex> g(lock);
            if (threads.size() > 1) break;
          }
          if (std::chrono::steady_clock::now() > until) break;
          std::this_thread::yield();
        }
      Work(200 * int(AChunk.End - AChunk.First));
      fresh.Add(AChunk);
    });
    const std::vector<TRan> ran = fresh.Sorted();
    ExpectCover(ran, 64);
    EXPECT_EQ(ran[0].Thread, std::this_thread::get_id());
    EXPECT_GT(threads.size(), 1u);
  }
  ExpectAllThreadsIdle();
}

// A loop's first run prices its rest by the quicker of its first two chunks,
// the first of which pays for what is set up once; a rest that pays for no
// hand-over runs on the calling thread as one chunk.
TEST(KvLoop, AFirstRunPricesItsRestByItsQuickestChunkAndEndsItAsOne) {
  const TKvProcessorCountOverride four(4);
  const TKvTuningOverride least(&TKvTuning::MinJobNanoseconds, 20000000);
  KvForgetLoopRates();
  KvWaitForIdleThreads();
  const int created = KvThreadCreatedCount();
  TRecord first;
  bool setUp = false;
  KvFor(64, 1, nullptr, [&](const TKvChunk& AChunk) {
    if (!setUp) {
      setUp = true;
      Work(30000);
    }
    Work(10 * int(AChunk.End - AChunk.First));
    first.Add(AChunk);
  });
  EXPECT_TRUE(first.AllOnThisThread());
  const std::vector<TRan> ran = first.Sorted();
  ExpectCover(ran, 64);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(KvThreadCreatedCount(), created);
}

// A loop cut into as many parts as KvLoopWorkers gives it runs in one part
// while it is not measured, and is measured all the same: its next run is
// cut into as many parts as its work pays for.
TEST(KvLoop, ALoopInOnePartIsMeasuredForItsNextRun) {
  const TKvProcessorCountOverride four(4);
  const TKvTuningOverride least(&TKvTuning::MinJobNanoseconds, 1000000);
  struct TOnePart {};
  KvForgetLoopRates();
  TKvLoop loop;
  loop.Count = 64;
  loop.Kind = &typeid(TOnePart);
  loop.Parts = KvLoopWorkers(loop, typeid(TOnePart));
  EXPECT_EQ(loop.Parts, 1);
  KvFor(loop, [](const TKvChunk&) { Work(5000); });
  loop.Parts = 0;
  EXPECT_EQ(KvLoopWorkers(loop, typeid(TOnePart)), 4);
}

// Every chunk before the lowest failing one runs; the error of the lowest
// failing chunk is raised, whichever worker met its error first; no chunk
// starts after a failure is known beyond it. The abort flag wins over
// errors, and no chunk starts once it is set.
TEST(KvLoop, RaisesTheLowestFailingChunkAndHonoursTheAbort) {
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  for (const int processors : {1, 4}) {
    const TKvProcessorCountOverride count(processors);
    for (const int failing : {0, 5, 13}) {
      std::vector<std::atomic<int>> runs(16);
      TKvLoop loop;
      loop.Count = 16;
      loop.Parts = 16;
      try {
        KvFor(loop, [&](const TKvChunk& AChunk) {
          ++runs[size_t(AChunk.Index)];
          // A later chunk fails sooner than the lowest one.
          if (AChunk.Index == failing) Work(2000);
          if (AChunk.Index >= failing && AChunk.Index % 2 == failing % 2)
            throw std::runtime_error(std::to_string(AChunk.Index));
        });
        ADD_FAILURE() << "nothing raised";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::to_string(failing)) << processors << " processors";
      }
      for (int k = 0; k < 16; ++k) {
        EXPECT_LE(runs[size_t(k)].load(), 1);
        if (k <= failing) {
          EXPECT_EQ(runs[size_t(k)].load(), 1) << "chunk " << k;
        } else if (processors == 1) {
          EXPECT_EQ(runs[size_t(k)].load(), 0) << "chunk " << k;
        }
      }
    }
    // The chunks taken before the abort wait for it; none starts after.
    bool abort = false;
    std::atomic<int> others{0};
    TKvLoop loop;
    loop.Count = 64;
    loop.Parts = 64;
    loop.Abort = &abort;
    EXPECT_THROW(KvFor(loop,
                       [&](const TKvChunk& AChunk) {
                         if (AChunk.Index == 0) {
                           __atomic_store_n(&abort, true, __ATOMIC_RELAXED);
                           throw std::runtime_error("after the abort");
                         }
                         ++others;
                         while (!Aborted(&abort)) std::this_thread::yield();
                       }),
                 EAbort);
    EXPECT_LT(others.load(), processors);
  }
  ExpectAllThreadsIdle();
}

// A loop called from a chunk of a loop spread over several workers, or in
// a serial scope, runs inline on the thread that called it; a worker's
// scratch is its own.
TEST(KvLoop, NestedAndSerialLoopsRunInline) {
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  const TKvProcessorCountOverride four(4);
  std::atomic<int> strays{0};
  TKvPerWorker<std::vector<int>> scratch;
  std::mutex lock;
  std::set<const std::vector<int>*> used;
  KvFor(8, 1, nullptr, [&](const TKvChunk& AOuter) {
    std::vector<int>& own = scratch[AOuter.Worker];
    own.push_back(AOuter.Index);
    {
      std::lock_guard<std::mutex> g(lock);
      used.insert(&own);
    }
    const std::thread::id here = std::this_thread::get_id();
    KvFor(100, 1, nullptr, [&](const TKvChunk&) {
      if (std::this_thread::get_id() != here) ++strays;
    });
  });
  EXPECT_EQ(strays.load(), 0);
  size_t chunks = 0;
  for (const auto& item : scratch.GetItems())
    if (item) chunks += item->size();
  EXPECT_EQ(chunks, 8u);
  EXPECT_EQ(used.size(), size_t(std::count_if(scratch.GetItems().begin(), scratch.GetItems().end(),
                                              [](const auto& AItem) { return AItem != nullptr; })));
  {
    const TKvSerialLoops serial;
    TRecord record;
    KvFor(100, 1, nullptr, [&](const TKvChunk& AChunk) { record.Add(AChunk); });
    EXPECT_EQ(record.Ran.size(), 1u);
    EXPECT_TRUE(record.AllOnThisThread());
  }
  ExpectAllThreadsIdle();
}

namespace {

struct TGroupKind {};

}  // namespace

// A group that pays for a team runs its loops as the team's phases, each
// worker a member (the calling thread one of them), with the members' end
// after their last chunk, and a loop of one chunk on the calling thread; a
// loop of fewer grains than members is given fewer workers. A group that
// does not pay runs its loops inline and measures them for the next time.
TEST(KvLoop, GroupsRunTheirLoopsOnATeamWhenTheyPay) {
  const TKvProcessorCountOverride four(4);
  TKvLoopGroup group;
  group.Kind = &typeid(TGroupKind);
  group.Items = 1000;
  for (const bool team : {true, false}) {
    // Not measured yet: a team from the unmeasured items on.
    group.UnmeasuredItems = team ? 1000 : 1001;
    const TKvTuningOverride least(&TKvTuning::MinJobNanoseconds, team ? 0 : INT64_MAX);
    KvForgetLoopRates();
    std::atomic<int> ends{0};
    int workers = 0, fewer = 0;
    TRecord record, one;
    KvRunGroup(group, [&] {
      TKvLoop sized;
      sized.Count = 1000;
      workers = KvLoopWorkers(sized, typeid(TGroupKind));
      sized.Count = 3;
      fewer = KvLoopWorkers(sized, typeid(TGroupKind));
      KvFor(1, 1, nullptr, [&](const TKvChunk& AChunk) { one.Add(AChunk); });
      for (int pass = 0; pass < 50; ++pass) {
        const std::function<void(int)> end = [&](int) { ++ends; };
        TKvLoop loop;
        loop.Count = 1000;
        loop.Own = pass % 2 == 0;
        loop.WorkerEnd = &end;
        KvFor(loop, [&](const TKvChunk& AChunk) {
          if (pass == 0) record.Add(AChunk);
          EXPECT_LT(AChunk.Worker, 4);
        });
      }
    });
    SCOPED_TRACE(team ? "team" : "inline");
    ExpectCover(record.Sorted(), 1000);
    EXPECT_TRUE(record.WorkerZeroOnThisThread());
    EXPECT_EQ(workers, team ? 4 : 1);
    EXPECT_EQ(fewer, team ? 3 : 1);
    EXPECT_EQ(one.Ran.size(), 1u);
    EXPECT_TRUE(one.AllOnThisThread());
    EXPECT_EQ(record.Ran.size(), team ? 16u : 1u);
    if (!team) {
      EXPECT_EQ(ends.load(), 50);
      EXPECT_TRUE(record.AllOnThisThread());
      EXPECT_GE(KvLoopRate(typeid(TGroupKind)), 0.0);
    } else {
      EXPECT_GE(ends.load(), 50);
      EXPECT_LE(ends.load(), 200);
    }
  }
  ExpectAllThreadsIdle();
}

// The rows of a wavefront: each row waits for the row above to be a unit
// ahead, the turns come in row order, on one processor and on four; a
// failing row makes the rows waiting for it give up, and its error is
// raised.
TEST(KvLoop, RowsTrailTheRowAboveAndTakeTurnsInOrder) {
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  constexpr int Rows = 40, Width = 50;
  for (const int processors : {1, 4}) {
    const TKvProcessorCountOverride count(processors);
    std::vector<std::atomic<int>> done(Rows);
    std::atomic<int> early{0};
    std::vector<int> turns;
    TRecord record;
    TKvLoop loop;
    loop.Count = Rows;
    loop.Grain = processors == 1 ? 3 : 1;
    KvForRows(loop, [&](const TKvChunk& AChunk, TKvRowWavefront& AWave) {
      record.Add(AChunk);
      for (int y = int(AChunk.First); y < int(AChunk.End); ++y) {
        for (int x = 0; x < Width; ++x) {
          if (y > 0) {
            if (!AWave.WaitFor(y - 1, std::min(x + 2, Width))) return;
            if (done[size_t(y - 1)].load() < std::min(x + 2, Width)) ++early;
          }
          ++done[size_t(y)];
          AWave.Advance(y, 1);
        }
        if (!AWave.WaitForTurn(y)) return;
        turns.push_back(y);
        AWave.PassTurn(y);
      }
    });
    EXPECT_EQ(early.load(), 0);
    std::vector<int> inOrder(Rows);
    for (int y = 0; y < Rows; ++y) inOrder[size_t(y)] = y;
    EXPECT_EQ(turns, inOrder);
    EXPECT_TRUE(record.WorkerZeroOnThisThread());

    std::atomic<int> finished{0};
    try {
      KvForRows(loop, [&](const TKvChunk& AChunk, TKvRowWavefront& AWave) {
        for (int y = int(AChunk.First); y < int(AChunk.End); ++y) {
          if (y == 7) throw std::runtime_error("row 7");
          for (int x = 0; x < Width; ++x) {
            if (y > 0 && !AWave.WaitFor(y - 1, x + 1)) return;
            AWave.Advance(y, 1);
          }
          ++finished;
        }
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "row 7");
    }
    EXPECT_LE(finished.load(), 7);
  }
  ExpectAllThreadsIdle();
}
