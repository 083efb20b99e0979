#include "core/KvCellImage.h"

#include "core/KvColorDistance.h"
#include "core/KvDither.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

// ---------------------------------------------------------------------------
// Ranges and deferred error

TKvCellRanges::TKvCellRanges(const TKvBaseCellImage& AImage)
    : FRanges(static_cast<size_t>(AImage.GetCellsAcross()) * static_cast<size_t>(AImage.GetCellsDown()),
              TKvLinRGBColor{0, 0, 0}),
      FWidth(AImage.GetCellsAcross()) {}

TKvCellDiffusion::TKvCellDiffusion(const TKvImage& AImage, int ABandRows)
    : FWidth(AImage.GetWidth()), FHeight(AImage.GetHeight()) {
  int rows = FHeight;
  if (ABandRows > 0 && ABandRows < FHeight) {
    const int band = static_cast<int>(std::bit_ceil(static_cast<unsigned>(ABandRows)));
    if (band < FHeight) {
      rows = band;
      FRowMask = band - 1;
    }
  }
  FHeldTo = rows;
}

void TKvCellDiffusion::Allocate() {
  const size_t rows = FRowMask < 0 ? static_cast<size_t>(FHeight) : static_cast<size_t>(FRowMask) + 1;
  FErrors.assign(static_cast<size_t>(FWidth) * rows, TKvLinRGBColor{0, 0, 0});
}

void TKvCellDiffusion::Clear() {
  for (TKvLinRGBColor& e : FErrors) e = TKvLinRGBColor{0, 0, 0};
  if (FRowMask >= 0) FHeldTo = FRowMask + 1;
}

void TKvCellDiffusion::HoldRowsTo(int ABottom) {
  if (FRowMask < 0) return;
  // Rows not yet taken are zero already.
  if (FErrors.empty()) {
    FHeldTo = std::max(FHeldTo, ABottom);
    return;
  }
  for (const int bottom = std::min(ABottom, FHeight); FHeldTo < bottom; ++FHeldTo) {
    TKvLinRGBColor* row = &FErrors[static_cast<size_t>(FHeldTo & FRowMask) * FWidth];
    std::fill(row, row + FWidth, TKvLinRGBColor{0, 0, 0});
  }
}

// ---------------------------------------------------------------------------
// Base cell image

TKvBaseCellImage::TKvBaseCellImage(int ACellWidth, int ACellHeight, TBitmap32& ABitmap) : TKvImage(ABitmap) {
  // The geometry divides by the cell size.
  if (ACellWidth < 1 || ACellHeight < 1) RaiseInternalError();
  FCellWidth = ACellWidth;
  FCellHeight = ACellHeight;
  FCellsAcross = (FWidth + FCellWidth - 1) / FCellWidth;
  FLastCellWidth = FWidth % FCellWidth;
  if (FLastCellWidth == 0) FLastCellWidth = FCellWidth;
  FCellsDown = (FHeight + FCellHeight - 1) / FCellHeight;
  FLastCellHeight = FHeight % FCellHeight;
  if (FLastCellHeight == 0) FLastCellHeight = FCellHeight;
  FRanges = std::make_unique<TKvCellRanges>(*this);
  FHelper = std::make_unique<TKvCellHelper>(*this);
  FDiffusion = std::make_unique<TKvCellDiffusion>(*this);
}

TKvBaseCellImage::~TKvBaseCellImage() = default;

TRect TKvBaseCellImage::GetCellRect(int ACellX, int ACellY) const {
  TRect r;
  r.Top = ACellY * FCellHeight;
  r.Bottom = r.Top + (ACellY == FCellsDown - 1 ? FLastCellHeight : FCellHeight);
  if (!FMirror) {
    r.Left = ACellX * FCellWidth;
    r.Right = r.Left + (ACellX == FCellsAcross - 1 ? FLastCellWidth : FCellWidth);
  } else if (ACellX == 0) {
    r.Left = 0;
    r.Right = FLastCellWidth;
  } else {
    r.Left = ACellX * FCellWidth + FLastCellWidth - FCellWidth;
    r.Right = r.Left + FCellWidth;
  }
  return r;
}

void TKvBaseCellImage::AddDeferredError(const TRect& ARect, const TKvLinRGBColor& AWeight) {
  if (ARect.Left >= ARect.Right) return;
  TKvCellDiffusion& diffusion = *FDiffusion;
  // Column x of a row lies (x - Left) steps from column Left, one way or the
  // other by the mirror flags, in the picture and in the deferred error.
  const ptrdiff_t step = FMirror ? -1 : 1;
  const ptrdiff_t bandStep = diffusion.GetMirror() ? -1 : 1;
  const int width = ARect.Right - ARect.Left;
  for (int y = ARect.Top; y < ARect.Bottom; ++y) {
    const TKvLinRGBColor* const deferred = diffusion.GetDiffusion(ARect.Left, y);
    const PKvPixel row = GetPixels(ARect.Left, y);
    for (int i = 0; i < width; ++i) {
      const TKvLinRGBColor d = deferred[bandStep * i];
      const PKvPixel p = row + step * i;
      TKvLinRGBColor v = p->GetLinRGB();
      v.R += d.R * AWeight.R;
      v.G += d.G * AWeight.G;
      v.B += d.B * AWeight.B;
      p->SetLinRGB(v);
    }
  }
}

TKvCellHelper* TKvBaseCellImage::AcquireHelper() {
  const std::lock_guard<std::mutex> guard(FHelperLock);
  if (FHelperPool.empty()) return new TKvCellHelper(*this);
  TKvCellHelper* h = FHelperPool.back().release();
  FHelperPool.pop_back();
  return h;
}

void TKvBaseCellImage::ReleaseHelper(TKvCellHelper* AHelper) {
  if (!AHelper) return;
  AHelper->SetSource(nullptr, 0, 0);
  const std::lock_guard<std::mutex> guard(FHelperLock);
  FHelperPool.emplace_back(AHelper);
}

void TKvBaseCellImage::CopySettings(TKvDestEngineOptions& AOptions) {
  FGrayMode = AOptions.UseAsGrayPalette;
  FDitherMethod = AOptions.DitherMethod;
  FColorDiffMethod = AOptions.ColorDiffMethod;
  FSerpentine = AOptions.Serpentine;
  FStrength = AOptions.ErrorDiffusion / 100.0;
  FLimitErrorInsideBlock = AOptions.LimitErrorInsideBlock;
  FLimitErrorAtBlockBoundary = AOptions.LimitErrorAtBlockBoundary;
}

// ---------------------------------------------------------------------------
// Cell image

namespace {
// The most rows below its own that the method's kernel spreads to.
int DitherReachDown(TKvDitherMethod AMethod) {
  const TKvDitherKernel* kernel = GetDitherKernel(AMethod);
  int reach = 0;
  if (kernel)
    for (int t = 0; t < kernel->Count; ++t) reach = std::max(reach, static_cast<int>(kernel->Taps[t].DY));
  return reach;
}
}  // namespace

void TKvCellImage::PrepareConversion(bool* AAbort, TKvDestEngineOptions& AOptions, TKvDestProgress* AProgress,
                                     bool ACallPrepare) {
  FProgress = AProgress;
  FAbort = AAbort;
  FPalette = AOptions.GetPalette();
  FPalette->UpdateCache();
  FFixedPalette = AOptions.GetFixedPalette();
  FFixedPalette->UpdateCache();
  CopySettings(AOptions);
  FDiffusion->Clear();
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  if (ACallPrepare) Prepare();
  if (FGrayMode) MakeGray();
  CacheColors();
  // Scoring dithers never scan serpentine: each one covers a single cell.
  FWorkOptions = TKvDestEngineOptions::Create();
  FWorkOptions->Assign(&AOptions);
  FWorkOptions->SetSerpentine(false);
}

void TKvCellImage::BeginCellRow(TKvBitmap* AResult, TKvCellScreen* ATarget) {
  if (AResult) AResult->MirrorX = FMirror;
  if (ATarget) ATarget->MirrorX = FMirror;
  FRanges->SetMirror(FMirror);
  FDiffusion->SetMirror(FMirror);
}

std::unique_ptr<TKvBitmap> TKvCellImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                 TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  const TWorkOptionsGuard guard{this};
  PrepareConversion(AAbort, AOptions, AProgress, true);
  FPaletteList = CreatePaletteList();
  std::unique_ptr<TKvBitmap> result;
  try {
    result = CreateResult();
    const int total = FCellsAcross * FCellsDown;
    int done = 0;
    FMirror = false;
    // Without the limit at block boundaries the deferred error enters a
    // cell before its search, so a search made ahead would not hold: the
    // cells' own searches are shared instead.
    const bool ahead = KvWorkersAtHand() >= 2 && FLimitErrorAtBlockBoundary && FPaletteList;
    // The walk takes the cell rows in order: a share deferred from a cell
    // lands at most the kernel's reach below its row, and a row's deferred
    // error is read only while its cells are solved, so the buffer holds a
    // band of rows rather than the whole picture (less fresh memory).
    const int reach = DitherReachDown(FDitherMethod);
    FDiffusion = std::make_unique<TKvCellDiffusion>(*this, FCellHeight + reach);
    auto walk = [&] {
      for (int j = 0; j < FCellsDown; ++j) {
        FCellY = j;
        BeginCellRow(result.get(), ATarget);
        FDiffusion->HoldRowsTo((j + 1) * FCellHeight + reach);
        if (ahead)
          LookaheadForRow(j, {FPaletteList});
        else
          DropRowLookahead();
        SolveCellRow(result.get(), ATarget, j, total, done);
        if (FSerpentine) FMirror = !FMirror;
      }
    };
    if (ahead)
      walk();
    else
      WalkWithSearchTeam(FPaletteList, walk);
    DropRowLookahead();
    if (result) result->MirrorX = false;
    if (ATarget) ATarget->MirrorX = false;
  } catch (...) {
    DropRowLookahead();
    FreePaletteList(FPaletteList);
    throw;
  }
  FreePaletteList(FPaletteList);
  return result;
}

void TKvCellImage::SolveCell(int ACellX, int ACellY, const TRect& ARect, TKvCellPalette*& ACellPalette) {
  if (!FLimitErrorAtBlockBoundary) {
    AddDeferredError(ARect, TKvLinRGBColor{1, 1, 1});
    FindBestPalette(ARect, ACellPalette);
    return;
  }
  FindBestPalette(ARect, ACellPalette);
  if (!ACellPalette) return;  // nothing enabled: RenderCell reports it
  *FRanges->GetRange(ACellX, ACellY) = ACellPalette->Range;
  AddDeferredError(ARect, ACellPalette->Range);
}

double TKvCellImage::FindBestPalette(const TRect& ARect, TKvCellPalette*& ACellPalette) {
  return SearchCandidates(FPaletteList, ARect, ACellPalette);
}

void TKvCellImage::SolveCellRow(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellY, int ATotal, int& ADone) {
  for (int i = 0; i < FCellsAcross; ++i) {
    if (Aborted()) Abort();
    FCellX = i;
    const TRect r = GetCellRect(i, ACellY);
    TKvCellPalette* candidate = nullptr;
    SolveCell(i, ACellY, r, candidate);
    RenderCell(AResult, ATarget, i, ACellY, r, candidate);
    ++ADone;
    if (FProgress) ReportProgress(FProgress, ATotal, ADone);
  }
}

void TKvCellImage::ReportProgress(TKvDestProgress* AProgress, int ATotal, int ADone) {
  AProgress->SetProgress(ATotal, ADone);
}

namespace {

// Adds the share s to the linear colour of pixel p.
void AddLinRGB(PKvPixel p, const TKvLinRGBColor& s) {
  TKvLinRGBColor v = p->GetLinRGB();
  v.R += s.R;
  v.G += s.G;
  v.B += s.B;
  p->SetLinRGB(v);
}

// AddLinRGB of the share s scaled channel by channel by the block's range
// ARange, when the error is limited inside blocks (ARange given).
void AddLimitedShare(PKvPixel p, TKvLinRGBColor s, const TKvLinRGBColor* ARange) {
  if (ARange) {
    s.R *= ARange->R;
    s.G *= ARange->G;
    s.B *= ARange->B;
  }
  AddLinRGB(p, s);
}

// Adds the shares of ACount pixels of a row to the places of one kernel row
// of S taps side by side, all in the deferred error: the place of pixel i's
// tap m (the m-th from the left, of weight AWeights[m]) lies at AFirst +
// AStep * (i + m). Each place is read once and written once, its sums kept
// in between, taken in pixel order as tap by tap. AShares: per pixel,
// APerPixel numbers, R, G and B of each weight.
template <int S>
void AddToPlaces(TKvLinRGBColor* AFirst, ptrdiff_t AStep, const int* AWeights, const double* AShares,
                 size_t APerPixel, int ACount) {
  int at[S];
  for (int m = 0; m < S; ++m) at[m] = 3 * AWeights[m];
  double r[S], g[S], b[S];
  for (int m = 0; m + 1 < S; ++m) {
    const TKvLinRGBColor& v = AFirst[AStep * m];
    r[m] = v.R;
    g[m] = v.G;
    b[m] = v.B;
  }
  for (int i = 0; i < ACount; ++i) {
    const TKvLinRGBColor& v = AFirst[AStep * (i + S - 1)];
    r[S - 1] = v.R;
    g[S - 1] = v.G;
    b[S - 1] = v.B;
    const double* share = AShares + static_cast<size_t>(i) * APerPixel;
    for (int m = 0; m < S; ++m) {
      r[m] += share[at[m]];
      g[m] += share[at[m] + 1];
      b[m] += share[at[m] + 2];
    }
    AFirst[AStep * i] = TKvLinRGBColor{r[0], g[0], b[0]};
    for (int m = 0; m + 1 < S; ++m) {
      r[m] = r[m + 1];
      g[m] = g[m + 1];
      b[m] = b[m + 1];
    }
  }
  for (int m = 0; m + 1 < S; ++m) AFirst[AStep * (ACount + m)] = TKvLinRGBColor{r[m], g[m], b[m]};
}

const TKvTapRows& TapRowsOf(TKvDitherMethod AMethod) {
  static constexpr TKvTapRows none;
  const TKvDitherKernel* kernel = GetDitherKernel(AMethod);
  return kernel ? kernel->Rows : none;
}

// The palette's nearest entry to AColor by the squared linear distance, as
// TKvPalette256::FindNearest finds it (the same sums, the first of equal
// distances), worked out here without a call.
inline int NearestOf(const TKvPalette256& APalette, const TKvLinRGBColor& AColor) {
  auto dist = [&](int i) {
    return LinSqrDist(APalette.Colors[i].GetLinRGB(), AColor);
  };
  const int n = APalette.Count;
  if (n <= 0) return -1;
  int best = 0;
  double bestD = dist(0);
  for (int i = 1; i < n; ++i) {
    const double d = dist(i);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}
// Two doubles side by side, and a mask of two lanes as a comparison of them
// gives it (all bits set where it holds).
using TKvDouble2 = double __attribute__((vector_size(16)));
using TKvMask2 = long long __attribute__((vector_size(16)));

// AB where AMask is set, AA elsewhere.
inline TKvDouble2 Pick(TKvMask2 AMask, TKvDouble2 AA, TKvDouble2 AB) {
  return reinterpret_cast<TKvDouble2>((reinterpret_cast<TKvMask2>(AB) & AMask) |
                                      (reinterpret_cast<TKvMask2>(AA) & ~AMask));
}

// The nearest of a palette of two to AColor as NearestOf chooses it (the
// first of equal distances) into AIndex, and the chosen colour, taken by a
// mask rather than by an address that waits for the choice.
inline TKvLinRGBColor NearestOfTwo(const TKvPalette256& APalette, const TKvLinRGBColor& AColor, int& AIndex) {
  auto dist = [&AColor](const TKvLinRGBColor& a) { return LinSqrDist(a, AColor); };
  const TKvLinRGBColor& a = APalette.Colors[0].GetLinRGB();
  const TKvLinRGBColor& b = APalette.Colors[1].GetLinRGB();
  const double d0 = dist(a), d1 = dist(b);
  AIndex = d1 < d0 ? 1 : 0;
  const TKvMask2 second = TKvDouble2{d1, d1} < TKvDouble2{d0, d0};
  const TKvDouble2 rg = Pick(second, TKvDouble2{a.R, a.G}, TKvDouble2{b.R, b.G});
  const TKvDouble2 bb = Pick(second, TKvDouble2{a.B, a.B}, TKvDouble2{b.B, b.B});
  return TKvLinRGBColor{rg[0], rg[1], bb[0]};
}

// AddToPlaces over the taps AWeights[0 .. ASpan] of one kernel row, when
// they run without a gap and are few enough for a place's sums to stay in
// registers; false, with nothing done, otherwise.
inline bool AddRunToPlaces(TKvLinRGBColor* AFirst, ptrdiff_t AStep, const int* AWeights, int ASpan,
                           const double* AShares, size_t APerPixel, int ACount) {
  if (ASpan >= 5) return false;
  bool gap = false;
  for (int m = 0; m <= ASpan; ++m) gap |= AWeights[m] < 0;
  if (gap) return false;
  switch (ASpan) {
    case 0: AddToPlaces<1>(AFirst, AStep, AWeights, AShares, APerPixel, ACount); break;
    case 1: AddToPlaces<2>(AFirst, AStep, AWeights, AShares, APerPixel, ACount); break;
    case 2: AddToPlaces<3>(AFirst, AStep, AWeights, AShares, APerPixel, ACount); break;
    case 3: AddToPlaces<4>(AFirst, AStep, AWeights, AShares, APerPixel, ACount); break;
    default: AddToPlaces<5>(AFirst, AStep, AWeights, AShares, APerPixel, ACount); break;
  }
  return true;
}
}  // namespace

// What every row of a cell rendered by rows reads: the cell's palette and
// outputs, the kernel by rows, and the error shares of the row being placed.
struct TKvCellImage::TRowRender {
  TKvBitmap* Result;
  TKvCellScreen* Target;
  TKvCellPalette* CellPalette;
  const TKvPalette256& Palette;
  const TKvTapRows& Rows;
  TKvKernelDivisor Div;
  const double* Weights;
  int WeightCount;
  // Scan column x of a row lies at the row's column Left plus (x - Left)
  // steps, one way or the other by the mirror flags, in the picture (Step)
  // and in the deferred error (BandStep).
  ptrdiff_t Step;
  ptrdiff_t BandStep;
  int Left;
  int Right;
  int Bottom;
  bool Linear;
  // The cell's range when the error is limited inside blocks, else nil.
  const TKvLinRGBColor* Range;
  // Per pixel of the row and weight: the share's R, G and B.
  size_t PerPixel;
  double* Shares;

  double* SharesOf(int X) const { return Shares + static_cast<size_t>(X - Left) * PerPixel; }
};

// The row steps are inlined into RenderCell, which keeps the cell's state in
// registers from one row to the next as a single loop would.
[[gnu::always_inline]] inline void TKvCellImage::RenderRowPixels(TRowRender& ARender, int Y) {
  const TKvTapRows& rows = ARender.Rows;
  const TKvPalette256& pal = ARender.Palette;
  const PKvPixel row = GetPixels(ARender.Left, Y);
  TKvLinRGBColor* const deferredRow = FDiffusion->GetDiffusion(ARender.Left, Y);
  for (int x = ARender.Left; x < ARender.Right; ++x) {
    if (Aborted()) Abort();
    const PKvPixel p = row + ARender.Step * (x - ARender.Left);
    int k;
    TKvLinRGBColor c;
    if (ARender.Linear && pal.Count == 2) {
      c = NearestOfTwo(pal, p->GetLinRGB(), k);
    } else {
      k = ARender.Linear ? NearestOf(pal, p->GetLinRGB()) : pal.FindNearestByMetric(FColorDiffMethod, *p);
      c = pal.Colors[k].GetLinRGB();
    }
    SetTargetPixel(ARender.Target, x, Y, ARender.CellPalette, k);
    SetResultPixel(ARender.Result, x, Y, ARender.CellPalette, k);
    const TKvLinRGBColor o = p->GetLinRGB();
    p->SetLinRGB(c);
    const TKvLinRGBColor e{(o.R - c.R) * FStrength, (o.G - c.G) * FStrength, (o.B - c.B) * FStrength};
    double* const share = ARender.SharesOf(x);
    // The next pixels of the row, which wait for them, take their shares
    // first, straight from the division (the ones right of the cell in the
    // deferred error).
    for (int t = 0; t < rows.SameCount; ++t) {
      const int j = rows.SameWeight[t];
      const double w = ARender.Weights[j];
      const double s[3] = {ARender.Div(e.R * w), ARender.Div(e.G * w), ARender.Div(e.B * w)};
      share[3 * j] = s[0];
      share[3 * j + 1] = s[1];
      share[3 * j + 2] = s[2];
      const int nx = x + rows.SameDX[t];
      if (nx < ARender.Right) {
        AddLimitedShare(GetPixels(nx, Y), {s[0], s[1], s[2]}, ARender.Range);
      } else if (nx < FWidth) {
        TKvLinRGBColor* const d = deferredRow + ARender.BandStep * (nx - ARender.Left);
        d->R += s[0];
        d->G += s[1];
        d->B += s[2];
      }
    }
    for (int j = 0; j < ARender.WeightCount; ++j)
      if (!rows.InSameRow[j]) {
        const double w = ARender.Weights[j];
        share[3 * j] = ARender.Div(e.R * w);
        share[3 * j + 1] = ARender.Div(e.G * w);
        share[3 * j + 2] = ARender.Div(e.B * w);
      }
  }
}

// The places of the rows below row Y, each with its shares of the row's
// pixels in pixel order.
[[gnu::always_inline]] inline void TKvCellImage::PlaceSharesBelow(TRowRender& ARender, int Y) {
  const TKvTapRows& rows = ARender.Rows;
  const int left = ARender.Left, right = ARender.Right;
  for (int dy = 1; dy < rows.Rows; ++dy) {
    const int ny = Y + dy;
    if (ny >= FHeight) break;
    const int* weightAt = rows.WeightAt[dy] + TKvTapRows::kMaxReach;
    const int lo = rows.Lo[dy], hi = rows.Hi[dy];
    if (lo > hi) continue;  // no tap in this row
    const int first = std::max(left + lo, 0);
    const int last = std::min(right - 1 + hi, FWidth - 1);
    TKvLinRGBColor* const band = first <= last ? FDiffusion->GetDiffusion(left, ny) : nullptr;
    // A row below the cell whose places all lie in the picture: a place's
    // sums in registers, when its taps run without a gap.
    if (ny >= ARender.Bottom && first == left + lo && last == right - 1 + hi &&
        AddRunToPlaces(band + ARender.BandStep * lo, ARender.BandStep, weightAt + lo, hi - lo, ARender.Shares,
                       ARender.PerPixel, right - left))
      continue;
    for (int nx = first; nx <= last; ++nx) {
      const int from = std::max(left, nx - hi), to = std::min(right - 1, nx - lo);
      if (ny < ARender.Bottom && nx < right) {
        for (int x = from; x <= to; ++x)
          if (const int j = weightAt[nx - x]; j >= 0) {
            const double* share = ARender.SharesOf(x) + 3 * j;
            AddLimitedShare(GetPixels(nx, ny), {share[0], share[1], share[2]}, ARender.Range);
          }
        continue;
      }
      TKvLinRGBColor* const d = band + ARender.BandStep * (nx - left);
      TKvLinRGBColor sum = *d;
      for (int x = from; x <= to; ++x)
        if (const int j = weightAt[nx - x]; j >= 0) {
          const double* share = ARender.SharesOf(x) + 3 * j;
          sum.R += share[0];
          sum.G += share[1];
          sum.B += share[2];
        }
      *d = sum;
    }
  }
}

void TKvCellImage::RenderCell(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellX, int ACellY, const TRect& ARect,
                              TKvCellPalette* ACellPalette) {
  // A list without an enabled candidate leaves the cell unsolved; there is
  // nothing to render it with.
  if (!ACellPalette) RaiseInternalError();
  SetCellAttr(ATarget, ACellX, ACellY, ACellPalette);
  const TKvDitherKernel* kernel = GetDitherKernel(FDitherMethod);
  const TKvTapRows& rows = TapRowsOf(FDitherMethod);
  const TRect at = GetCellRect(FCellX, FCellY);
  if (FGrayMode || !kernel || !rows.Valid || at.Left != ARect.Left ||
      at.Top != ARect.Top || at.Right != ARect.Right || at.Bottom != ARect.Bottom) {
    RenderCellPixels(AResult, ATarget, ARect, ACellPalette, true, [this](int x, int y, const TKvLinRGBColor& e) {
      if (FGrayMode)
        DiffuseCellGrayError(x, y, FDitherMethod, e.R);
      else
        DiffuseCellError(x, y, FDitherMethod, e);
    });
    return;
  }
  // RenderCellPixels with DiffuseCellError for the cell the image is at:
  // each share worked out once per weight (every tap of a weight gets the
  // same value), and the taps placed by rows. The cells of a row follow each
  // other left to right in scan coordinates, so a pixel lies in a later cell
  // exactly when it lies right of this cell's rectangle or below it.
  const TKvKernelWeights& kernelWeights = *GetKernelWeights(FDitherMethod);
  const size_t perPixel = static_cast<size_t>(kernelWeights.Count) * 3;
  const size_t sharesSize = static_cast<size_t>(ARect.Right - ARect.Left) * perPixel;
  if (FRenderShares.size() < sharesSize) FRenderShares.resize(sharesSize);
  TRowRender render{AResult,
                    ATarget,
                    ACellPalette,
                    *ACellPalette->Palette,
                    rows,
                    TKvKernelDivisor(kernel->D),
                    kernelWeights.Weights,
                    kernelWeights.Count,
                    FMirror ? -1 : 1,
                    FDiffusion->GetMirror() ? -1 : 1,
                    ARect.Left,
                    ARect.Right,
                    ARect.Bottom,
                    FColorDiffMethod == cmLinearRGB,
                    FLimitErrorInsideBlock ? FRanges->GetRange(FCellX, FCellY) : nullptr,
                    perPixel,
                    FRenderShares.data()};
  for (int y = ARect.Top; y < ARect.Bottom; ++y) {
    RenderRowPixels(render, y);
    PlaceSharesBelow(render, y);
  }
}

bool TKvCellImage::DeferToLaterCell(int nx, int ny, const TKvLinRGBColor& AShare) {
  const int row = ny / FCellHeight;
  const int cell = FMirror ? FCellsAcross - 1 - (FWidth - 1 - nx) / FCellWidth : nx / FCellWidth;
  if (cell <= FCellX && row <= FCellY) return false;
  TKvLinRGBColor* e = FDiffusion->GetDiffusion(nx, ny);
  e->R += AShare.R;
  e->G += AShare.G;
  e->B += AShare.B;
  return true;
}

void TKvCellImage::DiffuseCellError(int X, int Y, TKvDitherMethod AMethod, const TKvLinRGBColor& AError) {
  ForEachDitherTap(AMethod, X, Y, FWidth, FHeight, [&](int nx, int ny, auto share) {
    const TKvLinRGBColor s{share(AError.R), share(AError.G), share(AError.B)};
    if (DeferToLaterCell(nx, ny, s)) return;
    AddLimitedShare(GetPixels(nx, ny), s, FLimitErrorInsideBlock ? FRanges->GetRange(FCellX, FCellY) : nullptr);
  });
}

void TKvCellImage::DiffuseCellGrayError(int X, int Y, TKvDitherMethod AMethod, double AError) {
  ForEachDitherTap(AMethod, X, Y, FWidth, FHeight, [&](int nx, int ny, auto share) {
    double s = share(AError);
    if (DeferToLaterCell(nx, ny, {s, s, s})) return;
    // The gray error is scaled by the red component of the range alone.
    if (FLimitErrorInsideBlock) s *= FRanges->GetRange(FCellX, FCellY)->R;
    AddLinRGB(GetPixels(nx, ny), {s, s, s});
  });
}
