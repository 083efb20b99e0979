/*
 * Decodes PP01 screens of 256 x 256 pixels from three planes of PP01PlaneSize bytes each, 32 bytes
 * a line, into a 4-bit bitmap with PP01 colours.
 */
#include "importers/KvOpenPlatformPP01.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformPP01.h"

namespace KvOpenPlatformPP01 {

const TKvSourceFormat TKvPP01Engine::Format{
    .Platform = "PP01", .Width = 256, .Height = 256, .Bits = 3, .Size = PP01FileSize, .Extensions = {".01s"}};

std::unique_ptr<TKvBitmap> TKvPP01Engine::Decode() {
  FillPP01Colors(*Palette);
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < 256; ++y)
    for (int c = 0; c < 32; ++c) {
      const int o = y * 32 + c;
      const uint8_t a = data.U8(o), b = data.U8(o + PP01PlaneSize), d = data.U8(o + 2 * PP01PlaneSize);
      for (int k = 0; k < 8; ++k) {
        // The most significant bit is the leftmost pixel.
        const int s = 7 - k;
        // Plane 0 gives index bit 1, plane 1 gives bit 2 and plane 2 gives bit 0; for example,
        // bits 1, 0, 1 give 3.
        const int v = ((a >> s) & 1) * 2 + ((b >> s) & 1) * 4 + ((d >> s) & 1);
        LBitmap->SetPixel(c * 8 + k, y, v);
      }
    }
  return LBitmap;
}

}  // namespace KvOpenPlatformPP01

void InitKvOpenPlatformPP01() { RegisterSourceEngines<KvOpenPlatformPP01::TKvPP01Engine>(); }
