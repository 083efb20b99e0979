/*
 * Converts a picture into ZX Spectrum screen data: the shared screens, the attribute candidate
 * lists and the cell images used by the platform's modes. Single-frame modes go through
 * ConvertZxColorCells, where TKvSpectrumZxColorImage picks one paper/ink pair per cell from
 * ZxCellPairTable slices and writes the bitmap bits and attribute bytes. Gigascreen modes run
 * Convert, then BeginGiga, then ConvertCells, which walks the cells row by row. For each cell it
 * picks the best two-frame candidate from TKvZxSpectrumGigascreenPaletteList, possibly searched
 * ahead in parallel. RenderCell then dithers the cell, rewrites it in canonical attributes where
 * ChooseZxGigaNormalCell finds them, and orders its frames to balance flicker. FPaletteList,
 * FAhead and FWorkOptions live only for one ConvertCells call.
 */
#include "platforms/KvSavePlatformZxSpectrumCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "core/KvColorDistance.h"
#include "core/KvDither.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvThreadJobLoop.h"
#include "core/KvStream.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screens

TKvZxSpectrumColorScreen::TKvZxSpectrumColorScreen(void* AData) : TKvCellScreen(256, 192, AData) {}

// A set bit reads as 1 (ink), a clear bit as 0 (paper).
int TKvZxSpectrumColorScreen::GetPixel(int X, int Y) { return ZxBitmapPixel(Data, MX(X), Y); }

// Any nonzero colour index sets the bit; only index 0 clears it.
void TKvZxSpectrumColorScreen::SetPixel(int X, int Y, int AColor) { PutZxBitmapPixel(Data, MX(X), Y, AColor != 0); }

TKvZxSpectrumBWScreen::TKvZxSpectrumBWScreen(void* AData) : TKvScreen1(256, 192, AData) {}

// Inverted storage: index 0 is kept as a set bit and index 1 as a clear bit, and the XOR here
// undoes it so that GetPixel returns what SetPixel was given.
int TKvZxSpectrumBWScreen::GetPixel(int X, int Y) { return ZxBitmapPixel(Data, MX(X), Y) ^ 1; }

void TKvZxSpectrumBWScreen::SetPixel(int X, int Y, int AColor) { PutZxBitmapPixel(Data, MX(X), Y, AColor == 0); }

// Attributes follow the bitmap at ZxBitmapSize, 32 bytes per cell row; for example cell (3, 2) is
// byte ZxBitmapSize + 67 before the column mapping.
int TKvZxSpectrumColorScreen::GetAttr(int CellX, int CellY) { return Data[ZxBitmapSize + CellY * 32 + MCX(CellX)]; }

void TKvZxSpectrumColorScreen::SetAttr(int CellX, int CellY, int AAttr) {
  // Only the low 8 bits of AAttr are kept.
  Data[ZxBitmapSize + CellY * 32 + MCX(CellX)] = static_cast<uint8_t>(AAttr);
}

// Unpacks the Spectrum row order: row y's 32 bytes are read from ZxRowOffset(y) and stored at y *
// 32, so 192 rows fill the bitmap area linearly. The attribute block after the bitmap is then
// copied unchanged.
void TKvZxSpectrumMulticolor1Screen::CopyLinearFrom(TKvZxSpectrumColorScreen& AScreen) {
  for (int y = 0; y < 192; ++y) std::memcpy(Data + y * 32, AScreen.Data + ZxRowOffset(y), 32);
  std::memcpy(Data + ZxBitmapSize, AScreen.Data + ZxBitmapSize, ZxBitmapSize);
}

// Width and height come from the caller (the options' picture size), not a fixed 256x192.
TKvZxSpectrumMultiColor1InterlacedScreen::TKvZxSpectrumMultiColor1InterlacedScreen(int AWidth, int AHeight,
                                                                                   void* AData)
    : TKvCellScreen(AWidth, AHeight, AData) {}

int TKvZxSpectrumMultiColor1InterlacedScreen::GetPixel(int, int) { return 0; }

void TKvZxSpectrumMultiColor1InterlacedScreen::SetPixel(int X, int Y, int AColor) {
  // Even picture rows go to the first 12288-byte screen, odd rows to the second, each at row Y >>
  // 1; for example Y = 5 is row 2 of the second screen.
  PutZxBitmapPixel(Data + (Y & 1) * 12288, MX(X), Y >> 1, AColor != 0);
}

int TKvZxSpectrumMultiColor1InterlacedScreen::GetAttr(int, int) { return 0; }

// Attribute rows are split by parity like the pixel rows and placed with ZxRowOffset, so each
// screen holds one attribute per 8x1 cell in bitmap row order. Mirroring is applied here directly
// as 31 - CellX. For example, CellY = 3 and CellX = 4 unmirrored is byte 12288 + ZxBitmapSize +
// ZxRowOffset(1) + 4.
void TKvZxSpectrumMultiColor1InterlacedScreen::SetAttr(int CellX, int CellY, int AAttr) {
  const int cx = MirrorX ? 31 - CellX : CellX;
  Data[(CellY & 1) * 12288 + ZxBitmapSize + ZxRowOffset(CellY >> 1) + cx] = static_cast<uint8_t>(AAttr);
}

// ---------------------------------------------------------------------------
// Candidate lists

namespace {

// Both indices are narrowed to uint8_t; the table only uses colour indices 0..15.
constexpr TZxCellPair MakePair(int a, int b) { return {static_cast<uint8_t>(a), static_cast<uint8_t>(b)}; }

// The same and the rising pairs of the 8 dark colours, then of the 8 bright
// ones; the gray pairs; the gray pairs without a flash.
constexpr std::array<TZxCellPair, ZxCellPairCount> BuildZxCellPairTable() {
  // Layout by index: per base 8 equal pairs and 28 rising pairs, 36 in all, so dark is 0..35 and
  // bright 36..71. Then come 5 gray pairs at 72..76 and 6 gray no-flash pairs at 77..82, which
  // gives n = 83 entries.
  std::array<TZxCellPair, ZxCellPairCount> table{};
  int n = 0;
  for (int base : {0, 8}) {
    for (int i = 0; i < 8; ++i) table[n++] = MakePair(base + i, base + i);
    for (int i = 0; i < 8; ++i)
      for (int j = i + 1; j < 8; ++j) table[n++] = MakePair(base + i, base + j);
  }
  for (auto p : {MakePair(0, 0), MakePair(0, 7), MakePair(7, 7), MakePair(8, 15), MakePair(15, 15)}) table[n++] = p;
  // Unlike the gray list above, these pairs mix dark and bright indices, such as 0 with 15 and 7
  // with 15.
  for (auto p : {MakePair(0, 0), MakePair(0, 7), MakePair(0, 15), MakePair(7, 7), MakePair(7, 15), MakePair(15, 15)})
    table[n++] = p;
  return table;
}

// AFirst and ALast are inclusive indices into ZxCellPairTable; each pair becomes one paper/ink
// candidate.
void AddPairs(TKvCellPaletteList& AList, TKvPalette256& APalette, int AFirst, int ALast) {
  for (int i = AFirst; i <= ALast; ++i)
    AList.Add(std::make_unique<TKvCellPaperIncPalette>(APalette, ZxCellPairTable[i].First, ZxCellPairTable[i].Second));
}

}  // namespace

// Filled once at start-up from the constexpr builder.
const std::array<TZxCellPair, ZxCellPairCount> ZxCellPairTable = BuildZxCellPairTable();

// Dark-only and forced-bright usage both take the dark pairs 0..35, bright-only takes 36..71, and
// any other usage takes all 72. The forced bright bit is added later, in SetCellAttr and
// SetResultPixel.
TKvZxSpectrumColorPaletteList::TKvZxSpectrumColorPaletteList(TKvColorUsage AColorUsage, TKvPalette256& APalette) {
  if (AColorUsage == cuDarkOnly || AColorUsage == cuDarkOnlyForceBright)
    AddPairs(*this, APalette, 0, 35);
  else if (AColorUsage == cuBrightOnly)
    AddPairs(*this, APalette, 36, 71);
  else
    AddPairs(*this, APalette, 0, 71);
}

// The colour usage is ignored: gray conversion always offers the five gray pairs 72..76.
TKvZxSpectrumGrayPaletteList::TKvZxSpectrumGrayPaletteList(TKvColorUsage, TKvPalette256& APalette) {
  AddPairs(*this, APalette, 72, 76);
}

// Builds every pair of the 16 indices: 16 equal pairs plus 120 rising pairs, 136 candidates. Dark
// and bright colours may share a pair here.
TKvZxSpectrumColorNoFlashPaletteList::TKvZxSpectrumColorNoFlashPaletteList(TKvPalette256& APalette) {
  for (int i = 0; i < 16; ++i) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, i));
  for (int i = 0; i < 16; ++i)
    for (int j = i + 1; j < 16; ++j) Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, j));
}

// The six no-flash gray pairs, table entries 77..82.
TKvZxSpectrumGrayNoFlashPaletteList::TKvZxSpectrumGrayNoFlashPaletteList(TKvPalette256& APalette) {
  AddPairs(*this, APalette, 77, 82);
}

// ---------------------------------------------------------------------------
// Cell image

std::unique_ptr<TKvBitmap> TKvSpectrumZxColorImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                            TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  // Stored before the base conversion because Prepare, CreatePaletteList, SetCellAttr and
  // SetResultPixel all read ColorUsage.
  ColorUsage = AOptions.ColorUsage;
  return TKvCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
}

std::unique_ptr<TKvBitmap> TKvSpectrumZxColorImage::ConvertGray(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                TKvDestProgress* AProgress,
                                                                TKvCellScreen* ATarget) {
  // Dark-and-bright usage keeps SetCellAttr and SetResultPixel from forcing the bright bit in gray
  // mode.
  AOptions.SetUseAsGrayPalette(true);
  ColorUsage = cuDarkAndBright;
  return TKvCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
}

// Index 7 is the normal white of the 16-colour palette, the brightest colour the dark pairs can
// show.
void TKvSpectrumZxColorImage::Prepare() {
  // Without bright colours nothing above normal white can be shown: scale
  // the picture down instead of clipping it.
  if (!FGrayMode && (ColorUsage == cuDarkOnly || ColorUsage == cuDarkOnlyForceBright))
    LimitGray(FPalette->GetLinGray(7));
}

// The preview holds the 16 palette indices, as SetResultPixel writes IndexA or IndexB, shifted by
// 8 when bright is forced.
std::unique_ptr<TKvBitmap> TKvSpectrumZxColorImage::CreateResult() {
  return std::make_unique<TKvBitmap4>(GetWidth(), GetHeight(), FPalette);
}

// Gray mode gets the five gray pairs, otherwise the colour list for the current ColorUsage.
TKvCellPaletteList* TKvSpectrumZxColorImage::CreatePaletteList() {
  if (FGrayMode) return new TKvZxSpectrumGrayPaletteList(ColorUsage, *FPalette);
  return new TKvZxSpectrumColorPaletteList(ColorUsage, *FPalette);
}

// Paper goes in bits 3..5, ink in bits 0..2, and bit 6 is bright. For example, paper 9 and ink 2
// give (72 & 0x38) | 2 = 10, and since 9 > 7 the bright bit makes it 74 (0x4A).
void TKvSpectrumZxColorImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY,
                                          TKvCellPalette* ACellPalette) {
  // Without a target screen nothing is written; the preview is still produced.
  if (!ATarget) return;
  const int paper = ACellPalette->IndexA, ink = ACellPalette->IndexB;
  int attr = ((paper << 3) & 0x38) | (ink & 7);
  if (ink > 7 || paper > 7 || ColorUsage == cuDarkOnlyForceBright) attr |= 0x40;
  ATarget->SetAttr(ACellX, ACellY, attr);
}

void TKvSpectrumZxColorImage::SetResultPixel(TKvBitmap* AResult, int X, int Y, TKvCellPalette* ACellPalette,
                                             int AIndex) {
  // Pixel index 1 is ink (IndexB); every other index is paper (IndexA).
  int c = AIndex == 1 ? ACellPalette->IndexB : ACellPalette->IndexA;
  // The forced bright bit shows the bright colour on the machine.
  if (ColorUsage == cuDarkOnlyForceBright && c < 8) c += 8;
  AResult->SetPixel(X, Y, c);
}

// Passes the 0/1 index straight on, so ink sets the bit on a colour screen.
void TKvSpectrumZxColorImage::SetTargetPixel(TKvCellScreen* ATarget, int X, int Y, TKvCellPalette*, int AIndex) {
  if (ATarget) ATarget->SetPixel(X, Y, AIndex);
}

// The cells are always 8 pixels wide and ACellHeight rows tall. The full palette is built before
// converting; in gray mode the subset palette is built after the conversion, so the options end up
// holding what UpdatePalette would build for gray.
std::unique_ptr<TKvBitmap> ConvertZxColorCells(bool* AAbort, TBitmap32& ABitmap, int ACellHeight,
                                               TKvDestEngineOptions& AOptions, TKvDestProgress& AProgress,
                                               TKvCellScreen& ATarget) {
  TKvSpectrumZxColorImage image(8, ACellHeight, ABitmap);
  AOptions.BuildZxPalette();
  if (AOptions.PaletteMode == pmGray) {
    auto result = image.ConvertGray(AAbort, AOptions, &AProgress, &ATarget);
    AOptions.BuildZxPaletteSubset();
    return result;
  }
  return image.Convert(AAbort, AOptions, &AProgress, &ATarget);
}

// ---------------------------------------------------------------------------
// Multicolour engines

TKvZxSpectrumColorEngineOptions::TKvZxSpectrumColorEngineOptions() {
  // Linear colour palette, colour mode and 90 % error diffusion by default.
  SetPaletteType(ptColoredLinear);
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
}

// Gray mode uses the palette subset, every other mode the full palette; this matches what
// ConvertZxColorCells leaves behind.
void TKvZxSpectrumColorEngineOptions::UpdatePalette() {
  if (PaletteMode == pmGray)
    BuildZxPaletteSubset();
  else
    BuildZxPalette();
}

// Multicolour cells are small, so error is not limited inside or at the edge of a cell, and
// Jarvis–Judice–Ninke diffusion is the default.
TKvZxSpectrumMultiColor1EngineOptions::TKvZxSpectrumMultiColor1EngineOptions() {
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
}

TKvZxSpectrumMultiColor1EngineInterlacedOptions::TKvZxSpectrumMultiColor1EngineInterlacedOptions() {
  // The interlaced multicolour picture has twice the rows in the same height, hence the 2:1 pixel
  // aspect.
  SetPixelAspect(pa2_1);
}

// Adds the position, palette, colour usage and dithering sections in that order. It then ties the
// colour usage label and combo to entry AColorEntry of the mode combo.
void AddZxColorPanel(TKvDestEngineUIEx& APanel, TKvPaletteModeSet AModes, int AColorEntry, bool ABlockLimits) {
  APanel.AddPositionSection();
  APanel.AddZxPaletteSection(AModes);
  APanel.AddColorUsageSection(true);
  APanel.AddDitheringSection(ABlockLimits);
  APanel.AddRelated(pcModeCombo, AColorEntry, pcColorUsageLabel, false);
  APanel.AddRelated(pcModeCombo, AColorEntry, pcColorUsageCombo, false);
}

TKvZxSpectrumMultiColorEngineUI::TKvZxSpectrumMultiColorEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddZxColorPanel(*this, PaletteModes(pmGray, pmColor), 1, true);
}

void AddZxColorUsageAndDithering(TKvDestEngineUIEx& APanel) {
  APanel.AddColorUsageSection(true);
  APanel.AddDitheringSection(true);
  // The colour usage means something only in colour; black and white has no
  // cells whose error could be limited.
  APanel.AddRelated(pcModeCombo, 2, pcColorUsageLabel, false);
  APanel.AddRelated(pcModeCombo, 2, pcColorUsageCombo, false);
  APanel.AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
  APanel.AddRelated(pcModeCombo, 0, pcLimitBoundaryCheckBox, true);
}

// Writes two streams from one conversion. "mlt" holds the screen in Spectrum row order as
// converted, and "mc" holds the same bitmap in linear row order with the attributes copied
// unchanged. The returned bitmap is the preview.
std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiColor1Engine::Convert(TKvConvertArgs& AArgs) {
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvStream* mlt = AArgs.Streams->NewStream("mlt", 12288);
  TKvZxSpectrumColorScreen screen(mlt->GetMemory());
  auto result = ConvertZxColorCells(AArgs, screen);
  screen.MirrorX = false;
  TKvStream* mc = AArgs.Streams->NewStream("mc", 12288);
  TKvZxSpectrumMulticolor1Screen linear(mc->GetMemory());
  linear.CopyLinearFrom(screen);
  return result;
}

// The 24576-byte "lce" stream is the two 12288-byte halves that the interlaced screen splits rows
// and attribute rows into.
std::unique_ptr<TKvBitmap> TKvZxSpectrumMultiColor1InterlacedEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvStream* lce = AArgs.Streams->NewStream("lce", 24576);
  TKvZxSpectrumMultiColor1InterlacedScreen screen(options.GetWidth(), options.GetHeight(), lce->GetMemory());
  return ConvertZxColorCells(AArgs, screen);
}

// ---------------------------------------------------------------------------
// Gigascreen candidates

TKvZxSpectrumGigascreenPalette::TKvZxSpectrumGigascreenPalette(TKvPalette256& AMixPalette)
    : TKvCellPalette(), MixPalette(&AMixPalette) {}

// Builds the colours one pair of attributes can show. Code 0 is paper/paper, 1 paper then ink, 2
// ink then paper and 3 ink/ink, and each reads mix entry first * 16 + second. Skipped entries are
// dropped. For example, Setup(0, 7, 0, 7) reads entries 0, 7, 112 and 119; if 7 and 112 have the
// same colour, code 2 merges into code 1 and three colours remain.
void TKvZxSpectrumGigascreenPalette::Setup(int APaper1, int AInk1, int APaper2, int AInk2) {
  Paper1 = APaper1;
  Ink1 = AInk1;
  Paper2 = APaper2;
  Ink2 = AInk2;
  IndexA = APaper1;
  IndexB = AInk1;
  Palette->Clear();
  const int entries[4] = {APaper1 * 16 + APaper2, APaper1 * 16 + AInk2, AInk1 * 16 + APaper2, AInk1 * 16 + AInk2};
  for (int code = 0; code < 4; ++code) {
    const TKvColor& m = MixPalette->Colors[entries[code]];
    if (m.Skip) continue;
    // Equal colours merge: the first combination that shows one keeps it.
    if (Palette->IndexOfStdRGB(m.GetStdRGB()) >= 0) continue;
    const int k = Palette->AddColor(m);
    Palette->Colors[k].Skip = false;
    Codes[k] = code;
    Entries[k] = entries[code];
  }
  Palette->UpdateCache();
  const int n = Palette->Count;
  // Keys are the colours as RGB quads, zero past the count, sorted over the used ones. This gives
  // an order-free signature for SameColors, ContainsColors and the list's duplicate check.
  for (int k = 0; k < 4; ++k) Keys[k] = k < n ? Palette->GetRGBQuad(k) : 0;
  std::sort(Keys, Keys + n);
  // lo starts at 1 and hi at 0, so the range is the per-channel spread of the colours; with no
  // colour at all it would be {-1, -1, -1}.
  TKvLinRGBColor lo{1, 1, 1}, hi{0, 0, 0};
  for (int k = 0; k < n; ++k) {
    const TKvLinRGBColor& c = Palette->GetLinRGB(k);
    lo = {std::min(lo.R, c.R), std::min(lo.G, c.G), std::min(lo.B, c.B)};
    hi = {std::max(hi.R, c.R), std::max(hi.G, c.G), std::max(hi.B, c.B)};
  }
  Range = {hi.R - lo.R, hi.G - lo.G, hi.B - lo.B};
}

// Equal when the counts match and the sorted keys match one for one.
bool TKvZxSpectrumGigascreenPalette::SameColors(const TKvZxSpectrumGigascreenPalette& AOther) const {
  if (Palette->Count != AOther.Palette->Count) return false;
  for (int k = 0; k < Palette->Count; ++k)
    if (Keys[k] != AOther.Keys[k]) return false;
  return true;
}

// True when every colour of AOther is among this set's colours; the order of either does not
// matter.
bool TKvZxSpectrumGigascreenPalette::ContainsColors(const TKvZxSpectrumGigascreenPalette& AOther) const {
  const uint32_t* end = Keys + Palette->Count;
  for (int k = 0; k < AOther.Palette->Count; ++k)
    if (std::find(Keys, end, AOther.Keys[k]) == end) return false;
  return true;
}

TKvZxSpectrumGigascreenPaletteList::TKvZxSpectrumGigascreenPaletteList(TKvColorUsage AColorUsage,
                                                                       TKvPalette256& AMixPalette,
                                                                       bool ASameAttributes)
    : FMixPalette(&AMixPalette) {
  // Each group gives the bases of the frame-1 and frame-2 colours: dark/dark, dark/bright (only
  // with both allowed) and bright/bright. Each frame's attribute keeps both of its colours on one
  // side of 8, since one attribute has one bright bit.
  std::vector<std::pair<int, int>> groups;
  if (AColorUsage == cuDarkAndBright || AColorUsage == cuDarkOnly || AColorUsage == cuDarkOnlyForceBright)
    groups.push_back({0, 0});
  if (AColorUsage == cuDarkAndBright) groups.push_back({0, 8});
  if (AColorUsage == cuDarkAndBright || AColorUsage == cuBrightOnly) groups.push_back({8, 8});
  // What a candidate is compared by: its colour count and sorted colours.
  struct TFound {
    TKvZxGigaCandidate Candidate;
    int Entries[4];
    // Key[0] is the colour count and Key[1..4] the sorted colours, the same signature as the
    // trial's Keys.
    std::array<uint32_t, 5> Key;
  };
  std::vector<TFound> found;
  // Only the first attribute set offered for a given colour set is kept; later ones that show the
  // same colours are ignored.
  std::set<std::array<uint32_t, 5>> seen;
  TKvZxSpectrumGigascreenPalette trial(AMixPalette);
  auto offer = [&](int p1, int k1, int p2, int k2) {
    trial.Setup(p1, k1, p2, k2);
    const int n = trial.GetColorCount();
    // Sets whose every mix entry is skipped give no candidate.
    if (n == 0) return;
    const std::array<uint32_t, 5> key{static_cast<uint32_t>(n), trial.Keys[0], trial.Keys[1], trial.Keys[2],
                                      trial.Keys[3]};
    if (!seen.insert(key).second) return;
    TFound f{};
    f.Candidate = TKvZxGigaCandidate{p1, k1, p2, k2, n, {0, 0, 0, 0}, trial.Range};
    for (int k = 0; k < n; ++k) f.Entries[k] = trial.Entries[k];
    f.Key = key;
    found.push_back(f);
  };
  for (const auto& [b1, b2] : groups) {
    // With same attributes (safe mode) both frames use one paper/ink pair: 36 sets per group.
    // Otherwise every frame-1 pair meets every frame-2 pair, 36 × 36 = 1296 per group before
    // duplicates go.
    if (ASameAttributes) {
      for (int p = b1; p <= b1 + 7; ++p)
        for (int k = b1 + 7; k >= p; --k) offer(p, k, p, k);
      continue;
    }
    for (int p1 = b1; p1 <= b1 + 7; ++p1)
      for (int k1 = p1; k1 <= b1 + 7; ++k1)
        for (int p2 = b2 + 7; p2 >= b2; --p2)
          for (int k2 = b2 + 7; k2 >= p2; --k2) offer(p1, k1, p2, k2);
  }
  // More colours first; equal counts keep their order, so that the search,
  // which keeps the first of equal scores, prefers candidates with more.
  std::stable_sort(found.begin(), found.end(),
                   [](const TFound& a, const TFound& b) { return a.Candidate.Count > b.Candidate.Count; });
  // A candidate whose colours an earlier, richer one offers adds nothing.
  auto contains = [](const TFound& a, const TFound& b) {
    // Checks that every colour of b is among the used colours of a, using the key layout above.
    const uint32_t* end = a.Key.data() + 1 + a.Key[0];
    for (uint32_t k = 1; k <= b.Key[0]; ++k)
      if (std::find(a.Key.data() + 1, end, b.Key[k]) == end) return false;
    return true;
  };
  std::vector<bool> dropped(found.size(), false);
  // After the stable sort every richer candidate comes before i, so each one is tested against all
  // earlier candidates with more colours. Containment is transitive, so testing against an already
  // dropped candidate gives the same answer.
  for (size_t i = found.size(); i-- > 0;)
    for (size_t j = 0; j < i; ++j)
      if (found[j].Key[0] > found[i].Key[0] && contains(found[j], found[i])) {
        dropped[i] = true;
        break;
      }
  // Slots number the distinct mix entries used by kept candidates in first-seen order.
  // FindBestCandidate can then measure each pixel once per slot, not once per candidate colour;
  // mix entries are 0..255, hence 256 places.
  int slotOf[256];
  std::fill(std::begin(slotOf), std::end(slotOf), -1);
  for (size_t i = 0; i < found.size(); ++i) {
    if (dropped[i]) continue;
    TFound& f = found[i];
    for (int k = 0; k < f.Candidate.Count; ++k) {
      const int e = f.Entries[k];
      if (slotOf[e] < 0) {
        slotOf[e] = static_cast<int>(FMixEntries.size());
        FMixEntries.push_back(e);
      }
      f.Candidate.Slots[k] = slotOf[e];
      // The union palette gathers every colour any kept candidate shows; it becomes the palette of
      // the 8-bit preview.
      FUnion.AddUniqueStdRGB(AMixPalette.GetStdRGB(e));
    }
    FCandidates.push_back(f.Candidate);
  }
  // Sorted by gray; RenderCell finds colours in it by value, not by position.
  FUnion.SortByGray(0);
  FUnion.UpdateCache();
}

// ---------------------------------------------------------------------------
// Two-frame screen

TKvZxSpectrumGigascreenScreen::TKvZxSpectrumGigascreenScreen(void* AData) : TKvCellGigaScreen(256, 192, AData) {}

// AOffset selects which bitmap in Data is read: FBitmap1 for frame 1, FBitmap2 for frame 2.
int TKvZxSpectrumGigascreenScreen::GetBit(int AOffset, int X, int Y) { return ZxBitmapPixel(Data + AOffset, MX(X), Y); }

void TKvZxSpectrumGigascreenScreen::SetBit(int AOffset, int X, int Y, int AColor) {
  PutZxBitmapPixel(Data + AOffset, MX(X), Y, AColor != 0);
}

int TKvZxSpectrumGigascreenScreen::GetPixel(int X, int Y) { return GetBit(FBitmap1, X, Y); }
void TKvZxSpectrumGigascreenScreen::SetPixel(int X, int Y, int AColor) { SetBit(FBitmap1, X, Y, AColor); }
int TKvZxSpectrumGigascreenScreen::GetPixel2(int X, int Y) { return GetBit(FBitmap2, X, Y); }
void TKvZxSpectrumGigascreenScreen::SetPixel2(int X, int Y, int AColor) { SetBit(FBitmap2, X, Y, AColor); }

// Frame 1 attributes start at FAttr1 and frame 2 at FAttr2, 32 bytes per cell row in each block.
int TKvZxSpectrumGigascreenScreen::GetAttr(int CellX, int CellY) { return Data[FAttr1 + CellY * 32 + MCX(CellX)]; }
void TKvZxSpectrumGigascreenScreen::SetAttr(int CellX, int CellY, int AAttr) {
  Data[FAttr1 + CellY * 32 + MCX(CellX)] = static_cast<uint8_t>(AAttr);
}
int TKvZxSpectrumGigascreenScreen::GetAttr2(int CellX, int CellY) { return Data[FAttr2 + CellY * 32 + MCX(CellX)]; }
void TKvZxSpectrumGigascreenScreen::SetAttr2(int CellX, int CellY, int AAttr) {
  Data[FAttr2 + CellY * 32 + MCX(CellX)] = static_cast<uint8_t>(AAttr);
}

// ---------------------------------------------------------------------------
// Canonical attributes of a cell of few colours

bool ChooseZxGigaNormalCell(const TKvZxGigaCellColors& AColors, const TKvPalette256& APureColors,
                            const TKvPalette256& AMixPalette, TKvColorUsage AColorUsage, bool AShortcuts,
                            const TKvStdRGBColor& AGrayMix7, const TKvStdRGBColor& AGrayMix15, int (&AChoice)[4]) {
  // Given the distinct pure colours of each frame and the mixes a dithered cell shows, finds a
  // fixed paper/ink choice for both frames (paper1, ink1, paper2, ink2). It returns false when the
  // cell has no such form and raises when the colours cannot be encoded at all. After the swap a
  // cell with two colours in one frame and one in the other always has its single colour in F.
  const TKvPalette256* F = &AColors.First;
  const TKvPalette256* S = &AColors.Second;
  if (F->Count == 2 && S->Count == 1) std::swap(F, S);
  // Maps a frame colour to its pure index 0..15.
  auto index = [&](const TKvPalette256* p, int k) { return APureColors.LocateStdRGB(p->GetStdRGB(k)); };
  // Black is found as colour 0; next to a bright colour it has to be the
  // bright black of a bright attribute.
  auto adjust = [](int& x, int y) {
    // x = 8 beside a dark partner becomes 0, and x = 0 beside a bright partner becomes 8, so both
    // colours of one attribute share a brightness.
    if (x == 8 && y <= 7)
      x = 0;
    else if (x == 0 && y > 7)
      x = 8;
  };
  auto bright = [](int c) { return c > 7; };
  auto choose = [&](int a, int b, int c, int d) {
    AChoice[0] = a;
    AChoice[1] = b;
    AChoice[2] = c;
    AChoice[3] = d;
    return true;
  };
  const bool oneMix = AColors.Mixes.Count == 1;
  // A single mix equal to entry 7 (black in frame 1, white in frame 2) is shown with one attribute
  // 0/7 in both frames; NormalizeCell lays out those pixels as a chessboard.
  if (AShortcuts && oneMix && AColorUsage != cuBrightOnly && AColors.Mixes.GetStdRGB(0) == AGrayMix7 &&
      !AMixPalette.Colors[7].Skip)
    return choose(0, 7, 0, 7);
  // Entry 15 is black then bright white. If normal white already looks like it, 0/7 does.
  // Dark-only usage cannot show it. If entry 8 * 16 + 15 is skipped, the frames' own colours are
  // used with paper and ink exchanged between frames, which needs both to share a brightness;
  // otherwise the answer is 8/15 in both frames.
  if (AShortcuts && oneMix && AColors.Mixes.GetStdRGB(0) == AGrayMix15) {
    if (AColorUsage != cuBrightOnly && APureColors.GetStdRGB(7) == AGrayMix15) return choose(0, 7, 0, 7);
    if (AColorUsage == cuDarkOnly) RaiseUnencodableAttribute();
    if (AMixPalette.Colors[8 * 16 + 15].Skip) {
      int x = index(F, 0);
      const int y = index(S, 0);
      adjust(x, y);
      if (x == y) return false;
      if (bright(x) != bright(y)) RaiseUnencodableAttribute();
      return choose(x, y, y, x);
    }
    return choose(8, 15, 8, 15);
  }
  // One colour per frame: both attributes hold x and y, frame 1 as paper/ink and frame 2 the other
  // way round. Equal colours, or colours of different brightness, give no such form.
  if (F->Count == 1 && S->Count == 1) {
    int x = index(F, 0);
    const int y = index(S, 0);
    adjust(x, y);
    if (x == y || bright(x) != bright(y)) return false;
    return choose(x, y, y, x);
  }
  // One frame-1 colour x and two frame-2 colours y1 < y2: x must equal one of them, and that
  // colour becomes the shared one. For example x = y2 gives (x, y1, y1, y2).
  if (F->Count == 1 && S->Count == 2) {
    int x = index(F, 0), y1 = index(S, 0), y2 = index(S, 1);
    if (y1 > y2) std::swap(y1, y2);
    adjust(y1, y2);
    adjust(x, y1);
    if (x == y2) return choose(x, y1, y1, y2);
    if (x == y1) return choose(x, y2, y1, y2);
    return false;
  }
  if (F->Count == 2 && S->Count == 1) RaiseUnencodableAttribute();
  // Two colours in each frame form a single shared attribute only when both sorted pairs match.
  if (F->Count == 2 && S->Count == 2) {
    int x1 = index(F, 0), x2 = index(F, 1), y1 = index(S, 0), y2 = index(S, 1);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    adjust(x1, x2);
    adjust(y1, y2);
    if (bright(x1) == bright(y1) && x1 == y1 && x2 == y2) return choose(x1, x2, y1, y2);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Gigascreen cell image

TKvZxSpectrumGigascreenImage::TKvZxSpectrumGigascreenImage(int ACellWidth, int ACellHeight, TBitmap32& ABitmap)
    : TKvCellImage(ACellWidth, ACellHeight, ABitmap) {}

TKvZxSpectrumGigascreenImage::~TKvZxSpectrumGigascreenImage() = default;

// Pure colour i is mix entry i * 17 (= i * 16 + i), the colour seen when both frames show i; for
// example i = 7 is entry 119. GrayMix7 and GrayMix15 are entries 7 and 15, black in frame 1 with
// white or bright white in frame 2.
void TKvZxSpectrumGigascreenImage::BeginGiga(TKvDestEngineOptions& AOptions) {
  ColorUsage = AOptions.ColorUsage;
  SafeMode = AOptions.SafeMode;
  TKvPalette256& mix = *AOptions.GetPalette();
  PureColors.Clear();
  for (int i = 0; i < 16; ++i) PureColors.AddColor(mix.Colors[i * 17]);
  PureColors.ClearSkipFlags();
  PureColors.UpdateCache();
  GrayMix7 = mix.GetStdRGB(7);
  GrayMix15 = mix.GetStdRGB(15);
  FScratch = std::make_unique<TKvZxSpectrumGigascreenPalette>(mix);
  FChosen = std::make_unique<TKvZxSpectrumGigascreenPalette>(mix);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigascreenImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  // Both frames' bits and attributes are needed, so a target without them raises before any state
  // is touched.
  if (!dynamic_cast<TKvCellGigaScreen*>(ATarget)) RaiseInternalError();
  BeginGiga(AOptions);
  return ConvertCells(AAbort, AOptions, AProgress, ATarget);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigascreenImage::ConvertCells(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                     TKvDestProgress* AProgress,
                                                                     TKvCellScreen* ATarget) {
  // Resets FWorkOptions whenever ConvertCells leaves, normally or by exception, so no work options
  // outlive one conversion.
  struct TWorkOptionsGuard {
    std::unique_ptr<TKvDestEngineOptions>& Options;
    ~TWorkOptionsGuard() { Options.reset(); }
  } guard{FWorkOptions};
  PrepareConversion(AAbort, AOptions, AProgress, true);
  // Created after PrepareConversion and before CreateResult: the list reads ColorUsage, FPalette
  // and SafeMode, and the result bitmap takes the list's union palette. Setting FAhead.Row to -1
  // keeps any stale search made ahead from applying.
  FPaletteList = CreatePaletteList();
  FAhead.Row = -1;
  std::unique_ptr<TKvBitmap> result;
  try {
    result = CreateResult();
    FMirror = false;
    WalkCells(result.get(), ATarget);
    result->MirrorX = false;
    ATarget->MirrorX = false;
  } catch (...) {
    FreePaletteList(FPaletteList);
    throw;
  }
  FreePaletteList(FPaletteList);
  return result;
}

// Solves the cells row by row and left to right by index. Each row first gets its rectangles and a
// possible parallel search. FMirror only changes how RenderCell places preview pixels and orders
// frames, and it flips after each row when serpentine is on.
void TKvZxSpectrumGigascreenImage::WalkCells(TKvBitmap* AResult, TKvCellScreen* ATarget) {
  const int total = FCellsAcross * FCellsDown;
  int done = 0;
  for (int j = 0; j < FCellsDown; ++j) {
    FCellY = j;
    BeginCellRow(AResult, ATarget);
    FRowRects.resize(static_cast<size_t>(FCellsAcross));
    for (int i = 0; i < FCellsAcross; ++i) FRowRects[static_cast<size_t>(i)] = GetCellRect(i, j);
    PrepareRowSearches(j, FRowRects);
    for (int i = 0; i < FCellsAcross; ++i) {
      if (Aborted()) Abort();
      FCellX = i;
      SolveGigaCell(AResult, ATarget, i, j, GetCellRect(i, j));
      ++done;
      if (FProgress) ReportProgress(FProgress, total, done);
    }
    if (FSerpentine) FMirror = !FMirror;
  }
  FAhead.Row = -1;
}

// Searches every cell of a row ahead in parallel, but only with at least two workers and error
// limited at cell boundaries, and only when the work pays. Work is candidates × pixels; for
// example, 100 candidates over 32 cells of 8x8 give 204800. If that is under twice CellMinJobWork,
// or the row has fewer than two non-empty cells, nothing is prepared. FAhead.Row is set only after
// the whole loop succeeds.
void TKvZxSpectrumGigascreenImage::PrepareRowSearches(int ACellY, const std::vector<TRect>& ARects) {
  FAhead.Row = -1;
  if (KvWorkersAtHand() < 2 || !FLimitErrorAtBlockBoundary) return;
  FAhead.Cells.clear();
  int64_t pixels = 0;
  for (size_t i = 0; i < ARects.size(); ++i)
    if (ARects[i].Width() > 0 && ARects[i].Height() > 0) {
      FAhead.Cells.push_back(static_cast<int>(i));
      pixels += static_cast<int64_t>(ARects[i].Width()) * ARects[i].Height();
    }
  const int cells = static_cast<int>(FAhead.Cells.size());
  // The bounds alone cost about a candidate's colours per pixel; far less
  // than that is not worth the hand-over.
  const int64_t work = static_cast<TKvZxSpectrumGigascreenPaletteList*>(FPaletteList)->GetCandidateCount() * pixels;
  const int64_t least = std::max<int64_t>(KvTuning().CellMinJobWork, 1);
  if (work / least < 2 || cells < 2) return;
  FAhead.Rects = ARects;
  const TRect& band = ARects[static_cast<size_t>(FAhead.Cells[0])];
  // The snapshot covers the full picture width over the first cell's rows, stored row by row at (y
  // - Top) * FWidth + x; SolveGigaCell compares each cell's pixels against it.
  FAhead.Band.resize(static_cast<size_t>(FWidth) * static_cast<size_t>(band.Height()));
  for (int y = band.Top; y < band.Bottom; ++y)
    for (int x = 0; x < FWidth; ++x)
      FAhead.Band[static_cast<size_t>(y - band.Top) * FWidth + x] = GetPixels(x, y)->GetLinRGB();
  FAhead.Best.assign(ARects.size(), nullptr);
  // Each worker searches with a scratch set and a scratch picture of its own.
  TKvPerWorker<TSearchScratch> scratches;
  TKvCellHelpers helpers(*this);
  TKvLoop loop;
  loop.Count = cells;
  // Grain is how many cells a chunk gets so that each chunk has about CellMinJobWork of work; for
  // example, with 51200 as the least work and the numbers above, 51200 × 32 / 204800 = 8 cells.
  loop.Grain = std::max<int64_t>(1, least * cells / work);
  loop.Abort = FAbort;
  loop.Work = work;
  KvFor(loop, [&](const TKvChunk& ACells) {
    // FindBestCandidate writes its distances, bounds, order and trial palette into the scratch, so
    // each worker needs its own set.
    TSearchScratch& scratch = scratches[ACells.Worker];
    TKvCellHelper& helper = helpers[ACells.Worker];
    for (int64_t i = ACells.First; i < ACells.End; ++i) {
      const size_t cell = static_cast<size_t>(FAhead.Cells[static_cast<size_t>(i)]);
      FAhead.Best[cell] = FindBestCandidate(FAhead.Rects[cell], scratch, helper);
    }
  });
  if (Aborted()) Abort();
  FAhead.Row = ACellY;
}

// Without the boundary limit, deferred error is added at full range before the search. With it,
// the chosen candidate's colour range is stored for the cell and bounds the deferred error after
// the choice.
void TKvZxSpectrumGigascreenImage::SolveGigaCell(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellX, int ACellY,
                                                 const TRect& ARect) {
  if (!FLimitErrorAtBlockBoundary) AddDeferredError(ARect, TKvLinRGBColor{1, 1, 1});
  const TKvZxGigaCandidate* best = nullptr;
  // A search made ahead holds while the cell's pixels are unchanged.
  if (FAhead.Row == FCellY && ACellX < static_cast<int>(FAhead.Best.size()) &&
      FAhead.Rects[static_cast<size_t>(ACellX)] == ARect) {
    best = FAhead.Best[static_cast<size_t>(ACellX)];
    // Dithering earlier cells can push error into this cell, so the result found ahead is used
    // only if every pixel still equals the snapshot exactly. The break ends the row, and the null
    // best ends the outer loop.
    for (int y = ARect.Top; best && y < ARect.Bottom; ++y)
      for (int x = ARect.Left; x < ARect.Right; ++x) {
        const TKvLinRGBColor& v = GetPixels(x, y)->GetLinRGB();
        const TKvLinRGBColor& b = FAhead.Band[static_cast<size_t>(y - ARect.Top) * FWidth + x];
        if (!(v.R == b.R && v.G == b.G && v.B == b.B)) {
          best = nullptr;
          break;
        }
      }
  }
  // A fresh search uses the image's own scratch and helper, not a worker's.
  if (!best) best = FindBestCandidate(ARect, FSearch, *FHelper);
  if (!best) RaiseInternalError();
  // FChosen is set up again from the chosen attributes so that RenderCell gets its codes, entries
  // and range.
  FChosen->Setup(best->Paper1, best->Ink1, best->Paper2, best->Ink2);
  if (FLimitErrorAtBlockBoundary) {
    *GetRanges()->GetRange(ACellX, ACellY) = FChosen->Range;
    AddDeferredError(ARect, FChosen->Range);
  }
  RenderCell(AResult, ATarget, ACellX, ACellY, ARect, FChosen.get());
}

const TKvZxGigaCandidate* TKvZxSpectrumGigascreenImage::FindBestCandidate(const TRect& ARect,
                                                                          TSearchScratch& AScratch,
                                                                          TKvCellHelper& AHelper) {
  // Returns the candidate with the least ScoreCell result, ties going to the lowest index, or null
  // when the list is empty.
  std::vector<double>& FDistances = AScratch.Distances;
  std::vector<double>& FBounds = AScratch.Bounds;
  std::vector<int>& FOrder = AScratch.Order;
  TKvPalette256& FTrial = AScratch.Trial;
  auto* list = static_cast<TKvZxSpectrumGigascreenPaletteList*>(FPaletteList);
  const int n = list->GetCandidateCount();
  if (n == 0) return nullptr;
  TKvPalette256& mix = list->GetMixPalette();
  const std::vector<int>& entries = list->GetMixEntries();
  const size_t slots = entries.size();
  // Each trial pixel ends as one of the candidate's colours, so the squared
  // distance of every cell pixel to its nearest colour, summed in the order
  // of the score, never exceeds the score (rounding is monotone).
  FDistances.clear();
  // Distances are stored pixel by pixel in rectangle scan order, one per slot, so pixel p's
  // distances start at p * slots.
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      const TKvLinRGBColor& a = GetPixels(x, y)->GetLinRGB();
      for (size_t s = 0; s < slots; ++s) {
        FDistances.push_back(LinSqrDist(a, mix.Colors[entries[s]].GetLinRGB()));
      }
    }
  // Guarded against zero slots to avoid dividing by zero.
  const size_t pixels = FDistances.size() / std::max<size_t>(slots, 1);
  FBounds.assign(static_cast<size_t>(n), 0.0);
  // A candidate's bound is the sum over pixels of the least distance to any of its slots' colours.
  for (int c = 0; c < n; ++c) {
    const TKvZxGigaCandidate& cand = list->GetCandidate(c);
    double sum = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const double* d = &FDistances[p * slots];
      double m = d[cand.Slots[0]];
      for (int k = 1; k < cand.Count; ++k) m = std::min(m, d[cand.Slots[k]]);
      sum += m;
    }
    FBounds[static_cast<size_t>(c)] = sum;
  }
  auto score = [&](int c) {
    if (Aborted()) Abort();
    const TKvZxGigaCandidate& cand = list->GetCandidate(c);
    // The trial palette holds only the candidate's colours, in slot order, for ScoreCell to dither
    // against.
    FTrial.Clear();
    for (int k = 0; k < cand.Count; ++k) {
      const int at = FTrial.AddColor(mix.Colors[entries[static_cast<size_t>(cand.Slots[k])]]);
      FTrial.Colors[at].Skip = false;
    }
    FTrial.UpdateCache();
    return ScoreCell(ARect, *FWorkOptions, FTrial, AHelper);
  };
  int best = -1;
  double bestScore = 0;
  auto offer = [&](int c, double AScore) {
    // A lower score wins; an equal score goes to the lower index whatever order candidates are
    // tried in. Both search paths therefore pick the same candidate.
    if (best < 0 || AScore < bestScore || (AScore == bestScore && c < best)) {
      best = c;
      bestScore = AScore;
    }
  };
  // Without the skip, every candidate is scored.
  if (!KvTuning().ZxGigaSkipHopelessCandidates) {
    for (int c = 0; c < n; ++c) offer(c, score(c));
    return &list->GetCandidate(best);
  }
  // The candidate of the least bound first; then only those whose bound
  // does not exceed its score can do better, tried by rising bound.
  const int first = static_cast<int>(std::min_element(FBounds.begin(), FBounds.end()) - FBounds.begin());
  offer(first, score(first));
  FOrder.clear();
  for (int c = 0; c < n; ++c)
    if (c != first && FBounds[static_cast<size_t>(c)] <= bestScore) FOrder.push_back(c);
  std::sort(FOrder.begin(), FOrder.end(), [&FBounds](int a, int b) {
    const double ba = FBounds[static_cast<size_t>(a)], bb = FBounds[static_cast<size_t>(b)];
    return ba < bb || (ba == bb && a < b);
  });
  for (const int c : FOrder) {
    // Bounds rise along FOrder, so once one exceeds the best score all later ones do too.
    if (FBounds[static_cast<size_t>(c)] > bestScore) break;
    offer(c, score(c));
  }
  return &list->GetCandidate(best);
}

// Entry 119 (7 × 17) is white shown in both frames in the mix layout BeginGiga reads.
void TKvZxSpectrumGigascreenImage::Prepare() {
  // Without bright colours nothing above white can be shown.
  if (ColorUsage == cuDarkOnly || ColorUsage == cuDarkOnlyForceBright) LimitGray(FPalette->GetLinGray(119));
}

// The 8-bit preview uses the union of candidate colours. Its two extra frames show each frame's
// pure colours and are filled by RenderCell.
std::unique_ptr<TKvBitmap> TKvZxSpectrumGigascreenImage::CreateResult() {
  auto* list = static_cast<TKvZxSpectrumGigascreenPaletteList*>(FPaletteList);
  auto result = std::make_unique<TKvBitmap8>(GetWidth(), GetHeight(), &list->GetUnionPalette());
  FirstFrameBitmap = result->AddFrame(&PureColors);
  SecondFrameBitmap = result->AddFrame(&PureColors);
  return result;
}

TKvCellPaletteList* TKvZxSpectrumGigascreenImage::CreatePaletteList() {
  // Safe mode limits the candidates to one shared attribute for both frames.
  return new TKvZxSpectrumGigascreenPaletteList(ColorUsage, *FPalette, SafeMode);
}

void TKvZxSpectrumGigascreenImage::DiffuseRenderError(int X, int Y, const TKvLinRGBColor& AError) {
  DiffuseCellError(X, Y, FDitherMethod, AError);
}

// Maps each cell pixel to its nearest candidate colour and hands index and code to APut. Every
// pixel of the cell goes through this one scan.
void TKvZxSpectrumGigascreenImage::DitherGigaCell(TKvZxSpectrumGigascreenPalette& ACandidate, const TRect& ARect,
                                                  const std::function<void(int, int, int, int)>& APut) {
  TKvPalette256& pal = *ACandidate.Palette;
  CellColors.Clear();
  FCellPixels.clear();
  const bool ordered = FDitherMethod == KvOrderedDitherMethod;
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      if (Aborted()) Abort();
      PKvPixel p = GetPixels(x, y);
      // Ordered dithering offsets the pixel before matching instead of diffusing an error into it.
      if (ordered) AddOrderedDitherOffset(*p, x, y);
      const int k = pal.FindNearestByMetric(FColorDiffMethod, *p);
      const int code = ACandidate.Codes[k];
      APut(x, y, k, code);
      // The code tells which attribute colour each frame shows for this pixel, and its pure colour
      // is recorded per frame for ChooseZxGigaNormalCell.
      const int f1 = ZxGigaCodeInk1(code) ? ACandidate.Ink1 : ACandidate.Paper1;
      const int f2 = ZxGigaCodeInk2(code) ? ACandidate.Ink2 : ACandidate.Paper2;
      CellColors.First.AddUniqueStdRGB(PureColors.GetStdRGB(f1));
      CellColors.Second.AddUniqueStdRGB(PureColors.GetStdRGB(f2));
      CellColors.Mixes.AddUniqueStdRGB(pal.GetStdRGB(k));
      // The cell's colours in scan order; PutNormalCell reads them back in the same order over the
      // same rectangle.
      FCellPixels.push_back(pal.GetStdRGB(k));
      const TKvLinRGBColor o = p->GetLinRGB();
      const TKvLinRGBColor n = pal.GetLinRGB(k);
      // The pixel is overwritten with its chosen colour, and the remaining error, scaled by
      // FStrength, goes to its neighbours.
      p->SetLinRGB(n);
      DiffuseRenderError(x, y, {(o.R - n.R) * FStrength, (o.G - n.G) * FStrength, (o.B - n.B) * FStrength});
    }
}

// Writes the candidate's attributes, dithers bits into both frames and the preview, and lets
// NormalizeCell rewrite the cell in canonical form. It then reads the attributes back, since they
// may have changed, and totals each frame's linear gray to decide the frame order.
void TKvZxSpectrumGigascreenImage::RenderCell(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellX, int ACellY,
                                              const TRect& ARect, TKvCellPalette* ACellPalette) {
  if (!ACellPalette) RaiseInternalError();
  auto* c = static_cast<TKvZxSpectrumGigascreenPalette*>(ACellPalette);
  auto* screen = static_cast<TKvCellGigaScreen*>(ATarget);
  TKvPalette256& unionPalette = static_cast<TKvZxSpectrumGigascreenPaletteList*>(FPaletteList)->GetUnionPalette();
  const bool force = ColorUsage == cuDarkOnlyForceBright;
  screen->SetAttr(ACellX, ACellY, ZxGigaAttribute(c->Paper1, c->Ink1, force));
  screen->SetAttr2(ACellX, ACellY, ZxGigaAttribute(c->Paper2, c->Ink2, force));
  int resultIndex[4];
  // A candidate has at most four colours; each is found by value in the union palette of the
  // preview.
  for (int k = 0; k < c->GetColorCount(); ++k) resultIndex[k] = unionPalette.LocateStdRGB(c->Palette->GetStdRGB(k));
  DitherGigaCell(*c, ARect, [&](int x, int y, int k, int code) {
    screen->SetPixel(x, y, ZxGigaCodeInk1(code));
    screen->SetPixel2(x, y, ZxGigaCodeInk2(code));
    if (AResult) AResult->SetPixel(x, y, resultIndex[k]);
  });
  // differ is true when the two frames end with different attributes, or when the cell had no
  // canonical form.
  const bool differ = NormalizeCell(AResult, screen, ACellX, ACellY, ARect);
  int p1, i1, p2, i2;
  ZxGigaAttrColors(screen->GetAttr(ACellX, ACellY), p1, i1);
  ZxGigaAttrColors(screen->GetAttr2(ACellX, ACellY), p2, i2);
  double s1 = 0, s2 = 0;
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      s1 += PureColors.GetLinGray(screen->GetPixel(x, y) ? i1 : p1);
      s2 += PureColors.GetLinGray(screen->GetPixel2(x, y) ? i2 : p2);
    }
  // Balance the flicker: cells with an even column-plus-row sum show their
  // brighter frame second, odd ones first.
  const bool odd = ((ACellX + ACellY) & 1) != 0;
  // Without mirroring, an even cell swaps when frame 1 is brighter and an odd cell when frame 2
  // is; a mirrored row reverses the rule. Nearly equal totals are left alone.
  if (differ && std::fabs(s1 - s2) > 1e-5 && (((s1 > s2) != odd) != FMirror)) {
    const int a1 = screen->GetAttr(ACellX, ACellY);
    screen->SetAttr(ACellX, ACellY, screen->GetAttr2(ACellX, ACellY));
    screen->SetAttr2(ACellX, ACellY, a1);
    for (int y = ARect.Top; y < ARect.Bottom; ++y)
      for (int x = ARect.Left; x < ARect.Right; ++x) {
        const int b1 = screen->GetPixel(x, y);
        screen->SetPixel(x, y, screen->GetPixel2(x, y));
        screen->SetPixel2(x, y, b1);
      }
    // The colours are read again so that the preview frames below follow the swapped attributes.
    ZxGigaAttrColors(screen->GetAttr(ACellX, ACellY), p1, i1);
    ZxGigaAttrColors(screen->GetAttr2(ACellX, ACellY), p2, i2);
  }
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      // On a mirrored row the preview frames are written at the reflected column.
      const int tx = FMirror ? FWidth - 1 - x : x;
      if (FirstFrameBitmap) FirstFrameBitmap->SetPixel(tx, y, screen->GetPixel(x, y) ? i1 : p1);
      if (SecondFrameBitmap) SecondFrameBitmap->SetPixel(tx, y, screen->GetPixel2(x, y) ? i2 : p2);
    }
}

// Writes a dithered cell with the canonical attributes ChooseZxGigaNormalCell finds, each pair
// sorted paper ≤ ink. It returns false and writes nothing when there are none. With one attribute
// for both frames, a code-1 pixel gets its frame bits from ASharedInk1, so it shows ink in exactly
// one frame; a code-2 pixel raises.
bool TKvZxSpectrumGigascreenImage::PutNormalCell(const TRect& ARect, bool AShortcuts, int (&AChoice)[4],
                                                 const std::function<bool(int, int)>& ASharedInk1,
                                                 const std::function<void(int, int, bool, bool)>& APut) {
  int(&ch)[4] = AChoice;
  if (!ChooseZxGigaNormalCell(CellColors, PureColors, *FPalette, ColorUsage, AShortcuts, GrayMix7, GrayMix15, ch))
    return false;
  if (ch[0] > ch[1]) std::swap(ch[0], ch[1]);
  if (ch[2] > ch[3]) std::swap(ch[2], ch[3]);
  FScratch->Setup(ch[0], ch[1], ch[2], ch[3]);
  const bool differ = !(ch[0] == ch[2] && ch[1] == ch[3]);
  size_t i = 0;
  for (int y = ARect.Top; y < ARect.Bottom; ++y)
    for (int x = ARect.Left; x < ARect.Right; ++x) {
      if (Aborted()) Abort();
      // Each stored colour is found by value in the canonical palette to get its code there.
      const int code = FScratch->Codes[FScratch->Palette->LocateStdRGB(FCellPixels[i++])];
      bool ink1 = ZxGigaCodeInk1(code), ink2 = ZxGigaCodeInk2(code);
      if (!differ && code == 2) RaiseUnencodableAttribute();
      if (!differ && code == 1) {
        ink1 = ASharedInk1(x, y);
        ink2 = !ink1;
      }
      APut(x, y, ink1, ink2);
    }
  return true;
}

// Returns whether the frames differ: true when the cell has no canonical form (the candidate's
// bits and attributes stay), otherwise whether the canonical attributes of the two frames differ.
bool TKvZxSpectrumGigascreenImage::NormalizeCell(TKvBitmap*, TKvCellGigaScreen* ATarget, int ACellX, int ACellY,
                                                 const TRect& ARect) {
  int ch[4];
  // One attribute for both frames: the mixed pixels form a chessboard, frame
  // 1 showing ink where the row and column sum is odd.
  auto chessboard = [&](int x, int y) { return (((x + y) & 1) != 0) != FMirror; };
  const bool normal = PutNormalCell(ARect, true, ch, chessboard, [&](int x, int y, bool ink1, bool ink2) {
    ATarget->SetPixel(x, y, ink1);
    ATarget->SetPixel2(x, y, ink2);
  });
  if (!normal) return true;
  const bool force = ColorUsage == cuDarkOnlyForceBright;
  // The canonical attributes are written only after all pixel bits are in place.
  ATarget->SetAttr(ACellX, ACellY, ZxGigaAttribute(ch[0], ch[1], force));
  ATarget->SetAttr2(ACellX, ACellY, ZxGigaAttribute(ch[2], ch[3], force));
  return !(ch[0] == ch[2] && ch[1] == ch[3]);
}
