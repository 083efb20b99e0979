/*
 * Implements the three "Common" converters: their options, their panels and the Convert routines
 * that turn AArgs.Bitmap, wrapped in a TKvImage, into an indexed or RGB result. The options set an
 * error diffusion of 95 when built, and the Palette options rebuild HardwarePalette from the
 * picked palette or from a level table. Each panel adds its sections in a fixed order. The Palette
 * and Original palette converters use options.GetPalette() as the palette of their result, and
 * InitKvSavePlatformCommon registers all three engines.
 */
#include "app/KvSavePlatformCommon.h"

#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvPaletteRGB.h"

namespace {

// A null palette and an empty one count alike as having no colours, so callers need one test for
// both.
bool HasColors(const TKvPalette256* APalette) { return APalette && APalette->Count > 0; }

}  // namespace

// Options

TKvCustomPaletteEngineOptions::TKvCustomPaletteEngineOptions() { SetErrorDiffusion(95); }

void TKvCustomPaletteEngineOptions::UpdatePalette() {
  // While UpdateCount is above zero nothing is rebuilt.
  if (UpdateCount > 0) return;
  HardwarePalette.reset();
  // ptColored takes a clone of the picked palette; every other kind builds a level-table palette,
  // a grey one when UseAsGrayPalette is set.
  if (PaletteType == ptColored)
    HardwarePalette = GetPalette()->Clone();
  else
    HardwarePalette = TKvPaletteRGB::CreateType(PaletteType, UseAsGrayPalette);
}

// Same default as the Palette options; the B/W options keep the base class default.
TKvCustomOriginalPaletteEngineOptions::TKvCustomOriginalPaletteEngineOptions() { SetErrorDiffusion(95); }

// Panels

TKvCustomBWEngineUI::TKvCustomBWEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(false);
  AddPositionSection();
  AddDitheringSection(false);
}

// Unlike B/W, this panel adds a section for the optimized palette and one for colour difference.
TKvCustomPaletteEngineUI::TKvCustomPaletteEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(false);
  AddPositionSection();
  AddOptimizedPaletteSection();
  AddDitheringSection(false);
  AddColorDiffSection();
}

TKvCustomOriginalPaletteEngineUI::TKvCustomOriginalPaletteEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(false);
  AddPositionSection();
  AddOriginalPaletteSection();
  AddDitheringSection(false);
  AddColorDiffSection();
}

void TKvCustomOriginalPaletteEngineUI::AddOriginalPaletteSection() {
  BeginGroup("OriginalPalette");
  AddPaletteSeparator();
  AddOriginalColorsCheckBox();
  AddPaletteLabel();
  const int strip = AddDestPalette(16, 16, false);
  // The strip only shows the result; its menu offers saving the palette.
  SetDestPaletteReadOnly(strip, true);
  EndGroup();
}

// Engines

std::unique_ptr<TKvBitmap> TKvCustomBWEngine::Convert(TKvConvertArgs& AArgs) {
  // The 0 and 1 take the places of the dark and bright values that ReducePalette supplies in the
  // Palette converter's grey branch.
  TKvImage image(AArgs.Bitmap);
  return image.ConvertBW(AArgs.Abort, AArgs.Options, nullptr, nullptr, 0, 1);
}

std::unique_ptr<TKvBitmap> TKvCustomPaletteEngine::Convert(TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  TKvPalette256* source = AArgs.Palette;
  TKvImage image(AArgs.Bitmap);
  // The routines below must not repeat the fixes.
  AdjustOnce(image, options);
  TKvPalette256& resultPalette = *options.GetPalette();

  // The source picture's own palette wins when it is asked for and has colours, and it becomes the
  // result's palette as well.
  if (options.UseSourcePalette && HasColors(source)) {
    auto result = image.Convert(abort, options, *source, source);
    resultPalette.Assign(source);
    return result;
  }

  if (options.PaletteType == ptColored) {
    // A chosen palette may be empty (none picked, or an empty file loaded):
    // there is nothing to convert to.
    if (resultPalette.Count == 0) RaiseEmptyPalette();
    const int maxCount = options.MaxColorCount;
    // A MaxColorCount of 0 or 1 means no limit: a picked palette of 300 colours then skips
    // reduction and, having more than 256, is converted as RGB.
    if (maxCount > 1 && resultPalette.Count > maxCount) {
      auto whole = std::make_unique<TKvPalette256>();
      whole->Assign(&resultPalette);
      QuantizePalette(abort, image, *whole, maxCount, options, &AArgs.Bitmap);
      image.FitToPaletteGray(resultPalette);
      // The whole palette can stand behind the indexes only while an 8-bit
      // result can hold it.
      if (!options.KeepWholePalette || whole->Count > 256) whole.reset();
      return image.Convert(abort, options, resultPalette, whole.get());
    }
    if (resultPalette.Count <= 256) return image.Convert(abort, options, resultPalette, nullptr);
    return image.ConvertRGB(abort, options, resultPalette);
  }

  std::unique_ptr<TKvPaletteRGB> levels =
      TKvPaletteRGB::CreateType(options.PaletteType, options.UseAsGrayPalette);
  TKvPalette* palette = levels.get();
  // The grey variant replaces the level palette only when one exists; its cache is refreshed
  // before any lookup uses it.
  if (options.UseAsGrayPalette && levels->GrayPalette) {
    levels->GrayPalette->UpdateCache();
    palette = levels->GrayPalette.get();
  }
  const int count = palette->GetCount();
  // A level palette of more than 256 colours cannot fit the 256-entry result palette, which is
  // then left as it was, and the result is RGB.
  if (count <= 256) resultPalette.AssignColors(palette);
  const int maxCount = options.MaxColorCount;
  // With 512 levels, a MaxColorCount of 16 goes on to reduction, while 0, 1 or 512 and above
  // convert to all 512 colours as RGB.
  if (maxCount < 2 || maxCount >= count) {
    if (count <= 256) return image.Convert(abort, options, *palette, nullptr);
    return image.ConvertRGB(abort, options, *palette);
  }
  // Grey reduction: the picture is made grey first, and when ReducePalette does not succeed, the
  // dark and bright it set drive a two-level conversion; both ways write into the fixed palette,
  // which then becomes the result palette.
  if (options.UseAsGrayPalette) {
    image.MakeGray();
    TKvPalette256 grays;
    grays.AssignColors(palette);
    int dark = 0, bright = 0;
    std::unique_ptr<TKvBitmap> result;
    if (ReducePalette(abort, image, grays, maxCount, options, dark, bright))
      result = image.ConvertIndexed(abort, options, nullptr, resultPalette, options.GetFixedPalette());
    else
      result = image.ConvertBW(abort, options, nullptr, options.GetFixedPalette(), dark, bright);
    resultPalette.Assign(options.GetFixedPalette());
    return result;
  }
  // The level palette is quantized down to maxCount colours, and the picture is fitted to the
  // result palette before the indexed conversion.
  QuantizePalette(abort, image, *palette, maxCount, options, &AArgs.Bitmap);
  image.FitToPaletteGray(resultPalette);
  return image.ConvertIndexed(abort, options, nullptr, resultPalette, nullptr);
}

std::unique_ptr<TKvBitmap> TKvCustomOriginalPaletteEngine::Convert(TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  TKvPalette256* source = AArgs.Palette;
  // Without a source palette there is nothing to map to: the picture comes back as a 24-bit copy,
  // and the options palette is left untouched.
  if (!HasColors(source)) return TKvBitmap24::CreateFromBitmap32(AArgs.Bitmap);
  TKvImage image(AArgs.Bitmap);
  std::unique_ptr<TKvBitmap> result;
  if (options.UseOnlyOriginalColors && HasColors(AArgs.Palette2)) {
    // Dither to the colours the source really uses, then map those exactly
    // into the source's palette without a second dithering or adjustment.
    image.Convert(abort, options, *AArgs.Palette2, nullptr);
    // The copy is taken after the first Convert, from image as that call left it.
    TKvImage copy(image);
    // These are set only after the first conversion, so only the second runs without dithering or
    // fixes.
    options.SetDitherMethod(dmNone);
    options.SetLightnessFix(0);
    options.SetSaturationFix(0);
    result = copy.Convert(abort, options, *source, nullptr);
  } else {
    result = image.Convert(abort, options, *source, nullptr);
  }
  // Both branches show the source's palette as the result palette.
  options.GetPalette()->Assign(source);
  return result;
}

void InitKvSavePlatformCommon() {
  RegisterDestEngines<TKvCustomBWEngine, TKvCustomPaletteEngine, TKvCustomOriginalPaletteEngine>();
}
