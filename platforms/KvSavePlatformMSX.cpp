/*
 * Converts pictures to MSX screen files (SCREEN 2 to 12) and V9990 G9B files. Screen classes write
 * straight into stream memory laid out as BSAVE files. The SCREEN 2 and 4 cell images pick a
 * two-colour pair for each 8×1 cell and write its colour byte. The bitmap modes use the
 * MSXBitmapModes table, whose entries name a converter and give file sizes, extensions and MAG
 * fields. After rendering, those converters add the BSAVE, GL and MAG streams from that entry.
 * WriteG9b packs the V9990 screens.
 */
#include "platforms/KvSavePlatformMSX.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/KvDestProgress.h"
#include "core/KvErrors.h"
#include "core/KvPaletteRGB.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformMAG.h"
#include "platforms/KvPlatformMSX.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// Each table offset is 7 plus its position in screen memory: patterns at 0, names at 0x1800,
// palette at 0x1B80 and colours at 0x2000.
constexpr int kPatternOffset = 7;
constexpr int kNameOffset = 7 + 0x1800;
constexpr int kPaletteOffset = 7 + 0x1B80;
constexpr int kColorOffset = 7 + 0x2000;

// This is the byte of pixel row (X, Y) in an 8×8-character layout: Y & 7 is the row in the
// character, Y >> 3 picks a row of 32 characters (256 bytes) and X >> 3 picks the character (8
// bytes). For example, X = 17 and Y = 10 give 2 + 256 + 16 = 274.
inline int PatternIndex(int X, int Y) { return (Y & 7) + (Y >> 3) * 256 + (X >> 3) * 8; }

}  // namespace

// ---------------------------------------------------------------------------
// SCREEN 2 and 4 files

void PutMSXPaletteEntry(uint8_t* AEntry, const TKvLinRGBColor& AColor) {
  // The first byte holds red in its high nibble and blue in its low nibble; the second byte holds
  // green.
  AEntry[0] = static_cast<uint8_t>((LinToStd3(AColor.R) << 4) | LinToStd3(AColor.B));
  AEntry[1] = static_cast<uint8_t>(LinToStd3(AColor.G));
}

// Delegating with an explicit size lets SCREEN 4 reuse this constructor with its own GetFileSize.
TKvMSXScr2Screen::TKvMSXScr2Screen(void* AData, const TKvPalette* APalette, uint8_t AColorByte)
    : TKvMSXScr2Screen(AData, APalette, AColorByte, GetFileSize()) {}

TKvMSXScr2Screen::TKvMSXScr2Screen(void* AData, const TKvPalette* APalette, uint8_t AColorByte, int AFileSize)
    : TKvCellScreen(256, 192, AData) {
  // The header records the data length, which is the file size minus the header.
  InitBsaveHeader(Data, AFileSize - BsaveHeaderSize, 0);
  // There are 768 name entries (32 × 24). The byte cast wraps at 256, so each third of the screen
  // names patterns 0..255 in order and every cell gets its own pattern.
  for (int i = 0; i < 768; ++i) Data[kNameOffset + i] = static_cast<uint8_t>(i);
  if (APalette) {
    // At most 16 palette entries of two bytes each are written; a null APalette leaves the palette
    // table unwritten.
    const int n = APalette->GetCount() < 16 ? APalette->GetCount() : 16;
    for (int i = 0; i < n; ++i) PutMSXPaletteEntry(Data + kPaletteOffset + 2 * i, APalette->GetLinRGB(i));
  }
  // All 6144 colour bytes start as AColorByte; the cell conversion can later overwrite them one
  // cell at a time through SetAttr.
  std::memset(Data + kColorOffset, AColorByte, 6144);
}

int TKvMSXScr2Screen::GetPixel(int X, int Y) {
  X = MX(X);
  // The leftmost pixel of a byte is bit 7.
  return (Data[kPatternOffset + PatternIndex(X, Y)] >> (7 - (X & 7))) & 1;
}

void TKvMSXScr2Screen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  uint8_t& b = Data[kPatternOffset + PatternIndex(X, Y)];
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (X & 7));
  // Any nonzero AColor sets the pattern bit; only 0 clears it.
  b = AColor != 0 ? (b | mask) : (b & static_cast<uint8_t>(~mask));
}

void TKvMSXScr2Screen::SetAttr(int CellX, int CellY, int AAttr) {
  // SetPixel mirrors X through MX, but cells arrive as indexes, so the mirror is done here over
  // the 32 cells of a row.
  const int cx = MirrorX ? 31 - CellX : CellX;
  // CellY is used as a pixel row, which suits the 8×1 cells: each cell row has its own colour
  // byte.
  Data[kColorOffset + PatternIndex(cx * 8, CellY)] = static_cast<uint8_t>(AAttr);
}

TKvMSXScr4Screen::TKvMSXScr4Screen(void* AData, const TKvPalette* APalette, uint8_t AColorByte)
    : TKvMSXScr2Screen(AData, APalette, AColorByte, GetFileSize()) {}

// ---------------------------------------------------------------------------
// Candidates and cell images

TKvMSXScr2GrayPaletteList::TKvMSXScr2GrayPaletteList(TKvPalette256& APalette) {
  // Six pairs of codes 1, 14 and 15: three solid and three two-colour pairs, all indexing
  // APalette.
  static constexpr int kPairs[6][2] = {{1, 1}, {14, 14}, {15, 15}, {1, 14}, {1, 15}, {14, 15}};
  for (const auto& p : kPairs) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, p[0], p[1]));
}

// There are 15 solid pairs followed by 105 two-colour pairs (15 × 14 / 2) of codes 1..15; code 0
// never appears.
TKvMSXScr2ColorPaletteList::TKvMSXScr2ColorPaletteList(TKvPalette256& APalette) {
  for (int i = 1; i < 16; ++i) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, i));
  for (int i = 1; i < 16; ++i)
    for (int j = i + 1; j < 16; ++j) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, j));
}

// With ADisplay, each palette colour is replaced by its position in ADisplay and the pairs index
// ADisplay. Without it, the pairs index APalette directly. For n = 16 the list holds 16 solid and
// 120 mixed pairs.
TKvMSXScr4ColorPaletteList::TKvMSXScr4ColorPaletteList(TKvPalette256& APalette, TKvPalette256* ADisplay) {
  const int n = APalette.Count;
  std::vector<int> index(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) index[static_cast<size_t>(i)] = ADisplay ? ADisplay->LocateStdRGB(APalette.GetStdRGB(i)) : i;
  TKvPalette256& owner = ADisplay ? *ADisplay : APalette;
  for (int i = 0; i < n; ++i)
    Add(std::make_unique<TKvCellPaperIncPalette>(owner, index[static_cast<size_t>(i)], index[static_cast<size_t>(i)]));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      Add(std::make_unique<TKvCellPaperIncPalette>(owner, index[static_cast<size_t>(i)], index[static_cast<size_t>(j)]));
}

TKvCellPaletteList* TKvMSXScr2ColorImage::CreatePaletteList() {
  // Gray mode searches the six gray pairs instead of the 120 colour pairs.
  if (FGrayMode) return new TKvMSXScr2GrayPaletteList(*FPalette);
  return new TKvMSXScr2ColorPaletteList(*FPalette);
}

std::unique_ptr<TKvBitmap> TKvMSXScr2ColorImage::CreateResult() {
  // The preview is a 4-bit bitmap on FPalette, the same palette the pairs index.
  return std::make_unique<TKvBitmap4>(GetWidth(), GetHeight(), FPalette);
}

void TKvMSXScr2ColorImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY,
                                       TKvCellPalette* ACellPalette) {
  // IndexB goes in the high nibble and IndexA in the low, so the pattern bit 1 shows IndexB,
  // matching SetResultPixel. ACellPalette must not be null, but a null target is skipped.
  if (ATarget) ATarget->SetAttr(ACellX, ACellY, (ACellPalette->IndexB << 4) | ACellPalette->IndexA);
}

void TKvMSXScr2ColorImage::SetResultPixel(TKvBitmap* AResult, int X, int Y, TKvCellPalette* ACellPalette,
                                          int AIndex) {
  // The cell's pattern bit picks the colour: nonzero gives IndexB and 0 gives IndexA.
  AResult->SetPixel(X, Y, AIndex != 0 ? ACellPalette->IndexB : ACellPalette->IndexA);
}

void TKvMSXScr2ColorImage::SetTargetPixel(TKvCellScreen* ATarget, int X, int Y, TKvCellPalette*, int AIndex) {
  // The screen keeps only the 0/1 pattern bit; colours live in the attributes.
  if (ATarget) ATarget->SetPixel(X, Y, AIndex);
}

TKvCellPaletteList* TKvMSXScr4ColorImage::CreatePaletteList() {
  // In gray mode the pairs are mapped into FFixedPalette, so the preview in CreateResult must use
  // that palette too.
  return new TKvMSXScr4ColorPaletteList(*FPalette, FGrayMode ? FFixedPalette : nullptr);
}

std::unique_ptr<TKvBitmap> TKvMSXScr4ColorImage::CreateResult() {
  return std::make_unique<TKvBitmap4>(GetWidth(), GetHeight(), FGrayMode ? FFixedPalette : FPalette);
}

// ---------------------------------------------------------------------------
// SCREEN 2

TKvPaletteMode CheckMSXPaletteMode(const TKvDestEngineOptions& AOptions, TKvPaletteModeSet AModes) {
  // Any mode outside AModes raises, so callers can branch on the returned mode knowing it is one
  // they listed.
  if (!AModes.Has(AOptions.PaletteMode)) RaiseUnsupportedOption();
  return AOptions.PaletteMode;
}

// The two block limits mean nothing to a black-and-white picture: they are
// enabled while the mode list shows anything but its first item.
static void DisableBlockLimitsForBlackWhite(TKvDestEngineUIEx& APanel) {
  APanel.AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
  APanel.AddRelated(pcModeCombo, 0, pcLimitBoundaryCheckBox, true);
}

TKvMSXScr2EngineOptions::TKvMSXScr2EngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetPaletteMode(pmColor);
  // Both block limits start off; the panel enables them only for modes other than black and white.
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
}

TKvMSXScr2EngineUI::TKvMSXScr2EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDitheringSection(true);
  DisableBlockLimitsForBlackWhite(*this);
}

// Black and white renders pattern bits only, so the colour table keeps 0xF1 in every byte: per
// SetCellAttr, code 15 is the high nibble (bit 1) and code 1 the low nibble (bit 0). Gray and
// colour search one pair for each 8×1 cell over the MSX palette.
std::unique_ptr<TKvBitmap> TKvMSXScr2Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor));
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // A null palette means no palette entries are written into the file.
  TKvMSXScr2Screen screen(AArgs.Streams->NewStream("sc2", TKvMSXScr2Screen::GetFileSize())->GetMemory(), nullptr, 0xF1);
  if (mode == pmBlackWhite) {
    TKvImage image(AArgs.Bitmap);
    return image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
  }
  BuildMSXPalette(*options.GetPalette());
  // Gray mode marks the palette as gray before the cell image converts, so the gray pair list is
  // used.
  if (mode == pmGray) options.SetUseAsGrayPalette(true);
  TKvMSXScr2ColorImage image(8, 1, AArgs.Bitmap);
  return image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
}

// ---------------------------------------------------------------------------
// SCREEN 3

TKvMSXScr3EngineOptions::TKvMSXScr3EngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetPaletteMode(pmColor);
  SetPaletteType(ptMSX9938);
  // SCREEN 3 defaults to no dithering, and its panel offers no block-limit controls.
  SetDitherMethod(dmNone);
}

// The screen is 64×48 blocks of four bits each.
TKvMSXScr3Screen::TKvMSXScr3Screen(void* AData) : TKvScreen4(64, 48, AData) {
  InitBsaveHeader(Data, GetFileSize() - BsaveHeaderSize, 0);
}

void TKvMSXScr3Screen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  // Each byte holds two horizontally adjacent blocks: even X in the high nibble and odd X in the
  // low. For example, X = 3 and Y = 9 give byte 7 + 1 + 8 + 256 = 272, low nibble.
  uint8_t& b = Data[7 + (Y & 7) + (X >> 1) * 8 + (Y >> 3) * 256];
  const uint8_t v = static_cast<uint8_t>(AColor & 15);
  b = (X & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

TKvMSXScr3EngineUI::TKvMSXScr3EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvMSXScr3Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor));
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvMSXScr3Screen screen(AArgs.Streams->NewStream("sc3", TKvMSXScr3Screen::GetFileSize())->GetMemory());
  TKvPalette256& fixed = *options.GetFixedPalette();
  // The MSX palette is the fixed palette for every mode; in black and white, its codes 1 and 15
  // are the two output colours.
  BuildMSXPalette(fixed);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // Fitting happens only for gray and colour; black and white converts the adjusted image
  // directly.
  if (mode != pmBlackWhite) image.FitToPaletteGray(fixed);
  if (mode == pmBlackWhite) return image.ConvertBW(AArgs.Abort, options, &screen, &fixed, 1, 15);
  TKvPalette256& result = *options.GetPalette();
  if (mode == pmGray) {
    BuildMSXGrayPalette(result);
    options.SetUseAsGrayPalette(true);
  } else {
    BuildMSXPalette(result);
    // Codes 1..15: black is code 1, never the transparent code 0.
    result.Delete(0);
  }
  return image.ConvertIndexed(AArgs.Abort, options, &screen, result, &fixed);
}

// ---------------------------------------------------------------------------
// SCREEN 4

TKvMSXScr4EngineOptions::TKvMSXScr4EngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetPaletteType(ptMSX9938);
}

void TKvMSXScr4EngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // Any type other than ptMSX9958 falls back to the 9938 levels.
  HardwarePalette = TKvPaletteRGB::CreateType(PaletteType == ptMSX9958 ? ptMSX9958 : ptMSX9938, false);
}

TKvMSXScr4EngineUI::TKvMSXScr4EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  const int types = AddCustomPaletteComboBox();
  AddSectionItem(types, ptMSX9938);
  AddSectionItem(types, ptMSX9958);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  AddDestPalette(16, 1, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(true);
  DisableBlockLimitsForBlackWhite(*this);
}

// The hardware palette is edited in place in 32 columns; the scratch buffer is not used.
TKvPalette* TKvMSXScr4EngineUI::GetEditedPalette(TKvPalette256&, int& AColumns) {
  AColumns = 32;
  return GetOptions()->GetHardwarePalette();
}

// There are three paths: black and white fills pattern bits with one fixed pair; gray reduces to a
// gray palette and falls back to a single pair when that fails; colour quantizes 16 colours from
// the chosen levels. In each path the screen is built only after its colours are known, because
// the constructor copies the palette and colour byte at once.
std::unique_ptr<TKvBitmap> TKvMSXScr4Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  const auto type = options.PaletteType;
  AArgs.Streams = std::make_unique<TKvStreamList>();
  uint8_t* memory = AArgs.Streams->NewStream("sc4", TKvMSXScr4Screen::GetFileSize())->GetMemory();
  TKvPalette256& result = *options.GetPalette();
  TKvPalette256& fixed = *options.GetFixedPalette();
  std::unique_ptr<TKvBitmap> preview;
  if (mode == pmBlackWhite) {
    result.FillBlackWhite();
    int dark = 0, light = 1;
    // AddColorPair can change dark and light, which is why they are variables: the colour byte and
    // ConvertBWBits must use the updated codes.
    fixed.AddColorPair(&result, 16, dark, light);
    // The colour byte puts light in the high nibble (pattern bit 1) and dark in the low, the same
    // layout as SetCellAttr.
    TKvMSXScr4Screen screen(memory, &fixed, static_cast<uint8_t>((light << 4) | dark));
    TKvImage image(AArgs.Bitmap);
    preview = image.ConvertBWBits(AArgs.Abort, options, &screen, &fixed, dark, light);
    result.Assign(&fixed);
  } else if (mode == pmGray) {
    auto levels = TKvPaletteRGB::CreateType(type, true);
    TKvMSXScr4ColorImage image(8, 1, AArgs.Bitmap);
    AdjustOnce(image, options);
    int dark = 0, light = 0;
    // When the reduction fails, dark and light name the pair to use instead, and the screen colour
    // byte and ConvertBWBits are built from them.
    const bool ok = TKvDestEngine::ReducePalette(AArgs.Abort, image, *levels->GrayPalette, 16, options, dark, light);
    TKvMSXScr4Screen screen(memory, &fixed, ok ? 0xF1 : static_cast<uint8_t>((light << 4) | dark));
    if (ok)
      preview = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
    else
      preview = image.ConvertBWBits(AArgs.Abort, options, &screen, &fixed, dark, light);
    // In both gray outcomes, the result palette shown afterwards is the fixed palette the screen
    // was built with.
    result.Assign(&fixed);
  } else {
    auto levels = TKvPaletteRGB::CreateType(type, false);
    TKvMSXScr4ColorImage image(8, 1, AArgs.Bitmap);
    AdjustOnce(image, options);
    TKvDestEngine::QuantizePalette(AArgs.Abort, image, *levels, 16, options);
    // The screen is built after QuantizePalette so that the 16 chosen colours land in the file's
    // palette table.
    TKvMSXScr4Screen screen(memory, &result, 0xF1);
    image.FitToPaletteGray(result);
    preview = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
  }
  return preview;
}

// ---------------------------------------------------------------------------
// SCREEN 5 to 8, 10 and 12

void PutMSXLevelPalette(uint8_t* AEntries, const TKvPalette256& APalette, const TKvPaletteRGB& ALevels) {
  // At most 16 entries are written, two bytes each: red level in the high nibble and blue in the
  // low, then green. Any entries past the palette's count are left untouched.
  const int n = std::min(APalette.Count, 16);
  for (int i = 0; i < n; ++i) {
    uint8_t r, g, b;
    ALevels.GetLevelIndexes(APalette.GetStdRGB(i), r, g, b);
    AEntries[2 * i] = static_cast<uint8_t>((r << 4) | b);
    AEntries[2 * i + 1] = g;
  }
}

namespace {

// Every bitmap file holds 212 rows; interlaced modes keep 424 rows and split them over two files.
constexpr int kBitmapRows = 212;

TKvStreamList& StreamsOf(std::unique_ptr<TKvStreamList>& AStreams) {
  // The stream list is created on first use, so the BSAVE, GL and MAG writers can run in any order
  // and share one list.
  if (!AStreams) AStreams = std::make_unique<TKvStreamList>();
  return *AStreams;
}

// A BSAVE screen file of ARowBytes-byte rows AFirst, AFirst + AStep, ...
void FillBsaveFile(uint8_t* AFile, int AFileSize, TKvBitmapData& AScreen, int AFirst, int AStep, int ARowBytes) {
  // File row r comes from screen row AFirst + r × AStep. The interlaced writer uses 0 and 2 for
  // screen rows 0, 2, … 422, and 1 and 2 for rows 1, 3, … 423.
  InitBsaveHeader(AFile, AFileSize - BsaveHeaderSize, 0);
  for (int r = 0; r < kBitmapRows; ++r)
    std::memcpy(AFile + BsaveHeaderSize + r * ARowBytes, AScreen.GetScanline(AFirst + r * AStep),
                static_cast<size_t>(ARowBytes));
}

// This counts the bytes for APixels pixels of ABits bits, rounded up; for example, 5 pixels of 2
// bits take 2 bytes.
int64_t GlDataSize(int64_t APixels, int ABits) { return (APixels * ABits + 7) / 8; }

}  // namespace

void AddMSXBsaveStreams(TKvDestEngineOptions& AOptions, std::unique_ptr<TKvStreamList>& AStreams,
                        TKvBitmapData& AScreen, const TKvPaletteRGB* ALevels, const TKvMSXBitmapMode& AMode) {
  const int step = AMode.Interlaced ? 2 : 1;
  // A screen that is not exactly the mode's native size (212 rows, or 424 when interlaced) gets no
  // BSAVE file, and this returns without raising.
  if (AScreen.Width != AMode.NativeWidth || AScreen.Height != kBitmapRows * step) return;
  // Row length in bytes: for example, SCREEN 5 at 256 × 4 / 8 gives 128, and SCREEN 7 at 512 × 4 /
  // 8 gives 256.
  const int rowBytes = AMode.NativeWidth * AMode.Bits / 8;
  TKvStream* main = StreamsOf(AStreams).NewStream(AMode.Ext, AMode.FileSize);
  FillBsaveFile(main->GetMemory(), AMode.FileSize, AScreen, 0, step, rowBytes);
  // The palette goes into the file only when the mode has a palette offset and level indexes are
  // available.
  if (AMode.PaletteOffset && ALevels)
    PutMSXLevelPalette(main->GetMemory() + AMode.PaletteOffset, *AOptions.GetPalette(), *ALevels);
  if (AMode.Interlaced) {
    // The odd-row file is a sub-stream of the main file, not a separate entry in the list.
    TKvStream* odd = main->NewSubStream(AMode.OddExt, AMode.OddFileSize);
    FillBsaveFile(odd->GetMemory(), AMode.OddFileSize, AScreen, 1, 2, rowBytes);
  }
}

void AddMSXGlStreams(TKvDestEngineOptions& AOptions, std::unique_ptr<TKvStreamList>& AStreams,
                     TKvBitmapData& AScreen, const TKvPaletteRGB* ALevels, const TKvMSXBitmapMode& AMode) {
  // Interlaced modes and modes without a GL extension write no GL file.
  if (AMode.Interlaced || !AMode.GlExt) return;
  const int w = AScreen.Width, h = AScreen.Height;
  // The size is the packed pixel data plus the 4-byte size header; for example, 256 × 212 at 4
  // bits gives 27136 + 4 bytes.
  const int64_t size = GlDataSize(static_cast<int64_t>(w) * h, AMode.Bits) + 4;
  TKvStream* gl = StreamsOf(AStreams).NewStream(AMode.GlExt, static_cast<int>(size));
  uint8_t* d = gl->GetMemory();
  // Width and then height, each as a 16-bit little-endian value.
  d[0] = static_cast<uint8_t>(w);
  d[1] = static_cast<uint8_t>(w >> 8);
  d[2] = static_cast<uint8_t>(h);
  d[3] = static_cast<uint8_t>(h >> 8);
  d += 4;
  if (AMode.Bits == 8) {
    // At 8 bits the rows are copied one after another with no padding, w bytes each.
    for (int y = 0; y < h; ++y) std::memcpy(d + static_cast<ptrdiff_t>(y) * w, AScreen.GetScanline(y), static_cast<size_t>(w));
  } else {
    // Pixels run on across row ends, the first of a byte in its top bits.
    const int perByte = 8 / AMode.Bits, mask = (1 << AMode.Bits) - 1;
    int64_t n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, ++n) {
        // With 2 bits per pixel, perByte is 4, so pixel n % 4 = 0 lands at shift 6 and pixel n % 4
        // = 3 at shift 0; with 4 bits, the shifts are 4 and 0.
        const int shift = 8 - AMode.Bits * (1 + static_cast<int>(n % perByte));
        d[n / perByte] = static_cast<uint8_t>(d[n / perByte] | ((AScreen.GetPixel(x, y) & mask) << shift));
      }
  }
  if (AMode.PlExt && ALevels) {
    // Eight copies of the palette, one every 32 bytes.
    uint8_t* pl = gl->NewSubStream(AMode.PlExt, 256)->GetMemory();
    // Each copy takes up to 16 two-byte entries at the start of its own 32-byte slot of the
    // 256-byte stream.
    for (int k = 0; k < 8; ++k) PutMSXLevelPalette(pl + 32 * k, *AOptions.GetPalette(), *ALevels);
  }
}

void AddMSXMagStream(TKvDestEngineOptions& AOptions, std::unique_ptr<TKvStreamList>& AStreams,
                     TKvBitmapData& AScreen, const TKvPalette256* APalette, const TKvMSXBitmapMode& AMode) {
  // The MAG units of SCREEN 6 are two pixels wide.
  if (AMode.Bits == 2 && (AScreen.Width & 1)) return;
  // The MAG stream is always appended to the list, whichever of the BSAVE or GL files were
  // written.
  TKvStream* mag = StreamsOf(AStreams).NewStream("mag", 0);
  // The MAG width is the pixel width scaled by MagWidthNum / MagWidthDen. When no palette is
  // passed, a mode of more than 16 colours is described with the first 16 entries of the options
  // palette; for example, SCREEN 10 (256 colours) records 16.
  EncodeMag(AMode.MagName, 3, AMode.MagFlag, AMode.MagScreenMode, AScreen.GetScanline(0),
            AScreen.Width * AMode.MagWidthNum / AMode.MagWidthDen, AScreen.Stride / 2, AScreen.Height,
            APalette ? APalette : AOptions.GetPalette(), AMode.Colors > 16 && !APalette ? 16 : AMode.Colors,
            AOptions.Comment, *mag);
}

namespace {

// SCREEN 5, 6 and 7: 16 (or 4) colours of the palette type's levels.
std::unique_ptr<TKvBitmap> ConvertPaletted(TKvConvertArgs& AArgs, const TKvMSXBitmapMode& AMode) {
  // Converts SCREEN 5, 6 and 7 by choosing AMode.Colors colours from the levels of the palette
  // type, rendering a 2- or 4-bit screen, and adding the BSAVE, GL and MAG streams.
  TKvDestEngineOptions& options = AArgs.Options;
  bool* abort = AArgs.Abort;
  TBitmap32& bitmap = AArgs.Bitmap;
  const int k = AMode.Colors;
  const TKvPaletteModeSet modes = PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom);
  // Colour (bright) is accepted only by the 4-colour modes.
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, k == 4 ? modes | PaletteModes(pmColorBright) : modes);
  TKvImage image(bitmap);
  AdjustOnce(image, options);
  // The gray variant of the levels is built in gray mode; its GrayPalette is what
  // ConvertChosenColors receives.
  auto levels = TKvPaletteRGB::CreateType(options.PaletteType, mode == pmGray);
  std::unique_ptr<TKvBitmapData> screen;
  // The screen matches the bitmap, not the native size, so AddMSXBsaveStreams skips any other
  // size.
  if (AMode.Bits == 2)
    screen = std::make_unique<TKvMSXScreen2>(bitmap.GetWidth(), bitmap.GetHeight());
  else
    screen = std::make_unique<TKvMSXScreen4>(bitmap.GetWidth(), bitmap.GetHeight());
  // Colour (bright): the colours nearest to the half- and full-level primaries
  // and mixtures.
  TKvPalette256 primaries;
  if (mode == pmColorBright) primaries.FillNearestGBR16(levels.get());
  // In bright mode the choice is limited to the primaries built from the levels; otherwise any
  // level colour can be picked.
  TKvPalette& colors = mode == pmColorBright ? static_cast<TKvPalette&>(primaries) : *levels;
  auto preview =
      TKvDestEngine::ConvertChosenColors(abort, image, screen.get(), levels->GrayPalette.get(), colors, k, options);
  AddMSXBsaveStreams(options, AArgs.Streams, *screen, levels.get(), AMode);
  AddMSXGlStreams(options, AArgs.Streams, *screen, levels.get(), AMode);
  AddMSXMagStream(options, AArgs.Streams, *screen, nullptr, AMode);
  return preview;
}

// SCREEN 8: the 256 fixed colours GGGRRRBB.
std::unique_ptr<TKvBitmap> ConvertScreen8(TKvConvertArgs& AArgs, const TKvMSXBitmapMode& AMode) {
  // Converts SCREEN 8 to the fixed 256-colour palette. Black and white uses codes 0 and 255, gray
  // uses four grays snapped to those colours, and colour uses all 256 directly.
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor));
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256 colors;
  BuildMSXScreen8Palette(colors, options.PaletteType == ptMSX9958);
  TKvMSXScreen8 screen(AArgs.Bitmap.GetWidth(), AArgs.Bitmap.GetHeight());
  TKvPalette256& result = *options.GetPalette();
  std::unique_ptr<TKvBitmap> preview;
  if (mode == pmBlackWhite) {
    preview = image.ConvertBW(AArgs.Abort, options, &screen, &colors, 0, 255);
  } else if (mode == pmGray) {
    // The grays of the four blue levels, as the nearest of the 256 colours.
    result.Clear();
    for (int i = 0; i < 4; ++i) {
      const TKvStdRGBColor c = colors.GetStdRGB(i);
      // Each gray is replaced by the nearest of the 256 colours, so the result palette holds only
      // colours that SCREEN 8 can show.
      result.AddStdRGB(colors.GetStdRGB(colors.FindNearestStdRGB(StdRGBColor(c.B, c.B, c.B))));
    }
    options.SetUseAsGrayPalette(true);
    preview = image.ConvertIndexed(AArgs.Abort, options, &screen, result, &colors);
  } else {
    result.Assign(&colors);
    preview = image.ConvertIndexed(AArgs.Abort, options, &screen, result, nullptr);
  }
  AddMSXBsaveStreams(options, AArgs.Streams, screen, nullptr, AMode);
  AddMSXGlStreams(options, AArgs.Streams, screen, nullptr, AMode);
  // Passing the 256 fixed colours makes MAG record all 256, not 16.
  AddMSXMagStream(options, AArgs.Streams, screen, &colors, AMode);
  return preview;
}

// SCREEN 10: YJK with even Y, or with palette pixels ("YJK+YAE").
std::unique_ptr<TKvBitmap> ConvertScreen10(TKvConvertArgs& AArgs, const TKvMSXBitmapMode& AMode) {
  TKvDestEngineOptions& options = AArgs.Options;
  // The options palette is cleared because neither YJK variant has a result palette to show.
  TKvYJKYAEImage image(AArgs.Bitmap);
  options.GetPalette()->Clear();
  TKvMSXScreen8 screen(AArgs.Bitmap.GetWidth(), AArgs.Bitmap.GetHeight());
  // ptMSXYJK selects plain YJK, and any other type selects YJK with palette pixels.
  std::unique_ptr<TKvBitmap> preview = options.PaletteType == ptMSXYJK
                                           ? image.ConvertYJK(AArgs.Abort, &AArgs.Progress, options, &screen)
                                           : image.ConvertYJKYAE(AArgs.Abort, &AArgs.Progress, options, &screen);
  // The 9958 levels give the palette entries that the BSAVE and GL writers store.
  auto levels = TKvPaletteRGB::CreateType(ptMSX9958, false);
  AddMSXBsaveStreams(options, AArgs.Streams, screen, levels.get(), AMode);
  AddMSXGlStreams(options, AArgs.Streams, screen, levels.get(), AMode);
  AddMSXMagStream(options, AArgs.Streams, screen, nullptr, AMode);
  return preview;
}

// SCREEN 12: YJK with 5-bit Y.
std::unique_ptr<TKvBitmap> ConvertScreen12(TKvConvertArgs& AArgs, const TKvMSXBitmapMode& AMode) {
  TKvDestEngineOptions& options = AArgs.Options;
  // With no levels passed, the BSAVE and GL writers store no palette.
  TKvYJKImage image(AArgs.Bitmap);
  TKvMSXScreen8 screen(AArgs.Bitmap.GetWidth(), AArgs.Bitmap.GetHeight());
  std::unique_ptr<TKvBitmap> preview = image.Convert(AArgs.Abort, &AArgs.Progress, options, &screen);
  AddMSXBsaveStreams(options, AArgs.Streams, screen, nullptr, AMode);
  AddMSXGlStreams(options, AArgs.Streams, screen, nullptr, AMode);
  AddMSXMagStream(options, AArgs.Streams, screen, nullptr, AMode);
  return preview;
}

// These machine names go into the MAG header: MSX2 for SCREEN 5 to 8, MSX+ for 10 and 12.
constexpr int32_t kMSX2 = MagMachineName("MSX2");
constexpr int32_t kMSXPlus = MagMachineName("MSX+");

}  // namespace

// In the order of TKvMSXBitmapModeId.
const TKvMSXBitmapMode MSXBitmapModes[MSXBitmapModeCount] = {
    {.Name = "5 256x212x4", .Convert = &ConvertPaletted, .Colors = 16, .Bits = 4, .NativeWidth = 256,
     .Ext = "sc5", .FileSize = 30375, .PaletteOffset = 30343, .GlExt = "gl5", .PlExt = "pl5",
     .MagName = kMSX2, .MagFlag = 0x54},
    {.Name = "5 256x424x4 Interlaced", .Convert = &ConvertPaletted, .Colors = 16, .Bits = 4, .NativeWidth = 256,
     .Interlaced = true, .Ext = "sc5", .FileSize = 30375, .PaletteOffset = 30343, .OddExt = "s15", .OddFileSize = 27143,
     .MagName = kMSX2, .MagFlag = 0x50},
    {.Name = "6 512x212x2", .Convert = &ConvertPaletted, .Colors = 4, .Bits = 2, .NativeWidth = 512,
     .Ext = "sc6", .FileSize = 30375, .PaletteOffset = 30343, .GlExt = "gl6", .PlExt = "pl6",
     .MagName = kMSX2, .MagFlag = 0x64, .MagWidthDen = 2},
    {.Name = "6 512x424x2 Interlaced", .Convert = &ConvertPaletted, .Colors = 4, .Bits = 2, .NativeWidth = 512,
     .Interlaced = true, .Ext = "sc6", .FileSize = 30375, .PaletteOffset = 30343, .OddExt = "s16", .OddFileSize = 27143,
     .MagName = kMSX2, .MagFlag = 0x60, .MagWidthDen = 2},
    {.Name = "7 512x212x4", .Convert = &ConvertPaletted, .Colors = 16, .Bits = 4, .NativeWidth = 512,
     .Ext = "sc7", .FileSize = 64167, .PaletteOffset = 64135, .GlExt = "gl7", .PlExt = "pl7",
     .MagName = kMSX2, .MagFlag = 0x04, .MagScreenMode = 1},
    {.Name = "7 512x424x4 Interlaced", .Convert = &ConvertPaletted, .Colors = 16, .Bits = 4, .NativeWidth = 512,
     .Interlaced = true, .Ext = "sc7", .FileSize = 64167, .PaletteOffset = 64135, .OddExt = "s17", .OddFileSize = 54279,
     .MagName = kMSX2, .MagFlag = 0x00},
    {.Name = "8 256x212x8", .Convert = &ConvertScreen8, .Colors = 256, .Bits = 8, .NativeWidth = 256,
     .Ext = "sc8", .FileSize = 54279, .GlExt = "gl8",
     .MagName = kMSX2, .MagFlag = 0x14, .MagScreenMode = 0x80},
    {.Name = "8 256x424x8 Interlaced", .Convert = &ConvertScreen8, .Colors = 256, .Bits = 8, .NativeWidth = 256,
     .Interlaced = true, .Ext = "sc8", .FileSize = 54279, .OddExt = "s18", .OddFileSize = 54279,
     .MagName = kMSX2, .MagFlag = 0x10, .MagScreenMode = 0x80},
    {.Name = "10 256x212x12", .Convert = &ConvertScreen10, .Colors = 256, .Bits = 8, .NativeWidth = 256,
     .Ext = "sca", .FileSize = 64167, .PaletteOffset = 64135, .GlExt = "gla", .PlExt = "pla",
     .MagName = kMSXPlus, .MagFlag = 0x24, .MagScreenMode = 1, .MagWidthNum = 2},
    {.Name = "10 256x424x12 Interlaced", .Convert = &ConvertScreen10, .Colors = 256, .Bits = 8, .NativeWidth = 256,
     .Interlaced = true, .Ext = "sca", .FileSize = 64167, .PaletteOffset = 64135, .OddExt = "s1a", .OddFileSize = 54279,
     .MagName = kMSXPlus, .MagFlag = 0x20, .MagWidthNum = 2},
    {.Name = "12 256x212x15", .Convert = &ConvertScreen12, .Colors = 256, .Bits = 8, .NativeWidth = 256,
     .Ext = "scc", .FileSize = 64167, .GlExt = "glc",
     .MagName = kMSXPlus, .MagFlag = 0x44, .MagScreenMode = 1, .MagWidthNum = 2},
    {.Name = "12 256x424x15 Interlaced", .Convert = &ConvertScreen12, .Colors = 256, .Bits = 8, .NativeWidth = 256,
     .Interlaced = true, .Ext = "scc", .FileSize = 54279, .OddExt = "s1c", .OddFileSize = 54279,
     .MagName = kMSXPlus, .MagFlag = 0x40, .MagWidthNum = 2},
};

TKvMSXScr5EngineOptions::TKvMSXScr5EngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetPaletteType(ptMSX9938);
  SetPaletteMode(pmColor);
}

void TKvMSXScr5EngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // A new level palette of the current type is built on every update.
  HardwarePalette = TKvPaletteRGB::CreateType(PaletteType, false);
}

TKvMSXScr6EngineOptions::TKvMSXScr6EngineOptions() {
  SetPixelAspect(pa1p138_2);
  SetErrorDiffusion(80);
  // Like the other 4-colour mode, SCREEN 6 defaults to colour (bright) with 80% diffusion.
  SetPaletteMode(pmColorBright);
}

TKvMSXScr7EngineOptions::TKvMSXScr7EngineOptions() { SetPixelAspect(pa1p138_2); }

TKvMSXScr8EngineOptions::TKvMSXScr8EngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetPaletteType(ptMSX9938);
  SetPaletteMode(pmColor);
}

TKvMSXScr12EngineOptions::TKvMSXScr12EngineOptions() {
  SetPaletteType(ptMSXYJK);
  SetPixelAspect(pa1p138_1);
}

TKvMSXScr10EngineOptions::TKvMSXScr10EngineOptions() = default;

void TKvMSXScr10EngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  HardwarePalette.reset();
  // Only YJK+YAE has palette pixels, so it alone gets a hardware palette; plain YJK leaves none.
  if (PaletteType == ptMSXYJK_YAE) HardwarePalette = TKvPaletteRGB::CreateType(ptMSX9958, false);
}

namespace {

// The panels of SCREEN 5 to 12: dimension and position; the palette types
// ATypes (none: no palette section) with the mode list AModes (when any) and
// a result palette of AColors colours beside the fixed palette (when
// AColors > 0); dithering and the comment.
void AddBitmapScreenSections(TKvDestEngineUIEx& APanel, std::initializer_list<TKvPaletteType> ATypes,
                             TKvPaletteModeSet AModes, int AColors) {
  APanel.AddDimensionSection(true);
  APanel.AddPositionSection();
  if (ATypes.size() > 0) {
    APanel.AddPaletteSeparator();
    const int types = APanel.AddCustomPaletteComboBox();
    for (const TKvPaletteType type : ATypes) APanel.AddSectionItem(types, type);
    // An empty mode set leaves out the mode list, and a colour count of zero or less leaves out
    // both palette strips.
    if (AModes != TKvPaletteModeSet{}) APanel.AddPaletteModeSection(AModes);
    if (AColors > 0) {
      APanel.AddDestPalette(AColors, 1, true);
      APanel.AddFixedPaletteSection(16, 1);
    }
  }
  APanel.AddDitheringSection(false);
  APanel.AddCommentSeparator();
  APanel.AddCommentEdit();
}

}  // namespace

TKvMSXScr5EngineUI::TKvMSXScr5EngineUI(TKvDestEngineOptions* AOptions, TKvPaletteModeSet AModes, int AColors)
    : TKvDestEngineUIEx(AOptions) {
  // Every SCREEN 5 to 7 panel offers the two palette types; modes and strip size come from the
  // caller.
  AddBitmapScreenSections(*this, {ptMSX9938, ptMSX9958}, AModes, AColors);
}

TKvPalette* TKvMSXScr5EngineUI::GetEditedPalette(TKvPalette256&, int& AColumns) {
  AColumns = 32;
  // The hardware palette is edited in place in 32 columns; the scratch buffer is not used.
  return GetOptions()->GetHardwarePalette();
}

TKvMSXScr8EngineUI::TKvMSXScr8EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  // With no colour count there is no result palette strip, because SCREEN 8 uses the fixed 256
  // colours.
  AddBitmapScreenSections(*this, {ptMSX9938, ptMSX9958}, PaletteModes(pmBlackWhite, pmGray, pmColor), 0);
}

TKvMSXScr10EngineUI::TKvMSXScr10EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  // The YJK types have no mode list but a 16-colour strip for the palette colours of YJK+YAE.
  AddBitmapScreenSections(*this, {ptMSXYJK, ptMSXYJK_YAE}, {}, 16);
}

TKvMSXScr12EngineUI::TKvMSXScr12EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  // With no palette types at all, SCREEN 12 gets no palette section.
  AddBitmapScreenSections(*this, {}, {}, 0);
}

// ---------------------------------------------------------------------------

// The bitmap, YJK and interlaced modes of SCREEN 5 to 12 follow "4 256x192x4"
// in this list.
const std::vector<const TKvDestEngineClass*>& MSXDestEngineClasses() {
  // There are 15 classes: SCREEN 2, 3 and 4, then each bitmap and YJK mode followed by its
  // interlaced form.
  return DestEngineClasses<TKvMSXScr2Engine, TKvMSXScr3Engine, TKvMSXScr4Engine, TKvMSXScr5Engine,
                           TKvMSXScr5InterlacedEngine, TKvMSXScr6Engine, TKvMSXScr6InterlacedEngine, TKvMSXScr7Engine,
                           TKvMSXScr7InterlacedEngine, TKvMSXScr8Engine, TKvMSXScr8InterlacedEngine, TKvMSXScr10Engine,
                           TKvMSXScr10InterlacedEngine, TKvMSXScr12Engine, TKvMSXScr12InterlacedEngine>();
}

void InitKvSavePlatformMSX() {
  // The MSX modes are registered before the V9990 modes.
  RegisterDestEngines(MSXDestEngineClasses());
  RegisterDestEngines(V9990DestEngineClasses());
}

// ---------------------------------------------------------------------------
// V9990

void TKvBP16GrayScreen::SetPixel(int X, int Y, int AColor) {
  // The 5-bit gray value is repeated in all three 5-bit fields; for example, 31 gives 0x7FFF and 1
  // gives 0x0421.
  TKvBP16Screen::SetPixel(X, Y, AColor | AColor << 5 | AColor << 10);
}

// A dithering loop of its own over the full 15-bit level palette. For each pixel it finds the
// nearest level index, writes the preview colour and the screen word, then diffuses the scaled
// error. Rows run mirrored in turn when serpentine is on, and mirroring is reset on the image,
// preview and screen before returning.
std::unique_ptr<TKvBitmap24> TKvBD16Image::ConvertBD16(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                       TKvBP16Screen& AScreen, TKvPaletteRGB& ALevels) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  FErrorTotal = 0;
  const bool LGray = AOptions.UseAsGrayPalette;
  if (LGray) MakeGray();
  auto LResult = std::make_unique<TKvBitmap24>(FWidth, FHeight);
  // For example, ErrorDiffusion 90 passes 0.9 of each error on.
  const double LStrength = AOptions.ErrorDiffusion / 100.0;
  bool LMirror = false;
  for (int y = 0; y < FHeight; ++y) {
    SetMirror(LMirror);
    LResult->MirrorX = LMirror;
    AScreen.MirrorX = LMirror;
    for (int x = 0; x < FWidth; ++x) {
      // The abort flag is checked for every pixel, and Abort is called to leave the loop.
      if (Aborted(AAbort)) ::Abort();
      PKvPixel p = GetPixels(x, y);
      const int i = LGray ? ALevels.FindNearestByGray(*p) : ALevels.FindNearestByMetric(AOptions.ColorDiffMethod, *p);
      LResult->SetPixel(x, y, static_cast<int>(ALevels.GetRGBQuad(i)));
      // The level index packs red in bits 10..14, green in 5..9 and blue in 0..4. The screen word
      // swaps red and green, so index 0x7C00 (red 31) becomes 0x03E0.
      const int r = (i >> 10) & 31, g = (i >> 5) & 31, b = i & 31;
      AScreen.SetPixel(x, y, g << 10 | r << 5 | b);
      const TKvLinRGBColor o = p->GetLinRGB();
      TKvLinRGBColor c = ALevels.GetLinRGB(i);
      // In gray mode the error is measured against the level's gray, not its colour, to match the
      // gray-based nearest search.
      if (LGray) {
        const double l = ALevels.GetLinGray(i);
        c = TKvLinRGBColor{l, l, l};
      }
      DiffuseError(x, y, AOptions.DitherMethod,
                   TKvLinRGBColor{(o.R - c.R) * LStrength, (o.G - c.G) * LStrength, (o.B - c.B) * LStrength});
    }
    // The direction flips only after a whole row, so each row keeps one direction.
    if (AOptions.Serpentine) LMirror = !LMirror;
  }
  SetMirror(false);
  LResult->MirrorX = false;
  AScreen.MirrorX = false;
  return LResult;
}

void TKvBaseBPEngine::WriteG9b(std::unique_ptr<TKvStreamList>& AStreams, uint8_t ABitDepth, uint8_t AColorType,
                               TKvBitmapData& AScreen, const TKvPaletteRGB* ALevelPalette,
                               const TKvPalette256* APalette) {
  uint8_t LHeader[G9bHeaderSize];
  // The header gives the raw data size, which must equal the screen's bytes exactly or the file
  // would be inconsistent.
  const int LSize = InitG9bHeader(LHeader, ABitDepth, AColorType, AScreen.Width, AScreen.Height);
  if (static_cast<int64_t>(AScreen.Stride) * AScreen.Height != LSize) RaiseInternalError();
  const int LBlocks = (LSize + G9bBlockSize - 1) / G9bBlockSize;
  const int LDataOffset = G9bDataOffset(LHeader);
  // Room for the packed data however little packs: the data of a small
  // picture packs into more bytes than it has, and is then stored raw.
  const int LRoom = LBlocks < 256 ? G9bPackedRoom(LSize) : LSize;
  // The file is built whole before it joins the list.
  std::vector<uint8_t> LFile(static_cast<size_t>(LDataOffset) + static_cast<size_t>(LRoom), 0);
  std::memcpy(LFile.data(), LHeader, G9bHeaderSize);
  uint8_t* LPalette = LFile.data() + G9bPaletteOffset(LHeader);
  // Header byte 7 gives the number of palette entries. Entries beyond APalette, or every entry
  // when APalette is null, are written as zero. Level indexes are required whenever APalette is
  // given.
  for (int i = 0; i < LHeader[7]; ++i) {
    uint8_t r = 0, g = 0, b = 0;
    if (APalette && i < APalette->Count) {
      if (!ALevelPalette) RaiseInternalError();
      ALevelPalette->GetLevelIndexes(APalette->GetStdRGB(i), r, g, b);
    }
    LPalette[3 * i] = r;
    LPalette[3 * i + 1] = g;
    LPalette[3 * i + 2] = b;
  }
  uint8_t* LData = LFile.data() + LDataOffset;
  bool LRaw = true;
  if (LBlocks < 256) {
    const int n = CompressG9bData(AScreen.Data, LSize, LData, LRoom);
    // The packed form is kept only when it is smaller: byte 12 marks it, and the header size is
    // set to the packed length.
    if (n < LSize) {
      LFile[12] = 1;
      SetG9bDataSize(LFile.data(), n);
      LRaw = false;
    }
  }
  // The raw copy is made whenever packing was skipped or did not help.
  if (LRaw && LSize > 0) std::memcpy(LData, AScreen.Data, static_cast<size_t>(LSize));
  // The file is cut to the data size the header now holds, which is either the packed or the raw
  // length.
  LFile.resize(static_cast<size_t>(LDataOffset) + static_cast<size_t>(GetG9bDataSize(LFile.data())));
  if (!AStreams) AStreams = std::make_unique<TKvStreamList>();
  // The stream is created at its final size and filled in one copy.
  TKvStream* LStream = AStreams->NewStream("g9b", static_cast<int>(LFile.size()));
  std::memcpy(LStream->GetMemory(), LFile.data(), LFile.size());
}

TKvBaseBPEngineUI::TKvBaseBPEngineUI(TKvDestEngineOptions* AOptions, TKvPaletteModeSet AModes, int ADestColumns,
                                     int ADestRows)
    : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection();
  // An empty mode set leaves out the whole palette section; columns of zero or less leave out both
  // palette strips.
  if (AModes != TKvPaletteModeSet{}) {
    AddPaletteSeparator();
    AddPaletteModeSection(AModes);
    if (ADestColumns > 0) {
      AddDestPalette(ADestColumns, ADestRows, true);
      AddFixedPaletteSection(16, 1);
    }
  }
  AddDitheringSection(false);
}

void TKvBaseBPEngineUI::CheckOptions(IKvPanelControls& AControls) {
  TKvDestEngineUIEx::CheckOptions(AControls);
  bool LGood = true;
  try {
    // Any Exception raised by RefuseSizeNotTaken marks both size edits as not good; on success
    // they are marked good.
    GetOptions()->RefuseSizeNotTaken(AControls.GetValue(pcWidthEdit), AControls.GetValue(pcHeightEdit));
  } catch (const Exception&) {
    LGood = false;
  }
  for (TKvControlId id : {pcWidthEdit, pcHeightEdit}) AControls.SetBackground(id, LGood, LGood ? 0 : 0xF7A0A5);
}

TKvBPEngineOptions::TKvBPEngineOptions() { SetPixelAspect(pa1p138_1); }

TKvBP2EngineOptions::TKvBP2EngineOptions() {
  SetErrorDiffusion(80);
  SetPaletteMode(pmColorBright);
}
TKvBP4EngineOptions::TKvBP4EngineOptions() { SetPaletteMode(pmColor); }
TKvBP6EngineOptions::TKvBP6EngineOptions() { SetPaletteMode(pmColor); }
TKvBD8EngineOptions::TKvBD8EngineOptions() { SetPaletteMode(pmColor); }
TKvBYKJEngineOptions::TKvBYKJEngineOptions() { SetPaletteType(ptMSXYJK); }
TKvBYUVEngineOptions::TKvBYUVEngineOptions() { SetPaletteType(ptMSXYUV); }
TKvBD16EngineOptions::TKvBD16EngineOptions() { SetPaletteMode(pmColor); }

// Chooses DestColumns × DestRows colours from the 15-bit levels, renders them to the caller's
// screen, and writes a G9B file with the options palette as its palette.
std::unique_ptr<TKvBitmap> ConvertBPPalette(TKvConvertArgs& AArgs, TKvBitmapData& AScreen, const TKvBPPanel& APanel) {
  TKvDestEngineOptions& options = AArgs.Options;
  bool* abort = AArgs.Abort;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, APanel.Modes);
  auto levels = TKvPaletteRGB::CreateType(ptRGB555, mode == pmGray);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256 primaries;
  // In bright mode the choice is limited to the primaries built from the 15-bit levels.
  if (mode == pmColorBright) primaries.FillNearestGBR16(levels.get());
  TKvPalette& colors = mode == pmColorBright ? static_cast<TKvPalette&>(primaries) : *levels;
  auto preview = TKvDestEngine::ConvertChosenColors(abort, image, &AScreen, levels->GrayPalette.get(), colors,
                                                    APanel.DestColumns * APanel.DestRows, options);
  TKvBaseBPEngine::WriteG9b(AArgs.Streams, static_cast<uint8_t>(APanel.BitDepth), 0, AScreen, levels.get(),
                            options.GetPalette());
  return preview;
}

std::unique_ptr<TKvBitmap> TKvBD8Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor));
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256 direct;
  BuildV9990Palette(direct);
  // Every code but 0 (black): the pixel data never holds the byte 0.
  const auto msx332 = TKvPaletteRGB::CreateMSX332();
  TKvPalette256& result = *options.GetPalette();
  result.AssignColors(msx332.get());
  result.Delete(0);
  TKvBP8Screen screen(AArgs.Bitmap.GetWidth(), AArgs.Bitmap.GetHeight());
  std::unique_ptr<TKvBitmap> preview;
  if (mode == pmBlackWhite) {
    // The dark colour is the V9990 colour nearest to the result colour nearest black; light is
    // code 255.
    const int dark = direct.FindNearest(result.GetLinRGB(result.FindNearest(LinRGBBlack)));
    preview = image.ConvertBW(AArgs.Abort, options, &screen, &direct, dark, 255);
  } else {
    if (mode == pmGray) {
      // The four blue levels as grays, each replaced by its nearest colour.
      TKvPalette256 grays;
      for (int i = 0; i < 4; ++i) {
        const uint8_t v = msx332->GetStdRGB(i).B;
        TKvColor c;
        c.InitStdRGB(StdRGBColor(v, v, v));
        // Each gray is replaced by the nearest result colour, so gray mode still produces only
        // nonzero codes.
        const int n = result.FindNearest(c.GetLinRGB());
        grays.AddStdRGB(result.GetStdRGB(n));
      }
      result.Assign(&grays);
      options.SetUseAsGrayPalette(true);
    }
    preview = image.ConvertIndexed(AArgs.Abort, options, &screen, result, &direct);
  }
  // G9B colour type 64 with no palette: the codes are direct colours.
  WriteG9b(AArgs.Streams, 8, 64, screen, nullptr, nullptr);
  return preview;
}

namespace {

// The YJK-type modes: the picture as groups of TImage's formula, stored as
// G9B colour type AColorType.
template <class TImage>
std::unique_ptr<TKvBitmap> ConvertBPGroups(TKvConvertArgs& AArgs, uint8_t AColorType) {
  // Renders groups with TImage into an 8-bit screen and writes them as a G9B file of colour type
  // AColorType with no palette.
  TImage image(AArgs.Bitmap);
  TKvBP8Screen screen(AArgs.Bitmap.GetWidth(), AArgs.Bitmap.GetHeight());
  auto preview = image.Convert(AArgs.Abort, &AArgs.Progress, AArgs.Options, &screen);
  TKvBaseBPEngine::WriteG9b(AArgs.Streams, 8, AColorType, screen, nullptr, nullptr);
  return preview;
}

}  // namespace

// YJK groups are stored as colour type 128 and YUV groups as colour type 192.
std::unique_ptr<TKvBitmap> TKvBYKJEngine::Convert(TKvConvertArgs& AArgs) { return ConvertBPGroups<TKvYJKImage>(AArgs, 128); }
std::unique_ptr<TKvBitmap> TKvBYUVEngine::Convert(TKvConvertArgs& AArgs) { return ConvertBPGroups<TKvYUVImage>(AArgs, 192); }

std::unique_ptr<TKvBitmap> TKvBD16Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TBitmap32& bitmap = AArgs.Bitmap;
  // Only gray and colour are accepted: this mode has no black-and-white conversion.
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmGray, pmColor));
  auto levels = TKvPaletteRGB::CreateType(ptRGB555, mode == pmGray);
  std::unique_ptr<TKvBitmap> preview;
  if (mode == pmGray) {
    TKvImage image(bitmap);
    TKvBP16GrayScreen screen(bitmap.GetWidth(), bitmap.GetHeight());
    options.SetUseAsGrayPalette(true);
    // Gray converts through the gray level palette. The gray screen repeats each 5-bit gray into
    // all three fields, so the file stays a plain 16-bit colour image.
    preview = image.ConvertIndexed(AArgs.Abort, options, &screen, *levels->GrayPalette, nullptr);
    WriteG9b(AArgs.Streams, 16, 0, screen, nullptr, nullptr);
  } else {
    TKvBD16Image image(bitmap);
    TKvBP16Screen screen(bitmap.GetWidth(), bitmap.GetHeight());
    // Colour uses ConvertBD16's own dithering loop over the full 15-bit level palette.
    preview = image.ConvertBD16(AArgs.Abort, options, screen, *levels);
    WriteG9b(AArgs.Streams, 16, 0, screen, nullptr, nullptr);
  }
  return preview;
}

const std::vector<const TKvDestEngineClass*>& V9990DestEngineClasses() {
  // There are seven V9990 mode classes, registered after the MSX list.
  return DestEngineClasses<TKvBP2Engine, TKvBP4Engine, TKvBP6Engine, TKvBD8Engine, TKvBYKJEngine, TKvBYUVEngine,
                           TKvBD16Engine>();
}
