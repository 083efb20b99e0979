/*
 * Converts a picture into one "01s" stream of PP01FileSize bytes, held as three bit planes that
 * TKvPP01Screen writes. Convert first refills the options' palette with FillPP01Colors, then hands
 * the screen to TKvImage's black-and-white or indexed conversion, and that conversion stores each
 * pixel through SetPixel. AArgs receives the stream list only once the conversion has returned.
 */
#include "platforms/KvSavePlatformPP01.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

void TKvPP01Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  // Each plane has 32 bytes per row and 8 pixels per byte, with bit 7 leftmost. For example, X=10
  // and Y=2 give offset 65 and mask 0x20.
  const int64_t offset = static_cast<int64_t>(Y) * 32 + X / 8;
  const uint8_t m = static_cast<uint8_t>(0x80 >> (X & 7));
  // Sets or clears the pixel's bit in plane APlane according to bit ABit of AValue.
  auto put = [&](int APlane, int ABit) {
    uint8_t& b = Data[APlane * PP01PlaneSize + offset];
    b = static_cast<uint8_t>((AValue >> ABit) & 1 ? (b | m) : (b & ~m));
  };
  // The value's bits go to the planes out of order. For example, value 5 (binary 101) clears plane
  // 0, sets plane 1 from bit 2 and sets plane 2 from bit 0.
  put(0, 1);
  put(1, 2);
  put(2, 0);
}

TKvPP01EngineOptions::TKvPP01EngineOptions() {
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
}

TKvPP01EngineUI::TKvPP01EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmColor));
  AddGrayPaletteCheckBox();
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvPP01Engine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TBitmap32& bitmap = AArgs.Bitmap;  // at most 256 x 256 pixels: the fixed-size options' sizes
  auto streams = std::make_unique<TKvStreamList>();
  uint8_t* data = streams->NewStream("01s", PP01FileSize)->GetMemory();
  TKvPalette256& palette = *options.GetPalette();
  // The palette is refilled first, so that the indexes the conversion writes are the PP01's
  // colours.
  FillPP01Colors(palette);
  TKvImage image(bitmap);
  TKvPP01Screen screen(bitmap.GetWidth(), bitmap.GetHeight(), data);
  std::unique_ptr<TKvBitmap> result;
  switch (options.PaletteMode) {
    case pmBlackWhite:
      // Index 0 clears all three planes and index 7 sets all three.
      result = image.ConvertBW(AArgs.Abort, options, &screen, &palette, 0, 7);
      break;
    case pmColor:
      // With the gray flag on, the colours are turned gray before pixels are matched to them.
      if (options.UseAsGrayPalette) palette.MakeGray();
      result = image.ConvertIndexed(AArgs.Abort, options, &screen, palette, nullptr);
      break;
    default:
      RaiseUnsupportedOption();
  }
  // The streams are handed over only after the conversion has finished.
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformPP01() { RegisterDestEngines<TKvPP01Engine>(); }
