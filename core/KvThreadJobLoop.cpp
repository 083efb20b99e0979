#include "core/KvThreadJobLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "core/KvTuning.h"
#include "rtl/KvSysUtils.h"

// ---------------------------------------------------------------------------
// Rates

struct TKvLoopRate {
  std::atomic<double> NanosecondsPerItem{-1};
};

namespace {

// The rate of every kind of loop that ever ran. Entries are never removed,
// so that a loop may keep a reference to its own.
struct TKvLoopRates {
  std::mutex Lock;
  std::unordered_map<std::type_index, TKvLoopRate> Rates;
};

TKvLoopRates& LoopRates() {
  static TKvLoopRates rates;
  return rates;
}

}  // namespace

TKvLoopRate& KvLoopRateOf(const std::type_info& AKind) {
  TKvLoopRates& rates = LoopRates();
  std::lock_guard<std::mutex> g(rates.Lock);
  return rates.Rates[std::type_index(AKind)];
}

double KvLoopRate(const std::type_info& ALoop) {
  return KvLoopRateOf(ALoop).NanosecondsPerItem.load(std::memory_order_relaxed);
}

void KvNoteLoopRate(const std::type_info& ALoop, double ANanosecondsPerItem) {
  KvLoopRateOf(ALoop).NanosecondsPerItem.store(std::max(ANanosecondsPerItem, 0.0), std::memory_order_relaxed);
}

void KvForgetLoopRates() {
  TKvLoopRates& rates = LoopRates();
  std::lock_guard<std::mutex> g(rates.Lock);
  for (auto& [kind, rate] : rates.Rates) rate.NanosecondsPerItem.store(-1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Scopes

namespace {

// What the loops a thread calls run within: a group (on a team, or inline
// and measured as phases) or a serial scope.
struct TKvLoopScope {
  TKvTeam* Team = nullptr;
  bool Serial = false;
  // A group without a team: its loops, counted as the phases a team would
  // run, and their work.
  int64_t Phases = 0;
  int64_t Nanoseconds = 0;
};

thread_local TKvLoopScope* GScope = nullptr;
// Above 0 while this thread runs a chunk of a loop spread over several
// workers, or of an inline loop of a group: loops it calls then run inline.
thread_local int GInside = 0;

class TKvInside {
public:
  TKvInside() { ++GInside; }
  ~TKvInside() { --GInside; }
  TKvInside(const TKvInside&) = delete;
  TKvInside& operator=(const TKvInside&) = delete;
};

using TKvClock = std::chrono::steady_clock;

int64_t Since(TKvClock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TKvClock::now() - AStart).count();
}

// The hand-overs a share of a loop not measured yet must pay for: a
// worker's first job in a process touches fresh memory (its heap's and
// stack's first pages, some 10 us each on a virtual machine), so a loop run
// once gains only from large shares.
constexpr double UnmeasuredShareWorth = 4;

// Chunks per worker of a loop the runner cuts, so that the chunks of a
// worker held back are taken by the others.
constexpr int64_t ChunksPerWorker = TKvTeam::ChunksPerMember;

int64_t WorkOf(const TKvLoop& ALoop) { return ALoop.Work > 0 ? ALoop.Work : ALoop.Count; }

// The chunks of ALoop for AWorkers workers; rows are chunks of a grain.
int64_t ChunkCount(const TKvLoop& ALoop, int64_t AWorkers, bool ARows) {
  if (ALoop.Parts > 0) return ALoop.Parts;
  const int64_t grain = std::max<int64_t>(ALoop.Grain, 1);
  if (ARows) return (ALoop.Count + grain - 1) / grain;
  return std::clamp<int64_t>(ALoop.Count / grain, 1, AWorkers * ChunksPerWorker);
}

// The chunks of ALoop run inline: its parts, its rows by grain, or one.
int64_t InlineChunkCount(const TKvLoop& ALoop, bool ARows) {
  if (ALoop.Parts > 0 || ARows) return ChunkCount(ALoop, 1, ARows);
  return 1;
}

// The most chunks the loop can be cut into.
int64_t MostChunks(const TKvLoop& ALoop, bool ARows) {
  if (ALoop.Parts > 0) return ALoop.Parts;
  const int64_t grain = std::max<int64_t>(ALoop.Grain, 1);
  return ARows ? (ALoop.Count + grain - 1) / grain : ALoop.Count / grain;
}

// One run of a loop over chunks, shared by its workers.
class TKvLoopRun {
public:
  TKvLoopRun(const TKvLoop& ALoop, TKvChunkBody ABody, TKvRowWavefront* AWave, int64_t AChunks, int AWorkers)
      : FLoop(ALoop), FBody(ABody), FWave(AWave), FChunks(AChunks), FWorkers(size_t(std::max(AWorkers, 1))) {}

  int64_t GetChunks() const { return FChunks; }

  TKvChunk Chunk(int64_t AIndex, int AWorker) const {
    TKvChunk c;
    if (FWave) {
      const int64_t grain = std::max<int64_t>(FLoop.Grain, 1);
      c.First = AIndex * grain;
      c.End = std::min(c.First + grain, FLoop.Count);
    } else {
      c.First = FLoop.Count * AIndex / FChunks;
      c.End = FLoop.Count * (AIndex + 1) / FChunks;
    }
    c.Index = static_cast<int>(AIndex);
    c.Worker = AWorker;
    return c;
  }

  // Chunk AIndex on the calling thread, its failure raised at once (the
  // abort when it is set): for the chunks a run does alone before any
  // other worker starts.
  void RunAlone(int64_t AIndex) { RunAlone(Chunk(AIndex, 0)); }
  // The chunks from AFirst on, the same way.
  void RunAloneFrom(int64_t AFirst) {
    for (int64_t c = AFirst; c < FChunks; ++c) RunAlone(c);
  }
  // The same, as one chunk where the runner cut the loop: its items come
  // out the same however they are cut, and each chunk costs its body's
  // setting up again (a strip of a fit reads the source rows around it).
  void RunRestAlone(int64_t AFirst) {
    if (FWave || FLoop.Parts > 0 || AFirst >= FChunks) {
      RunAloneFrom(AFirst);
      return;
    }
    TKvChunk rest = Chunk(AFirst, 0);
    rest.End = FLoop.Count;
    RunAlone(rest);
  }

  // Chunk AIndex on worker AWorker, its failure kept.
  void RunChunk(int64_t AIndex, int AWorker) {
    TWorker& w = FWorkers[size_t(AWorker)];
    w.Took = true;
    if (AIndex > FFailedAt.load(std::memory_order_acquire) || Aborted(FLoop.Abort)) {
      GiveUp();
      return;
    }
    try {
      FBody(Chunk(AIndex, AWorker));
    } catch (...) {
      Fail(w, AIndex, std::current_exception());
    }
  }

  // A worker's part: the chunks it takes from the counter.
  void Serve(int AWorker) {
    const TKvInside inside;
    const auto start = TKvClock::now();
    for (;;) {
      const int64_t c = FNext.fetch_add(1, std::memory_order_relaxed);
      if (c >= FChunks) break;
      RunChunk(c, AWorker);
    }
    EndWorker(AWorker);
    FWorkers[size_t(AWorker)].Nanoseconds = Since(start);
  }

  void StartAt(int64_t AChunk) { FNext.store(AChunk, std::memory_order_relaxed); }

  // After the last chunk of worker AWorker.
  void EndWorker(int AWorker) {
    TWorker& w = FWorkers[size_t(AWorker)];
    if (!w.Took || !FLoop.WorkerEnd) return;
    try {
      (*FLoop.WorkerEnd)(AWorker);
    } catch (...) {
      // After every chunk's failure.
      Fail(w, FChunks + AWorker, std::current_exception());
    }
  }

  int64_t WorkNanoseconds() const {
    int64_t total = 0;
    for (const TWorker& w : FWorkers) total += w.Nanoseconds;
    return total;
  }

  // Raises the run's outcome.
  void Finish() const {
    if (Aborted(FLoop.Abort)) Abort();
    const TWorker* first = nullptr;
    for (const TWorker& w : FWorkers)
      if (w.Error && (!first || w.ErrorAt < first->ErrorAt)) first = &w;
    if (first) std::rethrow_exception(first->Error);
  }

private:
  void RunAlone(const TKvChunk& AChunk) {
    if (Aborted(FLoop.Abort)) Abort();
    FWorkers[0].Took = true;
    try {
      FBody(AChunk);
    } catch (...) {
      if (Aborted(FLoop.Abort)) Abort();
      throw;
    }
  }

  struct alignas(64) TWorker {
    int64_t ErrorAt = INT64_MAX;
    std::exception_ptr Error;
    int64_t Nanoseconds = 0;
    bool Took = false;
  };

  void Fail(TWorker& AWorker, int64_t AAt, std::exception_ptr AError) {
    if (AAt < AWorker.ErrorAt) {
      AWorker.ErrorAt = AAt;
      AWorker.Error = std::move(AError);
    }
    int64_t seen = FFailedAt.load(std::memory_order_relaxed);
    while (AAt < seen && !FFailedAt.compare_exchange_weak(seen, AAt, std::memory_order_acq_rel)) {
    }
    GiveUp();
  }
  // The rows waiting give up.
  void GiveUp() {
    if (FWave) FWave->Fail();
  }

  const TKvLoop& FLoop;
  TKvChunkBody FBody;
  TKvRowWavefront* FWave;
  int64_t FChunks;
  std::vector<TWorker> FWorkers;
  alignas(64) std::atomic<int64_t> FNext{0};
  std::atomic<int64_t> FFailedAt{INT64_MAX};
};

// A worker of a run on a pooled thread.
class TKvLoopJob : public TKvJob {
public:
  TKvLoopJob(TKvJobList* AList, TKvLoopRun& ARun, int AWorker) : TKvJob(AList), FRun(ARun), FWorker(AWorker) {}
  void Execute() override { FRun.Serve(FWorker); }

private:
  TKvLoopRun& FRun;
  int FWorker;
};

// The loop inline on the calling thread: each chunk in order, a failure
// raised at once.
void RunInline(const TKvLoop& ALoop, TKvChunkBody ABody, TKvRowWavefront* AWave) {
  TKvLoopRun run(ALoop, ABody, AWave, InlineChunkCount(ALoop, AWave != nullptr), 1);
  run.RunAloneFrom(0);
  run.EndWorker(0);
  run.Finish();
}

// The same, timed, with the rate noted for the loop.
void RunInlineMeasured(const TKvLoop& ALoop, TKvLoopRate& ARate, TKvChunkBody ABody, TKvRowWavefront* AWave) {
  const auto start = TKvClock::now();
  RunInline(ALoop, ABody, AWave);
  ARate.NanosecondsPerItem.store(double(Since(start)) / double(WorkOf(ALoop)), std::memory_order_relaxed);
}

// The chunks of ARun from its counter on, with AWorkers workers, the first
// on the calling thread; returns the work they did.
int64_t RunOnJobs(TKvLoopRun& ARun, int AWorkers, const bool* AAbort) {
  TKvJobList jobs;
  for (int w = 0; w < AWorkers; ++w) new TKvLoopJob(&jobs, ARun, w);
  jobs.RunWithCaller(AAbort);
  return ARun.WorkNanoseconds();
}

void RunOnTeam(const TKvLoop& ALoop, TKvChunkBody ABody, TKvRowWavefront* AWave, TKvTeam& ATeam) {
  const int members = ATeam.GetMembers();
  TKvLoopRun run(ALoop, ABody, AWave, ChunkCount(ALoop, members, AWave != nullptr), members);
  const std::function<void(int, int)> work = [&run](int AChunk, int AMember) {
    const TKvInside inside;
    run.RunChunk(AChunk, AMember);
  };
  const std::function<void(int)> end = [&run](int AMember) { run.EndWorker(AMember); };
  // Rows are taken in order from the common counter.
  ATeam.Phase(static_cast<int>(run.GetChunks()), work, &end, ALoop.Own && !AWave);
  run.Finish();
}

void RunInScope(const TKvLoop& ALoop, TKvChunkBody ABody, TKvRowWavefront* AWave, TKvLoopScope& AScope) {
  if (AScope.Team) {
    RunOnTeam(ALoop, ABody, AWave, *AScope.Team);
    return;
  }
  const TKvInside inside;
  if (AScope.Serial) {
    RunInline(ALoop, ABody, AWave);
    return;
  }
  const auto start = TKvClock::now();
  RunInline(ALoop, ABody, AWave);
  AScope.Nanoseconds += Since(start);
  ++AScope.Phases;
}

// How many workers the least work of a hand-over pays for: at most
// AWorkers, at least 1.
int PaidWorkers(double ANanoseconds, int64_t AWorkers) {
  return static_cast<int>(KvPayingShares(ANanoseconds, static_cast<int32_t>(std::min<int64_t>(AWorkers, INT32_MAX))));
}

}  // namespace

int KvMostWorkers() { return std::max<int32_t>(ProcessorCount, 1); }

int KvWorkersAtHand() {
  if (GScope && GInside == 0) return GScope->Team ? GScope->Team->GetMembers() : 1;
  return GInside > 0 ? 1 : KvMostWorkers();
}

void KvRunLoop(const TKvLoop& ALoop, TKvLoopRate& ARate, TKvChunkBody ABody, TKvRowWavefront* AWave) {
  if (ALoop.Count <= 0) {
    if (Aborted(ALoop.Abort)) Abort();
    return;
  }
  if (GScope && GInside == 0) {
    RunInScope(ALoop, ABody, AWave, *GScope);
    return;
  }
  const bool rows = AWave != nullptr;
  const int64_t most = std::min<int64_t>(MostChunks(ALoop, rows), KvMostWorkers());
  if (GInside > 0 || ProcessorCount < 2) {
    RunInline(ALoop, ABody, AWave);
    return;
  }
  if (most < 2) {
    // A loop cut into one part, as KvLoopWorkers gives a loop not measured
    // yet, is measured all the same, so that its next run may be cut into
    // more.
    if (ALoop.Parts == 1)
      RunInlineMeasured(ALoop, ARate, ABody, AWave);
    else
      RunInline(ALoop, ABody, AWave);
    return;
  }
  const int64_t least = KvTuning().MinJobNanoseconds;
  const double rate = ARate.NanosecondsPerItem.load(std::memory_order_relaxed);
  const double work = double(WorkOf(ALoop));
  int workers = int(most);
  if (least > 0 && rate >= 0) workers = PaidWorkers(rate * work, most);
  if (workers < 2) {
    RunInlineMeasured(ALoop, ARate, ABody, AWave);
    return;
  }
  TKvLoopRun run(ALoop, ABody, AWave, ChunkCount(ALoop, most, rows), int(most));
  int64_t spent = 0;
  if (least > 0 && rate < 0) {
    // Not measured yet: the calling thread does chunks alone until they have
    // taken the least work of a job, and their time tells how many workers
    // the rest pays for, each share worth several hand-overs. A small loop
    // run once so starts no thread. The first chunk of a process also pays
    // what is set up once (tables, the first touch of the memory), so a
    // second is done alone unless the first was long, and the rest is
    // priced by the quicker of them.
    const auto start = TKvClock::now();
    int64_t done = 0, quickest = INT64_MAX;
    {
      const TKvInside inside;
      while (done < run.GetChunks() &&
             (spent < least || (done == 1 && double(spent) < UnmeasuredShareWorth * double(least)))) {
        const int64_t before = spent;
        run.RunAlone(done++);
        spent = Since(start);
        quickest = std::min(quickest, spent - before);
      }
    }
    const int64_t left = run.GetChunks() - done;
    workers = left == 0 ? 1
                        : PaidWorkers(double(quickest) * double(left) / UnmeasuredShareWorth,
                                      std::min<int64_t>(most, left));
    if (workers < 2) {
      {
        const TKvInside inside;
        run.RunRestAlone(done);
        run.EndWorker(0);
      }
      ARate.NanosecondsPerItem.store(double(Since(start)) / work, std::memory_order_relaxed);
      run.Finish();
      return;
    }
    run.StartAt(done);
  }
  spent += RunOnJobs(run, workers, ALoop.Abort);
  ARate.NanosecondsPerItem.store(double(spent) / work, std::memory_order_relaxed);
  run.Finish();
}

int KvLoopWorkers(const TKvLoop& ALoop, const std::type_info& AKind) {
  const int64_t most = std::min<int64_t>(MostChunks(ALoop, false), KvWorkersAtHand());
  if (most < 2) return 1;
  if (GScope && GInside == 0) return int(most);
  if (KvTuning().MinJobNanoseconds <= 0) return int(most);
  const double rate = KvLoopRate(AKind);
  return rate < 0 ? 1 : PaidWorkers(rate * double(WorkOf(ALoop)), most);
}

// ---------------------------------------------------------------------------
// Groups

void KvRunGroup(const TKvLoopGroup& AGroup, const std::function<void()>& ABody) {
  if (GScope || GInside > 0 || ProcessorCount < 2) {
    ABody();
    return;
  }
  const std::type_info& kind = *AGroup.Kind;
  struct TScopeGuard {
    explicit TScopeGuard(TKvLoopScope& AScope) { GScope = &AScope; }
    ~TScopeGuard() { GScope = nullptr; }
  };
  if (AGroup.Items < AGroup.MinItems || !TKvTeam::Pays(kind, AGroup.Items, AGroup.UnmeasuredItems)) {
    TKvLoopScope scope;
    {
      const TScopeGuard guard(scope);
      ABody();
    }
    TKvTeam::NoteWork(kind, scope.Phases, double(scope.Nanoseconds), AGroup.Items);
    if (Aborted(AGroup.Abort)) Abort();
    return;
  }
  const int members = AGroup.MostMembers > 0 ? std::min(AGroup.MostMembers, KvMostWorkers()) : KvMostWorkers();
  TKvTeam::Run(members, AGroup.Waiting, AGroup.Abort, [&](TKvTeam& ATeam) {
    TKvLoopScope scope;
    scope.Team = &ATeam;
    const TScopeGuard guard(scope);
    ABody();
    TKvTeam::NoteWork(kind, ATeam.GetPhases(), double(ATeam.GetWorkNanoseconds()), AGroup.Items);
  });
}

namespace {

TKvLoopScope GSerialScope{nullptr, true, 0, 0};

}  // namespace

TKvSerialLoops::TKvSerialLoops() : FSaved(GScope) { GScope = &GSerialScope; }

TKvSerialLoops::~TKvSerialLoops() { GScope = static_cast<TKvLoopScope*>(FSaved); }
