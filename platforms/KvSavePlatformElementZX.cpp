/*
 * Converts pictures for the eLeMeNt ZX modes. The .scr and .hrc engines open one stream, lay a
 * cell screen over it and hand the picture to the shared Spectrum converters in black and white,
 * gray or colour. The layered and HRXC engines instead use a TKvElementZXCellImage. RunCells
 * caches the palette's linear colours, then spreads the cells over KvFor jobs. Each job builds a
 * per-pixel distance table, calls the virtual SolveCell and writes the indexes under FLock. HRXC
 * first quantizes the picture to at most 17 colours, then solves one pair per cell, and only after
 * that rebuilds the result palette as paper and ink entries.
 */
#include "platforms/KvSavePlatformElementZX.h"

#include <algorithm>
#include <cstring>

#include "core/KvColorDistance.h"
#include "core/KvErrors.h"
#include "core/KvPaletteRGB.h"
#include "core/KvStream.h"
#include "core/KvThreadJobLoop.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// 512 x 192 pixels at 8 per byte: 12288 bytes.
constexpr int kHrcPixelSize = 12288;
// Pixel bytes plus 64 x 48 attribute cells of 8x4 (192 / 4 = 48 rows): 12288 + 3072.
constexpr int kHrcSize = 15360;
// The .hrc layout plus 32 palette entries of 3 bytes: 15360 + 96.
constexpr int kHrxSize = 15456;
constexpr int kHrxPalette = 15360;  // 16 paper entries, then 16 ink entries
// The level passed to FillGRB16 and FillBlackGrayWhite by both the attribute and the layered
// engines.
constexpr uint8_t kZxLevel = 182;

}  // namespace

// ---------------------------------------------------------------------------
// Options

TKvElementZXSCREngineOptions::TKvElementZXSCREngineOptions() { SetPaletteMode(pmColor); }

TKvElementZXHRCEngineOptions::TKvElementZXHRCEngineOptions() {
  SetPaletteMode(pmColor);
  SetPixelAspect(pa1_2);
}

// The result palette is only emptied here, because each HRXC conversion fills it from its own
// quantization; the hardware palette is the full RGB888 set, not its gray variant.
void TKvElementZXHRXCEngineOptions::UpdatePalette() {
  if (Palette) Palette->Clear();
  HardwarePalette = TKvPaletteRGB::CreateType(ptRGB888, false);
}

// ---------------------------------------------------------------------------
// Screens

TKvElementZXHRCScreen::TKvElementZXHRCScreen(void* AData) : TKvCellScreen(512, 192, AData) {}

// The attribute of cell (CellX, CellY) sits after the pixel bytes at 64 per cell row; with
// MirrorX, cell 0 reads column 63.
int TKvElementZXHRCScreen::GetAttr(int CellX, int CellY) {
  return Data[kHrcPixelSize + CellY * 64 + (MirrorX ? 63 - CellX : CellX)];
}

void TKvElementZXHRCScreen::SetAttr(int CellX, int CellY, int AAttr) {
  Data[kHrcPixelSize + CellY * 64 + (MirrorX ? 63 - CellX : CellX)] = static_cast<uint8_t>(AAttr);
}

// ---------------------------------------------------------------------------
// Cell images

std::unique_ptr<TKvBitmap> TKvElementZXCellImage::RunCells(bool* AAbort, TKvDestProgress* AProgress, int ACellHeight,
                                                           TKvPalette256& APalette,
                                                           std::unique_ptr<TKvBitmap> AResult) {
  // Every worker reads the colours; their forms are filled before they start.
  CacheColors();
  // Each worker reads the palette's cache and FColors, so both must be complete before KvFor
  // starts.
  APalette.UpdateCache();
  FAbort = AAbort;
  FProgress = AProgress;
  FCellHeight = ACellHeight;
  FCellsAcross = FWidth / 8;
  // Integer division: 192 / 4 gives 48 rows of cells; rows below the last whole cell are never
  // solved.
  FCellsDown = FHeight / ACellHeight;
  FColors.clear();
  // FColors.size() becomes n, the width of each pixel's row in the distance table.
  for (int i = 0; i < APalette.Count; ++i) FColors.push_back(APalette.GetLinRGB(i));
  FResult = std::move(AResult);
  FMirror = false;
  const int LCount = FCellsAcross * FCellsDown;
  if (FProgress) FProgress->SetProgress(LCount, 0);
  // A chunk's End is exclusive, so End - 1 is the inclusive last cell that SolveCells expects.
  KvFor(LCount, 1, AAbort, [this](const TKvChunk& ACells) { SolveCells(int(ACells.First), int(ACells.End) - 1); });
  // An aborted run raises here instead of returning a partly solved result.
  if (Aborted(AAbort)) Abort();
  return std::move(FResult);
}

void TKvElementZXCellImage::SolveCells(int AFirst, int ALast) {
  const int n = static_cast<int>(FColors.size());
  // The buffers are allocated once per chunk and reused for every cell; with a cell height of 4
  // and 17 colours, that is 32 pixels x 17 = 544 distances.
  std::vector<double> LDist(static_cast<size_t>(8 * FCellHeight * n));
  std::vector<int> LIndexes(static_cast<size_t>(8 * FCellHeight));
  for (int c = AFirst; c <= ALast; ++c) {
    if (Aborted(FAbort)) return;
    const int x0 = (c % FCellsAcross) * 8, y0 = (c / FCellsAcross) * FCellHeight;
    size_t k = 0;
    for (int y = 0; y < FCellHeight; ++y)
      for (int x = 0; x < 8; ++x) {
        // Pixel-major order: pixel p's distance to colour i lands at p * n + i, the layout
        // SolveCell reads.
        const TKvLinRGBColor p = GetPixels(x0 + x, y0 + y)->GetLinRGB();
        for (int i = 0; i < n; ++i) LDist[k++] = LinSqrDist(p, FColors[static_cast<size_t>(i)]);
      }
    SolveCell(x0, y0, LDist, LIndexes);
    // SolveCell may return early on abort and leave AIndexes half filled, so this check keeps that
    // cell from being written.
    if (Aborted(FAbort)) return;
    PutCell(x0, y0, LIndexes);
    if (FProgress) FProgress->IncProgress();
  }
}

void TKvElementZXCellImage::PutCell(int AX, int AY, const std::vector<int>& AIndexes) {
  // Every job writes into the one shared FResult, so writes go through the lock.
  std::lock_guard<std::recursive_mutex> LGuard(FLock);
  size_t k = 0;
  for (int y = 0; y < FCellHeight; ++y)
    for (int x = 0; x < 8; ++x) FResult->SetPixel(AX + x, AY + y, AIndexes[k++]);
}

namespace {

// Per pixel of a cell, the least of its distances to colours A and B.
void PairMinimum(const std::vector<double>& ADist, int n, int A, int B, std::vector<double>& AMin) {
  // The number of pixels comes from AMin's size, not from ADist.
  for (size_t p = 0; p < AMin.size(); ++p) AMin[p] = std::min(ADist[p * n + A], ADist[p * n + B]);
}

// Each pixel costs the least of its three distances; the pair minimum is computed once per pair,
// so every third colour needs only one pass.
double TripleError(const std::vector<double>& ADist, int n, const std::vector<double>& AMin, int C) {
  double e = 0;
  for (size_t p = 0; p < AMin.size(); ++p) e += std::min(AMin[p], ADist[p * n + C]);
  return e;
}

// Each pixel's nearest of three colours, the first on ties.
void AssignNearest(const std::vector<double>& ADist, int n, int A, int B, int C, std::vector<int>& AIndexes) {
  for (size_t p = 0; p < AIndexes.size(); ++p) {
    const double da = ADist[p * n + A], db = ADist[p * n + B], dc = ADist[p * n + C];
    // Ties go to A over B and C, and to B over C.
    AIndexes[p] = (da <= db && da <= dc) ? A : (db <= dc ? B : C);
  }
}

}  // namespace

std::unique_ptr<TKvBitmap4> TKvElementZXLayedSCRImage::ConvertCells(bool* AAbort, TKvDestProgress* AProgress,
                                                                    int ACellHeight, bool AGray,
                                                                    TKvPalette256& APalette) {
  FGray = AGray;
  auto LResult = RunCells(AAbort, AProgress, ACellHeight, APalette,
                          std::make_unique<TKvBitmap4>(FWidth, FHeight, &APalette));
  // RunCells hands back the TKvBitmap4 made above, so the downcast restores its type.
  return std::unique_ptr<TKvBitmap4>(static_cast<TKvBitmap4*>(LResult.release()));
}

void TKvElementZXLayedSCRImage::SolveCell(int, int, const std::vector<double>& ADist, std::vector<int>& AIndexes) {
  const int n = static_cast<int>(FColors.size());
  // In gray the palette holds black, gray and white (FillBlackGrayWhite), so each pixel takes the
  // nearest of 0, 1 and 2 without a search.
  if (FGray) {
    AssignNearest(ADist, n, 0, 1, 2, AIndexes);
    return;
  }
  std::vector<double> LMin(AIndexes.size());
  // If no triple scores below 10000, the defaults 0, 1, 1 are used.
  double LBest = 10000;
  int ba = 0, bb = 1, bc = 1;
  // Pairs stay inside one half of the 16 colours: a = 3 allows b = 4..7, and a = 9 allows b =
  // 10..15. The third colour c ranges over 1..15, which gives 56 pairs x 15 = 840 triples per
  // cell.
  for (int a = 0; a <= 14; ++a)
    for (int b = a + 1; b <= (a < 8 ? 7 : 15); ++b) {
      if (Aborted(FAbort)) return;
      PairMinimum(ADist, n, a, b, LMin);
      for (int c = 1; c <= 15; ++c) {
        const double e = TripleError(ADist, n, LMin, c);
        if (e < LBest) LBest = e, ba = a, bb = b, bc = c;
      }
    }
  AssignNearest(ADist, n, ba, bb, bc, AIndexes);
}

std::unique_ptr<TKvBitmap8> TKvElementZXHRXCImage::ConvertCells(bool* AAbort, TKvDestProgress* AProgress,
                                                                TKvCellScreen* AScreen, TKvPalette256& APalette) {
  // The cells are solved over the whole screen, the one size the options
  // take: another is a fault of the caller, not of the picture.
  if (FWidth != 512 || FHeight != 192) RaiseInternalError();
  FScreen = AScreen;
  auto LResult =
      RunCells(AAbort, AProgress, 4, APalette, std::make_unique<TKvBitmap8>(FWidth, FHeight, &APalette));
  return std::unique_ptr<TKvBitmap8>(static_cast<TKvBitmap8*>(LResult.release()));
}

void TKvElementZXHRXCImage::SolveCell(int AX, int AY, const std::vector<double>& ADist, std::vector<int>& AIndexes) {
  const int n = static_cast<int>(FColors.size());
  // Fewer than two colours leave no pair: the one colour, paper and ink 0.
  int bi = 0, bj = 0;
  double LBest = 10000;
  // Every pair i < j of the quantized colours is tried, scoring each pixel by the nearer of the
  // two.
  for (int i = 0; i + 1 < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (Aborted(FAbort)) return;
      double e = 0;
      for (size_t p = 0; p < AIndexes.size(); ++p) e += std::min(ADist[p * n + i], ADist[p * n + j]);
      if (e < LBest) LBest = e, bi = i, bj = j;
    }
  for (size_t p = 0; p < AIndexes.size(); ++p)
    AIndexes[p] = bj != bi && ADist[p * n + bj] < ADist[p * n + bi] ? bj : bi;
  // The layered preview passes no screen, so only the indexes are produced.
  if (!FScreen) return;
  std::lock_guard<std::recursive_mutex> LGuard(FLock);
  size_t k = 0;
  for (int y = 0; y < FCellHeight; ++y)
    for (int x = 0; x < 8; ++x) FScreen->SetPixel(AX + x, AY + y, AIndexes[k++] == bj && bj != bi ? 1 : 0);
  // With paper 2 and ink 5, the attribute is (4 << 4) | 2 = 0x42, because ink entry j - 1 holds
  // quantized colour j. Without a pair, bj equals bi and the attribute is 0.
  FScreen->SetAttr(AX / 8, AY / FCellHeight, bj > bi ? ((bj - 1) << 4) | bi : 0);
}

void TKvElementZXLayedHRXCImage::SolveCell(int, int, const std::vector<double>& ADist, std::vector<int>& AIndexes) {
  const int n = static_cast<int>(FColors.size());
  // With one colour there is no pair, so every pixel takes index 0.
  if (n < 2) {
    std::fill(AIndexes.begin(), AIndexes.end(), 0);
    return;
  }
  std::vector<double> LMin(AIndexes.size());
  double LBest = 10000;
  int bi = 0, bk = 1, bc = 1;
  for (int i = 0; i + 1 < n; ++i)
    for (int k = i + 1; k < n; ++k) {
      if (Aborted(FAbort)) return;
      // The pair minimum is symmetric, so passing k, i scores the same as i, k.
      PairMinimum(ADist, n, k, i, LMin);
      for (int c = 1; c < n; ++c) {
        const double e = TripleError(ADist, n, LMin, c);
        if (e < LBest) LBest = e, bi = i, bk = k, bc = c;
      }
    }
  // Ties are resolved as k before i before c.
  AssignNearest(ADist, n, bk, bi, bc, AIndexes);
}

// ---------------------------------------------------------------------------
// Panels

TKvElementZXSCREngineUI::TKvElementZXSCREngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddColorUsageSection(true);
  AddDitheringSection(false);
  // The colour usage means something only in colour.
  AddRelated(pcModeCombo, 2, pcColorUsageLabel, false);
  AddRelated(pcModeCombo, 2, pcColorUsageCombo, false);
}

TKvElementZXLayedSCREngineUI::TKvElementZXLayedSCREngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmGray, pmColor));
  AddDitheringSection(false);
}

TKvElementZXHRXCEngineUI::TKvElementZXHRXCEngineUI(TKvDestEngineOptions* AOptions, int APaletteRows)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmGray, pmColor));
  AddDestPalette(16, APaletteRows, true);
  AddDitheringSection(false);
}

// ---------------------------------------------------------------------------
// Attribute engines

namespace {

template <class TScreen>
std::unique_ptr<TKvCellScreen> NewScreen(TKvPaletteMode APaletteMode, TKvStreamList& AStreams, const char* AExtension,
                                         int AMonoSize, int AColorSize) {
  // For example, HRC in black and white gets the 12288 pixel bytes only; gray and colour get 15360
  // bytes, attributes included.
  int size = 0;
  if (APaletteMode == pmBlackWhite)
    size = AMonoSize;
  else if (APaletteMode == pmGray || APaletteMode == pmColor)
    size = AColorSize;
  else
    RaiseInternalError();
  return std::make_unique<TScreen>(AStreams.NewStream(AExtension, size)->GetMemory());
}

std::unique_ptr<TKvBitmap> ConvertAttributes(TKvConvertArgs& AArgs, bool AHrc) {
  TKvDestEngineOptions& options = AArgs.Options;
  // A new stream list replaces any earlier one, so the screen's stream is the only output.
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // The screen is created first, so an unsupported palette mode raises before any conversion work
  // starts.
  auto screen = AHrc ? TKvElementZXHRCEngine::CreateScreen(options.PaletteMode, *AArgs.Streams)
                     : TKvElementZXSCREngine::CreateScreen(options.PaletteMode, *AArgs.Streams);
  TKvPalette256& resultPalette = *options.GetPalette();
  if (options.PaletteMode == pmBlackWhite) {
    // A dark pixel sets its bit.
    TKvImage image(AArgs.Bitmap);
    resultPalette.FillWhiteBlack();
    return image.ConvertBW(AArgs.Abort, options, screen.get(), &resultPalette, 1, 0);
  }
  TKvSpectrumZxColorImage image(8, options.GetCellHeight(), AArgs.Bitmap);
  // Gray and colour share the 16-colour palette; only the image converter differs.
  resultPalette.FillGRB16(kZxLevel);
  if (options.PaletteMode == pmGray) return image.ConvertGray(AArgs.Abort, options, &AArgs.Progress, screen.get());
  return image.Convert(AArgs.Abort, options, &AArgs.Progress, screen.get());
}

}  // namespace

std::unique_ptr<TKvCellScreen> TKvElementZXSCREngine::CreateScreen(TKvPaletteMode APaletteMode, TKvStreamList& AStreams) {
  return NewScreen<TKvElementZXSCRScreen>(APaletteMode, AStreams, "scr", ZxBitmapSize, ZxScreenSize);
}

std::unique_ptr<TKvCellScreen> TKvElementZXHRCEngine::CreateScreen(TKvPaletteMode APaletteMode, TKvStreamList& AStreams) {
  return NewScreen<TKvElementZXHRCScreen>(APaletteMode, AStreams, "hrc", kHrcPixelSize, kHrcSize);
}

std::unique_ptr<TKvBitmap> TKvElementZXSCREngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertAttributes(AArgs, false);
}

std::unique_ptr<TKvBitmap> TKvElementZXHRCEngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertAttributes(AArgs, true);
}

// ---------------------------------------------------------------------------
// Layered attribute engines (preview only)

std::unique_ptr<TKvBitmap> TKvElementZXLayedSCREngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvElementZXLayedSCRImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256& palette = *options.GetPalette();
  const bool gray = options.PaletteMode == pmGray;
  if (gray) {
    palette.FillBlackGrayWhite(kZxLevel);
    image.MakeGray();
  } else if (options.PaletteMode == pmColor) {
    palette.FillGRB16(kZxLevel);
  } else {
    RaiseUnsupportedOption();
  }
  // The cell solver then measures the dithered pixels against this same palette.
  image.DitherToPalette(AArgs.Abort, options, palette, false);
  return image.ConvertCells(AArgs.Abort, &AArgs.Progress, options.GetCellHeight(), gray, palette);
}

// ---------------------------------------------------------------------------
// HRXC engines

namespace {

// The quantized colours of the picture (at most 17), dithered into it; the
// paper palette takes the first N - 1 and the ink palette the last N - 1.
// A single colour is entry 0 of both.
void QuantizeHrxc(bool* AAbort, TKvImage& AImage, TKvDestEngineOptions& AOptions, TKvPalette256& APaper,
                  TKvPalette256& AInk) {
  const TKvPaletteMode mode = AOptions.PaletteMode;
  // Black and white has no quantized colours to split, so it is refused.
  if (mode != pmGray && mode != pmColor) RaiseUnsupportedOption();
  AdjustOnce(AImage, AOptions);
  auto allColors = TKvPaletteRGB::CreateType(ptRGB888, mode == pmGray);
  if (mode == pmGray) {
    AImage.MakeGray();
    TKvDestEngine::QuantizePalette(AAbort, AImage, *allColors->GrayPalette, 17, AOptions);
  } else {
    TKvDestEngine::QuantizePalette(AAbort, AImage, *allColors, 17, AOptions);
  }
  TKvPalette256& result = *AOptions.GetPalette();
  // An empty quantization still leaves one colour, black, so both lists below get an entry.
  if (result.Count == 0) result.AddRGB(0, 0, 0);
  AImage.FitToPaletteGray(result);
  AImage.DitherToPalette(AAbort, AOptions, result, false);
  APaper.Clear();
  AInk.Clear();
  if (result.Count == 1) {
    APaper.AddColor(result.Colors[0]);
    AInk.AddColor(result.Colors[0]);
    return;
  }
  // With 5 colours, paper holds 0..3 and ink holds 1..4; with 17, both lists hold 16.
  for (int i = 0; i + 1 < result.Count; ++i) APaper.AddColor(result.Colors[i]);
  for (int i = 1; i < result.Count; ++i) AInk.AddColor(result.Colors[i]);
}

// The result palette: ACopies times the 16 paper entries, then the 16 ink
// entries; black where a list has fewer.
void FillPaperInk(TKvPalette256& APalette, const TKvPalette256& APaper, const TKvPalette256& AInk, int ACopies) {
  // With ACopies 2, the 64 entries run paper, ink, paper, ink; a paper list of 4 leaves entries
  // 4..15 black.
  APalette.Clear();
  for (int i = 0; i < 32 * ACopies; ++i) {
    const TKvPalette256& list = i % 32 < 16 ? APaper : AInk;
    APalette.AddStdRGB(i % 16 < list.Count ? list.GetStdRGB(i % 16) : TKvStdRGBColor{0, 0, 0});
  }
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvElementZXHRXCEngine::Convert(TKvConvertArgs& AArgs) {
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // One stream holds the pixels, the attributes and the 96 palette bytes at kHrxPalette.
  uint8_t* data = AArgs.Streams->NewStream("hrx", kHrxSize)->GetMemory();
  TKvElementZXHRXCImage image(AArgs.Bitmap);
  TKvPalette256 paper, ink;
  QuantizeHrxc(AArgs.Abort, image, AArgs.Options, paper, ink);
  TKvElementZXHRCScreen screen(data);
  TKvPalette256& resultPalette = *AArgs.Options.GetPalette();
  // The cells are solved against the quantized palette, so FillPaperInk must run only afterwards,
  // when it rebuilds that palette as paper and ink entries.
  auto result = image.ConvertCells(AArgs.Abort, &AArgs.Progress, &screen, resultPalette);
  FillPaperInk(resultPalette, paper, ink, 1);
  // The file holds the same 32 entries as B, G, R.
  for (int i = 0; i < 32; ++i) {
    const TKvStdRGBColor c = resultPalette.GetStdRGB(i);
    // For example, entry 17 (ink 1) is written at 15360 + 51.
    uint8_t* e = data + kHrxPalette + 3 * i;
    e[0] = c.B, e[1] = c.G, e[2] = c.R;
  }
  return result;
}

std::unique_ptr<TKvBitmap> TKvElementZXLayedHRXCEngine::Convert(TKvConvertArgs& AArgs) {
  TKvElementZXLayedHRXCImage image(AArgs.Bitmap);
  TKvPalette256 paper, ink;
  QuantizeHrxc(AArgs.Abort, image, AArgs.Options, paper, ink);
  TKvPalette256& resultPalette = *AArgs.Options.GetPalette();
  // Without a screen no file is made; the result palette is then filled with two copies of paper
  // and ink.
  auto result = image.ConvertCells(AArgs.Abort, &AArgs.Progress, nullptr, resultPalette);
  FillPaperInk(resultPalette, paper, ink, 2);
  return result;
}

// The six eLeMeNt ZX modes, in the order they are registered.
const std::vector<const TKvDestEngineClass*>& ElementZXDestEngineClasses() {
  return DestEngineClasses<TKvElementZXSCREngine, TKvElementZXLayedSCREngine, TKvElementZXHRCEngine,
                           TKvElementZXLayedHRCEngine, TKvElementZXHRXCEngine, TKvElementZXLayedHRXCEngine>();
}

void InitKvSavePlatformElementZX() { RegisterDestEngines(ElementZXDestEngineClasses()); }
