/*
 * Serves platforms that show a picture in one of a fixed family of four-colour palettes. Palette
 * index 0 means "Auto" and 1..Count name candidates. The options rebuild the shown palette from
 * the index. The panels list every candidate with its caption and glyph. Conversion either takes
 * the chosen index or searches all candidates through the fixed-palette search. Gigascreen
 * variants build mixed palettes bounded by MaxFlickering.
 */
#include "platforms/KvFourColorPlatform.h"

#include "core/KvErrors.h"
#include "shell/noxShellBaseExtension.h"

// AIndex counts from 1, yet the caption shows it from 0; e.g. index 1 reads as four names joined
// by "/" then "(0)".
std::string FourColorPaletteCaption(const TKvFourColorPalettes& AFamily, int AIndex) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s += "/";
    s += ColorName(AFamily.Colors[AIndex - 1][i]);
  }
  return s + " (" + std::to_string(AIndex - 1) + ")";
}

void ShowFourColorPalette(const TKvFourColorPalettes& AFamily, bool AGigascreen, TKvDestEngineOptions& AOptions) {
  TKvPalette256& p = *AOptions.GetPalette();
  // "Auto" shows an empty palette, since no candidate is chosen until conversion.
  if (AOptions.PaletteIndex == 0)
    p.Clear();
  else if (AGigascreen)
    AFamily.BuildMix(AOptions.PaletteIndex, AOptions.MaxFlickering, p);
  else
    AFamily.Build(AOptions.PaletteIndex, p);
}

void AddFourColorPaletteSection(TKvDestEngineUIEx& AUI, const TKvFourColorPalettes& AFamily, bool AGigascreen) {
  AUI.AddPaletteSeparator();
  const int list = AUI.AddPaletteIndexComboBoxEx();
  // Item numbers equal palette indices, so item 0 is "Auto" with no glyph. The glyphs use the
  // plain build even in Gigascreen mode.
  AUI.AddSectionItem(list, 0, "Auto");
  AUI.SetSectionGlyph(list, 0, nullptr);
  TKvPalette256 palette;
  for (int k = 1; k <= AFamily.Count; ++k) {
    AUI.AddSectionItem(list, k, FourColorPaletteCaption(AFamily, k));
    AFamily.Build(k, palette);
    AUI.SetSectionGlyph(list, k, &palette);
  }
  // Gigascreen offers gray as its reduced mode instead of black and white.
  AUI.AddPaletteModeSection(PaletteModes(AGigascreen ? pmGray : pmBlackWhite, pmColor));
  AUI.AddDestPalette(4, AGigascreen ? 4 : 1, true);
  AUI.AddPaletteIndexLabel();
}

TKvFixedPaletteCandidates FourColorPaletteCandidates(const TKvFourColorPalettes& AFamily, bool AGigascreen,
                                                     const TKvDestEngineOptions& AOptions, TKvDestProgress* AProgress) {
  TKvFixedPaletteCandidates c;
  c.Count = AFamily.Count;
  c.NoneValue = -1;
  c.Progress = AProgress;
  if (AGigascreen) {
    // MaxFlickering and BuildMix are copied into the lambda, so trials running on several threads
    // read no shared options.
    const int maxFlickering = AOptions.MaxFlickering;
    const auto buildMix = AFamily.BuildMix;
    c.Build = [maxFlickering, buildMix](int k, TKvPalette256& p) { buildMix(k, maxFlickering, p); };
  } else {
    c.Build = AFamily.Build;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Options and panels

TKvFourColorEngineOptions::TKvFourColorEngineOptions(const TKvFourColorPalettes& AFamily, bool AGigascreen)
    : Family(AFamily), Gigascreen(AGigascreen) {
  SetPixelAspect(pa1_0p75);
  SetPaletteIndex(0);  // "Auto"
  SetSecondPaletteIndex(-1);
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
}

void TKvFourColorEngineOptions::UpdatePalette() {
  // While UpdateCount is above 0, the palette is left as it is.
  if (UpdateCount > 0) return;
  ShowFourColorPalette(Family, Gigascreen, *this);
}

TKvFourColorMonoEngineOptions::TKvFourColorMonoEngineOptions() {
  SetPixelAspect(pa2_3);
  SetErrorDiffusion(100);
}

TKvFourColorEngineUI::TKvFourColorEngineUI(TKvDestEngineOptions* AOptions, const TKvFourColorPalettes& AFamily,
                                           bool AGigascreen)
    : TKvDestEngineUIEx(AOptions), Gigascreen(AGigascreen) {
  AddPositionSection();
  AddFourColorPaletteSection(*this, AFamily, Gigascreen);
  if (Gigascreen) AddMaxFlickeringSection();
  AddDitheringSection(false);
}

TKvFourColorMonoEngineUI::TKvFourColorMonoEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(false);
}

// ---------------------------------------------------------------------------
// Conversions


int FourColorLevelsPalette(const TKvFourColorPalettes& AFamily, const TKvDestEngineOptions& AOptions, int ADefault) {
  // ADefault is checked too, so a default outside 1..Count raises as well.
  const int k = AOptions.PaletteIndex == 0 ? ADefault : AOptions.PaletteIndex;
  if (k < 1 || k > AFamily.Count) RaiseUnsupportedOption();
  return k;
}

int SearchFourColorPalette(TKvConvertArgs& AArgs, TKvImage& AImage, const TKvFourColorPalettes& AFamily,
                           bool AGigascreen) {
  // The total is Count, since the search advances the progress once per trial.
  AArgs.Progress.SetProgress(AFamily.Count, 0);
  const int k = SearchFixedPalette(AArgs.Abort, AImage,
                                   FourColorPaletteCandidates(AFamily, AGigascreen, AArgs.Options, &AArgs.Progress),
                                   AArgs.Options);
  // The search returns -1 only when it tried nothing, e.g. for an empty family.
  if (k < 1) RaiseInternalError();
  return k;
}
