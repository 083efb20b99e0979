/*
 * Reads an 8192-byte Apple II hi-res dump as a 280x192 black-and-white bitmap: AppleIILineOffset
 * finds where each screen line starts, and each line's 40 bytes give seven pixels apiece.
 */
#include "importers/KvOpenPlatformAppleII.h"

#include "core/KvBitmap.h"

const TKvSourceFormat TKvAppleIIEngine::Format{.Platform = "Apple II", .Width = 280, .Height = 192, .Bits = 1,
                                               .Kind = " B/W", .Size = 8192, .Extensions = {".hgr"}};

int AppleIILineOffset(int AY) { return (AY % 8) * 1024 + ((AY / 8) % 8) * 128 + (AY / 64) * 40; }

std::unique_ptr<TKvBitmap> TKvAppleIIEngine::Decode() {
  SetMonoPalette(false);
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) {
    // Bit 7 of each byte selects a colour shift that a black-and-white
    // reading ignores.
    const int LLine = AppleIILineOffset(y);
    for (int x = 0; x < Width; ++x) LBitmap->SetPixel(x, y, (data.U8(LLine + x / 7) >> (x % 7)) & 1);
  }
  return LBitmap;
}

void InitKvOpenPlatformAppleII() { RegisterSourceEngines<TKvAppleIIEngine>(); }
