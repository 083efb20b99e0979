/*
 * Decodes ULAplus screens, where 64 palette bytes follow the screen data. The shared base turns
 * those bytes into 64 colours, using the chosen palette type. It then walks 192 lines of 32 bitmap
 * bytes, asking each format's callback for the attribute of every byte. The standard screen has
 * one attribute row per 8 lines. The Timex screen has one attribute per bitmap byte, laid out like
 * the bitmap.
 */
#include "importers/KvOpenPlatformZxSpectrumUlaPlus.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformZxSpectrum.h"

TKvBaseZxSpectrumUlaPlusEngine::TKvBaseZxSpectrumUlaPlusEngine(TKvLoadSource& ASource)
    : TKvZxSpectrumSourceEngine(ASource) {
  PaletteTypes = {ptV10, ptV11, ptV11Gray};
  PaletteType = ptV11;
}

void TKvBaseZxSpectrumUlaPlusEngine::BuildUlaPlusPalette(const TKvBytes& APalette) {
  // Clearing first keeps palette index equal to byte position 0-63, which the ink and paper
  // indices below rely on.
  Palette->Clear();
  for (int i = 0; i < 64; ++i) {
    TKvStdRGBColor c;
    DecodeUlaPlusColor(c, APalette.U8(i), PaletteType);
    Palette->AddStdRGB(c);
  }
}

template <class TAttrOf>
std::unique_ptr<TKvBitmap> TKvBaseZxSpectrumUlaPlusEngine::DecodeUlaPlusScreen(int APaletteOffset,
                                                                             TAttrOf AAttrOf) {
  BuildUlaPlusPalette(FData.Sub(APaletteOffset, 64));
  auto LBitmap = std::make_unique<TKvBitmap8>(256, 192, Palette.get());
  for (int y = 0; y < 192; ++y) {
    const int row = ZxRowOffset(y);
    for (int c = 0; c < 32; ++c) {
      const uint8_t a = AAttrOf(y, c);
      const uint8_t b = FData.U8(row + c);
      // E.g. a = 0xD3 gives table 3, base 48, ink 48 + 3 = 51 and paper 48 + 8 + 2 = 58.
      const int group = (a >> 6) * 16;
      const int ink = group + (a & 7), paper = group + 8 + ((a >> 3) & 7);
      // Bit 7 is the leftmost pixel.
      for (int i = 0; i < 8; ++i) LBitmap->SetPixel(c * 8 + i, y, (b & (0x80 >> i)) ? ink : paper);
    }
  }
  return LBitmap;
}

const TKvSourceFormat TKvZxSpectrumUlaPlusEngine::Format{.Platform = "ZX Spectrum", .Width = 256, .Height = 192,
                                                         .Bits = 4, .Kind = " ULAPlus", .Size = ZxScreenSize + 64,
                                                         .Extensions = {".scr"}};
const TKvSourceFormat TKvTimexUlaPlusEngine::Format{.Platform = "Timex", .Width = 256, .Height = 192, .Bits = 4,
                                                    .Kind = " ULAPlus", .Size = 2 * ZxBitmapSize + 64,
                                                    .Extensions = {".scr"}};

std::unique_ptr<TKvBitmap> TKvZxSpectrumUlaPlusEngine::Decode() {
  const TKvBytes& d = FData;
  // Attributes follow the bitmap, 32 per 8-line row, so y >> 3 picks the row; the palette follows
  // them.
  return DecodeUlaPlusScreen(ZxScreenSize, [&d](int y, int c) { return d.U8(ZxBitmapSize + (y >> 3) * 32 + c); });
}

std::unique_ptr<TKvBitmap> TKvTimexUlaPlusEngine::Decode() {
  const TKvBytes& d = FData;
  // The attribute block repeats the bitmap's layout, so the same row offset finds the byte for
  // every line.
  return DecodeUlaPlusScreen(2 * ZxBitmapSize, [&d](int y, int c) { return d.U8(ZxBitmapSize + ZxRowOffset(y) + c); });
}

const std::vector<const TKvSourceEngineClass*>& ZxSpectrumUlaPlusSourceEngineClasses() {
  return SourceEngineClassesOf<TKvZxSpectrumUlaPlusEngine, TKvTimexUlaPlusEngine>();
}

void InitKvOpenPlatformZxSpectrumUlaPlus() { RegisterSourceEngines(ZxSpectrumUlaPlusSourceEngineClasses()); }
