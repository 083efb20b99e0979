#include "core/KvCellWavefront.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/KvDither.h"
#include "core/KvThreadJobLoop.h"
#include "core/KvTuning.h"

struct TKvWavefrontCellImage::TWavefront {
  TKvBitmap* Result = nullptr;
  TKvCellScreen* Target = nullptr;
  const TKvCellSearchTable* Table = nullptr;
  int Count = 0;  // candidates of the list
  int Lag = 0;
  int Total = 0;  // cells of the picture
  std::atomic<int> CellsDone{0};
};

std::unique_ptr<TKvBitmap> TKvWavefrontCellImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                          TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  // With the limit at block boundaries TKvCellImage searches the cells ahead
  // instead.
  const int lag = KvWavefrontLag(AOptions.DitherMethod, FCellWidth);
  if (KvWorkersAtHand() < 2 || AOptions.LimitErrorAtBlockBoundary || AOptions.Serpentine || lag < 0 || FCellsDown < 2 ||
      static_cast<int64_t>(FWidth) * FHeight < KvTuning().CellWavefrontMinPixels)
    return TKvCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
  const TWorkOptionsGuard guard{this};
  PrepareConversion(AAbort, AOptions, AProgress, true);
  FPaletteList = CreatePaletteList();
  std::unique_ptr<TKvBitmap> result;
  try {
    result = CreateResult();
    FMirror = false;
    if (FPaletteList) {
      // Everything the threads read of the list is made before they start.
      FPaletteList->GetSearchTable();
      for (int k = 0; k < FPaletteList->GetCount(); ++k) FPaletteList->GetPalette(k)->Palette->UpdateCache();
    }
    RunWavefront(result.get(), ATarget, lag);
    if (result) result->MirrorX = false;
    if (ATarget) ATarget->MirrorX = false;
  } catch (...) {
    FreePaletteList(FPaletteList);
    throw;
  }
  FreePaletteList(FPaletteList);
  return result;
}

void TKvWavefrontCellImage::RunWavefront(TKvBitmap* AResult, TKvCellScreen* ATarget, int ALag) {
  BeginCellRow(AResult, ATarget);
  TWavefront run;
  run.Result = AResult;
  run.Target = ATarget;
  run.Lag = ALag;
  run.Total = FCellsAcross * FCellsDown;
  if (FPaletteList) {
    run.Table = &FPaletteList->GetSearchTable();
    run.Count = FPaletteList->GetCount();
  }
  TKvCellHelpers helpers(*this);
  TKvLoop rows;
  rows.Count = FCellsDown;
  rows.Abort = FAbort;
  rows.Work = int64_t(FCellsDown) * FCellsAcross * std::max(run.Count, 1);
  KvForRows(rows, [&](const TKvChunk& ARows, TKvRowWavefront& AWave) {
    // Only the calling thread reports the progress.
    const bool reports = ARows.Worker == 0;
    for (int y = int(ARows.First); y < int(ARows.End); ++y)
      if (!SolveWavefrontRow(run, AWave, y, helpers[ARows.Worker], reports)) return;
  });
  if (Aborted()) Abort();
  FCellX = FCellsAcross - 1;
  FCellY = FCellsDown - 1;
}

bool TKvWavefrontCellImage::SolveWavefrontRow(TWavefront& ARun, TKvRowWavefront& AWave, int ACellY,
                                              TKvCellHelper& AHelper, bool AReports) {
  for (int i = 0; i < FCellsAcross; ++i) {
    if (ACellY > 0 && !AWave.WaitFor(ACellY - 1, std::min(i + 1 + ARun.Lag, FCellsAcross))) return false;
    if (AWave.Failed()) return false;
    if (Aborted()) Abort();
    const TRect r = GetCellRect(i, ACellY);
    AddDeferredError(r, TKvLinRGBColor{1, 1, 1});
    int best = -1;
    if (ARun.Count > 0) SearchCell(r, *FPaletteList, *ARun.Table, nullptr, 0, ARun.Count - 1, AHelper, best);
    RenderCellAt(ARun, i, ACellY, r, best >= 0 ? FPaletteList->GetPalette(best) : nullptr);
    AWave.Advance(ACellY, 1);
    const int done = ARun.CellsDone.fetch_add(1, std::memory_order_relaxed) + 1;
    if (AReports && FProgress) ReportProgress(FProgress, ARun.Total, done);
  }
  return true;
}

void TKvWavefrontCellImage::RenderCellAt(TWavefront& ARun, int ACellX, int ACellY, const TRect& ARect,
                                         TKvCellPalette* ACellPalette) {
  // A list without an enabled candidate leaves the cell unsolved; there is
  // nothing to render it with.
  if (!ACellPalette) RaiseInternalError();
  SetCellAttr(ARun.Target, ACellX, ACellY, ACellPalette);
  // A share that reaches a cell not yet solved waits in the deferred error;
  // one inside this cell goes to the pixel (scaled by the cell's range when
  // the error is limited inside blocks). The gray error is one value, scaled
  // by the red component of the range.
  auto spread = [&](int nx, int ny, const TKvLinRGBColor& AShare) {
    if (nx / FCellWidth > ACellX || ny / FCellHeight > ACellY) {
      TKvLinRGBColor* e = FDiffusion->GetDiffusion(nx, ny);
      e->R += AShare.R;
      e->G += AShare.G;
      e->B += AShare.B;
      return;
    }
    TKvLinRGBColor s = AShare;
    if (FLimitErrorInsideBlock) {
      const TKvLinRGBColor range = *FRanges->GetRange(ACellX, ACellY);
      s.R *= range.R;
      s.G *= FGrayMode ? range.R : range.G;
      s.B *= FGrayMode ? range.R : range.B;
    }
    PKvPixel p = GetPixels(nx, ny);
    TKvLinRGBColor v = p->GetLinRGB();
    v.R += s.R;
    v.G += s.G;
    v.B += s.B;
    p->SetLinRGB(v);
  };
  RenderCellPixels(ARun.Result, ARun.Target, ARect, ACellPalette, false, [&](int x, int y, const TKvLinRGBColor& e) {
    ForEachDitherTap(FDitherMethod, x, y, FWidth, FHeight, [&](int nx, int ny, auto share) {
      if (FGrayMode) {
        const double s = share(e.R);
        spread(nx, ny, TKvLinRGBColor{s, s, s});
      } else {
        spread(nx, ny, TKvLinRGBColor{share(e.R), share(e.G), share(e.B)});
      }
    });
  });
}
