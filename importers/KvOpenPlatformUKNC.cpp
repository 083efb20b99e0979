/*
 * Decodes UKNC PCX pictures with three bit planes. The header gives the picture window, an
 * eight-entry palette and the bytes per plane line. After the header, one TKvPcxRunReader expands
 * the run-coded data continuously across every row. Each row is three plane lines of B bytes in
 * turn. A pixel's value takes bit p from plane p, testing bits from the low end of each byte.
 */
#include "importers/KvOpenPlatformUKNC.h"

#include <vector>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformUKNC.h"

void TKvPcxRunReader::Init(const TKvBytes& AData) {
  Data = AData;
  Offset = 0;
  RunValue = 0;
  RunCount = 0;
}

uint8_t TKvPcxRunReader::ReadByte() {
  // A run is pending while RunCount is above zero. A literal byte returns at once and leaves the
  // run state untouched.
  if (RunCount == 0) {
    if (!Data.Has(Offset, 1)) RaiseCorruptData();
    const uint8_t b = Data.U8(Offset++);
    if (b < 0xC0) return b;
    // For example 0xC5 gives RunCount 5: the next byte is returned now and four more times, since
    // the decrement below already counts this call.
    RunCount = b & 0x3F;
    if (RunCount == 0 || !Data.Has(Offset, 1)) RaiseCorruptData();
    RunValue = Data.U8(Offset++);
  }
  --RunCount;
  return RunValue;
}

namespace KvOpenPlatformUKNC {

TKvUKNCEngine::TKvUKNCEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource),
      FHeader(ASource.GetBytes().Sub(0, UkncPcxHeaderSize)),
      FData(ASource.GetBytes().Sub(UkncPcxHeaderSize)) {
  // Window bounds are inclusive. For example a left edge of 0 and a right edge of 319 give a width
  // of 320.
  SetFormat({.Platform = "UKNC", .Width = FHeader.Le16(8) - FHeader.Le16(4) + 1,
             .Height = FHeader.Le16(10) - FHeader.Le16(6) + 1, .Bits = 3, .PixelAspect = pa2_3});
}

TKvMatchFlags TKvUKNCEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() <= UkncPcxHeaderSize) return 0;
  if (!CheckUkncPcxHeader(file.Sub(0, UkncPcxHeaderSize))) return 0;
  return WithOwnExtension(ASource, mfHeader, {".pcx"});
}

std::unique_ptr<TKvBitmap> TKvUKNCEngine::Decode() {
  Palette->Clear();
  for (int i = 0; i < 8; ++i) {
    const int t = 16 + 3 * i;
    Palette->AddRGB(FHeader.U8(t + 1), FHeader.U8(t), FHeader.U8(t + 2));  // each triple is green, red, blue
  }
  // The bytes in one plane line; a row reads 3 * B bytes, which can run past Width / 8.
  const int B = FHeader.Le16(66);
  std::vector<uint8_t> LLines(static_cast<size_t>(3) * B);
  TKvPcxRunReader LReader;
  LReader.Init(FData);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) {
    // The reader is not reset per row, so a run can continue from one row into the next.
    for (uint8_t& b : LLines) b = LReader.ReadByte();
    for (int x = 0; x < Width; ++x) {
      // Bit 0 is the leftmost pixel of each byte. For example x = 9 tests bit 1 of byte 1 of each
      // plane line.
      const uint8_t LMask = static_cast<uint8_t>(1 << (x & 7));
      int v = 0;
      for (int p = 0; p < 3; ++p)
        if (LLines[static_cast<size_t>(p) * B + x / 8] & LMask) v |= 1 << p;
      LBitmap->SetPixel(x, y, v);
    }
  }
  return LBitmap;
}

}  // namespace KvOpenPlatformUKNC

void InitKvOpenPlatformUKNC() { RegisterSourceEngines<KvOpenPlatformUKNC::TKvUKNCEngine>(); }
