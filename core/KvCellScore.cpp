// The scratch picture of a cell search: a candidate palette dithered over a
// cell and scored, one candidate at a time or one per vector lane, and the
// lower bounds that rule candidates out before they are dithered.
#include "core/KvCellImage.h"

#include "core/KvColorDistance.h"
#include "core/KvDither.h"
#include "core/KvTuning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// ---------------------------------------------------------------------------
// Scratch picture

TKvCellHelper::TKvCellHelper(TKvBaseCellImage& AOwner)
    : TKvImage(AOwner.GetCellWidth() + 2, AOwner.GetCellHeight() + 2),
      FOwner(&AOwner),
      FCompact(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight)) {}

const TKvLinRGBColor& TKvCellHelper::Source(int X, int Y) {
  if (FBand) return FBand[static_cast<ptrdiff_t>(Y - FBandTop) * FBandWidth + X];
  return FOwner->GetPixels(X, Y)->GetLinRGB();
}

void TKvCellHelper::LoadCell(const TRect& ARect) {
  const int64_t n = static_cast<int64_t>(FWidth) * FHeight;
  for (int64_t i = 0; i < n; ++i) FPixels[i].SetLinGray(0);
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x)
      GetPixels(x - ARect.Left, y - ARect.Top)->SetLinRGB(Source(x, y));
}

double TKvCellHelper::CellError(const TRect& ARect) {
  double sum = 0;
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      const TKvLinRGBColor a = Source(x, y);
      const TKvLinRGBColor b = GetPixels(x - ARect.Left, y - ARect.Top)->GetLinRGB();
      sum += LinSqrDist(a, b);
    }
  return sum;
}

namespace {

// The places of the two columns right of an AW x AH cell and of the two rows
// below it, in the order their squares are added.
template <class TVisit>
inline void ForEachBorderPlace(int AW, int AH, const TVisit& AVisit) {
  for (int y = 0; y < AH; ++y) {
    AVisit(AW, y);
    AVisit(AW + 1, y);
  }
  for (int y = AH; y < AH + 2; ++y)
    for (int x = 0; x < AW + 2; ++x) AVisit(x, y);
}

}  // namespace

double TKvCellHelper::BorderError(const TRect& ARect) {
  double sum = 0;
  ForEachBorderPlace(ARect.Width(), ARect.Height(), [&](int x, int y) {
    const TKvLinRGBColor v = GetPixels(x, y)->GetLinRGB();
    sum += LinSqrNorm(v.R, v.G, v.B);
  });
  return sum;
}

namespace {

// A colour record's setter stores a new linear value (dropping its cached
// gray) only when it differs.
inline void StoreLin(double& R, double& G, double& B, bool& GrayValid, double NR, double NG, double NB) {
  if (R == NR && G == NG && B == NB) return;
  R = NR;
  G = NG;
  B = NB;
  GrayValid = false;
}

}  // namespace

double TKvCellHelper::CompactScore(const TRect& ARect, TKvDestEngineOptions& AOptions, TKvPalette256& APalette,
                                   const bool* AAbort) {
  if (Aborted(AAbort)) Abort();
  FEntries.clear();
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvLinRGBColor& v = APalette.Colors[i].GetLinRGB();
    FEntries.push_back({v.R, v.G, v.B, APalette.Colors[i].GetLinGray(), 0});
  }
  LoadSource(ARect);
  return CompactScore(ARect, AOptions, FEntries.data(), APalette.Count);
}

void TKvCellHelper::LoadSource(const TRect& ARect) {
  FSource.clear();
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) FSource.push_back(Source(x, y));
}

double TKvCellHelper::CompactScore(const TRect& ARect, const TKvDestEngineOptions& AOptions,
                                   const TKvCellSearchEntry* AEntries, int ACount, double ALimit, bool AEqualWins) {
  return AOptions.UseAsGrayPalette ? CompactScoreOf<true>(ARect, AOptions, AEntries, ACount, ALimit, AEqualWins)
                                   : CompactScoreOf<false>(ARect, AOptions, AEntries, ACount, ALimit, AEqualWins);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The most pixels and colours PairBounds16 takes.
constexpr size_t KvPairBoundPixels = 64;
constexpr size_t KvPairBoundColors = 16;

bool CanPairBounds() {
  static const bool can = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return can;
}

// PairBounds16's distances of APixels pixels to the colours 0..7 (ALo) and
// 8..15 (AHi) in the table's layout, colour by colour, for the other readers.
[[gnu::target("avx512f,avx512vl")]] void LayOutDistances(const __m512d* ALo, const __m512d* AHi, size_t AColors,
                                                         size_t APixels, double* ADistances) {
  for (size_t c = 0; c < AColors; ++c) {
    alignas(64) double row[8];
    for (size_t p = 0; p < APixels; ++p) {
      _mm512_store_pd(row, c < 8 ? ALo[p] : AHi[p]);
      ADistances[c * APixels + p] = row[c % 8];
    }
  }
}

// Eight pairs of a table from AK on: their colours and the lanes of those
// up to ATo that are enabled.
struct TKvPairGroup {
  __m512i A, B;
  __mmask8 Enabled;
};

[[gnu::target("avx512f,avx512vl")]] inline TKvPairGroup PairGroup(const int32_t* AA, const int32_t* AB,
                                                                  const uint8_t* AEnabled, int AK, int ATo) {
  TKvPairGroup g{_mm512_setzero_si512(), _mm512_setzero_si512(), 0};
  if (AK > ATo) return g;
  const int n = std::min(8, ATo - AK + 1);
  const __mmask8 lanes = static_cast<__mmask8>((1u << n) - 1);
  uint64_t flags = 0;
  std::memcpy(&flags, AEnabled + AK, static_cast<size_t>(n));
  const __m512i f = _mm512_maskz_cvtepu8_epi64(0xFF, _mm_cvtsi64_si128(static_cast<long long>(flags)));
  g.Enabled = _mm512_test_epi64_mask(f, f) & lanes;
  g.A = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_maskz_loadu_epi32(lanes, AA + AK));
  g.B = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_maskz_loadu_epi32(lanes, AB + AK));
  return g;
}

// The bounds of two groups: per lane, the lesser distance of its pair's
// two colours (the second only when it is less), added pixel by pixel in
// scan order. APixelsFixed: the count of pixels known when compiled, or 0.
template <size_t APixelsFixed>
[[gnu::target("avx512f,avx512vl"), gnu::always_inline]] inline void PairSums(const __m512d* ALo, const __m512d* AHi,
                                                                             size_t APixels, const TKvPairGroup& AG0,
                                                                             const TKvPairGroup& AG1, __m512d& ASum0,
                                                                             __m512d& ASum1) {
  const size_t pixels = APixelsFixed ? APixelsFixed : APixels;
  __m512d sum0 = _mm512_setzero_pd(), sum1 = _mm512_setzero_pd();
  for (size_t p = 0; p < pixels; ++p) {
    const __m512d a0 = _mm512_permutex2var_pd(ALo[p], AG0.A, AHi[p]);
    const __m512d b0 = _mm512_permutex2var_pd(ALo[p], AG0.B, AHi[p]);
    sum0 = _mm512_add_pd(sum0, _mm512_maskz_min_pd(0xFF, b0, a0));
    const __m512d a1 = _mm512_permutex2var_pd(ALo[p], AG1.A, AHi[p]);
    const __m512d b1 = _mm512_permutex2var_pd(ALo[p], AG1.B, AHi[p]);
    sum1 = _mm512_add_pd(sum1, _mm512_maskz_min_pd(0xFF, b1, a1));
  }
  ASum0 = sum0;
  ASum1 = sum1;
}

// TKvCellHelper::Bounds for a table whose candidates have one or two of at
// most 16 colours: the same distances and the same sums, eight candidates in
// the lanes of a vector. Each pixel's distances to the 16 colours fill two
// vectors, from which a lane picks its candidate's two; the lesser is taken
// as the plain loop takes it (the second only when it is less).
[[gnu::target("avx512f,avx512vl")]] bool PairBounds16(const TKvLinRGBColor* ASource, size_t APixels,
                                                      const TKvCellSearchTable& ATable, int AFrom, int ATo,
                                                      const uint8_t* AEnabled, double* ADistances,
                                                      double* ABounds, bool AAllDistances) {
  const size_t colors = ATable.Colors.size();
  alignas(64) double cr[KvPairBoundColors] = {}, cg[KvPairBoundColors] = {}, cb[KvPairBoundColors] = {};
  for (size_t c = 0; c < colors; ++c) {
    cr[c] = ATable.Colors[c].R;
    cg[c] = ATable.Colors[c].G;
    cb[c] = ATable.Colors[c].B;
  }
  __m512d lo[KvPairBoundPixels], hi[KvPairBoundPixels];
  for (size_t p = 0; p < APixels; ++p) {
    const TKvLinRGBColor& a = ASource[p];
    const __m512d ar = _mm512_set1_pd(a.R), ag = _mm512_set1_pd(a.G), ab = _mm512_set1_pd(a.B);
    for (int half = 0; half < 2; ++half) {
      const __m512d dr = _mm512_sub_pd(ar, _mm512_load_pd(cr + 8 * half));
      const __m512d dg = _mm512_sub_pd(ag, _mm512_load_pd(cg + 8 * half));
      const __m512d db = _mm512_sub_pd(ab, _mm512_load_pd(cb + 8 * half));
      const __m512d d =
          _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dr, dr), _mm512_mul_pd(dg, dg)), _mm512_mul_pd(db, db));
      (half == 0 ? lo : hi)[p] = d;
    }
  }
  if (AAllDistances) LayOutDistances(lo, hi, colors, APixels, ADistances);
  const int32_t* ia = ATable.PairA.data();
  const int32_t* ib = ATable.PairB.data();
  // Two groups of eight at a time: their sums are two chains the processor
  // runs side by side.
  for (int k = AFrom; k <= ATo; k += 16) {
    const TKvPairGroup g0 = PairGroup(ia, ib, AEnabled, k, ATo);
    const TKvPairGroup g1 = PairGroup(ia, ib, AEnabled, k + 8, ATo);
    if (!(g0.Enabled | g1.Enabled)) continue;
    __m512d sum0, sum1;
    if (APixels == 8)
      PairSums<8>(lo, hi, 8, g0, g1, sum0, sum1);
    else
      PairSums<0>(lo, hi, APixels, g0, g1, sum0, sum1);
    for (int half = 0; half < 2; ++half) {
      const TKvPairGroup& g = half == 0 ? g0 : g1;
      const __m512d sum = half == 0 ? sum0 : sum1;
      if (_mm512_cmp_pd_mask(sum, sum, _CMP_UNORD_Q) & g.Enabled) {
        // The search falls back to scores that read them.
        if (!AAllDistances) LayOutDistances(lo, hi, colors, APixels, ADistances);
        return false;
      }
      _mm512_mask_storeu_pd(ABounds + (k + 8 * half - AFrom), g.Enabled, sum);
    }
  }
  return true;
}
#endif

}  // namespace

bool TKvCellHelper::Bounds(const TKvCellSearchTable& ATable, int AFrom, int ATo, const uint8_t* AEnabled,
                           std::vector<double>& ABounds, bool ADistances) {
  const size_t pixels = FSource.size();
  const size_t colors = ATable.Colors.size();
  FDistances.resize(colors * pixels);
  ABounds.assign(static_cast<size_t>(ATo - AFrom + 1), 0.0);
#if defined(__x86_64__) || defined(__i386__)
  if (!ATable.PairA.empty() && colors <= KvPairBoundColors && pixels <= KvPairBoundPixels && CanPairBounds())
    return PairBounds16(FSource.data(), pixels, ATable, AFrom, ATo, AEnabled, FDistances.data(), ABounds.data(),
                        ADistances);
#endif
  // Colour by colour, its distance to every pixel in scan order.
  for (size_t c = 0; c < colors; ++c) {
    const TKvLinRGBColor& b = ATable.Colors[c];
    double* d = &FDistances[c * pixels];
    for (size_t p = 0; p < pixels; ++p) {
      d[p] = LinSqrDist(FSource[p], b);
    }
  }
  for (int k = AFrom; k <= ATo; ++k) {
    if (!AEnabled[k]) continue;
    const int n = ATable.GetCount(k);
    if (n == 0) return false;
    const TKvCellSearchEntry* e = ATable.GetEntries(k);
    const double* d0 = &FDistances[static_cast<size_t>(e[0].Color) * pixels];
    double sum = 0;
    if (n == 2) {
      const double* d1 = &FDistances[static_cast<size_t>(e[1].Color) * pixels];
      for (size_t p = 0; p < pixels; ++p) sum += d1[p] < d0[p] ? d1[p] : d0[p];
    } else {
      for (size_t p = 0; p < pixels; ++p) {
        double m = d0[p];
        for (int j = 1; j < n; ++j) {
          const double v = FDistances[static_cast<size_t>(e[j].Color) * pixels + p];
          if (v < m) m = v;
        }
        sum += m;
      }
    }
    if (sum != sum) return false;
    ABounds[static_cast<size_t>(k - AFrom)] = sum;
  }
  return true;
}

namespace {

// The steps of CompactScoreOf. The scratch pixels come as TPixel (a pixel
// of the helper's scratch picture); AGray says whether the search is a gray
// one, for which a pixel's cached gray matters: without one, a store is a
// plain store.
template <bool AGray, class TPixel>
inline void StoreCompact(TPixel& p, double R, double G, double B) {
  if constexpr (AGray) {
    StoreLin(p.R, p.G, p.B, p.GrayValid, R, G, B);
  } else {
    p.R = R;
    p.G = G;
    p.B = B;
  }
}

template <class TPixel>
inline double CompactGrayOf(TPixel& p) {
  if (!p.GrayValid) {
    p.Gray = LinGrayOf(TKvLinRGBColor{p.R, p.G, p.B});
    p.GrayValid = true;
  }
  return p.Gray;
}

// LoadCell: black everywhere (a gray of 0), then the cell's ABw x ABh pixels
// ASource into the scratch picture of AW pixels a row; a gray search makes
// every pixel gray.
template <bool AGray, class TPixel>
inline void LoadCompactCell(TPixel* px, size_t ACount, int AW, const std::vector<TKvLinRGBColor>& ASource, int ABw,
                     int ABh) {
  for (size_t i = 0; i < ACount; ++i) px[i] = TPixel{0, 0, 0, 0, true};
  for (int y = 0; y < ABh; ++y)
    for (int x = 0; x < ABw; ++x) {
      const TKvLinRGBColor& v = ASource[static_cast<size_t>(y * ABw + x)];
      StoreCompact<AGray>(px[y * AW + x], v.R, v.G, v.B);
    }
  if constexpr (AGray)
    for (size_t i = 0; i < ACount; ++i) {
      TPixel& p = px[i];
      const double g = CompactGrayOf(p);
      StoreCompact<AGray>(p, g, g, g);
      p.Gray = g;
      p.GrayValid = true;
    }
}

// Per loaded pixel, the least distance to the candidate's colours (ARest):
// the bound's term of a pixel still to come. False when a colour is not one
// of the bounds' table.
bool CompactBoundTerms(const std::vector<double>& ADistances, size_t APixels, const TKvCellSearchEntry* AEntries,
                       int ACount, double* ARest) {
  const size_t colors = ADistances.size() / std::max<size_t>(APixels, 1);
  for (size_t p = 0; p < APixels; ++p) {
    double m = 0;
    for (int i = 0; i < ACount; ++i) {
      const size_t c = static_cast<size_t>(AEntries[i].Color);
      if (c >= colors) return false;
      const double v = ADistances[c * APixels + p];
      if (i == 0 || v < m) m = v;
    }
    ARest[p] = m;
  }
  return true;
}

// The nearest of the candidate's ACount colours to scratch pixel p (the
// first on ties), by gray in a gray search.
template <bool AGray, class TPixel>
inline int NearestCompactEntry(TPixel& p, const TKvCellSearchEntry* AEntries, int ACount) {
  int best = 0;
  if constexpr (AGray) {
    const double g = CompactGrayOf(p);
    if (ACount > 1) {
      double bestD = std::fabs(AEntries[0].Gray - g);
      for (int i = 1; i < ACount; ++i) {
        const double d = std::fabs(AEntries[i].Gray - g);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
    }
  } else {
    auto dist = [&](int i) {
      const TKvCellSearchEntry& e = AEntries[i];
      return LinSqrDist(e.R, e.G, e.B, p.R, p.G, p.B);
    };
    double bestD = dist(0);
    for (int i = 1; i < ACount; ++i) {
      const double d = dist(i);
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    }
  }
  return best;
}

// What the dither of a candidate reads at every pixel: the scratch picture
// of W x H pixels and the kernel with its weights.
struct TKvCompactDither {
  int W, H;
  bool Ordered;
  double Strength;
  const TKvDitherKernel* Kernel;
  TKvKernelDivisor Divide;
  // A kernel repeats its few weights: each share e * w / D is worked out
  // once per weight and pixel, the same value every tap of that weight would
  // get.
  TKvKernelWeights Weights;

  // Spreads the error of pixel (x, y) (mirrored on a mirrored row), which
  // was AOld and became AC, to the scratch pixels px its kernel reaches.
  template <bool AGray, class TPixel>
  inline void Spread(TPixel* px, int x, int y, bool AMirror, const TKvLinRGBColor& AOld,
                     const TKvLinRGBColor& AC) const {
    const double er = (AOld.R - AC.R) * Strength, eg = (AOld.G - AC.G) * Strength,
                 eb = (AOld.B - AC.B) * Strength;
    double sr[KvMaxDitherTaps], sg[KvMaxDitherTaps], sb[KvMaxDitherTaps];
    for (int j = 0; j < Weights.Count; ++j) {
      const double wt = Weights.Weights[j];
      sr[j] = Divide(er * wt);
      sg[j] = Divide(eg * wt);
      sb[j] = Divide(eb * wt);
    }
    for (int t = 0; t < Kernel->Count; ++t) {
      const TKvDitherTap& tap = Kernel->Taps[t];
      const int nx = x + tap.DX, ny = y + tap.DY;
      if (nx < 0 || nx >= W || ny >= H) continue;
      TPixel& q = px[ny * W + (AMirror ? W - 1 - nx : nx)];
      const int j = Weights.WeightOf[t];
      StoreCompact<AGray>(q, q.R + sr[j], q.G + sg[j], q.B + sb[j]);
    }
  }
};

// CellError: the squared distances of the cell's ABw x ABh pixels ASource to
// the scratch pixels px (AW a row), in scan order.
template <class TPixel>
inline double CompactCellError(const TPixel* px, int AW, const std::vector<TKvLinRGBColor>& ASource, int ABw, int ABh) {
  double cell = 0;
  for (int y = 0; y < ABh; ++y)
    for (int x = 0; x < ABw; ++x) {
      const TKvLinRGBColor& a = ASource[static_cast<size_t>(y * ABw + x)];
      const TPixel& b = px[y * AW + x];
      cell += LinSqrDist(a.R, a.G, a.B, b.R, b.G, b.B);
    }
  return cell;
}

// BorderError: the squares of the scratch pixels of the two columns right
// of the cell and the two rows below it, added to ABorder.
template <class TPixel>
inline double CompactBorderError(const TPixel* px, int AW, int ABw, int ABh, double ABorder) {
  ForEachBorderPlace(ABw, ABh, [&](int x, int y) {
    const TPixel& v = px[y * AW + x];
    ABorder += LinSqrNorm(v.R, v.G, v.B);
  });
  return ABorder;
}

}  // namespace

template <bool AGray>
double TKvCellHelper::CompactScoreOf(const TRect& ARect, const TKvDestEngineOptions& AOptions,
                                     const TKvCellSearchEntry* AEntries, int ACount, double ALimit,
                                     bool AEqualWins) {
  const int W = FWidth, H = FHeight;
  TCompactPixel* px = FCompact.data();
  const int bw = ARect.Width(), bh = ARect.Height();
  LoadCompactCell<AGray>(px, FCompact.size(), W, FSource, bw, bh);

  // DitherRegion.
  const TKvDitherKernel* kernel = GetDitherKernel(AOptions.DitherMethod);
  const TKvCompactDither dither{W,
                                H,
                                AOptions.DitherMethod == KvOrderedDitherMethod,
                                AOptions.ErrorDiffusion / 100.0,
                                kernel,
                                TKvKernelDivisor(kernel ? kernel->D : 1),
                                kernel ? *GetKernelWeights(AOptions.DitherMethod) : TKvKernelWeights{}};
  const bool serpentine = AOptions.Serpentine;
  const int w = bw == 0 ? W : bw;
  const int h = bh == 0 ? H : bh;
  // A pixel of the cell is final once the plain scan has passed it: its term
  // of the cell error is known then, in the order the error sums them. With
  // the bound's term of every pixel still to come, that sum never exceeds
  // the score (rounding is monotone).
  const bool limited = ALimit != kNoLimit && !serpentine;
  const size_t pixels = FSource.size();
  double* rest = nullptr;
  if (limited) {
    FRest.resize(pixels);
    rest = FRest.data();
    if (!CompactBoundTerms(FDistances, pixels, AEntries, ACount, rest)) return kNoLimit;
  }
  auto lost = [&](double ASum) { return ASum > ALimit || (ASum == ALimit && !AEqualWins); };
  double cellSum = 0;
  size_t done = 0;
  bool mirror = false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      TCompactPixel& p = px[y * W + (mirror ? W - 1 - x : x)];
      if (dither.Ordered) {
        const double o = OrderedDitherOffset(x, y);
        StoreCompact<AGray>(p, p.R + o, p.G + o, p.B + o);
      }
      const TKvCellSearchEntry& entry = AEntries[NearestCompactEntry<AGray>(p, AEntries, ACount)];
      const TKvLinRGBColor old{p.R, p.G, p.B};
      TKvLinRGBColor c{entry.R, entry.G, entry.B};
      StoreCompact<AGray>(p, c.R, c.G, c.B);
      if constexpr (AGray) c = TKvLinRGBColor{entry.Gray, entry.Gray, entry.Gray};
      if (!kernel) continue;
      dither.Spread<AGray>(px, x, y, mirror, old, c);
      if (limited && x < bw && y < bh) {
        const TKvLinRGBColor& a = FSource[done];
        cellSum += LinSqrDist(a.R, a.G, a.B, p.R, p.G, p.B);
        ++done;
        if (lost(cellSum)) return kNoLimit;
        // The whole bound of the rest once per row and at the last pixels.
        if (x == bw - 1 || pixels - done <= 2) {
          double all = cellSum;
          for (size_t q = done; q < pixels; ++q) all += rest[q];
          if (lost(all)) return kNoLimit;
        }
      }
    }
    if (serpentine) mirror = !mirror;
  }

  // CellError, then BorderError.
  const double cell = limited && done == pixels ? cellSum : CompactCellError(px, W, FSource, bw, bh);
  if (limited && lost(cell)) return kNoLimit;
  const double score = cell + CompactBorderError(px, W, bw, bh, 0.0);
  return limited && lost(score) ? kNoLimit : score;
}

// A kernel laid over a cell of Width x Height: its distinct weights; per
// cell pixel in scan order (from First[i] to First[i + 1]) the scratch
// places inside the cell its taps reach, each with the number of its weight;
// and per place of the border, in the order its square is added (from
// BorderFirst[b] to BorderFirst[b + 1]), the shares it receives in pixel
// order, each as pixel * WeightCount + weight. Row: the cell is one pixel
// tall and the kernel's only taps on its own row are one and two pixels
// ahead, with weights 0 and 1.
struct TKvCellTapPlan {
  int Width = -1;
  int Height = -1;
  int Method = -1;
  double Weights[KvMaxDitherTaps];
  int WeightCount = 0;
  bool Row = false;
  std::vector<int> First;
  std::vector<int> Places;
  std::vector<int> WeightOf;
  std::vector<int> BorderFirst;
  std::vector<int> BorderShares;
  // BorderShares in bytes, for pixels of BorderBytesOf bytes.
  std::vector<int> BorderBytes;
  int BorderBytesOf = 0;
};

namespace {

typedef double TKvLanes2 __attribute__((vector_size(16)));
typedef double TKvLanes4 __attribute__((vector_size(32)));
typedef double TKvLanes8 __attribute__((vector_size(64)));

template <class TV>
struct TKvLanePixel {
  TV R, G, B;
};

// The divisor of a kernel in every lane, and its reciprocal 1 / d rounded
// once.
template <class TV>
struct TKvLaneDivisor {
  TV D, Inverse;
};

#if defined(__x86_64__) || defined(__i386__)
// x / d for a divisor d that is a small integer but not a power of two,
// rounded exactly as the divide instruction rounds it, from one product and
// two fused ones, which cost a fraction of a division. q0 = x * (1 / d) lies
// within 1.5 ulp of x / d, so the remainder r = q0 * d - x is exact; q0 -
// r / d, taken as q0 - r * (1 / d), misses x / d by about 2^-53 ulp, while
// x / d lies at least ulp / 2d from every midpoint of two doubles (d has an
// odd factor), so the last rounding lands where the division does. The
// remainder is formed as q0 * d - x, not x - q0 * d, so that a zero keeps
// its sign: (-0) / d is -0. The identity needs x zero or of a size whose
// remainder is no subnormal and whose product cannot overflow
// (TameForFusedDivide), and the processor's fused multiply-add.
[[gnu::target("avx512f")]] inline void FusedDivide(TKvLanes8& AQ, const TKvLanes8& AX,
                                                   const TKvLaneDivisor<TKvLanes8>& AD) {
  const __m512d x = __builtin_bit_cast(__m512d, AX), d = __builtin_bit_cast(__m512d, AD.D),
                y = __builtin_bit_cast(__m512d, AD.Inverse);
  const __m512d q0 = _mm512_mul_pd(x, y);
  const __m512d r = _mm512_fmsub_pd(q0, d, x);
  AQ = __builtin_bit_cast(TKvLanes8, _mm512_fnmadd_pd(r, y, q0));
}

[[gnu::target("avx2,fma")]] inline void FusedDivide(TKvLanes4& AQ, const TKvLanes4& AX,
                                                    const TKvLaneDivisor<TKvLanes4>& AD) {
  const __m256d x = __builtin_bit_cast(__m256d, AX), d = __builtin_bit_cast(__m256d, AD.D),
                y = __builtin_bit_cast(__m256d, AD.Inverse);
  const __m256d q0 = _mm256_mul_pd(x, y);
  const __m256d r = _mm256_fmsub_pd(q0, d, x);
  AQ = __builtin_bit_cast(TKvLanes4, _mm256_fnmadd_pd(r, y, q0));
}

// The bits of the least and the greatest size the fused division takes
// (2^-900 and 2^1000): its remainder stays far above the subnormals, and
// d times a share far below the largest double.
constexpr uint64_t KvFusedDivideLeast = uint64_t{1023 - 900} << 52;
constexpr uint64_t KvFusedDivideGreatest = uint64_t{1023 + 1000} << 52;
// The bits of a double but its sign.
constexpr long long KvMagnitudeBits = static_cast<long long>(~(uint64_t{1} << 63));

// True when every lane of AE, and so AE times any weight from 1 to 2^20, is
// zero or a finite number the fused division takes. Sizes are compared as
// the bits of |e|, which order as the numbers do; infinities and NaNs lie
// above the greatest.
[[gnu::target("avx512f")]] inline bool TameForFusedDivide(const TKvLanes8& AE) {
  const __m512i u = _mm512_and_si512(__builtin_bit_cast(__m512i, AE), _mm512_set1_epi64(KvMagnitudeBits));
  const __m512i lo = _mm512_set1_epi64(static_cast<long long>(KvFusedDivideLeast));
  const __m512i hi = _mm512_set1_epi64(static_cast<long long>(KvFusedDivideGreatest));
  const __mmask8 small = _mm512_cmp_epu64_mask(u, lo, _MM_CMPINT_LT) & _mm512_test_epi64_mask(u, u);
  return (small | _mm512_cmp_epu64_mask(u, hi, _MM_CMPINT_NLE)) == 0;
}

[[gnu::target("avx2,fma")]] inline bool TameForFusedDivide(const TKvLanes4& AE) {
  // AVX2 compares signed 64-bit integers; |e|'s bits never have the top bit.
  const __m256i u = _mm256_and_si256(__builtin_bit_cast(__m256i, AE), _mm256_set1_epi64x(KvMagnitudeBits));
  const __m256i lo = _mm256_set1_epi64x(static_cast<long long>(KvFusedDivideLeast));
  const __m256i hi = _mm256_set1_epi64x(static_cast<long long>(KvFusedDivideGreatest));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i small = _mm256_andnot_si256(_mm256_cmpeq_epi64(u, zero), _mm256_cmpgt_epi64(lo, u));
  return _mm256_testz_si256(_mm256_or_si256(small, _mm256_cmpgt_epi64(u, hi)), _mm256_set1_epi64x(-1)) != 0;
}
#endif

// Whether every error a dither divided was tame (TameForFusedDivide), noted
// error by error without a branch and asked once at the end.
template <class TV>
struct TKvTameLanes {
  bool Tame = true;
  [[gnu::always_inline]] void Note(const TV&) {}
};

#if defined(__x86_64__) || defined(__i386__)
template <>
struct TKvTameLanes<TKvLanes4> {
  bool Tame = true;
  [[gnu::target("avx2,fma")]] void Note(const TKvLanes4& AE) { Tame = Tame & TameForFusedDivide(AE); }
};

// The greatest |e| and the least |e| - 1 by their bits (a zero wraps to the
// greatest number and never counts as small).
template <>
struct TKvTameLanes<TKvLanes8> {
  __m512i Most, Least;
  [[gnu::target("avx512f")]] TKvTameLanes() : Most(_mm512_setzero_si512()), Least(_mm512_set1_epi64(-1)) {}
  [[gnu::target("avx512f")]] void Note(const TKvLanes8& AE) {
    const __m512i u = _mm512_and_si512(__builtin_bit_cast(__m512i, AE), _mm512_set1_epi64(KvMagnitudeBits));
    Most = _mm512_mask_max_epu64(Most, 0xFF, Most, u);
    Least = _mm512_mask_min_epu64(Least, 0xFF, Least, _mm512_sub_epi64(u, _mm512_set1_epi64(1)));
  }
  [[gnu::target("avx512f")]] bool Tame() const {
    const __m512i lo = _mm512_set1_epi64(static_cast<long long>(KvFusedDivideLeast - 1));
    const __m512i hi = _mm512_set1_epi64(static_cast<long long>(KvFusedDivideGreatest));
    return (_mm512_cmp_epu64_mask(Least, lo, _MM_CMPINT_LT) | _mm512_cmp_epu64_mask(Most, hi, _MM_CMPINT_NLE)) == 0;
  }
};
#endif

template <class TV>
inline bool AllTame(const TKvTameLanes<TV>& ATame) {
  if constexpr (requires { ATame.Tame(); })
    return ATame.Tame();
  else
    return ATame.Tame;
}

// AQ := AX / d. AFused: by the fused division, where ATame says AX allows it.
template <bool AFused, class TV>
[[gnu::always_inline]] inline void DivideLanes(TV& AQ, const TV& AX, const TKvLaneDivisor<TV>& AD, bool ATame) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (AFused)
    if (ATame) return FusedDivide(AQ, AX, AD);
#endif
  (void)ATame;
  AQ = AX / AD.D;
}

// The helpers take and give vectors by reference: they are compiled only
// into the code of their lane width.
// AInto := A in the lanes where AMask is set; the others keep their value.
template <class TV, class TMask>
[[gnu::always_inline]] inline void SelectLanes(TV& AInto, const TMask& AMask, const TV& A) {
  AInto = __builtin_bit_cast(TV, (__builtin_bit_cast(TMask, A) & AMask) | (__builtin_bit_cast(TMask, AInto) & ~AMask));
}

// ASum := R * R + G * G + B * B, or ASum + that with AAdd: LinSqrNorm lane by
// lane, the same sums for several candidates at once.
template <class TV>
[[gnu::always_inline]] inline void SquaredLanes(TV& ASum, const TV& R, const TV& G, const TV& B, bool AAdd = false) {
  const TV v = R * R + G * G + B * B;
  ASum = AAdd ? ASum + v : v;
}

// What CompactScoreLanes hands to the code of a lane width.
struct TKvLaneArgs {
  const TKvLinRGBColor* Source;  // the loaded cell
  int W, H;                      // scratch picture
  int bw, bh;                    // cell
  const TKvCellTapPlan* Plan;
  const TKvDitherKernel* Kernel;
  double Strength;
  const TKvCellSearchEntry* const* Entries;
  const int* Counts;
  std::byte* Buffer;  // room for W x H pixels and the entries, aligned
  double* Scores;
};

// AInto := the cell pixel AV in every lane.
template <class TV>
[[gnu::always_inline]] inline void LoadLanes(TKvLanePixel<TV>& AInto, const TKvLinRGBColor& AV) {
  const TV zero = {};
  AInto = TKvLanePixel<TV>{zero + AV.R, zero + AV.G, zero + AV.B};
}

// AC := the nearest of the ACount entries AE to AP in each lane (the first
// on ties).
template <class TV>
[[gnu::always_inline]] inline void NearestLanes(TKvLanePixel<TV>& AC, const TKvLanePixel<TV>& AP,
                                                const TKvLanePixel<TV>* AE, int ACount) {
  using TMask = decltype(TV{} < TV{});
  AC = AE[0];
  TV bestD, d;
  SquaredLanes(bestD, AE[0].R - AP.R, AE[0].G - AP.G, AE[0].B - AP.B);
  for (int n = 1; n < ACount; ++n) {
    SquaredLanes(d, AE[n].R - AP.R, AE[n].G - AP.G, AE[n].B - AP.B);
    const TMask closer = d < bestD;
    SelectLanes(bestD, closer, d);
    SelectLanes(AC.R, closer, AE[n].R);
    SelectLanes(AC.G, closer, AE[n].G);
    SelectLanes(AC.B, closer, AE[n].B);
  }
}

// What the dither of the lanes spreads: the strength, the kernel's weights
// and its divisor.
template <class TV>
struct TKvLaneKernel {
  TV Strength;
  TV Weights[KvMaxDitherTaps];
  int WeightCount;
  TKvLaneDivisor<TV> Divisor;
};

// AS := AE * AW / d, as the dither divides it (APow2: d is a power of two).
template <bool AFused, bool APow2, class TV>
[[gnu::always_inline]] inline void ShareLanes(TV& AS, const TV& AE, const TV& AW, const TKvLaneKernel<TV>& AK,
                                              bool ATame) {
  if constexpr (APow2)
    AS = AE * AW * AK.Divisor.Inverse;
  else
    DivideLanes<AFused>(AS, AE * AW, AK.Divisor, ATame);
}

// The error of a pixel that was AP and became AC, and its share of every
// weight, into AShares; the shares of weights 0 and 1 also into AS0 and AS1
// (the next pixels of a row read them at once).
// AFused: the divisions take the fused form, and ATame notes whether the
// errors allowed it (the weights are whole numbers from 1 up: a tame error
// gives tame products).
template <bool AFused, bool APow2, class TV>
[[gnu::always_inline]] inline void SpreadLanes(TKvLanePixel<TV>* AShares, TKvLanePixel<TV>& AS0,
                                               TKvLanePixel<TV>& AS1, const TKvLanePixel<TV>& AP,
                                               const TKvLanePixel<TV>& AC, const TKvLaneKernel<TV>& AK,
                                               TKvTameLanes<TV>& ATame) {
  const TV er = (AP.R - AC.R) * AK.Strength, eg = (AP.G - AC.G) * AK.Strength, eb = (AP.B - AC.B) * AK.Strength;
  constexpr bool tame = AFused;
  if constexpr (AFused && !APow2) {
    ATame.Note(er);
    ATame.Note(eg);
    ATame.Note(eb);
  }
  ShareLanes<AFused, APow2>(AS0.R, er, AK.Weights[0], AK, tame);
  ShareLanes<AFused, APow2>(AS0.G, eg, AK.Weights[0], AK, tame);
  ShareLanes<AFused, APow2>(AS0.B, eb, AK.Weights[0], AK, tame);
  AShares[0] = AS0;
  if (AK.WeightCount < 2) return;
  ShareLanes<AFused, APow2>(AS1.R, er, AK.Weights[1], AK, tame);
  ShareLanes<AFused, APow2>(AS1.G, eg, AK.Weights[1], AK, tame);
  ShareLanes<AFused, APow2>(AS1.B, eb, AK.Weights[1], AK, tame);
  AShares[1] = AS1;
  for (int j = 2; j < AK.WeightCount; ++j) {
    TKvLanePixel<TV>& s = AShares[j];
    ShareLanes<AFused, APow2>(s.R, er, AK.Weights[j], AK, tame);
    ShareLanes<AFused, APow2>(s.G, eg, AK.Weights[j], AK, tame);
    ShareLanes<AFused, APow2>(s.B, eb, AK.Weights[j], AK, tame);
  }
}

// CompactScoreOf's dither and errors for the linear-RGB search without the
// ordered offset, one candidate per lane of TV.
// AFused: divisions by a divisor that is not a power of two take the fused
// form (FusedDivide), which needs the caller compiled for it and flattened,
// so that the fused steps are compiled into it.
// The places of the border are read only by the border error: each pixel
// keeps its shares, and a place's value is formed at the end from the shares
// it receives, added in pixel order as the scatter would have added them.
// Its first share stands for the sum 0 + share, which differs from it at
// most in the sign of a zero, which no later sum nor the square keeps.
template <class TV, bool AFused, bool APow2>
[[gnu::always_inline]] inline void ScoreLanesBy(const TKvLaneArgs& A) {
  using TPixel = TKvLanePixel<TV>;
  constexpr int N = sizeof(TV) / sizeof(double);
  const int W = A.W, H = A.H, bw = A.bw, bh = A.bh;
  const TKvLinRGBColor* source = A.Source;
  const TV zero = {};
  const TKvCellTapPlan& plan = *A.Plan;
  const int weightCount = plan.WeightCount;
  // Per cell pixel, its share of every weight, first in the buffer: the
  // plan keeps their places in bytes.
  TPixel* shares = reinterpret_cast<TPixel*>(A.Buffer);
  TPixel* px = shares + bw * bh * weightCount;
  // The entries lane by lane; a shorter candidate repeats its last entry,
  // which never beats the same colour found before it.
  int count = 0;
  for (int l = 0; l < N; ++l) count = std::max(count, A.Counts[l]);
  TPixel* e = px + W * H;
  for (int i = 0; i < count; ++i)
    for (int l = 0; l < N; ++l) {
      const TKvCellSearchEntry& v = A.Entries[l][std::min(i, A.Counts[l] - 1)];
      e[i].R[l] = v.R;
      e[i].G[l] = v.G;
      e[i].B[l] = v.B;
    }
  TKvLaneKernel<TV> kernel;
  kernel.Strength = zero + A.Strength;
  for (int j = 0; j < weightCount; ++j) kernel.Weights[j] = zero + plan.Weights[j];
  kernel.WeightCount = weightCount;
  const int d = A.Kernel->D;
  kernel.Divisor = TKvLaneDivisor<TV>{zero + d, zero + 1.0 / d};
  TV cell = zero;
  TPixel c, s0, s1;
  TKvTameLanes<TV> tame;
  if (plan.Row) {
    // One row: the pixel at hand and the next one, with the shares they
    // have received, stay in registers.
    TPixel p, next{zero, zero, zero};
    LoadLanes(p, source[0]);
    if (bw > 1) LoadLanes(next, source[1]);
    for (int x = 0; x < bw; ++x) {
      NearestLanes(c, p, e, count);
      SpreadLanes<AFused, APow2>(shares + x * weightCount, s0, s1, p, c, kernel, tame);
      const TKvLinRGBColor& a = source[x];
      SquaredLanes(cell, (zero + a.R) - c.R, (zero + a.G) - c.G, (zero + a.B) - c.B, true);
      if (x + 1 < bw) p = TPixel{next.R + s0.R, next.G + s0.G, next.B + s0.B};
      if (x + 2 < bw) {
        LoadLanes(next, source[x + 2]);
        next = TPixel{next.R + s1.R, next.G + s1.G, next.B + s1.B};
      }
    }
  } else {
    // LoadCell: the cell's pixels in every lane.
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) LoadLanes(px[y * W + x], source[y * bw + x]);
    const int* first = plan.First.data();
    const int* places = plan.Places.data();
    const int* weightOf = plan.WeightOf.data();
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const int i = y * bw + x;
        TPixel& p = px[y * W + x];
        NearestLanes(c, p, e, count);
        TPixel* s = shares + i * weightCount;
        SpreadLanes<AFused, APow2>(s, s0, s1, p, c, kernel, tame);
        p = c;
        for (int t = first[i]; t < first[i + 1]; ++t) {
          TPixel& q = px[places[t]];
          const TPixel& v = s[weightOf[t]];
          q.R = q.R + v.R;
          q.G = q.G + v.G;
          q.B = q.B + v.B;
        }
      }
    // CellError.
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const TKvLinRGBColor& a = source[y * bw + x];
        const TPixel& b = px[y * W + x];
        SquaredLanes(cell, (zero + a.R) - b.R, (zero + a.G) - b.G, (zero + a.B) - b.B, true);
      }
  }
  // BorderError.
  TV border = zero;
  const int* borderFirst = plan.BorderFirst.data();
  const int* borderBytes = plan.BorderBytes.data();
  const std::byte* shareBytes = A.Buffer;
  const int borderPlaces = static_cast<int>(plan.BorderFirst.size()) - 1;
  for (int b = 0; b < borderPlaces; ++b) {
    TPixel v{zero, zero, zero};
    int t = borderFirst[b];
    const int end = borderFirst[b + 1];
    if (t < end) {
      v = *reinterpret_cast<const TPixel*>(shareBytes + borderBytes[t]);
      for (++t; t < end; ++t) {
        const TPixel& s = *reinterpret_cast<const TPixel*>(shareBytes + borderBytes[t]);
        v.R = v.R + s.R;
        v.G = v.G + s.G;
        v.B = v.B + s.B;
      }
    }
    SquaredLanes(border, v.R, v.G, v.B, true);
  }
  // An error too small or too large for the fused division: the whole
  // dither again with plain divisions.
  if constexpr (AFused)
    if (!APow2 && !AllTame(tame)) return ScoreLanesBy<TV, false, false>(A);
  const TV score = cell + border;
  for (int l = 0; l < N; ++l) A.Scores[l] = score[l];
}

// ScoreLanesBy for the kernel's divisor: a power of two divides as a
// product.
template <class TV, bool AFused = false>
[[gnu::always_inline]] inline void ScoreInLanes(const TKvLaneArgs& A) {
  const int d = A.Kernel->D;
  if ((d & (d - 1)) == 0) return ScoreLanesBy<TV, false, true>(A);
  ScoreLanesBy<TV, AFused, false>(A);
}

// The lane widths, each compiled for the vectors it needs.
void ScoreInLanes2(const TKvLaneArgs& A) { ScoreInLanes<TKvLanes2>(A); }
#if defined(__x86_64__) || defined(__i386__)
bool CanFusedDivide4() {
  static const bool can = __builtin_cpu_supports("fma");
  return can;
}

[[gnu::target("avx2")]] void ScoreInLanes4(const TKvLaneArgs& A) { ScoreInLanes<TKvLanes4>(A); }
[[gnu::target("avx2,fma"), gnu::flatten]] void ScoreInLanes4Fused(const TKvLaneArgs& A) {
  ScoreInLanes<TKvLanes4, true>(A);
}
[[gnu::target("avx512f"), gnu::flatten]] void ScoreInLanes8(const TKvLaneArgs& A) {
  ScoreInLanes<TKvLanes8, true>(A);
}

// The divisions of the lanes over ACount numbers, from AX to AQ, a vector
// at a time.
template <class TV, bool AFused>
[[gnu::always_inline]] inline void DivideInLanes(const double* AX, size_t ACount, int ADivisor, double* AQ) {
  constexpr size_t N = sizeof(TV) / sizeof(double);
  const TV zero = {};
  const TKvLaneDivisor<TV> divisor{zero + ADivisor, zero + 1.0 / ADivisor};
  for (size_t i = 0; i < ACount; i += N) {
    TV x = zero, q;
    std::memcpy(&x, AX + i, std::min(N, ACount - i) * sizeof(double));
    bool tame = false;
    if constexpr (AFused) tame = TameForFusedDivide(x);
    DivideLanes<AFused>(q, x, divisor, tame);
    std::memcpy(AQ + i, &q, std::min(N, ACount - i) * sizeof(double));
  }
}

void DivideInLanes2(const double* AX, size_t ACount, int ADivisor, double* AQ) {
  DivideInLanes<TKvLanes2, false>(AX, ACount, ADivisor, AQ);
}
[[gnu::target("avx2,fma"), gnu::flatten]] void DivideInLanes4(const double* AX, size_t ACount, int ADivisor,
                                                              double* AQ) {
  DivideInLanes<TKvLanes4, true>(AX, ACount, ADivisor, AQ);
}
[[gnu::target("avx512f"), gnu::flatten]] void DivideInLanes8(const double* AX, size_t ACount, int ADivisor,
                                                             double* AQ) {
  DivideInLanes<TKvLanes8, true>(AX, ACount, ADivisor, AQ);
}
#endif

}  // namespace

void KvDivideInScoreLanes(const double* AX, size_t ACount, int ADivisor, double* AQ) {
#if defined(__x86_64__) || defined(__i386__)
  const int lanes = TKvCellHelper::ScoreLanes();
  if (lanes == 8) return DivideInLanes8(AX, ACount, ADivisor, AQ);
  if (lanes == 4 && CanFusedDivide4()) return DivideInLanes4(AX, ACount, ADivisor, AQ);
#endif
  DivideInLanes2(AX, ACount, ADivisor, AQ);
}

TKvCellHelper::~TKvCellHelper() = default;

int TKvCellHelper::ScoreLanes() {
#if defined(__x86_64__) || defined(__i386__)
  static const int widest = __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx2") ? 4 : 2;
#else
  static const int widest = 2;
#endif
  const int lanes = KvTuning().CellScoreLanes;
  return lanes >= 2 && lanes < widest ? lanes : widest;
}

void TKvCellHelper::CompactScoreLanes(const TRect& ARect, const TKvDestEngineOptions& AOptions,
                                      const TKvCellSearchEntry* const* AEntries, const int* ACounts,
                                      double* AScores) {
  const int bw = ARect.Width(), bh = ARect.Height();
  const TKvDitherKernel& kernel = *GetDitherKernel(AOptions.DitherMethod);
  if (!FPlan) FPlan = std::make_unique<TKvCellTapPlan>();
  TKvCellTapPlan& plan = *FPlan;
  if (plan.Width != bw || plan.Height != bh || plan.Method != AOptions.DitherMethod) {
    plan.Width = bw;
    plan.Height = bh;
    plan.Method = AOptions.DitherMethod;
    const TKvKernelWeights& kernelWeights = *GetKernelWeights(AOptions.DitherMethod);
    plan.WeightCount = kernelWeights.Count;
    std::copy(kernelWeights.Weights, kernelWeights.Weights + kernelWeights.Count, plan.Weights);
    const int* weightOf = kernelWeights.WeightOf;
    const int weightCount = kernelWeights.Count;
    plan.First.clear();
    plan.Places.clear();
    plan.WeightOf.clear();
    // The shares each scratch place receives, in pixel order.
    std::vector<std::vector<int>> received(static_cast<size_t>(FWidth * FHeight));
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        plan.First.push_back(static_cast<int>(plan.Places.size()));
        for (int t = 0; t < kernel.Count; ++t) {
          const int nx = x + kernel.Taps[t].DX, ny = y + kernel.Taps[t].DY;
          if (nx < 0 || nx >= FWidth || ny >= FHeight) continue;
          if (nx < bw && ny < bh) {
            plan.Places.push_back(ny * FWidth + nx);
            plan.WeightOf.push_back(weightOf[t]);
          } else {
            received[static_cast<size_t>(ny * FWidth + nx)].push_back((y * bw + x) * weightCount + weightOf[t]);
          }
        }
      }
    plan.First.push_back(static_cast<int>(plan.Places.size()));
    plan.BorderFirst.clear();
    plan.BorderShares.clear();
    ForEachBorderPlace(bw, bh, [&](int x, int y) {
      plan.BorderFirst.push_back(static_cast<int>(plan.BorderShares.size()));
      const std::vector<int>& r = received[static_cast<size_t>(y * FWidth + x)];
      plan.BorderShares.insert(plan.BorderShares.end(), r.begin(), r.end());
    });
    plan.BorderFirst.push_back(static_cast<int>(plan.BorderShares.size()));
    plan.BorderBytesOf = 0;
    plan.Row = bh == 1 && kernel.Count >= 2 && weightCount >= 2;
    for (int t = 0; t < kernel.Count && plan.Row; ++t) {
      const TKvDitherTap& tap = kernel.Taps[t];
      plan.Row = t < 2 ? tap.DX == t + 1 && tap.DY == 0 && weightOf[t] == t : tap.DY > 0;
    }
  }
  const int lanes = ScoreLanes();
  const int pixelBytes = 3 * static_cast<int>(sizeof(double)) * lanes;
  if (plan.BorderBytesOf != pixelBytes) {
    plan.BorderBytesOf = pixelBytes;
    plan.BorderBytes.clear();
    for (const int i : plan.BorderShares) plan.BorderBytes.push_back(i * pixelBytes);
  }
  int count = 0;
  for (int l = 0; l < lanes; ++l) count = std::max(count, ACounts[l]);
  // The scratch pixels, the entries and the shares, aligned for the widest
  // vectors.
  constexpr size_t kAlign = 64;
  const size_t bytes = static_cast<size_t>(FWidth * FHeight + count + bw * bh * plan.WeightCount) * 3 *
                       sizeof(double) * static_cast<size_t>(lanes);
  if (FLanes.size() < bytes + kAlign) FLanes.resize(bytes + kAlign);
  std::byte* buffer = FLanes.data();
  buffer += (kAlign - reinterpret_cast<uintptr_t>(buffer) % kAlign) % kAlign;
  const TKvLaneArgs args{FSource.data(), FWidth, FHeight, bw,      bh,     &plan,
                         &kernel,        AOptions.ErrorDiffusion / 100.0, AEntries, ACounts, buffer, AScores};
#if defined(__x86_64__) || defined(__i386__)
  if (lanes == 8) return ScoreInLanes8(args);
  if (lanes == 4) return CanFusedDivide4() ? ScoreInLanes4Fused(args) : ScoreInLanes4(args);
#endif
  ScoreInLanes2(args);
}
