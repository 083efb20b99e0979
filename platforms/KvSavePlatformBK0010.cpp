/*
 * Converts pictures for the BK0010 through four engines: a one-frame and a two-frame four-colour
 * screen, and a one-frame and a two-frame two-level screen. The screens pack pixels into 64-byte
 * rows, two bits a pixel for colour and one for mono. The two-frame screens split each value over
 * two buffers BKScreenSize bytes apart, and the colour screens store a palette number after their
 * frames. For colour, ChooseBKPalette settles the palette and adjusts the image before the shared
 * four-colour converter runs. The one-frame outputs add a ".bin" copy of the screen.
 */
#include "platforms/KvSavePlatformBK0010.h"

#include <cmath>
#include <cstring>

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformBK0010.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screens

namespace {
constexpr int kRowBytes = 64;

// Pixel X takes bits 2*(X mod 4) and 2*(X mod 4)+1 of byte X/4, low bits first; for example, X=6
// writes bits 4 and 5 of byte 1 of row Y, with AValue masked to two bits.
inline void Put2(uint8_t* AData, int X, int Y, int AValue) {
  uint8_t& b = AData[Y * kRowBytes + X / 4];
  const int s = 2 * (X & 3);
  b = static_cast<uint8_t>((b & ~(3 << s)) | ((AValue & 3) << s));
}

// Pixel X is bit X mod 8 of byte X/8, least significant first; for example, X=10 sets or clears
// bit 2 of byte 1.
inline void Put1(uint8_t* AData, int X, int Y, int AValue) {
  uint8_t& b = AData[Y * kRowBytes + X / 8];
  const int m = 1 << (X & 7);
  b = static_cast<uint8_t>((AValue & 1) ? (b | m) : (b & ~m));
}
}  // namespace

TKvBK1Screen::TKvBK1Screen(int AWidth, int AHeight, void* AData, uint8_t APaletteNumber)
    : TKvScreen2(AWidth, AHeight, AData) {
  // The palette number sits right after the screen bytes, so the buffer must hold BKScreenSize+1
  // bytes.
  Data[BKScreenSize] = APaletteNumber;
}

void TKvBK1Screen::SetPixel(int X, int Y, int AValue) { Put2(Data, MX(X), Y, AValue); }

TKvBK2Screen::TKvBK2Screen(int AWidth, int AHeight, void* AData, uint8_t APaletteNumber)
    : TKvScreen2(AWidth, AHeight, AData) {
  // Both frames get a copy of the palette number, after the second frame, so the buffer needs
  // 2*BKScreenSize+2 bytes.
  Data[2 * BKScreenSize] = APaletteNumber;
  Data[2 * BKScreenSize + 1] = APaletteNumber;
}

void TKvBK2Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  // The value's high two bits go to the first frame and the low two to the second; for example, 9
  // (binary 1001) puts pen 2 in frame 1 and pen 1 in frame 2.
  Put2(Data, X, Y, (AValue >> 2) & 3);
  Put2(Data + BKScreenSize, X, Y, AValue & 3);
}

void TKvBKMonoScreen::SetPixel(int X, int Y, int AValue) { Put1(Data, MX(X), Y, AValue); }

TKvBKMono2Screen::TKvBKMono2Screen(int AWidth, int AHeight, void* AData) : TKvScreen2(AWidth, AHeight, AData) {
  // The stride matches the 64-byte rows that Put1 addresses.
  Stride = kRowBytes;
}

void TKvBKMono2Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  // Bit 1 goes to the first frame and bit 0 to the second; value 2 lights the first frame only.
  Put1(Data, X, Y, (AValue >> 1) & 1);
  Put1(Data + BKScreenSize, X, Y, AValue & 1);
}

const TKvFourColorPalettes BKFourColorPalettes{BKPaletteCount, BKPalettes, BuildBKPalette, BuildBKMixPalette};


// ---------------------------------------------------------------------------
// Conversions

namespace {

// The palette number of a conversion, with the picture adjusted for it. The
// two-level modes take the chosen palette or palette 5 and leave the picture
// to the dithering. "Сolor" takes the "Auto" search's winner, or the chosen
// palette, darkened for the palettes matched by gray when the picture is
// brighter than their brightest colour.
int ChooseBKPalette(TKvConvertArgs& AArgs, TKvImage& AImage, bool AGigascreen) {
  TKvDestEngineOptions& options = AArgs.Options;
  // The two-level mode is gray for the two-frame screen and black-and-white for the one-frame
  // screen, with 5 passed as the default palette.
  if (options.PaletteMode == (AGigascreen ? pmGray : pmBlackWhite))
    return FourColorLevelsPalette(BKFourColorPalettes, options, 5);
  if (options.PaletteMode != pmColor) RaiseUnsupportedOption();
  const int k = options.PaletteIndex;
  // Index 0 is the automatic search: the image is adjusted and its colours cached before the
  // search runs.
  if (k == 0) {
    AdjustOnce(AImage, options);
    AImage.CacheColors();
    return SearchFourColorPalette(AArgs, AImage, BKFourColorPalettes, AGigascreen);
  }
  if (k < 1 || k > BKPaletteCount) RaiseUnsupportedOptionValue("palette index", k);
  // Mask 0x03C0 has bits 6 to 9 set, so palettes 6, 7, 8 and 9 take the gray-matched path.
  if ((0x03C0 >> k) & 1) {
    options.SetUseAsGrayPalette(true);
    const double maxGray = AImage.GetMaxGray();
    options.SetPaletteIndex(k - 1);
    TKvPalette256& p = *options.GetPalette();
    BuildBKPalette(k, p);
    int dark = 0, bright = 0;
    double range = 0;
    p.GetGrayRange(dark, bright, range);
    const double brightGray = p.GetLinGray(bright);
    // The lightness fix drops by the percentage by which the picture outgrows the palette; for
    // example, maxGray 0.8 against brightGray 0.6 gives (0.2/0.8)*100 = 25. The maxGray != 0 test
    // guards the division.
    if (maxGray > brightGray && maxGray != 0) {
      const int darken = static_cast<int>(std::nearbyint((maxGray - brightGray) / maxGray * 100));
      options.SetLightnessFix(options.LightnessFix - darken);
    }
  }
  AdjustOnce(AImage, options);
  return k;
}

// The colour screens of one frame or of two.
template <class TScreen, bool Gigascreen>
std::unique_ptr<TKvBitmap> ConvertBKColor(TKvConvertArgs& AArgs) {
  auto streams = std::make_unique<TKvStreamList>();
  std::unique_ptr<TKvBitmap> result;
  {
    TKvImage image(AArgs.Bitmap);
    const int k = ChooseBKPalette(AArgs, image, Gigascreen);
    result = ConvertFourColorScreen<TScreen, Gigascreen>(AArgs, image, BKFourColorPalettes, k, *streams, "bks");
  }
  // The ".bin" and ".pic" files hold no palette number: they are written for
  // palette 1 (stored as 0) only.
  if (!Gigascreen && AArgs.Options.PaletteIndex == 0) {
    // Stream 0 is the ".bks" screen made first by the converter; its bytes are copied into the
    // ".bin" wrapper and into a raw ".pic".
    const uint8_t* screenData = streams->GetStream(0)->GetMemory();
    WriteBKBin(streams->NewStream("bin", BKBinSize)->GetMemory(), 0x4000, 0x4000, screenData);
    std::memcpy(streams->NewStream("pic", BKScreenSize)->GetMemory(), screenData, BKScreenSize);
  }
  // The streams reach the caller only after every step has succeeded, so a raised error leaves
  // AArgs.Streams as it was.
  AArgs.Streams = std::move(streams);
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvBK1Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertBKColor<TKvBK1Screen, false>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvBK2Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertBKColor<TKvBK2Screen, true>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvBKMonoEngine::Convert(TKvConvertArgs& AArgs) {
  auto streams = std::make_unique<TKvStreamList>();
  auto result = ConvertFourColorMono<TKvBKMonoScreen, false>(AArgs, *streams, "bks");
  // The one-frame mono screen also gets a ".bin" wrapper of stream 0; the two-frame variant below
  // does not.
  WriteBKBin(streams->NewStream("bin", BKBinSize)->GetMemory(), 0x4000, 0x4000, streams->GetStream(0)->GetMemory());
  AArgs.Streams = std::move(streams);
  return result;
}

std::unique_ptr<TKvBitmap> TKvBKMono2Engine::Convert(TKvConvertArgs& AArgs) {
  auto streams = std::make_unique<TKvStreamList>();
  auto result = ConvertFourColorMono<TKvBKMono2Screen, true>(AArgs, *streams, "bks");
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformBK0010() {
  RegisterDestEngines<TKvBK1Engine, TKvBK2Engine, TKvBKMonoEngine, TKvBKMono2Engine>();
}
