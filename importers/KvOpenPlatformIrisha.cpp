/*
 * Reads Irisha headerless 1-bit pictures, taking the size from the file length alone: 8000 bytes
 * gives 320 x 200 and 16000 gives 640 x 200. Decode copies each row of Width / 8 bytes (40 or 80)
 * into a black and white bitmap, using the pixel aspect that goes with that width.
 */
#include "importers/KvOpenPlatformIrisha.h"

#include "core/KvBitmap.h"

namespace KvOpenPlatformIrisha {

TKvIrishaEngine::TKvIrishaEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const bool LNarrow = ASource.GetSize() == 8000;
  GridPeriod = 8;  // a byte gives 8 pixels of a row
  SetFormat({.Platform = "Irisha", .Width = LNarrow ? 320 : 640, .Height = 200, .Bits = 1, .Kind = " B/W",
             .PixelAspect = LNarrow ? pa1_1p2 : pa1_2p4});
}

TKvMatchFlags TKvIrishaEngine::Match(TKvLoadSource& ASource) {
  const int64_t LSize = ASource.GetBytes().Size();
  // Any other length is refused, whatever the extension.
  if (LSize != 8000 && LSize != 16000) return 0;
  return WithOwnExtension(ASource, mfSize, {".pic"});
}

std::unique_ptr<TKvBitmap> TKvIrishaEngine::Decode() {
  SetMonoPalette(false);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  const int LRow = Width / 8;
  // Row y starts at y * LRow. At 640 wide, row 199 starts at 15920.
  for (int y = 0; y < Height; ++y) ReadBytes(LBitmap->GetScanline(y), GetBytes().Row(y * LRow, LRow));
  return LBitmap;
}

}  // namespace KvOpenPlatformIrisha

void InitKvOpenPlatformIrisha() { RegisterSourceEngines<KvOpenPlatformIrisha::TKvIrishaEngine>(); }
