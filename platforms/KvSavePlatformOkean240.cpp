/*
 * Writes Okean-240 screen files from converted pictures. The colour screens put a pixel's two
 * colour bits into two planes 256 bytes apart, and the mono screens set one bit per pixel; the
 * two-frame variants write their second frame OkeanScreenSize bytes further on. The conversion
 * templates choose a palette index from the options, hand the screen type to the shared
 * four-colour or mono converter, and move the stream named "oks" into the arguments.
 * InitKvSavePlatformOkean240 registers the four engines.
 */
#include "platforms/KvSavePlatformOkean240.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformOkean240.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screens

namespace {
// A nonzero AValue sets the bit and zero clears it, so callers can pass a masked value such as
// AValue & 2 without shifting it down.
inline void PutBit(uint8_t& AByte, int ABit, int AValue) {
  const int m = 1 << ABit;
  AByte = static_cast<uint8_t>(AValue ? (AByte | m) : (AByte & ~m));
}

// Colour bit 0 goes to byte o and bit 1 to byte o + 256, both at bit X & 7; for example X = 10
// with value 3 sets bit 2 in both bytes.
inline void PutColor(uint8_t* AData, int X, int Y, int AValue) {
  const int o = OkeanColorOffset(X, Y);
  PutBit(AData[o], X & 7, AValue & 1);
  PutBit(AData[o + 256], X & 7, AValue & 2);
}

inline void PutMono(uint8_t* AData, int X, int Y, int AValue) { PutBit(AData[OkeanMonoOffset(X, Y)], X & 7, AValue); }
}  // namespace

TKvOkean1Screen::TKvOkean1Screen(int AWidth, int AHeight, void* AData, uint8_t APaletteNumber)
    : TKvScreen2(AWidth, AHeight, AData) {
  // The last byte of the data block holds the palette number, and it is written after the base
  // constructor has run.
  Data[GetDataSize(AWidth, AHeight) - 1] = APaletteNumber;
}

void TKvOkean1Screen::SetPixel(int X, int Y, int AValue) { PutColor(Data, MX(X), Y, AValue); }

TKvOkean2Screen::TKvOkean2Screen(int AWidth, int AHeight, void* AData, uint8_t APaletteNumber)
    : TKvScreen2(AWidth, AHeight, AData) {
  Data[GetDataSize(AWidth, AHeight) - 1] = APaletteNumber;
}

// The high two bits of a four-bit value go to the first frame and the low two to the second; for
// example 9 (binary 1001) writes 2 to the first frame and 1 to the second.
void TKvOkean2Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  PutColor(Data, X, Y, (AValue >> 2) & 3);
  PutColor(Data + OkeanScreenSize, X, Y, AValue & 3);
}

void TKvOkeanMonoScreen::SetPixel(int X, int Y, int AValue) { PutMono(Data, MX(X), Y, AValue); }

// Bit 0 of the value goes to the first frame and bit 1 to the second frame.
void TKvOkeanMono2Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  PutMono(Data, X, Y, AValue & 1);
  PutMono(Data + OkeanScreenSize, X, Y, AValue & 2);
}

// The palette count, the palette table and the two builders, shared by both colour conversions.
const TKvFourColorPalettes OkeanFourColorPalettes{OkeanPaletteCount, OkeanPalettes, BuildOkeanPalette,
                                                   BuildOkeanMixPalette};


// ---------------------------------------------------------------------------
// Conversions

namespace {

// The colour screens of one frame or of two. The picture is adjusted once,
// then converted unchanged: the two-level modes take the chosen palette or
// palette 4 (black, red, magenta, white), "Сolor" the chosen one or the
// "Auto" search's winner.
template <class TScreen, bool Gigascreen>
std::unique_ptr<TKvBitmap> ConvertOkeanColor(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  image.CacheColors();
  int k = 0;
  // The two-level mode is pmGray for the two-frame screen and pmBlackWhite for the single frame.
  if (options.PaletteMode == (Gigascreen ? pmGray : pmBlackWhite)) {
    k = FourColorLevelsPalette(OkeanFourColorPalettes, options, 4);
  } else if (options.PaletteMode == pmColor) {
    k = options.PaletteIndex;
    // Index 0 asks for a search, and any result outside 1..OkeanPaletteCount raises an error.
    if (k == 0) k = SearchFourColorPalette(AArgs, image, OkeanFourColorPalettes, Gigascreen);
    if (k < 1 || k > OkeanPaletteCount) RaiseUnsupportedOptionValue("palette index", k);
  } else {
    // Any other palette mode raises an error before anything is converted.
    RaiseUnsupportedOption();
  }
  // The stream list is moved into AArgs only after conversion returns, so a throwing conversion
  // leaves AArgs.Streams unchanged.
  auto streams = std::make_unique<TKvStreamList>();
  auto result = ConvertFourColorScreen<TScreen, Gigascreen>(AArgs, image, OkeanFourColorPalettes, k, *streams, "oks");
  AArgs.Streams = std::move(streams);
  return result;
}

// The black-and-white screens of one frame or of two.
template <class TScreen, bool Gigascreen>
std::unique_ptr<TKvBitmap> ConvertOkeanMono(TKvConvertArgs& AArgs) {
  // This path does no adjustment and no palette choice of its own; ConvertFourColorMono does all
  // the work.
  auto streams = std::make_unique<TKvStreamList>();
  auto result = ConvertFourColorMono<TScreen, Gigascreen>(AArgs, *streams, "oks");
  AArgs.Streams = std::move(streams);
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvOkean1Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertOkeanColor<TKvOkean1Screen, false>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvOkean2Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertOkeanColor<TKvOkean2Screen, true>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvOkeanMonoEngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertOkeanMono<TKvOkeanMonoScreen, false>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvOkeanMono2Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertOkeanMono<TKvOkeanMono2Screen, true>(AArgs);
}

// Registers the one- and two-frame engines of both the colour and the mono kind.
void InitKvSavePlatformOkean240() {
  RegisterDestEngines<TKvOkean1Engine, TKvOkean2Engine, TKvOkeanMonoEngine, TKvOkeanMono2Engine>();
}
