/*
 * Renders a Sega Master System mode-4 screen from a snapshot. The snapshot is either a ".sbm"
 * file, whose header gives the offset of the registers with colour RAM and video RAM after them,
 * or a MEKA save state, whose blocks FindMekaBlocks locates. Both constructors pass the three
 * areas to SetUpScreen, which keeps them and sets the width from the hide-left-column bit. Decode
 * turns colour RAM into a 32-entry palette, then draws background tiles without priority, sprites
 * over them, and priority tiles last so that these cover sprites.
 */
#include "importers/KvOpenPlatformSegaMasterSystem.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformSegaMasterSystem.h"

namespace {

// Register bits.
constexpr uint8_t kReg0HideLeftColumn = 0x20;
constexpr uint8_t kReg0ShiftSprites = 0x08;
constexpr uint8_t kReg0Mode4 = 0x04;
constexpr uint8_t kReg1TallSprites = 0x02;

// Name-table entry bits.
constexpr uint32_t kEntryPriority = 0x1000;
constexpr uint32_t kEntrySpritePalette = 0x800;
constexpr uint32_t kEntryVFlip = 0x400;
constexpr uint32_t kEntryHFlip = 0x200;

// The colour of the leftmost pixel of a pattern line: bit 7 of each of its
// four plane bytes, plane 3 highest.
int PatternColor(uint32_t APattern) {
  // Read as Le32, byte n is plane n, and its bit 7 becomes bit n of the colour; bytes 0x80, 0, 0,
  // 0x80 give 9.
  return ((APattern >> 7) & 1) | ((APattern >> 14) & 2) | ((APattern >> 21) & 4) | ((APattern >> 28) & 8);
}

// Each byte of the pattern line shifted left by AShift within itself.
uint32_t ShiftPattern(uint32_t APattern, int AShift) {
  const uint32_t LMask = (0xFFu << AShift) & 0xFF;
  // The mask drops the bits that would spill into the next byte, so the planes stay apart; a shift
  // of 1 keeps 0xFE of each byte.
  return (APattern << AShift) & (LMask * 0x01010101u);
}

// Takes ACount bytes from the walk; false unless more than ACount remain.
bool SkipMore(TKvBytes& AWalk, int64_t ACount) {
  // Requiring more than ACount bytes means the area after the skip is never empty.
  if (AWalk.Size() <= ACount) return false;
  AWalk = AWalk.Sub(ACount);
  return true;
}

}  // namespace

bool FindMekaBlocks(const TKvBytes& AFile, TKvBytes& ARegisters, TKvBytes& AVideoRam, TKvBytes& AColorRam) {
  // The file must be larger than 16384 bytes and start with the 5-byte signature.
  if (AFile.Size() <= 16384 || !AFile.Same(0, "MEKA\x1A", 5)) return false;
  const int LVersion = AFile.U8(5);
  if (LVersion < 5 || LVersion > 14 || AFile.U8(6) != 0) return false;
  TKvBytes p = AFile.Sub(7);
  // Versions 12 and later have 4 more bytes before the machine block.
  if (LVersion >= 12 && !SkipMore(p, 4)) return false;
  // The machine block: the registers at its byte 52.
  if (!SkipMore(p, 52) || p.Size() <= kSmsRegisterCount) return false;
  ARegisters = p;
  // The next area starts 44 bytes after the registers.
  if (!SkipMore(p, 44)) return false;
  if (LVersion >= 13 && !SkipMore(p, 2)) return false;
  // Work RAM, then video RAM, then colour RAM.
  if (!SkipMore(p, 8192)) return false;
  AVideoRam = p;
  // Colour RAM must have at least 33 bytes, though only 32 are used.
  if (!SkipMore(p, kSmsVramSize) || p.Size() < 33) return false;
  AColorRam = p;
  return true;
}

// ---------------------------------------------------------------------------

TKvBaseSegaMasterSystemEngine::TKvBaseSegaMasterSystemEngine(TKvLoadSource& ASource) : TKvSourceEngine(ASource) {}

void TKvBaseSegaMasterSystemEngine::SetUpScreen(const TKvBytes& ARegisters, const TKvBytes& AColorRam,
                                                const TKvBytes& AVideoRam) {
  FRegisters = ARegisters.Sub(0, kSmsRegisterCount);
  FColorRam = AColorRam.Sub(0, 32);
  FVideoRam = AVideoRam.Sub(0, kSmsVramSize);
  SetFormat({.Platform = "Sega Master System", .Width = (FRegisters.U8(0) & kReg0HideLeftColumn) ? 248 : 256,
             .Height = 192, .Bits = 5, .PixelAspect = pa1p138_1});
}

std::unique_ptr<TKvBitmap> TKvBaseSegaMasterSystemEngine::Decode() {
  NeedPalette2();
  BuildSmsPalette(*Palette2);
  Palette->Clear();
  // Each colour RAM byte is cut to 6 bits and picks a colour of the 64-entry Palette2. Entries
  // 0-15 serve the background, and 16-31 serve sprites and tiles with the sprite-palette bit.
  for (int i = 0; i < 32; ++i) Palette->AddLinRGB(Palette2->GetLinRGB(FColorRam.U8(i) & 0x3F));
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  DrawBackground(*LBitmap, 0);
  DrawSprites(*LBitmap);
  DrawBackground(*LBitmap, kEntryPriority);
  return LBitmap;
}

void TKvBaseSegaMasterSystemEngine::DrawBackground(TKvBitmap& ABitmap, int APriority) {
  // Bits 1-3 of register 2 times 1024; register 2 = 0xFF gives 14336.
  const int LNames = (FRegisters.U8(2) & 0x0E) * 1024;
  const int LScrollX = FRegisters.U8(8), LScrollY = FRegisters.U8(9);
  const int LLeft = (FRegisters.U8(0) & kReg0HideLeftColumn) ? 8 : 0;
  // 28 rows of 32 entries, 64 bytes a row.
  for (int r = 0; r < 28; ++r)
    for (int c = 0; c < 32; ++c) {
      const uint32_t e = FVideoRam.Le16(LNames + r * 64 + c * 2);
      // Each pass draws only the entries whose priority bit equals APriority.
      if (static_cast<int>(e & kEntryPriority) != APriority) continue;
      // A 9-bit tile number, 32 bytes a tile.
      const int LTile = (e & 0x1FF) * 32;
      const int LHalf = (e & kEntrySpritePalette) ? 16 : 0;
      for (int k = 0; k < 8; ++k) {
        uint32_t LPattern = FVideoRam.Le32(LTile + k * 4);
        const int ty = (e & kEntryVFlip) ? 7 - k : k;
        // The vertical scroll wraps at 224 lines, 28 rows of 8.
        int y = r * 8 + ty - LScrollY;
        if (y < 0)
          y += 224;
        else if (y >= 224)
          y -= 224;
        for (int i = 0; i < 8; ++i, LPattern = ShiftPattern(LPattern, 1)) {
          const int LColor = PatternColor(LPattern) + LHalf;
          // Pixels whose result is 0 are skipped and leave what lies below.
          if (LColor == 0) continue;
          const int tx = (e & kEntryHFlip) ? 7 - i : i;
          // The horizontal scroll wraps at 256, and the hidden column then moves the picture left
          // by 8.
          const int x = ((c * 8 + tx - LScrollX) & 255) - LLeft;
          if (x >= 0 && x < Width && y >= 0 && y < Height) ABitmap.SetPixel(x, y, LColor);
        }
      }
    }
}

void TKvBaseSegaMasterSystemEngine::DrawSprites(TKvBitmap& ABitmap) {
  // Bits 1-6 of register 5 times 128 locate 256 bytes: the y bytes at 0-63, then x and tile pairs
  // from 128.
  const TKvBytes LTable = FVideoRam.Sub((FRegisters.U8(5) & 0x7E) * 128, 256);
  // Bit 2 of register 6 puts the sprite patterns at 0 or 8192.
  const int LPatterns = (FRegisters.U8(6) & 4) * 2048;
  const bool LTall = (FRegisters.U8(1) & kReg1TallSprites) != 0;
  const int LSpriteHeight = LTall ? 16 : 8;
  const uint8_t LReg0 = FRegisters.U8(0);
  // The hidden column adds 8, and the sprite-shift bit adds 8 more.
  const int LShift = ((LReg0 & kReg0HideLeftColumn) ? 8 : 0) + ((LReg0 & kReg0ShiftSprites) ? 8 : 0);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      int LOnLine = 0;
      for (int s = 0; s < 64; ++s) {
        const uint8_t sy = LTable.U8(s);
        // In 192-line mode a y of 0xD0 ends the sprite list.
        if (Height == 192 && sy == 0xD0) break;
        const int LLine = (y - sy - 1) & 255;
        if (LLine >= LSpriteHeight) continue;
        // d is the pixel's column within the sprite's 8.
        const int d = x + LShift - LTable.U8(128 + 2 * s);
        int LColor = 0;
        if (d >= 0 && d < 8) {
          int LTile = LTable.U8(129 + 2 * s);
          // Tall sprites use an even tile for the top half and the next tile for the lower half.
          if (LTall) LTile = (LTile & 0xFE) + (LLine >= 8 ? 1 : 0);
          // Shifting left by d brings column d to bit 7, where PatternColor reads it.
          LColor = PatternColor(ShiftPattern(FVideoRam.Le32(LPatterns + LTile * 32 + (LLine & 7) * 4), d));
        }
        if (LColor != 0) {
          // The first non-zero sprite pixel in table order wins, drawn from the second palette
          // half.
          ABitmap.SetPixel(x, y, LColor + 16);
          break;
        }
        // Only eight sprites show on a line.
        if (++LOnLine == 8) break;
      }
    }
}

// ---------------------------------------------------------------------------

TKvSegaMasterSystemEngine::TKvSegaMasterSystemEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes d = ASource.GetBytes();
  // Match has already checked the header; the check is repeated here before the offsets are used.
  if (!CheckMsbmpHeader(d)) RaiseInternalError();
  // The word at 7 gives the register offset; colour RAM follows the registers, and video RAM
  // starts 64 bytes after that.
  const TKvBytes LRegisters = d.Sub(d.Le16(7));
  SetUpScreen(LRegisters, LRegisters.Sub(kSmsRegisterCount), LRegisters.Sub(kSmsRegisterCount + 64));
}

TKvMatchFlags TKvSegaMasterSystemEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() <= 9 || !CheckMsbmpHeader(d)) return 0;
  // Only mode-4 screens are accepted, by the mode bit of register 0.
  if (!(d.U8(d.Le16(7)) & kReg0Mode4)) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".sbm"});
}

TKvMekaSnapshotEngine::TKvMekaSnapshotEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  TKvBytes LRegisters, LVideoRam, LColorRam;
  if (!FindMekaBlocks(ASource.GetBytes(), LRegisters, LVideoRam, LColorRam)) RaiseInternalError();
  // SetUpScreen takes colour RAM before video RAM.
  SetUpScreen(LRegisters, LColorRam, LVideoRam);
}

TKvMatchFlags TKvMekaSnapshotEngine::Match(TKvLoadSource& ASource) {
  TKvBytes LRegisters, LVideoRam, LColorRam;
  if (!FindMekaBlocks(ASource.GetBytes(), LRegisters, LVideoRam, LColorRam)) return 0;
  // Save states match on their header alone, with no extension.
  return (LRegisters.U8(0) & kReg0Mode4) ? mfHeader : 0;
}

void InitKvOpenPlatformSegaMasterSystem() { RegisterSourceEngines<TKvSegaMasterSystemEngine, TKvMekaSnapshotEngine>(); }
