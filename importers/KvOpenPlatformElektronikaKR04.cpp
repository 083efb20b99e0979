/*
 * Reads Elektronika KR-04 ".krs" files: a header of KR04HeaderSize bytes, then one or two frames
 * of pixel rows. The flag byte at header offset 4 picks 1 or 2 bits per pixel, whether the header
 * has its own palette, and whether a second frame follows. The constructor turns these flags into
 * bits, kind text and pixel aspect. Decode reads the same flags again to choose how to unpack.
 * Width and height are the little-endian words at header offsets 8 and 10.
 */
#include "importers/KvOpenPlatformElektronikaKR04.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformElektronikaKR04.h"

TKvKR04Engine::TKvKR04Engine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource),
      FHeader(ASource.GetBytes().Sub(0, KR04HeaderSize)),
      FPixels(ASource.GetBytes().Sub(KR04HeaderSize)) {
  const uint8_t LFlags = FHeader.U8(4);
  const bool LTwoBits = LFlags & KR04Flag2Bits;
  std::string LWords;
  if (LTwoBits) {
    LWords = (LFlags & KR04FlagPalette) ? " EGA" : " color";
  } else {
    LWords = " B/W";
    if (LFlags & KR04FlagPalette) LWords += " EGA";
  }
  if (LFlags & KR04FlagTwoFrames) LWords += " gigascreen";
  // Bits counts both frames. Colour gigascreen is 2 x 2 = 4 bits, and single-frame black and white
  // is 1.
  SetFormat({.Platform = "Elektronika KR-04", .Width = FHeader.Le16(8), .Height = FHeader.Le16(10),
             .Bits = (LTwoBits ? 2 : 1) * ((LFlags & KR04FlagTwoFrames) ? 2 : 1), .Kind = LWords.c_str(),
             .PixelAspect = LTwoBits ? pa1p475_1 : pa0p7375_1});
}

TKvMatchFlags TKvKR04Engine::Match(TKvLoadSource& ASource) {
  if (ASource.GetSize() <= KR04HeaderSize || !CheckKR04Header(ASource.GetBytes())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".krs"});
}

void TKvKR04Engine::BuildBasePalette(int ACount) {
  static const uint8_t LLevels[4] = {0x00, 0x55, 0xAA, 0xFF};
  Palette->Clear();
  if (FHeader.U8(4) & KR04FlagPalette) {
    for (int i = 0; i < ACount; ++i) {
      // Colour i takes bits 2i..2i+1 of header bytes 7, 6 and 5 for its three components, scaled
      // to four levels. If byte 7 is 0x1B, the first component is level 3, 2, 1 and 0 for colours
      // 0..3.
      auto level = [&](int AByte) { return LLevels[(FHeader.U8(AByte) >> (2 * i)) & 3]; };
      Palette->AddRGB(level(7), level(6), level(5));
    }
  } else if (ACount == 2) {
    SetMonoPalette(false);
  } else {
    BuildKR04BRGBPalette(*Palette);
  }
  // ColorCount is the base count, 2 or 4, set after the palette is built.
  ColorCount = ACount;
}

std::unique_ptr<TKvBitmap> TKvKR04Engine::Decode() {
  const uint8_t LFlags = FHeader.U8(4);
  const bool LColour = LFlags & KR04Flag2Bits;
  const bool LTwoFrames = LFlags & KR04FlagTwoFrames;
  // S is the bytes in one frame's row. LFrame is one whole frame, so the second frame's row y
  // starts LFrame bytes after the first frame's.
  const int S = static_cast<int>(KR04RowSize(LFlags, Width));
  const int64_t LFrame = static_cast<int64_t>(S) * Height;
  const int n = LColour ? 4 : 2;
  BuildBasePalette(n);
  if (LTwoFrames) MakeGigaScreenPalette();

  // Single-frame black and white copies S bytes per row into a 1-bit bitmap. Every other case goes
  // through a 4-bit bitmap.
  if (!LColour && !LTwoFrames) {
    auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
    for (int y = 0; y < Height; ++y) ReadBytesReversed(LBitmap->GetScanline(y), FPixels.Row(int64_t{y} * S, S));
    return LBitmap;
  }

  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  // With two frames, each frame is also kept as an extra frame on Palette2, and the main bitmap
  // holds the combined index.
  TKvBitmap* LFrameA = LTwoFrames ? LBitmap->AddFrame(Palette2.get()) : nullptr;
  TKvBitmap* LFrameB = LTwoFrames ? LBitmap->AddFrame(Palette2.get()) : nullptr;
  for (int y = 0; y < Height; ++y) {
    const int64_t a = int64_t{y} * S;
    const int64_t b = a + LFrame;  // the second frame's row
    if (!LColour) {
      // One bit per frame, the leftmost pixel in bit 0.
      for (int c = 0; c < S; ++c) {
        // The last byte of a row may hold fewer than 8 pixels. With Width 100, byte c = 12 carries
        // 100 - 96 = 4.
        const int LCount = Width - c * 8 < 8 ? Width - c * 8 : 8;
        PutPlanes2x1Lsb(LBitmap.get(), LFrameA, LFrameB, FPixels.U8(a + c), FPixels.U8(b + c), c, y, LCount);
      }
      continue;
    }
    uint8_t va = 0, vb = 0;
    for (int x = 0; x < Width; ++x) {
      if ((x & 3) == 0) {
        va = FPixels.U8(a + x / 4);
        if (LTwoFrames) vb = FPixels.U8(b + x / 4);
      }
      // Four pixels per byte, leftmost first: pixel k takes bit k as its low bit and bit k + 4 as
      // its high bit. For va = 0x11 the first pixel is 3 and the next is 0.
      const int pa = (va & 1) | ((va >> 3) & 2);
      va = static_cast<uint8_t>(va >> 1);
      if (!LTwoFrames) {
        LBitmap->SetPixel(x, y, pa);
        continue;
      }
      const int pb = (vb & 1) | ((vb >> 3) & 2);
      vb = static_cast<uint8_t>(vb >> 1);
      LFrameA->SetPixel(x, y, pa);
      LFrameB->SetPixel(x, y, pb);
      // pa * 4 + pb numbers the 16 pairs of the two frames' colours. pa 2 with pb 3 gives 11.
      LBitmap->SetPixel(x, y, pa * 4 + pb);
    }
  }
  return LBitmap;
}

void InitKvOpenPlatformElektronikaKR04() { RegisterSourceEngines<TKvKR04Engine>(); }
