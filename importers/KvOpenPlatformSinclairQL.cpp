/*
 * Turns Sinclair QL pictures into bitmaps: raw 32 KB screens, read as mode 4 (four colours, 512 x
 * 256) or mode 8 (eight colours, 256 x 256), and PIC files whose header gives width, height, row
 * length and a mode of 16, 32 or 33. Both screen engines accept the same files, and QLScreenModeOf
 * lets each halve its score when the bytes point to the other mode.
 */
#include "importers/KvOpenPlatformSinclairQL.h"

#include <cctype>
#include <cmath>
#include <span>
#include <string>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformSinclairQL.h"

namespace KvOpenPlatformSinclairQL {

namespace {

// Scales 0..AMax to 0..255, rounded: Level(16, 31) = lround(131.6) = 132.
uint8_t Level(int AValue, int AMax) { return static_cast<uint8_t>(std::lround(AValue * 255.0 / AMax)); }

int RGBQuad(uint8_t R, uint8_t G, uint8_t B) { return (R << 16) | (G << 8) | B; }

}  // namespace

const TKvSourceFormat TKvSinclairQL4Engine::Format{.Platform = "Sinclair QL", .Width = 512, .Height = 256, .Bits = 2,
                                                   .Kind = " mode 4", .PixelAspect = pa2_3, .Size = QLScreenSize,
                                                   .Extensions = {".scr4", ".qs4"}};
const TKvSourceFormat TKvSinclairQL8Engine::Format{.Platform = "Sinclair QL", .Width = 256, .Height = 256, .Bits = 3,
                                                   .Kind = " mode 8", .PixelAspect = pa1_0p75, .Size = QLScreenSize,
                                                   .Extensions = {".scr8", ".qs8"}};

TKvMatchFlags MatchQLScreen(const TKvLoadSource& ASource, const TKvSourceFormat& AFormat) {
  const TKvMatchFlags LFlags = MatchFormat(ASource, AFormat);
  // The machine's file system writes the extension after an underscore, and
  // files copied from it keep that name without a dot.
  const std::string& LName = ASource.GetFileName();
  // A size match whose name ends in "_scr" in any case, like "PIC_SCR", also gains mfExtension;
  // without a size match the name adds nothing.
  if (!LFlags || LName.size() <= 4) return LFlags;
  std::string LTail = LName.substr(LName.size() - 4);
  for (char& c : LTail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return LTail == "_scr" ? LFlags | mfExtension : LFlags;
}

int QLScreenModeOf(const TKvBytes& AScreen) {
  const std::span<const uint8_t> bytes = AScreen.Row(0, QLScreenSize);
  bool any = false;
  // Only the first byte of each pair is tested; 0x55 picks its bits 6, 4, 2 and 0, which mode 8
  // decoding never reads as colour.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] & 0x55) return 4;
    any = any || bytes[i] || bytes[i + 1];
  }
  return any ? 8 : 0;
}

namespace {

double QLModePlausibility(TKvSourceEngine& AEngine, double APicture, int AMode) {
  const int told = QLScreenModeOf(AEngine.GetBytes());
  // A screen with a set flash bit tells 4, so the mode 8 engine returns half its base score; a
  // blank screen or a zero score is left as it is.
  return told != 0 && told != AMode && APicture > 0 ? APicture / 2 : APicture;
}

}  // namespace

double TKvSinclairQL4Engine::Plausibility() {
  return QLModePlausibility(*this, TKvSourceEngine::Plausibility(), 4);
}

double TKvSinclairQL8Engine::Plausibility() {
  return QLModePlausibility(*this, TKvSourceEngine::Plausibility(), 8);
}

std::unique_ptr<TKvBitmap> TKvSinclairQL4Engine::Decode() {
  const TKvBytes data = GetBytes();
  Palette->Clear();
  Palette->AddRGB(0, 0, 0);
  Palette->AddRGB(0, 255, 0);
  Palette->AddRGB(255, 0, 0);
  Palette->AddRGB(255, 255, 255);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < 256; ++y)
    for (int c = 0; c < 64; ++c) {
      // Lines are 128 bytes of 64 pairs: the first byte holds the green bits of 8 pixels and the
      // second the red bits, leftmost pixel in bit 7; index = green + 2 x red, so both set gives
      // 3, white.
      const int p = y * 128 + 2 * c;
      const uint8_t g = data.U8(p), r = data.U8(p + 1);
      for (int k = 0; k < 8; ++k) LBitmap->SetPixel(8 * c + k, y, ((g >> (7 - k)) & 1) + 2 * ((r >> (7 - k)) & 1));
    }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvSinclairQL8Engine::Decode() {
  Palette->FillRGB8();
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < 256; ++y)
    for (int c = 0; c < 64; ++c) {
      const int p = y * 128 + 2 * c;
      const uint8_t gf = data.U8(p), rb = data.U8(p + 1);
      for (int k = 0; k < 4; ++k) {
        // Pixel k reads bit 7, 5, 3 or 1: green from the first byte, red from the second, and blue
        // from the bit below red. Index = blue + 2 x green + 4 x red.
        const int m = 7 - 2 * k;
        const int g = (gf >> m) & 1, r = (rb >> m) & 1, b = (rb >> (m - 1)) & 1;
        LBitmap->SetPixel(4 * c + k, y, b + 2 * g + 4 * r);
      }
    }
  return LBitmap;
}

TKvSinclairQLPICEngine::TKvSinclairQLPICEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource),
      FHeader(ASource.GetBytes().Sub(0, QLPicHeaderSize)),
      FPixels(ASource.GetBytes().Sub(QLPicHeaderSize)),
      FMode(FHeader.U8(8)) {
  if (FMode != 16 && FMode != 32 && FMode != 33) RaiseBadHeader();
  SetFormat({.Platform = "Sinclair QL", .Width = FHeader.Be16(2), .Height = FHeader.Be16(4),
             .Bits = FMode == 16 ? 8 : 16, .Kind = (" mode " + std::to_string(FMode)).c_str()});
}

TKvMatchFlags TKvSinclairQLPICEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() <= QLPicHeaderSize || !CheckQLPicHeader(file, file.Size())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".pic"});
}

std::unique_ptr<TKvBitmap> TKvSinclairQLPICEngine::Decode() {
  // Match checked that the rows of the header's row length fill the file.
  const int64_t L = FHeader.Be16(6);
  if (FMode == 16) {
    BuildQLMode16Palette(*Palette);
    ColorCount = 256;
    auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
    // Row y starts y x L bytes in, so any bytes past the pixels of a row are skipped.
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) LBitmap->SetPixel(x, y, FPixels.U8(y * L + x));
    return LBitmap;
  }
  if (FMode != 32 && FMode != 33) RaiseBadHeader();
  auto LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const int64_t p = y * L + 2 * x;
      if (FMode == 32) {
        // Little-endian 5-6-5: 0xF800 gives red 255, green and blue 0.
        const int w = FPixels.Le16(p);
        LBitmap->SetPixel(x, y, RGBQuad(Level(w >> 11, 31), Level((w >> 5) & 63, 63), Level(w & 31, 31)));
      } else {
        // Big-endian: green in bits 11 to 15, red in 6 to 10, blue in 0 to 5, and bit 0 also
        // becomes the low bit of red and green; 0x0001 gives (4, 4, 4).
        const int w = FPixels.Be16(p);
        const int s = w & 1;
        LBitmap->SetPixel(x, y,
                          RGBQuad(Level(((w >> 6) & 31) * 2 + s, 63), Level((w >> 11) * 2 + s, 63), Level(w & 63, 63)));
      }
    }
  return LBitmap;
}

}  // namespace KvOpenPlatformSinclairQL

void InitKvOpenPlatformSinclairQL() {
  using namespace KvOpenPlatformSinclairQL;
  RegisterSourceEngines<TKvSinclairQL4Engine, TKvSinclairQL8Engine, TKvSinclairQLPICEngine>();
}
