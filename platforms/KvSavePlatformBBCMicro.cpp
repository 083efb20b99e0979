/*
 * Converts a picture to a BBC Micro screen of mode 0, 1, 2, 4 or 5 and registers the five engines.
 * ConvertBbcScreen sizes a single "bbN" stream by mode and hands its memory to a screen writer
 * picked by mode. That writer fills the stream while the image is converted to two levels, to a
 * four-colour palette or to an eight-colour palette.
 */
#include "platforms/KvSavePlatformBBCMicro.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

void BuildBbcFourColourPalette(TKvPalette256& APalette) {
  // Clearing first means repeated conversions do not pile up entries.
  APalette.Clear();
  for (const TKvLinRGBColor& c : {TKvLinRGBColor{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}) APalette.AddUniqueLinRGB(c);
}

void BuildBbcTwoColourPalette(TKvPalette256& APalette) {
  APalette.Clear();
  for (const TKvLinRGBColor& c : {TKvLinRGBColor{0, 0, 0}, {1, 1, 1}}) APalette.AddUniqueLinRGB(c);
}

// ---------------------------------------------------------------------------
// Panel

TKvBBCMicroUI::TKvBBCMicroUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(false);
}

// ---------------------------------------------------------------------------
// Conversion

std::unique_ptr<TKvBitmap> ConvertBbcScreen(int AMode, TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  if (!AArgs.Streams) AArgs.Streams = std::make_unique<TKvStreamList>();
  // Modes 0, 1 and 2 take the large buffer, modes 4 and 5 the small one; for example, AMode 5
  // gives false.
  const bool large = AMode <= 2;
  const TKvSize size = options.GetDefaultSize();
  uint8_t* data =
      AArgs.Streams->NewStream("bb" + std::to_string(AMode), large ? BbcLargeScreenSize : BbcSmallScreenSize)
          ->GetMemory();
  TKvImage image(AArgs.Bitmap);
  TKvPalette256& palette = *options.GetPalette();
  switch (AMode) {
    case 0:
    case 4: {
      TKvBBCMicro0Screen screen(size.Width, size.Height, data);
      return image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
    }
    case 1:
    case 5: {
      TKvBBCMicro1Screen screen(size.Width, size.Height, data);
      BuildBbcFourColourPalette(palette);
      return image.ConvertIndexed(AArgs.Abort, options, &screen, palette, nullptr);
    }
    // Any mode other than 0, 1, 4 and 5 lands here, mode 2 among them, and the palette is refilled
    // with FillBGR8 before the indexed conversion.
    default: {
      TKvBBCMicro2Screen screen(size.Width, size.Height, data);
      palette.FillBGR8();
      return image.ConvertIndexed(AArgs.Abort, options, &screen, palette, nullptr);
    }
  }
}

void InitKvSavePlatformBBCMicro() {
  RegisterDestEngines<TKvBBCMicro0Engine, TKvBBCMicro1Engine, TKvBBCMicro2Engine, TKvBBCMicro4Engine,
                      TKvBBCMicro5Engine>();
}
