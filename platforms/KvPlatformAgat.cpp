/*
 * Maps Unicode to the Agat character code and back, builds the machine palettes and their gray and
 * two-colour reductions, and lays out the ".fil" header and trailer. A comment is written through
 * AgatUtf8ToChars and EncodeAgatChar, and read through DecodeAgatChar and AgatCharsToUtf8. Palette
 * entries are stored as 4-bit levels on the AgatFilGrid grid, so SnapToAgatFilLevels gives the
 * converter exactly the colours that WriteAgatFilPalette stores. AgatFilModeAllowed checks a
 * trailer's mode and kind bytes against the data length.
 */
#include "platforms/KvPlatformAgat.h"

#include <cstring>

#include "core/KvErrors.h"
#include "rtl/KvUtf8.h"

namespace {

// Codes 96..127 and 224..255.
const char32_t AgatCyrillicSmall[33] = U"юабцдефгхийклмнопярстужвьызшэщчъ";
const char32_t AgatCyrillicCapital[33] = U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";

// The code for any character the machine lacks; DecodeAgatChar turns it back into '_' (223 - 160 +
// 32 = 95).
constexpr uint8_t AgatUnderscore = 223;

}  // namespace

const TKvStdRGBColor AgatColors[16] = {
    {0x00, 0x00, 0x00}, {0xD9, 0x00, 0x00}, {0x00, 0xD9, 0x00}, {0xD9, 0xD9, 0x00},
    {0x00, 0x00, 0xD9}, {0xD9, 0x00, 0xD9}, {0x00, 0xD9, 0xD9}, {0xD9, 0xD9, 0xD9},
    {0x26, 0x26, 0x26}, {0xFF, 0x26, 0x26}, {0x26, 0xFF, 0x26}, {0xFF, 0xFF, 0x26},
    {0x26, 0x26, 0xFF}, {0xFF, 0x26, 0xFF}, {0x26, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

const uint8_t AgatGrayLevels[16] = {0x00, 0x82, 0x59, 0xDD, 0x41, 0xC2, 0x97, 0xF1,
                                    0x27, 0xB9, 0x94, 0xF4, 0x6C, 0xE5, 0xC5, 0xFF};

uint8_t EncodeAgatChar(char32_t AChar) {
  // The small letters first, so that the grave accent takes 64 (not 94).
  if (AChar == U'`') return 64;
  // Latin small letters take 65..90; capital Latin letters fall in the 160..223 range below.
  if (AChar >= U'a' && AChar <= U'z') return static_cast<uint8_t>(65 + (AChar - U'a'));
  if (AChar == U'{') return 91;
  if (AChar == U'|') return 92;
  if (AChar == U'}') return 93;
  for (int i = 0; i < 32; ++i)
    if (AgatCyrillicSmall[i] == AChar) return static_cast<uint8_t>(96 + i);
  // Space through underscore, capital Latin included, go to 160..223. For example, 'A' (65)
  // becomes 193 and '_' becomes 223, the same code as the fallback.
  if (AChar >= 32 && AChar <= 95) return static_cast<uint8_t>(160 + (AChar - 32));
  for (int i = 0; i < 32; ++i)
    if (AgatCyrillicCapital[i] == AChar) return static_cast<uint8_t>(224 + i);
  return AgatUnderscore;
}

char32_t DecodeAgatChar(uint8_t ACode) {
  // Code 94 also decodes to the grave accent, which encodes back to 64, so 94 does not round-trip.
  if (ACode == 64 || ACode == 94) return U'`';
  if (ACode >= 65 && ACode <= 90) return U'a' + (ACode - 65);
  if (ACode == 91) return U'{';
  if (ACode == 92) return U'|';
  if (ACode == 93) return U'}';
  if (ACode >= 96 && ACode <= 127) return AgatCyrillicSmall[ACode - 96];
  // Codes 0..63 and 128..159 fall through to '_'.
  if (ACode >= 160 && ACode <= 223) return static_cast<char32_t>(32 + (ACode - 160));
  if (ACode >= 224) return AgatCyrillicCapital[ACode - 224];
  return U'_';
}

std::u32string AgatUtf8ToChars(const std::string& AText) {
  std::u32string r;
  for (size_t i = 0; i < AText.size();) {
    char32_t c = 0;
    // When NextUtf8 reports failure, the character becomes '?'.
    r += NextUtf8(AText, i, c) ? c : U'?';
  }
  return r;
}

std::string AgatCharsToUtf8(const std::u32string& AChars) {
  std::string r;
  for (const char32_t c : AChars) AppendUtf8(r, c);
  return r;
}

// ---------------------------------------------------------------------------
// Palettes

bool IsAgatPaletteType(TKvPaletteType AType) {
  switch (AType) {
    case ptColored15:
    case ptColored16:
    case ptColored8:
    case ptColoredBRGB:
    case ptColoredWRGB:
    case ptGray8:
    case ptGray16:
    case ptGrayBRGB:
    case ptGrayWRGB:
      return true;
    default:
      return false;
  }
}

namespace {
// A gray with equal R, G and B, taken from the level table at AIndex.
void AddGray(TKvPalette256& APalette, int AIndex) {
  const uint8_t g = AgatGrayLevels[AIndex];
  APalette.AddRGB(g, g, g);
}
}  // namespace

void BuildAgatPalette(TKvPalette256& APalette, TKvPaletteType AType) {
  APalette.Clear();
  switch (AType) {
    case ptColored15:
      for (int i = 0; i < 16; ++i)
        if (i != 8) APalette.AddStdRGB(AgatColors[i]);
      break;
    case ptColored16:
      for (int i = 0; i < 16; ++i) APalette.AddStdRGB(AgatColors[i]);
      break;
    case ptColored8:
      APalette.FillBGR8();
      break;
    case ptColoredBRGB:
    case ptColoredWRGB:
      // The four-colour kinds start with colour 0 (BRGB) or 7 (WRGB), then colours 1, 2 and 4.
      for (int i : {AType == ptColoredBRGB ? 0 : 7, 1, 2, 4}) APalette.AddStdRGB(AgatColors[i]);
      APalette.NormalizeToWhite(0, 0);
      break;
    case ptGray8:
      // Only the first eight gray levels are used.
      for (int i = 0; i < 8; ++i) AddGray(APalette, i);
      APalette.NormalizeToWhite(0, 0);
      break;
    case ptGray16:
      for (int i = 0; i < 16; ++i) AddGray(APalette, i);
      break;
    case ptGrayBRGB:
    case ptGrayWRGB:
      for (int i : {AType == ptGrayBRGB ? 0 : 7, 1, 2, 4}) AddGray(APalette, i);
      APalette.NormalizeToWhite(0, 0);
      if (AType == ptGrayWRGB) APalette.NormalizeToBlack(0, 0);
      break;
    default:
      // APalette was already cleared before this call.
      RaiseUnsupportedOption();
  }
}

void BuildAgatGrayPalette(TKvPalette256& APalette, TKvPaletteType AType) {
  TKvPalette256 p;
  BuildAgatPalette(p, AType);
  APalette.Clear();
  for (int i = 0; i < p.Count; ++i) {
    const TKvStdRGBColor c = p.GetStdRGB(i);
    // Only entries whose sRGB channels are equal are kept, with duplicates dropped.
    if (c.R == c.G && c.G == c.B) APalette.AddUniqueLinRGB(p.GetLinRGB(i));
  }
  // With fewer than two exact grays, the darkest and brightest entries from GetGrayRange are used
  // even when they are coloured; if the two are the same, AddUniqueStdRGB leaves one entry.
  if (APalette.Count < 2) {
    int LDark = 0, LBright = 0;
    double LRange = 0;
    p.GetGrayRange(LDark, LBright, LRange);
    APalette.Clear();
    APalette.AddUniqueStdRGB(p.GetStdRGB(LDark));
    APalette.AddUniqueStdRGB(p.GetStdRGB(LBright));
  }
  APalette.SortByGray(0);
}

void BuildAgatBlackWhitePalette(TKvPalette256& APalette, TKvPaletteType AType) {
  TKvPalette256 p;
  BuildAgatPalette(p, AType);
  int LDark = 0, LBright = 0;
  double LRange = 0;
  p.GetGrayRange(LDark, LBright, LRange);
  APalette.Clear();
  // AddColor does not drop duplicates, so there are always two entries.
  APalette.AddColor(p.Colors[LDark]);
  APalette.AddColor(p.Colors[LBright]);
}

// ---------------------------------------------------------------------------
// The ".fil" file

void InitAgatFilHeader(uint8_t* AHeader, uint16_t ALength) {
  std::memset(AHeader, 0, AgatFilHeaderSize);
  // The 30-byte name is filled with 0xA0; the length goes little-endian into bytes 42-43, so 8192
  // is stored as 0x00, 0x20.
  std::memset(AHeader, 0xA0, AgatFilNameLength);
  AHeader[39] = 4;
  AHeader[41] = 0x20;
  AHeader[42] = static_cast<uint8_t>(ALength & 0xFF);
  AHeader[43] = static_cast<uint8_t>(ALength >> 8);
}

void InitAgatFilTrailer(uint8_t* ATrailer, uint8_t AMode, uint8_t AKind, const std::string& AComment) {
  std::memset(ATrailer, 0, AgatFilTrailerSize);
  // The mark is stored little-endian.
  ATrailer[0] = static_cast<uint8_t>(AgatFilTrailerMark & 0xFF);
  ATrailer[1] = static_cast<uint8_t>(AgatFilTrailerMark >> 8);
  ATrailer[2] = AMode;
  ATrailer[3] = AKind;
  // Comment bytes that are not written keep the 0xAA fill, which decodes to '*' and which
  // ReadAgatFilComment trims.
  std::memset(ATrailer + AgatFilCommentOffset, 0xAA, AgatFilCommentLength);
  WriteAgatFilComment(ATrailer, AComment);
}

void WriteAgatFilComment(uint8_t* ATrailer, const std::string& AComment) {
  const std::u32string s = AgatUtf8ToChars(AComment);
  // At most 192 code points are written; bytes past the text keep what the trailer held before.
  for (size_t i = 0; i < s.size() && i < static_cast<size_t>(AgatFilCommentLength); ++i)
    ATrailer[AgatFilCommentOffset + i] = EncodeAgatChar(s[i]);
}

namespace {
std::unique_ptr<TKvPaletteRGB> AgatFilGrid() { return TKvPaletteRGB::CreateBits(4, 4, 4, false); }
}  // namespace

void SnapToAgatFilLevels(TKvPalette256& APalette) {
  auto grid = AgatFilGrid();
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvStdRGBColor c = grid->GetStdRGB(grid->FindNearest(APalette.GetLinRGB(i)));
    // Only entries that are off the grid are rewritten.
    if (!(APalette.GetStdRGB(i) == c)) APalette.Colors[i].SetStdRGB(c);
  }
}

void WriteAgatFilPalette(uint8_t* ATrailer, const TKvPalette256& APalette) {
  auto LRGB = AgatFilGrid();
  const int n = APalette.Count < AgatFilPaletteEntries ? APalette.Count : AgatFilPaletteEntries;
  for (int i = 0; i < n; ++i) {
    const int k = LRGB->FindNearest(APalette.GetLinRGB(i));
    uint8_t r = 0, g = 0, b = 0;
    LRGB->GetLevelIndexes(LRGB->GetStdRGB(k), r, g, b);
    const uint8_t levels[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      // There are three 16-byte blocks of levels (R from byte 4, G from 20, B from 36), two
      // entries to a byte. An even index replaces the whole byte with its level in the high
      // nibble, and the odd entry after it ORs into the low nibble, so the order of i matters. For
      // example, entry 3's green is the low nibble of byte 21.
      uint8_t& v = ATrailer[4 + 16 * c + i / 2];
      if (i % 2 == 0)
        v = static_cast<uint8_t>(levels[c] << 4);
      else
        v = static_cast<uint8_t>(v | levels[c]);
    }
  }
}

TKvStdRGBColor ReadAgatFilPaletteEntry(const TKvBytes& ATrailer, int AIndex) {
  uint8_t levels[3];
  for (int c = 0; c < 3; ++c) {
    const uint8_t v = ATrailer.U8(4 + 16 * c + AIndex / 2);
    levels[c] = static_cast<uint8_t>(AIndex % 2 == 0 ? v >> 4 : v & 15);
  }
  // Multiplying by 17 spreads the levels 0..15 over 0..255; for example, 8 becomes 136 and 15
  // becomes 255.
  return {static_cast<uint8_t>(levels[0] * 17), static_cast<uint8_t>(levels[1] * 17),
          static_cast<uint8_t>(levels[2] * 17)};
}

std::string ReadAgatFilComment(const TKvBytes& ATrailer) {
  std::u32string s;
  // The 0xAA fill decodes to '*' (170 - 160 + 32 = 42).
  for (uint8_t b : ATrailer.Row(AgatFilCommentOffset, AgatFilCommentLength)) s += DecodeAgatChar(b);
  while (!s.empty() && s.back() == U'*') s.pop_back();
  // Every code point up to the space counts as blank, control characters included.
  auto blank = [](char32_t c) { return c <= U' '; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t first = 0;
  while (first < s.size() && blank(s[first])) ++first;
  return AgatCharsToUtf8(s.substr(first));
}

bool AgatFilModeAllowed(uint32_t ALength, uint8_t AMode, uint8_t AKind) {
  // The palette kinds of the 16-colour screens; the 4-colour one takes the WRGB kinds as well.
  const bool color = AKind == AgatKindColor || AKind == AgatKindGray || AKind == AgatKind4096;
  // The colour kinds plus the two WRGB kinds.
  const bool agat9 = color || AKind == AgatKindWRGB || AKind == AgatKindGrayWRGB;
  // Two-frame modes add 13 to the frame's mode; for example, 64x64x4 becomes 77.
  auto giga = [](uint8_t AFrameMode) { return AFrameMode + AgatGigaModeOffset; };
  switch (ALength) {
    case 2048:
      return AMode == AgatMode64x64x4 && color;
    case 4096:
      return AMode == giga(AgatMode64x64x4) && color;
    case 8192:
      return AMode == AgatMode256x256x1 || (AMode == AgatMode128x128x4 && color);
    case 8960:
      return AMode == AgatMode128x128x4 && AKind == AgatKindHAM;
    // The accepted modes are 29 (two-frame 256x256x1) and 112 with any kind, 93 or 128 with a
    // colour kind, and 96 with an agat9 kind.
    case 16384:
      return AMode == giga(AgatMode256x256x1) || AMode == AgatMode512x256x1 ||
             ((AMode == giga(AgatMode128x128x4) || AMode == AgatMode128x256x4) && color) ||
             (AMode == AgatMode256x256x2 && agat9);
    case 32768:
      return (AMode == giga(AgatMode256x256x2) && agat9) || AMode == giga(AgatMode512x256x1) ||
             (AMode == giga(AgatMode128x256x4) && color);
    default:
      // Any other data length allows no mode.
      return false;
  }
}
