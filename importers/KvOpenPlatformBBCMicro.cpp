#include "importers/KvOpenPlatformBBCMicro.h"

#include "core/KvBitmap.h"
#include "platforms/KvSavePlatformBBCMicro.h"

namespace KvOpenPlatformBBCMicro {

namespace {

// The dumps of the modes, indexed by the mode (mode 3 has none).
const TKvSourceFormat& ModeOf(int AMode) {
  static const TKvSourceFormat LModes[6] = {
      {.Width = 640, .Bits = 1, .PixelAspect = pa1_2, .Size = BbcLargeScreenSize, .Extensions = {".bb0", ".as0"}},
      {.Width = 320, .Bits = 2, .PixelAspect = pa1_1, .Size = BbcLargeScreenSize, .Extensions = {".bb1", ".as1"}},
      {.Width = 160, .Bits = 3, .PixelAspect = pa2_1, .Size = BbcLargeScreenSize, .Extensions = {".bb2", ".as2"}},
      {},
      {.Width = 320, .Bits = 1, .PixelAspect = pa1_1, .Size = BbcSmallScreenSize, .Extensions = {".bb4", ".as4"}},
      {.Width = 160, .Bits = 2, .PixelAspect = pa2_1, .Size = BbcSmallScreenSize, .Extensions = {".bb5", ".as5"}},
  };
  return LModes[AMode];
}

}  // namespace

TKvBBCMicroEngine::TKvBBCMicroEngine(TKvLoadSource& ASource, int AMode) : TKvSourceEngine(ASource), FMode(AMode) {
  const TKvSourceFormat& m = ModeOf(AMode);
  const std::string LKind = " Mode " + std::to_string(AMode);
  SetFormat({.Platform = "BBC Micro", .Width = m.Width, .Height = 256, .Bits = m.Bits, .Kind = LKind.c_str(),
             .PixelAspect = m.PixelAspect});
  // A byte gives a row 8 pixels in modes 0 and 4, 4 in modes 1 and 5, 2 in
  // mode 2.
  GridPeriod = 8 / (AMode == 2 ? 4 : m.Bits);
}

TKvMatchFlags TKvBBCMicroEngine::MatchMode(TKvLoadSource& ASource, int AMode) {
  const TKvSourceFormat& m = ModeOf(AMode);
  // The machine's save command takes the end address as one past the last
  // byte: a dump saved with the last byte's address lacks that byte.
  if (ASource.GetBytes().Size() == m.Size - 1)
    return WithOwnExtension(ASource, mfSize, {m.Extensions[0], m.Extensions[1]});
  return MatchExactSize(ASource, m.Size, {m.Extensions[0], m.Extensions[1]});
}

std::unique_ptr<TKvBitmap> TKvBBCMicroEngine::Decode() {
  switch (FMode) {
    case 0:
      SetMonoPalette(false);
      break;
    case 4:
      BuildBbcTwoColourPalette(*Palette);
      break;
    case 2:
      Palette->FillBGR8();
      break;
    default:
      BuildBbcFourColourPalette(*Palette);
      break;
  }
  ColorCount = Palette->Count;
  return DecodeOver(*Palette, false);
}

std::unique_ptr<TKvBitmap> TKvBBCMicroEngine::GridPicture() {
  if (FMode != 2) return nullptr;
  // The eight colours, then eight more for the flashing ones, unlike any of
  // them.
  TKvPalette256 colors;
  colors.FillBGR8();
  for (int c = 0; c < 8; ++c) colors.AddRGB((c & 1) ? 0xC0 : 0x40, (c & 2) ? 0xC0 : 0x40, (c & 4) ? 0xC0 : 0x40);
  return DecodeOver(colors, true);
}

std::unique_ptr<TKvBitmap> TKvBBCMicroEngine::DecodeOver(TKvPalette256& APalette, bool AFlashing) {
  const int LCells = FMode <= 2 ? 80 : 40;
  std::unique_ptr<TKvBitmap> LBitmap;
  if (FMode == 0 || FMode == 4)
    LBitmap = std::make_unique<TKvBitmap1>(Width, Height, &APalette);
  else
    LBitmap = std::make_unique<TKvBitmap4>(Width, Height, &APalette);
  // 32 character rows of LCells cells of 8 bytes: the file's size, or one
  // byte more, which reads as zero.
  const TKvBytes data = GetBytes();
  int64_t p = 0;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < LCells; ++c)
      for (int k = 0; k < 8; ++k, ++p) {
        const uint8_t b = data.Has(p, 1) ? data.U8(p) : 0;
        const int y = 8 * r + k;
        switch (FMode) {
          case 0:
          case 4:
            LBitmap->GetScanline(y)[c] = b;
            break;
          case 2:
            for (int i = 0; i < 2; ++i)
              LBitmap->SetPixel(2 * c + i, y,
                                (AFlashing ? ((b >> (7 - i)) & 1) * 8 : 0) + ((b >> (5 - i)) & 1) * 4 +
                                    ((b >> (3 - i)) & 1) * 2 + ((b >> (1 - i)) & 1));
            break;
          default:
            for (int i = 0; i < 4; ++i) LBitmap->SetPixel(4 * c + i, y, ((b >> (7 - i)) & 1) * 2 + ((b >> (3 - i)) & 1));
            break;
        }
      }
  return LBitmap;
}

}  // namespace KvOpenPlatformBBCMicro

void InitKvOpenPlatformBBCMicro() {
  // The converter's classes of the same names are in sight here.
  namespace unit = KvOpenPlatformBBCMicro;
  RegisterSourceEngines<unit::TKvBBCMicro0Engine, unit::TKvBBCMicro1Engine, unit::TKvBBCMicro2Engine,
                        unit::TKvBBCMicro4Engine, unit::TKvBBCMicro5Engine>();
}
