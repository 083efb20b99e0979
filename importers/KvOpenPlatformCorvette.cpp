/*
 * Decodes Corvette screen files into 4-bit pictures. All three engines end in DecodePlanes, which
 * reads three consecutive bit planes of Height rows each and adds one weight per set bit. ".grf"
 * data are first unpacked from 3-bit-coded blocks into a zero-filled plane buffer. ".pic" bytes
 * are the planes as they stand. ".win" planes follow a header that gives the picture's size.
 */
#include "importers/KvOpenPlatformCorvette.h"

#include <vector>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformCorvette.h"

// ---------------------------------------------------------------------------
// Base

TKvBaseCorvetteEngine::TKvBaseCorvetteEngine(TKvLoadSource& ASource) : TKvSourceEngine(ASource) {
  PaletteType = ptColoredLinear;
  PaletteTypes = {ptColoredLinear, ptColoredEMU};
}

std::unique_ptr<TKvBitmap> TKvBaseCorvetteEngine::DecodePlanes(const TKvBytes& AData, bool AWinOrder) {
  // The palette is rebuilt on every decode, so it follows the palette type chosen last.
  BuildCorvettePalette(*Palette, PaletteType);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const int64_t B = CorvettePlaneRowSize(Width);
  const int64_t LPlane = B * Height;
  // Plane 0 always gives weight 1, and the other two swap. A pixel set in planes 0 and 1 gives
  // 1+4=5 in ".grf"/".pic" order and 1+2=3 in ".win" order.
  const int LWeights[3] = {1, AWinOrder ? 2 : 4, AWinOrder ? 4 : 2};
  // Bytes past AData's end read as 0, so a short file shows colour 0 there instead of failing.
  auto at = [&](int64_t AOffset) -> uint8_t { return AData.Has(AOffset, 1) ? AData.U8(AOffset) : 0; };
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      // The leftmost pixel is in the high bit. For x=13: byte y*B+1, bit 7-5=2.
      const int64_t o = y * B + x / 8;
      const int LBit = 7 - (x & 7);
      int v = 0;
      for (int p = 0; p < 3; ++p)
        if ((at(p * LPlane + o) >> LBit) & 1) v += LWeights[p];
      LBitmap->SetPixel(x, y, v);
    }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// ".grf"

namespace {

// Reads bits most significant first. Mask becoming 0 moves to the next byte only on the following
// read, so reading the last bit of the data does not step past it.
struct TKvCorvetteBitReader {
  TKvBytes Data;
  int64_t Offset = 0;
  uint8_t Mask = 128;

  bool ReadBit(int& ABit) {
    if (Mask == 0) {
      ++Offset;
      Mask = 128;
    }
    if (!Data.Has(Offset, 1)) return false;
    ABit = (Data.U8(Offset) & Mask) ? 1 : 0;
    Mask = static_cast<uint8_t>(Mask >> 1);
    return true;
  }
  // The first bit read lands highest. Bits 1,0,1 give 5.
  bool ReadBits(int ACount, int& AValue) {
    AValue = 0;
    for (int i = 0; i < ACount; ++i) {
      int b = 0;
      if (!ReadBit(b)) return false;
      AValue = (AValue << 1) | b;
    }
    return true;
  }
};

}  // namespace

// Block codes: 0 means literal bytes; 1 means one bit filling with 0xFF or 0x00; 2 means one byte
// filling the block; 3 means a default byte M, then per byte a flag bit choosing an 8-bit literal
// (1) or M (0). Codes 4..7 stop the decode.
bool DecodeCorvetteGrfData(const TKvBytes& AData, uint8_t* AOut) {
  TKvCorvetteBitReader R{AData};
  for (int k = 0; k < CorvetteGrfBlockCount; ++k) {
    // Blocks lie one after another in AOut, in the order they are coded.
    uint8_t* LBlock = AOut + k * CorvetteGrfBlockSize;
    int LCode = 0, v = 0;
    if (!R.ReadBits(3, LCode)) return false;
    switch (LCode) {
      case 0:
        for (int i = 0; i < CorvetteGrfBlockSize; ++i) {
          if (!R.ReadBits(8, v)) return false;
          LBlock[i] = static_cast<uint8_t>(v);
        }
        break;
      case 1:
        if (!R.ReadBit(v)) return false;
        for (int i = 0; i < CorvetteGrfBlockSize; ++i) LBlock[i] = v ? 0xFF : 0x00;
        break;
      case 2:
        if (!R.ReadBits(8, v)) return false;
        for (int i = 0; i < CorvetteGrfBlockSize; ++i) LBlock[i] = static_cast<uint8_t>(v);
        break;
      case 3: {
        int M = 0;
        if (!R.ReadBits(8, M)) return false;
        for (int i = 0; i < CorvetteGrfBlockSize; ++i) {
          int LFlag = 0;
          if (!R.ReadBit(LFlag)) return false;
          if (LFlag) {
            if (!R.ReadBits(8, v)) return false;
            LBlock[i] = static_cast<uint8_t>(v);
          } else {
            LBlock[i] = static_cast<uint8_t>(M);
          }
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

const TKvSourceFormat TKvCorvetteGrfEngine::Format{
    .Platform = "Corvette", .Width = CorvetteWidth, .Height = CorvetteHeight, .Bits = 3, .PixelAspect = pa2_3};

TKvCorvetteGrfEngine::TKvCorvetteGrfEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FData(ASource.GetBytes().Sub(CorvetteHeaderSize)) {}

TKvMatchFlags TKvCorvetteGrfEngine::Match(TKvLoadSource& ASource) {
  // The file must exceed the header, so at least one coded byte follows it.
  if (ASource.GetSize() <= CorvetteHeaderSize || !CheckCorvetteGrfHeader(ASource.GetBytes())) return 0;
  return WithOwnExtension(ASource, mfHeader, {".grf"});
}

std::unique_ptr<TKvBitmap> TKvCorvetteGrfEngine::Decode() {
  // A damaged or short file keeps the blocks decoded before the damage and
  // shows black after them.
  std::vector<uint8_t> LPlanes(static_cast<size_t>(CorvettePicSize), 0);
  // The result is ignored on purpose: a failed decode still shows the blocks decoded before the
  // failure.
  DecodeCorvetteGrfData(FData, LPlanes.data());
  return DecodePlanes(TKvBytes(LPlanes), false);
}

// ---------------------------------------------------------------------------
// ".pic"

const TKvSourceFormat TKvCorvettePicEngine::Format{.Platform = "Corvette", .Width = CorvetteWidth,
                                                   .Height = CorvetteHeight, .Bits = 3, .PixelAspect = pa2_3,
                                                   .Size = CorvettePicSize, .Extensions = {".pic"}};

std::unique_ptr<TKvBitmap> TKvCorvettePicEngine::Decode() { return DecodePlanes(GetBytes(), false); }

// ---------------------------------------------------------------------------
// ".win"

TKvCorvetteWinEngine::TKvCorvetteWinEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FData(ASource.GetBytes().Sub(CorvetteWinHeaderSize)) {
  const TKvBytes header = ASource.GetBytes().Sub(0, CorvetteWinHeaderSize);
  // Header bytes hold size minus one. A word of 319 at offset 6 gives width 320, and byte 8 at 255
  // gives height 256.
  SetFormat({.Platform = "Corvette", .Width = header.Le16(6) + 1, .Height = header.U8(8) + 1, .Bits = 3,
             .PixelAspect = pa2_3});
}

TKvMatchFlags TKvCorvetteWinEngine::Match(TKvLoadSource& ASource) {
  if (ASource.GetSize() <= CorvetteWinHeaderSize || !CheckCorvetteWinHeader(ASource.GetBytes())) return 0;
  return WithOwnExtension(ASource, mfHeader, {".win"});
}

std::unique_ptr<TKvBitmap> TKvCorvetteWinEngine::Decode() {
  // A file shorter than its size says shows its missing bytes as 0.
  return DecodePlanes(FData, true);
}

void InitKvOpenPlatformCorvette() {
  // The engines register in this order.
  RegisterSourceEngines<TKvCorvetteGrfEngine, TKvCorvettePicEngine, TKvCorvetteWinEngine>();
}
