#include "core/KvCellImage.h"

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
  TKvCellDiffusion& diffusion = *FDiffusion;
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      const TKvLinRGBColor d = *diffusion.GetDiffusion(x, y);
      PKvPixel p = GetPixels(x, y);
      TKvLinRGBColor v = p->GetLinRGB();
      v.R += d.R * AWeight.R;
      v.G += d.G * AWeight.G;
      v.B += d.B * AWeight.B;
      p->SetLinRGB(v);
    }
}

TKvCellHelper* TKvBaseCellImage::AcquireHelper() {
  if (FHelperPool.empty()) return new TKvCellHelper(*this);
  TKvCellHelper* h = FHelperPool.back().release();
  FHelperPool.pop_back();
  return h;
}

void TKvBaseCellImage::ReleaseHelper(TKvCellHelper* AHelper) {
  if (!AHelper) return;
  AHelper->SetSource(nullptr, 0, 0);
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
    const bool ahead = ProcessorCount >= 2 && FLimitErrorAtBlockBoundary && FPaletteList;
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
// A kernel's taps grouped by the row they reach, each row's in kernel order.
// Every tap of a pixel reaches a pixel of its own, so a pixel's shares may be
// placed row by row; each destination still takes its shares in pixel order.
struct TKvTapRows {
  static constexpr int kMaxRows = 4;
  bool Valid = false;  // false: a kernel the rows do not describe
  int Rows = 0;        // rows 0 .. Rows - 1 below the pixel's own
  int First[kMaxRows + 1] = {};  // taps of row dy: First[dy] .. First[dy + 1] - 1
  int DX[12] = {};
  int WeightOf[12] = {};
  int MinDX = 0;
  int MaxDX = 0;
};

TKvTapRows MakeTapRows(TKvDitherMethod AMethod) {
  TKvTapRows rows;
  const TKvDitherKernel* kernel = GetDitherKernel(AMethod);
  const TKvKernelWeights* weights = GetKernelWeights(AMethod);
  if (!kernel || !weights) return rows;
  for (int t = 0; t < kernel->Count; ++t) {
    const TKvDitherTap& tap = kernel->Taps[t];
    if (tap.DY < 0 || tap.DY >= TKvTapRows::kMaxRows) return rows;
    for (int u = 0; u < t; ++u)
      if (kernel->Taps[u].DX == tap.DX && kernel->Taps[u].DY == tap.DY) return rows;
    rows.Rows = std::max(rows.Rows, tap.DY + 1);
    rows.MinDX = std::min(rows.MinDX, tap.DX);
    rows.MaxDX = std::max(rows.MaxDX, tap.DX);
  }
  int n = 0;
  for (int dy = 0; dy < rows.Rows; ++dy) {
    rows.First[dy] = n;
    for (int t = 0; t < kernel->Count; ++t)
      if (kernel->Taps[t].DY == dy) {
        rows.DX[n] = kernel->Taps[t].DX;
        rows.WeightOf[n] = weights->WeightOf[t];
        ++n;
      }
  }
  rows.First[rows.Rows] = n;
  rows.Valid = true;
  return rows;
}

const TKvTapRows& TapRowsOf(TKvDitherMethod AMethod) {
  static const auto all = [] {
    std::array<TKvTapRows, DitherMethodCount> a{};
    for (int m = 0; m < DitherMethodCount; ++m) a[static_cast<size_t>(m)] = MakeTapRows(static_cast<TKvDitherMethod>(m));
    return a;
  }();
  return all[AMethod];
}

// The palette's nearest entry to AColor by the squared linear distance, as
// TKvPalette256::FindNearest finds it (the same sums, the first of equal
// distances), worked out here without a call and, for two colours, without
// a branch.
inline int NearestOf(const TKvPalette256& APalette, const TKvLinRGBColor& AColor) {
  auto dist = [&](int i) {
    const TKvLinRGBColor& a = APalette.Colors[i].GetLinRGB();
    const double dr = a.R - AColor.R, dg = a.G - AColor.G, db = a.B - AColor.B;
    return dr * dr + dg * dg + db * db;
  };
  const int n = APalette.Count;
  if (n == 2) return dist(1) < dist(0) ? 1 : 0;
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
}  // namespace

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
  // exactly when it lies right of this cell's rectangle or below it. Scan
  // column x of a row lies at the row's column Left plus (x - Left) steps,
  // one way or the other by the mirror flags, in the picture and in the
  // deferred error alike.
  const TKvPalette256& pal = *ACellPalette->Palette;
  const TKvKernelDivisor div(kernel->D);
  const TKvKernelWeights& kernelWeights = *GetKernelWeights(FDitherMethod);
  const double* weights = kernelWeights.Weights;
  const int weightCount = kernelWeights.Count;
  TKvCellDiffusion& diffusion = *FDiffusion;
  const ptrdiff_t step = FMirror ? -1 : 1;
  const ptrdiff_t bandStep = diffusion.GetMirror() ? -1 : 1;
  const int left = ARect.Left, right = ARect.Right, bottom = ARect.Bottom;
  // No tap of the cell's pixels leaves the picture to the side.
  const bool within = left + rows.MinDX >= 0 && right - 1 + rows.MaxDX < FWidth;
  const bool limit = FLimitErrorInsideBlock;
  const bool linear = FColorDiffMethod == cmLinearRGB;
  ptrdiff_t bandOffset[12];
  for (int t = 0; t < rows.First[rows.Rows]; ++t) bandOffset[t] = bandStep * rows.DX[t];
  for (int y = ARect.Top; y < bottom; ++y) {
    const PKvPixel row = GetPixels(left, y);
    TKvLinRGBColor* band[TKvTapRows::kMaxRows] = {};
    for (int dy = 0; dy < rows.Rows && y + dy < FHeight; ++dy) band[dy] = diffusion.GetDiffusion(left, y + dy);
    for (int x = left; x < right; ++x) {
      if (Aborted()) Abort();
      const int i = x - left;
      const PKvPixel p = row + step * i;
      const int k = linear ? NearestOf(pal, p->GetLinRGB()) : pal.FindNearestByMetric(FColorDiffMethod, *p);
      SetTargetPixel(ATarget, x, y, ACellPalette, k);
      SetResultPixel(AResult, x, y, ACellPalette, k);
      const TKvLinRGBColor c = pal.Colors[k].GetLinRGB();
      const TKvLinRGBColor o = p->GetLinRGB();
      p->SetLinRGB(c);
      const TKvLinRGBColor e{(o.R - c.R) * FStrength, (o.G - c.G) * FStrength, (o.B - c.B) * FStrength};
      // Set for the weights in use only: not cleared for every pixel.
      struct {
        double R, G, B;
      } shares[12];
      for (int j = 0; j < weightCount; ++j) {
        shares[j].R = div(e.R * weights[j]);
        shares[j].G = div(e.G * weights[j]);
        shares[j].B = div(e.B * weights[j]);
      }
      for (int dy = 0; dy < rows.Rows; ++dy) {
        const int ny = y + dy;
        if (ny >= FHeight) break;
        const bool below = ny >= bottom;
        TKvLinRGBColor* const deferred = band[dy] + bandStep * i;
        for (int t = rows.First[dy]; t < rows.First[dy + 1]; ++t) {
          const int dx = rows.DX[t];
          const int nx = x + dx;
          if (!within && (nx < 0 || nx >= FWidth)) continue;
          const auto& share = shares[rows.WeightOf[t]];
          if (below || nx >= right) {
            TKvLinRGBColor* d = deferred + bandOffset[t];
            d->R += share.R;
            d->G += share.G;
            d->B += share.B;
            continue;
          }
          TKvLinRGBColor s{share.R, share.G, share.B};
          if (limit) {
            const TKvLinRGBColor r = *FRanges->GetRange(FCellX, FCellY);
            s.R *= r.R;
            s.G *= r.G;
            s.B *= r.B;
          }
          PKvPixel q = GetPixels(nx, ny);
          TKvLinRGBColor v = q->GetLinRGB();
          v.R += s.R;
          v.G += s.G;
          v.B += s.B;
          q->SetLinRGB(v);
        }
      }
    }
  }
}

namespace {
void AddLinRGB(PKvPixel p, const TKvLinRGBColor& s) {
  TKvLinRGBColor v = p->GetLinRGB();
  v.R += s.R;
  v.G += s.G;
  v.B += s.B;
  p->SetLinRGB(v);
}
}  // namespace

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
    TKvLinRGBColor s{share(AError.R), share(AError.G), share(AError.B)};
    if (DeferToLaterCell(nx, ny, s)) return;
    if (FLimitErrorInsideBlock) {
      const TKvLinRGBColor r = *FRanges->GetRange(FCellX, FCellY);
      s.R *= r.R;
      s.G *= r.G;
      s.B *= r.B;
    }
    AddLinRGB(GetPixels(nx, ny), s);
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
