/*
 * Decodes Oric hi-res dumps one byte at a time into a 4-bit bitmap with an 8-colour RGB palette,
 * carrying the current ink and paper along each line.
 */
#include "importers/KvOpenPlatformOric.h"

#include "core/KvBitmap.h"

namespace {
constexpr int kBytesPerLine = 40;
}  // namespace

const TKvSourceFormat TKvOricEngine::Format{
    .Platform = "Oric", .Width = 240, .Height = 200, .Bits = 3, .Size = 8000, .Extensions = {".hir", ".hrs"}};

std::unique_ptr<TKvBitmap> TKvOricEngine::Decode() {
  // Index bit 0 red, bit 1 green, bit 2 blue.
  Palette->Clear();
  // For example, i = 5 sets bits 0 and 2, giving red plus blue.
  for (int i = 0; i < 8; ++i) Palette->AddLinRGB(LinRGBColor(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  int64_t p = 0;
  for (int y = 0; y < Height; ++y) {
    // Each line starts over with ink 7 and paper 0, whatever the previous line set.
    int LInk = 7, LPaper = 0;
    for (int j = 0; j < kBytesPerLine; ++j) {
      const uint8_t b = data.U8(p++);
      // XOR with 7 turns each colour into its RGB complement.
      const int LInvert = (b & 0x80) ? 7 : 0;
      uint8_t LBits = 0;
      if (b & 0x40) {
        LBits = b & 0x3F;
      } else {
        const int a = b & 0x3F;
        // Values 8 to 15 and 24 to 63 change neither colour; an attribute byte still draws six
        // paper cells, since LBits stays 0.
        if (a < 8)
          LInk = a;
        else if (a >= 16 && a < 24)
          LPaper = a - 16;
      }
      for (int i = 0; i < 6; ++i) {
        // Bit 5 is the leftmost of the six pixels.
        const int c = ((LBits >> (5 - i)) & 1) ? LInk : LPaper;
        LBitmap->SetPixel(6 * j + i, y, c ^ LInvert);
      }
    }
  }
  return LBitmap;
}

void InitKvOpenPlatformOric() { RegisterSourceEngines<TKvOricEngine>(); }
