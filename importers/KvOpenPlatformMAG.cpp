/*
 * Reads MAG images. The constructor finds and checks the header, then works out machine, bits,
 * pixel aspect, palette types and size. For MSX images (machine 3) these come from the top nibble
 * of the flag byte. Other files use the mode byte and the 4-character name at file offset 8.
 * Decode loads the palette, calls Unpack to expand the flag and pixel areas into rows of bytes,
 * and spreads each byte into pixels by depth. For 12 and 15 bits it turns each group of 4 bytes
 * into colours. Sides above kMaxSide or below 1 make the constructor raise.
 */
#include "importers/KvOpenPlatformMAG.h"

#include <cmath>
#include <string>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformMAG.h"
#include "platforms/KvPlatformMSX.h"

namespace {

constexpr int64_t kMaxSide = 8000;

std::string Trimmed(const std::string& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<uint8_t>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

// A component byte on the k-bit scale of its top k bits.
uint8_t ScaleTop(uint8_t AValue, int ABits) {
  const int LMax = (1 << ABits) - 1;
  // ScaleTop(0x80, 4) takes 8 and gives round(8 * 255 / 15) = 136. ScaleTop(0xE0, 3) takes 7 and
  // gives 255.
  return static_cast<uint8_t>(std::nearbyint((AValue >> (8 - ABits)) * 255.0 / LMax));
}

constexpr uint8_t kV9958Bytes[8] = {0, 33, 74, 107, 148, 181, 222, 255};

}  // namespace

TKvMAGv2Engine::TKvMAGv2Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  FileData = ASource.GetBytes();
  Header = FindMagHeader(FileData);
  if (!CheckMagHeader(Header)) RaiseInternalError();
  Comment = ReadMagComment(FileData);
  Machine = Header.U8(1);
  const uint8_t LFlag = Header.U8(2), LMode = Header.U8(3);
  // The header stores inclusive corners, so x from 0 to 255 gives 256.
  const int64_t LStored = static_cast<int64_t>(Header.Le16(8)) - Header.Le16(4) + 1;
  const int64_t LHeight = static_cast<int64_t>(Header.Le16(10)) - Header.Le16(6) + 1;
  int64_t LWidth = LStored;
  if (Machine == 3) {
    // Interlaced only when bits 2 and 3 of the flag byte are both clear.
    Interlaced = (LFlag & 0x0C) == 0;
    static const struct {
      int Screen, Bits;
      int WidthScale;  // 1 as stored, 2 doubled, -2 halved unless 256 colours
      TKvPixelAspect Aspect, InterlacedAspect;
      bool Plus;
    } kModes[7] = {{7, 4, 1, pa1p138_2, pa1p138_1, false},   {8, 8, 1, pa1p138_1, pa2p276_1, false},
                   {10, 12, -2, pa1p138_1, pa2p276_1, true}, {11, 12, -2, pa1p138_1, pa2p276_1, true},
                   {12, 15, -2, pa1p138_1, pa2p276_1, true}, {5, 4, 1, pa1p138_1, pa2p276_1, false},
                   {6, 2, 2, pa1p138_2, pa1p138_1, false}};
    const auto& m = kModes[LFlag >> 4];  // 7..15 were refused by the header check
    ScreenNumber = m.Screen;
    Bits = m.Bits;
    // A doubled mode turns a stored 256 into 512. A halving mode with mode bit 7 clear turns 512
    // into 256.
    if (m.WidthScale == 2) LWidth = 2 * LStored;
    if (m.WidthScale == -2 && !(LMode & 0x80)) LWidth = LStored / 2;
    PixelAspect = Interlaced ? m.InterlacedAspect : m.Aspect;
    PaletteTypes.clear();
    if (m.Plus) {
      PaletteType = ptMSX9958;
    } else {
      AddPaletteType(ptMSX9938);
      AddPaletteType(ptMSX9958);
      PaletteType = ptMSX9938;
    }
    // Past kMaxSide the side becomes 0, and the final check below raises.
    Width = static_cast<int32_t>(LWidth <= kMaxSide ? LWidth : 0);
    Height = static_cast<int32_t>(LHeight <= kMaxSide ? LHeight : 0);
    Description = std::string(m.Plus ? "MSX2+" : "MSX2") + GetSizeText() + " screen " + std::to_string(ScreenNumber) +
                  (Interlaced ? " interlaced" : "") + " image";
  } else {
    // For the 4- and 3-bit modes, bit 0 adds the 1:2 aspect and bit 2 changes nothing. The four
    // 8-bit codes keep the default aspect, and any other mode raises.
    switch (LMode) {
      case 0: case 4: Bits = 4; break;
      case 1: case 5: Bits = 4; PixelAspect = pa1_2; break;
      case 2: case 6: Bits = 3; break;
      case 3: case 7: Bits = 3; PixelAspect = pa1_2; break;
      case 128: case 129: case 132: case 133: Bits = 8; break;
      default: RaiseInternalError();
    }
    std::string LName(4, ' ');
    FileData.Read(8, LName.data(), 4);
    // Only machine 0 is renamed: the name picks 104, 153, 3 or 136, and these steer the palette
    // choice below.
    if (Machine == 0) {
      if (LName == "X68K" || LName == "XPST" || LName == "XGE ") {
        Machine = 104;
      } else if (LName == "BMP " || LName == "TIF2" || LName == "TIFF") {
        Machine = 153;
      } else if (LName == "MSX2") {
        Machine = 3;
        if (PixelAspect == pa1_1) PixelAspect = pa1p138_1;
      } else if (LName == "88VA") {
        Machine = 136;
      }
    }
    PaletteTypes.clear();
    for (TKvPaletteType t : {ptRGB888, ptRGB555, ptRGB444, ptRGB333}) AddPaletteType(t);
    PaletteType = ptRGB444;
    if (Machine == 3) {
      AddPaletteType(ptMSX9938);
      AddPaletteType(ptMSX9958);
      PaletteType = ptMSX9938;
    } else if (Machine == 104) {
      PaletteType = ptRGB555;
    } else if (Machine == 153) {
      PaletteType = ptRGB888;
    }
    // 8-bit images take full 8-bit components unless the machine is 3 or 136.
    if (Bits == 8 && Machine != 3 && Machine != 136) PaletteType = ptRGB888;
    Width = static_cast<int32_t>(LWidth <= kMaxSide ? LWidth : 0);
    Height = static_cast<int32_t>(LHeight <= kMaxSide ? LHeight : 0);
    Description = Trimmed(LName) + GetSizeText() + " image";
  }
  // Sizes past the limit of the other MSX formats are not offered: a small
  // file could otherwise ask for gigabytes.
  if (LWidth < 1 || LWidth > kMaxSide || LHeight < 1 || LHeight > kMaxSide) RaiseInternalError();
}

TKvMatchFlags TKvMAGv2Engine::Match(TKvLoadSource& ASource) {
  if (!CheckMagFile(ASource.GetBytes())) return 0;
  return WithOwnExtension(ASource, mfHeader, {".mag"});
}

void TKvMAGv2Engine::LoadPalette() {
  Palette->Clear();
  // 15-bit images get no palette, because Decode computes their colours with YJKToRGB.
  if (Machine == 3 && Bits == 15) return;
  if (Machine == 3 && Bits == 8 && (PaletteType == ptMSX9938 || PaletteType == ptMSX9958)) {
    BuildMSXScreen8Palette(*Palette, PaletteType == ptMSX9958);
    return;
  }
  // 12 bits uses 16 entries, and other depths use 2^Bits up to 256; Bits 3 gives 8.
  const int LCount = Machine == 3 && Bits == 12 ? 16 : 1 << (Bits < 8 ? Bits : 8);
  const TKvBytes LArea = GetMagPaletteArea(Header);
  auto Component = [this](uint8_t v) -> uint8_t {
    switch (PaletteType) {
      case ptRGB888: return v;
      case ptRGB777: return ScaleTop(v, 7);
      case ptRGB666: return ScaleTop(v, 6);
      case ptRGB555: return ScaleTop(v, 5);
      case ptRGB444: return ScaleTop(v, 4);
      case ptRGB333:
      case ptMSX9938: return ScaleTop(v, 3);
      case ptRGB222: return ScaleTop(v, 2);
      case ptRGB111: return ScaleTop(v, 1);
      // The top 3 bits pick one of the eight levels.
      case ptMSX9958: return kV9958Bytes[v >> 5];
      default: RaiseInternalError();
    }
  };
  for (int i = 0; i < LCount; ++i) {
    if (LArea.Has(3 * i, 3)) {
      const int e = 3 * i;
      // Area triples are read as green, red, blue. Entries past the end of the area become black.
      Palette->AddRGB(Component(LArea.U8(e + 1)), Component(LArea.U8(e)), Component(LArea.U8(e + 2)));
    } else {
      Palette->AddRGB(0, 0, 0);
    }
  }
}

std::vector<uint8_t> TKvMAGv2Engine::Unpack(int64_t ARowBytes) const {
  const int64_t LTotal = ARowBytes * Height;
  std::vector<uint8_t> LOut(static_cast<size_t>(LTotal), 0);
  const TKvBytes LFlagA = GetMagFlagAArea(Header), LFlagB = GetMagFlagBArea(Header);
  const TKvBytes LPixels = GetMagPixelArea(Header);
  int64_t LABit = 0, LB = 0, LP = 0, LPos = 0;
  // One flag byte per 4 output bytes: each of its two nibbles emits a pair. With no room for any
  // flag byte the loop below does not run.
  std::vector<uint8_t> LLine(static_cast<size_t>(ARowBytes / 4), 0);
  auto Emit = [&](int v) {
    uint8_t b0 = 0, b1 = 0;
    if (v == 0) {
      if (LPixels.Has(LP, 2)) {
        b0 = LPixels.U8(LP);
        b1 = LPixels.U8(LP + 1);
      }
      LP += 2;
    } else {
      // A non-zero nibble copies the pair MagFlagDY[v] rows up and MagFlagDX[v] pairs left. Before
      // the start of output the pair stays 0.
      const int64_t LBack = static_cast<int64_t>(MagFlagDY[v]) * ARowBytes + 2 * MagFlagDX[v];
      if (LPos >= LBack) {
        b0 = LOut[static_cast<size_t>(LPos - LBack)];
        b1 = LOut[static_cast<size_t>(LPos - LBack + 1)];
      }
    }
    LOut[static_cast<size_t>(LPos)] = b0;
    LOut[static_cast<size_t>(LPos + 1)] = b1;
    LPos += 2;
  };
  while (LPos < LTotal && !LLine.empty()) {
    for (size_t f = 0; f < LLine.size() && LPos < LTotal; ++f) {
      // Flag A is read MSB first, and bits past its area count as clear.
      const bool LBit = LFlagA.Has(LABit / 8, 1) && ((LFlagA.U8(LABit / 8) >> (7 - LABit % 8)) & 1);
      ++LABit;
      if (LBit) {
        // LLine carries over between rows. A clear bit keeps the previous row's flag byte, and a
        // set bit XORs in the next flag B byte (0 past its end).
        LLine[f] ^= LFlagB.Has(LB, 1) ? LFlagB.U8(LB) : 0;
        ++LB;
      }
      Emit(LLine[f] >> 4);
      // Stops between the two nibbles once the output is full.
      if (LPos >= LTotal) break;
      Emit(LLine[f] & 15);
    }
  }
  return LOut;
}

std::unique_ptr<TKvBitmap> TKvMAGv2Engine::Decode() {
  if (Bits != 2 && Bits != 3 && Bits != 4 && Bits != 8 && Bits != 12 && Bits != 15) RaiseInternalError();
  LoadPalette();
  // d divides pixel x coordinates into stored columns: 1 when mode bit 7 is set, else 2.
  const int d = (Header.U8(3) & 0x80) ? 1 : 2;
  const int64_t x0 = Header.Le16(4), x1 = Header.Le16(8);
  // Columns are aligned to 4 bytes. With x0 = 10, x1 = 329 and d = 2: L = 4, R = 168, r = 164, and
  // a = 10 - 8 = 2 leading pixels are dropped.
  const int64_t L = (x0 / d) & 0xFFFC, R = (x1 / d + 4) & 0xFFFC;
  const int64_t r = R - L;
  const std::vector<uint8_t> LData = Unpack(r);
  const int64_t a = x0 - L * d;
  std::unique_ptr<TKvBitmap> LBitmap;
  if (Bits <= 4)
    LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  else if (Bits == 8)
    LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  else
    LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
  // Put drops the a leading pixels (x < 0) and any past Width.
  auto Put = [&](int64_t x, int y, int c) {
    if (x >= 0 && x < Width) LBitmap->SetPixel(static_cast<int>(x), y, c);
  };
  for (int y = 0; y < Height; ++y) {
    const uint8_t* row = LData.data() + static_cast<size_t>(y) * static_cast<size_t>(r);
    int64_t x = -a;
    if (Bits >= 12) {
      for (int64_t g = 0; g + 4 <= r; g += 4) {
        const uint8_t* b = row + g;
        // The low 3 bits of bytes 0 and 1 form k, and those of bytes 2 and 3 form j, each as
        // signed 6 bits: 7 and 7 give 63, which becomes -1. The top 5 bits of each byte are that
        // pixel's own value.
        int k = (b[0] & 7) | (b[1] & 7) << 3, j = (b[2] & 7) | (b[3] & 7) << 3;
        if (k > 31) k -= 64;
        if (j > 31) j -= 64;
        for (int i = 0; i < 4; ++i, ++x) {
          const int v = b[i] >> 3;
          Put(x, y, static_cast<int>(Bits == 12 ? YAEToRGB(*Palette, v, k, j) : YJKToRGB(v, k, j)));
        }
      }
      continue;
    }
    for (int64_t i = 0; i < r; ++i) {
      const uint8_t v = row[i];
      switch (Bits) {
        case 2:
          // Four 2-bit pixels per byte, most significant first. 3- and 4-bit depths give two per
          // byte, and 8 bits gives one.
          for (int s = 6; s >= 0; s -= 2) Put(x++, y, (v >> s) & 3);
          break;
        case 3:
          Put(x++, y, (v >> 4) & 7);
          Put(x++, y, v & 7);
          break;
        case 4:
          Put(x++, y, v >> 4);
          Put(x++, y, v & 15);
          break;
        default: Put(x++, y, v); break;
      }
    }
  }
  return LBitmap;
}

const std::vector<const TKvSourceEngineClass*>& MAGSourceEngineClasses() {
  return SourceEngineClassesOf<TKvMAGv2Engine>();
}

void InitKvOpenPlatformMAG() { RegisterSourceEngines(MAGSourceEngineClasses()); }
