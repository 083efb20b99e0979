/*
 * Decodes BK screen files. A 256x256 colour screen packs eight 2-bit pixels into each
 * little-endian word, with the lowest bits leftmost; a 512x256 black-and-white screen packs eight
 * pixels into each byte, with bit 0 leftmost. DecodeColor and DecodeMono read one screen from a
 * given offset, so the ".bin" engines reuse them past the 4-byte header. The ".bks" engines take
 * their palette numbers from the bytes after the screens. The gigascreen engines read two screens
 * BKScreenSize bytes apart and show them as two frames. InitKvOpenPlatformBK0010 registers all
 * seven engines.
 */
#include "importers/KvOpenPlatformBK0010.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformBK0010.h"

namespace {

// Pixel k of the 8 in a little-endian word of a colour screen.
inline int Group(uint16_t AWord, int k) { return (AWord >> (2 * k)) & 3; }

// A colour screen of the BK-0011 described as AKind.
TKvSourceFormat BK0011ColorFormat(int ABits, const std::string& AKind) {
  return {.Platform = "BK-0011", .Width = 256, .Height = 256, .Bits = ABits, .Kind = AKind.c_str(),
          .PixelAspect = pa1_0p75};
}

}  // namespace

const TKvSourceFormat TKvBK0010BKSBWSourceEngine::Format{.Platform = "BK-0011", .Width = 512, .Height = 256, .Bits = 1,
                                                         .Kind = " B/W", .PixelAspect = pa2_3, .Size = BKScreenSize,
                                                         .Extensions = {".bks"}};
// Two 1-bit screens, one per frame, give 2 bits per pixel.
const TKvSourceFormat TKvBK0010BKSBWExSourceEngine::Format{
    .Platform = "BK-0011", .Width = 512, .Height = 256, .Bits = 2, .Kind = " B/W gigascreen", .PixelAspect = pa2_3,
    .Size = 2 * BKScreenSize, .Extensions = {".bks"}};
const TKvSourceFormat TKvBK0010PICSourceEngine::Format{.Platform = "BK-0010", .Width = 256, .Height = 256, .Bits = 2,
                                                       .Kind = " palette 0", .PixelAspect = pa1_0p75,
                                                       .Size = BKScreenSize, .Extensions = {".pic"}};
// No Size or Extensions: the ".bin" files are recognised by Match below.
const TKvSourceFormat TKvBK0010BINSourceEngine::Format{
    .Platform = "BK-0010", .Width = 256, .Height = 256, .Bits = 2, .Kind = " palette 0", .PixelAspect = pa1_0p75};
const TKvSourceFormat TKvBK0010BINBWSourceEngine::Format{
    .Platform = "BK-0010", .Width = 512, .Height = 256, .Bits = 1, .Kind = " B/W", .PixelAspect = pa2_3};

std::unique_ptr<TKvBitmap> TKvBaseBK0010SourceEngine::DecodeColor(int AStoredNumber, int AOffset) {
  // Stored palette numbers start at 0 and the builder gets the number plus one, so a stored 0 is
  // passed as 1.
  BuildBKPalette(AStoredNumber + 1, *Palette);
  ColorCount = 4;
  const TKvBytes LScreen = GetBytes().Sub(AOffset, BKScreenSize);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  int64_t p = 0;
  // Each row is 32 words (64 bytes). Pixel x comes from word x/8, bits 2*(x%8) and up; for
  // example, x=13 is word 1, bits 10-11.
  for (int y = 0; y < 256; ++y)
    for (int j = 0; j < 32; ++j, p += 2) {
      const uint16_t w = LScreen.Le16(p);
      for (int k = 0; k < 8; ++k) LBitmap->SetPixel(8 * j + k, y, Group(w, k));
    }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvBaseBK0010SourceEngine::DecodeMono(int AOffset) {
  SetMonoPalette(false);
  const TKvBytes LScreen = GetBytes().Sub(AOffset, BKScreenSize);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  // The leftmost pixel of a file byte is its bit 0: reversing the bits gives
  // the bitmap's order.
  for (int y = 0; y < 256; ++y) ReadBytesReversed(LBitmap->GetScanline(y), LScreen.Row(y * 64, 64));
  return LBitmap;
}

// ---------------------------------------------------------------------------

TKvBK0010BKSSourceEngine::TKvBK0010BKSSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), FPaletteNumber(ASource.GetBytes().U8(BKScreenSize)) {
  // The byte right after the screen names the kind, for example " palette 3".
  SetFormat(BK0011ColorFormat(2, " palette " + std::to_string(FPaletteNumber)));
}

TKvMatchFlags TKvBK0010BKSSourceEngine::Match(TKvLoadSource& ASource) {
  const TKvMatchFlags f = MatchExactSize(ASource, BKScreenSize + 1, {".bks"});
  // Only stored numbers 0 to 15 pass; a file of the right size with a larger byte there is not
  // taken.
  return f && ASource.GetBytes().U8(BKScreenSize) <= 15 ? f : 0;
}

std::unique_ptr<TKvBitmap> TKvBK0010BKSSourceEngine::Decode() { return DecodeColor(FPaletteNumber); }

TKvBK0010BKSExSourceEngine::TKvBK0010BKSExSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource),
      FPaletteA(ASource.GetBytes().U8(2 * BKScreenSize)),
      FPaletteB(ASource.GetBytes().U8(2 * BKScreenSize + 1)) {
  std::string LKind = " palette " + std::to_string(FPaletteA);
  // When both frames share a palette, the kind names it once (" palette 2 gigascreen"); otherwise
  // it names both (" palette 2/5 gigascreen").
  if (FPaletteB != FPaletteA) {
    LKind += '/';
    LKind += std::to_string(FPaletteB);
  }
  SetFormat(BK0011ColorFormat(2, LKind + " gigascreen"));
}

TKvMatchFlags TKvBK0010BKSExSourceEngine::Match(TKvLoadSource& ASource) {
  const TKvMatchFlags f = MatchExactSize(ASource, 2 * BKScreenSize + 2, {".bks"});
  // The size is checked before the palette bytes at the end are read.
  if (!f) return 0;
  const TKvBytes d = ASource.GetBytes();
  return d.U8(2 * BKScreenSize) <= 15 && d.U8(2 * BKScreenSize + 1) <= 15 ? f : 0;
}

std::unique_ptr<TKvBitmap> TKvBK0010BKSExSourceEngine::Decode() {
  TKvPalette256 LPaletteA, LPaletteB;
  BuildBKPalette(FPaletteA + 1, LPaletteA);
  BuildBKPalette(FPaletteB + 1, LPaletteB);
  // Palette receives the mixture of each pen of A with each pen of B, 16 in all, in order of A's
  // pen and then B's. Mixtures whose A pen is above the B pen, such as A 2 with B 1, are marked
  // Skip, which leaves 10 unmarked.
  Palette->Clear();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int k = Palette->AddLinRGB(MiddleLinRGB(LPaletteA.GetLinRGB(i), LPaletteB.GetLinRGB(j)));
      if (i > j) Palette->Colors[k].Skip = true;
    }
  // ColorCount is the four pens of one frame, not the 16 mixtures.
  ColorCount = 4;
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  TKvBitmap* LFrameA = LBitmap->AddFrame(&LPaletteA);
  TKvBitmap* LFrameB = LBitmap->AddFrame(&LPaletteB);
  // Screen A is read from the start of the whole file; its last word read lies before screen B,
  // and the two palette bytes come after both screens.
  const TKvBytes LScreenA = GetBytes(), LScreenB = LScreenA.Sub(BKScreenSize, BKScreenSize);
  int64_t p = 0;
  for (int y = 0; y < 256; ++y)
    for (int j = 0; j < 32; ++j, p += 2) {
      // The same offset p in both screens holds the pens of the same eight pixels, one word per
      // frame; PutFramePixel gets both pens and 4, the number of pens per frame.
      const uint16_t wa = LScreenA.Le16(p), wb = LScreenB.Le16(p);
      for (int k = 0; k < 8; ++k)
        PutFramePixel(LBitmap.get(), LFrameA, LFrameB, 8 * j + k, y, Group(wa, k), Group(wb, k), 4);
    }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvBK0010BKSBWExSourceEngine::Decode() {
  SetMonoGigaScreenPalette();
  TKvBitmap *LFrameA, *LFrameB;
  auto LBitmap = NewFramePair(4, LFrameA, LFrameB);
  const TKvBytes data = GetBytes();
  // Byte j of row y in each screen gives eight pixels of one frame; frame B's byte sits
  // BKScreenSize bytes after frame A's.
  for (int y = 0; y < 256; ++y)
    for (int j = 0; j < 64; ++j)
      PutPlanes2x1Lsb(LBitmap.get(), LFrameA, LFrameB, data.U8(y * 64 + j), data.U8(BKScreenSize + y * 64 + j), j, y,
                      8);
  return LBitmap;
}

// The two header words of a ".bin" are the address and length 0x4000, each
// stored high byte first.
TKvMatchFlags TKvBK0010BINSourceEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  // TKvBK0010BINBWSourceEngine uses this same Match, so one file offers both the colour and the
  // black-and-white reading.
  if (d.Size() != BKBinSize) return 0;
  for (int i = 0; i < 2; ++i)
    if (d.Be16(2 * i) != 0x4000) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".bin"});
}

std::unique_ptr<TKvBitmap> TKvBK0010BKSBWSourceEngine::Decode() { return DecodeMono(); }

std::unique_ptr<TKvBitmap> TKvBK0010PICSourceEngine::Decode() { return DecodeColor(0); }

// Offset 4 skips the two header words.
std::unique_ptr<TKvBitmap> TKvBK0010BINSourceEngine::Decode() { return DecodeColor(0, 4); }

std::unique_ptr<TKvBitmap> TKvBK0010BINBWSourceEngine::Decode() { return DecodeMono(4); }

void InitKvOpenPlatformBK0010() {
  RegisterSourceEngines<TKvBK0010BKSSourceEngine, TKvBK0010BKSExSourceEngine, TKvBK0010BKSBWSourceEngine,
                        TKvBK0010BKSBWExSourceEngine, TKvBK0010PICSourceEngine, TKvBK0010BINSourceEngine,
                        TKvBK0010BINBWSourceEngine>();
}
