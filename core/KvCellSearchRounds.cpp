// A walk's cell searches shared with the workers of the job runner for the
// whole walk: each search is a round.
#include "core/KvCellImage.h"

#include "core/KvThreadJobRounds.h"
#include "core/KvTuning.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------
// Search rounds

// One cell's search as a round sees it: the candidates still to score by
// rising bound, with their colours, and the cell's pixels and distances. A
// member works on the round it joined only, never on the next cell's.
struct TKvCellSearchRound {
  TRect Rect;
  std::vector<TKvLinRGBColor> Source;
  std::vector<double> Distances;
  std::vector<int> Order;                  // candidate numbers
  std::vector<double> Bounds;              // per item of Order
  std::vector<int> EntryFirst;             // per item of Order, and one past the last
  std::vector<TKvCellSearchEntry> Entries;
  int Grain = 1;
  // The least score found so far: a candidate whose bound exceeds it, or
  // whose dither exceeds it on the way, cannot win.
  std::atomic<double> Best{0};
};

// A grain's least score and the earliest candidate with it (-1 when every
// candidate lost).
struct TKvCellGrainBest {
  double Score = 0;
  int Index = -1;
};

// A walk's searches as rounds of the job runner, and the members' helpers
// (the walk's own thread, member 0, searches with the image's). It outlives
// the rounds' team, whose members may still be at work on a round when the
// walk ends.
class TKvCellRounds {
public:
  TKvCellRounds(TKvCellImage& AImage, const TKvDestEngineOptions& AOptions)
      : FImage(AImage),
        FOptions(AOptions),
        FHelpers(AImage),
        Rounds([this](TKvCellSearchRound& ARound, int AMember) { Join(ARound, AMember); },
               [this](TKvCellSearchRound& ARound, int AGrain, int AMember) { return Score(ARound, AGrain, AMember); }) {
  }

private:
  TKvCellImage& FImage;
  const TKvDestEngineOptions& FOptions;
  TKvCellHelpers FHelpers;

  TKvCellHelper& HelperOf(int AMember) { return AMember == 0 ? *FImage.FHelper : FHelpers[AMember]; }
  void Join(TKvCellSearchRound& ARound, int AMember) {
    if (AMember > 0) HelperOf(AMember).LoadSearch(ARound.Source, ARound.Distances);
  }
  // Scores grain AGrain of ARound with the helper of AMember, loaded with
  // the round's pixels.
  TKvCellGrainBest Score(TKvCellSearchRound& ARound, int AGrain, int AMember) {
    TKvCellHelper& helper = HelperOf(AMember);
    TKvCellGrainBest best;
    const int last = std::min((AGrain + 1) * ARound.Grain, static_cast<int>(ARound.Order.size()));
    for (int i = AGrain * ARound.Grain; i < last; ++i) {
      const double limit = ARound.Best.load(std::memory_order_relaxed);
      // The items run by rising bound: none after this one can win.
      if (ARound.Bounds[static_cast<size_t>(i)] > limit) break;
      const int k = ARound.Order[static_cast<size_t>(i)];
      const int first = ARound.EntryFirst[static_cast<size_t>(i)];
      const double e = helper.CompactScore(ARound.Rect, FOptions, &ARound.Entries[static_cast<size_t>(first)],
                                           ARound.EntryFirst[static_cast<size_t>(i) + 1] - first, limit, true);
      if (limit != TKvCellHelper::kNoLimit && e == TKvCellHelper::kNoLimit) continue;
      if (best.Index < 0 || e < best.Score || (e == best.Score && k < best.Index)) best = {e, k};
      double seen = ARound.Best.load(std::memory_order_relaxed);
      while (e < seen && !ARound.Best.compare_exchange_weak(seen, e, std::memory_order_relaxed)) {
      }
    }
    return best;
  }

public:
  TKvRounds<TKvCellSearchRound, TKvCellGrainBest> Rounds;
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
  if (FRounds || !FWorkOptions || !TKvCellHelper::CanScoreCompact(*FWorkOptions) ||
      TKvCellHelper::CanScoreLanes(*FWorkOptions) || enabled * FCellWidth * FCellHeight < KvCellTeamMinWork) {
    AWalk();
    return;
  }
  TKvCellRounds rounds(*this, *FWorkOptions);
  KvRunRounds(KvCellTeamMaxThreads, FAbort, rounds.Rounds, [&] {
    struct TDetach {
      TKvCellImage* Image;
      ~TDetach() { Image->FRounds = nullptr; }
    } detach{this};
    if (rounds.Rounds.Active()) FRounds = &rounds;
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
  TKvRounds<TKvCellSearchRound, TKvCellGrainBest>& rounds = FRounds->Rounds;
  if (static_cast<int>(order.size()) < KvTuning().CellTeamMinItems || !rounds.Ready()) {
    for (const int k : order) {
      if (hopeless(k)) break;
      offer(k, helper.CompactScore(ARect, options, ATable.GetEntries(k), ATable.GetCount(k), best, k < ABest));
    }
    return best;
  }
  TKvCellSearchRound& round = rounds.Next();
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
  round.Best.store(best, std::memory_order_relaxed);
  // The caller takes grains like any member, then gathers the others'.
  rounds.Run((static_cast<int>(order.size()) + KvCellTeamGrain - 1) / KvCellTeamGrain,
             [&](int, const TKvCellGrainBest& AGrain) {
               if (AGrain.Index >= 0) offer(AGrain.Index, AGrain.Score);
             });
  return best;
}
