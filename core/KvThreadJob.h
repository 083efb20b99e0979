// Parallel job runner, its machinery: the pool of worker threads, and job
// lists whose TKvJobList::Run hands the jobs to pooled threads and blocks
// until all of them have ended, doing itself those that no worker has
// started yet. Every job has a worker of its own, so a job may wait for
// another job of its list. Also the processor count, the loops' measured
// rates and the wavefront's row state.
//
// Algorithms spread their loops through the one loop call of
// core/KvThreadJobLoop.h, which runs on these; they make no job lists of
// their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

// The number of processors, read once at start-up. Other units read it directly.
extern int32_t ProcessorCount;

// The processors this process may run on now: those of its CPU affinity
// mask where the system has one (a process held to two cores gets 2), else
// the machine's count; at least 1, at most 64.
int32_t SystemProcessorCount();

// Stores SystemProcessorCount in ProcessorCount, unless a test override is
// in force.
void ReadProcessorCount();

// Test hook: forces ProcessorCount while it lives and restores the previous
// value afterwards. Use it only while no job list runs.
class TKvProcessorCountOverride {
public:
  explicit TKvProcessorCountOverride(int32_t ACount);
  ~TKvProcessorCountOverride();
  TKvProcessorCountOverride(const TKvProcessorCountOverride&) = delete;
  TKvProcessorCountOverride& operator=(const TKvProcessorCountOverride&) = delete;

private:
  int32_t FSaved;
};

// Cuts the range Start .. Start+Count-1 into min(Count, ProcessorCount)
// consecutive chunks of nearly equal size.
struct TKvRangeSplitter {
  int32_t Count = 0;
  int32_t Start = 0;
  int32_t Parts = 0;

  void Init(int32_t ACount, int32_t AStart);
  // False (and the outs untouched) when the range is used up.
  bool Next(int32_t& AFirst, int32_t& ALast);
};

// An auto-reset event: Signal wakes one Wait, or the next one to come.
class TKvEvent {
public:
  void Signal();
  void Wait();

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignaled = false;
};

// A count that threads sleep on while they have nothing to do: a waiter
// reads the count, looks for work, and when there is none waits until the
// count has moved on; whoever makes work or ends it raises the count.
class TKvSignal {
public:
  uint64_t GetCount() const { return FCount.load(); }
  // Counts up and wakes every sleeper (AAll) or one of them.
  void Raise(bool AAll);
  // Until the count differs from ASeen.
  void WaitPast(uint64_t ASeen);

private:
  std::atomic<uint64_t> FCount{0};
  std::atomic<int> FSleepers{0};
  std::mutex FLock;
  std::condition_variable FCond;
};

class TKvJob;
class TKvJobList;
struct TKvCallerRun;

// A pooled worker thread. Called for one job of a run, it goes back to the
// pool as soon as it has done that job, or found that the calling thread
// took it; a call it has not taken up by the time the run ends is withdrawn
// and the thread is back in the pool at once. On Linux it runs as a batch
// thread: woken, it never pre-empts the thread that woke it, so a run's
// caller goes on with its own share while the worker waits for a free
// processor (or for the caller to block), and does the worker's job itself
// when that takes too long.
class TKvThread {
public:
  TKvThread();
  ~TKvThread();  // only for idle threads: ends the thread and waits for it
  TKvThread(const TKvThread&) = delete;
  TKvThread& operator=(const TKvThread&) = delete;

private:
  friend class TKvJobList;
  friend class TKvJob;
  friend void FreeThreadPool();
  friend void KvPrepareThreadPool();
  friend TKvThread* AcquirePooledThread();
  friend void ReleasePooledThread(TKvThread* AThread);
  void Execute();
  void RequestStop();
  // Ends the hold of the run that called it with ATicket, once that run has
  // taken every job: a call not taken up yet is withdrawn and the thread
  // returned at once; a thread that took it is counted as on its way back.
  void EndCall(uint64_t ATicket);

  // The run it is called for and the job meant for it, written by the
  // caller before it posts the call's ticket in FCall and read by the
  // thread once it has taken the ticket. A ticket still in FCall when the
  // run ends is withdrawn by the caller, who then returns the thread.
  std::shared_ptr<TKvCallerRun> FRun;
  size_t FRunJob = 0;
  std::atomic<uint64_t> FCall{0};  // 0: no call waiting
  // Under the pool's lock: the ticket of the call it was taken from the pool
  // for (0 while in the pool), and whether its run has ended without it.
  uint64_t FTicket = 0;
  bool FReturning = false;
  std::atomic<bool> FStopRequested{false};
  TKvEvent FStart;
  std::thread FThread;
};

// One unit of work. Subclasses override Execute and add their own fields.
class TKvJob {
public:
  // Appends the job to AList (when given), which owns it from then on.
  explicit TKvJob(TKvJobList* AList);
  // Removes the job from its list.
  virtual ~TKvJob();
  TKvJob(const TKvJob&) = delete;
  TKvJob& operator=(const TKvJob&) = delete;

  virtual void Execute() {}

private:
  friend class TKvJobList;
  friend class TKvThread;
  friend struct TKvCallerRun;
  TKvJobList* FOwner;
  std::exception_ptr FError;  // what Execute raised, rethrown by Run
};

class TKvJobList {
public:
  TKvJobList() = default;
  // Frees the jobs from the last to the first.
  ~TKvJobList();
  TKvJobList(const TKvJobList&) = delete;
  TKvJobList& operator=(const TKvJobList&) = delete;

  int GetCount() const { return static_cast<int>(FJobs.size()); }
  TKvJob* GetJob(int AIndex) const { return FJobs[static_cast<size_t>(AIndex)]; }

  // Hands every job to a pooled thread of its own and waits until all have
  // ended; meanwhile the calling thread does, in order, every job whose
  // thread has not started it yet, so a worker that wakes late (on a busy
  // machine) delays nothing. Every job runs exactly once. Then: when *AAbort
  // is set, raises the silent abort (EAbort); otherwise, when jobs raised
  // exceptions, raises again the one of the lowest job index, so the outcome
  // does not depend on timing.
  void Run(const bool* AAbort);
  // As Run, with the same outcome rules, but the calling thread executes the
  // first job itself before anything else, while the others are handed to
  // pooled threads: one hand-over fewer. Jobs started by their workers run
  // beside the caller's first job, as a team of jobs that wait for each
  // other needs. For short runs repeated many times, where the hand-overs
  // are the cost.
  void RunWithCaller(const bool* AAbort);

private:
  friend class TKvJob;
  void RunShared(const bool* AAbort, bool ACallerFirst);
  std::vector<TKvJob*> FJobs;
};

// Pool access (also used by the tests).
TKvThread* AcquirePooledThread();
void ReleasePooledThread(TKvThread* AThread);
void FreeThreadPool();
// Starts, on a thread of its own, the workers that a run on every processor
// needs, and returns at once: the first run in the process then finds them
// in the pool instead of starting each (about half a millisecond apiece on a
// busy machine) while the caller waits. For the program's start-up.
void KvPrepareThreadPool();
// Idle threads in the pool and threads ever created; for tests.
int KvThreadPoolIdleCount();
int KvThreadCreatedCount();
// Blocks until every thread is back in the pool: after a run a worker that
// took up its call late may still be on its way (a thread that needs a
// worker waits for such a one rather than starting another). For tests and
// the pool's shut-down.
void KvWaitForIdleThreads();

// The work a loop did in its last run, in nanoseconds per item (items as
// the loop counts them), or a negative value when it has not run yet. Loops
// are told apart by a type of their own, usually the type of their body.
double KvLoopRate(const std::type_info& ALoop);
void KvNoteLoopRate(const std::type_info& ALoop, double ANanosecondsPerItem);
// Forgets the work of every loop, as in a fresh process; for tests.
void KvForgetLoopRates();

// How many shares, at most AShares and at least 1, the work ANanoseconds
// makes when each must carry at least KvTuning().MinJobNanoseconds (all
// AShares when that is 0 or less).
int32_t KvPayingShares(double ANanoseconds, int32_t AShares);

// The rows of a wavefront (a dither or a cell search whose rows trail the
// row above): the threads take the rows in turn, and a row waits for the row
// above to be far enough ahead (in units: cells, or pixels). A run that fails
// anywhere makes every waiting row give up.
class TKvRowWavefront {
public:
  explicit TKvRowWavefront(int ARows);
  int GetRows() const { return FRows; }
  // The next row not yet taken (GetRows() once all are).
  int TakeRow() { return FNextRow.fetch_add(1); }
  // Row ARow has done AUnits more units.
  void Advance(int ARow, int AUnits);
  // Until row ARow has done AUnits units; false when the run failed.
  bool WaitFor(int ARow, int AUnits);
  void Fail();
  bool Failed() const { return FFailed.load(std::memory_order_relaxed); }
  // For work the rows do one after the other in row order (summing their
  // results, say): until every row above ARow has passed its turn; false
  // when the run failed. Then PassTurn(ARow) once its work is done.
  bool WaitForTurn(int ARow);
  void PassTurn(int ARow) { FTurn.store(ARow + 1, std::memory_order_release); }

private:
  // Set in a row's count when the run failed: waiting rows give up.
  static constexpr int kFailed = 1 << 30;
  int FRows;
  std::unique_ptr<std::atomic<int>[]> FDone;  // per row: its units done
  std::atomic<int> FNextRow{0};
  std::atomic<bool> FFailed{false};
  std::atomic<int> FTurn{0};  // the row whose turn it is
};
