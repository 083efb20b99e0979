/*
 * Decodes 12288-byte Specialist screens into a 1-bit 384 x 256 bitmap, copying bytes straight into
 * scanlines.
 */
#include "importers/KvOpenPlatformSpecialist.h"

#include "core/KvBitmap.h"

namespace KvOpenPlatformSpecialist {

const TKvSourceFormat TKvSpecialistEngine::Format{.Platform = "Specialist", .Width = 384, .Height = 256, .Bits = 1,
                                                  .Kind = " B/W", .PixelAspect = pa0p92_1, .Size = 12288,
                                                  .Extensions = {".sps"}};

std::unique_ptr<TKvBitmap> TKvSpecialistEngine::Decode() {
  SetMonoPalette(false);
  const TKvBytes data = GetBytes();
  // Byte c x 256 + y becomes byte c of scanline y: 48 bytes of 8 pixels make the 384-pixel row.
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  // Column by column, 256 bytes each.
  for (int c = 0; c < 48; ++c)
    for (int y = 0; y < 256; ++y) LBitmap->GetScanline(y)[c] = data.U8(c * 256 + y);
  return LBitmap;
}

}  // namespace KvOpenPlatformSpecialist

void InitKvOpenPlatformSpecialist() { RegisterSourceEngines<KvOpenPlatformSpecialist::TKvSpecialistEngine>(); }
