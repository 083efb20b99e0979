/*
 * Converts pictures for the Specialist screen. Black and white dithers into a
 * TKvSpecialistBWScreen over an "sps" stream, one bit per pixel. The colour modes run
 * TKvSpecialistColorImage over 8x1 cells. BuildSpecialistPalette fills the options palette for the
 * chosen mode, and TKvSpecialistColorPaletteList offers the per-cell colour choices that mode
 * allows.
 */
#include "platforms/KvSavePlatformSpecialist.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screen

int TKvSpecialistBWScreen::GetPixel(int X, int Y) {
  X = MX(X);
  // Memory runs in columns: each 8-pixel-wide strip is 256 consecutive bytes, one per row, with
  // the leftmost pixel in bit 7. For example, X = 13, Y = 5 reads byte 256 + 5 = 261, bit 2.
  return (Data[(X / 8) * 256 + Y] >> (7 - (X & 7))) & 1;
}

void TKvSpecialistBWScreen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  uint8_t& b = Data[(X / 8) * 256 + Y];
  const uint8_t m = static_cast<uint8_t>(0x80 >> (X & 7));
  // Only this pixel's own bit changes; the other seven in the byte are kept.
  b = static_cast<uint8_t>(AValue ? (b | m) : (b & ~m));
}

// ---------------------------------------------------------------------------
// Palettes and candidates

namespace {

void AddColors(TKvPalette256& APalette, std::initializer_list<uint32_t> AColors) {
  // Each value is 0xRRGGBB and is split into its three bytes in that order.
  for (uint32_t c : AColors)
    APalette.AddStdRGB(StdRGBColor(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(c)));
}

}  // namespace

void BuildSpecialistPalette(TKvPalette256& APalette, TKvPaletteMode APaletteMode) {
  // Entries are added to an emptied palette, so the order below fixes the indices the cell lists
  // refer to.
  APalette.Clear();
  switch (APaletteMode) {
    case pmBlackWhite:
      APalette.FillBlackWhite();
      break;
    case pmGray:
      AddColors(APalette, {0xC0C0C0, 0x000000, 0xFFFFFF, 0x808080});
      break;
    case pm5Colors:
      AddColors(APalette, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
      break;
    case pm8Colors:
      AddColors(APalette, {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000});
      break;
    case pmColor:
      AddColors(APalette, {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0, 0x000000,
                           0xFFFFFF, 0xFFFF80, 0x80FFFF, 0x80FF80, 0xFF80FF, 0xFF8080, 0x8080FF, 0x808080});
      break;
    default:
      RaiseUnsupportedOption();
  }
}

TKvSpecialistColorPaletteList::TKvSpecialistColorPaletteList(TKvPalette256& APalette, TKvPaletteMode APaletteMode) {
  auto add = [&](int A, int B) { Add(std::make_unique<TKvCellPaperIncPalette>(APalette, A, B)); };
  switch (APaletteMode) {
    case pmGray:
      // Every single entry and every pair of the four grays.
      AddSinglesAndPairs(*this, APalette, {0, 1, 2, 3});
      break;
    case pm5Colors:
      // Each choice pairs entry 4, which is black in the 5-colour palette, with one of the 5
      // entries, black itself included.
      for (int i = 0; i <= 4; ++i) add(4, i);
      break;
    case pm8Colors:
      // The same as above with entry 7, which is black in the 8-colour palette.
      for (int i = 0; i <= 7; ++i) add(7, i);
      break;
    case pmColor:
      AddSinglesAndPairs(*this, APalette, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
      break;
    default:
      RaiseUnsupportedOption();
  }
}

std::unique_ptr<TKvBitmap> TKvSpecialistColorImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                            TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  // PaletteMode is stored before the base conversion because CreatePaletteList builds the list
  // from it.
  PaletteMode = AOptions.PaletteMode;
  return TKvCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
}

TKvCellPaletteList* TKvSpecialistColorImage::CreatePaletteList() {
  return new TKvSpecialistColorPaletteList(*FPalette, PaletteMode);
}

// ---------------------------------------------------------------------------
// Options and panels

TKvSpecialistEngineOptions::TKvSpecialistEngineOptions() {
  SetPixelAspect(pa0p92_1);
  SetPaletteMode(pm8Colors);
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
  SetErrorDiffusion(90);
}

void TKvSpecialistEngineOptions::UpdatePalette() {
  // While UpdateCount is above zero, the palette is left unchanged.
  if (UpdateCount > 0) return;
  BuildSpecialistPalette(*GetPalette(), PaletteMode);
}

TKvSpecialistMXEngineOptions::TKvSpecialistMXEngineOptions() { SetPaletteMode(pmColor); }

TKvSpecialistEngineUI::TKvSpecialistEngineUI(TKvDestEngineOptions* AOptions, TKvPaletteModeSet AModes)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection(PixelAspects(pa0p92_1, pa1_1));
  AddPaletteSeparator();
  AddPaletteModeSection(AModes);
  AddDestPalette(16, 1, true);
  AddDitheringSection(true);
  AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
  AddRelated(pcModeCombo, 0, pcLimitBoundaryCheckBox, true);
}

// ---------------------------------------------------------------------------
// Engines

std::unique_ptr<TKvBitmap> TKvSpecialistEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TBitmap32& bitmap = AArgs.Bitmap;
  if (options.PaletteMode == pmBlackWhite) {
    auto streams = std::make_unique<TKvStreamList>();
    // The streams are built locally and handed to AArgs only after ConvertBW returns, so a
    // conversion that throws or aborts leaves AArgs.Streams untouched.
    uint8_t* data = streams->NewStream("sps", SpecialistFileSize)->GetMemory();
    TKvImage image(bitmap);
    // The screen takes the bitmap's own size rather than a fixed one.
    TKvSpecialistBWScreen screen(bitmap.GetWidth(), bitmap.GetHeight(), data);
    auto result = image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
    AArgs.Streams = std::move(streams);
    return result;
  }
  // Gray runs the colour path with its 4-gray palette marked as gray; the other modes set the flag
  // to false explicitly.
  options.SetUseAsGrayPalette(options.PaletteMode == pmGray);
  // Cells are 8 pixels wide and 1 row high, the span of one screen byte.
  TKvSpecialistColorImage image(8, 1, bitmap);
  return image.Convert(AArgs.Abort, options, &AArgs.Progress, nullptr);
}

void InitKvSavePlatformSpecialist() { RegisterDestEngines<TKvSpecialistEngine, TKvSpecialistMXEngine>(); }
