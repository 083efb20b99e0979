// The scan conversions of TKvImage: every pixel in scan order becomes its
// nearest palette colour and the error goes on to the neighbours still to come.
#include "core/KvDither.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/KvColorDistance.h"
#include "core/KvDestProgress.h"
#include "core/KvImage.h"
#include "core/KvThreadJobLoop.h"
#include "rtl/KvSysUtils.h"

namespace {

// The entries of a box's list come in whole steps of this many (two
// vectors of four lanes); the ones past the last are out of reach.
constexpr size_t ListStep = 8;

// The grid of boxes of the nearest-colour search.
constexpr int GridScale = 16;            // boxes per unit
constexpr int GridLow = -GridScale;      // the first box's number
constexpr int GridSide = 3 * GridScale;  // boxes a side
// A box's list is picked from the list of the block of Block x Block x
// Block boxes around it, which holds far fewer entries than the palette.
constexpr int Block = 4;
constexpr int BlockSide = GridSide / Block;  // blocks a side

// Palettes of at most this many entries are searched whole, without the
// grid (see TKvNearestLinRGB).
constexpr size_t DirectUpTo = 32;

// A list's entry count, kept as an integer in its first slot (read
// without a conversion at the start of every search).
inline size_t ListCount(const double* AList) {
  uint64_t n;
  std::memcpy(&n, AList, sizeof n);
  return size_t(n);
}

inline void SetListCount(double* AList, size_t ACount) {
  const uint64_t n = ACount;
  std::memcpy(AList, &n, sizeof n);
}

inline TKvLinRGBColor ScaledError(const TKvLinRGBColor& AOld, const TKvLinRGBColor& ANew, double AStrength) {
  return TKvLinRGBColor{(AOld.R - ANew.R) * AStrength, (AOld.G - ANew.G) * AStrength, (AOld.B - ANew.B) * AStrength};
}

// The settings every scan reads once per call.
struct TScanSettings {
  TKvDitherMethod Method;
  TKvColorMetric Metric;
  bool Serpentine;
  bool Gray;
  double Strength;
  explicit TScanSettings(TKvDestEngineOptions& AOptions)
      : Method(AOptions.DitherMethod),
        Metric(AOptions.ColorDiffMethod),
        Serpentine(AOptions.Serpentine),
        Gray(AOptions.UseAsGrayPalette),
        Strength(AOptions.ErrorDiffusion / 100.0) {}
};

}  // namespace

TKvNearestLinRGB::TKvNearestLinRGB(const TKvPalette256& APalette, int64_t ASearches) : FPalette(APalette) {
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvLinRGBColor& v = APalette.Colors[i].GetLinRGB();
    if (!std::isfinite(v.R) || !std::isfinite(v.G) || !std::isfinite(v.B)) FFinite = false;
    FEntries.push_back({v.R, v.G, v.B, i});
  }
  std::sort(FEntries.begin(), FEntries.end(),
            [](const TEntry& a, const TEntry& b) { return a.R < b.R || (a.R == b.R && a.Index < b.Index); });
  if (FFinite && APalette.Count > 0 && ASearches >= int64_t(256) * APalette.Count) {
    // Out of reach past the last entry: its distances are infinite.
    const size_t count = size_t(APalette.Count), n = (count + ListStep - 1) / ListStep * ListStep;
    FLanes.assign(1 + 4 * n, 1e300);
    SetListCount(FLanes.data(), n);
    for (size_t i = 0; i < n; ++i) {
      if (i < count) {
        const TKvLinRGBColor& v = APalette.Colors[int(i)].GetLinRGB();
        FLanes[1 + i] = v.R;
        FLanes[1 + n + i] = v.G;
        FLanes[1 + 2 * n + i] = v.B;
      }
      FLanes[1 + 3 * n + i] = i < count ? double(i) : 0;
    }
    // A few entries are compared all at once sooner than a box is found.
    if (count > DirectUpTo) {
      FBoxes = std::make_unique<std::atomic<const double*>[]>(size_t(GridSide) * GridSide * GridSide);
      FBlocks = std::make_unique<std::atomic<const double*>[]>(size_t(BlockSide) * BlockSide * BlockSide);
    }
  }
}

namespace {

typedef double TKvBoxLanes2 __attribute__((vector_size(16)));
typedef double TKvBoxLanes4 __attribute__((vector_size(32)));

// The entries of a box: those whose least distance to the box is within
// the least farthest distance of any entry (plus a margin), as indexes into
// AR, AG, AB (ACount entries, a multiple of L, the last ones out of reach),
// L entries at a time in the lanes of a vector.
template <class TLanes>
[[gnu::always_inline]] inline void BoxEntries(const double* AR, const double* AG, const double* AB, size_t ACount,
                                              const double (&ALo)[3], const double (&AHi)[3], std::vector<int>& AList) {
  constexpr int L = sizeof(TLanes) / sizeof(double);
  TLanes lo[3], hi[3], bound, zero;
  for (int j = 0; j < L; ++j) {
    for (int ch = 0; ch < 3; ++ch) {
      lo[ch][j] = ALo[ch];
      hi[ch][j] = AHi[ch];
    }
    bound[j] = std::numeric_limits<double>::infinity();
    zero[j] = 0;
  }
  const double* v[3] = {AR, AG, AB};
  for (size_t k = 0; k < ACount; k += L) {
    TLanes d = zero;
    for (int ch = 0; ch < 3; ++ch) {
      TLanes e;
      std::memcpy(&e, v[ch] + k, sizeof(TLanes));
      const TLanes below = e - lo[ch], above = hi[ch] - e;
      const TLanes t = below > above ? below : above;
      d += t * t;
    }
    bound = d < bound ? d : bound;
  }
  double least = bound[0];
  for (int j = 1; j < L; ++j) least = std::min(least, bound[j]);
  // Every colour of the box lies within that distance of some entry, so its
  // nearest lies within it too; the margin covers the rounding of these sums
  // and of the search's own (some 1e-15 of them).
  least = least * (1 + 1e-9) + 1e-18;
  for (size_t k = 0; k < ACount; k += L) {
    TLanes d = zero;
    for (int ch = 0; ch < 3; ++ch) {
      TLanes e;
      std::memcpy(&e, v[ch] + k, sizeof(TLanes));
      const TLanes under = lo[ch] - e, over = e - hi[ch];
      TLanes t = under > over ? under : over;
      t = t > zero ? t : zero;
      d += t * t;
    }
    for (int j = 0; j < L; ++j)
      if (d[j] <= least) AList.push_back(int(k) + j);
  }
}

void BoxEntries2(const double* AR, const double* AG, const double* AB, size_t ACount, const double (&ALo)[3],
                 const double (&AHi)[3], std::vector<int>& AList) {
  BoxEntries<TKvBoxLanes2>(AR, AG, AB, ACount, ALo, AHi, AList);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void BoxEntries4(const double* AR, const double* AG, const double* AB, size_t ACount,
                                         const double (&ALo)[3], const double (&AHi)[3], std::vector<int>& AList) {
  BoxEntries<TKvBoxLanes4>(AR, AG, AB, ACount, ALo, AHi, AList);
}
const auto BoxEntriesLanes = __builtin_cpu_supports("avx2") ? BoxEntries4 : BoxEntries2;
#else
const auto BoxEntriesLanes = BoxEntries2;
#endif

// The entries of the box ALo .. AHi among those of AList (a list as a box
// holds it), as a new list.
std::unique_ptr<double[]> BoxList(const double* AList, const double (&ALo)[3], const double (&AHi)[3]) {
  const size_t count = ListCount(AList);
  const double* r = AList + 1;
  std::vector<int> places;
  BoxEntriesLanes(r, r + count, r + 2 * count, count, ALo, AHi, places);
  const size_t n = (places.size() + ListStep - 1) / ListStep * ListStep;
  auto list = std::make_unique<double[]>(1 + 4 * n);
  SetListCount(list.get(), n);
  for (size_t k = 0; k < n; ++k) {
    // Out of reach: its distance to any colour is infinite.
    const bool entry = k < places.size();
    for (int part = 0; part < 3; ++part) list[1 + part * n + k] = entry ? r[part * count + size_t(places[k])] : 1e300;
    list[1 + 3 * n + k] = entry ? r[3 * count + size_t(places[k])] : 0;
  }
  return list;
}

}  // namespace

const double* TKvNearestLinRGB::MakeBox(int ABox) const {
  // Box (r, g, b) spans [r, r + 1] / GridScale in red and so on, exactly,
  // and lies in block (r, g, b) / Block.
  const int k[3] = {ABox / (GridSide * GridSide), ABox / GridSide % GridSide, ABox % GridSide};
  const int block = ((k[0] / Block) * BlockSide + k[1] / Block) * BlockSide + k[2] / Block;
  const double* blockList = FBlocks[size_t(block)].load(std::memory_order_acquire);
  if (!blockList) {
    double lo[3], hi[3];
    for (int ch = 0; ch < 3; ++ch) {
      lo[ch] = double(k[ch] / Block * Block + GridLow) / GridScale;
      hi[ch] = double(k[ch] / Block * Block + Block + GridLow) / GridScale;
    }
    blockList = Keep(FBlocks[size_t(block)], BoxList(FLanes.data(), lo, hi));
  }
  // The entries that can win anywhere in the box can win somewhere in its
  // block, and so can the entry whose farthest point of the box is nearest:
  // the box's list picked from the block's is the one picked from all
  // entries.
  double lo[3], hi[3];
  for (int ch = 0; ch < 3; ++ch) {
    lo[ch] = double(k[ch] + GridLow) / GridScale;
    hi[ch] = double(k[ch] + GridLow + 1) / GridScale;
  }
  return Keep(FBoxes[size_t(ABox)], BoxList(blockList, lo, hi));
}

const double* TKvNearestLinRGB::Keep(std::atomic<const double*>& ASlot, std::unique_ptr<double[]> AList) const {
  const std::lock_guard<std::mutex> lock(FMaking);
  // Another thread may have made it meanwhile: the same list.
  if (const double* made = ASlot.load(std::memory_order_acquire)) return made;
  FMade.push_back(std::move(AList));
  ASlot.store(FMade.back().get(), std::memory_order_release);
  return FMade.back().get();
}

namespace {

// Puts the least of the lanes of A in every lane.
template <class TLanes>
[[gnu::always_inline]] inline void SpreadLeast(TLanes& A) {
  if constexpr (sizeof(TLanes) == 2 * sizeof(double)) {
    const TLanes b = __builtin_shufflevector(A, A, 1, 0);
    A = b < A ? b : A;
  } else {
    const TLanes b = __builtin_shufflevector(A, A, 2, 3, 0, 1);
    A = b < A ? b : A;
    const TLanes c = __builtin_shufflevector(A, A, 1, 0, 3, 2);
    A = c < A ? c : A;
  }
}

// The nearest entry of a list made by BoxList, 2 L entries at a time in
// the lanes of two vectors: each lane keeps its first least distance, and
// the least of the lanes wins, the lowest index on a tie, so the first entry
// of the box at the least distance wins as in the plain search. The
// distances are the plain search's, term by term. Two vectors of lanes
// halve the chain of comparisons that each search waits for, and the lanes
// are merged without branches.
template <class TLanes>
[[gnu::always_inline]] inline int NearestInBox(const double* ABox, const TKvLinRGBColor& AColor) {
  constexpr int L = sizeof(TLanes) / sizeof(double);
  const size_t n = ListCount(ABox);
  const double* r = ABox + 1;
  const double* g = r + n;
  const double* b = g + n;
  const double* index = b + n;
  TLanes cr, cg, cb, best[2], at[2];
  for (int j = 0; j < L; ++j) {
    cr[j] = AColor.R;
    cg[j] = AColor.G;
    cb[j] = AColor.B;
    best[0][j] = best[1][j] = std::numeric_limits<double>::infinity();
    at[0][j] = at[1][j] = 0;
  }
  for (size_t k = 0; k < n; k += 2 * L)
    for (int half = 0; half < 2; ++half) {
      TLanes er, eg, eb, ei;
      const size_t at0 = k + size_t(half) * L;
      std::memcpy(&er, r + at0, sizeof(TLanes));
      std::memcpy(&eg, g + at0, sizeof(TLanes));
      std::memcpy(&eb, b + at0, sizeof(TLanes));
      std::memcpy(&ei, index + at0, sizeof(TLanes));
      // LinSqrDist lane by lane: the same sums, several entries at once.
      const TLanes dr = er - cr, dg = eg - cg, db = eb - cb;
      const TLanes d = dr * dr + dg * dg + db * db;
      const auto nearer = d < best[half];
      best[half] = nearer ? d : best[half];
      at[half] = nearer ? ei : at[half];
    }
  const auto second = best[1] < best[0] || (best[1] == best[0] && at[1] < at[0]);
  const TLanes least = second ? best[1] : best[0];
  const TLanes place = second ? at[1] : at[0];
  // The least distance in every lane, then the least index among the lanes
  // that hold it.
  TLanes all = least, none;
  SpreadLeast(all);
  for (int j = 0; j < L; ++j) none[j] = std::numeric_limits<double>::infinity();
  TLanes first = least == all ? place : none;
  SpreadLeast(first);
  return int(first[0]);
}

// Whether the grid reaches AColor (a colour it reaches is finite).
inline bool InGrid(const TKvLinRGBColor& AColor) {
  constexpr double low = double(GridLow) / GridScale, high = double(GridLow + GridSide) / GridScale;
  return AColor.R >= low && AColor.R < high && AColor.G >= low && AColor.G < high && AColor.B >= low &&
         AColor.B < high;
}

// The list of AColor's box in the grid of boxes ABoxes: nullptr when the
// grid does not reach the colour (ABox -1) or its box is not made yet (ABox
// its number). The box of AStart is taken on trust, as a branch the
// processor predicts: its entries are compared while the colour's own box
// is still being worked out, and only a colour of another box waits for it.
[[gnu::always_inline]] inline const double* GridList(const std::atomic<const double*>* ABoxes,
                                                     const TKvLinRGBColor& AColor, int& ABox,
                                                     TKvNearestStart& AStart) {
  if (!InGrid(AColor)) {
    ABox = -1;
    return nullptr;
  }
  // Scaling by the grid's scale is exact, so the colour lies in its box.
  const auto at = [](double v) { return int(std::floor(v * GridScale)) - GridLow; };
  ABox = (at(AColor.R) * GridSide + at(AColor.G)) * GridSide + at(AColor.B);
  if (__builtin_expect(ABox != AStart.Box, 0)) {
    const double* list = ABoxes[size_t(ABox)].load(std::memory_order_acquire);
    if (!list) return nullptr;
    AStart.Box = ABox;
    AStart.List = list;
  }
  return AStart.List;
}

// The nearest entry of AColor from the grid (see GridList), -1 when it has
// no list for it, each FindInGridX searching the list as NearestInBoxX does.
[[gnu::always_inline]] inline int NearestInBoxPairs(const double* ABox, const TKvLinRGBColor& AColor) {
  return NearestInBox<TKvBoxLanes2>(ABox, AColor);
}
int NearestInBox2(const double* ABox, const TKvLinRGBColor& AColor) { return NearestInBoxPairs(ABox, AColor); }
int FindInGrid2(const std::atomic<const double*>* ABoxes, const TKvLinRGBColor& AColor, int& ABox,
                TKvNearestStart& AStart) {
  const double* list = GridList(ABoxes, AColor, ABox, AStart);
  return list ? NearestInBoxPairs(list, AColor) : -1;
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] [[gnu::always_inline]] inline int NearestInBoxQuads(const double* ABox,
                                                                            const TKvLinRGBColor& AColor) {
  return NearestInBox<TKvBoxLanes4>(ABox, AColor);
}
[[gnu::target("avx2")]] int NearestInBox4(const double* ABox, const TKvLinRGBColor& AColor) {
  return NearestInBoxQuads(ABox, AColor);
}
[[gnu::target("avx2")]] int FindInGrid4(const std::atomic<const double*>* ABoxes, const TKvLinRGBColor& AColor,
                                         int& ABox, TKvNearestStart& AStart) {
  const double* list = GridList(ABoxes, AColor, ABox, AStart);
  return list ? NearestInBoxQuads(list, AColor) : -1;
}

// NearestInBox with the comparisons kept in mask registers, where a lane's
// choice is one instruction: the same lanes, comparisons and distances. The
// lanes are merged by their least distance, and when one lane alone holds
// it (nearly always) its entry wins without the search for the least index.
[[gnu::target("avx512f,avx512vl")]] [[gnu::always_inline]] inline int NearestInBoxMasked(
    const double* ABox, const TKvLinRGBColor& AColor) {
  const size_t n = ListCount(ABox);
  const double* r = ABox + 1;
  const double* g = r + n;
  const double* b = g + n;
  const double* index = b + n;
  const __m256d cr = _mm256_set1_pd(AColor.R), cg = _mm256_set1_pd(AColor.G), cb = _mm256_set1_pd(AColor.B);
  const __m256d none = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  __m256d best[2] = {none, none}, at[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
  for (size_t k = 0; k < n; k += ListStep)
    for (int half = 0; half < 2; ++half) {
      const size_t at0 = k + size_t(half) * 4;
      const __m256d dr = _mm256_sub_pd(_mm256_loadu_pd(r + at0), cr);
      const __m256d dg = _mm256_sub_pd(_mm256_loadu_pd(g + at0), cg);
      const __m256d db = _mm256_sub_pd(_mm256_loadu_pd(b + at0), cb);
      const __m256d d =
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(dg, dg)), _mm256_mul_pd(db, db));
      const __mmask8 nearer = _mm256_cmp_pd_mask(d, best[half], _CMP_LT_OQ);
      best[half] = _mm256_mask_mov_pd(best[half], nearer, d);
      at[half] = _mm256_mask_mov_pd(at[half], nearer, _mm256_loadu_pd(index + at0));
    }
  __m256d least = _mm256_min_pd(best[0], best[1]);
  least = _mm256_min_pd(least, _mm256_permute4x64_pd(least, 0x4E));
  least = _mm256_min_pd(least, _mm256_permute_pd(least, 0x5));
  const __mmask8 tied0 = _mm256_cmp_pd_mask(best[0], least, _CMP_EQ_OQ);
  const __mmask8 tied1 = _mm256_cmp_pd_mask(best[1], least, _CMP_EQ_OQ);
  const unsigned tied = unsigned(tied0) | (unsigned(tied1) << 4);
  if (__builtin_expect((tied & (tied - 1)) == 0, 1)) {
    alignas(32) double places[8];
    _mm256_store_pd(places, at[0]);
    _mm256_store_pd(places + 4, at[1]);
    return int(places[__builtin_ctz(tied)]);
  }
  // Lanes tied at the least distance: the least entry among them.
  __m256d first = _mm256_min_pd(_mm256_mask_mov_pd(none, tied0, at[0]), _mm256_mask_mov_pd(none, tied1, at[1]));
  first = _mm256_min_pd(first, _mm256_permute4x64_pd(first, 0x4E));
  first = _mm256_min_pd(first, _mm256_permute_pd(first, 0x5));
  return int(_mm256_cvtsd_f64(first));
}
[[gnu::target("avx512f,avx512vl")]] int NearestInBoxMasks(const double* ABox, const TKvLinRGBColor& AColor) {
  return NearestInBoxMasked(ABox, AColor);
}
[[gnu::target("avx512f,avx512vl")]] int FindInGridMasks(const std::atomic<const double*>* ABoxes,
                                                        const TKvLinRGBColor& AColor, int& ABox,
                                                        TKvNearestStart& AStart) {
  const double* list = GridList(ABoxes, AColor, ABox, AStart);
  return list ? NearestInBoxMasked(list, AColor) : -1;
}

const bool HasMasks = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
const bool HasAvx2 = __builtin_cpu_supports("avx2");
const auto NearestInBoxLanes = HasMasks ? NearestInBoxMasks : HasAvx2 ? NearestInBox4 : NearestInBox2;
const auto FindInGridLanes = HasMasks ? FindInGridMasks : HasAvx2 ? FindInGrid4 : FindInGrid2;
#else
const auto NearestInBoxLanes = NearestInBox2;
const auto FindInGridLanes = FindInGrid2;
#endif

}  // namespace

int TKvNearestLinRGB::Find(const TKvLinRGBColor& AColor, TKvNearestStart& AStart) const {
  // A colour in the grid is finite, and a grid is made only for finite
  // entries.
  if (FBoxes) {
    int box;
    if (const int i = FindInGridLanes(FBoxes.get(), AColor, box, AStart); i >= 0) return i;
    if (box >= 0) {
      AStart.Box = box;
      AStart.List = MakeBox(box);
      return NearestInBoxLanes(AStart.List, AColor);
    }
  } else if (!FLanes.empty() && InGrid(AColor)) {
    return NearestInBoxLanes(FLanes.data(), AColor);
  }
  const int n = static_cast<int>(FEntries.size());
  if (n == 0 || !FFinite || !std::isfinite(AColor.R) || !std::isfinite(AColor.G) || !std::isfinite(AColor.B))
    return FPalette.FindNearest(AColor);
  const TEntry* e = FEntries.data();
  // The terms in the order of the plain search; the first alone is a lower
  // bound of the sum, as rounding is monotone.
  int& last = AStart.Last;
  int best = last;
  double bestD;
  {
    bestD = LinSqrDist(e[best].R, e[best].G, e[best].B, AColor.R, AColor.G, AColor.B);
  }
  // LinSqrDist's sums, its first square taken apart as the walk's bound.
  auto visit = [&](int k, double ARed) {
    const double dg = e[k].G - AColor.G, db = e[k].B - AColor.B;
    const double d = ARed + dg * dg + db * db;
    if (d < bestD || (d == bestD && e[k].Index < e[best].Index)) {
      bestD = d;
      best = k;
    }
  };
  const int start = static_cast<int>(
      std::lower_bound(e, e + n, AColor.R, [](const TEntry& a, double r) { return a.R < r; }) - e);
  for (int k = start; k < n; ++k) {
    const double dr = e[k].R - AColor.R;
    if (dr * dr > bestD) break;
    visit(k, dr * dr);
  }
  for (int k = start - 1; k >= 0; --k) {
    const double dr = e[k].R - AColor.R;
    if (dr * dr > bestD) break;
    visit(k, dr * dr);
  }
  last = best;
  return e[best].Index;
}


void TKvImage::DiffuseError(int X, int Y, TKvDitherMethod AMethod, const TKvLinRGBColor& AError) {
  ForEachDitherTap(AMethod, X, Y, FWidth, FHeight, [&](int nx, int ny, auto share) {
    PKvPixel p = GetPixels(nx, ny);
    TKvLinRGBColor v = p->GetLinRGB();
    v.R += share(AError.R);
    v.G += share(AError.G);
    v.B += share(AError.B);
    p->SetLinRGB(v);
  });
}

void TKvImage::DiffuseGrayError(int X, int Y, TKvDitherMethod AMethod, double AError) {
  ForEachDitherTap(AMethod, X, Y, FWidth, FHeight, [&](int nx, int ny, auto share) {
    PKvPixel p = GetPixels(nx, ny);
    p->SetLinGray(p->GetLinGray() + share(AError));
  });
}

namespace {

// The rows of a conversion without serpentine scan are spread over the
// processors: each row trails the row above by the kernel's lag (see
// KvWavefrontLag), so every pixel receives its shares from the same pixels
// in the same order as in the plain scan, and the results are the same to
// the last bit. The rows report their progress in steps of this many
// pixels, and add their errors to the picture's total in their turns, in
// row order.
constexpr int KvWavefrontStep = 16;

// One scan of a picture into palette indices: what its pixels read, and
// the steps that choose, write and spread.
class TKvIndexedScan {
public:
  TKvIndexedScan(TKvImage& AImage, bool* AAbort, const TScanSettings& ASettings, TKvData* ATarget,
                 TKvPalette& APalette, TKvPalette256* ADisplayPalette, TKvBitmap& AResult)
      : FImage(AImage),
        FAbort(AAbort),
        S(ASettings),
        FTarget(ATarget),
        FPalette(APalette),
        FDisplayPalette(ADisplayPalette),
        FShown(ADisplayPalette ? static_cast<TKvPalette&>(*ADisplayPalette) : APalette),
        FResult(AResult),
        FWidth(AImage.GetWidth()),
        FHeight(AImage.GetHeight()),
        FKernel(GetDitherKernel(S.Method)),
        FDivide(FKernel ? FKernel->D : 1) {
    auto* palette256 = dynamic_cast<TKvPalette256*>(&APalette);
    if (palette256 && !S.Gray && S.Metric == cmLinearRGB)
      FNearest = std::make_unique<TKvNearestLinRGB>(*palette256, int64_t(FWidth) * FHeight);
    // The common case, the nearest colour of the palette itself, takes a
    // step of its own: the palette's colours and the kernel read once, and
    // the taps of a pixel away from the edges placed without a test. Every
    // sum is the one of the plain step, in the same order.
    FOwn = FNearest && !ADisplayPalette;
    if (FOwn)
      for (int i = 0; i < APalette.GetCount(); ++i) FColors.push_back(APalette.GetLinRGB(i));
    for (int t = 0; FKernel && t < FKernel->Count; ++t) {
      FReach = std::max(FReach, std::abs(FKernel->Taps[t].DX));
      FDepth = std::max(FDepth, FKernel->Taps[t].DY);
    }
  }

  // The rows one after the other on this thread, turning at every row for a
  // serpentine scan.
  void ScanRows(TKvRoutineProgress& AProgress) {
    TKvNearestStart last;
    WithStep([&](auto&& AScan) {
      for (int y = 0; y < FHeight; ++y) {
        FResult.MirrorX = FImage.GetMirror();
        if (FTarget) FTarget->MirrorX = FImage.GetMirror();
        // Summed here, not in the picture, which the calls would make the
        // loop store and load again for every term.
        double total = FImage.GetErrorTotal();
        for (int x = 0; x < FWidth; ++x) {
          double terms[3];
          AScan(x, y, last, terms);
          for (const double t : terms) total += t;
        }
        FImage.SetErrorTotal(total);
        AProgress.Step(y + 1);
        if (S.Serpentine) FImage.SetMirror(!FImage.GetMirror());
      }
    });
    FResult.MirrorX = false;
    if (FTarget) FTarget->MirrorX = false;
  }

  // The rows as a wavefront, each row ALag pixels behind the row above.
  void ScanWavefront(int ALag, TKvRoutineProgress& AProgress) {
    // Each worker's error terms of a row and its start of the nearest search.
    struct TRowScratch {
      std::vector<double> Terms;
      TKvNearestStart Last;
    };
    TKvPerWorker<TRowScratch> scratches;
    std::atomic<int> rowsDone{0};
    TKvLoop rows;
    rows.Count = FHeight;
    rows.Abort = FAbort;
    rows.Work = int64_t(FWidth) * FHeight;
    KvForRows(rows, [&](const TKvChunk& ARows, TKvRowWavefront& AWave) {
      TRowScratch& scratch = scratches[ARows.Worker];
      scratch.Terms.resize(static_cast<size_t>(FWidth) * 3);
      WithStep([&](auto&& AScan) {
        for (int y = int(ARows.First); y < int(ARows.End); ++y) {
          int published = 0;
          for (int x = 0; x < FWidth; ++x) {
            if (y > 0 && !AWave.WaitFor(y - 1, std::min(x + 1 + ALag, FWidth))) return;
            AScan(x, y, scratch.Last, &scratch.Terms[static_cast<size_t>(x) * 3]);
            if (x + 1 - published == KvWavefrontStep) {
              AWave.Advance(y, KvWavefrontStep);
              published = x + 1;
            }
          }
          AWave.Advance(y, FWidth - published);
          // The squares join the total in scan order, after the row above's.
          if (!AWave.WaitForTurn(y)) return;
          double total = FImage.GetErrorTotal();
          for (const double t : scratch.Terms) total += t;
          FImage.SetErrorTotal(total);
          AWave.PassTurn(y);
          AProgress.Step(rowsDone.fetch_add(1, std::memory_order_relaxed) + 1);
        }
      });
    });
  }

private:
  // Pixel (x, y) of the scan: its colour chosen, written and its error
  // spread; the error's squares for the total go to ATerms. AStart is the
  // caller's start for the nearest search.
  void ScanPixel(int x, int y, TKvNearestStart& AStart, double* ATerms) {
    if (Aborted(FAbort)) Abort();
    PKvPixel px = FImage.GetPixels(x, y);
    int i = S.Gray     ? FPalette.FindNearestByGray(*px)
            : FNearest ? FNearest->Find(px->GetLinRGB(), AStart)
                       : FPalette.FindNearestByMetric(S.Metric, *px);
    if (FDisplayPalette) i = FDisplayPalette->LocateStdRGB(FPalette.GetStdRGB(i));
    FResult.SetPixel(x, y, i);
    if (FTarget) FTarget->SetPixel(x, y, i);
    const TKvLinRGBColor old = px->GetLinRGB();
    TKvLinRGBColor c = FShown.GetLinRGB(i);
    // Not a distance: the three squares go to the error total one by one.
    const double dr = old.R - c.R, dg = old.G - c.G, db = old.B - c.B;
    ATerms[0] = dr * dr;
    ATerms[1] = dg * dg;
    ATerms[2] = db * db;
    px->SetLinRGB(c);
    if (S.Gray) {
      const double g = FShown.GetLinGray(i);
      c = TKvLinRGBColor{g, g, g};
    }
    FImage.DiffuseError(x, y, S.Method, ScaledError(old, c, S.Strength));
  }

  // ScanPixel for the nearest colour of the palette itself. ATaps: the
  // kernel's tap count, as a constant where the step is made for one kernel.
  template <class TTaps>
  void ScanOwnPixel(TTaps ATaps, int x, int y, TKvNearestStart& AStart, double* ATerms) {
    if (Aborted(FAbort)) Abort();
    const PKvPixel px = FImage.GetPixels(x, y);
    // The search reads the pixel itself: a copy would be one more store and
    // load for the next pixel to wait on.
    const int i = FNearest->Find(px->GetLinRGB(), AStart);
    const TKvLinRGBColor old = px->GetLinRGB();
    FResult.SetPixel(x, y, i);
    if (FTarget) FTarget->SetPixel(x, y, i);
    const TKvLinRGBColor& c = FColors[size_t(i)];
    // Not a distance: the three squares go to the error total one by one.
    const double dr = old.R - c.R, dg = old.G - c.G, db = old.B - c.B;
    ATerms[0] = dr * dr;
    ATerms[1] = dg * dg;
    ATerms[2] = db * db;
    px->SetLinRGB(c);
    const TKvLinRGBColor e = ScaledError(old, c, S.Strength);
    const bool inside = x >= FReach && x + FReach < FWidth && y + FDepth < FHeight;
    const ptrdiff_t along = FImage.GetMirror() ? -1 : 1;
    for (int t = 0; t < int(ATaps); ++t) {
      const TKvDitherTap& tap = FKernel->Taps[t];
      if (!inside) {
        const int nx = x + tap.DX, ny = y + tap.DY;
        if (nx < 0 || nx >= FWidth || ny >= FHeight) continue;
      }
      const PKvPixel q = px + (tap.DY * ptrdiff_t(FWidth) + tap.DX * along);
      const double w = tap.W;
      TKvLinRGBColor v = q->GetLinRGB();
      v.R += FDivide(e.R * w);
      v.G += FDivide(e.G * w);
      v.B += FDivide(e.B * w);
      q->SetLinRGB(v);
    }
  }

  // Runs AWork(step) with the pixel step that fits the conversion.
  template <class TWork>
  void WithStep(const TWork& AWork) {
    if (!FOwn) {
      AWork([this](int x, int y, TKvNearestStart& AStart, double* ATerms) { ScanPixel(x, y, AStart, ATerms); });
    } else if (FKernel && FKernel->Count == 4) {
      AWork([this](int x, int y, TKvNearestStart& AStart, double* ATerms) {
        ScanOwnPixel(std::integral_constant<int, 4>{}, x, y, AStart, ATerms);
      });
    } else {
      const int taps = FKernel ? FKernel->Count : 0;
      AWork([this, taps](int x, int y, TKvNearestStart& AStart, double* ATerms) {
        ScanOwnPixel(taps, x, y, AStart, ATerms);
      });
    }
  }

  TKvImage& FImage;
  bool* FAbort;
  const TScanSettings& S;
  TKvData* FTarget;
  TKvPalette& FPalette;
  TKvPalette256* FDisplayPalette;
  TKvPalette& FShown;  // the display palette when there is one
  TKvBitmap& FResult;
  const int FWidth, FHeight;
  std::unique_ptr<TKvNearestLinRGB> FNearest;
  const TKvDitherKernel* FKernel;
  const TKvKernelDivisor FDivide;
  bool FOwn = false;
  std::vector<TKvLinRGBColor> FColors;  // the palette's, for the own step
  int FReach = 0, FDepth = 0;           // the kernel's widest and deepest tap
};

}  // namespace

std::unique_ptr<TKvBitmap> TKvImage::ConvertIndexed(bool* AAbort, TKvDestEngineOptions& AOptions, TKvData* ATarget,
                                                    TKvPalette& APalette, TKvPalette256* ADisplayPalette) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const TScanSettings s(AOptions);
  if (s.Gray) MakeGray();
  FErrorTotal = 0;
  TKvPalette& p = ADisplayPalette ? static_cast<TKvPalette&>(*ADisplayPalette) : APalette;
  std::unique_ptr<TKvBitmap> result = CreateIndexedBitmap(FWidth, FHeight, &p, false);
  FMirror = false;
  TKvIndexedScan scan(*this, AAbort, s, ATarget, APalette, ADisplayPalette, *result);
  TKvRoutineProgress progress(FHeight);
  // Without serpentine scan, on a target of whole rows, the rows run as a
  // wavefront wherever that pays.
  const int lag = KvWavefrontLag(s.Method, 1);
  if (!s.Serpentine && !ATarget && lag >= 0)
    scan.ScanWavefront(lag, progress);
  else
    scan.ScanRows(progress);
  return result;
}

std::unique_ptr<TKvBitmap> TKvImage::ConvertRGB(bool* AAbort, TKvDestEngineOptions& AOptions, TKvPalette& APalette) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const TScanSettings s(AOptions);
  std::unique_ptr<TKvBitmap> result = std::make_unique<TKvBitmap24>(FWidth, FHeight);
  FMirror = false;
  TKvRoutineProgress progress(FHeight);
  for (int y = 0; y < FHeight; ++y) {
    result->MirrorX = FMirror;
    for (int x = 0; x < FWidth; ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = GetPixels(x, y);
      const int i = APalette.FindNearestByMetric(s.Metric, *px);
      result->SetPixel(x, y, static_cast<int>(APalette.GetRGBQuad(i)));
      const TKvLinRGBColor old = px->GetLinRGB();
      const TKvLinRGBColor c = APalette.GetLinRGB(i);
      px->SetLinRGB(c);
      DiffuseError(x, y, s.Method, ScaledError(old, c, s.Strength));
    }
    progress.Step(y + 1);
    if (s.Serpentine) FMirror = !FMirror;
  }
  result->MirrorX = false;
  return result;
}

std::unique_ptr<TKvBitmap> TKvImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions, TKvPalette& APalette,
                                             TKvPalette256* ADisplayPalette) {
  TKvPalette& p = ADisplayPalette ? static_cast<TKvPalette&>(*ADisplayPalette) : APalette;
  if (p.GetCount() <= 256) return ConvertIndexed(AAbort, AOptions, nullptr, APalette, ADisplayPalette);
  return ConvertRGB(AAbort, AOptions, p);
}

std::unique_ptr<TKvBitmap> TKvImage::DoConvertBW(bool* AAbort, TKvDestEngineOptions& AOptions, TKvData* ATarget,
                                                 TKvPalette* APalette, int ADarkIndex, int ALightIndex, bool ABits) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const TScanSettings s(AOptions);
  MakeGray();
  std::unique_ptr<TKvBitmap> result = APalette ? CreateIndexedBitmap(FWidth, FHeight, APalette, false)
                                               : std::make_unique<TKvBitmap1>(FWidth, FHeight, nullptr);
  FMirror = false;
  TKvRoutineProgress progress(FHeight);
  for (int y = 0; y < FHeight; ++y) {
    result->MirrorX = FMirror;
    if (ATarget) ATarget->MirrorX = FMirror;
    for (int x = 0; x < FWidth; ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = GetPixels(x, y);
      const double g = px->GetLinGray();
      const bool light = g >= 0.5;
      const int index = light ? ALightIndex : ADarkIndex;
      const double level = light ? 1 : 0;
      result->SetPixel(x, y, index);
      if (ATarget) ATarget->SetPixel(x, y, ABits ? (light ? 1 : 0) : index);
      px->SetLinGray(level);
      DiffuseGrayError(x, y, s.Method, (g - level) * s.Strength);
    }
    progress.Step(y + 1);
    if (s.Serpentine) FMirror = !FMirror;
  }
  result->MirrorX = false;
  if (ATarget) ATarget->MirrorX = false;
  return result;
}

std::unique_ptr<TKvBitmap> TKvImage::ConvertBW(bool* AAbort, TKvDestEngineOptions& AOptions, TKvData* ATarget,
                                               TKvPalette* APalette, int ADarkIndex, int ALightIndex) {
  return DoConvertBW(AAbort, AOptions, ATarget, APalette, ADarkIndex, ALightIndex, false);
}

std::unique_ptr<TKvBitmap> TKvImage::ConvertBWBits(bool* AAbort, TKvDestEngineOptions& AOptions, TKvData* ATarget,
                                                   TKvPalette* APalette, int ADarkIndex, int ALightIndex) {
  return DoConvertBW(AAbort, AOptions, ATarget, APalette, ADarkIndex, ALightIndex, true);
}

namespace {

// The steps of DitherToPalette for one row, on whichever picture holds it:
// the palette's search and the sRGB bytes of its colours worked out once
// for ASearches pixels.
class TKvRowsToPalette {
public:
  TKvRowsToPalette(TKvDestEngineOptions& AOptions, TKvPalette& APalette, int64_t ASearches)
      : S(AOptions), FPalette(APalette) {
    auto* palette256 = dynamic_cast<TKvPalette256*>(&APalette);
    if (palette256 && !S.Gray && S.Metric == cmLinearRGB)
      FNearest = std::make_unique<TKvNearestLinRGB>(*palette256, ASearches);
    // The sRGB bytes of each colour of a small palette, worked out once: a
    // pixel set to a colour takes them along, so collecting the colours reads
    // them instead of converting every pixel back.
    if (palette256) {
      FStdOf.resize(static_cast<size_t>(palette256->GetCount()));
      for (int i = 0; i < palette256->GetCount(); ++i) {
        const TKvLinRGBColor& c = palette256->GetLinRGB(i);
        FStdOf[static_cast<size_t>(i)] = {LinToStdByte(c.R), LinToStdByte(c.G), LinToStdByte(c.B)};
      }
    }
  }

  // Row AY of AImage, in the direction of its mirror flag.
  void Dither(TKvImage& AImage, int AY, bool* AAbort) {
    for (int x = 0; x < AImage.GetWidth(); ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = AImage.GetPixels(x, AY);
      const int i = S.Gray     ? FPalette.FindNearestByGray(*px)
                    : FNearest ? FNearest->Find(px->GetLinRGB())
                               : FPalette.FindNearestByMetric(S.Metric, *px);
      const TKvLinRGBColor old = px->GetLinRGB();
      TKvLinRGBColor c = FPalette.GetLinRGB(i);
      AImage.AddError(old, c);
      if (FStdOf.empty())
        px->SetLinRGB(c);
      else
        px->SetLinRGB(c, FStdOf[static_cast<size_t>(i)]);
      if (S.Gray) {
        const double g = FPalette.GetLinGray(i);
        c = TKvLinRGBColor{g, g, g};
      }
      AImage.DiffuseError(x, AY, S.Method, ScaledError(old, c, S.Strength));
    }
  }

  const TScanSettings S;

private:
  TKvPalette& FPalette;
  std::unique_ptr<TKvNearestLinRGB> FNearest;
  std::vector<TKvStdRGBColor> FStdOf;
};

// How many rows below its own a pixel's error reaches.
int DitherReach(TKvDitherMethod AMethod) {
  const TKvDitherKernel* kernel = GetDitherKernel(AMethod);
  int reach = 0;
  for (int t = 0; kernel && t < kernel->Count; ++t) reach = std::max(reach, int(kernel->Taps[t].DY));
  return reach;
}

}  // namespace

void TKvImage::DitherToPalette(bool* AAbort, TKvDestEngineOptions& AOptions, TKvPalette& APalette, bool AMirror,
                               TKvPalette256* ACollect) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  TKvRowsToPalette rows(AOptions, APalette, static_cast<int64_t>(FWidth) * FHeight);
  if (rows.S.Gray) MakeGray();
  FErrorTotal = 0;
  FMirror = AMirror;
  // One look-up of the colours collected for all rows: only the rows add
  // to ACollect while the dither runs.
  std::optional<TKvUniqueColors> collect;
  if (ACollect) collect.emplace(*ACollect);
  TKvRoutineProgress progress(FHeight);
  for (int y = 0; y < FHeight; ++y) {
    rows.Dither(*this, y, AAbort);
    if (collect) CollectRow(*collect, y);
    progress.Step(y + 1);
    if (rows.S.Serpentine) FMirror = !FMirror;
  }
}

void TKvImage::CollectDitheredColors(bool* AAbort, TKvDestEngineOptions& AOptions, TKvPalette& APalette,
                                     const std::vector<TKvPalette256*>& ACollect, int ARows) {
  const int rowCount = ARows == 0 ? FHeight : ARows;
  if (rowCount < 0 || rowCount > FHeight || IsPacked()) RaiseInternalError();
  if (FWidth <= 0 || rowCount == 0) return;
  TKvRowsToPalette rows(AOptions, APalette, static_cast<int64_t>(FWidth) * rowCount);
  // The band holds the rows being dithered and the rows their error reaches;
  // a row is read in (with the colour fixes the whole copy would have had)
  // before any error reaches it, and the rows the error of the last ones
  // reaches move up when the next rows come in. Rows past the last one
  // receive error that nothing reads, as a copy of only the first rows drops it.
  const int reach = DitherReach(rows.S.Method);
  const size_t rowBytes = static_cast<size_t>(FWidth) * sizeof(TKvPixel);
  const int step = std::max(8, static_cast<int>((size_t(1) << 20) / rowBytes));
  TKvImage band(FWidth, step + reach);
  auto readRows = [&](int AFirst, int AAt, int ACount) {
    const int n = std::min(ACount, rowCount - AFirst);
    if (n <= 0) return;
    PKvPixel to = band.FPixels + static_cast<ptrdiff_t>(AAt) * FWidth;
    std::memcpy(static_cast<void*>(to), FPixels + static_cast<ptrdiff_t>(AFirst) * FWidth, rowBytes * size_t(n));
    AdjustPixels(to, static_cast<int64_t>(n) * FWidth, AOptions.LightnessFix, AOptions.SaturationFix);
    if (rows.S.Gray)
      for (int64_t i = 0; i < static_cast<int64_t>(n) * FWidth; ++i) to[i].MakeGray();
  };
  std::vector<std::unique_ptr<TKvUniqueColors>> collect;
  for (TKvPalette256* palette : ACollect) collect.push_back(std::make_unique<TKvUniqueColors>(*palette));
  TKvRoutineProgress progress(rowCount);
  readRows(0, 0, step + reach);
  for (int first = 0; first < rowCount; first += step) {
    if (first > 0) {
      std::memmove(static_cast<void*>(band.FPixels), band.FPixels + static_cast<ptrdiff_t>(step) * FWidth,
                   rowBytes * size_t(reach));
      readRows(first + reach, reach, step);
    }
    for (int y = first; y < std::min(first + step, rowCount); ++y) {
      rows.Dither(band, y - first, AAbort);
      for (const auto& colors : collect) band.CollectRow(*colors, y - first);
      progress.Step(y + 1);
      if (rows.S.Serpentine) band.FMirror = !band.FMirror;
    }
  }
}

void TKvImage::DitherRegion(bool* AAbort, TKvDestEngineOptions& AOptions, TKvPalette256* APalette, int AWidth,
                            int AHeight) {
  TKvPalette256& pal = APalette ? *APalette : *AOptions.GetPalette();
  const TScanSettings s(AOptions);
  if (s.Gray) MakeGray();
  FErrorTotal = 0;
  const int w = AWidth == 0 ? FWidth : AWidth;
  const int h = AHeight == 0 ? FHeight : AHeight;
  const bool ordered = s.Method == KvOrderedDitherMethod;
  FMirror = false;
  TKvRoutineProgress progress(h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = GetPixels(x, y);
      if (ordered) AddOrderedDitherOffset(*px, x, y);
      const int i = s.Gray ? pal.FindNearestByGray(*px) : pal.FindNearestByMetric(s.Metric, *px);
      PKvColor entry = pal.GetPColor(i);
      const TKvLinRGBColor old = px->GetLinRGB();
      TKvLinRGBColor c = entry->GetLinRGB();
      AddError(old, c);
      px->SetLinRGB(c);
      if (s.Gray) {
        const double g = entry->GetLinGray();
        c = TKvLinRGBColor{g, g, g};
      }
      DiffuseError(x, y, s.Method, ScaledError(old, c, s.Strength));
    }
    progress.Step(y + 1);
    if (s.Serpentine) FMirror = !FMirror;
  }
}

int KvWavefrontLag(TKvDitherMethod AMethod, int AUnitWidth) {
  const TKvDitherKernel* kernel = GetDitherKernel(AMethod);
  if (!kernel) return 0;
  int reach = 0;
  for (int t = 0; t < kernel->Count; ++t) {
    const TKvDitherTap& tap = kernel->Taps[t];
    if (tap.DY < 0 || (tap.DY == 0 && tap.DX <= 0)) return -1;
    reach = std::max(reach, std::abs(tap.DX));
  }
  return (2 * reach + AUnitWidth - 1) / AUnitWidth;
}
