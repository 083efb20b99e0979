// A walk's cell searches shared with a team of the job runner that stays
// for the whole walk: each search is a round of the team.
#include "core/KvCellImage.h"

#include "core/KvThreadJobTeam.h"
#include "core/KvTuning.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------
// Search rounds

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
  // The least score found so far: a candidate whose bound exceeds it, or
  // whose dither exceeds it on the way, cannot win.
  std::atomic<double> Best{0};
  // Per grain: its least score and the earliest candidate with it (-1 when
  // every candidate lost), valid once Done is set.
  std::vector<double> Scores;
  std::vector<int> Indexes;
  std::vector<std::atomic<bool>> Done;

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

// A walk's searches on a team of the job runner: the rounds, one per slot
// of the team, and the members' helpers (none for the walk's own thread,
// member 0, which searches with the image's). It outlives the team's
// members, which may still be at work on a round when the walk ends.
class TKvCellRounds {
public:
  TKvCellRounds(int AMembers, TKvBaseCellImage& AImage, const TKvDestEngineOptions& AOptions)
      : FImage(AImage), FOptions(AOptions), FHelpers(size_t(AMembers), nullptr) {
    for (int m = 1; m < AMembers; ++m) FHelpers[size_t(m)] = AImage.AcquireHelper();
  }
  ~TKvCellRounds() {
    for (TKvCellHelper* h : FHelpers)
      if (h) FImage.ReleaseHelper(h);
  }
  TKvCellRounds(const TKvCellRounds&) = delete;
  TKvCellRounds& operator=(const TKvCellRounds&) = delete;

  // Serves the rounds of ATeam, before the first.
  void Attach(TKvTeam& ATeam) {
    Team = &ATeam;
    while (int(FRounds.size()) < ATeam.GetSlots()) FRounds.push_back(std::make_unique<TKvCellSearchRound>());
    ATeam.SetRoundWork(FWork);
  }
  TKvCellSearchRound& Round(int ASlot) { return *FRounds[size_t(ASlot)]; }

  TKvTeam* Team = nullptr;

private:
  // A member's part of the round in ASlot: the grains it takes, scored with
  // its own helper.
  void Serve(int ASlot, int AMember) {
    TKvCellSearchRound& round = Round(ASlot);
    TKvCellHelper& helper = *FHelpers[size_t(AMember)];
    helper.LoadSearch(round.Source, round.Distances);
    for (int g; (g = Team->TakeChunk(ASlot)) >= 0;) {
      double score;
      int index;
      round.Score(g, helper, FOptions, score, index);
      round.Scores[static_cast<size_t>(g)] = score;
      round.Indexes[static_cast<size_t>(g)] = index;
      round.Done[static_cast<size_t>(g)].store(true, std::memory_order_release);
    }
  }

  TKvBaseCellImage& FImage;
  const TKvDestEngineOptions& FOptions;
  std::vector<std::unique_ptr<TKvCellSearchRound>> FRounds;
  std::vector<TKvCellHelper*> FHelpers;
  const std::function<void(int, int)> FWork = [this](int ASlot, int AMember) { Serve(ASlot, AMember); };
};

namespace {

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
  if (ProcessorCount < 2 || FRounds || !FWorkOptions || !TKvCellHelper::CanScoreCompact(*FWorkOptions) ||
      TKvCellHelper::CanScoreLanes(*FWorkOptions) || enabled * FCellWidth * FCellHeight < KvCellTeamMinWork) {
    AWalk();
    return;
  }
  const int members = std::min(ProcessorCount, KvCellTeamMaxThreads);
  TKvCellRounds rounds(members, *this, *FWorkOptions);
  TKvTeam::Run(members, KvRoundsApart, FAbort, [&](TKvTeam& ATeam) {
    rounds.Attach(ATeam);
    struct TDetach {
      TKvCellImage* Image;
      ~TDetach() { Image->FRounds = nullptr; }
    } detach{this};
    FRounds = &rounds;
    AWalk();
  });
}

double TKvCellImage::SearchWithTeam(const TRect& ARect, TKvCellPaletteList& AList, const TKvCellSearchTable& ATable,
                                    int& ABest) {
  const int count = AList.GetCount();
  TKvCellHelper& helper = *FHelper;
  ABest = -1;
  if (Aborted()) Abort();
  const TKvDestEngineOptions& options = *FWorkOptions;
  const uint8_t* flags = helper.EnabledFlags(AList);
  auto enabled = [&](int k) { return flags[static_cast<size_t>(k)] != 0; };
  helper.LoadSource(ARect);
  std::vector<double>& bounds = helper.SearchBounds;
  if (!helper.Bounds(ATable, 0, count - 1, flags, bounds))
    return SearchCell(ARect, AList, ATable, flags, 0, count - 1, helper, ABest);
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
  if (static_cast<int>(order.size()) < KvTuning().CellTeamMinItems || !FRounds->Team->Ready()) {
    for (const int k : order) {
      if (hopeless(k)) break;
      offer(k, helper.CompactScore(ARect, options, ATable.GetEntries(k), ATable.GetCount(k), best, k < ABest));
    }
    return best;
  }
  TKvTeam& team = *FRounds->Team;
  const int slot = team.FreeSlot();
  TKvCellSearchRound& round = FRounds->Round(slot);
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
  round.Best.store(best, std::memory_order_relaxed);
  round.Scores.assign(static_cast<size_t>(round.Grains), 0.0);
  round.Indexes.assign(static_cast<size_t>(round.Grains), -1);
  round.Done = std::vector<std::atomic<bool>>(static_cast<size_t>(round.Grains));
  team.Offer(slot, round.Grains);
  // The caller takes grains like any member, then gathers the others'.
  std::vector<uint8_t> mine(static_cast<size_t>(round.Grains), 0);
  double score;
  int index;
  int taken = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int g = team.TakeChunk(slot);
    if (g < 0) break;
    round.Score(g, helper, options, score, index);
    mine[static_cast<size_t>(g)] = 1;
    ++taken;
    if (index >= 0) offer(index, score);
  }
  team.Withdraw();
  // A member's grain is waited for about as long as the caller took for one
  // of its own; after that it is scored here again (its member may have been
  // descheduled).
  const auto patience = (std::chrono::steady_clock::now() - start) / std::max(taken, 1);
  int byMembers = 0;
  for (int g = 0; g < round.Grains; ++g) {
    if (mine[static_cast<size_t>(g)]) continue;
    if (team.AwaitDone(round.Done[static_cast<size_t>(g)], patience)) {
      score = round.Scores[static_cast<size_t>(g)];
      index = round.Indexes[static_cast<size_t>(g)];
      ++byMembers;
    } else {
      round.Score(g, helper, options, score, index);
    }
    if (index >= 0) offer(index, score);
  }
  team.NoteRound(round.Grains, byMembers);
  return best;
}
