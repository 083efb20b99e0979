/*
 * Converts a picture into the 16 PICO-8 colours and returns only the result bitmap. No screen or
 * stream is written, since every conversion here gets a null target. Convert builds its colour
 * table from Pico8Colors on each call. Gray mode narrows that table to the entries listed in
 * Pico8Grays.
 */
#include "platforms/KvSavePlatformPico8.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

const uint8_t Pico8Colors[16][3] = {
    {0x00, 0x00, 0x00}, {0x1D, 0x2B, 0x53}, {0x7E, 0x25, 0x53}, {0x00, 0x87, 0x51},
    {0xAB, 0x52, 0x36}, {0x5F, 0x57, 0x4F}, {0xC2, 0xC3, 0xC7}, {0xFF, 0xF1, 0xE8},
    {0xFF, 0x00, 0x4D}, {0xFF, 0xA3, 0x00}, {0xFF, 0xEC, 0x27}, {0x00, 0xE4, 0x36},
    {0x29, 0xAD, 0xFF}, {0x83, 0x76, 0x9C}, {0xFF, 0x77, 0xA8}, {0xFF, 0xCC, 0xAA},
};

// Indexes into Pico8Colors of the four entries that form the gray palette.
const uint8_t Pico8Grays[4] = {0, 5, 6, 7};

TKvPico8EngineOptions::TKvPico8EngineOptions() {
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
}

TKvPico8EngineUI::TKvPico8EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvPico8Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvPalette256 colors;
  // Entries are added in table order, so a palette index equals its row in Pico8Colors.
  for (const auto& c : Pico8Colors) colors.AddStdRGB(StdRGBColor(c[0], c[1], c[2]));
  TKvImage image(AArgs.Bitmap);
  // Any adjustment is applied to the image before the mode is chosen.
  AdjustOnce(image, options);
  switch (options.PaletteMode) {
    case pmBlackWhite:
      // The black-and-white conversion chooses between entries 0 and 7 of the table.
      return image.ConvertBW(AArgs.Abort, options, nullptr, &colors, 0, 7);
    case pmGray: {
      // The options' own palette is rebuilt from the four gray entries. The full table is passed
      // as the last argument to ConvertIndexed.
      options.SetUseAsGrayPalette(true);
      TKvPalette256& result = *options.GetPalette();
      result.Clear();
      for (uint8_t i : Pico8Grays) result.AddStdRGB(colors.GetStdRGB(i));
      return image.ConvertIndexed(AArgs.Abort, options, nullptr, result, &colors);
    }
    case pmColor:
      return image.ConvertIndexed(AArgs.Abort, options, nullptr, colors, nullptr);
    default:
      RaiseUnsupportedOption();
  }
  // Keeps a return value on the path that leaves the switch through its default case.
  return nullptr;
}

void InitKvSavePlatformPico8() { RegisterDestEngines<TKvPico8Engine>(); }
