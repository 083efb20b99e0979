/*
 * Reads a Profi ".grf" picture. Match accepts a file that passes the shared header check and is
 * longer than one header block. The constructor takes width, height and kind from the first header
 * block and keeps the rows after the full header, each Le16(6) bytes long. Decode either copies a
 * one-bit bitmap straight from the rows, or draws 8x1 cells, each a pixel byte followed by its
 * attribute byte. Colour pictures use the header's 16 colour bytes when byte 9 is non-zero, and
 * the ZX palette otherwise.
 */
#include "importers/KvOpenPlatformProfi.h"

#include <cstring>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformProfi.h"

namespace KvOpenPlatformProfi {

namespace {

// A 3-bit and a 2-bit level on the 8-bit scale.
const uint8_t kLevels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
// kLevels8 holds i*255/7 rounded, e.g. 3 gives 109; kLevels4 holds i*85.
const uint8_t kLevels4[4] = {0, 85, 170, 255};

}  // namespace

TKvProfiEngine::TKvProfiEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FHeader(ASource.GetBytes().Sub(0, ProfiHeaderBlockSize)) {
  const bool LColor = FHeader.U8(4) == ProfiKindColor;
  SetFormat({.Platform = "Profi", .Width = FHeader.Le16(0), .Height = FHeader.Le16(2), .Bits = LColor ? 4 : 1,
             .Kind = !LColor ? " B/W" : FHeader.U8(9) != 0 ? " palette" : " color", .PixelAspect = pa3_4});
  // The data length is the row stride times the height, and the stride can be larger than the
  // bytes a row's pixels need.
  FData = ASource.GetBytes().Sub(ProfiGrfHeaderSize(FHeader), FHeader.Le16(6) * int64_t{Height});
}

TKvMatchFlags TKvProfiEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() < ProfiHeaderBlockSize + 1 || !CheckProfiGrfHeader(file, file.Size())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".grf"});
}

std::unique_ptr<TKvBitmap> TKvProfiEngine::Decode() {
  const int64_t LRow = FHeader.Le16(6);
  const int LColumns = (Width + 7) / 8;
  if (FHeader.U8(4) != ProfiKindColor) {
    SetMonoPalette(false);
    auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
    // Each row copies (Width+7)/8 bytes from offset y*LRow; a width of 512 gives 64 bytes.
    for (int y = 0; y < Height; ++y) FData.Read(y * LRow, LBitmap->GetScanline(y), LColumns);
    return LBitmap;
  }
  if (FHeader.U8(9) != 0) {
    Palette->Clear();
    for (int i = 0; i < 16; ++i) {
      const uint8_t b = FHeader.U8(10 + i);
      // Bits 2-4 give the first component, bits 5-7 the second and bits 0-1 the third, on a
      // 4-level scale; 0xFF gives 255 in each.
      Palette->AddRGB(kLevels8[(b >> 2) & 7], kLevels8[b >> 5], kLevels4[b & 3]);
    }
  } else {
    SetZxSpectrumPalette(205);
  }
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) {
    for (int c = 0; c < LColumns; ++c) {
      // A cell takes two bytes, so a row of LColumns cells uses 2*LColumns bytes of its stride.
      const int64_t p = y * LRow + 2 * c;
      int LPaper, LInk;
      DecodeProfiAttribute(FData.U8(p + 1), LPaper, LInk);
      PutInkPaperByte(LBitmap.get(), FData.U8(p), LPaper, LInk, c, y, 8);
    }
  }
  return LBitmap;
}

}  // namespace KvOpenPlatformProfi

const std::vector<const TKvSourceEngineClass*>& ProfiSourceEngineClasses() {
  return SourceEngineClassesOf<KvOpenPlatformProfi::TKvProfiEngine>();
}

void InitKvOpenPlatformProfi() { RegisterSourceEngines(ProfiSourceEngineClasses()); }
