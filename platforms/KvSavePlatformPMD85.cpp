/*
 * Writes PMD 85 screen files, whose rows are 64 bytes each, six pixels to a byte in bits 0 to 5,
 * with the top two bits of each byte as the attribute of that 6×1 cell. The ColorAce screen uses
 * 6×2 cells and splits a four-bit code across the top bits of the two rows. The cell image offers
 * each colour alone or paired with black and maps the chosen pair to attribute and pixel bits. One
 * engine writes a stream named "85" plus a letter for the palette kind, in black-and-white or
 * colour; the other writes "85H" with a fixed palette.
 */
#include "platforms/KvSavePlatformPMD85.h"

#include "bitmap/B32.h"
#include "core/KvColorDistance.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screens

void TKvPMD85Screen::SetPixel(int X, int Y, int AValue) {
  // The screen is 288 pixels wide; for example X = 13 goes to byte 2 of the row at bit 1. The
  // methods here only ever write the first 48 bytes of each 64-byte row.
  if (MirrorX) X = 287 - X;
  uint8_t& b = Data[Y * 64 + X / 6];
  const uint8_t m = static_cast<uint8_t>(1 << (X % 6));
  b = static_cast<uint8_t>(AValue ? (b | m) : (b & ~m));
}

void TKvPMD85Screen::SetAttr(int CellX, int CellY, int AAttr) {
  if (MirrorX) CellX = 47 - CellX;
  uint8_t& b = Data[CellY * 64 + CellX];
  // The six pixel bits are kept and the top two replaced with AAttr & 3.
  b = static_cast<uint8_t>((b & 0x3F) | ((AAttr & 3) << 6));
}

// Covers 256 rows of 48 cells, since each cell is one byte high.
void TKvPMD85Screen::FillAttributes(uint8_t AAttr) {
  for (int cy = 0; cy < 256; ++cy)
    for (int cx = 0; cx < 48; ++cx) SetAttr(cx, cy, AAttr);
}

// Code bits 0–1 go to the upper row and bits 2–3 to the row 64 bytes below, so cells step 128
// bytes; for example code 6 writes 2 above and 1 below.
void TKvPMD85CAScreen::SetAttr(int CellX, int CellY, int ACode) {
  if (MirrorX) CellX = 47 - CellX;
  uint8_t* p = Data + CellY * 128 + CellX;
  p[0] = static_cast<uint8_t>((p[0] & 0x3F) | ((ACode & 3) << 6));
  p[64] = static_cast<uint8_t>((p[64] & 0x3F) | (((ACode >> 2) & 3) << 6));
}

// ---------------------------------------------------------------------------
// Candidates and cell images

TKvPMD85PaletteList::TKvPMD85PaletteList(TKvPalette256& APalette) {
  // The candidates are each colour alone (i, i) followed by black paired with each other colour
  // (0, i), which gives 2n - 1 entries, with the black cell (0, 0) listed once.
  const int n = APalette.Count;
  for (int i = 0; i < n; ++i) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, i));
  for (int i = 1; i < n; ++i) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, 0, i));
}

TKvCellPaletteList* TKvPMD85Image::CreatePaletteList() { return new TKvPMD85PaletteList(*FPalette); }

void TKvPMD85Image::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY, TKvCellPalette* ACellPalette) {
  if (!ATarget) return;
  const int A = ACellPalette->IndexA, B = ACellPalette->IndexB;
  // An all-black cell gets attribute 0; every other cell takes its attribute from its second
  // index, B.
  ATarget->SetAttr(ACellX, ACellY, A == 0 && B == 0 ? 0 : CellAttr(B));
}

void TKvPMD85Image::SetTargetPixel(TKvCellScreen* ATarget, int X, int Y, TKvCellPalette* ACellPalette, int AIndex) {
  if (!ATarget) return;
  const int A = ACellPalette->IndexA, B = ACellPalette->IndexB;
  // Clear pixels are black: a cell of one colour other than black is all set.
  int v;
  if (A == 0 && B == 0)
    v = 0;
  else if (A == B)
    v = 1;
  else
    v = AIndex > 0 ? 1 : 0;
  ATarget->SetPixel(X, Y, v);
}

// ---------------------------------------------------------------------------
// Options and panels

TKvPMD85ScreenOptions::TKvPMD85ScreenOptions() {
  SetPaletteMode(pmColor);
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
}

// The four custom colours are the defaults for attribute values 00 to 11 of the "Custom" kind.
TKvPMD85EngineOptions::TKvPMD85EngineOptions() {
  SetPaletteType(ptPMD85A);
  SetErrorDiffusion(90);
  SetCustomColor1(StdRGBColor(255, 255, 255));
  SetCustomColor2(StdRGBColor(0, 255, 255));
  SetCustomColor3(StdRGBColor(255, 255, 0));
  SetCustomColor4(StdRGBColor(255, 0, 0));
}

void TKvPMD85EngineOptions::UpdatePalette() {
  // As elsewhere, the rebuild is skipped while updates are batched.
  if (UpdateCount > 0) return;
  BuildPMD85Palette(this, *GetPalette(), PaletteType);
}

TKvPMD85CAEngineOptions::TKvPMD85CAEngineOptions() {
  SetPaletteType(ptPMD85H);
  SetErrorDiffusion(60);
}

namespace {

// Packs a colour as 0xRRGGBB, for example (255, 255, 0) as 0xFFFF00; ColorBoxColor unpacks it
// again.
uint32_t ColorBoxValue(const TKvStdRGBColor& AColor) {
  return (static_cast<uint32_t>(AColor.R) << 16) | (static_cast<uint32_t>(AColor.G) << 8) | AColor.B;
}

TKvStdRGBColor ColorBoxColor(uint32_t AValue) {
  return StdRGBColor(static_cast<uint8_t>(AValue >> 16), static_cast<uint8_t>(AValue >> 8),
                     static_cast<uint8_t>(AValue));
}

}  // namespace

TKvPMD85EngineUI::TKvPMD85EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  const int kinds = AddCustomPaletteComboBox();
  // The item order matters: ptPMD85GCustom must stay at index 6, the item that the colour rows
  // below are linked to.
  for (TKvPaletteType t : {ptPMD85A, ptPMD85B, ptPMD85C, ptPMD85D, ptPMD85E, ptPMD85F, ptPMD85GCustom})
    AddSectionItem(kinds, t);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmColor));
  AddDestPalette(8, 1, true);
  // The colour boxes start from the option's current custom colours.
  const TKvStdRGBColor* colors[4] = {&AOptions->CustomColor1, &AOptions->CustomColor2, &AOptions->CustomColor3,
                                     &AOptions->CustomColor4};
  static const char* const captions[4] = {"Attribute 00:", "Attribute 01:", "Attribute 10:", "Attribute 11:"};
  for (int r = 0; r < 4; ++r) {
    FColorRows[r] = AddOwnColorBox(captions[r], ColorBoxValue(*colors[r]));
    // The rows mean something only for the "Custom" kind (item 6).
    for (int part : {opCaption, opControl, opButton})
      AddRelated(pcCustomPaletteCombo, 6, OwnControl(FColorRows[r], part), false);
  }
  AddDitheringSection(false);
}

// The base options are stored first, because the PaletteType tested next comes from them; the
// colour boxes are read back only for the "Custom" kind, so the other kinds leave the stored
// custom colours unchanged.
void TKvPMD85EngineUI::StoreOptions(IKvPanelControls& AControls) {
  TKvDestEngineUIEx::StoreOptions(AControls);
  TKvDestEngineOptions* o = GetOptions();
  if (o->PaletteType != ptPMD85GCustom) return;
  o->SetCustomColor1(ColorBoxColor(AControls.GetColor(OwnControl(FColorRows[0]))));
  o->SetCustomColor2(ColorBoxColor(AControls.GetColor(OwnControl(FColorRows[1]))));
  o->SetCustomColor3(ColorBoxColor(AControls.GetColor(OwnControl(FColorRows[2]))));
  o->SetCustomColor4(ColorBoxColor(AControls.GetColor(OwnControl(FColorRows[3]))));
}

TKvPMD85CAEngineUI::TKvPMD85CAEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(true);
}

// ---------------------------------------------------------------------------
// Engines

std::unique_ptr<TKvBitmap> TKvPMD85Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TBitmap32& bitmap = AArgs.Bitmap;
  const TKvPaletteType type = options.PaletteType;
  // The range check allows the letter to be taken from the offset, with ptPMD85A giving "85A" and
  // the seventh kind giving "85G".
  if (type < ptPMD85A || type > ptPMD85GCustom) RaiseUnsupportedOption();
  auto streams = std::make_unique<TKvStreamList>();
  uint8_t* data =
      streams->NewStream(std::string("85") + static_cast<char>('A' + (type - ptPMD85A)), PMD85FileSize)->GetMemory();
  // Each cell is 6 pixels wide and 1 row high, matching the screen's attribute bytes.
  TKvPMD85Image image(6, 1, bitmap);
  TKvPMD85Screen screen(bitmap.GetWidth(), bitmap.GetHeight(), data);
  TKvPalette256& palette = *options.GetPalette();
  std::unique_ptr<TKvBitmap> result;
  switch (options.PaletteMode) {
    case pmBlackWhite: {
      // The lit pixels show the palette's colour nearest to white.
      int white = 0;
      // Distance is the squared linear-RGB distance to white (1, 1, 1); on a tie the earlier index
      // is kept.
      double best = 1e30;
      for (int i = 0; i < palette.Count; ++i) {
        const TKvLinRGBColor c = palette.GetLinRGB(i);
        const double d = LinSqrDist(1, 1, 1, c.R, c.G, c.B);
        if (d < best) {
          best = d;
          white = i;
        }
      }
      // Every cell gets attribute (white - 1) & 3, so white = 3 gives 2 and white = 0 gives 3;
      // pixels then use index 0 when clear and white when set.
      screen.FillAttributes(static_cast<uint8_t>((white - 1) & 3));
      result = image.ConvertBWBits(AArgs.Abort, options, &screen, &palette, 0, white);
      break;
    }
    case pmColor:
      AdjustOnce(image, options);
      // The image is fitted to the palette after adjustment and before conversion.
      image.FitToPaletteGray(palette);
      // The gray kinds of one machine match colours by their gray.
      if (type == ptPMD85A || type == ptPMD85B) options.SetUseAsGrayPalette(true);
      result = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
      break;
    default:
      // Any other palette mode raises an error.
      RaiseUnsupportedOption();
  }
  AArgs.Streams = std::move(streams);
  return result;
}

std::unique_ptr<TKvBitmap> TKvPMD85CAEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TBitmap32& bitmap = AArgs.Bitmap;
  auto streams = std::make_unique<TKvStreamList>();
  uint8_t* data = streams->NewStream("85H", PMD85FileSize)->GetMemory();
  // The ColorAce palette is built the same way every time and does not depend on PaletteType.
  BuildPMD85ColorAcePalette(*options.GetPalette());
  // Each cell is 6 pixels wide and 2 rows high, matching the two attribute rows that
  // TKvPMD85CAScreen::SetAttr writes.
  TKvPMD85CAImage image(6, 2, bitmap);
  TKvPMD85CAScreen screen(bitmap.GetWidth(), bitmap.GetHeight(), data);
  AdjustOnce(image, options);
  auto result = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformPMD85() { RegisterDestEngines<TKvPMD85Engine, TKvPMD85CAEngine>(); }
