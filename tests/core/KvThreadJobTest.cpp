/*
 * Tests the job list and its range splitter. ForRange runs a range in one direct call on one
 * processor; on more it cuts the range with TKvRangeSplitter and runs one TRangeJob per chunk
 * through TKvJobList::Run. The tests check that chunks cover the range and results match across
 * processor counts. They also check that pool threads are reused or prepared ahead, that the
 * lowest failing job's error is raised after all jobs end, that an abort flag or Abort() raises a
 * silent EAbort, and that the processor count follows the thread's affinity mask.
 */
#include "core/KvThreadJob.h"

#include "KvThreadTestSupport.h"
#include "rtl/KvSysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A job that hands its inclusive range First..Last to Work when the list executes it. ForRange
// keeps no pointer to it, so the list passed to the base constructor is what puts it in the run.
struct TRangeJob : TKvJob {
  TRangeJob(TKvJobList* AList, int AFirst, int ALast, std::function<void(int, int)> AWork)
      : TKvJob(AList), First(AFirst), Last(ALast), Work(std::move(AWork)) {}
  void Execute() override { Work(First, Last); }
  int First, Last;
  std::function<void(int, int)> Work;
};

// The callers' rule: one processor does the range itself, more use jobs.
void ForRange(int ACount, const std::function<void(int, int)>& AWork, const bool* AAbort = nullptr) {
  // On one processor the whole range 0..ACount-1 goes in one call, and a zero count calls nothing.
  // AAbort is not looked at on this path.
  if (ProcessorCount < 2) {
    if (ACount > 0) AWork(0, ACount - 1);
    return;
  }
  TKvJobList list;
  TKvRangeSplitter s;
  // Start 0 makes the pieces plain item indices. The splitter picks the cut from ProcessorCount:
  // 10 items on 4 processors give 0-1, 2-4, 5-6, 7-9.
  s.Init(ACount, 0);
  int first, last;
  while (s.Next(first, last)) new TRangeJob(&list, first, last, AWork);
  list.Run(AAbort);
}

}  // namespace

TEST(RangeSplitter, ChunksCoverTheRange) {
  const struct {
    int procs, count, start;
    std::vector<std::pair<int, int>> chunks;
  } cases[] = {
      {4, 10, 0, {{0, 1}, {2, 4}, {5, 6}, {7, 9}}},
      {8, 3, 5, {{5, 5}, {6, 6}, {7, 7}}},
      {4, 0, 0, {}},
      {1, 100, 0, {{0, 99}}},
  };
  for (const auto& c : cases) {
    TKvProcessorCountOverride force(c.procs);
    TKvRangeSplitter s;
    s.Init(c.count, c.start);
    // Parts is known right after Init, before any Next, and equals the number of chunks Next hands
    // out.
    EXPECT_EQ(s.Parts, static_cast<int>(c.chunks.size()));
    std::vector<std::pair<int, int>> got;
    int first = -7, last = -7;
    while (s.Next(first, last)) got.emplace_back(first, last);
    EXPECT_EQ(got, c.chunks) << c.count << " on " << c.procs;
    if (c.chunks.empty()) {
      EXPECT_EQ(first, -7);  // outs untouched
    }
  }
}

TEST(JobList, SameResultWithOneAndFourProcessors) {
  auto compute = [](int procs) {
    TKvProcessorCountOverride force(procs);
    std::vector<uint32_t> out(1000);
    ForRange(1000, [&](int first, int last) {
      // A chunk that was skipped leaves zeros, so equal vectors show every index written on both
      // paths.
      for (int i = first; i <= last; ++i) out[i] = static_cast<uint32_t>(i) * 2654435761u;
    });
    return out;
  };
  EXPECT_EQ(compute(1), compute(4));
  ExpectAllThreadsIdle();
}

TEST(JobList, EmptyListReturnsOrAborts) {
  TKvJobList list;
  list.Run(nullptr);
  bool flag = false;
  // A flag that is false lets an empty run return. Only a set flag raises EAbort, even with no job
  // to run.
  list.Run(&flag);
  flag = true;
  EXPECT_THROW(list.Run(&flag), EAbort);
}

TEST(JobList, PoolIsReusedAcrossRuns) {
  TKvProcessorCountOverride force(4);
  // Jobs that all wait for each other: a worker done early cannot be handed
  // a later job of the same run, so the first run makes a thread per job.
  std::atomic<int> started{0};
  ForRange(4, [&started](int, int) {
    ++started;
    while (started.load() < 4) std::this_thread::yield();
  });
  KvWaitForIdleThreads();
  const int created = KvThreadCreatedCount();
  // Runs of four and then three jobs after the pool went idle must use those threads, so the
  // created count stays put.
  ForRange(4, [](int, int) {});
  KvWaitForIdleThreads();
  ForRange(3, [](int, int) {});
  EXPECT_EQ(KvThreadCreatedCount(), created);
  ExpectAllThreadsIdle();
}

TEST(JobList, PreparedPoolServesAFirstRunOnEveryProcessor) {
  TKvProcessorCountOverride six(6);  // more jobs at once than the tests before ran
  KvPrepareThreadPool();
  // Polls for up to about ten seconds until six workers sit idle before relying on them.
  for (int i = 0; i < 10000 && KvThreadPoolIdleCount() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(KvThreadPoolIdleCount(), 6);
  const int created = KvThreadCreatedCount();
  std::atomic<int> started{0};
  ForRange(6, [&started](int, int) {  // every job on a worker of its own at once
    ++started;
    while (started.load() < 6) std::this_thread::yield();
  });
  EXPECT_EQ(KvThreadCreatedCount(), created);
  ExpectAllThreadsIdle();
}

TEST(JobList, FirstJobExceptionIsRaisedAfterAllJobsEnded) {
  TKvProcessorCountOverride force(4);
  std::atomic<int> finished{0};
  try {
    ForRange(4, [&](int first, int) {
      if (first >= 1) {
        finished++;
        // Jobs 1 and 3 fail; job 3 fails first in time, job 1 waits for it.
        if (first == 3) throw Exception("third");
        if (first == 1) {
          while (finished.load() < 3) std::this_thread::yield();
          throw Exception("first");
        }
      } else {
        finished++;
      }
    });
    FAIL() << "no exception";
  } catch (const EAbort&) {
    FAIL() << "not a cancellation";
  } catch (const Exception& e) {
    // The error raised is job 1's, the lowest failing job in range order, though job 3 threw
    // earlier in time.
    EXPECT_EQ(e.Message(), "first");
  }
  // All four counted, so every job ran to its end before the error was raised.
  EXPECT_EQ(finished.load(), 4);
  ExpectAllThreadsIdle();
}

TEST(JobList, CancelRaisesSilentAbortAndReturnsEveryWorker) {
  TKvProcessorCountOverride force(4);
  bool cancel = false;
  std::atomic<int> running{0};
  std::thread canceller([&] {
    while (running.load() < 4) std::this_thread::yield();
    // Set only once all four jobs are running, so the abort lands while every worker is busy.
    std::atomic_ref<bool>(cancel).store(true);
  });
  try {
    ForRange(
        4,
        [&](int, int) {
          running++;
          // A long loop that polls the caller's cancel flag.
          while (!std::atomic_ref<bool>(cancel).load()) std::this_thread::yield();
        },
        &cancel);
    ADD_FAILURE() << "no abort";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "");
  }
  canceller.join();
  ExpectAllThreadsIdle();
  // Every worker came back to the pool idle after the abort.
  EXPECT_GE(KvThreadPoolIdleCount(), 4);
}

TEST(JobList, AbortInsideAJobStaysSilent) {
  TKvProcessorCountOverride force(2);
  EXPECT_THROW(ForRange(2, [](int first, int) {
                 // Abort inside a job comes out of the run as EAbort, not as another Exception.
                 if (first == 1) Abort();
               }),
               EAbort);
  ExpectAllThreadsIdle();
}

#if defined(__linux__)
#include <sched.h>

TEST(KvThreadJob, ProcessorCountFollowsTheAffinityMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  const int available = CPU_COUNT(&own);
  EXPECT_EQ(SystemProcessorCount(), std::min(available, 64));
  if (available < 2) GTEST_SKIP() << "one processor only";
  // A thread of its own holds the narrower masks, so the rest of the
  // process keeps its processors.
  const int32_t saved = ProcessorCount;
  for (int wanted : {1, 2}) {
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    // Takes the first wanted processors that the own mask allows, so setting the narrow mask stays
    // within it.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
      if (CPU_ISSET(cpu, &own)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    int32_t seen = 0, stored = 0, overridden = 0;
    std::thread t([&] {
      if (sched_setaffinity(0, sizeof narrow, &narrow) != 0) return;
      seen = SystemProcessorCount();
      // ReadProcessorCount stores into the shared ProcessorCount, which is why saved is put back
      // at the end.
      ReadProcessorCount();
      stored = ProcessorCount;
      // The test override still wins over a fresh read.
      TKvProcessorCountOverride o(5);
      ReadProcessorCount();
      overridden = ProcessorCount;
    });
    t.join();
    EXPECT_EQ(seen, wanted);
    EXPECT_EQ(stored, wanted);
    EXPECT_EQ(overridden, 5);
    // Destroying the override put back the value read on the other thread, as ProcessorCount is
    // shared by the whole process.
    EXPECT_EQ(ProcessorCount, wanted);  // the override restored the fresh read
  }
  ProcessorCount = saved;
}
#endif
