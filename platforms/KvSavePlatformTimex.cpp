/*
 * Converts pictures into the Timex screen modes. The hi-colour modes reuse the ZX Spectrum
 * colour-cell conversion on a Timex screen. The two 512x192 modes run black-and-white conversion,
 * single or as two alternating frames, into screens whose pixels fall into two interleaved
 * Spectrum-style bitmaps. Each Convert gives AArgs a fresh stream list and one stream sized for
 * its layout, and the screen writes straight into that stream's memory. The two-frame palette
 * mixes one colour pair per frame, using the pair numbers and flicker limit held in the options.
 */
#include "platforms/KvSavePlatformTimex.h"

#include <cmath>

#include "core/KvFlicker.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformZxSpectrum.h"

// ---------------------------------------------------------------------------
// Screens

namespace {
// The byte of pixel (X, Y) of a 512x192 image.
inline uint8_t& TimexMonoByte(uint8_t* AData, int X, int Y) {
  // Bit 3 of X picks the bitmap half and X / 16 picks the byte in the row, so X = 8 lands in byte
  // 0 of the second half and X = 17 in byte 1 of the first half.
  return AData[((X >> 3) & 1) * ZxBitmapSize + ZxRowOffset(Y) + (X >> 4)];
}
}  // namespace

TKvTimexMonoScreen::TKvTimexMonoScreen(void* AData) : TKvScreen1(512, 192, AData) {}

int TKvTimexMonoScreen::GetPixel(int X, int Y) {
  X = MX(X);
  // A set bit is dark, so the flip returns 1 for light and 0 for dark.
  return ZxPixelBit(TimexMonoByte(Data, X, Y), X) ^ 1;
}

void TKvTimexMonoScreen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  // Colour 0 sets the bit and any other value clears it.
  PutZxPixelBit(TimexMonoByte(Data, X, Y), X, AColor == 0);
}

TKvTimexMono2Screen::TKvTimexMono2Screen(void* AData) : TKvScreen2(512, 192, AData) {}

void TKvTimexMono2Screen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  // The high bit of AColor is frame 1's light. AColor = 2 clears this bit (light) and sets frame
  // 2's bit, so the pixel is light in frame 1 and dark in frame 2.
  PutZxPixelBit(TimexMonoByte(Data, X, Y), X, AColor / 2 == 0);
  // Frame 2 starts 12289 bytes in, one whole single-frame image further on, which matches the
  // 24578-byte stream of the two-frame engine.
  PutZxPixelBit(TimexMonoByte(Data + 12289, X, Y), X, AColor % 2 != 1);
}

// ---------------------------------------------------------------------------
// Options and palettes

TKvTimexMonoEngineOptions::TKvTimexMonoEngineOptions() { SetPixelAspect(pa1_2); }

const TKvStdRGBColor TimexColorPairs[4][2] = {
    {{0, 0, 0}, {255, 255, 255}},
    {{0, 0, 255}, {255, 255, 0}},
    {{255, 0, 0}, {0, 255, 255}},
    {{0, 255, 0}, {255, 0, 255}},
};

void BuildTimexFlickerPalette(int APair1, int APair2, int AMaxFlicker, TKvPalette256& APalette, bool AUnique) {
  APalette.Clear();
  // A number that names no pair (0, or one no panel gives) builds nothing.
  if (APair1 < 1 || APair1 > 4 || APair2 < 1 || APair2 > 4) return;
  // Each colour i of the first pair meets each colour j of the second, giving at most four
  // mixtures.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      TKvColor a, b;
      a.InitStdRGB(TimexColorPairs[APair1 - 1][i]);
      b.InitStdRGB(TimexColorPairs[APair2 - 1][j]);
      // The mixture is the midpoint of the two frame colours in linear light.
      const TKvLinRGBColor m = MiddleLinRGB(a.GetLinRGB(), b.GetLinRGB());
      // AMaxFlicker is a percent of the linear gray range, so 50 flags pairs whose grays differ by
      // more than 0.5.
      const bool flicker = std::fabs(a.GetLinGray() - b.GetLinGray()) > AMaxFlicker / 100.0;
      if (AUnique) {
        if (flicker) continue;
        const int k = APalette.AddUniqueLinRGB(m);
        APalette.Colors[k].Skip = flicker;
      } else {
        const int k = APalette.AddLinRGB(m);
        APalette.Colors[k].Skip = flicker;
      }
    }
  // Only the unique palette is reordered by gray; the other keeps the order in which the mixtures
  // were added.
  if (AUnique) APalette.SortByGray(0);
}

void TKvTimexMono2EngineOptions::UpdatePalette() {
  // While an update batch is open (UpdateCount above zero), the palette is left as it is.
  if (UpdateCount > 0) return;
  // Without ExtraFlag both frames use one pair, so the mixtures reduce to its two colours and
  // their midpoint.
  BuildTimexFlickerPalette(PaletteIndex, ExtraFlag ? SecondPaletteIndex : PaletteIndex, MaxFlickering,
                           *GetPalette(), true);
}

// ---------------------------------------------------------------------------
// Engines

TKvTimexMonoEngineUI::TKvTimexMonoEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvTimexExtendedEngine::Convert(TKvConvertArgs& AArgs) {
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // ConvertZxColorCells fills the 12288-byte stream with both the bitmap and the per-row
  // attributes through the screen.
  TKvTimexExtendedScreen screen(AArgs.Streams->NewStream("scr", 12288)->GetMemory());
  return ConvertZxColorCells(AArgs, screen);
}

std::unique_ptr<TKvBitmap> TKvTimexMonoEngine::Convert(TKvConvertArgs& AArgs) {
  TKvImage image(AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // 12289 bytes hold the two 6144-byte bitmaps plus a last byte left at zero.
  TKvTimexMonoScreen screen(AArgs.Streams->NewStream("scr", 12289)->GetMemory());
  // Colours 0 and 1 are the dark and light values that the screen's SetPixel turns into set and
  // cleared bits.
  return image.ConvertBW(AArgs.Abort, AArgs.Options, &screen, nullptr, 0, 1);
}

std::unique_ptr<TKvBitmap> TKvTimexMono2Engine::Convert(TKvConvertArgs& AArgs) {
  TKvImage image(AArgs.Bitmap);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // The stream holds two 12289-byte single-frame images back to back.
  TKvTimexMono2Screen screen(AArgs.Streams->NewStream("hgr", 24578)->GetMemory());
  return ConvertBWFlicker(image, AArgs.Abort, AArgs.Options, &screen);
}

const std::vector<const TKvDestEngineClass*>& TimexDestEngineClasses() {
  // This template order is the order of the mode list.
  return DestEngineClasses<TKvTimexExtendedEngine, TKvTimexExtendedInterlacedEngine, TKvTimexMonoEngine,
                           TKvTimexMono2Engine>();
}

void InitKvSavePlatformTimex() { RegisterDestEngines(TimexDestEngineClasses()); }
