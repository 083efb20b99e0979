// The search for the best candidate palette of a cell, and the searches of
// whole rows ahead of the walk on the job runner.
#include "core/KvCellImage.h"

#include "core/KvTuning.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// ---------------------------------------------------------------------------
// Cell search

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool CanSelectInLanes() {
  static const bool can = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return can;
}

// The enabled lanes of the eight flags from AEnabled (the first ACount of
// them).
[[gnu::target("avx512f,avx512vl")]] [[gnu::always_inline]] inline __mmask8 EnabledLanes(const uint8_t* AEnabled,
                                                                                       int ACount) {
  uint64_t flags = 0;
  if (ACount == 8)
    std::memcpy(&flags, AEnabled, 8);
  else
    std::memcpy(&flags, AEnabled, static_cast<size_t>(ACount));
  const __m512i f = _mm512_maskz_cvtepu8_epi64(0xFF, _mm_cvtsi64_si128(static_cast<long long>(flags)));
  return _mm512_test_epi64_mask(f, f);
}

// The bounds of candidates AK .. AK+7 (those up to ATo; ABounds from AFrom
// on) into AB, and which of them are enabled.
[[gnu::target("avx512f,avx512vl")]] [[gnu::always_inline]] inline __mmask8 LoadLanes(const double* ABounds, const uint8_t* AEnabled,
                                                            int AFrom, int ATo, int AK, __m512d& AB) {
  const int c = std::min(8, ATo - AK + 1);
  const __mmask8 lanes = static_cast<__mmask8>((1u << c) - 1);
  AB = _mm512_maskz_loadu_pd(lanes, ABounds + (AK - AFrom));
  return EnabledLanes(AEnabled + AK, c) & lanes;
}

// The candidates SearchCell's first group is chosen from: the enabled
// candidates k of AFrom..ATo (ABounds from AFrom on) whose bound is at most
// the greatest of the eight lanes' least bounds, in rising k, into AOut
// (room for ATo - AFrom + 1); their number. Eight candidates in different
// lanes lie at or below it, so the eight least by bound (the earliest on
// ties) are among them. Every enabled one when a lane has none.
[[gnu::target("avx512f,avx512vl")]] int LeastInLanes(const double* ABounds, const uint8_t* AEnabled, int AFrom,
                                                     int ATo, int* AOut) {
  const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  __m512d least = inf;
  __mmask8 seen = 0;
  for (int k = AFrom; k <= ATo; k += 8) {
    __m512d b;
    const __mmask8 enabled = LoadLanes(ABounds, AEnabled, AFrom, ATo, k, b);
    least = _mm512_mask_min_pd(least, enabled, b, least);
    seen |= enabled;
  }
  alignas(64) double lane[8];
  _mm512_store_pd(lane, least);
  double most = lane[0];
  for (int l = 1; l < 8; ++l) most = std::max(most, lane[l]);
  const __m512d top = _mm512_set1_pd(seen == 0xFF ? most : std::numeric_limits<double>::infinity());
  __m256i k8 = _mm256_add_epi32(_mm256_set1_epi32(AFrom), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i step = _mm256_set1_epi32(8);
  int n = 0;
  for (int k = AFrom; k <= ATo; k += 8, k8 = _mm256_add_epi32(k8, step)) {
    __m512d b;
    const __mmask8 enabled = LoadLanes(ABounds, AEnabled, AFrom, ATo, k, b);
    const __mmask8 keep = _mm512_mask_cmp_pd_mask(enabled, b, top, _CMP_LE_OQ);
    _mm256_mask_compressstoreu_epi32(AOut + n, keep, k8);
    n += std::popcount(static_cast<unsigned>(keep));
  }
  return n;
}

// SearchCell's later candidates, eight bounds at a time: the enabled
// candidates k of AFrom..ATo that come after ALast (bound ALastBound) by
// rising bound and are not hopeless against ABest (score ABestScore), in
// rising k, into AOrder (room for ATo - AFrom + 1); their number.
[[gnu::target("avx512f,avx512vl")]] int LaterInLanes(const double* ABounds, const uint8_t* AEnabled, int AFrom,
                                                     int ATo, int ALast, double ALastBound, int ABest,
                                                     double ABestScore, int* AOrder) {
  const __m512d lastBound = _mm512_set1_pd(ALastBound), best = _mm512_set1_pd(ABestScore);
  const __m256i last = _mm256_set1_epi32(ALast), bestIndex = _mm256_set1_epi32(ABest);
  __m256i k8 = _mm256_add_epi32(_mm256_set1_epi32(AFrom), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i step = _mm256_set1_epi32(8);
  int n = 0;
  for (int k = AFrom; k <= ATo; k += 8, k8 = _mm256_add_epi32(k8, step)) {
    __m512d b;
    const __mmask8 enabled = LoadLanes(ABounds, AEnabled, AFrom, ATo, k, b);
    if (!enabled) continue;
    // before(ALast, k): its bound is above ALast's, or the same with k later.
    const __mmask8 after = _mm512_cmp_pd_mask(b, lastBound, _CMP_GT_OQ) |
                           (_mm512_cmp_pd_mask(b, lastBound, _CMP_EQ_OQ) & _mm256_cmpgt_epi32_mask(k8, last));
    // hopeless(k): its bound is above the best score, or the same with k
    // after the best candidate.
    const __mmask8 hopeless = _mm512_cmp_pd_mask(b, best, _CMP_GT_OQ) |
                              (_mm512_cmp_pd_mask(b, best, _CMP_EQ_OQ) & _mm256_cmpgt_epi32_mask(k8, bestIndex));
    const __mmask8 keep = enabled & after & static_cast<__mmask8>(~hopeless);
    _mm256_mask_compressstoreu_epi32(AOrder + n, keep, k8);
    n += std::popcount(static_cast<unsigned>(keep));
  }
  return n;
}
#endif

// One cell's search by SearchCell: the candidates AFrom..ATo of a list, their
// lower bounds, and the best so far. A candidate's dither stops as soon as
// it cannot beat the best so far.
class TCellSearch {
public:
  TCellSearch(TKvBaseCellImage& AImage, const TRect& ARect, TKvCellPaletteList& AList,
              const TKvCellSearchTable& ATable, const uint8_t* AEnabled, int AFrom, int ATo, TKvCellHelper& AHelper)
      : FImage(AImage),
        FRect(ARect),
        FList(AList),
        FTable(ATable),
        FEnabled(AEnabled),
        FFrom(AFrom),
        FTo(ATo),
        FHelper(AHelper),
        FOptions(*AImage.GetWorkOptions()),
        FCompact(TKvCellHelper::CanScoreCompact(FOptions)),
        // Where several candidates are scored at once: a candidate's score
        // without the limit wins or loses against the best as its limited
        // score would, and one scored after the search could have stopped
        // cannot win.
        FLanes(FCompact && ARect.Width() > 0 && ARect.Height() > 0 && TKvCellHelper::CanScoreLanes(FOptions)),
        FWidth(FLanes ? TKvCellHelper::ScoreLanes() : 1),
        FBounds(AHelper.SearchBounds) {}

  // The least score into the result, its candidate into ABest (-1 and 0
  // when none is enabled).
  double Run(int& ABest) {
    FHelper.LoadSource(FRect);
    if (!FHelper.Bounds(FTable, FFrom, FTo, FEnabled, FBounds, !FLanes))
      ScoreInListOrder();
    else if (TakeLeast() > 0)
      FLanes ? ScoreInGroups() : ScoreByBound();
    ABest = FBest;
    return FBestScore;
  }

private:
  bool Enabled(int k) const { return FEnabled[k] != 0; }
  double Bound(int k) const { return FBounds[static_cast<size_t>(k - FFrom)]; }
  // Whether candidate a comes before b by rising bound (the earlier on ties).
  bool Before(int a, int b) const { return Bound(a) < Bound(b) || (Bound(a) == Bound(b) && a < b); }
  bool Hopeless(int k) const { return Bound(k) > FBestScore || (Bound(k) == FBestScore && k > FBest); }

  double Score(int k) {
    const int n = FTable.GetCount(k);
    if (FCompact && n > 0)
      return FBest < 0 ? FHelper.CompactScore(FRect, FOptions, FTable.GetEntries(k), n)
                       : FHelper.CompactScore(FRect, FOptions, FTable.GetEntries(k), n, FBestScore, k < FBest);
    return FImage.ScoreCell(FRect, FOptions, *FList.GetPalette(k)->Palette, FHelper);
  }
  void Offer(int k, double e) {
    if (FBest < 0 || e < FBestScore || (e == FBestScore && k < FBest)) {
      FBest = k;
      FBestScore = e;
    }
  }

  // Every candidate in list order, as the bounds cannot tell.
  void ScoreInListOrder() {
    for (int k = FFrom; k <= FTo; ++k)
      if (Enabled(k)) Offer(k, Score(k));
  }

  // The candidates of the least bounds, as many as are scored at once, into
  // FLeast by rising bound; their number.
  int TakeLeast() {
#if defined(__x86_64__) || defined(__i386__)
    if (CanSelectInLanes()) {
      // Grown, never shrunk, so that it is not filled again for every cell.
      std::vector<int>& near = FHelper.SearchOrder;
      if (near.size() < Span()) near.resize(Span());
      const int n = LeastInLanes(FBounds.data(), FEnabled, FFrom, FTo, near.data());
      for (int i = 0; i < n; ++i) Take(near[static_cast<size_t>(i)]);
      return FFound;
    }
#endif
    for (int k = FFrom; k <= FTo; ++k)
      if (Enabled(k)) Take(k);
    return FFound;
  }
  void Take(int k) {
    const double b = Bound(k);
    if (FFound == FWidth && !(b < FLeastBound[FWidth - 1])) return;
    int at = FFound < FWidth ? FFound++ : FWidth - 1;
    for (; at > 0 && b < FLeastBound[at - 1]; --at) {
      FLeast[at] = FLeast[at - 1];
      FLeastBound[at] = FLeastBound[at - 1];
    }
    FLeast[at] = k;
    FLeastBound[at] = b;
  }

  // One candidate at a time: the least bound first, then those whose bound
  // leaves them a chance, by rising bound, until the bound alone rules the
  // rest out.
  void ScoreByBound() {
    std::vector<int>& order = FHelper.SearchOrder;
    order.clear();
    const int first = FLeast[0];
    Offer(first, Score(first));
    for (int k = FFrom; k <= FTo; ++k)
      if (k != first && Enabled(k) && !Hopeless(k)) order.push_back(k);
    std::sort(order.begin(), order.end(), [this](int a, int b) { return Before(a, b); });
    for (const int k : order) {
      if (Hopeless(k)) break;
      Offer(k, Score(k));
    }
  }

  // The same a group of lanes at a time: the group of the least bounds, then
  // the later candidates by rising bound.
  void ScoreInGroups() {
    ScoreGroup(FLeast, FFound);
    // The later candidates come after the last of the group by bound: none
    // can win once it cannot.
    if (FFound < FWidth || Hopeless(FLeast[FWidth - 1])) return;
    std::vector<int>& order = FHelper.SearchOrder;
    const int n = RankLater(order);
    for (int i = 0; i < n && !Hopeless(order[static_cast<size_t>(i)]); i += FWidth)
      ScoreGroup(&order[static_cast<size_t>(i)], std::min(FWidth, n - i));
  }
  // The first ACount of AItems, the last of them again in the spare lanes.
  void ScoreGroup(const int* AItems, int ACount) {
    const TKvCellSearchEntry* entries[TKvCellHelper::kMaxScoreLanes];
    int counts[TKvCellHelper::kMaxScoreLanes];
    double scores[TKvCellHelper::kMaxScoreLanes];
    for (int l = 0; l < FWidth; ++l) {
      const int k = AItems[std::min(l, ACount - 1)];
      entries[l] = FTable.GetEntries(k);
      counts[l] = FTable.GetCount(k);
    }
    FHelper.CompactScoreLanes(FRect, FOptions, entries, counts, scores);
    for (int l = 0; l < ACount; ++l) Offer(AItems[l], scores[l]);
  }
  // The candidates after the last of the first group that are not hopeless,
  // by rising bound, as the first of AOrder; their number.
  int RankLater(std::vector<int>& AOrder) {
    if (AOrder.size() < Span()) AOrder.resize(Span());
    const int last = FLeast[FWidth - 1];
    int n = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CanSelectInLanes())
      n = LaterInLanes(FBounds.data(), FEnabled, FFrom, FTo, last, FLeastBound[FWidth - 1], FBest, FBestScore,
                       AOrder.data());
    else
#endif
      for (int k = FFrom; k <= FTo; ++k)
        if (Enabled(k) && Before(last, k) && !Hopeless(k)) AOrder[static_cast<size_t>(n++)] = k;
    // Sorted with their bounds beside them.
    std::vector<std::pair<double, int>>& ranked = FHelper.SearchRanked;
    ranked.clear();
    for (int i = 0; i < n; ++i) {
      const int k = AOrder[static_cast<size_t>(i)];
      ranked.emplace_back(Bound(k), k);
    }
    std::sort(ranked.begin(), ranked.end());
    for (int i = 0; i < n; ++i) AOrder[static_cast<size_t>(i)] = ranked[static_cast<size_t>(i)].second;
    return n;
  }

  size_t Span() const { return static_cast<size_t>(FTo - FFrom + 1); }

  TKvBaseCellImage& FImage;
  const TRect& FRect;
  TKvCellPaletteList& FList;
  const TKvCellSearchTable& FTable;
  const uint8_t* FEnabled;
  int FFrom;
  int FTo;
  TKvCellHelper& FHelper;
  TKvDestEngineOptions& FOptions;
  bool FCompact;
  bool FLanes;
  int FWidth;  // candidates scored at once
  std::vector<double>& FBounds;
  int FBest = -1;
  double FBestScore = 0;
  int FLeast[TKvCellHelper::kMaxScoreLanes];
  double FLeastBound[TKvCellHelper::kMaxScoreLanes];
  int FFound = 0;
};

}  // namespace

const uint8_t* TKvCellHelper::EnabledFlags(const TKvCellPaletteList& AList) {
  const uint64_t changes = TKvCellFlag::Changes();
  const int count = AList.GetCount();
  if (FFlagsOf != &AList || FFlagsAt != changes || SearchEnabled.size() != static_cast<size_t>(count)) {
    SearchEnabled.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) SearchEnabled[static_cast<size_t>(k)] = AList.GetPalette(k)->Enabled;
    FFlagsOf = &AList;
    FFlagsAt = changes;
  }
  return SearchEnabled.data();
}

double TKvBaseCellImage::ScoreCell(const TRect& ARect, TKvDestEngineOptions& AOptions, TKvPalette256& APalette,
                                   TKvCellHelper& AHelper) {
  if (TKvCellHelper::CanScoreCompact(AOptions, APalette)) return AHelper.CompactScore(ARect, AOptions, APalette, FAbort);
  AHelper.LoadCell(ARect);
  AHelper.DitherRegion(FAbort, AOptions, &APalette, ARect.Width(), ARect.Height());
  return AHelper.CellError(ARect) + AHelper.BorderError(ARect);
}

double TKvBaseCellImage::SearchCell(const TRect& ARect, TKvCellPaletteList& AList, const TKvCellSearchTable& ATable,
                                    const uint8_t* AEnabled, int AFrom, int ATo, TKvCellHelper& AHelper, int& ABest) {
  ABest = -1;
  if (Aborted()) Abort();
  // The flags read once: the candidates lie apart in memory, and the search
  // reads each flag up to three times.
  if (!AEnabled) AEnabled = AHelper.EnabledFlags(AList);
  return TCellSearch(*this, ARect, AList, ATable, AEnabled, AFrom, ATo, AHelper).Run(ABest);
}

namespace {

// Whether a search of AWork (cell pixels times candidates scored) is worth
// spreading over the workers at hand: at least two jobs' worth.
bool SpreadsWell(int64_t AWork) {
  return KvWorkersAtHand() >= 2 && AWork / std::max<int64_t>(KvTuning().CellMinJobWork, 1) >= 2;
}

void AppendColors(const TKvPalette256& APalette, std::vector<double>& AColors) {
  AColors.push_back(APalette.Count);
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvLinRGBColor& v = APalette.Colors[i].GetLinRGB();
    AColors.insert(AColors.end(), {v.R, v.G, v.B, APalette.Colors[i].GetLinGray()});
  }
}

// Compares with the colours AppendColors noted at AAt and moves AAt past them.
bool SameColors(const TKvPalette256& APalette, const std::vector<double>& AColors, size_t& AAt) {
  if (AAt >= AColors.size() || AColors[AAt] != APalette.Count) return false;
  ++AAt;
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvLinRGBColor& v = APalette.Colors[i].GetLinRGB();
    const double* c = &AColors[AAt];
    if (!(c[0] == v.R && c[1] == v.G && c[2] == v.B && c[3] == APalette.Colors[i].GetLinGray())) return false;
    AAt += 4;
  }
  return true;
}

}  // namespace

void TKvCellImage::PrepareRowLookahead(int ACellY, const std::vector<TKvCellPaletteList*>& ALists) {
  PrepareRowsLookahead(ACellY, ACellY, ALists);
}

// Cells a worker searches ahead at a time: few enough that the workers end
// together on a busy machine, enough that taking them is no cost.
constexpr int KvCellSearchGrain = 2;
// The most rows searched in one batch ahead.
constexpr int KvCellLookaheadMaxRows = 64;

void TKvCellImage::LookaheadForRow(int ACellY, const std::vector<TKvCellPaletteList*>& ALists) {
  TRowLookahead& a = FLookahead;
  if (ACellY == 0) {
    a.Row = a.LastRow = -1;
    a.Misses = 0;
  }
  // Row ACellY lies in the last batch, whose searches all held so far (or
  // which had too little work to search ahead): nothing to do.
  if (ACellY >= a.Row && ACellY <= a.LastRow && a.Misses == 0 && a.ForLists == ALists) return;
  a.BatchRows = ACellY == 0 || a.Misses > 0 ? 1 : std::min(a.BatchRows * 4, KvCellLookaheadMaxRows);
  PrepareRowsLookahead(ACellY, std::min(ACellY + a.BatchRows - 1, FCellsDown - 1), ALists);
}

void TKvCellImage::PrepareRowsLookahead(int ACellY, int ALastRow, const std::vector<TKvCellPaletteList*>& ALists) {
  TRowLookahead& a = FLookahead;
  a.Valid = false;
  a.Misses = 0;
  if (ALastRow < ACellY) ALastRow = ACellY;
  a.Row = ACellY;
  a.LastRow = ALastRow;
  a.ForLists = ALists;
  // Too little work for two jobs: the cells are searched one by one, on the
  // calling thread, as they come.
  int64_t enabled = 0;
  for (TKvCellPaletteList* list : ALists)
    for (int k = 0; list && k < list->GetCount(); ++k)
      if (list->GetPalette(k)->Enabled) ++enabled;
  const TRect first = GetCellRect(0, ACellY);
  const TRect last = GetCellRect(0, ALastRow);
  const int rows = ALastRow - ACellY + 1;
  const int cells = FCellsAcross * rows;
  const int64_t work = enabled * FWidth * (last.Bottom - first.Top);
  if (!SpreadsWell(work) || cells < 2) return;
  a.ListChanges = TKvCellPaletteList::Changes();
  a.FlagChanges = TKvCellFlag::Changes();
  a.Lists.clear();
  for (TKvCellPaletteList* list : ALists) {
    TListSnapshot snap{list, list ? &list->GetSearchTable() : nullptr, {}, {}, {}};
    const int count = list ? list->GetCount() : 0;
    for (int k = 0; k < count; ++k) {
      snap.Candidates.push_back(list->GetPalette(k));
      snap.Enabled.push_back(list->GetPalette(k)->Enabled);
      AppendColors(*list->GetPalette(k)->Palette, snap.Colors);
    }
    a.Lists.push_back(std::move(snap));
  }
  // Each row under the mirror flag the scan will give it: the rectangles and
  // the pixels in scan order.
  const bool mirror = FMirror;
  a.Rects.resize(static_cast<size_t>(cells));
  a.BandTop = first.Top;
  a.Band.resize(static_cast<size_t>(FWidth) * static_cast<size_t>(last.Bottom - first.Top));
  for (int r = 0; r < rows; ++r) {
    FMirror = FSerpentine && (r % 2 == 1) ? !mirror : mirror;
    for (int i = 0; i < FCellsAcross; ++i)
      a.Rects[static_cast<size_t>(r) * FCellsAcross + i] = GetCellRect(i, ACellY + r);
    const TRect band = a.Rects[static_cast<size_t>(r) * FCellsAcross];
    for (int y = band.Top; y < band.Bottom; ++y)
      for (int x = 0; x < FWidth; ++x)
        a.Band[static_cast<size_t>(y - a.BandTop) * FWidth + x] = GetPixels(x, y)->GetLinRGB();
  }
  FMirror = mirror;
  a.Best.assign(static_cast<size_t>(cells) * a.Lists.size(), nullptr);
  a.Score.assign(static_cast<size_t>(cells) * a.Lists.size(), 0.0);
  TKvCellHelpers helpers(*this);
  TKvLoop loop;
  loop.Count = cells;
  loop.Parts = (cells + KvCellSearchGrain - 1) / KvCellSearchGrain;
  loop.Abort = FAbort;
  loop.Work = work;
  KvFor(loop, [&](const TKvChunk& ACells) {
    TKvCellHelper& helper = helpers[ACells.Worker];
    helper.SetSource(a.Band.data(), a.BandTop, FWidth);
    for (int64_t i = ACells.First; i < ACells.End; ++i) SearchAhead(int(i), helper);
  });
  if (Aborted()) Abort();
  a.Valid = true;
}

bool TKvCellImage::LookupRowSearch(TKvCellPaletteList* AList, const TRect& ARect, TKvCellPalette*& ABest,
                                   double& AScore) const {
  const TRowLookahead& a = FLookahead;
  if (!a.Valid || FCellY < a.Row || FCellY > a.LastRow || !AList) return false;
  const int rowStart = (FCellY - a.Row) * FCellsAcross;
  int cell = -1;
  for (const int i : {FCellX, FCellX + 1})
    if (i >= 0 && i < FCellsAcross && a.Rects[static_cast<size_t>(rowStart + i)] == ARect) {
      cell = rowStart + i;
      break;
    }
  if (cell < 0) return false;
  size_t l = 0;
  while (l < a.Lists.size() && a.Lists[l].List != AList) ++l;
  if (l == a.Lists.size()) return false;
  const TListSnapshot& snap = a.Lists[l];
  // No list and no flag changed anywhere since the batch read them: the
  // candidates are the ones searched. Otherwise they are compared one by one.
  if (TKvCellPaletteList::Changes() != a.ListChanges || TKvCellFlag::Changes() != a.FlagChanges) {
    if (AList->GetCount() != static_cast<int>(snap.Candidates.size())) return false;
    // A list cleared and filled again may hold new candidates at the old
    // addresses: their colours tell.
    size_t at = 0;
    for (size_t k = 0; k < snap.Candidates.size(); ++k) {
      const TKvCellPalette* c = AList->GetPalette(static_cast<int>(k));
      if (c != snap.Candidates[k] || c->Enabled != static_cast<bool>(snap.Enabled[k])) return false;
      if (!SameColors(*c->Palette, snap.Colors, at)) return false;
    }
  }
  // The pixels as the search saw them (exact values; a NaN never matches).
  auto* self = const_cast<TKvCellImage*>(this);
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      const TKvLinRGBColor& v = self->GetPixels(x, y)->GetLinRGB();
      const TKvLinRGBColor& b = a.Band[static_cast<size_t>(y - a.BandTop) * FWidth + x];
      if (!(v.R == b.R && v.G == b.G && v.B == b.B)) return false;
    }
  const size_t found = static_cast<size_t>(cell) * a.Lists.size() + l;
  if (a.Best[found]) ABest = a.Best[found];
  AScore = a.Score[found];
  return true;
}

double TKvCellImage::SearchCandidates(TKvCellPaletteList* AList, const TRect& ARect, TKvCellPalette*& ABest) {
  double ahead = 0;
  if (LookupRowSearch(AList, ARect, ABest, ahead)) return ahead;
  if (FLookahead.Valid) ++FLookahead.Misses;
  const int count = AList ? AList->GetCount() : 0;
  // The enabled candidates are counted only where they could make the
  // search worth spreading.
  const int64_t pixels = static_cast<int64_t>(ARect.Width()) * ARect.Height();
  if (count == 0) return 0;
  int enabled = count;
  if (SpreadsWell(count * pixels)) {
    enabled = 0;
    for (int i = 0; i < count; ++i)
      if (AList->GetPalette(i)->Enabled) ++enabled;
  }
  const TKvCellSearchTable& table = AList->GetSearchTable();
  if (!SpreadsWell(enabled * pixels) || count < 2) {
    int k = -1;
    const double best = FRounds ? SearchWithTeam(ARect, *AList, table, k)
                                : SearchCell(ARect, *AList, table, nullptr, 0, count - 1, *FHelper, k);
    if (k >= 0) ABest = AList->GetPalette(k);
    return best;
  }
  // Each worker keeps the best of the candidates it searched; a chunk's
  // search finds the earliest candidate of its least score, so the least
  // score and then the earliest candidate over all workers is what one
  // search in list order finds.
  struct TBest {
    int Index = -1;
    double Score = 0;
  };
  TKvPerWorker<TBest> bests;
  TKvCellHelpers helpers(*this);
  TKvLoop loop;
  loop.Count = count;
  loop.Grain = std::max<int64_t>(1, KvTuning().CellMinJobWork / std::max<int64_t>(pixels, 1));
  loop.Abort = FAbort;
  loop.Work = enabled * pixels;
  KvFor(loop, [&](const TKvChunk& ACandidates) {
    int k = -1;
    const double e = SearchCell(ARect, *AList, table, nullptr, int(ACandidates.First), int(ACandidates.End) - 1,
                                helpers[ACandidates.Worker], k);
    TBest& b = bests[ACandidates.Worker];
    if (k >= 0 && (b.Index < 0 || e < b.Score || (e == b.Score && k < b.Index))) b = {k, e};
  });
  TBest best;
  for (const auto& b : bests.GetItems())
    if (b && b->Index >= 0 &&
        (best.Index < 0 || b->Score < best.Score || (b->Score == best.Score && b->Index < best.Index)))
      best = *b;
  if (best.Index >= 0) ABest = AList->GetPalette(best.Index);
  return best.Score;
}

void TKvCellImage::FreePaletteList(TKvCellPaletteList* AList) { delete AList; }

void TKvCellImage::SearchAhead(int ACell, TKvCellHelper& AHelper) {
  TRowLookahead& a = FLookahead;
  const TRect& r = a.Rects[static_cast<size_t>(ACell)];
  for (size_t l = 0; l < a.Lists.size(); ++l) {
    const TListSnapshot& snap = a.Lists[l];
    TKvCellPalette* best = nullptr;
    double bestScore = 0;
    const int count = static_cast<int>(snap.Candidates.size());
    if (count > 0) {
      int k = -1;
      bestScore = SearchCell(r, *snap.List, *snap.Table, snap.Enabled.data(), 0, count - 1, AHelper, k);
      if (k >= 0) best = snap.Candidates[static_cast<size_t>(k)];
    }
    const size_t at = static_cast<size_t>(ACell) * a.Lists.size() + l;
    a.Best[at] = best;
    a.Score[at] = bestScore;
  }
}
