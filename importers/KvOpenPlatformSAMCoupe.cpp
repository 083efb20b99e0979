/*
 * Decodes SAM Coupé screen files. Each of the twelve screen kinds is one row of KindOf's table,
 * which gives its form (palette block, compact colour numbers, or block plus line-change list),
 * where that block or those numbers start, its pixel layout and its extensions. MatchFile chooses
 * the matching check of TKvSAMCoupeEngine, and Decode chooses DecodePlain or DecodeHam. ScreenRow
 * turns one row of any mode into palette entries, and both decoders, the grid view and the
 * interlaced engine share it. The interlaced and raw engines check and decode their own fixed
 * sizes.
 */
#include "importers/KvOpenPlatformSAMCoupe.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformSAMCoupe.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace KvOpenPlatformSAMCoupe {

namespace {

// The machine's mode-3 files store each pixel's values 1 and 2 exchanged.
const int SAMMode3PixelMap[4] = {0, 2, 1, 3};

// 6144 bitmap bytes followed by 768 attributes, as Mode1's AttrOffset of 6144 shows.
constexpr int SAMMode1Size = 6912;       // ZX Spectrum screen
// The attributes start at 8192, and 192 rows of 32 bytes end them at 14336.
constexpr int SAMMode2SS2Block = 14336;  // bitmap, gap, 8 x 1 attributes
// Compact mode 2 keeps its attributes right after the bitmap: 6144 + 6144.
constexpr int SAMMode2SsxColours = 12288;
// 512 x 192 pixels at one byte each.
constexpr int SAMRawSize = 98304;

// Where a file keeps its pixels.
struct TKvSAMLayout {
  int Mode;                 // 1 to 4
  int AttrOffset = 0;       // modes 1 and 2: the attribute area
  bool Mapped = false;      // mode 3 as the machine's own ".ss3" stores it
  int Width() const { return Mode == 3 ? 512 : 256; }
  int Entries() const { return Mode == 3 ? 4 : 16; }
};

// Brace order is Mode, AttrOffset, Mapped.
const TKvSAMLayout Mode1{1, 6144};
const TKvSAMLayout Mode2SS2{2, 8192};
const TKvSAMLayout Mode2Ssx{2, 6144};
const TKvSAMLayout Mode3Plain{3};
const TKvSAMLayout Mode3Mapped{3, 0, true};
const TKvSAMLayout Mode4{4};

// The screen files: where their palette block (or, compact, their colour
// numbers) begins, and what they show.
struct TKvSAMScreenFileKind {
  // Block files end with the palette block at Offset. Compact files end with Entries() colour
  // numbers at Offset. Ham files have the block followed by a change list.
  enum { Block, Compact, Ham } Form;
  int Offset;
  const TKvSAMLayout& Layout;
  int Bits;
  const char* Words;
  const char* Ext1;  // the block files' own extensions
  const char* Ext2;
};

// The table is indexed by the enum value, so its rows must keep the order of TKvSAMScreenFile.
const TKvSAMScreenFileKind& KindOf(TKvSAMScreenFile AFile) {
  using K = TKvSAMScreenFileKind;
  static const TKvSAMScreenFileKind LKinds[] = {
      {K::Block, SAMMode1Size, Mode1, 4, " mode 1", ".ss1", nullptr},
      {K::Compact, SAMMode1Size, Mode1, 4, " mode 1", nullptr, nullptr},
      {K::Ham, SAMMode1Size, Mode1, 4, " mode 1 HAM", ".ss1", nullptr},
      {K::Block, SAMMode2SS2Block, Mode2SS2, 4, " mode 2", ".ss2", nullptr},
      {K::Compact, SAMMode2SsxColours, Mode2Ssx, 4, " mode 2", nullptr, nullptr},
      {K::Ham, SAMMode2SS2Block, Mode2SS2, 4, " mode 2 HAM", ".ss2", nullptr},
      {K::Block, SAMScreenSize, Mode3Mapped, 2, " mode 3", ".ss3", nullptr},
      {K::Compact, SAMScreenSize, Mode3Plain, 2, " mode 3", nullptr, nullptr},
      {K::Ham, SAMScreenSize, Mode3Mapped, 2, " mode 3 HAM", ".ss3", nullptr},
      {K::Block, SAMScreenSize, Mode4, 4, " mode 4", ".ss4", ".scs4"},
      {K::Compact, SAMScreenSize, Mode4, 4, " mode 4", nullptr, nullptr},
      {K::Ham, SAMScreenSize, Mode4, 4, " mode 4 HAM", ".ss4", nullptr},
  };
  return LKinds[AFile];
}

// The palette entries of the Width() pixels of row Y.
void ScreenRow(const TKvBytes& AData, const TKvSAMLayout& ALayout, int Y, uint8_t* AEntries) {
  switch (ALayout.Mode) {
    case 1:
    case 2:
      for (int c = 0; c < 32; ++c) {
        // Mode 1 finds the row's bytes through the ZX line interleave; mode 2 is linear, 32 bytes
        // a row.
        const uint8_t b = AData.U8(ALayout.Mode == 1 ? ZxRowOffset(Y) + c : Y * 32 + c);
        // Mode 1 has one attribute row per 8 pixel rows, so Y=13 reads attribute row 1; mode 2 has
        // one attribute row per pixel row.
        const uint8_t a = AData.U8(ALayout.AttrOffset + (ALayout.Mode == 1 ? (Y / 8) * 32 : Y * 32) + c);
        int LPaper = 0, LInk = 0;
        TKvSourceEngine::DecodeZxAttribute(a, LPaper, LInk);
        // Bit 7 is the leftmost pixel of the cell.
        for (int i = 0; i < 8; ++i) AEntries[c * 8 + i] = static_cast<uint8_t>(((b >> (7 - i)) & 1) ? LInk : LPaper);
      }
      break;
    case 3:
      for (int x = 0; x < 512; ++x) {
        // There are 4 pixels a byte, top bits first: x=5 reads byte Y*128+1 shifted right by 4.
        const int v = (AData.U8(Y * 128 + x / 4) >> (6 - 2 * (x & 3))) & 3;
        // Mapped files exchange values 1 and 2 through SAMMode3PixelMap.
        AEntries[x] = static_cast<uint8_t>(ALayout.Mapped ? SAMMode3PixelMap[v] : v);
      }
      break;
    default:
      for (int x = 0; x < 256; ++x) {
        const uint8_t b = AData.U8(Y * 128 + x / 2);
        // The high nibble is the left pixel.
        AEntries[x] = static_cast<uint8_t>((x & 1) ? (b & 15) : (b >> 4));
      }
  }
}

// The palette is the file's colour numbers in order, entry i as entry i.
std::unique_ptr<TKvBitmap> DecodePlain(TKvPalette256& APalette, const TKvBytes& AData, const TKvBytes& AColors,
                                       const TKvSAMLayout& ALayout) {
  // Appending keeps duplicates in place, so pixel value i still indexes palette entry i.
  TKvSAMCoupeEngine::SetSAMPalette(APalette, AColors, ALayout.Entries(), true);
  const int W = ALayout.Width();
  auto LBitmap = std::make_unique<TKvBitmap4>(W, 192, &APalette);
  // 512 holds the widest row, mode 3.
  uint8_t LRow[512];
  for (int y = 0; y < 192; ++y) {
    ScreenRow(AData, ALayout, y, LRow);
    for (int x = 0; x < W; ++x) LBitmap->SetPixel(x, y, LRow[x]);
  }
  return LBitmap;
}

// A screen whose palette changes from row to row: the ACount records after
// the block at ABlock set one entry of the line palette from the row after
// their line byte.
std::unique_ptr<TKvBitmap> DecodeHam(TKvPalette256& APalette, const TKvBytes& AData, int ABlock, int ACount,
                                     const TKvSAMLayout& ALayout) {
  const TKvBytes LBlock = AData.Sub(ABlock);
  // The list starts at the block's last byte, the offset LineChangeCount also used. Each record is
  // 4 bytes: line, entry, colour, and a fourth byte that is only range-checked.
  const TKvBytes LList = LBlock.Sub(SAMBlockSize - 1);
  const int N = ALayout.Entries();
  // The palette collects each distinct colour of the block and of every change record, so every
  // colour a row can show has an index.
  TKvSAMCoupeEngine::SetSAMPalette(APalette, LBlock, N, false);
  for (int r = 0; r < ACount; ++r) APalette.AddUniqueStdRGB(SAMCoupeColor(LList.U8(r * 4 + 2) & 0x7F));
  // Sorting moves the entries, so the code finds colours with LocateStdRGB rather than by
  // position.
  APalette.SortByGray(0);
  TKvStdRGBColor LLine[16];
  // LLine holds the current colour of each of the N screen entries, starting from the block.
  for (int i = 0; i < N; ++i) LLine[i] = SAMCoupeColor(LBlock.U8(i) & 0x7F);
  const int W = ALayout.Width();
  auto LBitmap = std::make_unique<TKvBitmap8>(W, 192, &APalette);
  uint8_t LRow[512];
  for (int y = 0; y < 192; ++y) {
    // A record for line L takes effect from row L+1, so row 0 always shows the block colours.
    // Entry numbers of N or more are ignored, e.g. entry 5 in mode 3. LLine is never reset, so
    // changes carry on to later rows.
    if (y > 0)
      for (int r = 0; r < ACount; ++r)
        if (LList.U8(r * 4) + 1 == y && LList.U8(r * 4 + 1) < N)
          LLine[LList.U8(r * 4 + 1)] = SAMCoupeColor(LList.U8(r * 4 + 2) & 0x7F);
    int LIndex[16];
    // The lookup is repeated for every row because LLine may have changed.
    for (int i = 0; i < N; ++i) LIndex[i] = APalette.LocateStdRGB(LLine[i]);
    ScreenRow(AData, ALayout, y, LRow);
    for (int x = 0; x < W; ++x) LBitmap->SetPixel(x, y, LIndex[LRow[x]]);
  }
  return LBitmap;
}

}  // namespace

bool TKvSAMCoupeEngine::CheckColorNumbers(const TKvBytes& AData, int ACount) {
  // It is false when fewer than ACount bytes are present; an ACount of 0 passes.
  if (!AData.Has(0, ACount)) return false;
  for (uint8_t b : AData.Row(0, ACount))
    if (b & 0x80) return false;
  return true;
}

bool TKvSAMCoupeEngine::CheckPaletteBlock(const TKvBytes& AData, bool& AStandard) {
  // Layout: 16 colour numbers at 0, a 4-byte marker at 16, a second 16 colour numbers at 20, and a
  // marker at 36.
  if (!CheckColorNumbers(AData, 16) || !CheckColorNumbers(AData.Sub(20), 16)) return false;
  AStandard = IsSAMMode4Marker(AData.Sub(16)) && IsSAMMode4Marker(AData.Sub(36));
  return true;
}

bool TKvSAMCoupeEngine::CheckLineChanges(const TKvBytes& AData, int ACount) {
  // The list needs ACount*4 + 1 bytes: the records plus the closing 255.
  if (ACount < 0 || ACount >= 128 || !AData.Has(0, ACount * 4 + 1)) return false;
  for (int r = 0; r < ACount; ++r) {
    const int p = r * 4;
    // A line of at most 190 makes the change land on row 191 or earlier.
    if (AData.U8(p) > 190 || AData.U8(p + 1) > 15 || (AData.U8(p + 2) & 0x80) || (AData.U8(p + 3) & 0x80)) return false;
  }
  return AData.U8(ACount * 4) == 255;
}

int TKvSAMCoupeEngine::LineChangeCount(TKvLoadSource& ASource, int AOffset) {
  // The rest must be 4n+1 bytes, n records plus 255; a rest of 9 gives 2 records. The minimum of 5
  // asks for at least one record.
  const int64_t LRest = static_cast<int64_t>(ASource.GetSize()) - AOffset;
  if (LRest < 5 || LRest % 4 != 1) return 0;
  const int64_t LCount = LRest / 4;
  if (LCount > SAMMaxLineChanges) return 0;
  return CheckLineChanges(ASource.GetBytes().Sub(AOffset), static_cast<int>(LCount)) ? static_cast<int>(LCount) : 0;
}

void TKvSAMCoupeEngine::SetSAMPalette(TKvPalette256& APalette, const TKvBytes& AData, int ACount, bool AAppend) {
  APalette.Clear();
  for (int i = 0; i < ACount; ++i) {
    const TKvStdRGBColor c = SAMCoupeColor(AData.U8(i) & 0x7F);
    if (AAppend)
      APalette.AddStdRGB(c);
    else
      APalette.AddUniqueStdRGB(c);
  }
}

TKvMatchFlags TKvSAMCoupeEngine::MatchBlockFile(TKvLoadSource& ASource, int ABlockOffset, bool AHam,
                                                const char* AExt1, const char* AExt2) {
  const TKvBytes d = ASource.GetBytes();
  const int64_t LSize = d.Size();
  const int64_t LEnd = static_cast<int64_t>(ABlockOffset) + SAMBlockSize;
  // Ham files must run past the block; block files must end exactly with it.
  if (AHam ? LSize <= LEnd : LSize != LEnd) return 0;
  bool LStandard = false;
  if (!CheckPaletteBlock(d.Sub(ABlockOffset), LStandard)) return 0;
  if (AHam) {
    // In Ham files the block's last byte opens the list as the first record's line, so it cannot
    // be the closing 255.
    if (d.U8(LEnd - 1) == 255 || LineChangeCount(ASource, static_cast<int>(LEnd - 1)) == 0) return 0;
  } else if (d.U8(LEnd - 1) != 255)
    return 0;
  // mfHeader is added only when both marker copies are standard.
  return WithOwnExtension(ASource, LStandard ? mfSize | mfHeader : mfSize, {AExt1, AExt2});
}

TKvMatchFlags TKvSAMCoupeEngine::MatchSsxFile(TKvLoadSource& ASource, int ASize, int ACount) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() != ASize) return 0;
  // The compact file's last ACount bytes are its colour numbers.
  if (!CheckColorNumbers(d.Sub(ASize - ACount), ACount)) return 0;
  return WithOwnExtension(ASource, mfSize, {".ssx"});
}

// ---------------------------------------------------------------------------

TKvSAMCoupeScreenEngine::TKvSAMCoupeScreenEngine(TKvLoadSource& ASource, TKvSAMScreenFile AFile)
    : TKvSourceEngine(ASource), FFile(AFile) {
  const TKvSAMScreenFileKind& k = KindOf(AFile);
  SetFormat({.Platform = "SAM Coupé", .Width = k.Layout.Width(), .Height = 192, .Bits = k.Bits, .Kind = k.Words,
             .PixelAspect = k.Layout.Mode == 3 ? pa1_2 : pa1_1});
  // The same list offset is used as in MatchBlockFile.
  if (k.Form == k.Ham) FCount = TKvSAMCoupeEngine::LineChangeCount(ASource, k.Offset + SAMBlockSize - 1);
  // Modes 3 and 4 lay out 128 bytes a row alike, 4 and 2 pixels a byte,
  // each pixel's bits side by side.
  if (k.Form != k.Compact && k.Layout.Mode >= 3) {
    GridPeriod = k.Layout.Mode == 3 ? 4 : 2;
    GridPacked = true;
  }
}

TKvMatchFlags TKvSAMCoupeScreenEngine::MatchFile(TKvLoadSource& ASource, TKvSAMScreenFile AFile) {
  const TKvSAMScreenFileKind& k = KindOf(AFile);
  const int n = k.Layout.Entries();
  // The compact size is the screen plus n colour numbers, e.g. Offset + 16 in mode 4.
  if (k.Form == k.Compact) return TKvSAMCoupeEngine::MatchSsxFile(ASource, k.Offset + n, n);
  return TKvSAMCoupeEngine::MatchBlockFile(ASource, k.Offset, k.Form == k.Ham, k.Ext1, k.Ext2);
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeScreenEngine::Decode() {
  const TKvSAMScreenFileKind& k = KindOf(FFile);
  const TKvBytes data = GetBytes();
  if (k.Form == k.Ham) return DecodeHam(*Palette, data, k.Offset, FCount, k.Layout);
  return DecodePlain(*Palette, data, data.Sub(k.Offset), k.Layout);
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeScreenEngine::GridPicture() {
  // GridPeriod is 0 for modes 1 and 2 and for compact files.
  if (GridPeriod == 0) return nullptr;
  // Each value of a pixel in a grey of its own: a file's palette may give
  // two entries one colour, and bytes that differ then look alike.
  const TKvSAMLayout& layout = KindOf(FFile).Layout;
  const int n = layout.Entries();
  TKvPalette256 greys;
  for (int i = 0; i < n; ++i) {
    // n=4 gives 0, 85, 170, 255; n=16 gives steps of 17.
    const uint8_t level = static_cast<uint8_t>(i * 255 / (n - 1));
    greys.AddRGB(level, level, level);
  }
  auto LBitmap = std::make_unique<TKvBitmap4>(layout.Width(), 192, &greys);
  uint8_t LRow[512];
  for (int y = 0; y < 192; ++y) {
    ScreenRow(GetBytes(), layout, y, LRow);
    for (int x = 0; x < layout.Width(); ++x) LBitmap->SetPixel(x, y, LRow[x]);
  }
  return LBitmap;
}

const TKvSourceFormat TKvSAMCoupeMode4InterlacedEngine::Format{.Platform = "SAM Coupé", .Width = 256, .Height = 384,
                                                               .Bits = 4, .Kind = " mode 4 interlaced",
                                                               .PixelAspect = pa2_1};
const TKvSourceFormat TKvSAMCoupeModeRAWEngine::Format{.Platform = "SAM Coupé", .Width = 512, .Height = 192,
                                                       .Bits = 8, .Kind = " RAW", .PixelAspect = pa1_2,
                                                       .Size = SAMRawSize, .Extensions = {".ssx"}};

TKvMatchFlags TKvSAMCoupeMode4InterlacedEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  // Two screen files back to back, each SAMScreenFileSize bytes, with its palette block at
  // SAMScreenSize.
  if (d.Size() != SAMInterlacedSize) return 0;
  bool LStandard1 = false, LStandard2 = false;
  if (!TKvSAMCoupeEngine::CheckPaletteBlock(d.Sub(SAMScreenSize), LStandard1) ||
      !TKvSAMCoupeEngine::CheckPaletteBlock(d.Sub(SAMScreenFileSize + SAMScreenSize), LStandard2))
    return 0;
  // Each half must end with the closing 255.
  if (d.U8(SAMScreenFileSize - 1) != 255 || d.U8(SAMInterlacedSize - 1) != 255) return 0;
  return WithOwnExtension(ASource, LStandard1 && LStandard2 ? mfSize | mfHeader : mfSize, {".lce", ".sl4"});
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeMode4InterlacedEngine::Decode() {
  const TKvBytes d = GetBytes();
  const TKvBytes LBlock1 = d.Sub(SAMScreenSize, SAMBlockSize);
  const TKvBytes LBlock2 = d.Sub(SAMScreenFileSize + SAMScreenSize, SAMBlockSize);
  Palette->Clear();
  bool LSame = true;
  // Only the first 16 colour numbers of each block are compared.
  for (int i = 0; i < 16; ++i) LSame = LSame && LBlock1.U8(i) == LBlock2.U8(i);
  for (int i = 0; i < 16; ++i) Palette->AddStdRGB(SAMCoupeColor(LBlock1.U8(i) & 0x7F));
  // When the blocks differ, the second file's colours go to entries 16-31, which needs an 8-bit
  // bitmap.
  if (!LSame)
    for (int i = 0; i < 16; ++i) Palette->AddStdRGB(SAMCoupeColor(LBlock2.U8(i) & 0x7F));
  std::unique_ptr<TKvBitmap> LBitmap;
  if (LSame)
    LBitmap = std::make_unique<TKvBitmap4>(256, 384, Palette.get());
  else
    LBitmap = std::make_unique<TKvBitmap8>(256, 384, Palette.get());
  uint8_t LRow[256];
  for (int y = 0; y < 384; ++y) {
    // Even lines come from the first file and odd lines from the second, each using its own row
    // y/2.
    const TKvBytes LHalf = d.Sub((y % 2) * SAMScreenFileSize, SAMScreenFileSize);
    const int LBase = (y % 2 && !LSame) ? 16 : 0;
    ScreenRow(LHalf, Mode4, y / 2, LRow);
    for (int x = 0; x < 256; ++x) LBitmap->SetPixel(x, y, LBase + LRow[x]);
  }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeModeRAWEngine::Decode() {
  BuildSAMCoupePalette(*Palette);
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap8>(512, 192, Palette.get());
  // Bytes of 128 or more name no colour: they keep index 0.
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 512; ++x) {
      const uint8_t v = data.U8(y * 512 + x);
      LBitmap->SetPixel(x, y, v < 128 ? v : 0);
    }
  return LBitmap;
}

}  // namespace KvOpenPlatformSAMCoupe

void InitKvOpenPlatformSAMCoupe() {
  using namespace KvOpenPlatformSAMCoupe;
  // One class for each TKvSAMScreenFile value, then the two stand-alone engines.
  RegisterSourceEngines<TKvSAMCoupeMode1SS1Engine, TKvSAMCoupeMode1SSXEngine, TKvSAMCoupeMode1SS1HamEngine,
                        TKvSAMCoupeMode2SS2Engine, TKvSAMCoupeMode2SSXEngine, TKvSAMCoupeMode2SS2HamEngine,
                        TKvSAMCoupeMode3SS3Engine, TKvSAMCoupeMode3SSXEngine, TKvSAMCoupeMode3SS3HamEngine,
                        TKvSAMCoupeMode4SS4Engine, TKvSAMCoupeMode4SSXEngine, TKvSAMCoupeModeSS4HamEngine,
                        TKvSAMCoupeMode4InterlacedEngine, TKvSAMCoupeModeRAWEngine>();
}
