/*
 * Reads a DVK KCGD picture: a 16-bit little-endian width and height at offsets 0 and 2, then rows
 * of 4-bit pixels, then a palette block at the end of the file. The constructor cuts the file into
 * pixel and palette views. Match checks the header and palette bytes. Decode maps each palette
 * byte through the chosen platform colouring and unpacks the rows from the bottom up.
 */
#include "importers/KvOpenPlatformDVK.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformDVK.h"

TKvDVKEngine::TKvDVKEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes file = ASource.GetBytes();
  SetFormat({.Platform = "DVK KCGD", .Width = file.Le16(0), .Height = file.Le16(2), .Bits = 4});
  // Each row holds DvkRowSize(Width) bytes, and there are Height rows after the 4 size bytes.
  FPixels = file.Sub(4, DvkRowSize(Width) * Height);
  FPalette = file.Sub(file.Size() - DvkPaletteBlockSize, DvkPaletteBlockSize);
  PaletteTypes = {ptColoredLinear, ptColoredEMUStudio};
  PaletteType = ptColoredEMUStudio;
}

TKvMatchFlags TKvDVKEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  // Files of 20 bytes or fewer are refused before any header bytes are read.
  if (file.Size() <= 20) return 0;
  if (!CheckDvkPicHeader(file)) return 0;
  if (!CheckDvkPaletteBytes(file.Sub(file.Size() - DvkPaletteBlockSize))) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".pic"});
}

std::unique_ptr<TKvBitmap> TKvDVKEngine::Decode() {
  TKvPalette256 LCodes;
  BuildDvkPalette(PaletteType, LCodes);
  Palette->Clear();
  // Each byte of the palette block is an index into the code table built just above, so the
  // picture gets one colour per byte.
  for (int i = 0; i < DvkPaletteBlockSize; ++i) Palette->AddStdRGB(LCodes.GetStdRGB(FPalette.U8(i)));
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const int64_t R = DvkRowSize(Width);
  for (int j = 0; j < Height; ++j) {
    // Rows are stored from the bottom up. With Height 200, output row 0 reads stored row 199.
    const int64_t row = static_cast<int64_t>(Height - 1 - j) * R;
    uint16_t w = 0;
    for (int x = 0; x < Width; ++x) {
      // Each 16-bit little-endian word holds 4 pixels, with the leftmost in the top nibble. For x
      // = 8 the word is at row bytes 4 and 5.
      if ((x & 3) == 0) w = FPixels.Le16(row + x / 2);
      LBitmap->SetPixel(x, j, w >> 12);
      w = static_cast<uint16_t>(w << 4);
    }
  }
  return LBitmap;
}

void InitKvOpenPlatformDVK() { RegisterSourceEngines<TKvDVKEngine>(); }
