/*
 * Decodes Okean-240 ".oks" screens of four sizes: one or two colour screens each followed by a
 * palette byte, and one or two monochrome screens. The colour engines read that palette byte in
 * their constructors, so the format's Kind can name it before decoding. In Decode they build the
 * palette from it. Their Match accepts only an exact size whose last byte is a valid palette
 * number. Pixel bytes are located by OkeanColorOffset or OkeanMonoOffset. A colour pixel takes one
 * bit from each of two planes 256 bytes apart; a mono pixel takes one bit. The gigascreen engines
 * decode both screens and join them with NewFramePair and PutFramePixel.
 */
#include "importers/KvOpenPlatformOkean240.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformOkean240.h"

namespace {

// A colour file of ASize bytes whose last byte names one of the 7 palettes.
TKvMatchFlags ColorFlags(TKvLoadSource& ASource, int64_t ASize) {
  const TKvMatchFlags f = MatchExactSize(ASource, ASize, {".oks"});
  // Short-circuiting means the last byte is read only after the exact size matched, so index ASize
  // - 1 is in range; a value of OkeanPaletteCount or more rejects the file.
  return f && ASource.GetBytes().U8(ASize - 1) < OkeanPaletteCount ? f : 0;
}

// The colour screens' picture, described with their palette number.
TKvSourceFormat OkeanColorFormat(int ABits, const std::string& AKind) {
  // ABits is 2 for a single colour screen and 4 for a gigascreen pair.
  return {.Platform = "Okean-240", .Width = 256, .Height = 256, .Bits = ABits, .Kind = AKind.c_str(),
          .PixelAspect = pa1_0p75};
}

// Colour number of pixel (X, Y) of the colour screen AScreen.
inline int ColorAt(const TKvBytes& AScreen, int X, int Y) {
  const int o = OkeanColorOffset(X, Y);
  const int k = X & 7;
  // The byte at o gives bit 0 and the byte 256 further gives bit 1, with the least significant bit
  // leftmost; for X = 10, k = 2, so bytes 0x04 and 0x00 give colour 1.
  return ((AScreen.U8(o + 256) >> k) & 1) * 2 + ((AScreen.U8(o) >> k) & 1);
}

// A mono pixel is bit X & 7 of its byte, least significant bit leftmost.
inline int MonoAt(const TKvBytes& AScreen, int X, int Y) { return (AScreen.U8(OkeanMonoOffset(X, Y)) >> (X & 7)) & 1; }

}  // namespace

const TKvSourceFormat TKvOkean240BWSourceEngine::Format{.Platform = "Okean-240", .Width = 512, .Height = 256, .Bits = 1,
                                                        .Kind = " B/W", .PixelAspect = pa2_3, .Size = OkeanScreenSize,
                                                        .Extensions = {".oks"}};
// Two whole screens back to back, so Bits is 2: one bit from each frame.
const TKvSourceFormat TKvOkean240BWExSourceEngine::Format{
    .Platform = "Okean-240", .Width = 512, .Height = 256, .Bits = 2, .Kind = " B/W gigascreen", .PixelAspect = pa2_3,
    .Size = 2 * OkeanScreenSize, .Extensions = {".oks"}};

TKvOkean240SourceEngine::TKvOkean240SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FPaletteNumber(ASource.GetBytes().U8(OkeanScreenSize)) {
  SetFormat(OkeanColorFormat(2, " palette " + std::to_string(FPaletteNumber)));
}

TKvMatchFlags TKvOkean240SourceEngine::Match(TKvLoadSource& ASource) {
  return ColorFlags(ASource, OkeanScreenSize + 1);
}

std::unique_ptr<TKvBitmap> TKvOkean240SourceEngine::Decode() {
  // The stored number is passed on plus one, so a byte of 0 builds palette 1.
  BuildOkeanPalette(FPaletteNumber + 1, *Palette);
  // Two bits a pixel give four colours.
  ColorCount = 4;
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const TKvBytes data = GetBytes();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) LBitmap->SetPixel(x, y, ColorAt(data, x, y));
  return LBitmap;
}

TKvOkean240ExSourceEngine::TKvOkean240ExSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FPaletteNumber(ASource.GetBytes().U8(2 * OkeanScreenSize)) {
  SetFormat(OkeanColorFormat(4, " palette " + std::to_string(FPaletteNumber) + " gigascreen"));
}

TKvMatchFlags TKvOkean240ExSourceEngine::Match(TKvLoadSource& ASource) {
  return ColorFlags(ASource, 2 * OkeanScreenSize + 1);
}

std::unique_ptr<TKvBitmap> TKvOkean240ExSourceEngine::Decode() {
  // Palette2 is dereferenced only after NeedPalette2; Palette then receives FillMixtures of it for
  // the two frames.
  NeedPalette2();
  BuildOkeanPalette(FPaletteNumber + 1, *Palette2);
  Palette->FillMixtures(Palette2.get(), 100, 0);
  ColorCount = 4;
  TKvBitmap *LFrameA, *LFrameB;
  auto LBitmap = NewFramePair(4, LFrameA, LFrameB);
  // data2 begins at the second screen, so the same offsets address both frames.
  const TKvBytes data = GetBytes(), data2 = data.Sub(OkeanScreenSize);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      PutFramePixel(LBitmap.get(), LFrameA, LFrameB, x, y, ColorAt(data, x, y), ColorAt(data2, x, y), 4);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvOkean240BWSourceEngine::Decode() {
  SetMonoPalette(false);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  const TKvBytes data = GetBytes();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) LBitmap->SetPixel(x, y, MonoAt(data, x, y));
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvOkean240BWExSourceEngine::Decode() {
  SetMonoGigaScreenPalette();
  TKvBitmap *LFrameA, *LFrameB;
  auto LBitmap = NewFramePair(4, LFrameA, LFrameB);
  const TKvBytes data = GetBytes(), data2 = data.Sub(OkeanScreenSize);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x)
      PutFramePixel(LBitmap.get(), LFrameA, LFrameB, x, y, MonoAt(data, x, y), MonoAt(data2, x, y), 2);
  return LBitmap;
}

void InitKvOpenPlatformOkean240() {
  RegisterSourceEngines<TKvOkean240SourceEngine, TKvOkean240ExSourceEngine, TKvOkean240BWSourceEngine,
                        TKvOkean240BWExSourceEngine>();
}
