/*
 * Decodes four Timex screen layouts into bitmaps. The hi-colour screen is a ZX-ordered bitmap plus
 * a second 6144-byte area that gives every bitmap byte its own attribute at the same offset, and
 * it is drawn through the shared DrawHiColorScreen; the interlaced form draws two such screens on
 * alternate lines. The hi-res screen interleaves the two 6144-byte areas byte column by byte
 * column into 512 pixels, coloured by one paper/ink pair from the trailing mode byte. The
 * two-frame form holds two hi-res files back to back: each frame keeps its own pair, and the main
 * palette mixes them into four entries.
 */
#include "importers/KvOpenPlatformTimex.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace {

// Two 6144-byte areas, the bitmap and then its attribute (or second bitmap) area.
constexpr int kHiColorSize = 12288;
// The two areas plus the mode byte at offset 12288.
constexpr int kHiResSize = 12289;

// The paper and the ink of a hi-res mode byte: colour 7 - a and colour a of
// the ZX order (bit 0 blue, bit 1 red, bit 2 green), a in bits 3-5, at full
// intensity.
TKvLinRGBColor HiResColor(int AColor) {
  // Arguments are red, green, blue. For example a = 2 sets only bit 1, so the result is (1, 0, 0),
  // pure red.
  return LinRGBColor((AColor >> 1) & 1, (AColor >> 2) & 1, AColor & 1);
}
// The paper takes the complement of the ink's colour number. For example mode 0x10 gives a = 2:
// the ink is colour 2 (red) and the paper is colour 5 (bits 0 and 2, blue with green).
TKvLinRGBColor HiResPaper(uint8_t AMode) { return HiResColor(7 - ((AMode >> 3) & 7)); }
TKvLinRGBColor HiResInk(uint8_t AMode) { return HiResColor((AMode >> 3) & 7); }

}  // namespace

const TKvSourceFormat TKvTimexEngine::Format{.Platform = "Timex", .Width = 256, .Height = 192, .Bits = 4,
                                             .Size = kHiColorSize, .Extensions = {".scr"}};
const TKvSourceFormat TKvTimexInterlacedEngine::Format{.Platform = "Timex", .Width = 256, .Height = 384, .Bits = 4,
                                                       .Kind = " interlaced", .PixelAspect = pa2_1,
                                                       .Size = 2 * kHiColorSize, .Extensions = {".lce"}};
const TKvSourceFormat TKvTimexBWEngine::Format{.Platform = "Timex", .Width = 512, .Height = 192, .Bits = 1,
                                               .Kind = " B/W", .PixelAspect = pa1_2, .Size = kHiResSize,
                                               .Extensions = {".scr"}};
const TKvSourceFormat TKvTimexBWGigaEngine::Format{.Platform = "Timex", .Width = 512, .Height = 192, .Bits = 2,
                                                   .Kind = " gigascreen", .PixelAspect = pa1_2,
                                                   .Size = 2 * kHiResSize, .Extensions = {".hgr"}};

// A bitmap over the 16 ZX colours of the chosen model.
static std::unique_ptr<TKvBitmap> ZxColorBitmap(TKvSourceEngine& AEngine) {
  // The palette is rebuilt from the engine's current palette type on each decode, before the
  // bitmap is given it.
  BuildZxSpectrumPalette(*AEngine.Palette, AEngine.PaletteType);
  return std::make_unique<TKvBitmap4>(AEngine.Width, AEngine.Height, AEngine.Palette.get());
}

std::unique_ptr<TKvBitmap> TKvTimexEngine::Decode() {
  auto LBitmap = ZxColorBitmap(*this);
  DrawHiColorScreen(*LBitmap, FData);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvTimexInterlacedEngine::Decode() {
  auto LBitmap = ZxColorBitmap(*this);
  for (int k = 0; k < 2; ++k) DrawHiColorScreen(*LBitmap, FData.Sub(k * kHiColorSize, kHiColorSize), k, 2);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvTimexBWEngine::Decode() {
  // The mode byte follows both 6144-byte areas; bits 3-5 select the colour pair.
  const uint8_t mode = FData.U8(kHiColorSize);
  // Index 0 is the paper and index 1 is the ink, so a set bit in the 1-bit bitmap shows the ink.
  Palette->Clear();
  Palette->AddLinRGB(HiResPaper(mode));
  Palette->AddLinRGB(HiResInk(mode));
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  for (int y = 0; y < 192; ++y) {
    const int o = ZxRowOffset(y);
    for (int c = 0; c < 32; ++c) {
      // The first area supplies even byte columns and the second supplies odd ones. For example c
      // = 3 takes first-area byte o + 3 for column 6 (pixels 48-55) and second-area byte o + 3 for
      // column 7 (pixels 56-63).
      PutPlanes2x1(LBitmap.get(), nullptr, nullptr, 0, FData.U8(o + c), 2 * c, y, 8);
      PutPlanes2x1(LBitmap.get(), nullptr, nullptr, 0, FData.U8(ZxBitmapSize + o + c), 2 * c + 1, y, 8);
    }
  }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvTimexBWGigaEngine::Decode() {
  // The second file starts right after the first one's mode byte, at offset 12289.
  const TKvBytes f1 = FData.Sub(0, kHiResSize);
  const TKvBytes f2 = FData.Sub(kHiResSize, kHiResSize);
  const uint8_t m1 = f1.U8(kHiColorSize), m2 = f2.U8(kHiColorSize);
  const TKvLinRGBColor paper1 = HiResPaper(m1), ink1 = HiResInk(m1), paper2 = HiResPaper(m2), ink2 = HiResInk(m2);
  Palette->Clear();
  // The four mixed entries are listed in a fixed order: paper1/paper2, paper1/ink2, ink1/paper2,
  // ink1/ink2.
  Palette->AddLinRGB(MiddleLinRGB(paper1, paper2));
  Palette->AddLinRGB(MiddleLinRGB(paper1, ink2));
  Palette->AddLinRGB(MiddleLinRGB(ink1, paper2));
  Palette->AddLinRGB(MiddleLinRGB(ink1, ink2));
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  // Each frame's own paper/ink pair, kept as the palette of that frame.
  TKvPalette256 pair1, pair2;
  pair1.AddLinRGB(paper1);
  pair1.AddLinRGB(ink1);
  pair2.AddLinRGB(paper2);
  pair2.AddLinRGB(ink2);
  TKvBitmap* frame1 = LBitmap->AddFrame(&pair1);
  TKvBitmap* frame2 = LBitmap->AddFrame(&pair2);
  for (int y = 0; y < 192; ++y) {
    const int o = ZxRowOffset(y);
    for (int c = 0; c < 32; ++c) {
      // The bytes at the same offset in the two files are passed together, one per frame, with the
      // same byte column layout as the single-frame decode.
      PutPlanes2x1(LBitmap.get(), frame1, frame2, f1.U8(o + c), f2.U8(o + c), 2 * c, y, 8);
      PutPlanes2x1(LBitmap.get(), frame1, frame2, f1.U8(ZxBitmapSize + o + c), f2.U8(ZxBitmapSize + o + c), 2 * c + 1,
                   y, 8);
    }
  }
  return LBitmap;
}

const std::vector<const TKvSourceEngineClass*>& TimexSourceEngineClasses() {
  // The order in which the four importers are registered.
  return SourceEngineClassesOf<TKvTimexEngine, TKvTimexInterlacedEngine, TKvTimexBWEngine, TKvTimexBWGigaEngine>();
}

void InitKvOpenPlatformTimex() { RegisterSourceEngines(TimexSourceEngineClasses()); }
