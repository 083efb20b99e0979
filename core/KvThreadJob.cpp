#include "core/KvThreadJob.h"

#include "core/KvTuning.h"
#include "rtl/KvSysUtils.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <typeindex>
#include <unordered_map>

int32_t ProcessorCount = 1;

namespace {

// Overrides alive; while any is, ReadProcessorCount leaves the count alone.
std::atomic<int> GOverrides{0};

}  // namespace

int32_t SystemProcessorCount() {
  unsigned n = 0;
#if defined(__linux__)
  // The calling thread's mask: the one the process started with unless the
  // thread was given its own. Masks for up to 4096 processors.
  constexpr int MaxCpus = 4096;
  if (cpu_set_t* set = CPU_ALLOC(MaxCpus)) {
    const size_t size = CPU_ALLOC_SIZE(MaxCpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) n = static_cast<unsigned>(CPU_COUNT_S(size, set));
    CPU_FREE(set);
  }
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(std::min(n, 64u));
}

void ReadProcessorCount() {
  if (GOverrides.load() == 0) ProcessorCount = SystemProcessorCount();
}

namespace {

// The pool of idle threads and its lock. Both live in one object whose
// destruction at program end stops the idle threads.
struct TKvThreadPool {
  std::mutex Lock;
  std::condition_variable Returned;
  std::vector<TKvThread*>* Idle = nullptr;  // created on the first return
  std::atomic<int> Created{0};
  // Under Lock: threads not yet freed; the last call ticket given out;
  // threads out of the pool whose runs have ended, each on its way back and
  // touching no job any more.
  int Live = 0;
  uint64_t Tickets = 0;
  int Returning = 0;
  // The thread that starts the workers ahead of the first run, and whether
  // it must stop (the pool is being freed).
  std::thread Preparer;
  bool StopPreparing = false;

  TKvThreadPool() { ReadProcessorCount(); }
  ~TKvThreadPool() { FreeThreadPool(); }
};

TKvThreadPool& Pool() {
  static TKvThreadPool pool;
  return pool;
}

// Reads the processor count at start-up, before any other unit's code runs jobs.
[[maybe_unused]] const bool GProcessorCountRead = (Pool(), true);

}  // namespace

TKvProcessorCountOverride::TKvProcessorCountOverride(int32_t ACount) : FSaved(ProcessorCount) {
  ++GOverrides;
  ProcessorCount = ACount;
}

TKvProcessorCountOverride::~TKvProcessorCountOverride() {
  ProcessorCount = FSaved;
  --GOverrides;
}

// ---------------------------------------------------------------------------

void TKvRangeSplitter::Init(int32_t ACount, int32_t AStart) {
  Count = ACount;
  Start = AStart;
  Parts = ACount;
  if (Parts > ProcessorCount) Parts = ProcessorCount;
  if (Parts > Count) Parts = Count;
}

bool TKvRangeSplitter::Next(int32_t& AFirst, int32_t& ALast) {
  if (Count <= 0) return false;
  int32_t chunk;
  if (Parts <= 1) {
    chunk = Count;
  } else {
    chunk = static_cast<int32_t>(Round(static_cast<double>(Count) / Parts));
    if (chunk < 1) chunk = 1;
    if (chunk > Count) chunk = Count;
  }
  AFirst = Start;
  ALast = Start + chunk - 1;
  Count -= chunk;
  Start += chunk;
  --Parts;
  return true;
}

// ---------------------------------------------------------------------------

void TKvEvent::Signal() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FSignaled = true;
  }
  FCond.notify_one();
}

void TKvEvent::Wait() {
  std::unique_lock<std::mutex> g(FLock);
  FCond.wait(g, [this] { return FSignaled; });
  FSignaled = false;
}

void TKvSignal::Raise(bool AAll) {
  FCount.fetch_add(1);
  // A waiter counts itself a sleeper before it reads the count under the
  // lock, so either it sees the new count or it is seen here.
  if (!AAll && FSleepers.load() == 0) return;
  { const std::lock_guard<std::mutex> guard(FLock); }
  if (AAll)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TKvSignal::WaitPast(uint64_t ASeen) {
  std::unique_lock<std::mutex> lock(FLock);
  FSleepers.fetch_add(1);
  FCond.wait(lock, [&] { return FCount.load() != ASeen; });
  FSleepers.fetch_sub(1);
}

// ---------------------------------------------------------------------------

// What the calling thread and the workers of one RunWithCaller share. A
// worker that wakes after the run has ended holds it still, but finds its
// job taken and touches no job.
struct TKvCallerRun {
  explicit TKvCallerRun(const std::vector<TKvJob*>& AJobs) : Jobs(AJobs), Taken(AJobs.size()) {}

  // True for the one thread that gets job AIndex.
  bool Take(size_t AIndex) { return !Taken[AIndex].exchange(true); }
  static void Execute(TKvJob* AJob) {
    try {
      AJob->Execute();
    } catch (...) {
      AJob->FError = std::current_exception();
    }
  }
  // A worker's part: its job, unless the caller took it first. The worker
  // is back in the pool before the caller can see the run end, so that the
  // caller's next run finds it there.
  void Serve(size_t AIndex, TKvThread* AWorker) {
    Busy.fetch_add(1);
    if (Take(AIndex)) Execute(Jobs[AIndex]);
    ReleasePooledThread(AWorker);
    if (Busy.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> g(Lock);
      Quiet.notify_all();
    }
  }
  // Returns once no worker is in a job: the caller has taken every job
  // before, so none can start afterwards.
  void WaitWorkers() {
    std::unique_lock<std::mutex> g(Lock);
    Quiet.wait(g, [this] { return Busy.load() == 0; });
  }

  std::vector<TKvJob*> Jobs;
  std::vector<std::atomic<bool>> Taken;
  std::atomic<int> Busy{0};  // workers in a job or about to take theirs
  std::mutex Lock;
  std::condition_variable Quiet;
};

TKvThread::TKvThread() : FThread([this] { Execute(); }) { ++Pool().Created; }

// Tells an idle thread to leave its loop.
void TKvThread::RequestStop() {
  if (FStopRequested.exchange(true)) return;
  FStart.Signal();
}

TKvThread::~TKvThread() {
  if (FThread.joinable()) {
    RequestStop();
    FThread.join();
  }
}

namespace {

// Its argument, through a store the compiler must keep, so that an
// allocation made only for its side effects is not left out.
void* KeepAllocation(void* P) {
  void* volatile kept = P;
  return kept;
}

// A worker woken for a run must not take the processor of the thread that
// woke it: that thread has its own share to do and does the worker's too
// when the worker is late, whereas a pre-empted caller holds up the whole
// run. The batch policy gives up only that pre-emption (and nothing on
// systems without it).
void BecomeBatchThread() {
#if defined(__linux__) && defined(SCHED_BATCH)
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);  // keeps the normal policy when refused
#endif
}

}  // namespace

void TKvThread::Execute() {
  BecomeBatchThread();
  // A thread's first allocation sets up the C library's heap state of the
  // thread (its arena and cache); made here, while the pooled thread waits
  // for its first call, it is not made during the first job the thread runs,
  // which a process's first conversion would wait for (some 0.3-0.5 ms of a
  // 7 ms conversion on four threads).
  std::free(KeepAllocation(std::malloc(1)));
  for (;;) {
    FStart.Wait();
    if (FStopRequested.load()) return;
    // A wake whose call was withdrawn finds no ticket; the thread is in the
    // pool again, or already called for another run, whose ticket it takes.
    if (FCall.exchange(0) == 0) continue;
    std::shared_ptr<TKvCallerRun> run = std::move(FRun);
    const size_t job = FRunJob;
    run->Serve(job, this);
  }
}

TKvThread* AcquirePooledThread() {
  TKvThreadPool& pool = Pool();
  std::unique_lock<std::mutex> g(pool.Lock);
  // A thread on its way back is soon here and costs less than a new one;
  // so the pool holds no more threads than runs have used at once.
  pool.Returned.wait(g, [&pool] { return (pool.Idle != nullptr && !pool.Idle->empty()) || pool.Returning == 0; });
  TKvThread* t;
  if (pool.Idle != nullptr && !pool.Idle->empty()) {
    t = pool.Idle->back();
    pool.Idle->pop_back();
  } else {
    try {
      t = new TKvThread;
      ++pool.Live;
    } catch (const std::system_error& e) {
      throw EOSError(static_cast<uint32_t>(e.code().value()), std::string("Cannot create a thread: ") + e.what());
    }
  }
  t->FTicket = ++pool.Tickets;
  return t;
}

void ReleasePooledThread(TKvThread* AThread) {
  TKvThreadPool& pool = Pool();
  {
    std::lock_guard<std::mutex> g(pool.Lock);
    if (pool.Idle == nullptr) pool.Idle = new std::vector<TKvThread*>;
    pool.Idle->push_back(AThread);
    AThread->FTicket = 0;
    if (AThread->FReturning) {
      AThread->FReturning = false;
      --pool.Returning;
    }
  }
  pool.Returned.notify_all();
}

namespace {

// A worker handed to a run, with the ticket of its call.
using TKvCall = std::pair<TKvThread*, uint64_t>;

}  // namespace

void TKvThread::EndCall(uint64_t ATicket) {
  TKvThreadPool& pool = Pool();
  {
    std::lock_guard<std::mutex> g(pool.Lock);
    if (FTicket != ATicket) return;  // back already, maybe called again
    uint64_t expected = ATicket;
    if (FCall.compare_exchange_strong(expected, 0)) {
      FRun = nullptr;
      if (pool.Idle == nullptr) pool.Idle = new std::vector<TKvThread*>;
      pool.Idle->push_back(this);
      FTicket = 0;
    } else {
      FReturning = true;
      ++pool.Returning;
    }
  }
  pool.Returned.notify_all();
}

void KvWaitForIdleThreads() {
  TKvThreadPool& pool = Pool();
  std::unique_lock<std::mutex> g(pool.Lock);
  pool.Returned.wait(g, [&pool] { return (pool.Idle == nullptr ? 0 : static_cast<int>(pool.Idle->size())) == pool.Live; });
}

void KvPrepareThreadPool() {
  TKvThreadPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.Lock);
  if (pool.Preparer.joinable() || ProcessorCount < 2) return;
  pool.StopPreparing = false;
  const int wanted = ProcessorCount;  // a run that hands every job over takes one per job
  try {
    pool.Preparer = std::thread([&pool, wanted] {
      for (;;) {
        {
          std::lock_guard<std::mutex> held(pool.Lock);
          if (pool.StopPreparing || pool.Live >= wanted) return;
        }
        TKvThread* t;
        try {
          t = new TKvThread;
        } catch (...) {
          return;  // a run starts its own workers and reports the failure
        }
        {
          std::lock_guard<std::mutex> held(pool.Lock);
          if (pool.Idle == nullptr) pool.Idle = new std::vector<TKvThread*>;
          pool.Idle->push_back(t);
          ++pool.Live;
        }
        pool.Returned.notify_all();
      }
    });
  } catch (const std::system_error&) {
    // Nothing prepared: the first run starts its workers itself.
  }
}

void FreeThreadPool() {
  TKvThreadPool& pool = Pool();
  {
    std::unique_lock<std::mutex> g(pool.Lock);
    if (pool.Preparer.joinable()) {
      pool.StopPreparing = true;
      g.unlock();
      pool.Preparer.join();
    }
  }
  KvWaitForIdleThreads();
  std::vector<TKvThread*>* idle;
  {
    std::lock_guard<std::mutex> g(pool.Lock);
    idle = pool.Idle;
    pool.Idle = nullptr;
    if (idle != nullptr) pool.Live -= static_cast<int>(idle->size());
  }
  if (idle == nullptr) return;
  for (auto it = idle->rbegin(); it != idle->rend(); ++it) (*it)->RequestStop();
  for (auto it = idle->rbegin(); it != idle->rend(); ++it) delete *it;
  delete idle;
}

int KvThreadPoolIdleCount() {
  TKvThreadPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.Lock);
  return pool.Idle == nullptr ? 0 : static_cast<int>(pool.Idle->size());
}

int KvThreadCreatedCount() { return Pool().Created.load(); }

// ---------------------------------------------------------------------------

TKvJob::TKvJob(TKvJobList* AList) : FOwner(AList) {
  if (AList != nullptr) AList->FJobs.push_back(this);
}

TKvJob::~TKvJob() {
  if (FOwner != nullptr) {
    auto& jobs = FOwner->FJobs;
    const auto it = std::find(jobs.begin(), jobs.end(), this);
    if (it != jobs.end()) jobs.erase(it);
  }
}

TKvJobList::~TKvJobList() {
  while (!FJobs.empty()) delete FJobs.back();  // the job removes itself
}

void TKvJobList::RunWithCaller(const bool* AAbort) { RunShared(AAbort, true); }

void TKvJobList::Run(const bool* AAbort) { RunShared(AAbort, false); }

void TKvJobList::RunShared(const bool* AAbort, bool ACallerFirst) {
  const size_t n = FJobs.size();
  for (TKvJob* job : FJobs) job->FError = nullptr;
  if (n > 0) {
    const auto run = std::make_shared<TKvCallerRun>(FJobs);
    const size_t firstWorker = ACallerFirst ? 1 : 0;
    if (ACallerFirst) run->Take(0);
    std::exception_ptr startError;
    std::vector<TKvCall> calls;
    calls.reserve(n - firstWorker);
    for (size_t i = firstWorker; i < n; ++i) {
      TKvThread* t;
      try {
        t = AcquirePooledThread();
      } catch (...) {
        startError = std::current_exception();
        break;
      }
      t->FRun = run;
      t->FRunJob = i;
      calls.emplace_back(t, t->FTicket);
      t->FCall.store(t->FTicket);
      t->FStart.Signal();
    }
    if (startError) {
      // Nothing more starts: the jobs no worker has taken are dropped, and
      // those taken must end before the caller frees them.
      for (size_t i = 0; i < n; ++i) run->Take(i);
      run->WaitWorkers();
      for (const auto& [thread, ticket] : calls) thread->EndCall(ticket);
      std::rethrow_exception(startError);
    }
    if (ACallerFirst) TKvCallerRun::Execute(FJobs[0]);
    // Every job whose worker has not started it yet is done here, in order;
    // each job has a worker of its own, so one waiting for another is still
    // started by its own worker.
    for (size_t i = firstWorker; i < n; ++i)
      if (run->Take(i)) TKvCallerRun::Execute(FJobs[i]);
    run->WaitWorkers();
    for (const auto& [thread, ticket] : calls) thread->EndCall(ticket);
  }
  if (Aborted(AAbort)) Abort();
  for (TKvJob* job : FJobs)
    if (job->FError) {
      std::exception_ptr e = job->FError;
      job->FError = nullptr;
      std::rethrow_exception(e);
    }
}

// ---------------------------------------------------------------------------

int32_t KvPayingShares(double ANanoseconds, int32_t AShares) {
  if (AShares < 1) return 1;
  const int64_t least = KvTuning().MinJobNanoseconds;
  if (least <= 0) return AShares;
  const double shares = ANanoseconds / static_cast<double>(least);
  return shares >= AShares ? AShares : std::max<int32_t>(1, static_cast<int32_t>(shares));
}

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

TKvRowWavefront::TKvRowWavefront(int ARows)
    : FRows(ARows), FDone(std::make_unique<std::atomic<int>[]>(static_cast<size_t>(std::max(ARows, 1)))) {}

void TKvRowWavefront::Advance(int ARow, int AUnits) {
  FDone[ARow].fetch_add(AUnits, std::memory_order_release);
  FDone[ARow].notify_all();
}

bool TKvRowWavefront::WaitFor(int ARow, int AUnits) {
  std::atomic<int>& done = FDone[ARow];
  for (int spins = 0;; ++spins) {
    const int v = done.load(std::memory_order_acquire);
    if (v & kFailed) return false;
    if (v >= AUnits) return true;
    // The row above is usually a unit or two away: a short spin first.
    if (spins < 256)
      CpuRelax();
    else
      done.wait(v, std::memory_order_acquire);
  }
}

bool TKvRowWavefront::WaitForTurn(int ARow) {
  // The turn comes soon after the row itself is done: it spins, then yields.
  for (int spins = 0; FTurn.load(std::memory_order_acquire) != ARow;) {
    if (Failed()) return false;
    if (++spins > 256) std::this_thread::yield();
  }
  return true;
}

void TKvRowWavefront::Fail() {
  FFailed.store(true);
  for (int r = 0; r < FRows; ++r) {
    FDone[r].fetch_or(kFailed);
    FDone[r].notify_all();
  }
}
