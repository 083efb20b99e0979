/*
 * Decodes PC-8000 ".vm2" screens. After a header check, FData holds a pixel plane and,
 * PC8000PlaneSize bytes further on, an attribute plane. Each attribute byte gives the two colours
 * of its 8-pixel segment, one in the high nibble and one in the low nibble.
 */
#include "importers/KvOpenPlatformPC8000.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformPC8000.h"

const TKvSourceFormat TKvPC8000SourceEngine::Format{.Platform = "PC8000", .Width = 256, .Height = 192, .Bits = 4,
                                                    .Size = PC8000FileSize, .Extensions = {".vm2"}};

TKvPC8000SourceEngine::TKvPC8000SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FData(ASource.GetBytes().Sub(PC8000HeaderSize, PC8000FileSize - PC8000HeaderSize)) {
  // The user can choose between two palette types; linear is the default.
  PaletteTypes = {ptColoredLinear, ptColoredDDp};
  PaletteType = ptColoredLinear;
}

TKvMatchFlags TKvPC8000SourceEngine::Match(TKvLoadSource& ASource) {
  const TKvMatchFlags f = MatchFormat(ASource, Format);
  // A matching size alone is not enough: the header must also pass CheckPC8000Header, which adds
  // mfHeader.
  return f && CheckPC8000Header(ASource.GetBytes()) ? f | mfHeader : 0;
}

std::unique_ptr<TKvBitmap> TKvPC8000SourceEngine::Decode() {
  BuildPC8000Palette(*Palette, PaletteType, pmColor);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < 192; ++y)
    for (int c = 0; c < 32; ++c) {
      const int o = PC8000Offset(c, y);
      const uint8_t a = FData.U8(o + PC8000PlaneSize);
      // High nibble and low nibble are passed as the segment's two colours, then column c, and 8
      // pixels.
      PutInkPaperByte(LBitmap.get(), FData.U8(o), a >> 4, a & 15, c, y, 8);
    }
  return LBitmap;
}

void InitKvOpenPlatformPC8000() { RegisterSourceEngines<TKvPC8000SourceEngine>(); }
