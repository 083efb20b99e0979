/*
 * Reads Lvov ".lvs" screens with 2 bits per pixel. A 11251-byte file is 200 x 225 (11250 screen
 * bytes), and the other sizes are 256 x 256 (16384 bytes). The last byte is a port byte that picks
 * the four colours, except in a bare 16384-byte screen. Decode turns the port byte into colours
 * and unpacks 4 pixels per byte.
 */
#include "importers/KvOpenPlatformLvov.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformLvov.h"

namespace KvOpenPlatformLvov {

TKvLvovEngine::TKvLvovEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource), FData(ASource.GetBytes()) {
  const int64_t LSize = FData.Size();
  // A bare screen of 16384 bytes carries no port byte: the machine's usual 15.
  FPortByte = LSize == 16384 ? 15 : FData.U8(LSize - 1);
  SetFormat({.Platform = "Lvov", .Width = LSize == 11251 ? 200 : 256, .Height = LSize == 11251 ? 225 : 256, .Bits = 2,
             .Kind = (" palette " + std::to_string(FPortByte)).c_str(), .PixelAspect = pa7_5});
}

TKvMatchFlags TKvLvovEngine::Match(TKvLoadSource& ASource) {
  const int64_t s = ASource.GetBytes().Size();
  if (s != 11251 && s != 16384 && s != 16385) return 0;
  return WithOwnExtension(ASource, mfSize, {".lvs"});
}

std::unique_ptr<TKvBitmap> TKvLvovEngine::Decode() {
  TKvStdRGBColor c[4];
  DecodeLvovPortColors(c, FPortByte, false);
  LoadLvovPalette(c, *Palette);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  // Four pixels per byte: 64 bytes a row at 256 wide, 50 at 200 wide.
  const int LRow = Width / 4;
  for (int y = 0; y < Height; ++y)
    for (int j = 0; j < LRow; ++j) {
      const uint8_t b = FData.U8(y * LRow + j);
      // Pixel i takes its high bit from bit 7 - i and its low bit from bit 3 - i. For b = 0x81,
      // pixel 0 is 2 and pixel 3 is 1.
      for (int i = 0; i < 4; ++i) LBitmap->SetPixel(4 * j + i, y, ((b >> (7 - i)) & 1) * 2 + ((b >> (3 - i)) & 1));
    }
  return LBitmap;
}

}  // namespace KvOpenPlatformLvov

void InitKvOpenPlatformLvov() { RegisterSourceEngines<KvOpenPlatformLvov::TKvLvovEngine>(); }
