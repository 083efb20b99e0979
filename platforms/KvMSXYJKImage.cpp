/*
 * Builds the per-colour (K, J) search windows of the YJK and YUV formulas and runs the group
 * search that the YJK images share. BeginConversion sets up the 15-bit levels, their linear
 * colours and the group tables, which are built once per image type and Y step and then shared.
 * DitherAndRun dithers each row into FIndexes and hands each finished run of rows to a row routine
 * such as ConvertPlainRows. That routine tries, for each four-pixel group, the pairs inside the
 * union of its pixels' windows, scores each pixel by its best Y through the worker's cache, and
 * writes the winning pair to Target and Result. EndConversion frees the per-conversion state.
 */
#include "platforms/KvMSXYJKImage.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <tuple>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "core/KvColorDistance.h"
#include "core/KvDestProgress.h"
#include "platforms/KvPlatformMSX.h"
#include "rtl/KvSysUtils.h"

// ---------------------------------------------------------------------------
// Search windows

namespace {

using TLevelsOf = void (*)(int, int, int, int&, int&, int&);

std::vector<TKvYJKWindow> BuildWindows(TLevelsOf AFormula, int AYStep) {
  // Struct order is JMin, JMax, KMin, KMax, so every window starts empty (min 127 above max -128)
  // and only widens as triples hit its colour.
  std::vector<TKvYJKWindow> w(32768, TKvYJKWindow{127, -128, 127, -128});
  std::vector<uint8_t> hit(32768, 0);
  // AYStep 2 visits only even Y, which gives the windows of the even-Y formula.
  for (int y = 0; y < 32; y += AYStep)
    for (int k = -32; k < 32; ++k)
      for (int j = -32; j < 32; ++j) {
        int r, g, b;
        AFormula(y, k, j, r, g, b);
        TKvYJKWindow& e = w[static_cast<size_t>(r * 1024 + g * 32 + b)];
        hit[static_cast<size_t>(r * 1024 + g * 32 + b)] = 1;
        e.JMin = static_cast<int8_t>(std::min<int>(e.JMin, j));
        e.JMax = static_cast<int8_t>(std::max<int>(e.JMax, j));
        e.KMin = static_cast<int8_t>(std::min<int>(e.KMin, k));
        e.KMax = static_cast<int8_t>(std::max<int>(e.KMax, k));
      }
  // A colour no triple reproduces borrows the window of the nearest one that
  // is reproduced: offsets by growing distance (ties in a fixed order), then
  // every colour when none lies close.
  struct TOffset {
    int D, R, G, B;
  };
  std::vector<TOffset> offsets;
  // Every offset of the 9 x 9 x 9 cube around a colour except the colour itself, 728 in all.
  for (int dr = -4; dr <= 4; ++dr)
    for (int dg = -4; dg <= 4; ++dg)
      for (int db = -4; db <= 4; ++db)
        // Steps between levels, not a colour distance: whole numbers.
        if (dr || dg || db) offsets.push_back({dr * dr + dg * dg + db * db, dr, dg, db});
  // stable_sort keeps the generation order (dr, then dg, then db ascending) among equal D; for D =
  // 1 the first offset tried is (-1, 0, 0).
  std::stable_sort(offsets.begin(), offsets.end(), [](const TOffset& a, const TOffset& b) { return a.D < b.D; });
  // Reproduced colours keep their own windows; only unreproduced entries are overwritten below,
  // always from a reproduced colour's window in w.
  std::vector<TKvYJKWindow> out = w;
  for (int c = 0; c < 32768; ++c) {
    if (hit[static_cast<size_t>(c)]) continue;
    const int r = c >> 10, g = (c >> 5) & 31, b = c & 31;
    int best = -1;
    for (const TOffset& o : offsets) {
      const int nr = r + o.R, ng = g + o.G, nb = b + o.B;
      if (nr < 0 || nr > 31 || ng < 0 || ng > 31 || nb < 0 || nb > 31) continue;
      if (hit[static_cast<size_t>(nr * 1024 + ng * 32 + nb)]) {
        best = nr * 1024 + ng * 32 + nb;
        break;
      }
    }
    // No reproduced colour within four steps on every channel: scan all of them, the lowest index
    // winning ties.
    if (best < 0) {
      int bestD = 1 << 30;
      for (int n = 0; n < 32768; ++n) {
        if (!hit[static_cast<size_t>(n)]) continue;
        // Steps between levels, as the offsets above.
        const int dr = (n >> 10) - r, dg = ((n >> 5) & 31) - g, db = (n & 31) - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
          bestD = d;
          best = n;
        }
      }
    }
    out[static_cast<size_t>(c)] = w[static_cast<size_t>(best)];
  }
  return out;
}

}  // namespace

// Built on the first call (local static initialisation is thread-safe) and kept for the program's
// life, so the pointer stays valid.
const TKvYJKWindow* YJKWindows() {
  static const std::vector<TKvYJKWindow> LTable = BuildWindows(&YJKToLevels, 1);
  return LTable.data();
}

const TKvYJKWindow* YJKEvenWindows() {
  static const std::vector<TKvYJKWindow> LTable = BuildWindows(&YJKToLevels, 2);
  return LTable.data();
}

const TKvYJKWindow* YUVWindows() {
  static const std::vector<TKvYJKWindow> LTable = BuildWindows(&YUVToLevels, 1);
  return LTable.data();
}

// ---------------------------------------------------------------------------
// The group search

void TKvYJKBaseImage::FillCandidates(int AK, int AJ, TCandidates& ACandidates) const {
  // Y = 0, YStep, 2 * YStep, ...: 32 candidates with YStep 1 and 16 with YStep 2, so Index[32]
  // always fits.
  ACandidates.Count = 0;
  for (int y = 0; y < 32; y += YStep) {
    int r, g, b;
    FormulaLevels(y, AK, AJ, r, g, b);
    ACandidates.Index[ACandidates.Count++] = r * 1024 + g * 32 + b;
  }
}

TKvYJKBaseImage::TBestY TKvYJKBaseImage::SearchBestY(int AIndex, int AK, int AJ) const {
  const TGroupTables& t = *FGroupTables;
  const TGroupTables::TLevels& l = t.Pairs[(AK + 32) * 64 + (AJ + 32)];
  TBestY best{0, 10000.0};
  if (t.Separable) {
    // The same sum of the same squares as the distance of the two colours.
    const int r = AIndex >> 10, g = (AIndex >> 5) & 31, b = AIndex & 31;
    const double* sr = t.Squares[0][r];
    const double* sg = t.Squares[1][g];
    const double* sb = t.Squares[2][b];
    auto dist = [&](int n) { return sr[l.R[n]] + sg[l.G[n]] + sb[l.B[n]]; };
    // Up to the last candidate with every level at most the pixel's, each
    // channel's square only shrinks as Y rises (rounding is monotone), so
    // the distance never grows; from the first with every level at least
    // the pixel's it never shrinks. Only the candidates between can hold a
    // smaller distance; below them one can only tie, and a tie goes to the
    // smaller Y.
    const int below = std::min({l.AtMost[0][r], l.AtMost[1][g], l.AtMost[2][b]});
    const int above = std::max({l.AtLeast[0][r], l.AtLeast[1][g], l.AtLeast[2][b]});
    // Worked case: below 3, above 5 scans candidates 3..5 upward, then 2, 1, 0 downward. With a
    // non-rising formula AtMost is -1 and AtLeast is Count, so first is 0 and last is Count - 1,
    // and the whole list is searched.
    const int first = std::max(std::min(below, above), 0);
    const int last = std::min(std::max(below, above), t.Count - 1);
    for (int n = first; n <= last; ++n) {
      const double d = dist(n);
      if (d < best.Err) best = {n * YStep, d};
    }
    // An equal distance replaces best, so a tie moves to the smaller Y; the scan stops at the
    // first larger distance.
    for (int n = first - 1; n >= 0; --n) {
      const double d = dist(n);
      if (d > best.Err) break;
      best = {n * YStep, d};
    }
    return best;
  }
  // The colours do not split into per-channel values, so every candidate is measured in full.
  const TKvLinRGBColor& c = FLevelColors[static_cast<size_t>(AIndex)];
  for (int n = 0; n < t.Count; ++n) {
    const double d = LinSqrDist(c, FLevelColors[static_cast<size_t>(l.R[n] * 1024 + l.G[n] * 32 + l.B[n])]);
    if (d < best.Err) best = {n * YStep, d};
  }
  return best;
}

void TKvYJKBaseImage::ConvertPlainRows(int AFirst, int ALast, TKvYJKWorker& AWorker, const TKvYJKWindow* ATable,
                                       uint32_t (*APreview)(int, int, int)) {
  const int groups = (FWidth + 3) / 4;
  for (int row = AFirst; row <= ALast; ++row) {
    if (Aborted(Abort)) ::Abort();
    // The pair carries from one group to the next as ForEachPair's first guess, and it is reset to
    // (0, 0) at each row.
    int bestK = 0, bestJ = 0;
    for (int g = 0; g < groups; ++g) {
      int idx[4], first[4], kMin, kMax, jMin, jMax;
      LoadGroup(g, row, ATable, idx, kMin, kMax, jMin, jMax);
      SameColors(idx, first);
      // The least error; among equal errors the smallest |K| + |J|, then the
      // first pair in K, J order. A pair drops out as soon as the errors of
      // its first pixels (never less than the whole sum) lose.
      double best = 0;
      int bestSize = 0;
      bool found = false;
      ForEachPair(kMin, kMax, jMin, jMax, bestK, bestJ, [&](int k, int j) {
        const int size = std::abs(k) + std::abs(j);
        // Lexicographic: a pair loses when its (error, size, K, J) ranks after the best so far.
        auto beaten = [&](double e) {
          return found && std::tie(e, size, k, j) > std::tie(best, bestSize, bestK, bestJ);
        };
        // Errors are never negative, so this rejects a pair before any work only when the best
        // error is already 0 and the pair's tie-break ranks after it.
        if (beaten(0)) return;
        double t[4] = {0, 0, 0, 0};
        double e = 0;
        for (int i = 0; i < 4; ++i) {
          // A pixel that repeats an earlier pixel's colour reuses that pixel's error instead of
          // looking it up again.
          t[i] = first[i] < i ? t[first[i]] : GroupBestY(AWorker, idx[i], k, j).Err;
          e += t[i];
          // Partial sums only grow, so once a prefix loses, the whole sum would lose too.
          if (beaten(e)) return;
        }
        found = true;
        best = e;
        bestSize = size;
        bestK = k;
        bestJ = j;
      }, [&] { return found && best == 0 ? bestSize : std::numeric_limits<int>::max(); });
      int values[4];
      uint32_t colors[4];
      for (int i = 0; i < 4; ++i) {
        // Same key as during the search, so this normally hits the worker's cache.
        values[i] = GroupBestY(AWorker, idx[i], bestK, bestJ).Y;
        colors[i] = APreview(values[i], bestK, bestJ);
      }
      StoreGroup(g, row, values, bestK, bestJ, colors);
    }
    if (Progress) Progress->IncProgress();
  }
}

void TKvYJKBaseImage::BeginConversion(bool* AAbort, TKvDestProgress* AProgress, TKvDestEngineOptions& AOptions,
                                      TKvBitmapData* ATarget) {
  // Pixels past the right edge count as black.
  EdgeColor.InitLinRGB(LinRGBBlack);
  Abort = AAbort;
  Progress = AProgress;
  Target = ATarget;
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  Levels = TKvPaletteRGB::CreateType(ptRGB555, false);
  Result = std::make_unique<TKvBitmap24>(FWidth, FHeight);
  FLevelColors.resize(32768);
  // FindGroupTables reads these linear colours, so they must be filled before it runs.
  for (int i = 0; i < 32768; ++i) FLevelColors[static_cast<size_t>(i)] = Levels->GetLinRGB(i);
  uint8_t r, g, b;
  Levels->GetLevelIndexes(EdgeColor.GetStdRGB(), r, g, b);
  FEdgeIndex = r * 1024 + g * 32 + b;
  // Built after Abort is set, because the passes take that pointer.
  FPasses = std::make_unique<TKvYJKPasses>(Abort, FWidth, FHeight);
  FindGroupTables();
}

void TKvYJKBaseImage::FindGroupTables() {
  // The tables follow from the formula, its Y step and the fixed levels
  // alone: made once per formula and kept.
  static std::mutex madeLock;
  // Keyed by the dynamic type and YStep; TKvYUVImage derives from TKvYJKImage but has its own
  // typeid, so each formula gets its own entry.
  static std::vector<std::pair<std::pair<std::type_index, int>, std::shared_ptr<const TGroupTables>>> made;
  const std::pair<std::type_index, int> key{std::type_index(typeid(*this)), YStep};
  // Tables are built while the lock is held, so a second thread with the same key waits and then
  // reuses them.
  std::lock_guard<std::mutex> guard(madeLock);
  for (const auto& [k, t] : made)
    if (k == key) {
      FGroupTables = t;
      return;
    }
  auto tables = std::make_shared<TGroupTables>();
  TCandidates cand;
  for (int k = -32; k < 32; ++k)
    for (int j = -32; j < 32; ++j) {
      FillCandidates(k, j, cand);
      TGroupTables::TLevels& l = tables->Pairs[(k + 32) * 64 + (j + 32)];
      for (int n = 0; n < cand.Count; ++n) {
        l.R[n] = static_cast<uint8_t>(cand.Index[n] >> 10);
        l.G[n] = static_cast<uint8_t>((cand.Index[n] >> 5) & 31);
        l.B[n] = static_cast<uint8_t>(cand.Index[n] & 31);
      }
      tables->Count = cand.Count;
      const uint8_t* levels[3] = {l.R, l.G, l.B};
      // A formula whose levels fell somewhere would have its candidates
      // searched whole.
      bool rising = true;
      for (int c = 0; c < 3; ++c)
        for (int n = 1; n < cand.Count; ++n) rising = rising && levels[c][n - 1] <= levels[c][n];
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 32; ++v) {
          int atMost = -1, atLeast = cand.Count;
          // For a non-rising formula this loop never runs, which leaves -1 and Count, the bounds
          // of a whole search.
          for (int n = 0; rising && n < cand.Count; ++n) {
            if (levels[c][n] <= v) atMost = n;
            if (levels[c][n] >= v && atLeast == cand.Count) atLeast = n;
          }
          l.AtMost[c][v] = static_cast<int8_t>(atMost);
          l.AtLeast[c][v] = static_cast<int8_t>(atLeast);
        }
    }
  double lin[3][32];
  for (int a = 0; a < 32; ++a) {
    // Each channel's value is read from a colour whose other two channels are 0.
    lin[0][a] = FLevelColors[static_cast<size_t>(a * 1024)].R;
    lin[1][a] = FLevelColors[static_cast<size_t>(a * 32)].G;
    lin[2][a] = FLevelColors[static_cast<size_t>(a)].B;
  }
  tables->Separable = true;
  for (int i = 0; i < 32768 && tables->Separable; ++i) {
    const TKvLinRGBColor& v = FLevelColors[static_cast<size_t>(i)];
    // Separable only when every one of the 32768 colours matches the three per-channel values; the
    // loop stops at the first mismatch.
    tables->Separable = v.R == lin[0][i >> 10] && v.G == lin[1][(i >> 5) & 31] && v.B == lin[2][i & 31];
  }
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 32; ++a)
      for (int e = 0; e < 32; ++e) {
        const double d = lin[c][a] - lin[c][e];
        tables->Squares[c][a][e] = d * d;
      }
  FGroupTables = tables;
  made.emplace_back(key, std::move(tables));
}

void TKvYJKBaseImage::DitherRow(int ARow, const TKvDestEngineOptions& AOptions) {
  // ErrorDiffusion is a percent: 75 passes three quarters of each error on.
  const double LStrength = AOptions.ErrorDiffusion / 100.0;
  // Serpentine rows run right to left every other row, from the first.
  const bool LMirror = AOptions.Serpentine && (ARow & 1) != 0;
  SetMirror(LMirror);
  for (int x = 0; x < FWidth; ++x) {
    if (Aborted(Abort)) ::Abort();
    PKvPixel p = GetPixels(x, ARow);
    const int k = Levels->FindNearestByMetric(AOptions.ColorDiffMethod, *p);
    const TKvLinRGBColor o = p->GetLinRGB();
    const TKvLinRGBColor& c = FLevelColors[static_cast<size_t>(k)];
    p->SetLinRGB(c);
    // Under the mirror x counts from the right, so the stored index is mapped back to the picture
    // column.
    FIndexes[static_cast<size_t>(ARow) * FWidth + (LMirror ? FWidth - 1 - x : x)] = static_cast<uint16_t>(k);
    DiffuseError(x, ARow, AOptions.DitherMethod,
                 TKvLinRGBColor{(o.R - c.R) * LStrength, (o.G - c.G) * LStrength, (o.B - c.B) * LStrength});
  }
}

std::unique_ptr<TKvBitmap24> TKvYJKBaseImage::ConvertOnePass(bool* AAbort, TKvDestProgress* AProgress,
                                                              TKvDestEngineOptions& AOptions,
                                                              TKvBitmapData* ATarget, const TKvYJKWindow* ATable,
                                                              uint32_t (*APreview)(int, int, int)) {
  BeginConversion(AAbort, AProgress, AOptions, ATarget);
  if (Progress) Progress->SetProgress(FHeight, 0);
  DitherAndRun(AOptions, [&](int AFirst, int ALast, TKvYJKWorker& AWorker) {
    ConvertPlainRows(AFirst, ALast, AWorker, ATable, APreview);
  });
  EndConversion();
  // Moving out leaves Result empty, and EndConversion does not touch it.
  return std::move(Result);
}

void TKvYJKBaseImage::EndConversion() {
  FPasses.reset();
  FGroupTables.reset();
  Levels.reset();
  FIndexes.clear();
  FLevelColors.clear();
}

void TKvYJKBaseImage::LoadGroup(int AGroup, int ARow, const TKvYJKWindow* ATable, int (&AIndexes)[4], int& AKMin,
                                int& AKMax, int& AJMin, int& AJMax) const {
  // The window starts empty, and the loop takes the union of the four pixels' windows.
  AKMin = AJMin = 127;
  AKMax = AJMax = -128;
  for (int i = 0; i < 4; ++i) {
    const int x = 4 * AGroup + i;
    // With width 10, group 2 holds columns 8 and 9, and columns 10 and 11 take the edge colour.
    AIndexes[i] = x < FWidth ? FIndexes[static_cast<size_t>(ARow) * FWidth + x] : FEdgeIndex;
    const TKvYJKWindow& w = ATable[AIndexes[i]];
    AKMin = std::min<int>(AKMin, w.KMin);
    AKMax = std::max<int>(AKMax, w.KMax);
    AJMin = std::min<int>(AJMin, w.JMin);
    AJMax = std::max<int>(AJMax, w.JMax);
  }
}

void TKvYJKBaseImage::StoreGroup(int AGroup, int ARow, const int (&AValues)[4], int AK, int AJ,
                                 const uint32_t (&AColors)[4]) {
  for (int i = 0; i < 4; ++i) {
    const int x = 4 * AGroup + i;
    // Edge pixels shape the choice of pair but are never written.
    if (x >= FWidth) break;
    // The stored byte depends on the pixel's position in the group, since bytes 0 and 1 carry K
    // and bytes 2 and 3 carry J.
    Target->SetPixel(x, ARow, YJKGroupByte(AValues[i], i, AK, AJ));
    Result->SetPixel(x, ARow, static_cast<int>(AColors[i]));
  }
}

void TKvYJKImage::FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const {
  YJKToLevels(AY, AK, AJ, AR, AG, AB);
}

void TKvYUVImage::FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const {
  YUVToLevels(AY, AK, AJ, AR, AG, AB);
}

std::unique_ptr<TKvBitmap24> TKvYJKImage::Convert(bool* AAbort, TKvDestProgress* AProgress,
                                                  TKvDestEngineOptions& AOptions, TKvBitmapData* ATarget) {
  return ConvertOnePass(AAbort, AProgress, AOptions, ATarget, YJKWindows(), &YJKToRGB);
}

std::unique_ptr<TKvBitmap24> TKvYUVImage::Convert(bool* AAbort, TKvDestProgress* AProgress,
                                                  TKvDestEngineOptions& AOptions, TKvBitmapData* ATarget) {
  return ConvertOnePass(AAbort, AProgress, AOptions, ATarget, YUVWindows(), &YUVToRGB);
}

