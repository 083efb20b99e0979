/*
 * Converts a picture into a Profi ".grf" stream: a header block of ProfiHeaderBlockSize bytes
 * followed by rows. With ptColored15, ConvertZxColors writes either a one-bit-per-pixel bitmap for
 * black and white or 8x1 attribute cells over the ZX colours. With ptColored16of256,
 * Convert256Colors chooses up to 16 of the Profi's 256 colours and records that choice in the
 * header. TKvProfiColorScreen maps pixel and attribute writes into rows where each cell's pixel
 * byte is followed by its attribute byte. The candidate lists supply the paper and ink pairs the
 * cell images try, and SetCellAttr packs the chosen pair with ProfiAttribute.
 */
#include "platforms/KvSavePlatformProfi.h"

#include <cstring>

#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformProfi.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Options

TKvProfiEngineOptions::TKvProfiEngineOptions() {
  SetPixelAspect(pa3_4);
  SetPaletteMode(pmColor);
}

TKvProfiColorEngineOptions::TKvProfiColorEngineOptions() {
  SetPaletteType(ptColored16of256);
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
  SetErrorDiffusion(90);
}

void TKvProfiColorEngineOptions::UpdatePalette() {
  // Does nothing while UpdateCount is above zero.
  if (UpdateCount > 0) return;
  if (!Palette) Palette = std::make_unique<TKvPalette256>();
  Palette->Clear();
  // HardwarePalette is replaced unless it already is a TKvPalette256, which keeps the static_cast
  // below valid.
  if (!dynamic_cast<TKvPalette256*>(HardwarePalette.get())) HardwarePalette = std::make_unique<TKvPalette256>();
  // Any other palette type leaves Palette empty and the hardware palette unfilled.
  if (PaletteType == ptColored15)
    BuildZxPalette();
  else if (PaletteType == ptColored16of256)
    FillProfi256Palette(static_cast<TKvPalette256&>(*HardwarePalette));
}

// ---------------------------------------------------------------------------
// Screen

TKvProfiColorScreen::TKvProfiColorScreen(int AWidth, int AHeight, void* AData)
    : TKvProfiColorScreen(AWidth, AHeight, AData, 2, 2 * static_cast<int64_t>((AWidth + 7) / 8), 1) {}

// In the default layout the column step is 2, the row step is twice the column count and the
// attribute offset is 1. For example, width 512 gives 64 columns and 128-byte rows, so cell 3 of
// row 2 has its pixel byte at 262 and its attribute at 263.
TKvProfiColorScreen::TKvProfiColorScreen(int AWidth, int AHeight, void* AData, int64_t AColumnStep, int64_t ARowStep,
                                         int64_t AAttrOffset)
    : TKvCellScreen(AWidth, AHeight, AData),
      FColumns((AWidth + 7) / 8),
      FColumnStep(AColumnStep),
      FRowStep(ARowStep),
      FAttrOffset(AAttrOffset) {}

// MX is applied first, so reads go through the same column mirroring as SetPixel.
int TKvProfiColorScreen::GetPixel(int X, int Y) {
  X = MX(X);
  return (*CellByte(X >> 3, Y) >> (7 - (X & 7))) & 1;
}

void TKvProfiColorScreen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  uint8_t& b = *CellByte(X >> 3, Y);
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (X & 7));
  b = AColor != 0 ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

// Cell coordinates do not pass through MX, so mirroring is done here. With 64 columns, cell 0 maps
// to column 63.
int TKvProfiColorScreen::GetAttr(int CellX, int CellY) {
  return CellByte(MirrorX ? FColumns - 1 - CellX : CellX, CellY)[FAttrOffset];
}

void TKvProfiColorScreen::SetAttr(int CellX, int CellY, int AAttr) {
  CellByte(MirrorX ? FColumns - 1 - CellX : CellX, CellY)[FAttrOffset] = static_cast<uint8_t>(AAttr);
}

// ---------------------------------------------------------------------------
// Candidate lists

TKvProfi16GrayPaletteList::TKvProfi16GrayPaletteList(TKvPalette256& APalette) {
  // Six candidates: three single colours, where paper equals ink, and the three pairs formed from
  // indexes 0, 7 and 15.
  static const int kPairs[6][2] = {{0, 0}, {7, 7}, {15, 15}, {0, 7}, {0, 15}, {7, 15}};
  for (const auto& p : kPairs) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, p[0], p[1]));
}

// Yields 16*15/2 = 120 pairs less the pair (0, 8), which makes 119 candidates. The colour usage
// argument is not read.
TKvProfi16ColorPaletteList::TKvProfi16ColorPaletteList(TKvColorUsage, TKvPalette256& APalette) {
  // Black and bright black are one colour.
  for (int i = 0; i < 16; ++i)
    for (int j = i + 1; j < 16; ++j)
      if (i != 0 || j != 8) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, j));
}

// With AIndexPalette, place(i) is the index where that palette holds APalette's colour i; without
// it, place(i) is i. A Count of 16 gives 16 singles plus 120 pairs, 136 candidates in all.
TKvProfi256ColorPaletteList::TKvProfi256ColorPaletteList(TKvPalette256& APalette, TKvPalette256* AIndexPalette) {
  auto place = [&](int i) {
    return AIndexPalette ? AIndexPalette->LocateStdRGB(APalette.Colors[i].GetStdRGB()) : i;
  };
  TKvPalette256& source = AIndexPalette ? *AIndexPalette : APalette;
  for (int i = 0; i < APalette.Count; ++i) Add(std::make_unique<TKvCellPaperIncPalette>(source, place(i), place(i)));
  for (int i = 0; i < APalette.Count; ++i)
    for (int j = i + 1; j < APalette.Count; ++j)
      Add(std::make_unique<TKvCellPaperIncPalette>(source, place(i), place(j)));
}

// ---------------------------------------------------------------------------
// Cell images

std::unique_ptr<TKvBitmap> TKvProfi256ColorImage::CreateResult() {
  // In gray mode the result bitmap indexes the fixed palette, which is the same palette the
  // candidate list takes its indexes from.
  return std::make_unique<TKvBitmap4>(GetWidth(), GetHeight(), FGrayMode ? FFixedPalette : FPalette);
}

TKvCellPaletteList* TKvProfi256ColorImage::CreatePaletteList() {
  return new TKvProfi256ColorPaletteList(*FPalette, FGrayMode ? FFixedPalette : nullptr);
}

void TKvProfi256ColorImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY,
                                        TKvCellPalette* ACellPalette) {
  // The attribute is built from the paper and ink indexes. Without a target, nothing is written.
  if (ATarget) ATarget->SetAttr(ACellX, ACellY, ProfiAttribute(ACellPalette->IndexA, ACellPalette->IndexB));
}

void TKvProfi256ColorImage::SetResultPixel(TKvBitmap* AResult, int X, int Y, TKvCellPalette* ACellPalette,
                                           int AIndex) {
  // Bit value 1 picks the ink (IndexB) and any other value picks the paper (IndexA).
  AResult->SetPixel(X, Y, AIndex == 1 ? ACellPalette->IndexB : ACellPalette->IndexA);
}

void TKvProfi256ColorImage::SetTargetPixel(TKvCellScreen* ATarget, int X, int Y, TKvCellPalette*, int AIndex) {
  // The target stores only the raw bit, because the colours live in the cell's attribute.
  if (ATarget) ATarget->SetPixel(X, Y, AIndex);
}

std::unique_ptr<TKvBitmap> TKvProfi16ColorImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                         TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  // ColorUsage is taken from the options before the base conversion runs, and CreatePaletteList
  // passes it to the colour list.
  ColorUsage = AOptions.ColorUsage;
  return TKvWavefrontCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
}

std::unique_ptr<TKvBitmap> TKvProfi16ColorImage::CreateResult() {
  return std::make_unique<TKvBitmap4>(GetWidth(), GetHeight(), FPalette);
}

TKvCellPaletteList* TKvProfi16ColorImage::CreatePaletteList() {
  // Gray mode uses the six black, gray and white candidates; otherwise the 119 colour pairs are
  // used.
  if (FGrayMode) return new TKvProfi16GrayPaletteList(*FPalette);
  return new TKvProfi16ColorPaletteList(ColorUsage, *FPalette);
}

// ---------------------------------------------------------------------------
// Panel

TKvProfiColorEngineUI::TKvProfiColorEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection();
  AddPaletteSeparator();
  // The combo box lists the two palette types in this order.
  const int kinds = AddCustomPaletteComboBox();
  AddSectionItem(kinds, ptColored15);
  AddSectionItem(kinds, ptColored16of256);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  AddDestPalette(16, 1, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(true);
}

// The palette can be edited only for the 16-of-256 type.
bool TKvProfiColorEngineUI::CanEditPalette() { return GetOptions()->PaletteType == ptColored16of256; }

TKvPalette* TKvProfiColorEngineUI::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  // The scratch palette is filled with all 256 Profi colours, and AColumns is set to 0.
  FillProfi256Palette(AScratch);
  AColumns = 0;
  return &AScratch;
}

// ---------------------------------------------------------------------------
// Engine

namespace {

// The ".grf" stream of ASize bytes, the rows starting after the header.
uint8_t* NewGrf(std::unique_ptr<TKvStreamList>& AStreams, int64_t ASize) {
  // Replaces any stream list already in AStreams. ASize is narrowed to int for NewStream.
  AStreams = std::make_unique<TKvStreamList>();
  return AStreams->NewStream("grf", static_cast<int>(ASize))->GetMemory();
}

std::unique_ptr<TKvBitmap> ConvertZxColors(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int w = AArgs.Bitmap.GetWidth(), h = AArgs.Bitmap.GetHeight();
  const TKvPaletteMode mode = options.PaletteMode;
  // Black and white writes a mono ".grf" with one bit per pixel after the header, choosing between
  // indexes 0 and 1.
  if (mode == pmBlackWhite) {
    TKvImage image(AArgs.Bitmap);
    uint8_t* data = NewGrf(AArgs.Streams, ProfiMonoGrfFileSize(w, h));
    InitProfiGrfHeader(data, w, h);
    TKvScreen1 screen(w, h, data + ProfiHeaderBlockSize);
    return image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
  }
  // Modes other than black-and-white, gray, colour and custom raise an unsupported-option error.
  if (!PaletteModes(pmGray, pmColor, pmCustom).Has(mode)) RaiseUnsupportedOption();
  // The gray flag follows the mode before the ZX palette is built from the options.
  options.SetUseAsGrayPalette(mode == pmGray);
  options.BuildZxPalette();
  // Cells are 8 pixels wide and 1 row high, matching one attribute per pixel byte.
  TKvProfi16ColorImage image(8, 1, AArgs.Bitmap);
  uint8_t* data = NewGrf(AArgs.Streams, ProfiColorGrfFileSize(w, h));
  InitProfiColorGrfHeader(data, w, h);
  TKvProfiColorScreen screen(w, h, data + ProfiHeaderBlockSize);
  return image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
}

// Every attribute of the colour rows := the one of paper APaper, ink AInk.
void FillAttributes(uint8_t* ARows, int AWidth, int AHeight, int APaper, int AInk) {
  // The cell count is (AWidth+7)/8 per row times AHeight rows. Attributes sit at the odd offsets,
  // so 512x240 fills 15360 bytes at offsets 1, 3, 5 and so on.
  const int64_t cells = static_cast<int64_t>((AWidth + 7) / 8) * AHeight;
  const uint8_t a = ProfiAttribute(APaper, AInk);
  for (int64_t i = 0; i < cells; ++i) ARows[2 * i + 1] = a;
}

std::unique_ptr<TKvBitmap> Convert256Colors(TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  const int w = AArgs.Bitmap.GetWidth(), h = AArgs.Bitmap.GetHeight();
  TKvPalette256 colors256;
  // The Profi's 256 colours, from which every mode below picks.
  FillProfi256Palette(colors256);
  TKvProfi256ColorImage image(8, 1, AArgs.Bitmap);
  AdjustOnce(image, options);
  uint8_t* data = NewGrf(AArgs.Streams, ProfiColorGrfFileSize(w, h));
  uint8_t* rows = data + ProfiHeaderBlockSize;
  TKvProfiColorScreen screen(w, h, rows);
  // The options' result and fixed palettes are shared by the modes below and end up describing the
  // written pixels.
  TKvPalette256& resultPalette = *options.GetPalette();
  TKvPalette256& fixed = *options.GetFixedPalette();
  std::unique_ptr<TKvBitmap> result;
  switch (options.PaletteMode) {
    case pmBlackWhite: {
      resultPalette.Clear();
      // The pair is entries 0 and 255 of the 256-colour table.
      resultPalette.AddColor(colors256.Colors[0]);
      resultPalette.AddColor(colors256.Colors[255]);
      int dark = 0, light = 1;
      // AddColorPair places the two colours into the fixed palette, capped at 16 entries, and
      // returns their indexes in dark and light.
      fixed.AddColorPair(&resultPalette, 16, dark, light);
      // ConvertBWBits writes only pixel bits, so every cell's attribute must already name the two
      // colours.
      FillAttributes(rows, w, h, dark, light);
      InitProfiColorPaletteGrfHeader(data, w, h, colors256, fixed);
      result = image.ConvertBWBits(abort, options, &screen, &fixed, dark, light);
      resultPalette.Assign(&fixed);
      break;
    }
    case pmGray: {
      options.SetUseAsGrayPalette(true);
      resultPalette.Clear();
      // Each of the four gray levels 0, 85, 170 and 255 is replaced by its nearest colour in the
      // 256-colour table.
      for (uint8_t b : {0, 85, 170, 255})
        resultPalette.AddColor(colors256.Colors[colors256.FindNearestStdRGB(StdRGBColor(b, b, b))]);
      int dark = 0, bright = 0;
      // When ReducePalette returns true, the full cell conversion runs. Otherwise only the two
      // colours in dark and bright are used.
      const bool reduced = TKvDestEngine::ReducePalette(abort, image, resultPalette, 16, options, dark, bright);
      // The header records the fixed palette that the pixels index.
      InitProfiColorPaletteGrfHeader(data, w, h, colors256, fixed);
      if (reduced) {
        result = image.Convert(abort, options, &AArgs.Progress, &screen);
      } else {
        // The two colours the pixel bits choose between must be the cells'.
        FillAttributes(rows, w, h, dark, bright);
        result = image.ConvertBWBits(abort, options, &screen, &fixed, dark, bright);
      }
      resultPalette.Assign(&fixed);
      break;
    }
    case pmColor:
    case pmCustom:
      // Colors are picked with the 256-colour table as the allowed set and a limit of 16. The
      // header then records the result palette.
      TKvDestEngine::QuantizePalette(abort, image, colors256, 16, options);
      InitProfiColorPaletteGrfHeader(data, w, h, colors256, resultPalette);
      image.FitToPaletteGray(resultPalette);
      // The cell conversion writes both pixel bytes and attributes through the screen.
      result = image.Convert(abort, options, &AArgs.Progress, &screen);
      break;
    default: RaiseUnsupportedOption();
  }
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvProfiEngine::Convert(TKvConvertArgs& AArgs) {
  // The palette type alone chooses between the two converters.
  if (AArgs.Options.PaletteType == ptColored15) return ConvertZxColors(AArgs);
  if (AArgs.Options.PaletteType == ptColored16of256) return Convert256Colors(AArgs);
  RaiseUnsupportedOption();
}

// Gives the engine class list that InitKvSavePlatformProfi registers.
const std::vector<const TKvDestEngineClass*>& ProfiDestEngineClasses() { return DestEngineClasses<TKvProfiEngine>(); }

void InitKvSavePlatformProfi() { RegisterDestEngines(ProfiDestEngineClasses()); }
