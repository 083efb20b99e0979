// Runs whose first job the calling thread executes itself.
#include "core/KvThreadJob.h"

#include "rtl/KvSysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct TCallJob : TKvJob {
  TCallJob(TKvJobList* AList, std::function<void()> AWork) : TKvJob(AList), Work(std::move(AWork)) {}
  void Execute() override {
    Thread = std::this_thread::get_id();
    Work();
  }
  std::function<void()> Work;
  std::thread::id Thread;
};

}  // namespace

// The first job runs on the caller, every job exactly once, all ended when
// the run returns; jobs that wait for each other run side by side, the
// others on workers too (here the caller's job waits for them); the workers
// go back to the pool; a list can be empty.
TEST(KvThreadJobCaller, FirstJobOnTheCallingThread) {
  {
    TKvJobList empty;
    EXPECT_NO_THROW(empty.RunWithCaller(nullptr));
  }
  std::vector<int> runs(5, 0);
  {
    std::mutex lock;
    std::condition_variable others;
    int done = 0;
    TKvJobList list;
    std::vector<TCallJob*> jobs;
    jobs.push_back(new TCallJob(&list, [&] {
      ++runs[0];
      std::unique_lock<std::mutex> g(lock);
      others.wait(g, [&] { return done == 4; });
    }));
    for (size_t i = 1; i < runs.size(); ++i)
      jobs.push_back(new TCallJob(&list, [&, i] {
        ++runs[i];
        std::lock_guard<std::mutex> g(lock);
        ++done;
        others.notify_all();
      }));
    list.RunWithCaller(nullptr);
    EXPECT_EQ(runs, std::vector<int>(5, 1));
    EXPECT_EQ(jobs[0]->Thread, std::this_thread::get_id());
    for (size_t i = 1; i < jobs.size(); ++i) EXPECT_NE(jobs[i]->Thread, std::this_thread::get_id());
  }
  // Jobs too short to wait for their workers: the caller may do them all.
  std::vector<std::atomic<int>> counts(8);
  for (int round = 0; round < 50; ++round) {
    TKvJobList list;
    for (size_t i = 0; i < counts.size(); ++i) new TCallJob(&list, [&counts, i] { ++counts[i]; });
    list.RunWithCaller(nullptr);
  }
  for (const auto& c : counts) EXPECT_EQ(c.load(), 50);
  KvWaitForIdleThreads();
  EXPECT_EQ(KvThreadPoolIdleCount(), KvThreadCreatedCount());
}

// Runs back to back return while workers that woke late are still on their
// way back; the next run waits for those rather than starting threads, so
// the pool holds no more threads than one run uses. Threads held by a run
// still going are not waited for: a job may run a list of its own while
// its siblings hold every pooled thread.
TEST(KvThreadJobCaller, BackToBackRunsStartNoMoreThreadsThanOneUses) {
  KvWaitForIdleThreads();
  const int idle = KvThreadPoolIdleCount();
  const int created = KvThreadCreatedCount();
  std::atomic<int> done{0};
  for (int round = 0; round < 300; ++round) {
    TKvJobList list;
    for (int i = 0; i < 4; ++i) new TCallJob(&list, [&done] { ++done; });
    if (round % 2 == 0)
      list.RunWithCaller(nullptr);
    else
      list.Run(nullptr);
  }
  EXPECT_EQ(done.load(), 1200);
  EXPECT_LE(KvThreadCreatedCount() - created, std::max(0, 4 - idle));

  KvWaitForIdleThreads();
  std::atomic<bool> innerDone{false};
  std::atomic<int> inner{0};
  TKvJobList outer;
  const int waiting = KvThreadPoolIdleCount() + 1;
  for (int i = 0; i < waiting; ++i)
    new TCallJob(&outer, [&innerDone] {
      while (!innerDone.load()) std::this_thread::yield();
    });
  new TCallJob(&outer, [&] {
    TKvJobList list;
    for (int i = 0; i < 3; ++i) new TCallJob(&list, [&inner] { ++inner; });
    list.RunWithCaller(nullptr);
    innerDone = true;
  });
  outer.Run(nullptr);
  EXPECT_EQ(inner.load(), 3);
  KvWaitForIdleThreads();
  EXPECT_EQ(KvThreadPoolIdleCount(), KvThreadCreatedCount());
}

// As with Run: the abort flag wins over errors, otherwise the error of the
// lowest job index is raised, the caller's own included.
TEST(KvThreadJobCaller, AbortAndErrorsAsRun) {
  for (const int thrower : {0, 2}) {
    TKvJobList list;
    for (int i = 0; i < 4; ++i)
      new TCallJob(&list, [i, thrower] {
        if (i >= thrower) throw std::runtime_error(std::to_string(i));
      });
    try {
      list.RunWithCaller(nullptr);
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::to_string(thrower));
    }
  }
  bool abort = false;
  TKvJobList list;
  new TCallJob(&list, [&abort] { abort = true; });
  new TCallJob(&list, [] { throw std::runtime_error("late"); });
  EXPECT_THROW(list.RunWithCaller(&abort), EAbort);
}
