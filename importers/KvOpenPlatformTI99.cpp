/*
 * Imports TI-99/4A and Geneve 9640 pictures stored as TIFILES files: 9918A bitmap and multicolour
 * screens whose colour data and F18A palette sit in companion files of the same stem, Geneve G6
 * and G7 run-length pictures, and FRACTALS! pictures. Each Match parses or size-checks enough to
 * reject foreign files, and each constructor repeats the detection to fix the geometry. The run
 * readers walk big-endian words; Match drives them once to check that the runs cover the picture
 * exactly, and Decode drives them again to draw.
 */
#include "importers/KvOpenPlatformTI99.h"

#include <cmath>
#include <string>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformMSX.h"
#include "platforms/KvPlatformTI99.h"
#include "rtl/KvUtf8.h"

namespace {

// Every file here starts with this 128-byte TIFILES header before its data.
constexpr int kHeader = 128;

// The file beside the source with the same name and extension AExt.
const TKvLoadSourceRec* Companion(TKvLoadSource& ASource, const char* AExt) {
  const std::string& LName = ASource.GetFileName();
  const size_t LDot = LName.find_last_of("./");
  // The stem ends at the last dot only if no slash follows it: "pics/a.tiap" gives "pics/a", while
  // "v1.0/pic" keeps the whole name.
  const std::string LStem = (LDot != std::string::npos && LName[LDot] == '.') ? LName.substr(0, LDot) : LName;
  return ASource.GetFile(LStem + AExt);
}

bool IsTiFilesRec(const TKvLoadSourceRec* ARec, int64_t ASize, int64_t ALength) {
  // Needs the exact file size and TIFILES data length; 6272 is 128 + 6144.
  return ARec && ARec->View().Size() == ASize && IsTiFilesOfLength(ARec->View(), ALength);
}

// A colour file that goes with a bitmap pattern file.
bool IsBitmapColorFile(const TKvLoadSourceRec* ARec) { return IsTiFilesRec(ARec, 6272, 6144); }

// A palette file of one palette or of one palette per pixel row.
bool IsPaletteFile(const TKvLoadSourceRec* ARec) {
  // 6144 bytes hold one 16-colour palette of 2-byte words for each of 192 rows; 32 bytes hold a
  // single palette, in files of 384 or 160 bytes.
  return IsTiFilesRec(ARec, 6272, 6144) || IsTiFilesRec(ARec, 384, 32) || IsTiFilesRec(ARec, 160, 32);
}

// The 8-level scale of the V9938 palette registers.
uint8_t Level3ToByte(int ALevel) { return static_cast<uint8_t>(std::nearbyint((ALevel & 7) * 255.0 / 7)); }

// 16 palette registers: (R shl 4) or B, then G.
void FillGenevePalette(TKvPalette256& APalette, const TKvBytes& AEntries) {
  APalette.Clear();
  for (int i = 0; i < 16; ++i) {
    const uint8_t rb = AEntries.U8(2 * i), g = AEntries.U8(2 * i + 1);
    // Each level 0..7 scales to 0..255, so rb = 0x47, g = 0x07 gives (146, 255, 255).
    APalette.AddRGB(Level3ToByte(rb >> 4), Level3ToByte(g), Level3ToByte(rb));
  }
}

// The F18A palette word 0x0RGB at AOffset as $RRGGBB.
uint32_t F18AColor(const TKvBytes& APalette, int64_t AOffset) {
  const int w = APalette.Be16(AOffset);
  // Each 4-bit channel times 17 spans 0..255: 0x0F80 gives $FF8800.
  return static_cast<uint32_t>((((w >> 8) & 15) * 17) << 16 | (((w >> 4) & 15) * 17) << 8 | (w & 15) * 17);
}

// The runs of a Geneve picture: G6 words are colour shl 12 or a count of
// 1..1023 (bits 10 and 11 ignored), G7 words colour shl 8 or a count (0 =
// 256).
class TGeneveRunReader {
public:
  TGeneveRunReader(const TKvBytes& AData, bool AG7) : FData(AData), FG7(AG7) {}
  bool Skip(int64_t ACount) {
    // Bounds are checked, so a short stream fails instead of reading past the end.
    if (!FData.Has(FOffset, ACount)) return false;
    FOffset += ACount;
    return true;
  }
  bool NextRun() {
    if (!FData.Has(FOffset, 2)) return false;
    const int w = FData.Be16(FOffset);
    FOffset += 2;
    if (FG7) {
      // G7: the low byte is the count, 0 meaning 256; 0x4A00 is 256 pixels of colour 0x4A.
      Count = (w & 0xFF) != 0 ? (w & 0xFF) : 256;
      Colour = w >> 8;
    } else {
      Count = w & 0x3FF;
      Colour = w >> 12;
      // G6: a count of 0 would add no pixels, so it fails the stream.
      if (Count == 0) return false;
    }
    return true;
  }
  int64_t GetLeft() const { return FData.Size() - FOffset; }
  int Count = 0;
  int Colour = 0;

private:
  TKvBytes FData;
  int64_t FOffset = 0;
  bool FG7;
};

bool TestGeneve(const TKvBytes& AData, bool AG7, int AHeight, bool ALenient) {
  TGeneveRunReader r(AData.Sub(2), AG7);
  // G6 data begin with a 32-byte palette of 16 entries, which the runs follow.
  if (!AG7 && !r.Skip(32)) return false;
  const int64_t LTotal = static_cast<int64_t>(AG7 ? 256 : 512) * AHeight;
  int64_t LGot = 0;
  while (LGot < LTotal) {
    if (!r.NextRun()) return false;
    LGot += r.Count;
  }
  // Runs must end exactly on the last pixel: a run crossing it rejects the format.
  if (LGot != LTotal) return false;
  // Lenient mode allows up to 253 trailing bytes after the runs.
  return ALenient ? r.GetLeft() <= 253 : r.GetLeft() == 0;
}

// The picture stream of FRACTALS!: runs (colour shl 12 or a count of
// 1..4095) and literal groups (bit 11: the top nibble, then m = w and 0x1FF
// nibbles of the next bytes, high nibble first, an odd last byte's low
// nibble skipped).
class TKvFractalReader {
public:
  explicit TKvFractalReader(const TKvBytes& AData) : FData(AData) {}
  bool NextPixel(int& APixel) {
    if (FRun > 0) {
      --FRun;
      APixel = FColour;
      return true;
    }
    if (FLiteral > 0) {
      if (FHighDone) {
        APixel = FData.U8(FOffset) & 15;
        ++FOffset;
        FHighDone = false;
      } else {
        if (!FData.Has(FOffset, 1)) return false;
        APixel = FData.U8(FOffset) >> 4;
        FHighDone = true;
      }
      // An odd count leaves a lone high nibble in the last byte; its low nibble is skipped so the
      // next word starts on the next byte: 0x3805 then bytes 0xAB 0xCD 0xEF gives 3, A, B, C, D, E
      // and resumes after 0xEF.
      if (--FLiteral == 0 && FOdd) {
        ++FOffset;
        FHighDone = false;
      }
      return true;
    }
    if (!FData.Has(FOffset, 2)) return false;
    const int w = FData.Be16(FOffset);
    FOffset += 2;
    if (w & 0x800) {
      FLiteral = w & 0x1FF;
      FOdd = (FLiteral & 1) != 0;
      FHighDone = false;
      // The word's own top nibble is the group's first pixel, so m = 0 makes a group of one.
      APixel = w >> 12;
      return true;
    }
    const int LCount = w & 0xFFF;
    if (LCount == 0) return false;
    FColour = w >> 12;
    // The run's first pixel is returned now, hence one less left.
    FRun = LCount - 1;
    APixel = FColour;
    return true;
  }
  // True in the middle of a run or literal group; rows must not end there.
  bool Pending() const { return FRun > 0 || FLiteral > 0; }
  int64_t GetLeft() const { return FData.Size() - FOffset; }

private:
  TKvBytes FData;
  int64_t FOffset = 0;
  int FRun = 0;
  int FColour = 0;
  int FLiteral = 0;
  bool FOdd = false;
  bool FHighDone = false;
};

// The records of a FRACTALS! file joined: 255 bytes of each sector.
std::vector<uint8_t> JoinFractalRecords(const TKvBytes& AFile, int ASectors) {
  std::vector<uint8_t> r(static_cast<size_t>(ASectors) * 255);
  // Each 256-byte sector after the header gives its first 255 bytes, so the joined stream drops
  // the last byte of every sector.
  for (int i = 0; i < ASectors; ++i)
    AFile.Read(kHeader + static_cast<int64_t>(i) * 256, r.data() + static_cast<size_t>(i) * 255, 255);
  return r;
}

bool IsFractalHeader(const TKvBytes& AFile) {
  if (AFile.Size() <= kHeader || CheckTiFiles(AFile) == 0) return false;
  // Byte 12 = 0 means whole sectors; at least two are needed, since the picture stream starts at
  // joined offset 255.
  return AFile.U8(11) == 1 && AFile.U8(13) == 0xFF && AFile.U8(12) == 0 && AFile.Be16(8) >= 2;
}

// Bytes as Latin-1 text in UTF-8, trimmed of blanks and control bytes.
std::string LatinText(const TKvBytes& AData, int64_t AOffset, int ACount) {
  const auto text = AData.Row(AOffset, ACount);
  int a = 0, b = static_cast<int>(text.size());
  while (a < b && text[a] <= ' ') ++a;
  while (b > a && text[b - 1] <= ' ') --b;
  std::string r;
  // Each byte becomes one Latin-1 code point, after bytes up to space are trimmed from both ends.
  for (int i = a; i < b; ++i) AppendUtf8(r, text[i]);
  return r;
}

}  // namespace

int64_t TiFilesDataLength(const TKvBytes& AHeader) {
  const int64_t LSectors = AHeader.Be16(8);
  const int LEof = AHeader.U8(12);
  // 24 sectors with byte 12 = 0 give 6144 bytes; byte 12 = 100 gives 23 x 256 + 100 = 5988.
  return LEof == 0 ? LSectors * 256 : (LSectors - 1) * 256 + LEof;
}

int64_t CheckTiFiles(const TKvBytes& AFile) {
  if (AFile.Size() < kHeader) return 0;
  if (!AFile.Same(0, "\x07TIFILES", 8)) return 0;
  if (AFile.Be16(8) == 0) return 0;
  const int64_t LLength = TiFilesDataLength(AFile);
  // Returns the data length, or 0 for a file without the signature, with no sectors, or shorter
  // than header plus data.
  if (AFile.Size() < LLength + kHeader) return 0;
  return LLength;
}

bool IsTiFilesOfLength(const TKvBytes& AFile, int64_t ALength) { return CheckTiFiles(AFile) == ALength; }

TKvGeneveKind DetectGeneveFormat(const TKvBytes& AData, int& AHeight) {
  AHeight = 0;
  if (AData.Size() <= 2) return gkNone;
  static constexpr int kHeights[4] = {424, 384, 212, 192};
  // Strict before lenient, G6 before G7, tallest height first; the first test that passes wins, so
  // an exact fit always beats one with trailing bytes.
  for (bool LLenient : {false, true})
    for (bool LG7 : {false, true})
      for (int h : kHeights)
        if (TestGeneve(AData, LG7, h, LLenient)) {
          AHeight = h;
          return LG7 ? gkG7 : gkG6;
        }
  return gkNone;
}

bool CheckFractalData(const TKvBytes& AData) {
  if (AData.Size() < 256 || (AData.U8(1) != 'C' && AData.U8(1) != 'M')) return false;
  TKvFractalReader r(AData.Sub(255));
  int LPixel = 0;
  for (int y = 0; y < 212; ++y) {
    for (int x = 0; x < 512; ++x)
      if (!r.NextPixel(LPixel)) return false;
    if (r.Pending()) return false;
  }
  // Each row must end on a group boundary; at most 254 bytes may follow the picture.
  return r.GetLeft() <= 254;
}

namespace KvOpenPlatformTI99 {

void TKvTIEngine::SetTI99PaletteTypes() {
  PaletteTypes.clear();
  for (TKvPaletteType t : {ptTI99MSX, ptTI99Adam, ptTI99Convert9918}) AddPaletteType(t);
  // Used where no F18A palette is given.
  PaletteType = ptTI99Convert9918;
}

// ---------------------------------------------------------------------------
// Bitmap sets

TKvMatchFlags TKvTi9918AEngine::Match(TKvLoadSource& ASource) {
  if (ASource.GetExtension() != ".tiap" || ASource.GetSize() != 6272 || !IsTiFilesOfLength(ASource.GetBytes(), 6144))
    return 0;
  // Companions are optional, but one that is present must have its expected shape, else the whole
  // set is refused; .tiam is checked only along with a .tiac.
  if (const TKvLoadSourceRec* LColors = Companion(ASource, ".tiac")) {
    if (!IsBitmapColorFile(LColors)) return 0;
    const TKvLoadSourceRec* LPalette = Companion(ASource, ".tiam");
    if (LPalette && !IsPaletteFile(LPalette)) return 0;
  }
  return mfHeader | mfExtension | mfSize;
}

TKvTi9918AEngine::TKvTi9918AEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  Data = ASource.GetBytes().Sub(kHeader, 6144);
  const TKvLoadSourceRec* LColors = Companion(ASource, ".tiac");
  if (IsBitmapColorFile(LColors)) {
    Colors = LColors->View().Sub(kHeader, 6144);
    const TKvLoadSourceRec* LPalette = Companion(ASource, ".tiam");
    // A palette is kept only along with colours, so Decode may rely on Colors whenever PaletteData
    // is present.
    if (IsPaletteFile(LPalette)) PaletteData = LPalette->View().Sub(kHeader);
  }
  std::string LKind = " 9918A";
  if (!PaletteData.Empty()) LKind = PaletteData.Size() == 6144 ? " F18A scanline" : " F18A palette";
  LKind += std::string(" bitmap") + (Colors.Empty() ? " B/W" : "");
  SetFormat({.Platform = "TI-99/4A", .Width = 256, .Height = 192, .Bits = 4, .Kind = LKind.c_str(),
             .PixelAspect = pa1p138_1});
  if (PaletteData.Empty()) SetTI99PaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvTi9918AEngine::Decode() {
  if (PaletteData.Size() == 6144) {
    auto b = std::make_unique<TKvBitmap24>(256, 192);
    for (int y = 0; y < 192; ++y)
      for (int c = 0; c < 32; ++c) {
        // Pattern and colour bytes lie in 8 x 8 cells, 256 bytes per character row: y = 10, c = 3
        // gives 256 + 24 + 2 = 282.
        const int o = (y >> 3) * 256 + c * 8 + (y & 7);
        const uint8_t p = Data.U8(o), a = Colors.U8(o);
        for (int i = 0; i < 8; ++i) {
          const int k = ((p >> (7 - i)) & 1) ? a >> 4 : a & 15;
          // Set bits take the high nibble, clear bits the low one, and the nibble picks one of row
          // y's 16 palette words.
          b->SetPixel(c * 8 + i, y, static_cast<int>(F18AColor(PaletteData, 2 * (16 * y + k))));
        }
      }
    return b;
  }
  if (!PaletteData.Empty()) {
    Palette->Clear();
    for (int i = 0; i < 16; ++i) {
      const uint32_t v = F18AColor(PaletteData, 2 * i);
      Palette->AddRGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
    }
  } else {
    BuildTI99Palette(*Palette, PaletteType, pmColor);
  }
  auto b = std::make_unique<TKvBitmap4>(256, 192, Palette.get());
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c)
      for (int k = 0; k < 8; ++k) {
        const int o = 256 * r + 8 * c + k;
        // Without colours, ink 1 on paper 15.
        const int LInk = Colors.Empty() ? 1 : Colors.U8(o) >> 4;
        const int LPaper = Colors.Empty() ? 15 : Colors.U8(o) & 15;
        PutInkPaperByte(b.get(), Data.U8(o), LPaper, LInk, c, 8 * r + k, 8);
      }
  return b;
}

// ---------------------------------------------------------------------------
// Multicolour screens

TKvMatchFlags TKvTi9918A6448Engine::Match(TKvLoadSource& ASource) {
  // 1664 is 128 + 1536, six character rows of 256 bytes.
  if (ASource.GetExtension() != ".tiap" || ASource.GetSize() != 1664 || !IsTiFilesOfLength(ASource.GetBytes(), 1536))
    return 0;
  if (const TKvLoadSourceRec* LSecond = Companion(ASource, ".tiac"))
    if (!IsTiFilesRec(LSecond, 1664, 1536)) return 0;
  return mfHeader | mfExtension | mfSize;
}

TKvTi9918A6448Engine::TKvTi9918A6448Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  Data = ASource.GetBytes().Sub(kHeader, 1536);
  const TKvLoadSourceRec* LSecond = Companion(ASource, ".tiac");
  if (IsTiFilesRec(LSecond, 1664, 1536)) Colors = LSecond->View().Sub(kHeader, 1536);
  SetFormat({.Platform = "TI-99/4A", .Width = 64, .Height = 48, .Bits = 4,
             .Kind = Colors.Empty() ? " 9918A multicolor" : " 9918A multicolor dual", .PixelAspect = pa1p138_1});
  SetTI99PaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvTi9918A6448Engine::Decode() {
  BuildTI99Palette(*Palette, PaletteType, pmColor);
  if (Colors.Empty()) {
    auto b = std::make_unique<TKvBitmap4>(64, 48, Palette.get());
    for (int y = 0; y < 48; ++y)
      for (int c = 0; c < 32; ++c) {
        // Each byte gives two pixels side by side, high nibble left, so 32 bytes make the 64-pixel
        // line; 48 lines use six 256-byte blocks.
        const uint8_t a = Data.U8((y >> 3) * 256 + c * 8 + (y & 7));
        b->SetPixel(2 * c, y, a >> 4);
        b->SetPixel(2 * c + 1, y, a & 15);
      }
    return b;
  }
  MakeGigaScreenPalette();
  for (int i = 0; i < 16; ++i) Palette->Colors[i].Skip = true;
  TKvBitmap *f1, *f2;
  auto b = NewFramePair(8, f1, f2);
  for (int y = 0; y < 48; ++y)
    for (int c = 0; c < 32; ++c) {
      const int o = (y >> 3) * 256 + c * 8 + (y & 7);
      const uint8_t A = Data.U8(o), B = Colors.U8(o);
      // Each pixel pairs the nibble from the .tiap file with the one at the same place in the
      // .tiac file.
      PutFramePixel(b.get(), f1, f2, 2 * c, y, A >> 4, B >> 4, 16);
      PutFramePixel(b.get(), f1, f2, 2 * c + 1, y, A & 15, B & 15, 16);
    }
  return b;
}

// ---------------------------------------------------------------------------
// Geneve run pictures

TKvMatchFlags TKvTiG67Engine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() <= kHeader) return 0;
  const int64_t L = CheckTiFiles(d);
  // The data must exceed the 32 bytes of a G6 palette, and header bytes 11 and 13 must hold 2 and
  // 0x80.
  if (L <= 32 || d.U8(11) != 2 || d.U8(13) != 0x80) return 0;
  int LHeight = 0;
  if (DetectGeneveFormat(d.Sub(kHeader, L), LHeight) == gkNone) return 0;
  return mfHeader | mfSize;
}

TKvTiG67Engine::TKvTiG67Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  FData = ASource.GetBytes().Sub(kHeader, CheckTiFiles(ASource.GetBytes()));
  int LHeight = 0;
  FKind = DetectGeneveFormat(FData, LHeight);
  if (FKind == gkG6)
    SetFormat({.Platform = "Geneve 9640", .Width = 512, .Height = LHeight, .Bits = 4, .Kind = " G6",
               .PixelAspect = LHeight <= 212 ? pa1p138_2 : pa1p138_1});
  else if (FKind == gkG7)
    SetFormat({.Platform = "Geneve 9640", .Width = 256, .Height = LHeight, .Bits = 8, .Kind = " G7",
               .PixelAspect = LHeight <= 212 ? pa1p138_1 : pa2p276_1});
  else
    RaiseBadHeader();
}

std::unique_ptr<TKvBitmap> TKvTiG67Engine::Decode() {
  const bool LG7 = FKind == gkG7;
  std::unique_ptr<TKvBitmap> b;
  TGeneveRunReader r(FData.Sub(2), LG7);
  if (LG7) {
    BuildMSXScreen8Palette(*Palette, false);
    b = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  } else {
    FillGenevePalette(*Palette, FData.Sub(2));
    // The 32 palette bytes follow the 2-byte prefix; the runs start after them.
    r.Skip(32);
    b = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  }
  int LLeft = 0, LColour = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      // If the runs give out early, the last colour fills the rest; Match has already checked that
      // they cover the picture exactly.
      if (LLeft == 0 && r.NextRun()) {
        LLeft = r.Count;
        LColour = r.Colour;
      }
      if (LLeft > 0) --LLeft;
      b->SetPixel(x, y, LColour);
    }
  return b;
}

TKvMatchFlags TKvTiG6FractalEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (!IsFractalHeader(d)) return 0;
  const std::vector<uint8_t> LJoined = JoinFractalRecords(d, d.Be16(8));
  if (!CheckFractalData(TKvBytes(LJoined))) return 0;
  return mfHeader | mfSize;
}

TKvTiG6FractalEngine::TKvTiG6FractalEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (!IsFractalHeader(d)) RaiseCorruptData();
  FJoined = JoinFractalRecords(d, d.Be16(8));
  SetFormat({.Platform = "Geneve 9640", .Width = 512, .Height = 212, .Bits = 4, .Kind = "  FRACTALS!",
             .PixelAspect = pa1p138_2});
  // The text is the 183 bytes from 72 up to the picture stream at 255.
  Comment = LatinText(TKvBytes(FJoined), 72, 183);
}

std::unique_ptr<TKvBitmap> TKvTiG6FractalEngine::Decode() {
  const TKvBytes LJoined(FJoined);
  FillGenevePalette(*Palette, LJoined.Sub(2));
  auto b = std::make_unique<TKvBitmap4>(512, 212, Palette.get());
  TKvFractalReader r(LJoined.Sub(255));
  int LPixel = 0;
  for (int y = 0; y < 212; ++y)
    for (int x = 0; x < 512; ++x) {
      // The result is not tested: Match checked the stream, and on a failed read LPixel keeps its
      // last value.
      r.NextPixel(LPixel);
      b->SetPixel(x, y, LPixel);
    }
  return b;
}

}  // namespace KvOpenPlatformTI99

void InitKvOpenPlatformTI99() {
  namespace unit = KvOpenPlatformTI99;
  // Registers the four engines in this order.
  RegisterSourceEngines<unit::TKvTi9918AEngine, unit::TKvTi9918A6448Engine, unit::TKvTiG67Engine,
                        unit::TKvTiG6FractalEngine>();
}
