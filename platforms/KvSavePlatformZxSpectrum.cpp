/*
 * Builds the ZX Spectrum converters: plain, multicolour, tricolour, interlaced, gigascreen and
 * multi-gigascreen. Each Convert creates its stream list, lays a screen class over the stream
 * memory, and runs a conversion that writes pixels and attributes into that memory while returning
 * a preview bitmap. Screen classes map picture coordinates and cells to byte offsets of a file
 * layout; image classes solve colours cell by cell. The two-frame modes build the gigascreen
 * mixture palette before solving and rebuild a display palette afterwards, so the options' palette
 * changes across a conversion. The engine list at the end fixes the order of registration.
 */
#include "platforms/KvSavePlatformZxSpectrum.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "core/KvDither.h"
#include "core/KvFlicker.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "rtl/KvSysUtils.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Standard screen

TKvZxSpectrumColorEngineUI::TKvZxSpectrumColorEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddZxColorPanel(*this, PaletteModes(pmBlackWhite, pmGray, pmColor), 2, false);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // Black and white writes only the bitmap part, ZxBitmapSize bytes; the other modes take the full
  // ZxScreenSize with attributes.
  if (options.PaletteMode == pmBlackWhite) {
    TKvImage image(AArgs.Bitmap);
    TKvZxSpectrumBWScreen screen(AArgs.Streams->NewStream("scr", ZxBitmapSize)->GetMemory());
    return image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
  }
  TKvZxSpectrumColorScreen screen(AArgs.Streams->NewStream("scr", ZxScreenSize)->GetMemory());
  return ConvertZxColorCells(AArgs, screen);
}

// ---------------------------------------------------------------------------
// 8x2 multicolour

std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiColor2Engine::Convert(TKvConvertArgs& AArgs) {
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvZxSpectrumColorScreen screen(AArgs.Streams->NewStream("ifl", 9216)->GetMemory());
  return ConvertZxColorCells(AArgs, screen);
}

// ---------------------------------------------------------------------------
// Tricolour

TKvZxSpectrumTricolorEngineOptions::TKvZxSpectrumTricolorEngineOptions() {
  SetPaletteType(ptColoredLinear);
  // ErrorDiffusion is a percentage; ConvertTricolor passes 90 of each hundred parts of a pixel's
  // error on.
  SetErrorDiffusion(90);
}

void TKvZxSpectrumTricolorEngineOptions::UpdatePalette() { BuildZxBrightPalette(); }

TKvZxSpectrumTricolorScreen::TKvZxSpectrumTricolorScreen(void* AData) : TKvScreen4(256, 192, AData) {}

namespace {

// The red, green and blue planes of the tricolour screen.
constexpr int kTricolorRed = 0, kTricolorGreen = ZxBitmapSize, kTricolorBlue = 2 * ZxBitmapSize;

}  // namespace

// Rebuilds the colour number from the three planes: blue is bit 0, red bit 1, green bit 2, so a
// pixel set in the red and green planes reads as 6.
int TKvZxSpectrumTricolorScreen::GetPixel(int X, int Y) {
  auto bit = [&](int APlane) { return ZxBitmapPixel(Data + APlane, MX(X), Y); };
  return bit(kTricolorBlue) | (bit(kTricolorRed) << 1) | (bit(kTricolorGreen) << 2);
}

// The inverse of GetPixel: colour 5 sets the blue and green planes and clears red.
void TKvZxSpectrumTricolorScreen::SetPixel(int X, int Y, int AColor) {
  auto put = [&](int APlane, bool AOn) { PutZxBitmapPixel(Data + APlane, MX(X), Y, AOn); };
  put(kTricolorRed, (AColor & 2) != 0);
  put(kTricolorGreen, (AColor & 4) != 0);
  put(kTricolorBlue, (AColor & 1) != 0);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumTricolorImage::ConvertTricolor(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                       TKvZxSpectrumTricolorScreen* ATarget) {
  // Applies the lightness and saturation fixes to the image before any pixel is matched.
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  TKvPalette256& palette = *AOptions.GetPalette();
  palette.UpdateCache();
  const TKvDitherMethod method = AOptions.DitherMethod;
  const TKvColorMetric diff = AOptions.ColorDiffMethod;
  const double strength = AOptions.ErrorDiffusion / 100.0;
  auto result = std::make_unique<TKvBitmap4>(FWidth, FHeight, &palette);
  bool mirror = false;
  // The image, the result and the target always get the same mirror flag, so a given x names the
  // same pixel in each; with Serpentine the flag flips every row.
  for (int y = 0; y < FHeight; ++y) {
    result->MirrorX = mirror;
    if (ATarget) ATarget->MirrorX = mirror;
    SetMirror(mirror);
    for (int x = 0; x < FWidth; ++x) {
      // Abort is checked at every pixel.
      if (Aborted(AAbort)) Abort();
      PKvPixel p = GetPixels(x, y);
      const int k = palette.FindNearestByMetric(diff, *p);
      result->SetPixel(x, y, k);
      if (ATarget) ATarget->SetPixel(x, y, k);
      const TKvLinRGBColor o = p->GetLinRGB();
      const TKvLinRGBColor c = palette.GetLinRGB(k);
      // The pixel takes the chosen colour, so a later read of it gives the matched value. The
      // error spread to the neighbours is the difference scaled by strength: 0.9 for the default
      // 90.
      p->SetLinRGB(c);
      DiffuseError(x, y, method,
                   TKvLinRGBColor{(o.R - c.R) * strength, (o.G - c.G) * strength, (o.B - c.B) * strength});
    }
    if (AOptions.Serpentine) mirror = !mirror;
  }
  // The flags are cleared, so the returned bitmap and the screen are read unmirrored afterwards.
  SetMirror(false);
  result->MirrorX = false;
  if (ATarget) ATarget->MirrorX = false;
  return result;
}

TKvZxSpectrumTricolorEngineUI::TKvZxSpectrumTricolorEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumTricolorEngine::Convert(TKvConvertArgs& AArgs) {
  TKvZxSpectrumTricolorImage image(AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvZxSpectrumTricolorScreen screen(AArgs.Streams->NewStream("rgb", 3 * ZxBitmapSize)->GetMemory());
  return image.ConvertTricolor(AArgs.Abort, AArgs.Options, &screen);
}

// ---------------------------------------------------------------------------
// Interlaced

TKvZxSpectrumInterlacedEngineOptions::TKvZxSpectrumInterlacedEngineOptions() {
  SetPaletteType(ptColoredLinear);
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
  SetPixelAspect(pa2_1);
}

void TKvZxSpectrumInterlacedEngineOptions::UpdatePalette() { BuildZxPalette(); }

TKvZxSpectrumInterlacedScreen::TKvZxSpectrumInterlacedScreen(void* AData) : TKvZxSpectrumColorScreen(384, AData) {
  // Bright white ink on black paper wherever nothing else is written.
  std::memset(AData, 0x47, 2 * ZxScreenSize);
}

int TKvZxSpectrumInterlacedScreen::GetPixel(int X, int Y) {
  // Even rows go to the first screen and odd rows to the second, each at row Y / 2: row 5 is row 2
  // of the second screen.
  return ZxBitmapPixel(Data + (Y & 1) * ZxScreenSize, MX(X), Y >> 1);
}

void TKvZxSpectrumInterlacedScreen::SetPixel(int X, int Y, int AColor) {
  PutZxBitmapPixel(Data + (Y & 1) * ZxScreenSize, MX(X), Y >> 1, AColor != 0);
}

void TKvZxSpectrumInterlacedScreen::SetAttr(int CellX, int CellY, int AAttr) {
  // Both screens get the same attribute at the same offset, so the two halves share their colours.
  const int o = ZxBitmapSize + CellY * 32 + MCX(CellX);
  Data[o] = Data[ZxScreenSize + o] = static_cast<uint8_t>(AAttr);
}

int TKvZxSpectrumGigaInterlacedScreen::GetAttr(int CellX, int CellY) {
  // Cell rows 0..23 address the first screen and 24..47 the second: cell row 30 is attribute row 6
  // of the second screen.
  const int screen = CellY >= 24 ? 1 : 0;
  return Data[screen * ZxScreenSize + ZxBitmapSize + (CellY - 24 * screen) * 32 + MCX(CellX)];
}

void TKvZxSpectrumGigaInterlacedScreen::SetAttr(int CellX, int CellY, int AAttr) {
  const int screen = CellY >= 24 ? 1 : 0;
  Data[screen * ZxScreenSize + ZxBitmapSize + (CellY - 24 * screen) * 32 + MCX(CellX)] = static_cast<uint8_t>(AAttr);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigaInterlacedImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                    TKvDestProgress* AProgress,
                                                                    TKvCellScreen* ATarget) {
  // The frames are written into the target, so a missing target is refused.
  if (!ATarget) RaiseInternalError();
  GigaStyle = AOptions.GigaStyle;
  BeginGiga(AOptions);
  auto rows = ConvertCells(AAbort, AOptions, AProgress, ATarget);
  rows->MirrorX = false;
  // The cell result is widened: each of its pixels goes to two adjacent columns, so the preview is
  // twice as wide, read unmirrored.
  auto result = std::make_unique<TKvBitmap4>(2 * rows->Width, rows->Height, &PureColors);
  for (int y = 0; y < rows->Height; ++y)
    for (int x = 0; x < rows->Width; ++x) {
      const int v = rows->GetPixel(x, y);
      result->SetPixel(2 * x, y, v);
      result->SetPixel(2 * x + 1, y, v);
    }
  return result;
}

void TKvZxSpectrumGigaInterlacedImage::Prepare() {
  if (!FGrayMode && (ColorUsage == cuDarkOnly || ColorUsage == cuDarkOnlyForceBright))
    LimitGray(FPalette->GetLinGray(119));
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigaInterlacedImage::CreateResult() {
  // Twice the image height, because the result interleaves the two frames: frame 1 on even rows,
  // frame 2 on odd ones (see RenderCell).
  return std::make_unique<TKvBitmap4>(GetWidth(), 2 * GetHeight(), &PureColors);
}

TKvCellPaletteList* TKvZxSpectrumGigaInterlacedImage::CreatePaletteList() {
  return new TKvZxSpectrumGigascreenPaletteList(ColorUsage, *FPalette, GigaStyle == gsChessboard);
}

void TKvZxSpectrumGigaInterlacedImage::RenderCell(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellX,
                                                  int ACellY, const TRect& ARect, TKvCellPalette* ACellPalette) {
  if (!ACellPalette) RaiseInternalError();
  auto* c = static_cast<TKvZxSpectrumGigascreenPalette*>(ACellPalette);
  const bool force = ColorUsage == cuDarkOnlyForceBright;
  // Frame 1's attribute goes to cell row ACellY and frame 2's to ACellY + 24, which GetAttr and
  // SetAttr place in the second screen.
  ATarget->SetAttr(ACellX, ACellY, ZxGigaAttribute(c->Paper1, c->Ink1, force));
  ATarget->SetAttr(ACellX, ACellY + 24, ZxGigaAttribute(c->Paper2, c->Ink2, force));
  // Each dither code carries one ink bit per frame. Frame 1's bit lands on row 2y and frame 2's on
  // row 2y + 1, and the result shows that frame's ink or paper colour.
  DitherGigaCell(*c, ARect, [&](int x, int y, int, int code) {
    ATarget->SetPixel(x, 2 * y, ZxGigaCodeInk1(code));
    ATarget->SetPixel(x, 2 * y + 1, ZxGigaCodeInk2(code));
    AResult->SetPixel(x, 2 * y, ZxGigaCodeInk1(code) ? c->Ink1 : c->Paper1);
    AResult->SetPixel(x, 2 * y + 1, ZxGigaCodeInk2(code) ? c->Ink2 : c->Paper2);
  });
  // Chessboard and mixed styles recast the cell for one attribute pair; chessboard cells then keep
  // their frame order as it is.
  if (GigaStyle == gsChessboard || GigaStyle == gsMixed) NormalizeInterlacedCell(AResult, ATarget, ACellX, ACellY, ARect);
  if (GigaStyle == gsChessboard) return;
  // Order the frames after the neighbours already written: the cell above,
  // then the previous cell of the row.
  TMeasures T, O;
  MeasureCell(ATarget, ACellX, ACellY, T);
  // An answer of 0 means undecided, 1 keep and 2 swap. The upper neighbour is asked first and the
  // left one only when it gives 0, so the top-left cell is never swapped.
  int answer = 0;
  if (ACellY > 0) {
    MeasureCell(ATarget, ACellX, ACellY - 1, O);
    answer = CompareWithUpper(T, O);
  }
  if (answer == 0 && ACellX > 0) {
    MeasureCell(ATarget, ACellX - 1, ACellY, O);
    answer = CompareWithLeft(T, O);
  }
  if (answer == 2) SwapCellFrames(AResult, ATarget, ACellX, ACellY);
}

void TKvZxSpectrumGigaInterlacedImage::NormalizeInterlacedCell(TKvBitmap* AResult, TKvCellScreen* ATarget,
                                                               int ACellX, int ACellY, const TRect& ARect) {
  int ch[4];
  // One attribute for both rows: the mixed pixels alternate by column.
  auto columns = [&](int x, int) { return ((x & 1) != 0) == FMirror; };
  // ch is read as frame 1 paper, frame 1 ink, frame 2 paper and frame 2 ink, matching the order
  // RenderCell gives ZxGigaAttribute.
  const bool normal = PutNormalCell(ARect, false, ch, columns, [&](int x, int y, bool ink1, bool ink2) {
    ATarget->SetPixel(x, 2 * y, ink1);
    ATarget->SetPixel(x, 2 * y + 1, ink2);
    AResult->SetPixel(x, 2 * y, ink1 ? ch[1] : ch[0]);
    AResult->SetPixel(x, 2 * y + 1, ink2 ? ch[3] : ch[2]);
  });
  // The attributes are rewritten only when PutNormalCell reports success; otherwise those set by
  // RenderCell stay.
  if (!normal) return;
  const bool force = ColorUsage == cuDarkOnlyForceBright;
  ATarget->SetAttr(ACellX, ACellY, ZxGigaAttribute(ch[0], ch[1], force));
  ATarget->SetAttr(ACellX, ACellY + 24, ZxGigaAttribute(ch[2], ch[3], force));
}

void TKvZxSpectrumGigaInterlacedImage::MeasureCell(TKvCellScreen* ATarget, int ACellX, int ACellY,
                                                   TMeasures& AMeasures) {
  int p1, i1, p2, i2;
  ZxGigaAttrColors(ATarget->GetAttr(ACellX, ACellY), p1, i1);
  ZxGigaAttrColors(ATarget->GetAttr(ACellX, ACellY + 24), p2, i2);
  const double gray[2][2] = {{PureColors.GetLinGray(p1), PureColors.GetLinGray(i1)},
                             {PureColors.GetLinGray(p2), PureColors.GetLinGray(i2)}};
  // A cell covers 8 columns and 16 rows, because the two frames' rows interleave: cell row 2
  // starts at row 32.
  const int x0 = ACellX * 8, y0 = ACellY * 16;
  // Measures 0..15 are the gray sums of each row (8 * frame + row pair), 16..31 the gray of each
  // row's first pixel and 32..47 of its last. 48..55 and 56..63 hold the cell's top row (frame 1)
  // and bottom row (frame 2) pixel by pixel.
  for (int f = 0; f < 8; ++f)
    for (int k = 0; k < 2; ++k) {
      const int row = y0 + 2 * f + k;
      int inks = 0;
      for (int x = x0; x < x0 + 8; ++x) inks += ATarget->GetPixel(x, row);
      // A row with 3 ink pixels counts 5 paper grays and 3 ink grays.
      AMeasures[8 * k + f] = (8 - inks) * gray[k][0] + inks * gray[k][1];
      // gray[k][bit] picks frame k's paper gray for bit 0 and its ink gray for bit 1.
      AMeasures[16 + 8 * k + f] = gray[k][ATarget->GetPixel(x0, row)];
      AMeasures[32 + 8 * k + f] = gray[k][ATarget->GetPixel(x0 + 7, row)];
    }
  for (int i = 0; i < 8; ++i) {
    AMeasures[48 + i] = gray[0][ATarget->GetPixel(x0 + i, y0)];
    AMeasures[56 + i] = gray[1][ATarget->GetPixel(x0 + i, y0 + 15)];
  }
}

namespace {

// Squares of sums of measures: T[AT + i] with O[AO + i], i = 0..ACount-1 by
// AStep.
double PairScore(const double* T, int AT, const double* O, int AO, int ACount, int AStep) {
  double sum = 0;
  for (int i = 0; i < ACount; ++i) {
    const double v = T[AT + AStep * i] + O[AO + AStep * i];
    sum += v * v;
  }
  return sum;
}

}  // namespace

int TKvZxSpectrumGigaInterlacedImage::CompareWithLeft(const TMeasures& T, const TMeasures& O) {
  // row pairs T's row sums of frame a with O's of frame b. column pairs T's first pixels of frame
  // a with O's last pixels of frame b, the edge the two cells share.
  auto row = [&](int a, int b) { return PairScore(T, 8 * a, O, 8 * b, 8, 1); };
  auto column = [&](int a, int b) { return PairScore(T, 16 + 8 * a, O, 32 + 8 * b, 8, 1); };
  // A scores the frames in the same order and C crossed, and the larger of the two wins. Only a
  // tie within 1e-5 passes the choice to the edge columns, where a tie also gives 2, so this never
  // returns 0.
  const double A = row(0, 0) + row(1, 1), C = row(0, 1) + row(1, 0);
  if (std::fabs(C - A) < 1e-5) {
    const double E = column(0, 0) + column(1, 1), G = column(0, 1) + column(1, 0);
    return std::fabs(G - E) < 1e-5 || E > G ? 2 : 1;
  }
  return A > C ? 2 : 1;
}

int TKvZxSpectrumGigaInterlacedImage::CompareWithUpper(const TMeasures& T, const TMeasures& O) {
  // E sets O's last rows (measures 7 and 15, one per frame) against T's first rows (0 and 8) frame
  // to frame, and D crosses them. O = 10, 2 and T = 3, 9 give E = 14 and D = 2: the crossed order
  // is closer, so the answer is 2.
  const double E = std::fabs(O[7] - T[0]) + std::fabs(O[15] - T[8]);
  const double D = std::fabs(O[15] - T[0]) + std::fabs(O[7] - T[8]);
  if (std::fabs(D - E) < 1e-5) {
    // On a tie, T's top row meets O's bottom row on four alternate pixels: p or q of 0 takes
    // pixels 1, 3, 5, 7 and 1 takes 0, 2, 4, 6. A further tie returns 0 and leaves the choice to
    // the left neighbour.
    auto edge = [&](int p, int q) { return PairScore(T, 48 + (p == 0 ? 1 : 0), O, 56 + (q == 0 ? 1 : 0), 4, 2); };
    const double F = edge(0, 0) + edge(1, 1), H = edge(0, 1) + edge(1, 0);
    if (std::fabs(H - F) < 1e-5) return 0;
    return F > H ? 2 : 1;
  }
  return E > D ? 2 : 1;
}

void TKvZxSpectrumGigaInterlacedImage::SwapCellFrames(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellX,
                                                      int ACellY) {
  // The two attributes are exchanged, and every even row of the cell with the odd row below it, in
  // the target and in the result.
  const int a = ATarget->GetAttr(ACellX, ACellY);
  ATarget->SetAttr(ACellX, ACellY, ATarget->GetAttr(ACellX, ACellY + 24));
  ATarget->SetAttr(ACellX, ACellY + 24, a);
  for (int i = 0; i < 8; ++i) {
    const int r1 = ACellY * 16 + 2 * i, r2 = r1 + 1;
    for (int x = ACellX * 8; x < ACellX * 8 + 8; ++x) {
      const int b = ATarget->GetPixel(x, r1);
      ATarget->SetPixel(x, r1, ATarget->GetPixel(x, r2));
      ATarget->SetPixel(x, r2, b);
      // A cell at the edge of a smaller picture runs past the result.
      if (!AResult || x >= AResult->Width || r2 >= AResult->Height) continue;
      const int v = AResult->GetPixel(x, r1);
      AResult->SetPixel(x, r1, AResult->GetPixel(x, r2));
      AResult->SetPixel(x, r2, v);
    }
  }
}

namespace {

// The palette block of the two-frame panels: the three ZX colour models,
// "Gray" and "Сolor", and the colours as ARows rows of 16.
void AddGigaPaletteSection(TKvDestEngineUIEx& AUI, int ARows) {
  AUI.AddPaletteSeparator();
  const int kinds = AUI.AddCustomPaletteComboBox();
  for (int t : {ptPulsar, ptColoredLinear, ptAlone}) AUI.AddSectionItem(kinds, t);
  AUI.AddPaletteModeSection(PaletteModes(pmGray, pmColor));
  AUI.AddDestPalette(16, ARows, true);
}

}  // namespace

TKvZxSpectrumGigaInterlacedEngineUI::TKvZxSpectrumGigaInterlacedEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddGigaPaletteSection(*this, 1);
  AddColorUsageSection(false);
  AddStyleSection();
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumInterlacedEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // The screen fills both halves when it is built, so the black and white branch writes no
  // attributes.
  TKvZxSpectrumInterlacedScreen screen(AArgs.Streams->NewStream("lce", 2 * ZxScreenSize)->GetMemory());
  if (options.PaletteMode == pmBlackWhite) {
    // Light pixels set the bit: the bright white ink of the filled attributes.
    TKvImage image(AArgs.Bitmap);
    return image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
  }
  return ConvertZxColorCells(AArgs, screen);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigaInterlacedEngine1::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  // The mixture palette is built for solving. BuildZxPalette afterwards restores the palette this
  // mode's UpdatePalette builds.
  options.BuildZxGigaPalette(false);
  options.SetUseAsGrayPalette(options.PaletteMode == pmGray);
  TKvZxSpectrumGigaInterlacedImage image(options.GetCellWidth(), options.GetCellHeight(), AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvZxSpectrumGigaInterlacedScreen screen(AArgs.Streams->NewStream("lce", 2 * ZxScreenSize)->GetMemory());
  auto result = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
  options.BuildZxPalette();
  return result;
}

// ---------------------------------------------------------------------------
// Gigascreen

TKvZxSpectrumGigascreenEngineOptions::TKvZxSpectrumGigascreenEngineOptions() {
  SetPaletteType(ptColoredLinear);
  SetPaletteMode(pmColor);
  SetGigaCalculation(gcLinear);
  SetMaxFlickering(100);
  SetErrorDiffusion(90);
}

void TKvZxSpectrumGigascreenEngineOptions::UpdatePalette() {
  // Skipped while UpdateCount is above zero.
  if (UpdateCount > 0) return;
  BuildZxGigaPalette(true);
}

void TKvZxSpectrumGigaInterlacedEngineOptions::UpdatePalette() { BuildZxPalette(); }

TKvZxSpectrumMultiGigascreen1EngineOptions::TKvZxSpectrumMultiGigascreen1EngineOptions() { SetDitherMethod(dmJarvisJudiceNinke); }

TKvZxSpectrumBWGigascreenEngineOptions::TKvZxSpectrumBWGigascreenEngineOptions() {
  SetPaletteType(ptColoredLinear);
  SetPaletteMode(pmColor);
  SetGigaCalculation(gcLinear);
  SetErrorDiffusion(90);
}

namespace {

// An MGH file holds the header, the frame 1 bitmap, the frame 2 bitmap, then the two attribute
// blocks.
constexpr int kMghBitmap1 = MghHeaderSize;
constexpr int kMghBitmap2 = MghHeaderSize + ZxBitmapSize;
constexpr int kMghAttributes = MghHeaderSize + 2 * ZxBitmapSize;  // 12544

}  // namespace

TKvZxSpectrumMultiGigascreenScreen::TKvZxSpectrumMultiGigascreenScreen(void* AData, int ACellHeight,
                                                                       TKvPalette256& AMixPalette,
                                                                       int32_t ABorderColor)
    : TKvZxSpectrumGigascreenScreen(AData), AttrCount(192 / ACellHeight * 32) {
  FBitmap1 = kMghBitmap1;
  FBitmap2 = kMghBitmap2;
  FAttr1 = kMghAttributes;
  FAttr2 = kMghAttributes + AttrCount;
  TKvPalette256 normal;
  // Entries 0, 17, .., 119 are row i, column i of the 16 x 16 mixture table, one for each i from 0
  // to 7.
  for (int i = 0; i < 8; ++i) normal.AddColor(AMixPalette.Colors[i * 17]);
  // BorderColor holds red in bits 16..23, green in 8..15 and blue in 0..7. The nearest of the
  // eight colours goes into the header with the cell height.
  const int border = normal.FindNearestStdRGB(StdRGBColor(static_cast<uint8_t>(ABorderColor >> 16),
                                                          static_cast<uint8_t>(ABorderColor >> 8),
                                                          static_cast<uint8_t>(ABorderColor)));
  InitMghHeader(*reinterpret_cast<uint8_t(*)[MghHeaderSize]>(AData), static_cast<uint8_t>(ACellHeight),
                static_cast<uint8_t>(border));
}

void TKvZxSpectrumMultiGigascreenScreen::CopyFrom(TKvZxSpectrumGigascreenScreen& AScreen) {
  // The source's mirroring is cleared so its pixels are read in plain order. Every pixel and all
  // 24 x 32 attributes pass through this screen's setters, which place them in its own layout.
  AScreen.MirrorX = false;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      SetPixel(x, y, AScreen.GetPixel(x, y));
      SetPixel2(x, y, AScreen.GetPixel2(x, y));
    }
  for (int cy = 0; cy < 24; ++cy)
    for (int cx = 0; cx < 32; ++cx) {
      SetAttr(cx, cy, AScreen.GetAttr(cx, cy));
      SetAttr2(cx, cy, AScreen.GetAttr2(cx, cy));
    }
}

int TKvZxSpectrumMultiGigascreen1Screen::AttrOffset(int ABlock, int CellX, int CellY) const {
  // Columns 8..23 sit in a block of 16 per pixel row (8x1 cells); columns 0..7 and 24..31 sit in a
  // block of 16 per character row. Frame 1 cell (26, 3) lands at 18688 + 48 + 10 = 18746. The
  // middle block ends at 12544 + 192 * 16 = 15616, and frame 2's side block at 19072 + 24 * 16 =
  // 19456.
  const int cx = MCX(CellX);
  if (cx >= 8 && cx <= 23) return (ABlock ? 15616 : 12544) + CellY * 16 + (cx - 8);
  return (ABlock ? 19072 : 18688) + CellY * 16 + (cx < 8 ? cx : cx - 16);
}

int TKvZxSpectrumMultiGigascreen1Screen::GetAttr(int CellX, int CellY) { return Data[AttrOffset(0, CellX, CellY)]; }
void TKvZxSpectrumMultiGigascreen1Screen::SetAttr(int CellX, int CellY, int AAttr) {
  Data[AttrOffset(0, CellX, CellY)] = static_cast<uint8_t>(AAttr);
}
int TKvZxSpectrumMultiGigascreen1Screen::GetAttr2(int CellX, int CellY) { return Data[AttrOffset(1, CellX, CellY)]; }
void TKvZxSpectrumMultiGigascreen1Screen::SetAttr2(int CellX, int CellY, int AAttr) {
  Data[AttrOffset(1, CellX, CellY)] = static_cast<uint8_t>(AAttr);
}

int64_t TKvZxSpectrumMultiGigascreen1Image::CellOrder(int X, int Y) const {
  // Each character row has 144 slots: its 8 left cells, then the 16 middle cells of each of its 8
  // pixel rows, then its 8 right cells, the order WalkCells solves them in. X 100, Y 13 gives row
  // 1, column 12, slot 8 + 5 * 16 + 4 = 92, order 144 + 92 = 236.
  const int row = Y / 8, c = X / 8;
  int at;
  if (c < 8)
    at = c;
  else if (c < 24)
    at = 8 + (Y % 8) * 16 + (c - 8);
  else
    at = 8 + 128 + (c - 24);
  return static_cast<int64_t>(row) * 144 + at;
}

void TKvZxSpectrumMultiGigascreen1Image::DiffuseRenderError(int X, int Y, const TKvLinRGBColor& AError) {
  // The cells of a character row are not solved in scan order, so the cell
  // order decides which shares wait for a later cell.
  ForEachDitherTap(FDitherMethod, X, Y, FWidth, FHeight, [&](int nx, int ny, auto share) {
    TKvLinRGBColor s{share(AError.R), share(AError.G), share(AError.B)};
    // A share for a cell solved later waits in the diffusion buffer. Shares for the current or an
    // earlier cell go straight into the pixels, scaled by the current cell's range when
    // FLimitErrorInsideBlock is set.
    if (CellOrder(nx, ny) > FCurrentOrder) {
      TKvLinRGBColor* e = GetDiffusion()->GetDiffusion(nx, ny);
      e->R += s.R;
      e->G += s.G;
      e->B += s.B;
      return;
    }
    if (FLimitErrorInsideBlock) {
      const TKvLinRGBColor r = *GetRanges()->GetRange(FCellX, FCellY);
      s = {s.R * r.R, s.G * r.G, s.B * r.B};
    }
    PKvPixel p = GetPixels(nx, ny);
    const TKvLinRGBColor v = p->GetLinRGB();
    p->SetLinRGB({v.R + s.R, v.G + s.G, v.B + s.B});
  });
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiGigascreen1Image::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                      TKvDestProgress* AProgress,
                                                                      TKvCellScreen* ATarget) {
  // The column groups need the full width; any whole number of character
  // rows up to the screen's 24 is solved.
  if (!dynamic_cast<TKvCellGigaScreen*>(ATarget) || FWidth != 256 || FHeight % 8 != 0 || FHeight > 192)
    RaiseInternalError();
  BeginGiga(AOptions);
  return ConvertCells(AAbort, AOptions, AProgress, ATarget);
}

void TKvZxSpectrumMultiGigascreen1Image::WalkCells(TKvBitmap* AResult, TKvCellScreen* ATarget) {
  const int rows = FHeight / 8;
  // 144 cells per character row: 8 + 16 * 8 + 8, the same count CellOrder uses.
  const int total = rows * (8 + 16 * 8 + 8);
  int done = 0;
  // The side cells are 8x8 cells with the error limits on, the middle ones
  // 8x1 cells without them.
  auto cell = [&](int c, int top, int height, int cellY, bool limits) {
    if (Aborted()) Abort();
    FLimitErrorInsideBlock = limits;
    FLimitErrorAtBlockBoundary = limits;
    FCellX = c;
    FCellY = cellY;
    // The order of the cell's top-left pixel tells DiffuseRenderError which taps lie ahead of this
    // cell.
    FCurrentOrder = CellOrder(8 * c, top);
    // A middle cell in column 10, pixel row 3 of character row 2, solves the rectangle 80..88 x
    // 19..20 as cell row 19.
    SolveGigaCell(AResult, ATarget, c, cellY, TRect{8 * c, top, 8 * c + 8, top + height});
    ++done;
    if (FProgress) ReportProgress(FProgress, total, done);
  };
  for (int row = 0; row < rows; ++row) {
    BeginCellRow(AResult, ATarget);
    // The side cells keep their pixels until their own search (the middle
    // cells defer what they spread into them), so they are searched ahead.
    FLimitErrorAtBlockBoundary = true;
    // Only the 16 side cells get rectangles; the middle slots stay empty.
    FRowRects.assign(32, TRect{});
    for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28, 29, 30, 31})
      FRowRects[static_cast<size_t>(c)] = TRect{8 * c, 8 * row, 8 * c + 8, 8 * row + 8};
    PrepareRowSearches(row, FRowRects);
    for (int c = 0; c < 8; ++c) cell(c, 8 * row, 8, row, true);
    for (int r = 0; r < 8; ++r)
      for (int c = 8; c < 24; ++c) cell(c, 8 * row + r, 1, 8 * row + r, false);
    for (int c = 24; c < 32; ++c) cell(c, 8 * row, 8, row, true);
    // Serpentine flips the mirror once per character row.
    if (FSerpentine) FMirror = !FMirror;
  }
}

TKvZxSpectrumBWGigascreenScreen::TKvZxSpectrumBWGigascreenScreen(void* AData) : TKvScreen2(256, 192, AData) {}

// Colour 3 leaves both bits clear and colour 0 sets both. Bit 0 goes to the first plane and bit 1
// to the second, ZxBitmapSize bytes further on.
void TKvZxSpectrumBWGigascreenScreen::SetPixel(int X, int Y, int AColor) {
  // A set bit is dark.
  PutZxBitmapPixel(Data, MX(X), Y, (AColor & 1) == 0);
  PutZxBitmapPixel(Data + ZxBitmapSize, MX(X), Y, (AColor & 2) == 0);
}

TKvZxSpectrumGigascreenEngineUI::TKvZxSpectrumGigascreenEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddGigaPaletteSection(*this, 16);  // the 256 mixtures
  AddCalculationSection();
  AddColorUsageSection(false);
  AddMaxFlickeringSection();
  AddSafeModeCheckBox();
  AddDitheringSection(false);
}

TKvZxSpectrumBWGigascreenEngineUI::TKvZxSpectrumBWGigascreenEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(false);
}

namespace {

// The colour gigascreen conversion into ATarget, with the options' palette
// built for solving and rebuilt for display afterwards.
std::unique_ptr<TKvBitmap> ConvertGigascreen(TKvZxSpectrumGigascreenImage& AImage, TKvConvertArgs& AArgs,
                                             TKvCellScreen& ATarget, const std::function<void()>& AAfter = {}) {
  TKvDestEngineOptions& options = AArgs.Options;
  options.BuildZxGigaPalette(false);
  options.SetUseAsGrayPalette(options.PaletteMode == pmGray);
  auto result = AImage.Convert(AArgs.Abort, options, &AArgs.Progress, &ATarget);
  // AAfter runs while the solving palette is still in the options, before the display build below.
  if (AAfter) AAfter();
  options.BuildZxGigaPalette(true);
  return result;
}

// "mg4", "mg2": one MGH file of the options' cell height.
std::unique_ptr<TKvBitmap> ConvertMultiGigascreen(TKvConvertArgs& AArgs, const char* AExt) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int h = options.GetCellHeight();
  TKvZxSpectrumGigascreenImage image(8, h, AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // Header, two bitmaps and two attribute blocks: cell height 4 gives 12544 + 2 * 1536 = 15616
  // bytes.
  TKvStream* stream = AArgs.Streams->NewStream(AExt, kMghAttributes + 2 * (192 / h * 32));
  // Built here so the screen's border lookup uses the mixture palette; ConvertGigascreen builds it
  // again before solving.
  options.BuildZxGigaPalette(false);
  TKvZxSpectrumMultiGigascreenScreen screen(stream->GetMemory(), h, *options.GetPalette(), options.BorderColor);
  return ConvertGigascreen(image, AArgs, screen);
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvZxSpectrumBWGigascreenEngine::Convert(TKvConvertArgs& AArgs) {
  TKvImage image(AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // Two bitmaps only, one per frame, with no attributes.
  TKvZxSpectrumBWGigascreenScreen screen(AArgs.Streams->NewStream("lcm", 2 * ZxBitmapSize)->GetMemory());
  return ConvertBWFlicker(image, AArgs.Abort, AArgs.Options, &screen);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigascreenEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvZxSpectrumGigascreenImage image(8, options.GetCellHeight(), AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvStreamList& streams = *AArgs.Streams;
  // Two whole screens, one per frame.
  TKvZxSpectrumGigascreenScreen screen(streams.NewStream("img", 2 * ZxScreenSize)->GetMemory());
  return ConvertGigascreen(image, AArgs, screen, [&] {
    // The same two frames as an MGH file of 8x8 cells.
    TKvStream* mg8 = streams.NewStream("mg8", kMghAttributes + 2 * ZxAttrSize);
    TKvZxSpectrumMultiGigascreenScreen mgh(mg8->GetMemory(), 8, *options.GetPalette(), options.BorderColor);
    mgh.CopyFrom(screen);
  });
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiGigascreen4Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertMultiGigascreen(AArgs, "mg4");
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiGigascreen2Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertMultiGigascreen(AArgs, "mg2");
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiGigascreen1Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvZxSpectrumMultiGigascreen1Image image(8, 8, AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // 19456 bytes, which ends at the end of frame 2's side attribute block in AttrOffset.
  TKvStream* stream = AArgs.Streams->NewStream("mg1", 19456);
  options.BuildZxGigaPalette(false);
  // A cell height of 1 goes to the header.
  TKvZxSpectrumMultiGigascreen1Screen screen(stream->GetMemory(), 1, *options.GetPalette(), options.BorderColor);
  return ConvertGigascreen(image, AArgs, screen);
}

// ---------------------------------------------------------------------------

const std::vector<const TKvDestEngineClass*>& ZxSpectrumDestEngineClasses() {
  return DestEngineClasses<TKvZxSpectrumEngine, TKvZxSpectrumInterlacedEngine, TKvZxSpectrumGigaInterlacedEngine1,
                           TKvZxSpectrumMultiColor1Engine, TKvZxSpectrumMultiColor2Engine,
                           TKvZxSpectrumBWGigascreenEngine, TKvZxSpectrumGigascreenEngine,
                           TKvZxSpectrumMultiGigascreen4Engine, TKvZxSpectrumMultiGigascreen2Engine,
                           TKvZxSpectrumMultiGigascreen1Engine, TKvZxSpectrumTricolorEngine>();
}

void InitKvSavePlatformZxSpectrum() { RegisterDestEngines(ZxSpectrumDestEngineClasses()); }
