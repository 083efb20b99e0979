/*
 * Reads Agat screen dumps. Full files are recognised by their data length, exact total size,
 * trailer mark and an allowed mode and kind. Short files are recognised by their exact size alone.
 * Each constructor sets FData (and FTrailer for full files) before calling Setup, because Setup's
 * Agat-7 branch scans FData for bright colours. Setup turns the mode into dimensions, depth,
 * palette choice and description. Decode then switches on FMode. The HAM kind leaves that switch
 * and is drawn from per-band palettes stored after the pixels.
 */
#include "importers/KvOpenPlatformAgat.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformAgat.h"

namespace {

uint16_t DataLength(const TKvLoadSource& ASource) { return ASource.GetBytes().Le16(42); }

TKvMatchFlags AgatFlags(const TKvLoadSource& ASource) { return WithOwnExtension(ASource, mfHeader | mfSize, {".fil"}); }

// The stored row AIndex of an interlaced frame of AHeight rows.
int InterlacedRow(int AIndex, int AHeight) { return (AIndex % (AHeight / 2)) * 2 + AIndex / (AHeight / 2); }

}  // namespace

TKvMatchFlags AgatMatchShortFile(TKvLoadSource& ASource, int ALength) {
  const int64_t LSize = ASource.GetBytes().Size();
  // The data length is a 16-bit word at offsets 42 and 43, so a file of 43 bytes or fewer cannot
  // hold it.
  if (LSize <= 43) return 0;
  if (DataLength(ASource) != ALength || LSize != static_cast<int64_t>(ALength) + AgatFilHeaderSize) return 0;
  return AgatFlags(ASource);
}

// ---------------------------------------------------------------------------
// Full files

TKvMatchFlags TKvAgatSourceEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() <= 43) return 0;
  const uint32_t L = DataLength(ASource);
  if (L != 2048 && L != 4096 && L != 8192 && L != 8960 && L != 16384 && L != 32768) return 0;
  // No slack is accepted: the size must be the data length plus AgatFilExtraSize exactly, so the
  // trailer read next sits at a known place.
  if (file.Size() != static_cast<int64_t>(L) + AgatFilExtraSize) return 0;
  const TKvBytes t = file.Sub(AgatFilHeaderSize + L);
  if (t.Le16(0) != AgatFilTrailerMark) return 0;
  // The trailer's byte 2 is the screen mode and byte 3 the palette kind; the same two bytes drive
  // Setup in the constructor.
  if (!AgatFilModeAllowed(L, t.U8(2), t.U8(3))) return 0;
  return AgatFlags(ASource);
}

TKvAgatSourceEngine::TKvAgatSourceEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // Match runs again here because the engine may be built without the probe having accepted the
  // file.
  if (!Match(ASource)) RaiseBadHeader();
  const int64_t LLength = DataLength(ASource);
  FData = ASource.GetBytes().Sub(AgatFilHeaderSize, LLength);
  FTrailer = ASource.GetBytes().Sub(AgatFilHeaderSize + LLength, AgatFilTrailerSize);
  Comment = ReadAgatFilComment(FTrailer);
  const int LMode = FTrailer.U8(2);
  // Modes 112 and 125 are the 512-wide mono screen and its gigascreen; 128 and 141 the 128x256
  // colour screen and its gigascreen; every other mode gets pa1_0p75.
  const TKvPixelAspect LAspect = (LMode == 112 || LMode == 125)   ? pa2_3
                                 : (LMode == 128 || LMode == 141) ? pa8_3
                                                                  : pa1_0p75;
  Setup(LMode, FTrailer.U8(3), LAspect);
}

// ---------------------------------------------------------------------------
// Setup

void TKvAgatBaseSourceEngine::Setup(int AMode, int AKind, TKvPixelAspect APixelAspect) {
  FMode = AMode;
  PixelAspect = APixelAspect;
  bool LGiga = false;
  int LBase = AMode;
  // Each gigascreen mode holds two frames and maps onto a base mode of the table below by
  // subtracting AgatGigaModeOffset.
  switch (AMode) {
    case 29:
    case 77:
    case 93:
    case 109:
    case 125:
    case 141:
      LGiga = true;
      LBase = AMode - AgatGigaModeOffset;
      break;
    default:
      break;
  }
  enum TFamily { Mono, Agat7, Agat9 };
  struct TScreen {
    int Mode, Width, Height;
    TFamily Family;
  };
  static constexpr TScreen LScreens[] = {{16, 256, 256, Mono},  {64, 64, 64, Agat7},   {80, 128, 128, Agat7},
                                         {96, 256, 256, Agat9}, {112, 512, 256, Mono}, {128, 128, 256, Agat7}};
  const TScreen* LScreen = nullptr;
  for (const TScreen& s : LScreens)
    if (s.Mode == LBase) LScreen = &s;
  // A base mode missing from the table rejects the file before Width or Height is used.
  if (!LScreen) RaiseBadHeader();
  Width = LScreen->Width;
  Height = LScreen->Height;
  const TFamily LFamily = LScreen->Family;
  // Gigascreen frames double the bits per pixel and the data scanned below.
  const int g = LGiga ? 2 : 1;
  const std::string LGigaText = LGiga ? " gigascreen" : "";
  // Only kinds that leave the palette open refill this list; the others offer no alternatives.
  PaletteTypes.clear();
  std::string LWord;
  if (LFamily == Mono) {
    Bits = g;
    Description = "Agat" + GetSizeText() + " B/W" + LGigaText + " image";
    return;
  }
  if (LFamily == Agat9) {
    Bits = 2 * g;
    switch (AKind) {
      case 0:
        PaletteType = ptColoredBRGB, LWord = " color";
        break;
      case 16:
        PaletteType = ptColoredWRGB, LWord = " color";
        break;
      case 128:
        PaletteType = ptGrayBRGB, LWord = " gray";
        break;
      case 144:
        PaletteType = ptGrayWRGB, LWord = " gray";
        break;
      case 240:
        PaletteType = ptColored4096, LWord = " palette";
        break;
      // Kind -1 comes from short files, which state no palette: the four fixed Agat-9 palettes are
      // offered, BRGB first.
      case -1:
        PaletteType = ptColoredBRGB;
        PaletteTypes = {ptColoredBRGB, ptColoredWRGB, ptGrayBRGB, ptGrayWRGB};
        break;
      default:
        RaiseBadHeader();
    }
    Description = "Agat" + GetSizeText() + LWord + LGigaText + " image";
    return;
  }
  // Agat-7: a file whose pixels use none of the colours 8..15 reads with 8.
  HAM = false;
  // Two pixels per byte: a 128x256 gigascreen spans 128*256/2*2 = 32768 bytes.
  const int LBytes = Width * Height / 2 * g;
  bool LBright = false;
  // Bit 3 of either nibble set means a pixel uses colour 8..15 and the 16-colour palette is
  // needed.
  for (int i = 0; i < LBytes && !LBright; ++i) LBright = (FData.U8(i) & 0x88) != 0;
  switch (AKind) {
    case 0:
      PaletteType = LBright ? ptColored16 : ptColored8;
      if (!LBright) PaletteTypes = {ptColored8, ptColored16};
      LWord = " color";
      break;
    case 128:
      PaletteType = LBright ? ptGray16 : ptGray8;
      if (!LBright) PaletteTypes = {ptGray8, ptGray16};
      LWord = " gray";
      break;
    case 224:
      PaletteType = ptColored4096;
      // HAM makes Decode skip the plain 16-colour path and use the band palettes.
      HAM = true;
      // 4096-colour kinds count as bright, so Bits becomes 4 per frame.
      LBright = true;
      LWord = " palette";
      break;
    case 240:
      PaletteType = ptColored4096;
      LBright = true;
      LWord = " palette";
      break;
    case -1:
      PaletteType = LBright ? ptColored16 : ptColored8;
      if (LBright)
        PaletteTypes = {ptColored16, ptGray16};
      else
        PaletteTypes = {ptColored8, ptColored16, ptGray8, ptGray16};
      break;
    default:
      RaiseBadHeader();
  }
  Bits = (LBright ? 4 : 3) * g;
  Description = "Agat" + GetSizeText() + LWord + LGigaText + (HAM ? " HAM" : "") + " image";
}

// ---------------------------------------------------------------------------
// Decoding

void TKvAgatBaseSourceEngine::BuildColorPalette(int ACount) {
  Palette->Clear();
  if (PaletteType == ptColored4096) {
    // Only a full file's trailer holds the colours.
    if (FTrailer.Empty()) RaiseTruncatedData();
    for (int i = 0; i < ACount; ++i) Palette->AddStdRGB(ReadAgatFilPaletteEntry(FTrailer, i));
  } else {
    BuildAgatPalette(*Palette, PaletteType);
  }
  ColorCount = Palette->Count;
}

std::unique_ptr<TKvBitmap> TKvAgatBaseSourceEngine::Decode() {
  const int W = Width, H = Height;
  switch (FMode) {
    case 16:
    case 112: {
      SetMonoPalette(false);
      auto b = std::make_unique<TKvBitmap1>(W, H, Palette.get());
      const int r = W / 8;
      for (int i = 0; i < H; ++i)
        ReadBytes(b->GetScanline(FMode == 112 ? InterlacedRow(i, H) : i), FData.Row(i * r, r));
      return b;
    }
    case 29:
    case 125: {
      SetMonoGigaScreenPalette();
      TKvBitmap *f1, *f2;
      auto b = NewFramePair(4, f1, f2);
      // The second frame's bytes follow the whole first frame, LFrame bytes in.
      const int r = W / 8, LFrame = W * H / 8;
      for (int i = 0; i < H; ++i)
        PutPlanes2x1Row(b.get(), f1, f2, FData.Row(i * r, r), FData.Row(LFrame + i * r, r), 0,
                        FMode == 125 ? InterlacedRow(i, H) : i);
      return b;
    }
    case 96: {
      BuildColorPalette(4);
      auto b = std::make_unique<TKvBitmap4>(W, H, Palette.get());
      const int r = W / 4;
      // Mode 96 packs four 2-bit pixels per byte and is always interlaced.
      for (int i = 0; i < H; ++i) PutPixels2BitRow(b.get(), FData.Row(i * r, r), 0, InterlacedRow(i, H));
      return b;
    }
    case 109: {
      BuildColorPalette(4);
      MakeGigaScreenPalette();
      TKvBitmap *f1, *f2;
      auto b = NewFramePair(4, f1, f2);
      const int r = W / 4, LFrame = W * H / 4;
      for (int i = 0; i < H; ++i)
        PutPlanes2x2Row(b.get(), f1, f2, FData.Row(i * r, r), FData.Row(LFrame + i * r, r), 0, InterlacedRow(i, H));
      return b;
    }
    case 64:
    case 80:
    case 128: {
      // Break leaves the switch so the HAM path after it runs.
      if (HAM) break;
      BuildColorPalette(16);
      auto b = std::make_unique<TKvBitmap4>(W, H, Palette.get());
      const int r = W / 2;
      for (int i = 0; i < H; ++i)
        ReadBytes(b->GetScanline(FMode == 128 ? InterlacedRow(i, H) : i), FData.Row(i * r, r));
      return b;
    }
    case 77:
    case 93:
    case 141: {
      BuildColorPalette(16);
      MakeGigaScreenPalette();
      // A pixel is its frame-1 colour times the base count plus its frame-2
      // colour, the index of that mixture.
      const int n = Palette2->Count;
      // This keeps the modulo below from dividing by zero on an empty mixture palette.
      if (n < 1) RaiseSizeOutOfRange();
      TKvBitmap *f1, *f2;
      auto b = NewFramePair(8, f1, f2);
      const int LFrame = W * H / 2;
      for (int i = 0; i < H; ++i) {
        const int y = FMode == 141 ? InterlacedRow(i, H) : i;
        for (int x = 0; x < W; ++x) {
          const int o = i * (W / 2) + x / 2;
          const int s = (x & 1) ? 0 : 4;
          // Even x takes the high nibble, odd x the low one; the colour is taken modulo n so it
          // stays in the base palette.
          const int a = ((FData.U8(o) >> s) & 15) % n;
          const int c = ((FData.U8(LFrame + o) >> s) & 15) % n;
          PutFramePixel(b.get(), f1, f2, x, y, a, c, n);
        }
      }
      return b;
    }
    default:
      RaiseBadHeader();
  }
  // The band palettes: 32 bands of 4 rows, 8 colours each.
  const int LBands = W * H / 2;
  auto LColor = [&](int ABand, int k) {
    const int r = LBands + 24 * ABand + 3 * k;
    // Each low nibble times 17 spreads 0..15 over 0..255, e.g. 15*17 = 255.
    return TKvStdRGBColor{static_cast<uint8_t>((FData.U8(r) & 15) * 17),
                          static_cast<uint8_t>((FData.U8(r + 1) & 15) * 17),
                          static_cast<uint8_t>((FData.U8(r + 2) & 15) * 17)};
  };
  Palette->Clear();
  try {
    for (int band = 0; band < H / 4; ++band)
      for (int k = 0; k < 8; ++k) Palette->AddUniqueStdRGB(LColor(band, k));
    // More than 256 distinct colours, or ETooManyColors, leaves the palette empty and selects a
    // 24-bit bitmap.
    if (Palette->Count > 256)
      Palette->Clear();
    else
      Palette->SortByGray(0);
  } catch (ETooManyColors&) {
    Palette->Clear();
  }
  std::unique_ptr<TKvBitmap> b;
  // The bitmap depth follows the unique colour count: none means direct RGB, up to 16 gives 4
  // bits, otherwise 8.
  if (Palette->Count == 0)
    b = std::make_unique<TKvBitmap24>(W, H);
  else if (Palette->Count <= 16)
    b = std::make_unique<TKvBitmap4>(W, H, Palette.get());
  else
    b = std::make_unique<TKvBitmap8>(W, H, Palette.get());
  const bool LIndexed = Palette->Count > 0;
  for (int band = 0; band < H / 4; ++band) {
    int LIndex[8];
    uint32_t LRGB[8];
    for (int k = 0; k < 8; ++k) {
      const TKvStdRGBColor c = LColor(band, k);
      LRGB[k] = (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
      // Indices are looked up after SortByGray, so they match the final palette order.
      LIndex[k] = LIndexed ? Palette->LocateStdRGB(c) : 0;
    }
    for (int y = 4 * band; y < 4 * band + 4; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t v = FData.U8(y * (W / 2) + x / 2);
        // Only the low three bits of the nibble pick one of the band's 8 colours; an even x again
        // takes the high nibble.
        const int k = ((x & 1) ? v : v >> 4) & 7;
        // A 24-bit bitmap takes the packed 0xRRGGBB value directly.
        b->SetPixel(x, y, LIndexed ? LIndex[k] : static_cast<int>(LRGB[k]));
      }
  }
  return b;
}

void InitKvOpenPlatformAgat() {
  RegisterSourceEngines<TKvAgatSourceEngine, TKvAgatSource64x64x4Engine, TKvAgatSource128x128x4Engine,
                        TKvAgatSource128x256x4Engine, TKvAgatSource256x256x1Engine, TKvAgatSource256x256x2Engine,
                        TKvAgatSource512x256x1Engine>();
}
