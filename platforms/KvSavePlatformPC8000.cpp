/*
 * Writes PC-8000 screen files in which a header is followed by a pixel plane and an attribute
 * plane of equal size. The screen packs eight pixels per byte, leftmost in the high bit, and one
 * attribute byte per 8×1 cell that holds two palette indices as nibbles. The cell image offers
 * candidate colour pairs, and the engine runs either a black-and-white conversion or a
 * cell-palette conversion into one stream named "vm2".
 */
#include "platforms/KvSavePlatformPC8000.h"

#include <cstring>

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screen

TKvPC8000Screen::TKvPC8000Screen(void* AData) : TKvCellScreen(256, 192, AData) {
  // The whole file is zeroed and the header written, then every attribute byte is set to 0x0F
  // (high nibble 0, low nibble 15) until conversion sets each cell; Data must hold PC8000FileSize
  // bytes.
  std::memset(Data, 0, PC8000FileSize);
  InitPC8000Header(Data);
  std::memset(Data + PC8000HeaderSize + PC8000PlaneSize, 0x0F, PC8000PlaneSize);
}

int TKvPC8000Screen::GetPixel(int X, int Y) {
  X = MX(X);
  // Bit 7 is the leftmost pixel; for example X = 10 reads cell 1 at bit 7 - 2 = 5.
  return (Data[PC8000HeaderSize + PC8000Offset(X / 8, Y)] >> (7 - (X & 7))) & 1;
}

void TKvPC8000Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  uint8_t& b = Data[PC8000HeaderSize + PC8000Offset(X / 8, Y)];
  const uint8_t m = static_cast<uint8_t>(0x80 >> (X & 7));
  b = static_cast<uint8_t>(AValue ? (b | m) : (b & ~m));
}

void TKvPC8000Screen::SetAttr(int CellX, int CellY, int AAttr) {
  // The screen is 32 cells wide, so mirroring maps cell 0 to cell 31.
  if (MirrorX) CellX = 31 - CellX;
  Data[PC8000HeaderSize + PC8000PlaneSize + PC8000Offset(CellX, CellY)] = static_cast<uint8_t>(AAttr);
}

// ---------------------------------------------------------------------------
// Candidates and cell image

TKvPC8000ColorPaletteList::TKvPC8000ColorPaletteList(TKvPalette256& APalette, bool AGray) {
  // In gray mode the candidates are only colours 1, 14 and 15 and their pairs; colour mode offers
  // 1 to 15, and index 0 is never offered.
  if (AGray)
    AddSinglesAndPairs(*this, APalette, {1, 14, 15});
  else
    AddSinglesAndPairs(*this, APalette, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
}

TKvCellPaletteList* TKvPC8000ColorImage::CreatePaletteList() {
  return new TKvPC8000ColorPaletteList(*FPalette, FGrayMode);
}

void TKvPC8000ColorImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY, TKvCellPalette* ACellPalette) {
  // IndexA goes to the high nibble and IndexB to the low one; for example A = 2 and B = 14 give
  // 0x2E. A null target is skipped.
  if (ATarget) ATarget->SetAttr(ACellX, ACellY, (ACellPalette->IndexA << 4) | ACellPalette->IndexB);
}

// ---------------------------------------------------------------------------
// Options and panel

TKvPC8000EngineOptions::TKvPC8000EngineOptions() {
  SetPaletteType(ptColoredLinear);
  SetPaletteMode(pmColor);
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
  SetErrorDiffusion(90);
}

void TKvPC8000EngineOptions::UpdatePalette() {
  // The rebuild is skipped while updates are batched (UpdateCount above zero).
  if (UpdateCount > 0) return;
  BuildPC8000Palette(*GetPalette(), PaletteType, PaletteMode);
}

TKvPC8000EngineUI::TKvPC8000EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection(PixelAspects(pa1_1, pa1_0p75, pa7_5, pa1p5_1));
  AddPaletteSeparator();
  const int kinds = AddCustomPaletteComboBox();
  AddSectionItem(kinds, ptColoredLinear);
  AddSectionItem(kinds, ptColoredDDp);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDestPalette(16, 1, true);
  AddDitheringSection(true);
  // The two error-limit check boxes are linked to item 0 of the mode combo.
  AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
  AddRelated(pcModeCombo, 0, pcLimitBoundaryCheckBox, true);
}

// ---------------------------------------------------------------------------
// Engine

std::unique_ptr<TKvBitmap> TKvPC8000Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const auto type = options.PaletteType;
  auto streams = std::make_unique<TKvStreamList>();
  uint8_t* data = streams->NewStream("vm2", PC8000FileSize)->GetMemory();
  BuildPC8000Palette(*options.GetPalette(), type, pmColor);
  TKvPC8000Screen screen(data);
  std::unique_ptr<TKvBitmap> result;
  if (options.PaletteMode == pmBlackWhite) {
    TKvImage image(AArgs.Bitmap);
    // Clear pixels take index 0 and set pixels index 1.
    result = image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
  } else {
    // This sets a flag on the caller's options object, so the flag stays set after the call.
    if (options.PaletteMode == pmGray) options.SetUseAsGrayPalette(true);
    // Each cell is 8 pixels wide and 1 row high, matching one attribute byte.
    TKvPC8000ColorImage image(8, 1, AArgs.Bitmap);
    result = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
  }
  BuildPC8000Palette(*options.GetPalette(), type, options.PaletteMode);
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformPC8000() { RegisterDestEngines<TKvPC8000Engine>(); }
