/*
 * Two Scorpion GMX engines share a base that sets up the ZX palette types, with the linear
 * coloured model as the starting choice. The base builds the 16-colour bitmap only when Decode
 * runs. The 640-wide engine is matched by its format alone and reads 80 pixel bytes a row, each
 * coloured by the attribute 16384 bytes further on. The 160-wide engine also needs the GMX header,
 * and after it reads 80 bytes a row, each byte giving two pixels.
 */
#include "importers/KvOpenPlatformScorpionGMX.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformScorpionGMX.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace {
constexpr int kRowBytes = 80;
}  // namespace

const TKvSourceFormat TKvScorpiorGMX640Engine::Format{.Platform = "Scorpion GMX", .Width = 640, .Height = 200,
                                                      .Bits = 4, .PixelAspect = pa1_2, .Size = 32768,
                                                      .Extensions = {".c"}};
const TKvSourceFormat TKvScorpiorGMX160Engine::Format{.Platform = "Scorpion GMX", .Width = 160, .Height = 200,
                                                      .Bits = 4, .PixelAspect = pa2_1, .Size = 16128,
                                                      .Extensions = {".c"}};

TKvBaseScorpionGMXEngine::TKvBaseScorpionGMXEngine(TKvLoadSource& ASource) : TKvSourceEngine(ASource) {
  SetZxPaletteTypes();
  // This is set after SetZxPaletteTypes, so the linear coloured model is the starting choice.
  PaletteType = ptColoredLinear;
}

std::unique_ptr<TKvBitmap4> TKvBaseScorpionGMXEngine::NewGmxBitmap() {
  // The palette is built from PaletteType when Decode runs, so a type chosen after construction
  // takes effect.
  BuildZxSpectrumPalette(*Palette, PaletteType);
  return std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
}

std::unique_ptr<TKvBitmap> TKvScorpiorGMX640Engine::Decode() {
  auto LBitmap = NewGmxBitmap();
  const TKvBytes data = GetBytes();
  // Every pixel byte has its attribute 16384 bytes further on.
  for (int y = 0; y < 200; ++y)
    for (int c = 0; c < kRowBytes; ++c) {
      // o runs from 0 to 15999 (200 x 80), so the attributes fill 16384-32383 of the 32768-byte
      // file.
      const int o = y * kRowBytes + c;
      int paper, ink;
      DecodeZxAttribute(data.U8(16384 + o), paper, ink);
      PutInkPaperByte(LBitmap.get(), data.U8(o), paper, ink, c, y, 8);
    }
  return LBitmap;
}

TKvMatchFlags TKvScorpiorGMX160Engine::Match(TKvLoadSource& ASource) {
  const TKvMatchFlags f = MatchFormat(ASource, Format);
  // The size and extension must match first; only then is the header checked, which adds mfHeader.
  return f && CheckGmxHeader(ASource.GetBytes()) ? f | mfHeader : 0;
}

std::unique_ptr<TKvBitmap> TKvScorpiorGMX160Engine::Decode() {
  auto LBitmap = NewGmxBitmap();
  const TKvBytes data = GetBytes().Sub(GmxHeaderSize);
  // Each byte: the left pixel takes the paper field, the right one the ink.
  for (int y = 0; y < 200; ++y)
    for (int c = 0; c < kRowBytes; ++c) {
      int paper, ink;
      DecodeZxAttribute(data.U8(y * kRowBytes + c), paper, ink);
      // The 80 bytes of a row give 2 x 80 = 160 pixels.
      LBitmap->SetPixel(2 * c, y, paper);
      LBitmap->SetPixel(2 * c + 1, y, ink);
    }
  return LBitmap;
}

const std::vector<const TKvSourceEngineClass*>& ScorpionGMXSourceEngineClasses() {
  return SourceEngineClassesOf<TKvScorpiorGMX640Engine, TKvScorpiorGMX160Engine>();
}

void InitKvOpenPlatformScorpionGMX() { RegisterSourceEngines(ScorpionGMXSourceEngineClasses()); }
