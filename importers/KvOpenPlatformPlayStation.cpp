/*
 * Reads PlayStation TIM images. The constructor takes the depth from the low nibble of the flags
 * word. For 4- and 8-bit images it records the colour table block and offers each table as a named
 * variant, then skips that block by its length word to reach the image block. The image width is
 * stored in 16-bit words, and the pixel width is derived from it. Decode selects a table by
 * VariantName and unpacks the pixels for each depth.
 */
#include "importers/KvOpenPlatformPlayStation.h"

#include "core/KvBitmap.h"
#include "core/KvColor.h"
#include "core/KvErrors.h"
#include "platforms/KvPlatformPlayStation.h"

namespace {

// A 15-bit colour word: red in bits 0-4, green 5-9, blue 10-14.
TKvStdRGBColor Color15(uint32_t AWord) {
  // Bit 15 is ignored; Std5ToByte widens each 5-bit channel to 8 bits.
  return StdRGBColor(Std5ToByte[AWord & 31], Std5ToByte[(AWord >> 5) & 31], Std5ToByte[(AWord >> 10) & 31]);
}

}  // namespace

TKvPlayStationSourceEngine::TKvPlayStationSourceEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes d = ASource.GetBytes();
  // Match has already accepted this header, so a failure here is an internal error.
  if (CheckTimHeader(d) < 0) RaiseInternalError();
  // Blocks begin after the 8-byte file header, whose flags sit at byte 4.
  TKvBytes LBlock = d.Sub(8);
  switch (d.U8(4) & 15) {
    case 2:
      Bits = 15;
      break;
    case 3:
      Bits = 24;
      break;
    case 8:
      Bits = 4;
      break;
    case 9:
      Bits = 8;
      break;
    default:
      RaiseInternalError();
  }
  if (Bits <= 8) {
    // The CLUT block header gives the entries per table at offset 8 and the number of tables at
    // offset 10.
    FClutWidth = LBlock.Le16(8);
    FClutCount = LBlock.Le16(10);
    FClut = LBlock.Sub(kTimBlockHeaderSize, int64_t{2} * FClutWidth * FClutCount);
    // Variants are listed only when there are several tables; with one, Decode uses table 0.
    if (FClutCount > 1)
      for (int i = 0; i < FClutCount; ++i) Variants.push_back("Clut " + std::to_string(i + 1));
    // The block's first word is its length including its header, which leads to the image block.
    LBlock = LBlock.Sub(LBlock.Le32(0));
  }
  const int w = LBlock.Le16(8);
  FImage = LBlock.Sub(kTimBlockHeaderSize, int64_t{2} * w * LBlock.Le16(10));
  // w counts 16-bit words, so every line holds 2w bytes.
  FLineBytes = w * 2;
  switch (Bits) {
    case 4:
      Width = w * 4;
      break;
    case 8:
      Width = w * 2;
      break;
    case 15:
      Width = w;
      break;
    default:
      // Each 3-byte pixel needs 1.5 words; for w = 10, the 20 bytes hold 6 whole pixels.
      Width = (w / 3) * 2;
  }
  // A 24-bit line of one or two words holds no whole pixel: there is no
  // picture to offer.
  if (Width == 0) RaiseBadHeader();
  Height = LBlock.Le16(10);
  Description = "PlayStation" + GetSizeText() + " image";
}

TKvMatchFlags TKvPlayStationSourceEngine::Match(TKvLoadSource& ASource) {
  // Files under 9 bytes are rejected before the header is checked.
  if (ASource.GetSize() < 9 || CheckTimHeader(ASource.GetBytes()) < 0) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".tim"});
}

void TKvPlayStationSourceEngine::GetVariantPalette(int AIndex, TKvPalette256& APalette) {
  if (AIndex < 0 || AIndex >= FClutCount) RaiseInternalError();
  APalette.Clear();
  // Table AIndex starts AIndex * FClutWidth * 2 bytes in; with 16 entries, table 2 starts at byte
  // 64.
  const int64_t p = int64_t{AIndex} * FClutWidth * 2;
  for (int i = 0; i < FClutWidth; ++i) APalette.AddStdRGB(Color15(FClut.Le16(p + 2 * i)));
}

std::unique_ptr<TKvBitmap> TKvPlayStationSourceEngine::Decode() {
  if (Bits <= 8) {
    int LTable = 0;
    // No variant chosen means table 0; an unknown name raises an error.
    if (!VariantName.empty()) {
      LTable = -1;
      for (int i = 0; i < GetPaletteVariantCount(); ++i)
        if (Variants[static_cast<size_t>(i)] == VariantName) LTable = i;
      if (LTable < 0) RaiseInternalError();
    }
    GetVariantPalette(LTable, *Palette);
  }
  // Every line starts FLineBytes after the last, whatever the pixels it uses.
  switch (Bits) {
    case 4: {
      auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
      for (int y = 0; y < Height; ++y) {
        const int64_t p = int64_t{y} * FLineBytes;
        // Each byte holds two pixels, so Width / 2 bytes are read per line.
        for (int c = 0; c < Width / 2; ++c) PutPixels4Bit(LBitmap.get(), FImage.U8(p + c), c, y, 2);
      }
      return LBitmap;
    }
    case 8: {
      auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
      // 8-bit indices are copied straight into the scanline, Width bytes per line.
      for (int y = 0; y < Height; ++y) FImage.Read(int64_t{y} * FLineBytes, LBitmap->GetScanline(y), Width);
      return LBitmap;
    }
    case 15:
    case 24: {
      auto LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
      for (int y = 0; y < Height; ++y) {
        const int64_t p = int64_t{y} * FLineBytes;
        for (int x = 0; x < Width; ++x) {
          const TKvStdRGBColor c =
              Bits == 15 ? Color15(FImage.Le16(p + 2 * x))
                         : StdRGBColor(FImage.U8(p + 3 * x), FImage.U8(p + 3 * x + 1), FImage.U8(p + 3 * x + 2));
          // Colours are packed as 0xRRGGBB.
          LBitmap->SetPixel(x, y, (c.R << 16) | (c.G << 8) | c.B);
        }
      }
      return LBitmap;
    }
    default:
      // Unreachable, because the constructor allows only depths 4, 8, 15 and 24.
      RaiseInternalError();
  }
}

void InitKvOpenPlatformPlayStation() { RegisterSourceEngines<TKvPlayStationSourceEngine>(); }
