// The nearest pass: which cluster middle each colour lies nearest to,
// searched box by box of the sRGB cube with bounds that let most colours
// rest between passes, in vectors where the processor has them.
#include "core/KvNearestSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/KvColorDistance.h"
#include "core/KvKMeansShared.h"
#include "core/KvThreadJobLoop.h"
#include "core/KvTuning.h"

using namespace KvKMeansDetail;

namespace {

// The loops of the nearest pass, each measured on its own.
struct TKvBoxCounting {};
struct TKvBoxPlacing {};
struct TKvNearestLoop {};

// Boxes of 16 x 16 x 16 sRGB levels: fewer boxes to walk per pass pay for
// the longer near lists (8 x 8 x 8 took about 10% longer on a photo of
// 614k colours, 4 x 4 x 4 over half again as long).
constexpr int BoxShift = 4;
constexpr int BoxSide = 256 >> BoxShift;
constexpr int BoxColors = 1 << (3 * BoxShift);  // at most one colour per level triple
// Up to this many colours the boxes are made by sorting rather than counting.
constexpr int SortedBoxesMax = 1024;

// Rounding of every bound is far below this; a colour nearly as close to two
// middles is always searched, so ties keep the first-in-table answer.
constexpr double BoundMargin = 1e-9;

// How much farther than the surely-reachable distance a middle may lie and
// still enter a box's near list: room for the middles to move before the
// list must be made again.
constexpr double NearReach = 0.01;

constexpr double Infinity = std::numeric_limits<double>::infinity();

// The least of K values, with four running minima (the values are never
// NaN, so the order does not matter).
double LeastOf(const double* A, int K) {
  double m0 = Infinity, m1 = Infinity, m2 = Infinity, m3 = Infinity;
  int j = 0;
  for (; j + 4 <= K; j += 4) {
    m0 = std::min(m0, A[j]);
    m1 = std::min(m1, A[j + 1]);
    m2 = std::min(m2, A[j + 2]);
    m3 = std::min(m3, A[j + 3]);
  }
  for (; j < K; ++j) m0 = std::min(m0, A[j]);
  return std::min(std::min(m0, m1), std::min(m2, m3));
}

// Squared distances from each middle to the nearest point of the box.
// Branch-free, so the compiler can take several middles at once.
void BoxDistances(const TKvQuantizationBox& ABox, const double* MR, const double* MG, const double* MB, int K,
                  double* ANearest) {
  const double lr = ABox.Lo[0], lg = ABox.Lo[1], lb = ABox.Lo[2];
  const double hr = ABox.Hi[0], hg = ABox.Hi[1], hb = ABox.Hi[2];
  for (int j = 0; j < K; ++j) {
    const double r = MR[j], g = MG[j], b = MB[j];
    const double orr = std::max(lr - r, 0.0) + std::max(r - hr, 0.0);
    const double og = std::max(lg - g, 0.0) + std::max(g - hg, 0.0);
    const double ob = std::max(lb - b, 0.0) + std::max(b - hb, 0.0);
    ANearest[j] = LinSqrNorm(orr, og, ob);
  }
}

// The least squared distance from a middle to the farthest point of the box.
double BoxReach(const TKvQuantizationBox& ABox, const double* MR, const double* MG, const double* MB, int K,
                double* AWork) {
  const double lr = ABox.Lo[0], lg = ABox.Lo[1], lb = ABox.Lo[2];
  const double hr = ABox.Hi[0], hg = ABox.Hi[1], hb = ABox.Hi[2];
  for (int j = 0; j < K; ++j) {
    const double r = MR[j], g = MG[j], b = MB[j];
    const double fr = std::max(r - lr, hr - r), fg = std::max(g - lg, hg - g), fb = std::max(b - lb, hb - b);
    AWork[j] = LinSqrNorm(fr, fg, fb);
  }
  return LeastOf(AWork, K);
}

// The nearest and the second nearest of a colour among a box's near middles
// (in slot order, which is table order), first on ties; squared distances.
struct TNearTwo {
  int Best = -1;
  double BestD = Infinity;
  double SecondD = Infinity;
};

#if defined(__SSE2__)
// Two middles at a time, the even slots in one lane and the odd ones in the
// other, each lane keeping its own nearest (first on ties) and second; the
// lanes are joined at the end. The middle arrays hold an even count (see
// TNearMiddles).
inline TNearTwo SearchSlots(double R, double G, double B, const double* MR, const double* MG, const double* MB,
                            int ACount) {
  const __m128d r = _mm_set1_pd(R), g = _mm_set1_pd(G), b = _mm_set1_pd(B);
  __m128d best = _mm_set1_pd(Infinity), second = best;
  __m128i at = _mm_set1_epi64x(-1);
  __m128i slot = _mm_set_epi64x(1, 0);
  const __m128i two = _mm_set1_epi64x(2);
  for (int q = 0; q < ACount; q += 2) {
    const __m128d dr = _mm_sub_pd(r, _mm_loadu_pd(MR + q));
    const __m128d dg = _mm_sub_pd(g, _mm_loadu_pd(MG + q));
    const __m128d db = _mm_sub_pd(b, _mm_loadu_pd(MB + q));
    const __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dr, dr), _mm_mul_pd(dg, dg)), _mm_mul_pd(db, db));
    const __m128i nearer = _mm_castpd_si128(_mm_cmplt_pd(d, best));
    at = _mm_or_si128(_mm_andnot_si128(nearer, at), _mm_and_si128(nearer, slot));
    second = _mm_min_pd(_mm_max_pd(best, d), second);
    best = _mm_min_pd(d, best);
    slot = _mm_add_epi64(slot, two);
  }
  alignas(16) double bests[2], seconds[2];
  alignas(16) int64_t ats[2];
  _mm_store_pd(bests, best);
  _mm_store_pd(seconds, second);
  _mm_store_si128(reinterpret_cast<__m128i*>(ats), at);
  const int lane = bests[1] < bests[0] || (bests[1] == bests[0] && ats[1] < ats[0]) ? 1 : 0;
  TNearTwo t;
  t.Best = static_cast<int>(ats[lane]);
  t.BestD = bests[lane];
  t.SecondD = std::min(std::min(seconds[0], seconds[1]), bests[1 - lane]);
  return t;
}
#else
inline TNearTwo SearchSlots(double R, double G, double B, const double* MR, const double* MG, const double* MB,
                            int ACount) {
  // Without branches: which middle wins is as good as random.
  double best = Infinity, second = Infinity;
  int at = -1;
  for (int q = 0; q < ACount; ++q) {
    const double d = LinSqrDist(R, G, B, MR[q], MG[q], MB[q]);
    const int nearer = -static_cast<int>(d < best);
    at = (at & ~nearer) | (q & nearer);
    second = std::min(second, std::max(best, d));
    best = std::min(best, d);
  }
  TNearTwo t;
  t.Best = at;
  t.BestD = best;
  t.SecondD = second;
  return t;
}
#endif

// The near middles of a box, in slot order, side by side, followed by
// middles too far to be the nearest or the second nearest of any colour up
// to a whole number of the widest vectors.
struct TNearMiddles {
  static constexpr int Pad = 4;
  double R[TKvQuantizationData::MaxClusters + Pad], G[TKvQuantizationData::MaxClusters + Pad],
      B[TKvQuantizationData::MaxClusters + Pad];
  void Read(const std::vector<TKvQuantizationSlot>& ASlots, const double* MR, const double* MG, const double* MB) {
    const size_t n = ASlots.size();
    for (size_t q = 0; q < n; ++q) {
      const int p = ASlots[q].Place;
      R[q] = MR[p];
      G[q] = MG[p];
      B[q] = MB[p];
    }
    for (size_t q = n; q < n + Pad; ++q) R[q] = G[q] = B[q] = 1e30;
  }
  // The first ACount middles of ANear and its padding, the middle AQ too
  // far as well.
  void Without(const TNearMiddles& ANear, int ACount, int AQ) {
    const size_t n = size_t(ACount) + Pad;
    std::copy(ANear.R, ANear.R + n, R);
    std::copy(ANear.G, ANear.G + n, G);
    std::copy(ANear.B, ANear.B + n, B);
    R[AQ] = G[AQ] = B[AQ] = 1e30;
  }
};

// Per mask of four keys (bit k: key k is due): the places of its due keys
// in order, then anything, and their count.
struct TDueOffsets {
  alignas(16) int32_t At[16][4];
  int Count[16];
  TDueOffsets() {
    for (int m = 0; m < 16; ++m) {
      int n = 0;
      for (int k = 0; k < 4; ++k)
        if ((m >> k) & 1) At[m][n++] = k;
      Count[m] = n;
      for (; n < 4; ++n) At[m][n] = 0;
    }
  }
};
const TDueOffsets DueOffsets;

// The keys AFrom .. AEnd-1 one at a time, after N due positions and the
// least other key ALeast so far; as DuePositions2.
inline int DueTail(const double* AKeys, int32_t AFrom, int32_t AEnd, double ASum, int32_t* ADue, int N,
                   double ALeast, double& ARest) {
  for (int32_t i = AFrom; i < AEnd; ++i) {
    ADue[N] = i;
    const bool due = AKeys[i] <= ASum;
    N += due;
    ALeast = std::min(ALeast, due ? Infinity : AKeys[i]);
  }
  ARest = ALeast;
  return N;
}

// The positions of the keys AFrom .. AEnd-1 at most ASum, in order, into
// ADue (which has room for three more); their count. ARest becomes the
// least of the other keys (infinity when there are none).
int DuePositions2(const double* AKeys, int32_t AFrom, int32_t AEnd, double ASum, int32_t* ADue, double& ARest) {
  int n = 0;
  int32_t i = AFrom;
  double rest = Infinity;
#if defined(__SSE2__)
  const __m128d sum = _mm_set1_pd(ASum);
  // The least of the keys with every due one taken as infinity.
  const __m128d inf = _mm_set1_pd(Infinity);
  __m128d least = inf;
  for (; i + 4 <= AEnd; i += 4) {
    const __m128d k0 = _mm_loadu_pd(AKeys + i), k1 = _mm_loadu_pd(AKeys + i + 2);
    const __m128d d0 = _mm_cmple_pd(k0, sum), d1 = _mm_cmple_pd(k1, sum);
    least = _mm_min_pd(least, _mm_or_pd(_mm_andnot_pd(d0, k0), _mm_and_pd(d0, inf)));
    least = _mm_min_pd(least, _mm_or_pd(_mm_andnot_pd(d1, k1), _mm_and_pd(d1, inf)));
    const int m = _mm_movemask_pd(d0) | (_mm_movemask_pd(d1) << 2);
    // Four positions written, the count raised by the due ones.
    const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(DueOffsets.At[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADue + n), _mm_add_epi32(_mm_set1_epi32(i), at));
    n += DueOffsets.Count[m];
  }
  alignas(16) double l[2];
  _mm_store_pd(l, least);
  rest = std::min(l[0], l[1]);
#endif
  return DueTail(AKeys, i, AEnd, ASum, ADue, n, rest, ARest);
}

#if defined(__x86_64__) || defined(__i386__)
// DuePositions2 with four keys to a comparison.
[[gnu::target("avx2")]] int DuePositions4(const double* AKeys, int32_t AFrom, int32_t AEnd, double ASum,
                                          int32_t* ADue, double& ARest) {
  int n = 0;
  int32_t i = AFrom;
  const __m256d sum = _mm256_set1_pd(ASum);
  const __m256d inf = _mm256_set1_pd(Infinity);
  __m256d least = inf;
  for (; i + 4 <= AEnd; i += 4) {
    const __m256d k = _mm256_loadu_pd(AKeys + i);
    const __m256d due = _mm256_cmp_pd(k, sum, _CMP_LE_OQ);
    least = _mm256_min_pd(least, _mm256_blendv_pd(k, inf, due));
    const int m = _mm256_movemask_pd(due);
    const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(DueOffsets.At[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADue + n), _mm_add_epi32(_mm_set1_epi32(i), at));
    n += DueOffsets.Count[m];
  }
  alignas(32) double l[4];
  _mm256_store_pd(l, least);
  double rest = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
  return DueTail(AKeys, i, AEnd, ASum, ADue, n, rest, ARest);
}
#endif

// The distances of the nearest and the second nearest, both roots taken at
// once (the squares are never negative, so no error case is needed).
inline void RootsOf(const TNearTwo& T, double& ANearest, double& ASecond) {
#if defined(__SSE2__)
  alignas(16) double r[2];
  _mm_store_pd(r, _mm_sqrt_pd(_mm_set_pd(T.SecondD, T.BestD)));
  ANearest = r[0];
  ASecond = r[1];
#else
  ANearest = std::sqrt(T.BestD);
  ASecond = std::sqrt(T.SecondD);
#endif
}

// The nearest of a colour (AR, AG, AB) of slot AQ whose least squared
// distance to the other middles of the near list of a box is AOthers. Most
// colours keep their slot: when the slot's own distance is less, the slot
// is the nearest and the other the second nearest (the same sums of the
// same products as a search of the whole list); else the list is searched.
inline TNearTwo NearestOf(double AR, double AG, double AB, double AOthers, const TNearMiddles& ANear, int ANp,
                          int AQ) {
  const double own = LinSqrDist(AR, AG, AB, ANear.R[AQ], ANear.G[AQ], ANear.B[AQ]);
  if (!(own < AOthers)) return SearchSlots(AR, AG, AB, ANear.R, ANear.G, ANear.B, ANp);
  TNearTwo t;
  t.Best = AQ;
  t.BestD = own;
  t.SecondD = AOthers;
  return t;
}

// A due colour's new slot (ABest), key and distance less the slot's Own
// from its search; false when a middle off the list may be as near (AFar
// away).
inline bool TakeSearch(const TNearTwo& T, double AFar, const TKvQuantizationSlot* ASlots, int16_t& ABest,
                       double& AKey, double& AUp) {
  double u, second;
  RootsOf(T, u, second);
  if (!(u + BoundMargin < AFar)) return false;
  ABest = static_cast<int16_t>(T.Best);
  AKey = second - u - BoundMargin + ASlots[T.Best].Sum;
  AUp = u - ASlots[T.Best].Own;
  return true;
}

// Searches the colours at the hot entries ADue[0 .. ACount-1] of slot AQ in
// the near list of a box, and gives each its nearest slot, its key and its
// distance less the slot's Own. A full look at the near list: the second
// nearest found again lets a colour rest longer than its distance to the
// nearest alone would. Stops at a colour nearly as near to a middle off
// the list (AFar away); returns the count searched before it.
struct TDueSearch {
  const TKvQuantizationHot* Hot;
  const int32_t* Due;
  int Count;
  const TNearMiddles* Near;
  const TNearMiddles* Others;  // Near without the middle of the slot
  int Np, Q;
  const TKvQuantizationSlot* Slots;
  double Far;
  int16_t* Best;
  double* Key;
  double* Up;
};

typedef double TKvMiddleLanes2 __attribute__((vector_size(16)));
typedef double TKvMiddleLanes4 __attribute__((vector_size(32)));

// The search of TDueSearch with a middle per lane of TV: each lane keeps
// the least distance to the other middles, and the lanes are joined at the
// end. Compiled only into the code of its lane width.
template <class TV>
[[gnu::always_inline]] inline int SearchDueLanes(const TDueSearch& A) {
  constexpr int N = sizeof(TV) / sizeof(double);
  const double* lin = LinTable();
  const TV zero = {};
  for (int d = 0; d < A.Count; ++d) {
    const TKvQuantizationHot& h = A.Hot[A.Due[d]];
    const double r = lin[h.R], g = lin[h.G], b = lin[h.B];
    const TV vr = zero + r, vg = zero + g, vb = zero + b;
    TV least = zero + Infinity;
    for (int q = 0; q < A.Np; q += N) {
      TV mr, mg, mb;
      std::memcpy(&mr, A.Others->R + q, sizeof(TV));
      std::memcpy(&mg, A.Others->G + q, sizeof(TV));
      std::memcpy(&mb, A.Others->B + q, sizeof(TV));
      // LinSqrDist lane by lane: the same sums, N middles at once.
      const TV dr = vr - mr, dg = vg - mg, db = vb - mb;
      const TV dd = dr * dr + dg * dg + db * db;
      least = dd < least ? dd : least;
    }
    double others = least[0];
    for (int l = 1; l < N; ++l) others = std::min(others, double(least[l]));
    const TNearTwo t = NearestOf(r, g, b, others, *A.Near, A.Np, A.Q);
    if (!TakeSearch(t, A.Far, A.Slots, A.Best[d], A.Key[d], A.Up[d])) return d;
  }
  return A.Count;
}

int SearchDue2(const TDueSearch& A) { return SearchDueLanes<TKvMiddleLanes2>(A); }
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] int SearchDue4(const TDueSearch& A) { return SearchDueLanes<TKvMiddleLanes4>(A); }
#endif

// The lanes of the vectors the nearest pass works in. Eight ran slower than
// four on a processor that has both.
int SearchLanes() {
#if defined(__x86_64__) || defined(__i386__)
  static const int widest = __builtin_cpu_supports("avx2") ? 4 : 2;
  const int lanes = KvTuning().KMeansSearchLanes;
  return lanes >= 2 && lanes < widest ? lanes : widest;
#else
  return 2;
#endif
}

int SearchDue(const TDueSearch& A) {
#if defined(__x86_64__) || defined(__i386__)
  if (SearchLanes() == 4) return SearchDue4(A);
#endif
  return SearchDue2(A);
}

int DuePositions(const double* AKeys, int32_t AFrom, int32_t AEnd, double ASum, int32_t* ADue, double& ARest) {
#if defined(__x86_64__) || defined(__i386__)
  if (SearchLanes() == 4) return DuePositions4(AKeys, AFrom, AEnd, ASum, ADue, ARest);
#endif
  return DuePositions2(AKeys, AFrom, AEnd, ASum, ADue, ARest);
}

// The box's Upper from its slots.
void MeasureUpper(TKvQuantizationBox& ABox) {
  double upper = -Infinity;
  for (const TKvQuantizationSlot& s : ABox.Slots) upper = std::max(upper, s.MaxUpper + s.Own);
  ABox.Upper = upper;
}

}  // namespace

void TKvNearestSearch::BuildBoxes() {
  const int n = FData.GetColorCount();
  auto key = [](const TKvQuantizationColor* c) {
    return (int(c->R >> BoxShift) * BoxSide + int(c->G >> BoxShift)) * BoxSide + int(c->B >> BoxShift);
  };
  constexpr size_t Boxes = size_t(BoxSide * BoxSide * BoxSide);
  FHot.resize(size_t(n));
  FKeys.resize(size_t(n));
  FBoxes.clear();
  if (n <= SortedBoxesMax) {
    // A few colours (one row's quantization): sorting them by box touches
    // far less memory than a count for every box, and gives the same order,
    // by box and then by storage index, and the same boxes.
    std::vector<std::pair<int32_t, int32_t>> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[size_t(i)] = {int32_t(key(FData.StoredColor(i))), i};
    std::sort(order.begin(), order.end());
    std::fill(FKeys.begin(), FKeys.end(), 0.0);
    for (int32_t j = 0; j < n; ++j) {
      const int32_t i = order[size_t(j)].second;
      const TKvQuantizationColor* c = FData.StoredColor(i);
      FHot[size_t(j)] = {i, c->R, c->G, c->B, 0};
      if (j > 0 && order[size_t(j)].first == order[size_t(j - 1)].first) {
        FBoxes.back().Last = j;
        continue;
      }
      TKvQuantizationBox box;
      box.First = j;
      box.Last = j;
      FBoxes.push_back(std::move(box));
    }
  } else {
    // A counting sort by box, each worker counting and placing its part of
    // the colours; the arrays are first touched there too.
    std::vector<TKvUninitVector<int32_t>> at;
    TKvUninitVector<int32_t> start(Boxes + 1, 0);
    // One count array per part, and the placing cuts the colours as the
    // counting did.
    TKvLoop parts;
    parts.Count = n;
    parts.Abort = FData.GetAbort();
    parts.Kind = &typeid(TKvBoxCounting);
    parts.Parts = KvLoopWorkers(parts, typeid(TKvBoxCounting));
    at.resize(size_t(parts.Parts));
    KvFor(parts, [&](const TKvChunk& APart) {
      auto& count = at[size_t(APart.Index)];
      count.assign(Boxes, 0);
      for (int64_t i = APart.First; i < APart.End; ++i) ++count[size_t(key(FData.StoredColor(int32_t(i))))];
    });
    int32_t sum = 0;
    for (size_t b = 0; b < Boxes; ++b) {
      start[b] = sum;
      for (auto& count : at) {
        const int32_t c = count[b];
        count[b] = sum;
        sum += c;
      }
    }
    start[Boxes] = sum;
    parts.Kind = &typeid(TKvBoxPlacing);
    KvFor(parts, [&](const TKvChunk& APart) {
      auto& next = at[size_t(APart.Index)];
      const auto first = int32_t(APart.First), end = int32_t(APart.End);
      // The keys start at zero; a colour the box making cannot place keeps
      // its key so until its box is made again.
      std::fill(FKeys.begin() + first, FKeys.begin() + end, 0.0);
      for (int32_t i = first; i < end; ++i) {
        const TKvQuantizationColor* c = FData.StoredColor(i);
        FHot[size_t(next[size_t(key(c))]++)] = {i, c->R, c->G, c->B, 0};
      }
    });
    at.clear();
    for (size_t b = 0; b < Boxes; ++b) {
      if (start[b] == start[b + 1]) continue;
      TKvQuantizationBox box;
      box.First = start[b];
      box.Last = start[b + 1] - 1;
      FBoxes.push_back(std::move(box));
    }
  }
  const double* lin = LinTable();
  KvFor(int64_t(FBoxes.size()), 1, FData.GetAbort(), [&](const TKvChunk& ABoxes) {
    for (int64_t k = ABoxes.First; k < ABoxes.End; ++k) {
      TKvQuantizationBox& box = FBoxes[k];
      uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (int i = box.First; i <= box.Last; ++i) {
        const TKvQuantizationHot& h = FHot[size_t(i)];
        const uint8_t v[3] = {h.R, h.G, h.B};
        for (int ch = 0; ch < 3; ++ch) {
          lo[ch] = std::min(lo[ch], v[ch]);
          hi[ch] = std::max(hi[ch], v[ch]);
        }
      }
      for (int ch = 0; ch < 3; ++ch) {
        box.Lo[ch] = lin[lo[ch]];
        box.Hi[ch] = lin[hi[ch]];
      }
    }
  });
  FBoundsValid = false;
}

void TKvNearestSearch::Search() {
  if (FHot.size() != size_t(FData.GetColorCount())) BuildBoxes();
  SnapshotMiddles();
  const size_t n = FData.GetStores().size();
  FData.RefreshPositions();
  if (!FBoundsValid) {
    // The places of the clusters are new: every colour's is read again.
    FData.SyncColors();
    for (int k = 0; k < FData.GetClusterCount(); ++k) FData.GetCluster(k)->Place = -1;
    for (size_t p = 0; p < FSnapCluster.size(); ++p) FSnapCluster[p]->Place = int32_t(p);
    KvFor(int64_t(n), 1, FData.GetAbort(), [this](const TKvChunk& AColors) {
      for (size_t i = size_t(AColors.First); i < size_t(AColors.End); ++i) {
        const TKvQuantizationColor* c = FData.StoredColor(int(i));
        TKvQuantizationStore& st = FData.GetStores()[i];
        st.Place = static_cast<int16_t>(c->Cluster ? c->Cluster->Place : -1);
        st.Nearest = -1;
        st.Weight = c->Weight;
      }
    });
    FBoundsValid = false;
  }
  // The moves of the pass before were made: their lists keep their blocks
  // for this pass's.
  for (auto& m : FMovers) m.clear();
  for (auto& m : FFound) m.clear();
  std::fill(FMoveCounts.begin(), FMoveCounts.end(), 0);
  if (FSnapCluster.empty()) {
    for (TKvQuantizationBox& b : FBoxes) b.Valid = false;
    return;
  }
  if (!FBoundsValid)
    for (TKvQuantizationBox& b : FBoxes) b.Valid = false;
  // Small chunks: the work of a pass gathers in the boxes where middles
  // moved. Each worker starts on the boxes it had in the pass before.
  const int nb = static_cast<int>(FBoxes.size());
  TKvLoop loop;
  loop.Count = nb;
  loop.Abort = FData.GetAbort();
  loop.Kind = &typeid(TKvNearestLoop);
  loop.Own = true;
  const int workers = KvLoopWorkers(loop, typeid(TKvNearestLoop));
  loop.Parts = workers > 1 ? std::min(nb, workers * 32) : 1;
  // The movers of the moves: some per worker, so that those of a worker
  // held back are taken by the others.
  FMoverCount = workers > 1 ? workers * 4 : 1;
  const size_t jobs = size_t(KvMostWorkers());
  FFound.resize(jobs);
  FMoveCounts.assign(jobs, 0);
  if (FMoverCount > 1)
    FMovers.resize(ListOf(int(jobs), 0));
  else
    FMovers.clear();
  const std::function<void(int)> finish = [this](int w) { FinishSearch(w); };
  loop.WorkerEnd = &finish;
  KvFor(loop, [this](const TKvChunk& ABoxes) { SearchBoxes(int(ABoxes.First), int(ABoxes.End), ABoxes.Worker); });
  FBoundsValid = true;
  FBoundsTable = FData.GetTableVersion();
}

void TKvNearestSearch::SearchBoxes(int AFirst, int AEnd, int AJob) {
  const double* lin = LinTable();
  const double* moved = FMoved.data();
  {
    const int first = AFirst;
    const int last = AEnd - 1;
    for (int b = first; b <= last; ++b) {
      // The boxes' slots lie apart on the heap: fetched ahead.
      if (b + 4 <= last) __builtin_prefetch(FBoxes[size_t(b) + 4].Slots.data());
      if (b + 8 <= last) __builtin_prefetch(&FBoxes[size_t(b) + 8]);
      TKvQuantizationBox& box = FBoxes[size_t(b)];
      if (box.Valid) {
        TKvQuantizationSlot* slots = box.Slots.data();
        const int np = static_cast<int>(box.Slots.size());
        // The largest and the second largest move of the near middles.
        double top1 = 0, top2 = 0;
        int arg = -1;
        for (int q = 0; q < np; ++q) {
          const double m = moved[slots[q].Place];
          if (m > top1) {
            top2 = top1;
            top1 = m;
            arg = q;
          } else if (m > top2) {
            top2 = m;
          }
        }
        // When no near middle moved, every colour's last search still
        // holds: only the middles off the list need a look.
        bool due = false;
        if (top1 > 0) {
          double upper = -Infinity;
          for (int q = 0; q < np; ++q) {
            TKvQuantizationSlot& s = slots[q];
            const double m = moved[s.Place];
            s.Own += m;
            s.Sum += m + (q == arg ? top2 : top1);
            upper = std::max(upper, s.MaxUpper + s.Own);
            due = due || s.MinKey <= s.Sum;
          }
          box.Upper = upper;
        }
        // A middle off the list may have come near: the slots' uppers are
        // measured again from the distances of their colours now, then the
        // bound on those middles, and the box is made again if that fails.
        double far = box.Far - FAllMoved;
        if (!(box.Upper + BoundMargin < far)) {
          for (int q = 0; q < np; ++q) {
            const int32_t end = q + 1 < np ? slots[q + 1].Begin : box.Last + 1;
            const int p = slots[q].Place;
            const double mr = FSnapR[size_t(p)], mg = FSnapG[size_t(p)], mb = FSnapB[size_t(p)];
            double most = -Infinity;
            for (int32_t i = slots[q].Begin; i < end; ++i) {
              const TKvQuantizationHot& h = FHot[size_t(i)];
              most = std::max(most, LinSqrDist(lin[h.R], lin[h.G], lin[h.B], mr, mg, mb));
            }
            // An empty slot has no bound to keep (the root of -infinity
            // would be NaN, which every later maximum would keep).
            slots[q].MaxUpper = end > slots[q].Begin ? std::sqrt(most) - slots[q].Own : -Infinity;
          }
          MeasureUpper(box);
          if (!(box.Upper + BoundMargin < far)) {
            RenewFar(box);
            far = box.Far - FAllMoved;
            // Little room left: a middle off the list is close, and the
            // bound would be made again pass after pass. The list is made
            // again with it instead.
            if (!(box.Upper + NearReach / 2 < far)) {
              RebuildBox(box, AJob);
              continue;
            }
          }
        }
        if (!due || VisitBox(box, far, AJob)) continue;
      }
      RebuildBox(box, AJob);
    }
  }
}

void TKvNearestSearch::FinishSearch(int AJob) {
  // This job's moves in the order they are made, sorted once and then
  // dealt to the movers of both their clusters. A colour is looked at by
  // one job only; should it come twice, its last search holds (and the
  // moves kept of one colour are alike, so the order of ties is no matter).
  TKvQuantizationMoves& moves = FFound[size_t(AJob)];
  std::sort(moves.begin(), moves.end(),
            [](const TKvQuantizationMove& A, const TKvQuantizationMove& B) { return A.Key < B.Key; });
  size_t kept = 0;
  for (size_t i = 0; i < moves.size(); ++i) {
    const TKvQuantizationMove& m = moves[i];
    if (m.To != FData.GetStores()[size_t(uint32_t(m.Key))].Nearest) continue;
    if (kept > 0 && moves[kept - 1].Key == m.Key) continue;
    moves[kept++] = m;
  }
  moves.resize(kept);
  if (FMoverCount > 1) {
    auto* lists = &FMovers[ListOf(AJob, 0)];
    for (size_t i = 0; i < kept; ++i) {
      const int from = MoverOf(moves[i].From), to = MoverOf(moves[i].To);
      lists[from].push_back(uint32_t(i));
      if (to != from) lists[to].push_back(uint32_t(i));
    }
  }
  FMoveCounts[size_t(AJob)] = kept;
}

void TKvNearestSearch::SetNearest(const TKvQuantizationHot& AHot, int APlace, int AJob) {
  TKvQuantizationStore& s = FData.GetStores()[size_t(AHot.Store)];
  s.Nearest = static_cast<int16_t>(APlace);
  if (APlace == s.Place) return;
  FFound[size_t(AJob)].push_back({(uint64_t(uint32_t(s.Position)) << 32) | uint32_t(AHot.Store), s.Place,
                                  static_cast<int16_t>(APlace), AHot.R, AHot.G, AHot.B, 0});
}

void TKvNearestSearch::RenewFar(TKvQuantizationBox& ABox) {
  const int k = static_cast<int>(FSnapCluster.size());
  double nearest[TKvQuantizationData::MaxClusters];
  BoxDistances(ABox, FSnapR.data(), FSnapG.data(), FSnapB.data(), k, nearest);
  for (const TKvQuantizationSlot& s : ABox.Slots) nearest[s.Place] = Infinity;
  ABox.Far = std::sqrt(LeastOf(nearest, k)) + FAllMoved;
}

void TKvNearestSearch::RebuildBox(TKvQuantizationBox& ABox, int AJob) {
  const int k = static_cast<int>(FSnapCluster.size());
  const double* mr = FSnapR.data();
  const double* mg = FSnapG.data();
  const double* mb = FSnapB.data();
  const double* lin = LinTable();
  double nearest[TKvQuantizationData::MaxClusters];
  BoxDistances(ABox, mr, mg, mb, k, nearest);
  // Every colour of the box lies within reach of some middle, so a middle
  // whose nearest point of the box is farther can never be the nearest.
  double work[TKvQuantizationData::MaxClusters];
  const double list = std::sqrt(BoxReach(ABox, mr, mg, mb, k, work)) + NearReach;
  const double list2 = list * list;
  const int n = ABox.Last - ABox.First + 1;
  TKvQuantizationHot* hot = FHot.data() + ABox.First;
  double* keys = FKeys.data() + ABox.First;
  double uppers[BoxColors];
  // The places the colours were nearest to, while the box was valid.
  int16_t oldPlace[BoxColors];
  if (ABox.Valid) {
    const std::vector<TKvQuantizationSlot>& old = ABox.Slots;
    for (size_t q = 0; q < old.size(); ++q) {
      const int32_t end = q + 1 < old.size() ? old[q + 1].Begin : ABox.Last + 1;
      for (int32_t i = old[q].Begin; i < end; ++i) oldPlace[i - ABox.First] = old[q].Place;
    }
  } else {
    std::fill(oldPlace, oldPlace + n, int16_t(-1));
  }
  std::vector<TKvQuantizationSlot>& slots = ABox.Slots;
  slots.clear();
  for (int j = 0; j < k; ++j) {
    if (nearest[j] <= list2) {
      slots.push_back({0.0, 0.0, -Infinity, Infinity, 0, static_cast<int16_t>(j)});
      nearest[j] = Infinity;
    }
  }
  const double far = std::sqrt(LeastOf(nearest, k));
  ABox.Far = far + FAllMoved;
  const int np = static_cast<int>(slots.size());
  TNearMiddles near;
  near.Read(slots, mr, mg, mb);
  bool valid = true;
  int16_t slotOf[BoxColors];
  int32_t count[TKvQuantizationData::MaxClusters + 1] = {};
  for (int i = 0; i < n; ++i) {
    TKvQuantizationHot& h = hot[i];
    const double cr = lin[h.R], cg = lin[h.G], cb = lin[h.B];
    const TNearTwo t = SearchSlots(cr, cg, cb, near.R, near.G, near.B, np);
    const double u = std::sqrt(t.BestD);
    int place;
    if (u + BoundMargin < far) {
      place = slots[size_t(t.Best)].Place;
      slotOf[i] = static_cast<int16_t>(t.Best);
      keys[i] = std::sqrt(t.SecondD) - u - BoundMargin;
      uppers[i] = u;
    } else {
      // Cannot happen short of rounding: search every middle, and make the
      // box again next pass.
      valid = false;
      place = -1;
      double best = Infinity;
      for (int j = 0; j < k; ++j) {
        const double d = LinSqrDist(cr, cg, cb, mr[j], mg[j], mb[j]);
        if (d < best) {
          best = d;
          place = j;
        }
      }
      slotOf[i] = 0;
    }
    ++count[slotOf[i] + 1];
    if (place != oldPlace[i]) SetNearest(h, place, AJob);
  }
  // Grouped by slot, in their order.
  for (int q = 0; q < np; ++q) count[q + 1] += count[q];
  TKvQuantizationHot sortedHot[BoxColors];
  double sortedKeys[BoxColors], sortedUppers[BoxColors];
  for (int i = 0; i < n; ++i) {
    const int32_t to = count[slotOf[i]]++;
    sortedHot[to] = hot[i];
    sortedKeys[to] = keys[i];
    sortedUppers[to] = uppers[i];
  }
  std::copy(sortedHot, sortedHot + n, hot);
  std::copy(sortedKeys, sortedKeys + n, keys);
  int32_t from = 0;
  for (int q = 0; q < np; ++q) {
    TKvQuantizationSlot& s = slots[size_t(q)];
    s.Begin = ABox.First + from;
    for (; from < count[q]; ++from) {
      s.MinKey = std::min(s.MinKey, keys[from]);
      s.MaxUpper = std::max(s.MaxUpper, sortedUppers[from]);
    }
  }
  MeasureUpper(ABox);
  ABox.Valid = valid;
}

bool TKvNearestSearch::VisitBox(TKvQuantizationBox& ABox, double AFar, int AJob) {
  TKvQuantizationSlot* slots = ABox.Slots.data();
  const int np = static_cast<int>(ABox.Slots.size());
  TNearMiddles near, others;
  near.Read(ABox.Slots, FSnapR.data(), FSnapG.data(), FSnapB.data());
  TKvQuantizationHot* hot = FHot.data();
  double* keys = FKeys.data();
  const int32_t boxEnd = ABox.Last + 1;
  auto endOf = [&](int q) { return q + 1 < np ? slots[q + 1].Begin : boxEnd; };
  // The colours whose nearest changed, and its place.
  TKvQuantizationHot changed[BoxColors];
  int16_t changedPlace[BoxColors];
  int changes = 0;
  // Per slot: the colours whose bound ran out, all searched before any
  // moves, so that the searches follow each other without a branch between
  // them; then the colours that keep their middle take their new bounds and
  // those that leave it move, each from where the earlier moves left it.
  int32_t due[BoxColors + 3];
  int16_t bestOf[BoxColors];
  double keyOf[BoxColors], upOf[BoxColors];
  for (int q = 0; q < np; ++q) {
    const double sum = slots[q].Sum;
    if (!(slots[q].MinKey <= sum)) continue;
    const int32_t first = slots[q].Begin, end = endOf(q);
    // The least key of the colours not due comes along: with the new keys
    // of those that stay, the least key of the slot after the pass.
    double rest;
    const int nd = DuePositions(keys, first, end, sum, due, rest);
    for (int d = 0; d < nd; ++d) __builtin_prefetch(&hot[due[d]]);
    // A middle off the list may be as near: the box is made again.
    others.Without(near, np, q);
    if (SearchDue({hot, due, nd, &near, &others, np, q, slots, AFar, bestOf, keyOf, upOf}) < nd) {
      for (int c = 0; c < changes; ++c) SetNearest(changed[c], changedPlace[c], AJob);
      return false;
    }
    double upper = slots[q].MaxUpper;
    int leaving = 0;
    for (int d = 0; d < nd; ++d) {
      if (bestOf[d] == q) {
        keys[due[d]] = keyOf[d];
        rest = std::min(rest, keyOf[d]);
        upper = std::max(upper, upOf[d]);
      } else {
        due[leaving] = due[d];
        bestOf[leaving] = bestOf[d];
        keyOf[leaving] = keyOf[d];
        upOf[leaving++] = upOf[d];
      }
    }
    for (int d = 0; d < leaving; ++d) {
      const int32_t i = due[d];
      const int best = bestOf[d];
      TKvQuantizationHot& h = hot[i];
      // Told after the box, when its table entry has come.
      __builtin_prefetch(&FData.GetStores()[size_t(h.Store)], 1);
      changed[changes] = h;
      changedPlace[changes++] = slots[best].Place;
      // Into its new slot: passed on from slot to slot at their borders,
      // each slot between keeping its colours. The colour of this slot that
      // fills its place may be one still to leave.
      const TKvQuantizationHot e = h;
      int32_t at = i;
      const int32_t from = best > q ? endOf(q) - 1 : slots[q].Begin;
      for (int o = d + 1; o < leaving; ++o)
        if (due[o] == from) due[o] = i;
      if (best > q) {
        for (int s = q + 1; s <= best; ++s) {
          const int32_t border = --slots[s].Begin;
          hot[at] = hot[border];
          keys[at] = keys[border];
          at = border;
        }
      } else {
        for (int s = q; s > best; --s) {
          const int32_t border = slots[s].Begin++;
          hot[at] = hot[border];
          keys[at] = keys[border];
          at = border;
        }
      }
      hot[at] = e;
      keys[at] = keyOf[d];
      slots[best].MinKey = std::min(slots[best].MinKey, keyOf[d]);
      slots[best].MaxUpper = std::max(slots[best].MaxUpper, upOf[d]);
    }
    // The colours moved in from the borders of the slot are its own.
    slots[q].MinKey = rest;
    slots[q].MaxUpper = upper;
  }
  for (int c = 0; c < changes; ++c) SetNearest(changed[c], changedPlace[c], AJob);
  MeasureUpper(ABox);
  return true;
}

// ---------------------------------------------------------------------------
// Between passes

void TKvNearestSearch::SnapshotMiddles() {
  FOldR.swap(FSnapR);
  FOldG.swap(FSnapG);
  FOldB.swap(FSnapB);
  FOldCluster.swap(FSnapCluster);
  FSnapR.clear();
  FSnapG.clear();
  FSnapB.clear();
  FSnapCluster.clear();
  for (int k = 0; k < FData.GetClusterCount(); ++k) {
    TKvQuantizationCluster* c = FData.GetCluster(k);
    if (c->Excluded) continue;
    FSnapR.push_back(c->Middle.R);
    FSnapG.push_back(c->Middle.G);
    FSnapB.push_back(c->Middle.B);
    FSnapCluster.push_back(c);
  }
  // The bounds carry over only while every place holds the cluster it held:
  // then a colour left alone still lies in the cluster of its place.
  FBoundsValid = FBoundsValid && FBoundsTable == FData.GetTableVersion() && !FSnapCluster.empty() &&
                 FSnapCluster == FOldCluster;
  const size_t n = FSnapCluster.size();
  FMoved.assign(n, 0.0);
  if (!FBoundsValid) {
    FAllMoved = 0;
    return;
  }
  double most = 0;
  for (size_t j = 0; j < n; ++j) {
    FMoved[j] = std::sqrt(LinSqrDist(FSnapR[j], FSnapG[j], FSnapB[j], FOldR[j], FOldG[j], FOldB[j]));
    most = std::max(most, FMoved[j]);
  }
  FAllMoved += most;
}

void TKvNearestSearch::Release() {
  TKvUninitVector<TKvQuantizationHot>().swap(FHot);
  TKvUninitVector<double>().swap(FKeys);
  decltype(FBoxes)().swap(FBoxes);
  FMovers.clear();
  FFound.clear();
  FMoveCounts.clear();
  FBoundsValid = false;
}

int TKvNearestSearch::MoveColors() {
  // The nearest pass listed the colours to move; moving them by their place
  // in the colour array is the order of a walk over the whole array. Each
  // worker makes the moves of its clusters, in that order, then their
  // middles; then the table entries of the colours that reached its
  // clusters.
  size_t n = 0;
  // The nearest jobs that found moves.
  std::vector<int> jobs;
  for (size_t j = 0; j < FMoveCounts.size(); ++j)
    if (FMoveCounts[j] > 0) {
      n += FMoveCounts[j];
      jobs.push_back(int(j));
    }
  if (n == 0) return 0;
  // Walks the moves a mover makes, of all nearest jobs, in the order of their
  // keys.
  class TMoveMerge {
  public:
    TMoveMerge(const TKvNearestSearch& AOwner, const std::vector<int>& AJobs, int AMover)
        : FOwner(AOwner), FJobs(AJobs), FMover(AMover), FAt(AJobs.size(), 0) {}
    const TKvQuantizationMove* Next() {
      const TKvQuantizationMove* best = nullptr;
      size_t from = 0;
      for (size_t j = 0; j < FAt.size(); ++j)
        if (FAt[j] < FOwner.ListedMoveCount(FJobs[j], FMover)) {
          const TKvQuantizationMove& m = FOwner.ListedMove(FJobs[j], FMover, FAt[j]);
          if (!best || m.Key < best->Key) {
            best = &m;
            from = j;
          }
        }
      if (best) ++FAt[from];
      return best;
    }

  private:
    const TKvNearestSearch& FOwner;
    const std::vector<int>& FJobs;
    const int FMover;
    std::vector<size_t> FAt;
  };
  // One mover leaves every colour in its new place at once (TakeIn).
  const bool direct = FMoverCount == 1;
  // The table entries do not move while the moves are made.
  TKvQuantizationStore* const stores = FData.GetStores().data();
  const auto lists = [this, &jobs, direct, stores](const TKvChunk& AMover) {
    const int w = AMover.Index;
    TMoveMerge merge(*this, jobs, w);
    // The moves a few ahead: the table entries of their colours fetched
    // meanwhile (written by other workers in the nearest pass, they come
    // from other processors' caches).
    constexpr int Ahead = 8;
    const TKvQuantizationMove* ring[Ahead] = {};
    for (int a = 0; a < Ahead && (ring[a] = merge.Next()); ++a) {
    }
    for (int at = 0; const TKvQuantizationMove* m = ring[at]; at = (at + 1) % Ahead) {
      if ((ring[at] = merge.Next())) {
        const size_t store = uint32_t(ring[at]->Key);
        __builtin_prefetch(&stores[store]);
      }
      if (MoverOf(m->From) == w) {
        TKvQuantizationCluster* c =
            m->From >= 0 ? FSnapCluster[size_t(m->From)] : FData.StoredColor(int32_t(uint32_t(m->Key)))->Cluster;
        if (c) c->TakeOut(*m);
      }
      if (MoverOf(m->To) == w) FSnapCluster[size_t(m->To)]->TakeIn(*m, direct);
    }
    for (int k = 0; k < FData.GetClusterCount(); ++k) {
      TKvQuantizationCluster* c = FData.GetCluster(k);
      if (MoverOf(c->Place) == w) c->UpdateMiddle();
    }
  };
  // The colours themselves learn their clusters later (SyncColors).
  const auto colors = [this, &jobs, stores](const TKvChunk& AMover) {
    const int w = AMover.Index;
    for (const int j : jobs)
      for (size_t i = 0; i < ListedMoveCount(j, w); ++i) {
        const TKvQuantizationMove& m = ListedMove(j, w, i);
        if (MoverOf(m.To) != w) continue;
        const size_t s = uint32_t(m.Key);
        stores[s].MemberIndex = stores[s].Position;
        stores[s].Place = m.To;
        stores[s].Position = int32_t(m.Key >> 32);
      }
  };
  FData.LeaveColorsBehind(FSnapCluster);
  // One part per mover; each worker starts on the movers it had in the pass
  // before.
  TKvLoop loop;
  loop.Count = FMoverCount;
  loop.Parts = FMoverCount;
  loop.Abort = FData.GetAbort();
  loop.Own = true;
  KvFor(loop, lists);
  if (!direct) KvFor(loop, colors);
  return int(n);
}

void TKvNearestSearch::Reset() {
  FBoundsValid = false;
  FSnapCluster.clear();
  FHot.clear();
  FKeys.clear();
  FBoxes.clear();
}
