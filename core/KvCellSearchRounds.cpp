// A walk's cell searches shared with a team of threads that stays for the
// whole walk.
#include "core/KvCellImage.h"

#include "core/KvTuning.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// ---------------------------------------------------------------------------
// Search team

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// One cell's search as the team sees it: the candidates still to score by
// rising bound, with their colours, and the cell's pixels and distances. A
// member holds the round it works on, so a member that runs late reads and
// writes only its own round, never the next cell's.
struct TKvCellSearchRound {
  TRect Rect;
  std::vector<TKvLinRGBColor> Source;
  std::vector<double> Distances;
  std::vector<int> Order;                  // candidate numbers
  std::vector<double> Bounds;              // per item of Order
  std::vector<int> EntryFirst;             // per item of Order, and one past the last
  std::vector<TKvCellSearchEntry> Entries;
  int Grain = 1;
  int Grains = 0;
  std::atomic<int> Next{0};
  // The least score found so far: a candidate whose bound exceeds it, or
  // whose dither exceeds it on the way, cannot win.
  std::atomic<double> Best{0};
  // Per grain: its least score and the earliest candidate with it (-1 when
  // every candidate lost), valid once Done is set.
  std::vector<double> Scores;
  std::vector<int> Indexes;
  std::vector<std::atomic<bool>> Done;
  // Members at work on the round: each leaves it (a release) after its last
  // access, and the caller fills it again only when it finds none (an
  // acquire), besides no member holding it any more.
  std::atomic<int> Users{0};

  // Scores grain AGrain with AHelper (loaded with this round's pixels).
  void Score(int AGrain, TKvCellHelper& AHelper, const TKvDestEngineOptions& AOptions, double& AScore, int& AIndex) {
    AIndex = -1;
    AScore = 0;
    const int last = std::min((AGrain + 1) * Grain, static_cast<int>(Order.size()));
    for (int i = AGrain * Grain; i < last; ++i) {
      const double limit = Best.load(std::memory_order_relaxed);
      // The items run by rising bound: none after this one can win.
      if (Bounds[static_cast<size_t>(i)] > limit) break;
      const int k = Order[static_cast<size_t>(i)];
      const int first = EntryFirst[static_cast<size_t>(i)];
      const double e = AHelper.CompactScore(Rect, AOptions, &Entries[static_cast<size_t>(first)],
                                            EntryFirst[static_cast<size_t>(i) + 1] - first, limit, true);
      if (limit != TKvCellHelper::kNoLimit && e == TKvCellHelper::kNoLimit) continue;
      if (AIndex < 0 || e < AScore || (e == AScore && k < AIndex)) {
        AScore = e;
        AIndex = k;
      }
      double seen = Best.load(std::memory_order_relaxed);
      while (e < seen && !Best.compare_exchange_weak(seen, e, std::memory_order_relaxed)) {
      }
    }
  }
};

class TKvCellSearchTeam {
public:
  // Members' part: serves the rounds with AHelper until Stop.
  void Serve(TKvCellHelper& AHelper, const TKvDestEngineOptions& AOptions) {
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<TKvCellSearchRound> round;
      for (int spins = 0;; ++spins) {
        if (FStop.load(std::memory_order_acquire)) return;
        if (FSequence.load(std::memory_order_acquire) != seen) {
          std::lock_guard<std::mutex> g(FLock);
          seen = FSequence.load(std::memory_order_relaxed);
          round = FCurrent;
          break;
        }
        if (spins < kSpins && !FResting.load(std::memory_order_relaxed)) {
          // A short pause first, as the next round comes within
          // microseconds; then yields, which leave the processor to any
          // other thread that can run (on a busy machine the caller).
          if (spins < kPauses)
            CpuRelax();
          else
            std::this_thread::yield();
          continue;
        }
        // Long without a round (the walk is between searches), or the
        // team rests: sleep.
        std::unique_lock<std::mutex> g(FLock);
        ++FSleepers;
        FWake.wait(g, [&] { return FStop.load() || FSequence.load() != seen; });
        --FSleepers;
        spins = 0;
      }
      if (!round) continue;
      round->Users.fetch_add(1, std::memory_order_relaxed);
      struct TLeave {
        TKvCellSearchRound& Round;
        ~TLeave() { Round.Users.fetch_sub(1, std::memory_order_release); }
      } leave{*round};
      AHelper.LoadSearch(round->Source, round->Distances);
      for (;;) {
        const int g = round->Next.fetch_add(1, std::memory_order_relaxed);
        if (g >= round->Grains) break;
        double score;
        int index;
        round->Score(g, AHelper, AOptions, score, index);
        round->Scores[static_cast<size_t>(g)] = score;
        round->Indexes[static_cast<size_t>(g)] = index;
        round->Done[static_cast<size_t>(g)].store(true, std::memory_order_release);
      }
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop.store(true, std::memory_order_release);
      FCurrent.reset();
    }
    FWake.notify_all();
  }

  // A round no member holds any more, for the caller to fill.
  TKvCellSearchRound& FreeRound() {
    for (const auto& r : FRounds)
      if (r.use_count() == 1 && r->Users.load(std::memory_order_acquire) == 0) return *r;
    FRounds.push_back(std::make_shared<TKvCellSearchRound>());
    return *FRounds.back();
  }
  std::shared_ptr<TKvCellSearchRound> Shared(TKvCellSearchRound& ARound) {
    for (const auto& r : FRounds)
      if (r.get() == &ARound) return r;
    return nullptr;
  }

  void Publish(const std::shared_ptr<TKvCellSearchRound>& ARound) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FCurrent = ARound;
      FSequence.fetch_add(1, std::memory_order_release);
    }
    if (FSleepers.load(std::memory_order_relaxed) > 0) FWake.notify_all();
  }
  void Withdraw() {
    std::lock_guard<std::mutex> g(FLock);
    FCurrent.reset();
  }

  // Notes what the members did of a round's AGrains grains. When they did
  // too little of the last rounds (on a busy machine they are seldom on a
  // processor when a round comes), the team rests: the caller searches
  // alone for a while and the members sleep, then it tries again.
  void Note(int AGrains, int AByMembers) {
    FGrains += AGrains;
    FByMembers += AByMembers;
    if (++FNoted < kNoteRounds) return;
    if (FByMembers * 5 < FGrains) {
      FRestLeft = kRestSearches;
      FResting.store(true, std::memory_order_relaxed);
    }
    FNoted = FGrains = FByMembers = 0;
  }
  // False while the team rests; counts the searches made alone.
  bool Ready() {
    if (FRestLeft == 0) return true;
    if (--FRestLeft > 0) return false;
    // The next round wakes the sleeping members.
    FResting.store(false, std::memory_order_relaxed);
    return true;
  }

private:
  // Yields before a member sleeps: longer than the walk takes between two
  // searches (rendering a cell and bounding the next one's candidates).
  static constexpr int kPauses = 200;
  static constexpr int kSpins = kPauses + 20000;
  std::mutex FLock;
  std::condition_variable FWake;
  std::shared_ptr<TKvCellSearchRound> FCurrent;
  std::atomic<uint64_t> FSequence{0};
  std::atomic<int> FSleepers{0};
  std::atomic<bool> FResting{false};
  // The caller's account of the members' part.
  static constexpr int kNoteRounds = 32;
  static constexpr int kRestSearches = 256;
  int FNoted = 0;
  int FGrains = 0;
  int FByMembers = 0;
  int FRestLeft = 0;
  std::atomic<bool> FStop{false};
  std::vector<std::shared_ptr<TKvCellSearchRound>> FRounds;  // the caller's
};

namespace {

class TKvCellWalkJob : public TKvJob {
public:
  TKvCellWalkJob(TKvJobList* AList, TKvCellSearchTeam& ATeam, const std::function<void()>& AWalk)
      : TKvJob(AList), FTeam(ATeam), FWalk(AWalk) {}
  void Execute() override {
    struct TStop {
      TKvCellSearchTeam& Team;
      ~TStop() { Team.Stop(); }
    } stop{FTeam};
    FWalk();
  }

private:
  TKvCellSearchTeam& FTeam;
  const std::function<void()>& FWalk;
};

class TKvCellTeamJob : public TKvJob {
public:
  TKvCellTeamJob(TKvJobList* AList, TKvCellSearchTeam& ATeam, TKvBaseCellImage& AImage)
      : TKvJob(AList), FTeam(ATeam), FImage(AImage), FHelper(AImage.AcquireHelper()) {}
  ~TKvCellTeamJob() override { FImage.ReleaseHelper(FHelper); }
  void Execute() override { FTeam.Serve(*FHelper, *FImage.GetWorkOptions()); }

private:
  TKvCellSearchTeam& FTeam;
  TKvBaseCellImage& FImage;
  TKvCellHelper* FHelper;
};

// Candidates a member takes at a time: some 2 to 4 us of work.
constexpr int KvCellTeamGrain = 6;
// The least enabled candidates times cell pixels for a team: a search of
// some 15 us or more.
constexpr int64_t KvCellTeamMinWork = 2048;
// The most threads of a team: with the caller's own part of each cell
// (bounds, order, rendering) a third of the work, more add next to nothing.
constexpr int KvCellTeamMaxThreads = 4;

}  // namespace

void TKvCellImage::WalkWithSearchTeam(TKvCellPaletteList* AList, const std::function<void()>& AWalk) {
  int64_t enabled = 0;
  for (int k = 0; AList && k < AList->GetCount(); ++k)
    if (AList->GetPalette(k)->Enabled) ++enabled;
  // A search scored in vector lanes on the walk's own thread outruns a team
  // whose members score one candidate each (an 8x1 attribute screen took
  // twice as long with a team of two).
  if (ProcessorCount < 2 || FTeam || !FWorkOptions || !TKvCellHelper::CanScoreCompact(*FWorkOptions) ||
      TKvCellHelper::CanScoreLanes(*FWorkOptions) || enabled * FCellWidth * FCellHeight < KvCellTeamMinWork) {
    AWalk();
    return;
  }
  TKvCellSearchTeam team;
  struct TDetach {
    TKvCellImage* Image;
    ~TDetach() { Image->FTeam = nullptr; }
  } detach{this};
  FTeam = &team;
  TKvJobList jobs;
  new TKvCellWalkJob(&jobs, team, AWalk);
  for (int k = 1; k < std::min(ProcessorCount, KvCellTeamMaxThreads); ++k) new TKvCellTeamJob(&jobs, team, *this);
  jobs.RunWithCaller(FAbort);
}

double TKvCellImage::SearchWithTeam(const TRect& ARect, TKvCellPaletteList& AList, const TKvCellSearchTable& ATable,
                                    int& ABest) {
  const int count = AList.GetCount();
  TKvCellHelper& helper = *FHelper;
  ABest = -1;
  if (Aborted()) Abort();
  const TKvDestEngineOptions& options = *FWorkOptions;
  std::vector<uint8_t>& flags = helper.SearchEnabled;
  flags.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) flags[static_cast<size_t>(k)] = AList.GetPalette(k)->Enabled;
  auto enabled = [&](int k) { return flags[static_cast<size_t>(k)] != 0; };
  helper.LoadSource(ARect);
  std::vector<double>& bounds = helper.SearchBounds;
  if (!helper.Bounds(ATable, 0, count - 1, flags.data(), bounds))
    return SearchCell(ARect, AList, ATable, flags.data(), 0, count - 1, helper, ABest);
  auto bound = [&](int k) { return bounds[static_cast<size_t>(k)]; };
  // As SearchCell: the least bound first, then the others by rising bound.
  int first = -1;
  for (int k = 0; k < count; ++k)
    if (enabled(k) && (first < 0 || bound(k) < bound(first))) first = k;
  if (first < 0) return 0;
  double best = helper.CompactScore(ARect, options, ATable.GetEntries(first), ATable.GetCount(first));
  ABest = first;
  auto hopeless = [&](int k) { return bound(k) > best || (bound(k) == best && k > ABest); };
  std::vector<int>& order = helper.SearchOrder;
  order.clear();
  for (int k = 0; k < count; ++k)
    if (k != first && enabled(k) && !hopeless(k)) order.push_back(k);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return bound(a) < bound(b) || (bound(a) == bound(b) && a < b); });
  auto offer = [&](int k, double e) {
    if (e < best || (e == best && k < ABest)) {
      ABest = k;
      best = e;
    }
  };
  if (static_cast<int>(order.size()) < KvTuning().CellTeamMinItems || !FTeam->Ready()) {
    for (const int k : order) {
      if (hopeless(k)) break;
      offer(k, helper.CompactScore(ARect, options, ATable.GetEntries(k), ATable.GetCount(k), best, k < ABest));
    }
    return best;
  }
  TKvCellSearchRound& round = FTeam->FreeRound();
  round.Rect = ARect;
  round.Source = helper.GetSource();
  round.Distances = helper.GetDistances();
  round.Order = order;
  round.Bounds.clear();
  round.EntryFirst.clear();
  round.Entries.clear();
  for (const int k : order) {
    round.Bounds.push_back(bound(k));
    round.EntryFirst.push_back(static_cast<int>(round.Entries.size()));
    const TKvCellSearchEntry* e = ATable.GetEntries(k);
    round.Entries.insert(round.Entries.end(), e, e + ATable.GetCount(k));
  }
  round.EntryFirst.push_back(static_cast<int>(round.Entries.size()));
  round.Grain = KvCellTeamGrain;
  round.Grains = (static_cast<int>(order.size()) + KvCellTeamGrain - 1) / KvCellTeamGrain;
  round.Next.store(0, std::memory_order_relaxed);
  round.Best.store(best, std::memory_order_relaxed);
  round.Scores.assign(static_cast<size_t>(round.Grains), 0.0);
  round.Indexes.assign(static_cast<size_t>(round.Grains), -1);
  round.Done = std::vector<std::atomic<bool>>(static_cast<size_t>(round.Grains));
  FTeam->Publish(FTeam->Shared(round));
  // The caller takes grains like any member, then gathers the others'.
  std::vector<uint8_t> mine(static_cast<size_t>(round.Grains), 0);
  double score;
  int index;
  int taken = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int g = round.Next.fetch_add(1, std::memory_order_relaxed);
    if (g >= round.Grains) break;
    round.Score(g, helper, options, score, index);
    mine[static_cast<size_t>(g)] = 1;
    ++taken;
    if (index >= 0) offer(index, score);
  }
  FTeam->Withdraw();
  // A member's grain is waited for about as long as the caller took for one
  // of its own; after that it is scored here again (its member may have been
  // descheduled).
  const auto patience = (std::chrono::steady_clock::now() - start) / std::max(taken, 1);
  int byMembers = 0;
  for (int g = 0; g < round.Grains; ++g) {
    if (mine[static_cast<size_t>(g)]) continue;
    std::atomic<bool>& ready = round.Done[static_cast<size_t>(g)];
    bool done = ready.load(std::memory_order_acquire);
    if (!done) {
      const auto until = std::chrono::steady_clock::now() + patience;
      do {
        CpuRelax();
        done = ready.load(std::memory_order_acquire);
      } while (!done && std::chrono::steady_clock::now() < until);
    }
    if (done) {
      score = round.Scores[static_cast<size_t>(g)];
      index = round.Indexes[static_cast<size_t>(g)];
      ++byMembers;
    } else {
      round.Score(g, helper, options, score, index);
    }
    if (index >= 0) offer(index, score);
  }
  FTeam->Note(round.Grains, byMembers);
  return best;
}
