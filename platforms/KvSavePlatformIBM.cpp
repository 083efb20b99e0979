/*
 * Builds the options, panels and conversions of the CGA, EGA and VGA modes. BuildCGAPalette turns
 * a CGA palette type and border index into a four-colour palette, and three places use it: CGA
 * option updates, the CGA panel glyphs and the automatic CGA palette search. Each UpdatePalette
 * returns at once while UpdateCount is above zero, so palette work waits until a
 * BeginUpdate/EndUpdate batch closes. Each Convert adjusts a TKvImage of the source bitmap and
 * hands it to an indexed, black-and-white or chosen-colour conversion. InitKvSavePlatformIBM
 * registers all seven mode classes.
 */
#include "platforms/KvSavePlatformIBM.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvPaletteRGB.h"
#include "platforms/KvFixedPaletteSearch.h"
#include "shell/noxShellBaseExtension.h"

// The array position is the colour's index everywhere in this file: it is the border index of
// BuildCGAPalette and the value of each border combo item.
const TKvCGAColor CGAColors[CGAColorCount] = {
    {"Black", 0x00, 0x00, 0x00},   {"Low blue", 0x00, 0x00, 0xAA},    {"Low green", 0x00, 0xAA, 0x00},
    {"Low cyan", 0x00, 0xAA, 0xAA}, {"Low red", 0xAA, 0x00, 0x00},     {"Low magenta", 0xAA, 0x00, 0xAA},
    {"Brown", 0xAA, 0x55, 0x00},    {"Gray", 0xAA, 0xAA, 0xAA},        {"Blue", 0x55, 0x55, 0xFF},
    {"Green", 0x55, 0xFF, 0x55},    {"Cyan", 0x55, 0xFF, 0xFF},        {"Red", 0xFF, 0x55, 0x55},
    {"Magenta", 0xFF, 0x55, 0xFF},  {"Yellow", 0xFF, 0xFF, 0x55},      {"White", 0xFF, 0xFF, 0xFF},
};

// Entry 0 is the border colour and entries 1 to 3 come from row AType - ptBackGreenRedYellowLow of
// the table. For example, ptBackGreenRedYellowLow with border 0 gives Black, Low green, Low red,
// Brown (CGAColors 0, 2, 4, 6).
void BuildCGAPalette(TKvPaletteType AType, int ABorderIndex, TKvPalette256& APalette) {
  // Entries 1 to 3 of the palette types 43 to 48, as CGAColors indexes.
  static const uint8_t entries[6][3] = {{2, 4, 6}, {9, 11, 13}, {3, 5, 7}, {10, 12, 14}, {3, 4, 7}, {10, 11, 14}};
  // The range check keeps the row index within 0..5 and the border index within CGAColors.
  // APalette is cleared only after these checks.
  if (AType < ptBackGreenRedYellowLow || AType > ptBackCyanRedWhiteHigh || ABorderIndex < 0 ||
      ABorderIndex >= CGAColorCount)
    RaiseUnsupportedPalette();
  // Clear followed by four AddRGB calls leaves exactly four entries, whatever APalette held
  // before.
  APalette.Clear();
  const TKvCGAColor& b = CGAColors[ABorderIndex];
  APalette.AddRGB(b.R, b.G, b.B);
  for (uint8_t i : entries[AType - ptBackGreenRedYellowLow])
    APalette.AddRGB(CGAColors[i].R, CGAColors[i].G, CGAColors[i].B);
}

// ---------------------------------------------------------------------------
// Options

TKvIBMEngineOptions::TKvIBMEngineOptions(TKvPixelAspect APixelAspect) {
  SetPixelAspect(APixelAspect);
  SetErrorDiffusion(90);
}

// CGA starts in automatic palette choice; Convert resolves ptAuto by searching three candidates.
TKvCGAEngineOptions::TKvCGAEngineOptions() : TKvIBMEngineOptions(pa1_1p2) { SetPaletteType(ptAuto); }

void TKvCGAEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  TKvPalette256& result = *GetPalette();
  result.Clear();
  // Under ptAuto the palette stays empty. Convert tests PaletteType, not the palette, to pick its
  // path.
  if (PaletteType == ptAuto) return;
  BuildCGAPalette(PaletteType, BorderIndex, result);
}

TKvEGAEngineOptions::TKvEGAEngineOptions(TKvPixelAspect APixelAspect) : TKvIBMEngineOptions(APixelAspect) {
  SetPaletteMode(pmColor);
  SetMaxColorCount(16);
}

void TKvEGAEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // An existing HardwarePalette is kept only if it already is a TKvPalette256; any other kind, or
  // none, is replaced before the fill.
  if (!dynamic_cast<TKvPalette256*>(HardwarePalette.get())) HardwarePalette = std::make_unique<TKvPalette256>();
  static_cast<TKvPalette256&>(*HardwarePalette).FillRGB64();
}

TKvVGAEngineOptions::TKvVGAEngineOptions(TKvPixelAspect APixelAspect, int AMaxColorCount)
    : TKvIBMEngineOptions(APixelAspect) {
  SetPaletteMode(pmColor);
  SetMaxColorCount(AMaxColorCount);
}

void TKvVGAEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // A new 6-6-6 level palette replaces the old one on every update.
  HardwarePalette = TKvPaletteRGB::CreateBits(6, 6, 6, false);
}

// ---------------------------------------------------------------------------
// Panels

TKvCGAUI::TKvCGAUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection();
  AddPaletteSeparator();
  // Item 0 is Auto and has no glyph. Each palette type follows with a glyph that shows its four
  // colours on a black border.
  const int kinds = AddCustomPaletteComboBoxEx();
  AddSectionItem(kinds, ptAuto, PaletteTypeNames[ptAuto]);
  SetSectionGlyph(kinds, 0, nullptr);
  TKvPalette256 glyph;
  for (int t = ptBackGreenRedYellowLow; t <= ptBackCyanRedWhiteHigh; ++t) {
    AddSectionItem(kinds, t, PaletteTypeNames[t]);
    BuildCGAPalette(static_cast<TKvPaletteType>(t), 0, glyph);
    // Glyph slots count positions, not type values: slot 0 is Auto, so the first type goes into
    // slot 1. The item value stays the enum t.
    SetSectionGlyph(kinds, t - ptBackGreenRedYellowLow + 1, &glyph);
  }
  const int border = AddBorderColorComboBoxEx();
  for (int i = 0; i < CGAColorCount; ++i) {
    AddSectionItem(border, i, CGAColors[i].Name);
    // The glyph buffer is shared by both loops. BuildCGAPalette clears it itself, but the border
    // loop must clear it so each glyph holds one colour.
    glyph.Clear();
    glyph.AddRGB(CGAColors[i].R, CGAColors[i].G, CGAColors[i].B);
    SetSectionGlyph(border, i, &glyph);
  }
  // Four columns in one row, matching the four colours a CGA palette holds.
  AddDestPalette(4, 1, true);
  AddDitheringSection(false);
}

TKvCGAMonoUI::TKvCGAMonoUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  // Only the two aspects pa1_2p4 and pa1_2 are offered, and there is no palette section: the mode
  // is black and white.
  AddPositionSection(PixelAspects(pa1_2p4, pa1_2));
  AddDitheringSection(false);
}

TKvEGAUI::TKvEGAUI(TKvDestEngineOptions* AOptions, TKvPixelAspectSet AAspects, TKvPaletteModeSet AModes, int ARows)
    : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection(AAspects);
  AddPaletteSeparator();
  AddPaletteModeSection(AModes);
  AddDestPalette(16, ARows, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(false);
}

// The scratch buffer is filled with the 64 EGA colours and returned, so the returned pointer lives
// only as long as the caller's AScratch.
TKvPalette* TKvEGAUI::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  AScratch.FillRGB64();
  AColumns = 0;
  return &AScratch;
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// Candidate k (1-based) of the auto search is kCGAAutoTypes[k - 1]; all three are high-intensity
// types.
constexpr TKvPaletteType kCGAAutoTypes[3] = {ptBackGreenRedYellowHigh, ptBackCyanMagentaWhiteHigh, ptBackCyanRedWhiteHigh};

}  // namespace

// A fixed palette type converts straight to the options palette, and AdjustOnce is not called on
// that path. Under ptAuto the steps are: adjust, cache colours, search the three candidates, store
// the choice, rebuild the palette and convert.
std::unique_ptr<TKvBitmap> TKvCGAEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvImage image(AArgs.Bitmap);
  if (options.PaletteType != ptAuto)
    return image.ConvertIndexed(AArgs.Abort, options, nullptr, *options.GetPalette(), nullptr);
  AdjustOnce(image, options);
  image.CacheColors();
  // The background is always black while searching: the border colour plays
  // no part in the choice.
  TKvFixedPaletteCandidates candidates;
  candidates.Count = 3;
  candidates.Build = [](int k, TKvPalette256& APalette) { BuildCGAPalette(kCGAAutoTypes[k - 1], 0, APalette); };
  const int k = SearchFixedPalette(AArgs.Abort, image, candidates, options);
  // SearchFixedPalette must name one of the three candidates; any other result is treated as an
  // internal error.
  if (k < 1 || k > 3) RaiseInternalError();
  // Border and type change inside one batch, so UpdatePalette runs no more than once, when
  // EndUpdate closes the batch.
  options.BeginUpdate();
  options.SetBorderIndex(0);
  options.SetPaletteType(ptBackCyanRedWhiteHigh);
  options.EndUpdate();
  TKvPalette256& palette = *options.GetPalette();
  // This is filled after EndUpdate, so candidate k, not whatever the setters left in the palette,
  // is what ConvertIndexed uses.
  BuildCGAPalette(kCGAAutoTypes[k - 1], 0, palette);
  image.FitToPaletteGray(palette);
  return image.ConvertIndexed(AArgs.Abort, options, nullptr, palette, nullptr);
}

// This is a plain two-level conversion to palette indexes 0 and 1 with no screen buffer, so no
// native data is produced.
std::unique_ptr<TKvBitmap> TKvCGAMonoEngine::Convert(TKvConvertArgs& AArgs) {
  TKvImage image(AArgs.Bitmap);
  return image.ConvertBW(AArgs.Abort, AArgs.Options, nullptr, nullptr, 0, 1);
}

std::unique_ptr<TKvBitmap> ConvertEGA(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  // Only these four modes are accepted; any other mode raises before any work is done.
  if (!PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom).Has(options.PaletteMode)) RaiseUnsupportedOption();
  TKvPalette256 ega;
  ega.FillRGB64();
  TKvPalette256 grays;
  grays.FillGray4();
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // In gray mode the four grays become the result palette. Other modes leave the options palette
  // as it is, but still pass the grays.
  if (options.PaletteMode == pmGray) options.GetPalette()->Assign(&grays);
  // The adapter shows 16 colours whatever the colour count says.
  return TKvDestEngine::ConvertChosenColors(AArgs.Abort, image, nullptr, &grays, ega, 16, options);
}

std::unique_ptr<TKvBitmap> ConvertVGA(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  if (!PaletteModes(pmBlackWhite, pmGray, pmColor).Has(options.PaletteMode)) RaiseUnsupportedOption();
  // The screen shows at least one colour; the routines below count on it.
  if (options.MaxColorCount < 1) RaiseOptionOutOfRange("Max color count", options.MaxColorCount);
  // The gray variant of the 6-6-6 levels is built only in gray mode, and its GrayPalette is what
  // ConvertChosenColors receives.
  auto vga = TKvPaletteRGB::CreateBits(6, 6, 6, options.PaletteMode == pmGray);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  return TKvDestEngine::ConvertChosenColors(AArgs.Abort, image, nullptr, vga->GrayPalette.get(), *vga,
                                            options.MaxColorCount, options);
}

// The template list fixes the order in which the seven IBM modes are registered.
void InitKvSavePlatformIBM() {
  RegisterDestEngines<TKvCGAEngine, TKvCGAMonoEngine, TKvEGA320x200Engine, TKvEGA640x200Engine, TKvEGA640x350Engine,
                      TKvVGA320x200Engine, TKvVGA640x480Engine>();
}
