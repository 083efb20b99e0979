#include "platforms/KvMSXYAEImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/KvColorDistance.h"
#include "core/KvDestProgress.h"
#include "core/KvKMeans.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformMSX.h"
#include "rtl/KvSysUtils.h"

namespace {

// std::llround of a positive finite AValue, halves away from zero, without
// the library call: the fraction of a double is exact.
inline int64_t RoundPositive(double AValue) {
  const double whole = std::trunc(AValue);
  return static_cast<int64_t>(whole) + (AValue - whole >= 0.5 ? 1 : 0);
}

// Whether no error of AA is greater than AB's: four compares without a
// branch between them, where the vector unit has them.
inline bool NoGreaterErrors(const double (&AA)[4], const double (&AB)[4]) {
#if defined(__SSE2__)
  const __m128d low = _mm_cmple_pd(_mm_loadu_pd(AA), _mm_loadu_pd(AB));
  const __m128d high = _mm_cmple_pd(_mm_loadu_pd(AA + 2), _mm_loadu_pd(AB + 2));
  return _mm_movemask_pd(_mm_and_pd(low, high)) == 3;
#else
  return AA[0] <= AB[0] && AA[1] <= AB[1] && AA[2] <= AB[2] && AA[3] <= AB[3];
#endif
}

}  // namespace

TKvYJKYAEImage::TKvYJKYAEImage(TBitmap32& ABitmap) : TKvYJKBaseImage(ABitmap) { YStep = 2; }

void TKvYJKYAEImage::FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const {
  YJKToLevels(AY, AK, AJ, AR, AG, AB);
}

std::unique_ptr<TKvBitmap24> TKvYJKYAEImage::ConvertYJK(bool* AAbort, TKvDestProgress* AProgress,
                                                        TKvDestEngineOptions& AOptions, TKvBitmapData* ATarget) {
  return ConvertOnePass(AAbort, AProgress, AOptions, ATarget, YJKEvenWindows(), &YJKToRGB);
}

void TKvYJKYAEImage::BestYAE(const TBestY& AY, int ANearest, double ANearestDist, int& AValue, double& AErr,
                             double& AYJKErr) const {
  AValue = AY.Y;
  AErr = AY.Err;
  AYJKErr = AY.Err;
  if (ANearest >= 0 && ANearestDist < AY.Err) {
    AValue = 2 * ANearest + 1;
    AErr = ANearestDist;
  }
}

void TKvYJKYAEImage::BuildFrontRows(int AFirst, int ALast, TKvYJKWorker& AWorker) {
  const TKvYJKWindow* table = YJKEvenWindows();
  const int groups = (FWidth + 3) / 4;
  std::vector<TScoredPair> pairs;
  std::vector<int> order;
  std::vector<const TScoredPair*> kept;
  for (int row = AFirst; row <= ALast; ++row) {
    if (Aborted(Abort)) ::Abort();
    std::vector<TFrontPair>& front = FFronts[static_cast<size_t>(row)];
    std::vector<TFrontGroup>& starts = FFrontFirst[static_cast<size_t>(row)];
    // Room for about as many pairs as the row above kept.
    front.clear();
    front.reserve(row > AFirst ? FFronts[static_cast<size_t>(row) - 1].size() * 5 / 4 + 16 : 0);
    starts.assign(static_cast<size_t>(groups) + 1, TFrontGroup{0, 0, {0, 0, 0, 0}});
    for (int g = 0; g < groups; ++g) {
      ScoreGroupPairs(AWorker, g, row, table, pairs, order);
      KeepGroupFront(pairs, order, kept, front, starts[static_cast<size_t>(g)]);
      starts[static_cast<size_t>(g) + 1].Start = static_cast<int32_t>(front.size());
    }
    ChargeFrontRoom(front, starts);
    if (starts.empty()) continue;
    for (int g = 0; g < groups; ++g) {
      int idx[4];
      GroupIndexes(g, row, idx);
      AddPlainSums(AWorker, front[static_cast<size_t>(starts[static_cast<size_t>(g)].Plain)], idx, 1);
    }
  }
}

void TKvYJKYAEImage::GroupIndexes(int AGroup, int ARow, int (&AIdx)[4]) const {
  const size_t row = static_cast<size_t>(ARow) * static_cast<size_t>(FWidth);
  for (int i = 0; i < 4; ++i) {
    const int x = 4 * AGroup + i;
    AIdx[i] = x < FWidth ? FIndexes[row + static_cast<size_t>(x)] : FEdgeIndex;
  }
}

inline double TKvYJKYAEImage::FrontErr(int AIndex, const uint8_t* ALevels) const {
  const TGroupTables& tables = *FGroupTables;
  if (tables.Separable)
    return tables.Squares[0][AIndex >> 10][ALevels[0]] + tables.Squares[1][(AIndex >> 5) & 31][ALevels[1]] +
           tables.Squares[2][AIndex & 31][ALevels[2]];
  return LinSqrDist(FLevelColors[static_cast<size_t>(AIndex)],
               FLevelColors[static_cast<size_t>(ALevels[0] * 1024 + ALevels[1] * 32 + ALevels[2])]);
}

inline bool TKvYJKYAEImage::PlainInPass(const TFrontGroup& AGroup, const int (&AIdx)[4]) const {
  if (YAEPalette.Count <= 0) return true;
  for (int i = 0; i < 4; ++i) {
    const size_t c = static_cast<size_t>(AIdx[i]);
    if (FNearest[c] >= 0 && FNearestDist[c] < static_cast<double>(AGroup.MaxErr[i])) return false;
  }
  return true;
}

void TKvYJKYAEImage::AddPlainSums(TKvYJKWorker& AWorker, const TFrontPair& APlain, const int (&AIdx)[4],
                                  int ASign) const {
  for (int i = 0; i < 4; ++i) {
    const double err = FrontErr(AIdx[i], APlain.Levels[i]);
    if (err > 0) AWorker.AddSum(AIdx[i], ASign * RoundPositive(err * 100000 * kHistogramScale));
  }
}

// The steps of the row routines run once per group: inlined, so that each
// routine compiles as the one loop it was written as.
[[gnu::always_inline]] inline
void TKvYJKYAEImage::ScoreGroupPairs(TKvYJKWorker& AWorker, int AGroup, int ARow, const TKvYJKWindow* ATable,
                                     std::vector<TScoredPair>& APairs, std::vector<int>& AOrder) const {
  int idx[4], first[4], kMin, kMax, jMin, jMax;
  LoadGroup(AGroup, ARow, ATable, idx, kMin, kMax, jMin, jMax);
  SameColors(idx, first);
  APairs.clear();
  const int maxSize = std::max(std::abs(kMin), std::abs(kMax)) + std::max(std::abs(jMin), std::abs(jMax));
  int bySize[130];
  std::fill_n(bySize, maxSize + 2, 0);
  for (int k = kMin; k <= kMax; ++k)
    for (int j = jMin; j <= jMax; ++j) {
      APairs.push_back({std::abs(k) + std::abs(j), k, j, {0, 0, 0, 0}, {0, 0, 0, 0}});
      ++bySize[APairs.back().Size + 1];
    }
  // Each colour's best Y under every pair, pixel by pixel. Most lookups
  // find their entry, but seldom in a near memory cache: the entries of
  // the pairs a few ahead are fetched while the current one is read.
  TKvFrontBestYCache& cache = AWorker.FrontCache();
  const size_t count = APairs.size();
  constexpr size_t kAhead = 8;
  for (int i = 0; i < 4; ++i) {
    if (first[i] < i) {
      for (TScoredPair& p : APairs) {
        p.Err[i] = p.Err[first[i]];
        p.Y[i] = p.Y[first[i]];
      }
      continue;
    }
    auto slotOf = [&](size_t q) -> TKvFrontBestYCache::TEntry& {
      return cache.Slot(TKvFrontBestYCache::KeyOf(idx[i], APairs[q].K, APairs[q].J));
    };
    for (size_t q = 0; q < std::min(kAhead, count); ++q) __builtin_prefetch(&slotOf(q));
    for (size_t q = 0; q < count; ++q) {
      if (q + kAhead < count) __builtin_prefetch(&slotOf(q + kAhead));
      TScoredPair& p = APairs[q];
      const uint32_t key = TKvFrontBestYCache::KeyOf(idx[i], p.K, p.J);
      TKvFrontBestYCache::TEntry& e = cache.Slot(key);
      if (e.Key != key) {
        const TBestY y = SearchBestY(idx[i], p.K, p.J);
        e = {key, y.Y, y.Err};
      }
      p.Err[i] = e.Err;
      p.Y[i] = e.Y;
    }
  }
  // By tie-break: made in K, J order, so placed by |K| + |J| alone.
  for (int z = 1; z <= maxSize + 1; ++z) bySize[z] += bySize[z - 1];
  AOrder.resize(APairs.size());
  for (size_t q = 0; q < APairs.size(); ++q)
    AOrder[static_cast<size_t>(bySize[APairs[q].Size]++)] = static_cast<int>(q);
}

[[gnu::always_inline]] inline
void TKvYJKYAEImage::KeepGroupFront(const std::vector<TScoredPair>& APairs, const std::vector<int>& AOrder,
                                    std::vector<const TScoredPair*>& AKept, std::vector<TFrontPair>& AFront,
                                    TFrontGroup& AGroup) const {
  // A pair outdone by a kept one of an earlier tie-break is outdone by every
  // pair that outdoes that one too.
  AKept.clear();
  AGroup.Start = static_cast<int32_t>(AFront.size());
  double plainErr = 0, maxErr[4] = {0, 0, 0, 0};
  int plainSize = 0, plainK = 0, plainJ = 0;
  // The kept pair that outdid the last pair is asked first: neighbouring
  // pairs are mostly outdone by the same one.
  size_t lastOutdoing = 0;
  for (const int q : AOrder) {
    const TScoredPair& p = APairs[static_cast<size_t>(q)];
    bool outdone = !AKept.empty() && NoGreaterErrors(AKept[lastOutdoing]->Err, p.Err);
    for (size_t u = 0; !outdone && u < AKept.size(); ++u)
      if (NoGreaterErrors(AKept[u]->Err, p.Err)) {
        outdone = true;
        lastOutdoing = u;
      }
    if (outdone) continue;
    // The choice without palette pixels: as the passes choose when every
    // pixel keeps its Y.
    double e = 0;
    for (int i = 0; i < 4; ++i) {
      e += p.Err[i];
      maxErr[i] = std::max(maxErr[i], p.Err[i]);
    }
    if (AKept.empty() || std::tie(e, p.Size, p.K, p.J) < std::tie(plainErr, plainSize, plainK, plainJ)) {
      AGroup.Plain = static_cast<int32_t>(AFront.size());
      plainErr = e;
      plainSize = p.Size;
      plainK = p.K;
      plainJ = p.J;
    }
    AKept.push_back(&p);
    const TGroupTables::TLevels& l = FGroupTables->Pairs[(p.K + 32) * 64 + (p.J + 32)];
    TFrontPair& f = AFront.emplace_back();
    f.K = static_cast<int8_t>(p.K);
    f.J = static_cast<int8_t>(p.J);
    f.Candidates = 0;
    for (int i = 0; i < 4; ++i) {
      const int n = p.Y[i] / YStep;
      f.Candidates = static_cast<uint16_t>(f.Candidates | n << (4 * i));
      f.Levels[i][0] = l.R[n];
      f.Levels[i][1] = l.G[n];
      f.Levels[i][2] = l.B[n];
    }
  }
  for (int i = 0; i < 4; ++i) {
    float m = static_cast<float>(maxErr[i]);
    if (static_cast<double>(m) < maxErr[i]) m = std::nextafter(m, std::numeric_limits<float>::infinity());
    AGroup.MaxErr[i] = m;
  }
}

[[gnu::always_inline]] inline
void TKvYJKYAEImage::ChargeFrontRoom(std::vector<TFrontPair>& AFront, std::vector<TFrontGroup>& AStarts) {
  // Past the budget the row keeps nothing: its passes search every pair.
  if (AFront.capacity() > AFront.size() * 3 / 2) AFront.shrink_to_fit();
  const auto size = static_cast<int64_t>(AFront.capacity() * sizeof(TFrontPair) + AStarts.size() * sizeof(TFrontGroup));
  if (FFrontRoom.fetch_sub(size, std::memory_order_relaxed) < size) {
    FFrontRoom.fetch_add(size, std::memory_order_relaxed);
    std::vector<TFrontPair>().swap(AFront);
    std::vector<TFrontGroup>().swap(AStarts);
  }
}

void TKvYJKYAEImage::ConvertYJKYAERows(int AFirst, int ALast, TKvYJKWorker& AWorker) {
  const TKvYJKWindow* table = YJKEvenWindows();
  const int groups = (FWidth + 3) / 4;
  for (int row = AFirst; row <= ALast; ++row) {
    if (Aborted(Abort)) ::Abort();
    const std::vector<TFrontPair>& front = FFronts[static_cast<size_t>(row)];
    const std::vector<TFrontGroup>& starts = FFrontFirst[static_cast<size_t>(row)];
    // The pair of the group before is tried first.
    TYAEChoice choice;
    for (int g = 0; g < groups; ++g) {
      // A group's plain weights are in the pass's sums already.
      const TFrontPair* plainPair = nullptr;
      int idx[4];
      if (!starts.empty()) {
        GroupIndexes(g, row, idx);
        const TFrontPair& plain = front[static_cast<size_t>(starts[static_cast<size_t>(g)].Plain)];
        plainPair = &plain;
        if (PlainInPass(starts[static_cast<size_t>(g)], idx)) {
          TChosenGroup& chosen =
              FChosen[static_cast<size_t>(row) * static_cast<size_t>(groups) + static_cast<size_t>(g)];
          for (int i = 0; i < 4; ++i)
            chosen.Values[i] = static_cast<uint8_t>(((plain.Candidates >> (4 * i)) & 15) * YStep);
          chosen.K = plain.K;
          chosen.J = plain.J;
          continue;
        }
      }
      // A search of the kept pairs needs no window.
      const TYAEGroup group = LoadYAEGroup(g, row, starts.empty() ? table : nullptr);
      choice = {.K = choice.K, .J = choice.J};
      if (!starts.empty())
        SearchFront(group, front, starts, g, choice);
      else
        SearchEveryPair(AWorker, group, choice);
      // The weights follow from the pair alone (each pixel's error under
      // its best Y, palette colour or not): a group that keeps its plain
      // pair adds what the sums hold already.
      const bool keepsPlain = plainPair && choice.K == plainPair->K && choice.J == plainPair->J;
      if (plainPair && !keepsPlain) AddPlainSums(AWorker, *plainPair, idx, -1);
      StoreYAEGroup(AWorker, g, row, group, choice, !keepsPlain);
    }
    if (Progress) Progress->IncProgress();
  }
}

[[gnu::always_inline]] inline
TKvYJKYAEImage::TYAEGroup TKvYJKYAEImage::LoadYAEGroup(int AGroup, int ARow, const TKvYJKWindow* ATable) const {
  TYAEGroup G;
  if (ATable) {
    LoadGroup(AGroup, ARow, ATable, G.Idx, G.KMin, G.KMax, G.JMin, G.JMax);
  } else {
    G.KMin = G.KMax = G.JMin = G.JMax = 0;
    const size_t row = static_cast<size_t>(ARow) * static_cast<size_t>(FWidth);
    for (int i = 0; i < 4; ++i) {
      const int x = 4 * AGroup + i;
      G.Idx[i] = x < FWidth ? FIndexes[row + static_cast<size_t>(x)] : FEdgeIndex;
    }
  }
  SameColors(G.Idx, G.First);
  // The nearest palette colour of each pixel does not depend on (K, J).
  for (int i = 0; i < 4; ++i) {
    const bool hasColors = YAEPalette.Count > 0;
    G.Nearest[i] = hasColors ? FNearest[static_cast<size_t>(G.Idx[i])] : -1;
    G.NearestDist[i] = hasColors ? FNearestDist[static_cast<size_t>(G.Idx[i])] : 0;
  }
  return G;
}

[[gnu::always_inline]] inline
void TKvYJKYAEImage::SearchFront(const TYAEGroup& AGroup, const std::vector<TFrontPair>& AFront,
                                 const std::vector<TFrontGroup>& AStarts, int AGroupIndex, TYAEChoice& C) const {
  const int(&idx)[4] = AGroup.Idx;
  const int(&nearest)[4] = AGroup.Nearest;
  const double(&nearestDist)[4] = AGroup.NearestDist;
  // Each pixel's error under a kept pair, the same sum as GroupBestY's.
  const TGroupTables& tables = *FGroupTables;
  const double* squares[4][3];
  for (int i = 0; i < 4; ++i) {
    squares[i][0] = tables.Squares[0][idx[i] >> 10];
    squares[i][1] = tables.Squares[1][(idx[i] >> 5) & 31];
    squares[i][2] = tables.Squares[2][idx[i] & 31];
  }
  // When no palette colour is nearer than a pixel's greatest error, no
  // pixel takes one under any pair: the choice is the one without.
  const TFrontGroup& group = AStarts[static_cast<size_t>(AGroupIndex)];
  bool plain = true;
  for (int i = 0; i < 4; ++i)
    plain = plain && (nearest[i] < 0 || nearestDist[i] >= static_cast<double>(group.MaxErr[i]));
  const int32_t from = plain ? group.Plain : group.Start;
  const int32_t to = plain ? group.Plain + 1 : AStarts[static_cast<size_t>(AGroupIndex) + 1].Start;
  auto search = [&](auto AErr) {
    // The plain pair first: its sum is a close bound for the others. A
    // pair drops out as soon as the sum of its first pixels is greater (the
    // sum only grows pixel by pixel); the order of the pairs does not change
    // the least (error, tie-break).
    auto tryPair = [&](int32_t at) {
      const TFrontPair& p = AFront[static_cast<size_t>(at)];
      double err[4];
      double e = 0;
      int n = 0;
      for (int i = 0; i < 4; ++i) {
        err[i] = AErr(i, p.Levels[i]);
        // As BestYAE: the palette colour when it is strictly nearer.
        const bool palette = nearest[i] >= 0 && nearestDist[i] < err[i];
        e += palette ? nearestDist[i] : err[i];
        n += palette ? 1 : 0;
        if (C.Found && e > C.Err) return;
      }
      const int k = p.K, j = p.J, size = std::abs(k) + std::abs(j);
      if (!C.Found || std::tie(e, n, size, k, j) < std::tie(C.Err, C.N, C.Size, C.K, C.J)) {
        C.Found = true;
        for (int i = 0; i < 4; ++i) C.Chosen[i] = {((p.Candidates >> (4 * i)) & 15) * YStep, err[i]};
        C.Err = e;
        C.N = n;
        C.Size = size;
        C.K = k;
        C.J = j;
      }
    };
    tryPair(group.Plain);
    for (int32_t at = from; at < to; ++at)
      if (at != group.Plain) tryPair(at);
  };
  if (tables.Separable)
    search([&](int i, const uint8_t* l) { return squares[i][0][l[0]] + squares[i][1][l[1]] + squares[i][2][l[2]]; });
  else
    search([&](int i, const uint8_t* l) {
      return LinSqrDist(FLevelColors[static_cast<size_t>(idx[i])],
                   FLevelColors[static_cast<size_t>(l[0] * 1024 + l[1] * 32 + l[2])]);
    });
}

[[gnu::always_inline]] inline
void TKvYJKYAEImage::SearchEveryPair(TKvYJKWorker& AWorker, const TYAEGroup& AGroup, TYAEChoice& C) const {
  const int(&idx)[4] = AGroup.Idx;
  const int(&first)[4] = AGroup.First;
  // Both sums only grow pixel by pixel, so a pair drops out as soon as its
  // first pixels lose.
  ForEachPair(AGroup.KMin, AGroup.KMax, AGroup.JMin, AGroup.JMax, C.K, C.J, [&](int k, int j) {
    const int size = std::abs(k) + std::abs(j);
    auto beaten = [&](double e, int n) {
      return C.Found && std::tie(e, n, size, k, j) > std::tie(C.Err, C.N, C.Size, C.K, C.J);
    };
    if (beaten(0, 0)) return;
    double t[4] = {0, 0, 0, 0};
    int v[4] = {0, 0, 0, 0};
    double e = 0;
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      if (first[i] < i) {
        t[i] = t[first[i]];
        v[i] = v[first[i]];
      } else {
        double yjkErr;
        BestYAE(GroupBestY(AWorker, idx[i], k, j), AGroup.Nearest[i], AGroup.NearestDist[i], v[i], t[i], yjkErr);
      }
      e += t[i];
      n += v[i] & 1;
      if (beaten(e, n)) return;
    }
    C.Found = true;
    C.Err = e;
    C.N = n;
    C.Size = size;
    C.K = k;
    C.J = j;
  }, [&] { return C.Found && C.Err == 0 && C.N == 0 ? C.Size : std::numeric_limits<int>::max(); });
  for (int i = 0; i < 4; ++i) C.Chosen[i] = GroupBestY(AWorker, idx[i], C.K, C.J);
}

[[gnu::always_inline]] inline
void TKvYJKYAEImage::StoreYAEGroup(TKvYJKWorker& AWorker, int AGroupIndex, int ARow, const TYAEGroup& AGroup,
                                   const TYAEChoice& AChoice, bool AAddSums) {
  TChosenGroup& chosen = FChosen[static_cast<size_t>(ARow) * static_cast<size_t>((FWidth + 3) / 4) +
                                 static_cast<size_t>(AGroupIndex)];
  for (int i = 0; i < 4; ++i) {
    int value;
    double err, yjkErr;
    BestYAE(AChoice.Chosen[i], AGroup.Nearest[i], AGroup.NearestDist[i], value, err, yjkErr);
    chosen.Values[i] = static_cast<uint8_t>(value);
    // Fixed point, so that the sums do not depend on how the rows were
    // split among the workers.
    if (AAddSums && yjkErr > 0) AWorker.AddSum(AGroup.Idx[i], RoundPositive(yjkErr * 100000 * kHistogramScale));
  }
  chosen.K = static_cast<int8_t>(AChoice.K);
  chosen.J = static_cast<int8_t>(AChoice.J);
}

void TKvYJKYAEImage::WriteChosenRows(int AFirst, int ALast, const TKvPalette& APalette) {
  const int groups = (FWidth + 3) / 4;
  for (int row = AFirst; row <= ALast; ++row) {
    if (Aborted(Abort)) ::Abort();
    for (int g = 0; g < groups; ++g) {
      const TChosenGroup& chosen = FChosen[static_cast<size_t>(row) * static_cast<size_t>(groups) + static_cast<size_t>(g)];
      int values[4];
      uint32_t colors[4];
      for (int i = 0; i < 4; ++i) {
        values[i] = chosen.Values[i];
        colors[i] = YAEToRGB(APalette, values[i], chosen.K, chosen.J);
      }
      StoreGroup(g, row, values, chosen.K, chosen.J, colors);
    }
  }
}

std::unique_ptr<TKvBitmap24> TKvYJKYAEImage::ConvertYJKYAE(bool* AAbort, TKvDestProgress* AProgress,
                                                           TKvDestEngineOptions& AOptions,
                                                           TKvBitmapData* ATarget) {
  BeginConversion(AAbort, AProgress, AOptions, ATarget);
  V9958 = TKvPaletteRGB::CreateType(ptMSX9958, false);
  Histogram.assign(32768, 0.0);
  FHistogramSums.assign(32768, 0);
  FPlainSums.assign(32768, 0);
  TKvPalette256& LFixed = *AOptions.GetFixedPalette();
  TKvPalette256& LResult = *AOptions.GetPalette();
  if (Progress) Progress->SetProgress(LFixed.Count == 16 ? FHeight : 17 * FHeight, 0);
  try {
    FFronts.assign(static_cast<size_t>(FHeight), {});
    FFrontFirst.assign(static_cast<size_t>(FHeight), {});
    FFrontRoom.store(KvTuning().YAEFrontBudget, std::memory_order_relaxed);
    FNearest.assign(32768, -1);
    FNearestDist.assign(32768, 0.0);
    FChosen.assign(static_cast<size_t>(FHeight) * static_cast<size_t>((FWidth + 3) / 4), TChosenGroup{});
    // A row's fronts read that row's colours alone: made as the rows are dithered.
    DitherAndRun(AOptions, [this](int AFirst, int ALast, TKvYJKWorker& AWorker) {
      BuildFrontRows(AFirst, ALast, AWorker);
    });
    FPasses->CollectSums(FPlainSums);
    FPasses->FreeFrontCaches();
    std::vector<uint8_t> used(32768, 0);
    for (const uint16_t c : FIndexes) used[c] = 1;
    used[static_cast<size_t>(FEdgeIndex)] = 1;
    std::vector<uint16_t> usedColors;
    for (int c = 0; c < 32768; ++c)
      if (used[static_cast<size_t>(c)]) usedColors.push_back(static_cast<uint16_t>(c));
    for (int k = 0; k < 16; ++k) {
      YAEPalette.Clear();
      if (k == 0) {
        YAEPalette.Assign(&LFixed);
      } else {
        for (size_t i = 0; i < Histogram.size(); ++i) Histogram[i] = FHistogramSums[i] / kHistogramScale;
        if (std::any_of(Histogram.begin(), Histogram.end(), [](double v) { return v != 0; })) {
          TKvQuantization LQuantization;
          LQuantization.QuantizeHistogram(Abort, Histogram.data(), 16, false, YAEPalette, LFixed, *Levels,
                                          V9958.get());
        } else {
          YAEPalette.Assign(&LFixed);
        }
        if (LResult.SameColors(&YAEPalette)) break;
      }
      YAEPalette.UpdateCache();
      LResult.Assign(&YAEPalette);
      FHistogramSums = FPlainSums;
      // Each colour of the picture looked up once: its nearest palette
      // colour does not depend on the group.
      if (YAEPalette.Count > 0) FindNearestColors(usedColors);
      FPasses->Run([this](int AFirst, int ALast, TKvYJKWorker& AWorker) { ConvertYJKYAERows(AFirst, ALast, AWorker); });
      FPasses->CollectSums(FHistogramSums);
      if (LFixed.Count == 16) break;
    }
    // The last pass's choices under the palette it searched with (the
    // result palette holds its colours).
    LResult.UpdateCache();
    FPasses->Run([this, &LResult](int AFirst, int ALast, TKvYJKWorker&) { WriteChosenRows(AFirst, ALast, LResult); });
  } catch (...) {
    EndYJKYAE();
    throw;
  }
  EndYJKYAE();
  return std::move(Result);
}

void TKvYJKYAEImage::FindNearestColors(const std::vector<uint16_t>& AColors) {
  // A lookup costs some 20 ns: the runner keeps a few thousand on the
  // calling thread.
  KvFor(static_cast<int64_t>(AColors.size()), 256, Abort, [&](const TKvChunk& AChunk) {
    for (int64_t q = AChunk.First; q < AChunk.End; ++q) {
      const size_t c = AColors[static_cast<size_t>(q)];
      const TKvLinRGBColor& v = FLevelColors[c];
      const int n = YAEPalette.FindNearest(v);
      FNearest[c] = static_cast<int8_t>(n);
      FNearestDist[c] = LinSqrDist(v, YAEPalette.GetLinRGB(n));
    }
  });
}

void TKvYJKYAEImage::EndYJKYAE() {
  FChosen.clear();
  FFronts.clear();
  FFrontFirst.clear();
  FNearest.clear();
  FNearestDist.clear();
  FPlainSums.clear();
  V9958.reset();
  EndConversion();
}
