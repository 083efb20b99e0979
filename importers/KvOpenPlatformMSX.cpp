/*
 * Decodes MSX screen pictures: BSAVE dumps of video memory for SCREEN 2 to 12 (with or without
 * their header, whole or only their first rows), size-headered copies, run-length files, packed
 * SCREEN 5 pictures, black-and-white pages and V9990 G9B pictures. Each engine's static Match
 * scores a source by its header, extension and size. Its constructor sets up Data, looks for
 * companion files (a second interlaced page, a palette side file, an RGB palette file) and records
 * the format. Decode then builds the palette and the bitmap. TKvBaseMSXEngine holds the palette
 * handling shared by all the MSX engines, and TKvSCEngine the dump handling. In the dump engines
 * SetUpDump or SetUpRows must run first, because the companion and sprite searches read Data and
 * Rows, and Describe must follow them because it reads SecondPage.
 */
#include "importers/KvOpenPlatformMSX.h"

#include <algorithm>
#include <cstring>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformMSX.h"

namespace {

// The name without its extension, and the extension with its dot as written.
void SplitName(const std::string& AName, std::string& AStem, std::string& AExt) {
  const size_t slash = AName.find_last_of("/\\");
  const size_t dot = AName.find_last_of('.');
  // A dot before the last separator belongs to a directory, so "dir.x/pic" keeps the whole name as
  // its stem and an empty extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    AStem = AName;
    AExt.clear();
  } else {
    // "a/pic.sc5" gives the stem "a/pic" and the extension ".sc5"; the dot stays with the
    // extension so that companions are found as stem plus another extension.
    AStem = AName.substr(0, dot);
    AExt = AName.substr(dot);
  }
}

// The Z80 routine that every RGB palette file carries before its levels.
constexpr uint8_t kRgbPaletteRoutine[34] = {0x06, 0x10, 0x16, 0x00, 0x21, 0x22, 0xC0, 0x7E, 0xCB, 0x27, 0xCB, 0x27,
                                            0xCB, 0x27, 0xCB, 0x27, 0x4F, 0x23, 0x5E, 0x23, 0x7E, 0x81, 0xDD, 0x21,
                                            0x4D, 0x01, 0xCD, 0x5F, 0x01, 0x14, 0x23, 0x10, 0xE6, 0xC9};

// Packs the first byte of a two-byte palette entry: the first level in the high nibble and the
// second in the low one, so Entry0(1, 7) is 0x17; the entry's second byte is written beside it as
// a plain number.
constexpr uint8_t Entry0(int r, int b) { return static_cast<uint8_t>((r << 4) | b); }

}  // namespace

// ---------------------------------------------------------------------------
// TKvBaseMSXEngine

namespace {
// The default palette of a mode with ACount entries (4: SCREEN 6).
TKvBytes DefaultPalette(int ACount) {
  // A count of 4 selects the four-entry SCREEN 6 table (8 bytes). Every other count gets the
  // 16-entry table (32 bytes), so a caller must never ask for more than 16 entries here.
  return ACount == 4 ? TKvBytes(TKvBaseMSXEngine::Screen6DefaultPalette, 8)
                     : TKvBytes(TKvBaseMSXEngine::MSX2DefaultPalette, 32);
}
}  // namespace

// Sixteen two-byte entries in the layout FillMSXPalette reads: the Entry0 byte, then the byte for
// the middle component.
const uint8_t TKvBaseMSXEngine::MSX2DefaultPalette[32] = {
    Entry0(0, 0), 0, Entry0(0, 0), 0, Entry0(1, 1), 6, Entry0(3, 3), 7, Entry0(1, 7), 1, Entry0(2, 7), 3,
    Entry0(5, 1), 1, Entry0(2, 7), 6, Entry0(7, 1), 1, Entry0(7, 3), 3, Entry0(6, 1), 6, Entry0(6, 4), 6,
    Entry0(1, 1), 4, Entry0(6, 5), 2, Entry0(5, 5), 5, Entry0(7, 7), 7,
};

// The four entries of SCREEN 6, eight bytes in the same two-byte layout.
const uint8_t TKvBaseMSXEngine::Screen6DefaultPalette[8] = {Entry0(0, 0), 0, Entry0(1, 1), 4,
                                                            Entry0(1, 1), 6, Entry0(3, 3), 7};

TKvBaseMSXEngine::TKvBaseMSXEngine(TKvLoadSource& ASource) : TKvSourceEngine(ASource) {}

// Accepts only a block of at least 2*ACount bytes whose entries keep their unused bits clear (bits
// 3 and 7 of the first byte, a second byte of 0 to 7) and that is not all zero; 0x70 0x07 passes,
// while 0x80 0x00 fails at once.
bool TKvBaseMSXEngine::IsValidMSXPalette(const TKvBytes& AEntries, int ACount) {
  if (!AEntries.Has(0, 2 * ACount)) return false;
  bool any = false;
  for (int i = 0; i < ACount; ++i) {
    const uint8_t b0 = AEntries.U8(2 * i), b1 = AEntries.U8(2 * i + 1);
    if ((b0 & 0x88) != 0 || b1 >= 8) return false;
    // An all-black block is refused, because an empty stretch of memory would otherwise pass as a
    // palette.
    if (b0 != 0 || b1 != 0) any = true;
  }
  return any;
}

uint8_t TKvBaseMSXEngine::LevelToByte(int ALevel, TKvPaletteType AType) {
  // Callers pass whole nibbles or bytes; only the three low bits are a level, so the first byte's
  // high nibble 0x7 and a stray 0x0F both read as level 7.
  ALevel &= 7;
  // The 9958 type widens the 3-bit level to the 5-bit scale before converting it to a byte, while
  // the 9938 type converts the 3-bit level directly.
  return AType == ptMSX9958 ? Std5ToByte[Level3To5[ALevel]] : Std3ToByte[ALevel];
}

void TKvBaseMSXEngine::FillMSXPalette(TKvPalette256& APalette, const TKvBytes& AEntries, int ACount,
                                      TKvPaletteType AType) {
  // Cleared first, so the palette ends with exactly ACount entries. The components come from the
  // first byte's high nibble, the second byte and the first byte's low nibble, in that order.
  APalette.Clear();
  for (int i = 0; i < ACount; ++i) {
    const uint8_t b0 = AEntries.U8(2 * i), b1 = AEntries.U8(2 * i + 1);
    APalette.AddStdRGB(StdRGBColor(LevelToByte(b0 >> 4, AType), LevelToByte(b1, AType), LevelToByte(b0, AType)));
  }
}

void TKvBaseMSXEngine::ApplyMSXPalette(const TKvBytes& AEntries, int ACount) {
  // Uses the PaletteType in effect at the time of the call, so the palette type must be set before
  // any Decode calls this.
  FillMSXPalette(*Palette, AEntries, ACount, PaletteType);
}

void TKvBaseMSXEngine::SetMSXPaletteTypes() {
  // The 9938 levels are the default, and both chips' levels are offered as alternatives.
  PaletteType = ptMSX9938;
  PaletteTypes = {ptMSX9938, ptMSX9958};
}

const TKvLoadSourceRec* TKvBaseMSXEngine::GetCompanion(const std::string& AExt) {
  std::string stem, ext;
  // The companion shares the stem and differs in its extension: "pic.sr5" with ".pl5" looks for
  // "pic.pl5".
  SplitName(FileName, stem, ext);
  return Source->GetFile(stem + AExt);
}

void TKvBaseMSXEngine::LoadSidePalette(const std::string& AExt, int ACount) {
  const TKvLoadSourceRec* rec = GetCompanion(AExt);
  if (!rec) return;
  const TKvBytes side = rec->View();
  // The side file must hold at least one 32-byte block, and its first 2*ACount bytes must form a
  // valid palette; otherwise it is ignored and the default palette stays in use.
  if (side.Size() < 32 || !IsValidMSXPalette(side, ACount)) return;
  SidePalette = side;
  // Only a 256-byte file, eight blocks of 32, offers variants; any other accepted size is used as
  // a single palette.
  if (side.Size() != 256) return;
  // Block 0 passed the check above and has no earlier block, so it always becomes "Variant 1". A
  // later block is listed only if it is valid and its entries differ from every earlier block,
  // whether or not that earlier block was valid: blocks 0 and 1 equal and block 2 different give
  // Variants 1 and 3, numbered {0, 2}.
  for (int k = 0; k < 8; ++k) {
    const TKvBytes block = side.Sub(32 * k, 32);
    if (!IsValidMSXPalette(block, ACount)) continue;
    bool repeated = false;
    for (int j = 0; j < k && !repeated; ++j) repeated = side.Same(32 * j, block.Data(), 2 * ACount);
    if (repeated) continue;
    Variants.push_back("Variant " + std::to_string(k + 1));
    VariantNumbers.push_back(k);
  }
}

TKvBytes TKvBaseMSXEngine::SelectedSidePalette() const {
  // With no variant chosen, the whole file is returned; its first 2*ACount bytes are block 0.
  if (VariantName.empty()) return SidePalette;
  const auto it = std::find(Variants.begin(), Variants.end(), VariantName);
  // A variant name that is not in Variants raises an internal error rather than falling back to
  // block 0.
  if (it == Variants.end()) RaiseInternalError();
  return SidePalette.Sub(32 * VariantNumbers[static_cast<size_t>(it - Variants.begin())], 32);
}

void TKvBaseMSXEngine::GetVariantPalette(int AIndex, TKvPalette256& APalette) {
  // Without a side file, or with an index outside the listed variants, APalette is left as it was.
  if (SidePalette.Empty() || AIndex < 0 || AIndex >= static_cast<int>(VariantNumbers.size())) return;
  FillMSXPalette(APalette, SidePalette.Sub(32 * VariantNumbers[static_cast<size_t>(AIndex)], 32),
                 GetPaletteColorCount(), PaletteType);
}

void TKvBaseMSXEngine::SetupSidePalette(int ACount) {
  // A side file takes precedence over the mode's default palette; any dump palette is ignored on
  // this path.
  if (!SidePalette.Empty())
    ApplyMSXPalette(SelectedSidePalette(), ACount);
  else
    ApplyMSXPalette(DefaultPalette(ACount), ACount);
}

// ---------------------------------------------------------------------------
// TKvSCEngine

const uint8_t TKvSCEngine::Screen8SpriteLevels[16][3] = {
    {0, 0, 0}, {0, 0, 2}, {3, 0, 0}, {3, 0, 2}, {0, 3, 0}, {0, 3, 2}, {3, 3, 0}, {3, 3, 2},
    {7, 4, 2}, {0, 0, 7}, {7, 0, 0}, {7, 0, 7}, {0, 7, 0}, {0, 7, 7}, {7, 7, 0}, {7, 7, 7},
};

// The sixteen rows below are three 3-bit levels each. DrawSprites turns them into the fixed sprite
// colours of SCREEN 8, whose pixel palette has no room for them.
TKvSCEngine::TKvSCEngine(TKvLoadSource& ASource) : TKvBaseMSXEngine(ASource) {}

TKvMatchFlags TKvSCEngine::MatchDump(TKvLoadSource& ASource, std::initializer_list<const char*> AExts,
                                     std::initializer_list<int32_t> ASizes, int32_t AMinSize, int32_t APartSize) {
  // Two ways in: a file under one of this screen's extensions must carry the BSAVE marker; a file
  // under any other extension must have one of the exact sizes and pass CheckBsaveHeader.
  const TKvBytes data = ASource.GetBytes();
  const int64_t size = data.Size();
  if (size < BsaveHeaderSize) return 0;
  const bool exact = std::find(ASizes.begin(), ASizes.end(), size) != ASizes.end();
  const std::string& ext = ASource.GetExtension();
  const bool own = std::any_of(AExts.begin(), AExts.end(), [&](const char* e) { return ext == e; });
  if (own) {
    if (!IsBsaveFile(data)) return 0;
    // A dump of the first rows only is saved from address 0 on, and its
    // header tells its length: at least a row, all of it in the file and
    // little more (a disk record's padding, a palette put after it). The
    // marker byte alone would let many a file of another format under a
    // shared extension through.
    if (size < AMinSize) {
      // In the partial case the file's size must lie between the header's end word plus 7 and plus
      // 263. A header with an end word of 16383, for example, accepts files of 16390 to 16646
      // bytes.
      const int64_t end = data.Le16(3);
      if (APartSize <= 0 || data.Le16(1) != 0 || data.Le16(5) != 0 || end + 8 < APartSize || size < end + 7 ||
          size > end + 8 + 255)
        return 0;
    }
    // A partial dump under its own extension still scores header and extension, but only one of
    // the listed sizes earns mfSize.
    return static_cast<TKvMatchFlags>(mfHeader | mfExtension | (exact ? mfSize : 0));
  }
  // A foreign extension earns no mfExtension, so a file that another format also claims by
  // extension can still win over this one.
  if (exact && CheckBsaveHeader(data, size, 0, 0)) return mfHeader | mfSize;
  return 0;
}

TKvMatchFlags TKvSCEngine::MatchBareDump(TKvLoadSource& ASource, std::initializer_list<const char*> AExts,
                                         std::initializer_list<int32_t> ASizes, int ARowBytes, int AMaxRows,
                                         int32_t APaletteTable) {
  const TKvBytes data = ASource.GetBytes();
  const int64_t size = data.Size();
  // Headerless dumps are only recognised by extension and size, so they are accepted only under
  // this screen's own extensions.
  const std::string& ext = ASource.GetExtension();
  // ".pic" is every other machine's picture too.
  if (ext == ".pic" || std::none_of(AExts.begin(), AExts.end(), [&](const char* e) { return ext == e; })) return 0;
  // An empty file is refused, and so is one with the BSAVE marker, which MatchDump handles.
  if (size == 0 || IsBsaveFile(data)) return 0;
  // A file that is exactly one of the full sizes without its header scores extension and size.
  if (std::any_of(ASizes.begin(), ASizes.end(), [size](int32_t s) { return size == s - BsaveHeaderSize; }))
    return mfExtension | mfSize;
  // Memory saved up to the palette table: the visible rows, then the hidden
  // ones and the sprite tables, which are no part of the picture.
  if (size == APaletteTable) return mfExtension | mfSize;
  // Otherwise the file must be whole rows, from 1 to AMaxRows, optionally followed by a short
  // palette or a full 32-byte one. With 128-byte rows, 12832 bytes is 100 rows plus 32 and is
  // accepted; 12830 bytes leaves a tail of 30 and is refused, unless that equals
  // 2*ShortPaletteCount.
  const int64_t rows = size / ARowBytes, tail = size % ARowBytes;
  if (rows < 1 || rows > AMaxRows || (tail != 0 && tail != 2 * ShortPaletteCount && tail != 32)) return 0;
  return mfExtension;
}

void TKvSCEngine::SetUpDump(int32_t ANeeded) {
  // Only files that passed the acceptance rule reach here; a shorter one is
  // refused all the same rather than read past its end. A bitmap screen's
  // dump may come without its header.
  const TKvBytes file = Source->GetBytes();
  // The marker decides whether the header is skipped, so the same engine reads headered and
  // headerless dumps; Data always starts at the first picture byte.
  FHeaderSize = IsBsaveFile(file) ? BsaveHeaderSize : 0;
  // ANeeded is the least picture data the decoder reads; SCREEN 2 and 4, for example, need 0x3800
  // bytes.
  if (file.Size() < FHeaderSize + ANeeded) RaiseInternalError();
  Data = file.Sub(FHeaderSize);
  DataSize = static_cast<int32_t>(Data.Size());
}

void TKvSCEngine::SetUpRows(int ARowBytes, int AMaxRows, int AWholeRows) {
  SetUpDump(ARowBytes);
  RowBytes = ARowBytes;
  // Rows counts only whole rows and never goes past the screen's height: a 30000-byte dump with
  // 128-byte rows gives min(234, 212) = 212.
  Rows = static_cast<int>(std::min<int64_t>(DataSize / ARowBytes, AMaxRows));
  FMaxRows = AMaxRows;
  // A part of the screen: the rows its header gives, not a record's padding.
  const TKvBytes file = Source->GetBytes();
  // A headered dump shorter than a whole screen takes its row count from the header's end word,
  // not from the file size. An end word of 0x3FFF with 256-byte rows gives 64 rows, even when
  // padding follows.
  if (Rows < AWholeRows && FHeaderSize > 0)
    Rows = static_cast<int>(std::min<int64_t>(Rows, (file.Le16(3) + int64_t{1}) / ARowBytes));
  if (Rows < 1) RaiseInternalError();
}

int TKvSCEngine::PaletteOffset(int AFullOffset) const {
  // In a dump of the first rows, the palette follows straight after them: 100 rows of 128 bytes
  // put it at 12800. A whole dump uses the fixed table offset passed in.
  return Rows < FMaxRows ? Rows * RowBytes : AFullOffset;
}

// The least size of a headered second-page file: a header plus as many rows as the first page.
int32_t TKvSCEngine::SecondPageSize() const { return BsaveHeaderSize + Rows * RowBytes; }

void TKvSCEngine::Describe(const char* AMachine, int AWidth, int AHeight, int ABits, const char* AMode,
                           TKvPixelAspect AAspect, TKvPixelAspect AInterlacedAspect) {
  // With a second page the picture is interlaced. The height doubles and the interlaced aspect
  // replaces the plain one, so SecondPage must already be searched for when this runs.
  const bool paged = !SecondPage.Empty();
  const std::string LKind = std::string(" screen ") + AMode + (paged ? " interlaced" : "");
  SetFormat({.Platform = AMachine, .Width = AWidth, .Height = paged ? 2 * AHeight : AHeight, .Bits = ABits,
             .Kind = LKind.c_str(), .PixelAspect = paged ? AInterlacedAspect : AAspect});
}

std::span<const uint8_t> TKvSCEngine::PictureRow(int ARow, int ARowBytes) const {
  // A single page is read row by row from Data; a short final row is whatever Data.Row returns.
  if (SecondPage.Empty()) return Data.Row(static_cast<int64_t>(ARow) * ARowBytes, ARowBytes);
  // Interlaced rows alternate between the pages: even rows come from Data and odd rows from
  // SecondPage, so output row 5 is row 2 of the second page.
  return ((ARow & 1) ? SecondPage : Data).Row(static_cast<int64_t>(ARow >> 1) * ARowBytes, ARowBytes);
}

namespace {

// What lies where a bitmap screen's dump keeps its palette.
enum class TDumpPaletteBytes {
  // Well-formed, with some colour set and at least two entries differing in the bits that are
  // read.
  Palette,
  Blank,    // not there, all black, or one entry repeated (a record's padding)
  Picture,  // pixels or a table of other colours
};

// ACount entries read as the machine reads its palette registers, which
// ignore the unused bits. A tool that sets the unused bits sets the same ones
// in every entry; pixels or a table of other colours where a palette would
// be set them at random, so entries whose unused bits differ are no palette.
TDumpPaletteBytes DumpPaletteBytes(const TKvBytes& AEntries, int ACount) {
  // The bits the chip reads are 0x77 of the first byte and 0x07 of the second; everything else is
  // compared with entry 0's unused bits.
  constexpr uint8_t used0 = 0x77, used1 = 0x07;
  // Too few bytes for ACount entries counts as no palette, not as pixels.
  if (!AEntries.Has(0, 2 * ACount)) return TDumpPaletteBytes::Blank;
  bool lit = false, varied = false;
  for (int i = 0; i < ACount; ++i) {
    const uint8_t b0 = AEntries.U8(2 * i), b1 = AEntries.U8(2 * i + 1);
    // An entry whose unused bits differ from entry 0's marks pixels. Entry 0 of 00 00 with entry 1
    // of 08 00 is Picture.
    if (((b0 ^ AEntries.U8(0)) & ~used0) != 0 || ((b1 ^ AEntries.U8(1)) & ~used1) != 0)
      return TDumpPaletteBytes::Picture;
    lit = lit || (b0 & used0) != 0 || (b1 & used1) != 0;
    varied = varied || ((b0 ^ AEntries.U8(0)) & used0) != 0 || ((b1 ^ AEntries.U8(1)) & used1) != 0;
  }
  // Entries that are all 11 01 are lit but not varied, so they count as Blank, like a padding
  // record repeated.
  return lit && varied ? TDumpPaletteBytes::Palette : TDumpPaletteBytes::Blank;
}

bool IsDumpPalette(const TKvBytes& AEntries, int ACount) {
  return DumpPaletteBytes(AEntries, ACount) == TDumpPaletteBytes::Palette;
}

}  // namespace

bool TKvSCEngine::ApplyDumpPalette(int AOffset, int ACount) {
  // The block runs from AOffset to the end of Data, so the short form below is recognised only
  // when the file ends exactly with its 2*ShortPaletteCount bytes.
  const TKvBytes block = Data.Sub(AOffset);
  if (IsDumpPalette(block, ACount)) {
    ApplyMSXPalette(block, ACount);
    return true;
  }
  // The palette some tools write after a dump of part of the screen leaves
  // out colour 0, which shows the border and not the picture: entries 1 to
  // 15 alone, colour 0 black.
  if (ACount == 16 && block.Size() == 2 * ShortPaletteCount && IsDumpPalette(block, ShortPaletteCount)) {
    // The short palette is shifted up by one entry into a zeroed 16-entry buffer, leaving entry 0
    // black.
    uint8_t entries[32] = {};
    block.Read(0, entries + 2, 2 * ShortPaletteCount);
    ApplyMSXPalette(TKvBytes(entries, sizeof entries), ACount);
    return true;
  }
  return false;
}

void TKvSCEngine::SetupScreenPalette(int AOffset, bool AMSX2, int ACount) {
  // Precedence: side file, then RGB palette file, then the palette in the dump, then the mode's
  // default, then the MSX1 palette.
  if (!SidePalette.Empty()) {
    ApplyMSXPalette(SelectedSidePalette(), ACount);
  } else if (!RgbPalette.Empty()) {
    Palette->Clear();
    // The RGB palette file holds three level bytes for each entry, taken in file order for
    // AddRGB's three components; 16 entries use all 48 bytes.
    for (int i = 0; i < ACount; ++i) {
      const int t = 3 * i;
      Palette->AddRGB(LevelToByte(RgbPalette.U8(t), PaletteType), LevelToByte(RgbPalette.U8(t + 1), PaletteType),
                      LevelToByte(RgbPalette.U8(t + 2), PaletteType));
    }
  } else if (Rows > 0 && ApplyDumpPalette(AOffset, ACount)) {
    // A bitmap screen's palette as its dump holds it.
  } else if (Rows == 0 && IsValidMSXPalette(Data.Sub(AOffset), ACount)) {
    // On an MSX1 the pattern screens' palette block is any memory: only a
    // well-formed palette there is one.
    ApplyMSXPalette(Data.Sub(AOffset), ACount);
  } else if (AMSX2) {
    ApplyMSXPalette(DefaultPalette(ACount), ACount);
  } else {
    // The MSX1 palette is built whole and then cut back to ACount entries from the end.
    BuildMSXPalette(*Palette);
    while (Palette->Count > ACount) Palette->Delete(Palette->Count - 1);
  }
}

void TKvSCEngine::FindSecondPageByExt(const std::string& AExt, int32_t AMinSize) {
  // A second page must be at least AMinSize bytes and carry the BSAVE marker; the part after its
  // header is used as it stands. For example, "pic.sc5" looks for "pic.s15".
  const TKvLoadSourceRec* rec = GetCompanion(AExt);
  if (rec && rec->View().Size() >= AMinSize && rec->View().Size() >= BsaveHeaderSize && IsBsaveFile(rec->View()))
    SecondPage = rec->View().Sub(BsaveHeaderSize);
}

void TKvSCEngine::FindSecondPageByName(int32_t ASize) {
  std::string stem, ext;
  SplitName(FileName, stem, ext);
  // Only a stem ending in '0' has a partner: "PIC0.S05" looks for "PIC1.S05" with the same
  // extension.
  if (stem.empty() || stem.back() != '0') return;
  stem.back() = '1';
  const TKvLoadSourceRec* rec = Source->GetFile(stem + ext);
  // The partner must be exactly ASize bytes, a header plus the first page's rows, and pass
  // CheckBsaveHeader.
  if (rec && rec->View().Size() == ASize && ASize >= BsaveHeaderSize && CheckBsaveHeader(rec->View(), ASize, 0, 0))
    SecondPage = rec->View().Sub(BsaveHeaderSize);
}

void TKvSCEngine::FindRgbPaletteFile() {
  std::string stem, ext;
  SplitName(FileName, stem, ext);
  const TKvLoadSourceRec* rec = Source->GetFile(stem + ".pal");
  // An interlaced pair named PIC0/PIC1 may share "PIC.pal", the stem without its final '0'; this
  // is tried only once a second page was found.
  if (!rec && !SecondPage.Empty() && !stem.empty() && stem.back() == '0')
    rec = Source->GetFile(stem.substr(0, stem.size() - 1) + ".pal");
  // The file is 89 bytes: a header of 7, the 34-byte routine from offset 7, then 48 levels from
  // offset 41 (7 + 34 = 41 and 41 + 48 = 89).
  if (!rec || rec->View().Size() != 89) return;
  const TKvBytes d = rec->View();
  if (!CheckBsaveHeader(d, 89, 0xC000, 0xC000)) return;
  if (!d.Same(7, kRgbPaletteRoutine, sizeof kRgbPaletteRoutine)) return;
  // Every level must be 0 to 7; one larger byte rejects the whole file, and RgbPalette stays
  // empty.
  for (uint8_t level : d.Row(41, 48))
    if (level > 7) return;
  RgbPalette = d.Sub(41, 48);
}

namespace {

// The attribute records of 32 sprites, the line colours of 16 bytes a sprite
// 512 bytes before them from SCREEN 4 on, and the patterns of 8 bytes, four
// a sprite of 16 by 16 pixels.
constexpr int SpriteCount = 32;
constexpr int SpriteAttributeBytes = 4 * SpriteCount;
constexpr int SpriteLineColorOffset = -512;
// 2048 bytes hold 256 patterns of 8 bytes; DrawSprites reads four consecutive patterns for each
// sprite.
constexpr int SpritePatternBytes = 2048;

// The tables of each screen's dump.
constexpr TKvMSXScreenTables Screen2Tables{2, 0x1B00, 0x3800, -1};
constexpr TKvMSXScreenTables Screen4Tables{4, 0x1E00, 0x3800, -1};
constexpr TKvMSXScreenTables Screen5Tables{5, 0x7600, 0x7800, 0x7680};
constexpr TKvMSXScreenTables Screen6Tables{6, 0x7600, 0x7800, 0x7680};
constexpr TKvMSXScreenTables Screen7Tables{7, 0xFA00, 0xF000, 0xFA80};
constexpr TKvMSXScreenTables Screen8Tables{8, 0xFA00, 0xF000, 0xFA80};
constexpr TKvMSXScreenTables Screen10Tables{10, 0xFA00, 0xF000, 0xFA80};
constexpr TKvMSXScreenTables Screen12Tables{12, 0xFA00, 0xF000, 0xFA80};

// Screens from 4 on keep a line colour for each of a sprite's 16 lines; SCREEN 2 and 3 have one
// colour byte in the attribute record.
bool HasLineColors(int AMode) { return AMode >= 4; }
// The Y that ends the list of sprites.
int SpriteListEnd(int AMode) { return HasLineColors(AMode) ? 216 : 208; }

}  // namespace

void TKvSCEngine::FindSprites(const TKvMSXScreenTables& ATables) {
  // FTables is kept for SpriteTablesPlausible and DrawSprites, so this call must come before
  // either of them.
  FTables = ATables;
  // Both tables must lie wholly within Data; a dump of only the first rows never has them.
  HasSpriteTables = Data.Has(ATables.SpriteAttributes, SpriteAttributeBytes) &&
                    Data.Has(ATables.SpritePatterns, SpritePatternBytes);
  HasSprites = HasSpriteTables && SpriteTablesPlausible();
}

bool TKvSCEngine::SpriteTablesPlausible() const {
  const int mode = FTables.Mode;
  // The tables lie in the part of video memory that the header says the
  // file holds: a whole page saved under the header of a picture and its
  // palette has more rows of pixels where the tables would be.
  if (FHeaderSize > 0) {
    const TKvBytes file = Source->GetBytes();
    // The header's end word minus its start word plus one is the number of bytes saved. A dump
    // from 0 to 0x7FFF saves 0x8000 bytes and must reach past both tables' ends.
    const int64_t saved = int64_t{file.Le16(3)} - file.Le16(1) + 1;
    if (saved < std::max<int64_t>(FTables.SpriteAttributes + SpriteAttributeBytes,
                                  FTables.SpritePatterns + SpritePatternBytes))
      return false;
  }
  // Rows of pixels run over the palette table only on their way to the
  // sprite tables after it.
  if (FTables.Palette >= 0 &&
      DumpPaletteBytes(Data.Sub(FTables.Palette), GetPaletteColorCount()) == TDumpPaletteBytes::Picture)
    return false;
  // The sprites that show on the picture's rows hold their colours in the
  // bits the video chip reads, as a program writes them; pixels there set
  // the others too. A table of one record repeated is a run of pixels.
  const TKvBytes attrs = Data.Sub(FTables.SpriteAttributes, SpriteAttributeBytes);
  bool repeated = true;
  // The first record is compared with each of the other 31; one difference ends the loop with
  // repeated false.
  for (int s = 1; s < SpriteCount && repeated; ++s) repeated = attrs.Same(4 * s, attrs.Data(), 4);
  // The pattern screens never set Rows, and they count as 192 rows.
  const int rows = Rows > 0 ? Rows : 192;
  for (int s = 0; s < SpriteCount; ++s) {
    const int y = attrs.U8(4 * s);
    if (y == SpriteListEnd(mode)) break;
    bool shown = false;
    for (int line = 0; line < 16 && !shown; ++line) shown = ((y + 1 + line) & 255) < rows;
    if (!shown) continue;
    // A repeated table is refused only if one of its sprites would show; a hidden run of identical
    // records is allowed.
    if (repeated) return false;
    if (!HasLineColors(mode)) {
      // Early clock, three unused bits, the colour.
      if ((attrs.U8(4 * s + 3) & 0x70) != 0) return false;
      continue;
    }
    // Early clock, priority, collision, an unused bit, the colour.
    for (int line = 0; line < 16; ++line)
      if ((Data.U8(FTables.SpriteAttributes + SpriteLineColorOffset + 16 * s + line) & 0x10) != 0) return false;
  }
  return true;
}

void TKvSCEngine::DrawSprites(TKvBitmap& ABitmap) {
  const int mode = FTables.Mode, attrTable = FTables.SpriteAttributes, patternTable = FTables.SpritePatterns;
  // Every table the sprites read must lie inside the dump.
  const int colorTable = HasLineColors(mode) ? attrTable + SpriteLineColorOffset : attrTable;
  // The colour table of the later modes lies 512 bytes before the attributes, so a negative start
  // or a table outside Data draws nothing.
  if (colorTable < 0 || patternTable < 0 || !Data.Has(attrTable, SpriteAttributeBytes) ||
      !Data.Has(patternTable, SpritePatternBytes))
    return;
  const TKvBytes attrs = Data.Sub(attrTable, SpriteAttributeBytes);
  const TKvBytes patterns = Data.Sub(patternTable, SpritePatternBytes);
  const int endY = SpriteListEnd(mode);
  TKvPalette256 spriteColors;
  // SCREEN 8 sprites use a fixed palette of their own; the other modes index the picture's
  // palette.
  if (mode == 8)
    for (const auto& l : Screen8SpriteLevels) spriteColors.AddRGB(Std3ToByte[l[0]], Std3ToByte[l[1]], Std3ToByte[l[2]]);
  for (int y = 0; y < ABitmap.Height; ++y) {
    // The two pages of an interlaced picture show the same sprites on the
    // two lines of each pair.
    const int spriteY = !SecondPage.Empty() ? y / 2 : y;
    // Sprites span 256 dots. The 512-wide modes 6 and 7 write two pixels for each dot below.
    for (int x = 0; x < 256; ++x) {
      int c = 0;
      bool covered = false;
      // The per-line budget (4 before SCREEN 4, 8 after) is spent by every sprite on the line,
      // whether or not it covers this x. Sprites past it are not drawn, and neither are any after
      // the end marker.
      int budget = mode < 4 ? 4 : 8;
      for (int s = 0; s < 32; ++s) {
        const int rec = 4 * s;
        const uint8_t recY = attrs.U8(rec);
        if (recY == endY) break;
        // The sprite's line for this row, modulo 256, so a Y near 255 wraps to the top; values 16
        // and over mean the sprite is not on this row.
        const int line = (spriteY - recY - 1) & 255;
        if (line >= 16) continue;
        if (--budget < 0) break;
        const int a = mode < 4 ? attrs.U8(rec + 3) : Data.U8(colorTable + 16 * s + line);
        // A sprite without bit 6 in its colour, or any sprite before SCREEN 4, is drawn only if
        // nothing is drawn yet and stops the scan if something is. With bit 6, a sprite is ORed
        // into the colour of a sprite above, but only after such a sprite has been seen on this
        // line.
        if (mode < 4 || (a & 0x40) == 0) {
          if (c != 0) break;
          covered = true;
        } else if (!covered) {
          continue;
        }
        // Bit 7 of the colour moves the sprite 32 dots to the left.
        const int dx = x - attrs.U8(rec + 1) + ((a & 0x80) ? 32 : 0);
        if (dx < 0 || dx >= 16) continue;
        // The pattern number's low two bits are dropped, since a 16-by-16 sprite uses four
        // patterns. The right half is 16 bytes on: with dx 10 the byte is 8*pattern + line + 16,
        // tested at bit 5.
        const uint8_t bits = patterns.U8(8 * (attrs.U8(rec + 2) & 0xFC) + line + 2 * (dx & 8));
        if ((bits >> (7 - (dx & 7))) & 1) {
          c |= a;
          // In the later modes bit 4 marks a drawn pixel, so a sprite of colour 0 still makes c
          // non-zero and blocks the sprites below it; only the low nibble becomes the pixel.
          if (mode >= 4) c |= 0x10;
        }
      }
      if (c == 0) continue;
      const int v = c & 15;
      switch (mode) {
        case 6:
          // In SCREEN 6 a sprite colour's bits 2 and 3 give the left pixel of the pair and bits 0
          // and 1 the right one.
          ABitmap.SetPixel(2 * x, y, (c >> 2) & 3);
          ABitmap.SetPixel(2 * x + 1, y, c & 3);
          break;
        case 7:
          ABitmap.SetPixel(2 * x, y, v);
          ABitmap.SetPixel(2 * x + 1, y, v);
          break;
        // The 24-bit modes take the colour's RGB value; SCREEN 8 uses the sprite palette and modes
        // 10 to 12 the picture's palette.
        case 8: ABitmap.SetPixel(x, y, static_cast<int>(spriteColors.GetRGBQuad(v))); break;
        case 10:
        case 11:
        case 12: ABitmap.SetPixel(x, y, static_cast<int>(Palette->GetRGBQuad(v))); break;
        default: ABitmap.SetPixel(x, y, v); break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// SCREEN 2 and 4

std::unique_ptr<TKvBitmap> TKvBaseSC24Engine::Decode() {
  // Pattern screens keep their palette block at 0x1B80; it is used only if it is well-formed, or
  // if a side or RGB palette is present.
  SetupScreenPalette(0x1B80, IsMSX2, 16);
  auto bitmap = std::make_unique<TKvBitmap4>(256, 192, Palette.get());
  DecodePatterns(*bitmap);
  if (HasSprites) DrawSprites(*bitmap);
  return bitmap;
}

void TKvBaseSC24Engine::DecodePatterns(TKvBitmap& ABitmap) {
  // The screen is three thirds of 8 character rows. Each name byte picks one of the 256 patterns
  // of its third, so row 10 (third 1) reads name byte 0x1800 + 320 + c and pattern 256 + that
  // byte.
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) {
      const int q = 256 * (r / 8) + Data.U8(0x1800 + 32 * r + c);
      for (int k = 0; k < 8; ++k) {
        // Each pattern line has its own colour byte at 0x2000 + 8*q + line; its low and high
        // nibbles are passed as the two colours of the 8 dots.
        const uint8_t color = Data.U8(0x2000 + 8 * q + k);
        PutInkPaperByte(&ABitmap, Data.U8(8 * q + k), color & 15, color >> 4, c, 8 * r + k, 8);
      }
    }
}

TKvSC2Engine::TKvSC2Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // 0x3800 bytes reach the end of the colour table, the last one DecodePatterns reads.
  SetUpDump(0x3800);
  const std::string& ext = ASource.GetExtension();
  if (ext == ".s02") FindRgbPaletteFile();
  if (ext == ".sc2") FindSprites(Screen2Tables);
  // A whole 16K dump, a well-formed palette block or an RGB palette file marks the picture as
  // MSX2. Otherwise the MSX1 palette is used, and only the 9938 type is set.
  IsMSX2 = DataSize == 0x4000 || IsValidMSXPalette(Data.Sub(0x1B80), 16) || !RgbPalette.Empty();
  Describe(IsMSX2 ? "MSX2" : "MSX", 256, 192, 4, "2", pa1p138_1, pa1p138_1);
  PaletteType = ptMSX9938;
  if (IsMSX2) SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC2Engine::Match(TKvLoadSource& ASource) {
  // Smaller dumps are accepted only when their header describes a valid part, which MatchDump
  // decides from its fifth argument.
  return MatchDump(ASource, {".sc2", ".s02", ".sr2", ".grp"}, {14343, 16391}, 14343);
}

TKvSC4Engine::TKvSC4Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUpDump(0x3800);
  const std::string& ext = ASource.GetExtension();
  if (ext == ".s04") FindRgbPaletteFile();
  if (ext == ".sc4") FindSprites(Screen4Tables);
  // SCREEN 4 is always MSX2, so no palette evidence is needed and both palette types are offered.
  IsScreen4 = true;
  IsMSX2 = true;
  Describe("MSX2", 256, 192, 4, "4", pa1p138_1, pa1p138_1);
  SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC4Engine::Match(TKvLoadSource& ASource) {
  return MatchDump(ASource, {".sc4", ".sr4"}, {14343, 16391}, 14343);
}

// ---------------------------------------------------------------------------
// SCREEN 3

TKvSC3Engine::TKvSC3Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // 0x600 bytes hold the pattern table that Decode reads: six bands of 256.
  SetUpDump(0x600);
  if (ASource.GetExtension() == ".s03") FindRgbPaletteFile();
  // The palette is looked for only if the dump reaches 0x2040, past a 32-byte palette at 0x2020.
  IsMSX2 = (DataSize >= 0x2040 && IsValidMSXPalette(Data.Sub(0x2020), 16)) || !RgbPalette.Empty();
  Describe(IsMSX2 ? "MSX2" : "MSX", 64, 48, 4, "3", pa1p138_1, pa1p138_1);
  PaletteType = ptMSX9938;
  if (IsMSX2) SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC3Engine::Match(TKvLoadSource& ASource) {
  return MatchDump(ASource, {".sc3", ".s03", ".sr3"}, {1543, 16391}, 1543);
}

std::unique_ptr<TKvBitmap> TKvSC3Engine::Decode() {
  SetupScreenPalette(0x2020, IsMSX2, 16);
  auto bitmap = std::make_unique<TKvBitmap4>(64, 48, Palette.get());
  for (int y = 0; y < 48; ++y)
    for (int c = 0; c < 32; ++c) {
      const uint8_t b = Data.U8(256 * (y / 8) + 8 * c + (y % 8));
      bitmap->SetPixel(2 * c, y, b >> 4);
      bitmap->SetPixel(2 * c + 1, y, b & 15);
    }
  return bitmap;
}

// ---------------------------------------------------------------------------
// SCREEN 5 to 8

namespace {

// The companions of the bitmap screens: a second page by extension for the
// first extension, by name (and an RGB palette file) for the second, a
// palette side file for the third.
struct TDumpCompanions {
  const char* Ext;
  const char* SecondPageExt;
  const char* NamedExt;
  const char* SideExt;
  const char* SideFileExt;
  int SideCount;
  bool RgbPalette;
};

// For SCREEN 5, ".sc5" looks for a second page "stem.s15", ".s05" looks for "...1.s05" and an RGB
// palette, and ".sr5" loads "stem.pl5"; any other extension gets no companion.
void FindCompanions(TKvSCEngine& AEngine, const std::string& AExt, const TDumpCompanions& A) {
  // A second page holds at least the rows of the first.
  if (AExt == A.Ext) {
    AEngine.FindSecondPageByExt(A.SecondPageExt, AEngine.SecondPageSize());
  } else if (AExt == A.NamedExt) {
    AEngine.FindSecondPageByName(AEngine.SecondPageSize());
    if (A.RgbPalette) AEngine.FindRgbPaletteFile();
  } else if (A.SideExt && AExt == A.SideExt) {
    AEngine.LoadSidePalette(A.SideFileExt, A.SideCount);
  }
}

}  // namespace

TKvSC5Engine::TKvSC5Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // SetUpRows comes first because the second-page sizes below depend on Rows.
  SetUpRows(128, 212, 212);
  const std::string& ext = ASource.GetExtension();
  FindCompanions(*this, ext, {".sc5", ".s15", ".s05", ".sr5", ".pl5", 16, true});
  if (ext == ".sc5") FindSprites(Screen5Tables);
  // Height is Rows, which a second page found above doubles through Describe.
  Describe("MSX2", 256, Rows, 4, "5", pa1p138_1, pa2p276_1);
  SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC5Engine::Match(TKvLoadSource& ASource) {
  // A headered dump of at least one 128-byte row is tried first; a headerless one is tried only
  // when that fails.
  if (const TKvMatchFlags f = MatchDump(ASource, {".sc5", ".s05", ".s15", ".sr5", ".ge5"}, {27143, 30375, 30471, 32775},
                                        27143, BsaveHeaderSize + 128))
    return f;
  return MatchBareDump(ASource, {".sc5", ".s05", ".s15", ".sr5", ".ge5"}, {27143, 30375, 30471, 32775}, 128, 212,
                       Screen5Tables.Palette);
}

std::unique_ptr<TKvBitmap> TKvSC5Engine::Decode() {
  SetupScreenPalette(PaletteOffset(Screen5Tables.Palette), true, 16);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  // SCREEN 5 bytes already hold two 4-bit pixels each, so rows are copied as they are.
  for (int y = 0; y < Height; ++y) ReadBytes(bitmap->GetScanline(y), PictureRow(y, 128));
  if (HasSprites) DrawSprites(*bitmap);
  return bitmap;
}

TKvSC6Engine::TKvSC6Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUpRows(128, 212, 212);
  const std::string& ext = ASource.GetExtension();
  FindCompanions(*this, ext, {".sc6", ".s16", ".s06", ".sr6", ".pl6", 4, true});
  if (ext == ".sc6") FindSprites(Screen6Tables);
  // 512 dots by 2 bits: each 128-byte row holds four pixels a byte.
  Describe("MSX2", 512, Rows, 2, "6", pa1p138_2, pa1p138_1);
  SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC6Engine::Match(TKvLoadSource& ASource) {
  if (const TKvMatchFlags f =
          MatchDump(ASource, {".sc6", ".s06", ".s16", ".sr6"}, {27143, 30351, 30375, 32775}, 27143, BsaveHeaderSize + 128))
    return f;
  return MatchBareDump(ASource, {".sc6", ".s06", ".s16", ".sr6"}, {27143, 30351, 30375, 32775}, 128, 212,
                       Screen6Tables.Palette);
}

std::unique_ptr<TKvBitmap> TKvSC6Engine::Decode() {
  // Only four palette entries are read, at the same offsets as SCREEN 5.
  SetupScreenPalette(PaletteOffset(Screen6Tables.Palette), true, 4);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) PutPixels2BitRow(bitmap.get(), PictureRow(y, 128), 0, y);
  if (HasSprites) DrawSprites(*bitmap);
  return bitmap;
}

TKvSC7Engine::TKvSC7Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUpRows(256, 212, 212);
  const std::string& ext = ASource.GetExtension();
  FindCompanions(*this, ext, {".sc7", ".s17", ".s07", ".sr7", ".pl7", 16, true});
  if (ext == ".sc7") FindSprites(Screen7Tables);
  Describe("MSX2", 512, Rows, 4, "7", pa1p138_2, pa1p138_1);
  SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC7Engine::Match(TKvLoadSource& ASource) {
  if (const TKvMatchFlags f =
          MatchDump(ASource, {".sc7", ".s07", ".s17", ".sr7", ".ge7"}, {54279, 64167}, 54279, BsaveHeaderSize + 256))
    return f;
  return MatchBareDump(ASource, {".sc7", ".s07", ".s17", ".sr7", ".ge7"}, {54279, 64167}, 256, 212, Screen7Tables.Palette);
}

std::unique_ptr<TKvBitmap> TKvSC7Engine::Decode() {
  SetupScreenPalette(PaletteOffset(Screen7Tables.Palette), true, 16);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) ReadBytes(bitmap->GetScanline(y), PictureRow(y, 256));
  if (HasSprites) DrawSprites(*bitmap);
  return bitmap;
}

TKvSC8Engine::TKvSC8Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUpRows(256, 212, 212);
  const std::string& ext = ASource.GetExtension();
  // SCREEN 8 has a fixed palette, so it has no side file and no RGB palette; the named second page
  // is still searched for.
  FindCompanions(*this, ext, {".sc8", ".s18", ".s08", nullptr, nullptr, 0, false});
  if (ext == ".sc8") FindSprites(Screen8Tables);
  Describe("MSX2", 256, Rows, 8, "8", pa1p138_1, pa2p276_1);
  SetMSXPaletteTypes();
}

TKvMatchFlags TKvSC8Engine::Match(TKvLoadSource& ASource) {
  // ".pic" is accepted only with the BSAVE marker, never as a bare dump.
  if (const TKvMatchFlags f = MatchDump(ASource, {".sc8", ".s08", ".s18", ".sr8", ".ge8", ".pic"}, {54279, 64135}, 54279,
                                        BsaveHeaderSize + 256))
    return f;
  return MatchBareDump(ASource, {".sc8", ".s08", ".s18", ".sr8", ".ge8"}, {54279, 64135}, 256, 212, Screen8Tables.Palette);
}

std::unique_ptr<TKvBitmap> TKvSC8Engine::Decode() {
  // The fixed 256-colour palette is built from the current palette type, never from the dump.
  BuildMSXScreen8Palette(*Palette, PaletteType == ptMSX9958);
  if (!HasSprites) {
    auto bitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
    for (int y = 0; y < Height; ++y) ReadBytes(bitmap->GetScanline(y), PictureRow(y, 256));
    return bitmap;
  }
  // With sprites the picture becomes 24-bit, because the sprites' colours are not among the 256 of
  // the picture.
  auto bitmap = std::make_unique<TKvBitmap24>(Width, Height);
  for (int y = 0; y < Height; ++y) {
    const auto row = PictureRow(y, 256);
    for (size_t x = 0; x < row.size(); ++x)
      bitmap->SetPixel(static_cast<int>(x), y, static_cast<int>(Palette->GetRGBQuad(row[x])));
  }
  DrawSprites(*bitmap);
  return bitmap;
}

// ---------------------------------------------------------------------------
// Run-length and zero-mask streams

bool TKvMSXRunReader::NextByte(uint8_t& AByte) {
  // A run in progress repeats FValue until FCount reaches zero.
  if (FCount > 0) {
    --FCount;
    AByte = FValue;
    return true;
  }
  uint8_t b;
  if (!FData.ReadByte(b)) return false;
  // Bytes from 0x10 up are literal pixels; 1 to 15 is a count followed by the value, so 03 41
  // gives three 41s.
  if (b >= 0x10) {
    AByte = b;
    return true;
  }
  // 00 n v or b v: a run.
  int count = b;
  if (b == 0) {
    uint8_t n;
    if (!FData.ReadByte(n)) return false;
    // After a 0, the next byte is the count, where 0 means 256: 00 00 7F gives 256 bytes of 7F.
    count = n == 0 ? 256 : n;
  }
  // A run cut off before its value ends the stream with nothing pending.
  if (!FData.ReadByte(FValue)) {
    FCount = 0;
    return false;
  }
  FCount = count - 1;
  AByte = FValue;
  return true;
}

bool TKvZeroMaskReader::Refill() {
  uint8_t control;
  // One control byte covers 64 output bytes. Each set bit, highest first, brings a mask byte, and
  // a clear bit stands for eight zeros.
  if (!FData.ReadByte(control)) return false;
  for (int i = 0; i < 8; ++i) {
    FMasks[i] = 0;
    // A missing mask byte fails the refill, so a cut-off stream stops here rather than reading on.
    if (((control >> (7 - i)) & 1) && !FData.ReadByte(FMasks[i])) return false;
  }
  FBit = 0;
  return true;
}

bool TKvZeroMaskReader::NextByte(uint8_t& AByte) {
  if (FBit >= 64 && !Refill()) return false;
  // A set mask bit reads the next stream byte; a clear one gives 0 without reading. With control
  // 0x80 and mask 0xC0, two bytes are read and the other 62 are zero.
  const bool set = (FMasks[FBit >> 3] >> (7 - (FBit & 7))) & 1;
  ++FBit;
  if (!set) {
    AByte = 0;
    return true;
  }
  return FData.ReadByte(AByte);
}

bool UnpackCMP(const TKvBytes& AData, int AWidth, int AHeight, int APlainRows, uint8_t* ATarget) {
  // Rows of up to 128 bytes (256 pixels); a larger width or an empty size fails at once.
  if (AWidth <= 0 || AWidth > 128 || AHeight <= 0) return false;
  TKvZeroMaskReader reader(AData);
  uint8_t line[128] = {};
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      uint8_t b;
      if (!reader.NextByte(b)) return false;
      // Rows before APlainRows are stored as they come; each later byte is XORed with the byte
      // above it. With 0x30 above, 0x05 gives 0x35.
      line[x] = y < APlainRows ? b : static_cast<uint8_t>(b ^ line[x]);
      // With a null target the stream is only checked, which is how Match tests a file without
      // decoding it.
      if (ATarget) ATarget[static_cast<ptrdiff_t>(y) * AWidth + x] = line[x];
    }
  // Success needs every byte of the stream used up, so trailing data makes the file fail the
  // check.
  return reader.GetLeft() == 0;
}

// ---------------------------------------------------------------------------
// Pictures with a size header

namespace {

// Width and height words, then the pixels packed without row padding: 256 by 212 at 4 bits is
// 27136 bytes plus 4, or 27140.
int64_t GlFileSize(int64_t AWidth, int64_t AHeight, int ABits) { return (AWidth * AHeight * ABits + 7) / 8 + 4; }

bool HasExt(const std::string& AExt, std::initializer_list<const char*> AExts) {
  return std::any_of(AExts.begin(), AExts.end(), [&](const char* e) { return AExt == e; });
}

}  // namespace

TKvGLEngine::TKvGLEngine(TKvLoadSource& ASource) : TKvBaseMSXEngine(ASource) {}

TKvMatchFlags TKvGLEngine::MatchGl(TKvLoadSource& ASource, std::initializer_list<const char*> AExts, int ABits) {
  const TKvBytes d = ASource.GetBytes();
  // The size must match exactly, so one byte over or under rejects the file.
  if (d.Size() <= 4 || !CheckGlHeader(d) || d.Size() != GlFileSize(d.Le16(0), d.Le16(2), ABits)) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, AExts);
}

void TKvGLEngine::SetUp(int ABits, int AShownBits, const char* AMode, TKvPixelAspect AAspect, const char* ASide,
                        int ASideCount, const char* AMachine) {
  const TKvBytes d = Source->GetBytes();
  // Only files Match accepted come here; a shorter one is refused all the
  // same rather than read past its end.
  if (d.Size() <= 4 || !CheckGlHeader(d) || d.Size() < GlFileSize(d.Le16(0), d.Le16(2), ABits)) RaiseInternalError();
  const std::string LKind = std::string(" screen ") + AMode;
  SetFormat({.Platform = AMachine, .Width = d.Le16(0), .Height = d.Le16(2), .Bits = AShownBits, .Kind = LKind.c_str(),
             .PixelAspect = AAspect});
  // Data is cut to the computed size, so any bytes past it are ignored.
  Data = d.Sub(4, GlFileSize(Width, Height, ABits) - 4);
  if (ASide) LoadSidePalette(ASide, ASideCount);
}

std::unique_ptr<TKvBitmap> TKvGLEngine::Decode4Bit() {
  SetupSidePalette(16);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  int64_t n = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x, ++n) bitmap->SetPixel(x, y, (Data.U8(n >> 1) >> ((n & 1) ? 0 : 4)) & 15);
  return bitmap;
}

std::unique_ptr<TKvBitmap> TKvGLEngine::Decode2Bit() {
  SetupSidePalette(4);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  int64_t n = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x, ++n) bitmap->SetPixel(x, y, (Data.U8(n >> 2) >> (6 - 2 * (n & 3))) & 3);
  return bitmap;
}

TKvGL5Engine::TKvGL5Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetMSXPaletteTypes();
  SetUp(4, 4, "5", pa1p138_1, ".pl5", 16);
}
TKvMatchFlags TKvGL5Engine::Match(TKvLoadSource& ASource) {
  // A copy wider than SCREEN 5's 256 pixels was taken of a wider screen of
  // four bits a pixel, SCREEN 7's: its size fits that one better.
  TKvMatchFlags f = MatchGl(ASource, {".gl5", ".sh5"}, 4);
  // Only a file that earned no extension flag loses its size flag, and only when it is wider than
  // 256.
  if (f && !(f & mfExtension) && ASource.GetBytes().Le16(0) > 256) f &= ~mfSize;
  return f;
}
std::unique_ptr<TKvBitmap> TKvGL5Engine::Decode() { return Decode4Bit(); }

TKvGL6Engine::TKvGL6Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetMSXPaletteTypes();
  SetUp(2, 2, "6", pa1p138_2, ".pl6", 4);
}
TKvMatchFlags TKvGL6Engine::Match(TKvLoadSource& ASource) { return MatchGl(ASource, {".gl6", ".sh6"}, 2); }
std::unique_ptr<TKvBitmap> TKvGL6Engine::Decode() { return Decode2Bit(); }

TKvGL7Engine::TKvGL7Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetMSXPaletteTypes();
  SetUp(4, 4, "7", pa1p138_2, ".pl7", 16);
}
TKvMatchFlags TKvGL7Engine::Match(TKvLoadSource& ASource) { return MatchGl(ASource, {".gl7", ".sh7"}, 4); }
std::unique_ptr<TKvBitmap> TKvGL7Engine::Decode() { return Decode4Bit(); }

TKvGL8Engine::TKvGL8Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetMSXPaletteTypes();
  SetUp(8, 8, "8", pa1p138_1, nullptr, 0);
}
TKvMatchFlags TKvGL8Engine::Match(TKvLoadSource& ASource) { return MatchGl(ASource, {".gl8", ".sh8"}, 8); }
std::unique_ptr<TKvBitmap> TKvGL8Engine::Decode() {
  BuildMSXScreen8Palette(*Palette, PaletteType == ptMSX9958);
  auto bitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  // 8-bit rows are exactly Width bytes, read one after another.
  for (int y = 0; y < Height; ++y) Data.Read(static_cast<int64_t>(y) * Width, bitmap->GetScanline(y), Width);
  return bitmap;
}

namespace {

// Rows of AWidth YJK bytes in groups of 4; the last group of a row may be
// short, its missing bytes counting as 0.
template <class TDecodeGroup>
std::unique_ptr<TKvBitmap> DecodeYJKRows(int AWidth, int AHeight, const TKvBytes& AData, TDecodeGroup ADecode) {
  auto bitmap = std::make_unique<TKvBitmap24>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y) {
    // A row cut off at the end of the data yields fewer bytes; the decoder is handed the count,
    // and the missing bytes read as 0.
    const auto row = AData.Row(static_cast<int64_t>(y) * AWidth, AWidth);
    const uint8_t* p = row.data();
    int count = static_cast<int>(row.size());
    // The decoder advances the pointer and lowers the count itself; (AWidth + 3) / 4 groups also
    // cover a last partial group.
    for (int g = 0; g < (AWidth + 3) / 4; ++g) ADecode(*bitmap, g, y, p, count);
  }
  return bitmap;
}

}  // namespace

TKvGLAEngine::TKvGLAEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // The "b" extensions take their side palette from ".plb", the others from ".pla".
  const bool b = HasExt(ASource.GetExtension(), {".glb", ".shb"});
  // YJK with a palette needs the 9958's 5-bit levels, and only that type is offered.
  PaletteType = ptMSX9958;
  SetUp(8, 12, "10/11", pa1p138_1, b ? ".plb" : ".pla", 16);
}
TKvMatchFlags TKvGLAEngine::Match(TKvLoadSource& ASource) {
  return MatchGl(ASource, {".gla", ".sha", ".glb", ".shb"}, 8);
}
std::unique_ptr<TKvBitmap> TKvGLAEngine::Decode() {
  SetupSidePalette(16);
  const TKvPalette& palette = *Palette;
  return DecodeYJKRows(Width, Height, Data,
                       [&](TKvBitmap24& ABitmap, int AGroup, int ARow, const uint8_t*& AData, int& ACount) {
                         DecodeYJKYAEGroup(ABitmap, AGroup, ARow, AData, ACount, palette);
                       });
}

TKvGLCEngine::TKvGLCEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  PaletteType = ptMSX9958;
  // SCREEN 12 is all YJK colour, so it has no palette and no side file.
  SetUp(8, 15, "12", pa1p138_1, nullptr, 0);
}
TKvMatchFlags TKvGLCEngine::Match(TKvLoadSource& ASource) { return MatchGl(ASource, {".glc", ".gls", ".shc"}, 8); }
std::unique_ptr<TKvBitmap> TKvGLCEngine::Decode() { return DecodeYJKRows(Width, Height, Data, &DecodeYJKGroup); }

// ---------------------------------------------------------------------------
// Run-length files

TKvSREngine::TKvSREngine(TKvLoadSource& ASource) : TKvBaseMSXEngine(ASource) {}

TKvMatchFlags TKvSREngine::MatchSr(TKvLoadSource& ASource, const char* AExt) {
  const TKvBytes d = ASource.GetBytes();
  // CheckSrHeader sees the whole size; anything over 6 bytes may pass, since the run data has no
  // fixed length.
  if (d.Size() <= 6 || !CheckSrHeader(d, d.Size(), 0, 0)) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {AExt});
}

void TKvSREngine::SetUp(int AWidth, int ABits, const char* AMode, TKvPixelAspect AAspect, const char* ASide) {
  // A file shorter than a header raises an error rather than reading past its end.
  if (Source->GetBytes().Size() < BsaveHeaderSize) RaiseInternalError();
  Data = Source->GetBytes().Sub(BsaveHeaderSize);
  const std::string LKind = std::string(" screen ") + AMode;
  // The height is always 212, however much the runs supply.
  SetFormat({.Platform = "MSX2", .Width = AWidth, .Height = 212, .Bits = ABits, .Kind = LKind.c_str(),
             .PixelAspect = AAspect});
  if (ASide) LoadSidePalette(ASide, 16);
  SetMSXPaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvSREngine::DecodeRun4Bit() {
  SetupSidePalette(16);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  TKvMSXRunReader reader(Data);
  const int64_t total = static_cast<int64_t>(Width) * Height;
  uint8_t b;
  // Decoding stops when the stream runs out, and pixels not reached keep the bitmap's initial
  // value.
  for (int64_t n = 0; n < total && reader.NextByte(b); n += 2) {
    bitmap->SetPixel(static_cast<int>(n % Width), static_cast<int>(n / Width), b >> 4);
    // With an odd total the last byte's low nibble is dropped.
    if (n + 1 < total) bitmap->SetPixel(static_cast<int>((n + 1) % Width), static_cast<int>((n + 1) / Width), b & 15);
  }
  return bitmap;
}

std::unique_ptr<TKvBitmap> TKvSREngine::DecodeRun8Bit() {
  BuildMSXScreen8Palette(*Palette, PaletteType == ptMSX9958);
  auto bitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  TKvMSXRunReader reader(Data);
  const int64_t total = static_cast<int64_t>(Width) * Height;
  uint8_t b;
  for (int64_t n = 0; n < total && reader.NextByte(b); ++n)
    bitmap->SetPixel(static_cast<int>(n % Width), static_cast<int>(n / Width), b);
  return bitmap;
}

TKvSR5Engine::TKvSR5Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUp(256, 4, "5", pa1p138_1, ".pl5");
}
TKvMatchFlags TKvSR5Engine::Match(TKvLoadSource& ASource) { return MatchSr(ASource, ".sr5"); }
std::unique_ptr<TKvBitmap> TKvSR5Engine::Decode() { return DecodeRun4Bit(); }

TKvSR7Engine::TKvSR7Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUp(512, 4, "7", pa1p138_2, ".pl7");
}
TKvMatchFlags TKvSR7Engine::Match(TKvLoadSource& ASource) { return MatchSr(ASource, ".sr7"); }
std::unique_ptr<TKvBitmap> TKvSR7Engine::Decode() { return DecodeRun4Bit(); }

TKvSR8Engine::TKvSR8Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUp(256, 8, "8", pa1p138_1, nullptr);
}
TKvMatchFlags TKvSR8Engine::Match(TKvLoadSource& ASource) { return MatchSr(ASource, ".sr8"); }
std::unique_ptr<TKvBitmap> TKvSR8Engine::Decode() { return DecodeRun8Bit(); }

// ---------------------------------------------------------------------------
// Packed SCREEN 5, 1-bit pictures and publisher pages

TKvCMPEngine::TKvCMPEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() <= 3 || !CheckCmpHeader(d)) RaiseInternalError();
  // The width byte counts bytes of two pixels each: 64 gives 128 pixels.
  SetFormat({.Platform = "MSX2", .Width = 2 * d.U8(0), .Height = d.U8(1), .Bits = 4, .Kind = " screen 5",
             .PixelAspect = pa1p138_1});
  SetMSXPaletteTypes();
}

bool TKvCMPEngine::CheckData(const TKvBytes& AFile) {
  // The three header bytes are width, height and the count of rows stored without XOR; the check
  // unpacks the whole stream without writing it.
  return AFile.Size() > 3 && CheckCmpHeader(AFile) &&
         UnpackCMP(AFile.Sub(3), AFile.U8(0), AFile.U8(1), AFile.U8(2), nullptr);
}

TKvMatchFlags TKvCMPEngine::Match(TKvLoadSource& ASource) {
  if (!CheckData(ASource.GetBytes())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".cmp"});
}

std::unique_ptr<TKvBitmap> TKvCMPEngine::Decode() {
  // Packed pictures carry no palette, so the MSX2 default is always used.
  ApplyMSXPalette(TKvBytes(MSX2DefaultPalette, 32), 16);
  auto bitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const TKvBytes d = Source->GetBytes();
  const int w = d.U8(0);
  std::vector<uint8_t> bytes(128 * 212, 0);
  // A damaged stream leaves what it did not reach at 0.
  UnpackCMP(d.Sub(3), w, Height, d.U8(2), bytes.data());
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t b = bytes[static_cast<size_t>(y * w + x)];
      bitmap->SetPixel(2 * x, y, b >> 4);
      bitmap->SetPixel(2 * x + 1, y, b & 15);
    }
  return bitmap;
}

TKvSTPEngine::TKvSTPEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() <= 4 || !CheckStpHeader(d, d.Size())) RaiseInternalError();
  // Width and height are the file's first two words, and the pixels start after them.
  SetFormat({.Platform = "MSX2", .Width = d.Le16(0), .Height = d.Le16(2), .Bits = 1, .Kind = " B/W screen 6"});
}

TKvMatchFlags TKvSTPEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() <= 4 || !CheckStpHeader(d, d.Size())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".stp"});
}

std::unique_ptr<TKvBitmap> TKvSTPEngine::Decode() {
  SetMonoPalette(true);
  auto bitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  const TKvBytes d = Source->GetBytes().Sub(4);
  int64_t n = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x, ++n) bitmap->SetPixel(x, y, (d.U8(n >> 2) >> (6 - 2 * (n & 3))) & 1);
  return bitmap;
}

// Publisher pages have a fixed size of 512 by 704 pixels, one bit each.
const TKvSourceFormat TKvPCTEngine::Format{
    .Platform = "MSX2", .Width = 512, .Height = 704, .Bits = 1, .Kind = " B/W screen 6"};

TKvPCTEngine::TKvPCTEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // The first 384 bytes are the header, and the runs start after them.
  if (ASource.GetBytes().Size() <= 384) RaiseInternalError();
}

TKvMatchFlags TKvPCTEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() <= 384 || !IsPublisherScreen(d)) return 0;
  return WithOwnExtension(ASource, mfHeader, {".pct"});
}

std::unique_ptr<TKvBitmap> TKvPCTEngine::Decode() {
  SetMonoPalette(true);
  auto bitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  TKvDataReader runs(Source->GetBytes().Sub(384));
  // A row is 64 bytes of 8 pixels; total counts bytes, not pixels.
  const int64_t total = static_cast<int64_t>(Width) * Height / 8;
  int64_t n = 0;
  auto put = [&](uint8_t b) {
    const int x = static_cast<int>(n % 64) * 8, y = static_cast<int>(n / 64);
    // The low nibble's pixels come first.
    for (int i = 0; i < 4; ++i) {
      // Within each nibble the top bit is the leftmost pixel.
      bitmap->SetPixel(x + i, y, (b >> (3 - i)) & 1);
      bitmap->SetPixel(x + 4 + i, y, (b >> (7 - i)) & 1);
    }
    ++n;
  };
  uint8_t c, v;
  while (n < total && runs.ReadByte(c)) {
    // A code from 128 up repeats the next byte (code & 127) + 1 times: 82 FF gives three FF bytes.
    // A lower code copies the next code + 1 bytes.
    if (c >= 128) {
      if (!runs.ReadByte(v)) break;
      for (int i = 0; i < (c & 127) + 1 && n < total; ++i) put(v);
    } else {
      for (int i = 0; i < c + 1 && n < total && runs.ReadByte(v); ++i) put(v);
    }
  }
  return bitmap;
}

// ---------------------------------------------------------------------------
// SCREEN 10 to 12 VRAM dumps

TKvSCAEngine::TKvSCAEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // SCREEN 10 and 11 rows are 256 bytes of YJK with attribute bits.
  SetUpRows(256, 212, 212);
  const std::string& ext = ASource.GetExtension();
  // Only the ".sca" name looks for a second page, and sprites are searched for under the same
  // condition.
  if (ext == ".sca") FindSecondPageByExt(".s1a", SecondPageSize());
  if (ext == ".sca") FindSprites(Screen10Tables);
  Describe("MSX2+", 256, Rows, 14, "10/11", pa1p138_1, pa2p276_1);
  PaletteType = ptMSX9958;
}

TKvMatchFlags TKvSCAEngine::Match(TKvLoadSource& ASource) {
  if (const TKvMatchFlags f = MatchDump(ASource, {".sca", ".s1a"}, {64167}, 64167, BsaveHeaderSize + 256)) return f;
  return MatchBareDump(ASource, {".sca", ".s1a"}, {64167}, 256, 212, Screen10Tables.Palette);
}

std::unique_ptr<TKvBitmap> TKvSCAEngine::Decode() {
  // The palette serves the pixels whose attribute bit picks a palette colour, and the sprites.
  SetupScreenPalette(PaletteOffset(Screen10Tables.Palette), true, 16);
  auto bitmap = std::make_unique<TKvBitmap24>(Width, Height);
  for (int y = 0; y < Height; ++y) {
    const auto row = PictureRow(y, 256);
    const uint8_t* p = row.data();
    int count = static_cast<int>(row.size());
    // Width / 4 groups of 4 bytes; the pointer and count advance inside the group decoder.
    for (int g = 0; g < Width / 4; ++g) DecodeYJKYAEGroup(*bitmap, g, y, p, count, *Palette);
  }
  if (HasSprites) DrawSprites(*bitmap);
  return bitmap;
}

TKvSCCEngine::TKvSCCEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // A headered dump shorter than 192 rows, not 212, takes its rows from its header.
  SetUpRows(256, 212, 192);
  const std::string& ext = ASource.GetExtension();
  if (ext == ".scc") FindSecondPageByExt(".s1c", SecondPageSize());
  if (ext == ".scc") FindSprites(Screen12Tables);
  Describe("MSX2+", 256, Rows, 15, "12", pa1p138_1, pa2p276_1);
  PaletteType = ptMSX9958;
}

TKvMatchFlags TKvSCCEngine::Match(TKvLoadSource& ASource) {
  if (const TKvMatchFlags f =
          MatchDump(ASource, {".scc", ".s1c", ".srs", ".yjk", ".s12"}, {49159, 54279, 64167}, 49159, BsaveHeaderSize + 256))
    return f;
  return MatchBareDump(ASource, {".scc", ".s1c", ".srs", ".yjk", ".s12"}, {49159, 54279, 64167}, 256, 212,
                       Screen12Tables.Palette);
}

std::unique_ptr<TKvBitmap> TKvSCCEngine::Decode() {
  // The colours of the sprites, kept beside their tables.
  if (HasSpriteTables) SetupScreenPalette(Screen12Tables.Palette, true, 16);
  auto bitmap = std::make_unique<TKvBitmap24>(Width, Height);
  for (int y = 0; y < Height; ++y) {
    const auto row = PictureRow(y, 256);
    const uint8_t* p = row.data();
    int count = static_cast<int>(row.size());
    for (int g = 0; g < Width / 4; ++g) DecodeYJKGroup(*bitmap, g, y, p, count);
  }
  if (HasSprites) DrawSprites(*bitmap);
  return bitmap;
}

// ---------------------------------------------------------------------------

// The packed, headered and YJK importers take their places between these:
// SCREEN 5 packed and headered pictures after TKvSC5Engine, SCREEN 6 ones
// after TKvSC6Engine, SCREEN 7 and 8 ones after theirs, then SCREEN 10 to 12
// and the V9990 pictures at the end.
const std::vector<const TKvSourceEngineClass*>& MSXSourceEngineClasses() {
  // The order decides which engine is tried first when several engines accept a file.
  return SourceEngineClassesOf<TKvSC2Engine, TKvSC3Engine, TKvSC4Engine, TKvSC5Engine, TKvSR5Engine, TKvGL5Engine,
                               TKvCMPEngine, TKvSC6Engine, TKvGL6Engine, TKvSTPEngine, TKvPCTEngine, TKvSC7Engine,
                               TKvSR7Engine, TKvGL7Engine, TKvSC8Engine, TKvSR8Engine, TKvGL8Engine, TKvSCAEngine,
                               TKvGLAEngine, TKvSCCEngine, TKvGLCEngine, TKvG9BEngine>();
}

void InitKvOpenPlatformMSX() { RegisterSourceEngines(MSXSourceEngineClasses()); }

// ---------------------------------------------------------------------------
// V9990 G9B pictures

namespace {

int G9bRowBytes(int ADepth, int AType, int AWidth) {
  switch (ADepth) {
    // Bytes per row: 2 bits take 4 pixels a byte, 4 bits take 2, 16 bits take 2 bytes a pixel.
    case 2: return (AWidth + 3) / 4;
    case 4: return (AWidth + 1) / 2;
    case 16: return 2 * AWidth;
    // At 8 bits YJK and YUV round up to whole groups of 4 (width 10 takes 12 bytes); the other
    // types take one byte a pixel.
    default: return AType == 128 || AType == 192 ? 4 * ((AWidth + 3) / 4) : AWidth;
  }
}

}  // namespace

TKvG9BEngine::TKvG9BEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (!CheckG9bHeader(file)) RaiseInternalError();
  Header = file.Sub(0, G9bHeaderSize);
  // Three bytes per palette entry, with the entry count in byte 7 of the header.
  PaletteData = file.Sub(G9bPaletteOffset(file), 3 * Header.U8(7));
  Data = file.Sub(G9bDataOffset(file));
  const char* LSuffix = nullptr;
  // Byte 5 is the depth and byte 6 the 8-bit type; any other combination raises an error, so
  // Decode only sees the listed cases.
  switch (Header.U8(5)) {
    case 2: LSuffix = " BP2"; break;
    case 4: LSuffix = " BP4"; break;
    case 8:
      switch (Header.U8(6)) {
        case 0: LSuffix = " BP6"; break;
        case 64: LSuffix = " BD8"; break;
        case 128: LSuffix = " BYJK"; break;
        case 192: LSuffix = " BYUV"; break;
        default: RaiseInternalError();
      }
      break;
    case 16: LSuffix = " BD16"; break;
    default: RaiseInternalError();
  }
  // Width and height are the header words at 8 and 10.
  SetFormat({.Platform = "MSX V9990 VDP", .Width = Header.Le16(8), .Height = Header.Le16(10), .Bits = Header.U8(5),
             .Kind = LSuffix});
}

TKvMatchFlags TKvG9BEngine::Match(TKvLoadSource& ASource) {
  if (ASource.GetSize() <= 16 || !CheckG9bHeader(ASource.GetBytes())) return 0;
  return WithOwnExtension(ASource, mfHeader, {".g9b"});
}

int64_t TKvG9BEngine::UnpackedSize() const {
  return static_cast<int64_t>(G9bRowBytes(Header.U8(5), Header.U8(6), Width)) * Height;
}

void TKvG9BEngine::LoadPalette(int ACount) {
  Palette->Clear();
  // No more entries are read than the header lists or the mode can use.
  const int n = ACount < Header.U8(7) ? ACount : Header.U8(7);
  for (int i = 0; i < n; ++i)
    Palette->AddRGB(Std5ToByte[PaletteData.U8(3 * i) & 31], Std5ToByte[PaletteData.U8(3 * i + 1) & 31],
                    Std5ToByte[PaletteData.U8(3 * i + 2) & 31]);
}

bool TKvG9BEngine::UnpackBlock(const TKvBytes& AInput, uint8_t* AOutput, int64_t AOutputSize, int64_t& AOutPos,
                               int64_t& AUsed) {
  // Back-references may not reach before LStart, the output position at which this block began.
  const int64_t LStart = AOutPos;
  int64_t p = 0;
  uint8_t LBits = 0;
  int LLeft = 0;
  // Whole bytes and single bits come from the same input. A new flag byte is fetched only when the
  // eight bits of the last one are used.
  auto Byte = [&](int& AValue) {
    if (!AInput.Has(p, 1)) return false;
    AValue = AInput.U8(p++);
    return true;
  };
  auto Bit = [&](int& AValue) {
    if (LLeft == 0) {
      int b;
      if (!Byte(b)) return false;
      LBits = static_cast<uint8_t>(b);
      LLeft = 8;
    }
    AValue = (LBits >> 7) & 1;
    LBits = static_cast<uint8_t>(LBits << 1);
    --LLeft;
    return true;
  };
  bool LOk = false;
  for (;;) {
    int LFlag;
    if (!Bit(LFlag)) break;
    // Flag 0 copies one literal byte; a full output stops the block without success.
    if (LFlag == 0) {
      int v;
      if (!Byte(v) || AOutPos >= AOutputSize) break;
      AOutput[AOutPos++] = static_cast<uint8_t>(v);
      continue;
    }
    // The length code: each 1 bit is followed by a data bit that doubles n and adds it, and a 0
    // bit ends the code. Bits 1 0 then 0 give n = 2, a length of 3.
    int n = 1, LMore, b;
    bool LEnd = false, LFailed = false;
    for (;;) {
      if (!Bit(LMore)) {
        LFailed = true;
        break;
      }
      if (LMore == 0) break;
      if (!Bit(b)) {
        LFailed = true;
        break;
      }
      // A continuation once n has reached 0x8000 is the end marker, the only way the block returns
      // true.
      if (n >= 0x8000) {
        LEnd = true;
        break;
      }
      n = 2 * n + b;
    }
    if (LEnd) {
      LOk = true;
      break;
    }
    if (LFailed) break;
    int d;
    if (!Byte(d)) break;
    // An offset byte with bit 7 set takes four more bits as its bits 10 to 7: 0x85 then 0 0 1 0
    // gives 0x105, a distance of 262.
    if (d & 0x80) {
      int b1, b2, b3, b4;
      if (!Bit(b1) || !Bit(b2) || !Bit(b3) || !Bit(b4)) break;
      d = (d & 0x7F) | b1 << 10 | b2 << 9 | b3 << 8 | b4 << 7;
    }
    const int64_t LDistance = d + 1;
    // A distance reaching before this block's output ends the block without success.
    if (LDistance > AOutPos - LStart) break;
    const int64_t LLength = n + 1;
    if (AOutPos + LLength > AOutputSize) {
      // A copy that would overrun the output fills it to the end and stops.
      while (AOutPos < AOutputSize) {
        AOutput[AOutPos] = AOutput[AOutPos - LDistance];
        ++AOutPos;
      }
      break;
    }
    // Bytes are copied one at a time, so a distance shorter than the length repeats the bytes just
    // written.
    for (int64_t i = 0; i < LLength; ++i, ++AOutPos) AOutput[AOutPos] = AOutput[AOutPos - LDistance];
  }
  // The caller skips by the bytes actually read, not by the block's stated size.
  AUsed = p;
  return LOk;
}

void TKvG9BEngine::Unpack() {
  // The buffer starts zeroed, so any part the blocks do not reach stays 0. IsUnpacked keeps a
  // second Decode from unpacking again.
  Unpacked.assign(static_cast<size_t>(UnpackedSize()), 0);
  IsUnpacked = true;
  TKvDataReader LBlocks(Data);
  uint8_t LCount;
  // A count byte, then for each block a 16-bit size and the packed bytes; output runs on from
  // block to block.
  if (LBlocks.ReadByte(LCount)) {
    int64_t LOut = 0;
    for (int i = 0; i < LCount; ++i) {
      uint16_t c;
      // A missing size word or a size of zero ends the unpacking.
      if (!LBlocks.ReadWord(c) || c == 0) break;
      int64_t LUsed = 0;
      const bool LOk =
          UnpackBlock(LBlocks.GetRest().Sub(0, c), Unpacked.data(), static_cast<int64_t>(Unpacked.size()), LOut, LUsed);
      LBlocks.Skip(LUsed);
      if (!LOk) break;
    }
  }
  // Data now views Unpacked, which must stay alive and unchanged while Data is used.
  Data = TKvBytes(Unpacked);
}

std::unique_ptr<TKvBitmap> TKvG9BEngine::Decode() {
  // Byte 12 of 1 marks packed data, which is unpacked once and then read like unpacked data.
  if (Header.U8(12) == 1 && !IsUnpacked) Unpack();
  const int LType = Header.U8(6);
  const int LDepth = Header.U8(5);
  int64_t p = 0;  // the next byte of Data
  switch (LDepth) {
    case 2:
    case 4: {
      LoadPalette(LDepth == 2 ? 4 : 16);
      auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
      // Rows are padded to whole bytes and the leftmost pixel sits in the top bits. Decoding stops
      // at the end of the data, and pixels not reached keep the bitmap's initial value.
      const int LPerByte = 8 / LDepth, LRow = G9bRowBytes(LDepth, 0, Width);
      for (int y = 0; y < Height && Data.Has(p, 1); ++y)
        for (int j = 0; j < LRow && Data.Has(p, 1); ++j) {
          const uint8_t v = Data.U8(p++);
          for (int k = 0; k < LPerByte; ++k) {
            const int x = j * LPerByte + k;
            if (x >= Width) break;
            const int shift = 8 - LDepth * (k + 1);
            LBitmap->SetPixel(x, y, (v >> shift) & ((1 << LDepth) - 1));
          }
        }
      return LBitmap;
    }
    case 8:
      // Type 0 has up to 64 palette colours from the file; type 64 uses the fixed V9990 palette.
      if (LType == 0 || LType == 64) {
        if (LType == 0)
          LoadPalette(64);
        else
          BuildV9990Palette(*Palette);
        auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
        for (int y = 0; y < Height && Data.Has(p, 1); ++y) {
          const auto row = Data.Row(p, Width);
          ReadBytes(LBitmap->GetScanline(y), row);
          p += static_cast<int64_t>(row.size());
        }
        return LBitmap;
      }
      if (LType == 128 || LType == 192) {
        Palette->Clear();
        auto LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
        // A row whose width is not a multiple of 4 ends with a group decoded into this 4-by-1
        // scratch bitmap. Only the pixels inside the width are copied out.
        TKvBitmap24 LGroup(4, 1);  // the last group of a row narrower than 4
        const int LGroups = (Width + 3) / 4;
        for (int y = 0; y < Height && Data.Has(p, 1); ++y)
          for (int g = 0; g < LGroups && Data.Has(p, 1); ++g) {
            const auto LBytes = Data.Row(p, 4);
            const uint8_t* q = LBytes.data();
            int LCount = static_cast<int>(LBytes.size());
            const bool LWhole = 4 * g + 4 <= Width;
            TKvBitmap24& LTarget = LWhole ? *LBitmap : LGroup;
            if (LType == 128)
              DecodeYJKGroup(LTarget, LWhole ? g : 0, LWhole ? y : 0, q, LCount);
            else
              DecodeYUVGroup(LTarget, LWhole ? g : 0, LWhole ? y : 0, q, LCount);
            // All 4 bytes of a partial group are consumed, matching the row size rounded up by
            // G9bRowBytes.
            p += static_cast<int64_t>(LBytes.size());
            if (!LWhole)
              for (int x = 4 * g; x < Width; ++x) LBitmap->SetPixel(x, y, LGroup.GetPixel(x - 4 * g, 0));
          }
        return LBitmap;
      }
      break;
    case 16: {
      Palette->Clear();
      auto LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width && Data.Has(p, 2); ++x, p += 2) {
          // Three 5-bit fields: bits 5 to 9 go to the top byte of the pixel, bits 10 to 14 to the
          // middle byte and bits 0 to 4 to the low byte.
          const int v = Data.Le16(p);
          LBitmap->SetPixel(x, y, Std5ToByte[(v >> 5) & 31] << 16 | Std5ToByte[(v >> 10) & 31] << 8 |
                                      Std5ToByte[v & 31]);
        }
      return LBitmap;
    }
    default: break;
  }
  // An 8-bit type outside the four handled ones gives a blank 24-bit bitmap of the picture's size.
  return std::make_unique<TKvBitmap24>(Width, Height);
}
