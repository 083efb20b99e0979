/*
 * Checks, reads and writes pictures that start with the "MAKI02  " signature, and converts their
 * comments between UTF-8 and CP932 through iconv. A file holds the signature, a 4-byte machine
 * name, and a CP932 comment ended by 0x1A. From the next zero byte on comes a header whose words
 * at 12, 16 and 24 give the offsets, counted from its byte 0, of the flag A, flag B and pixel
 * areas after the palette at 32. FindMagHeader finds that header and must run before
 * CheckMagHeader and the GetMag...Area functions, which read offsets relative to it. EncodeMag
 * builds the same layout: header and palette in a TKvMagv2Header2Stream, then the three areas,
 * then their patched offsets and sizes, and it writes the whole file in one call.
 */
#include "platforms/KvPlatformMAG.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/KvPalette.h"
#include "rtl/KvUtf8.h"

// Flag position f compares a unit with the one MagFlagDY[f] rows up and MagFlagDX[f] units to the
// left; position 0 is the literal flag, and EncodeMag never compares with it.
const uint8_t MagFlagDX[16] = {0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
const uint8_t MagFlagDY[16] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16};

namespace {

constexpr char kMagSignature[9] = "MAKI02  ";
constexpr int kMagPrefix = 12;  // signature and machine name
// A shorter comment is padded with spaces to this many bytes before its 0x1A.
constexpr int kMagMinComment = 19;

// Low byte first: V = 0x1234 gives 34 12; PutLongWord writes four bytes the same way.
void PutWord(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
void PutLongWord(uint8_t* P, uint32_t V) {
  PutWord(P, V);
  PutWord(P + 2, V >> 16);
}

// Drops bytes up to ' ' (controls and spaces) from both ends; bytes of 0x80 and above stay, since
// they are compared as unsigned.
std::string Trimmed(const std::string& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<uint8_t>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

// The byte length of the UTF-8 sequence that starts with ALead (1 for a
// byte that starts none).
size_t Utf8Length(uint8_t ALead) { return static_cast<size_t>(std::max(1, Utf8LeadLength(ALead))); }

// AText from AFrom to ATo through iconv; an input sequence that the
// conversion refuses becomes "?" and the conversion goes on after it, one
// character (ACharLength) further.
std::string Recode(const std::string& AText, const char* ATo, const char* AFrom, size_t (*ACharLength)(uint8_t)) {
  iconv_t cd = iconv_open(ATo, AFrom);
  // An iconv that has no such conversion is an internal error.
  if (cd == reinterpret_cast<iconv_t>(-1)) RaiseInternalError();
  std::string out;
  std::vector<char> in(AText.begin(), AText.end());
  char* ip = in.data();
  size_t il = in.size();
  char buf[256];
  while (il > 0) {
    char* op = buf;
    size_t ol = sizeof buf;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    // errno is read right after iconv, before the append can change it.
    const int err = errno;
    out.append(buf, static_cast<size_t>(op - buf));
    // Any result other than -1 means the whole input was converted.
    if (r != static_cast<size_t>(-1)) break;
    // E2BIG only means buf was full; its bytes are already kept, so the call repeats on the rest.
    if (err == E2BIG) continue;
    // A character the target cannot show, or a broken or cut sequence.
    out.push_back('?');
    size_t n = ACharLength(static_cast<uint8_t>(*ip));
    // EINVAL is a sequence cut off by the end of the input, so all that is left is skipped; n is
    // also capped at what remains, e.g. a lead byte 0xE3 with one byte left gives n = 3, capped to
    // 1.
    if (err == EINVAL || n > il) n = il;
    ip += n;
    il -= n;
    // Resets the conversion state so that nothing of the skipped bytes carries over.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

// In CP932 input the refused byte alone is skipped.
size_t OneByte(uint8_t) { return 1; }

// FlagA bits, most significant first.
class TBitWriter {
public:
  explicit TBitWriter(std::vector<uint8_t>& AOut) : FOut(AOut) {}
  // FCount bits fill FByte from bit 7 down; the eighth bit pushes the byte and starts a new one.
  void Put(bool ABit) {
    if (ABit) FByte |= static_cast<uint8_t>(0x80 >> FCount);
    if (++FCount == 8) Flush();
  }
  // A partial byte goes out with its unused low bits zero; with no pending bits nothing is
  // written, so a second call adds no byte.
  void Flush() {
    if (FCount == 0) return;
    FOut.push_back(FByte);
    FByte = 0;
    FCount = 0;
  }

private:
  std::vector<uint8_t>& FOut;
  uint8_t FByte = 0;
  int FCount = 0;
};

}  // namespace

// Characters CP932 lacks become "?", one per whole UTF-8 sequence.
std::string Utf8ToCP932(const std::string& AText) { return Recode(AText, "CP932", "UTF-8", &Utf8Length); }

std::string CP932ToUtf8(const std::string& AText) { return Recode(AText, "UTF-8", "CP932", &OneByte); }

// ---------------------------------------------------------------------------
// Reading

TKvBytes FindMagHeader(const TKvBytes& AFile) {
  // The scan starts after signature and machine name; the comment ends at the first 0x1A.
  int64_t o = kMagPrefix;
  while (o < AFile.Size() && AFile.U8(o) != 0x1A) ++o;
  // No 0x1A gives an empty range, which CheckMagHeader rejects, since its size is not above 32.
  if (o >= AFile.Size()) return {};
  ++o;
  while (o < AFile.Size() && AFile.U8(o) != 0) ++o;
  return AFile.Sub(o);
}

bool CheckMagHeader(const TKvBytes& AHeader) {
  const int64_t LRemaining = AHeader.Size();
  // More than 32 bytes, so every fixed field up to offset 31 lies inside.
  if (LRemaining <= 32 || AHeader.U8(0) != 0) return false;
  // Words 4 and 6 may not exceed words 8 and 10, which EncodeMag writes as width - 1 and height -
  // 1.
  if (AHeader.Le16(4) > AHeader.Le16(8) || AHeader.Le16(6) > AHeader.Le16(10)) return false;
  const int64_t a = AHeader.Le32(12), b = AHeader.Le32(16), pix = AHeader.Le32(24);
  // Each area offset must lie past the 32 fixed bytes and inside the range; with a size of 1000,
  // an offset of 1000 fails.
  for (const int64_t o : {a, b, pix})
    if (o < 32 || o > LRemaining - 1) return false;
  if (!(a < b && b <= pix)) return false;
  const uint8_t mode = AHeader.U8(3);
  if (!(mode < 8 || mode == 0x80 || mode == 0x81 || mode == 0x84 || mode == 0x85)) return false;
  if (AHeader.U8(1) == 3 && (AHeader.U8(2) >> 4) >= 7) return false;
  return true;
}

bool CheckMagFile(const TKvBytes& AFile) {
  if (AFile.Size() < 47 || !AFile.Same(0, kMagSignature, 8)) return false;
  return CheckMagHeader(FindMagHeader(AFile));
}

std::string ReadMagComment(const TKvBytes& AFile) {
  std::string raw;
  // Bytes from 12 up to the first 0x1A, or to the end when there is none.
  for (int64_t i = kMagPrefix; i < AFile.Size() && AFile.U8(i) != 0x1A; ++i)
    raw.push_back(static_cast<char>(AFile.U8(i)));
  return Trimmed(CP932ToUtf8(raw));
}

// From byte 32 to the flag A offset: with that offset at 80 the palette area is 48 bytes, 16
// entries of 3.
TKvBytes GetMagPaletteArea(const TKvBytes& AHeader) { return AHeader.Sub(32, int64_t{AHeader.Le32(12)} - 32); }

TKvBytes GetMagFlagAArea(const TKvBytes& AHeader) {
  const int64_t a = AHeader.Le32(12);
  return AHeader.Sub(a, AHeader.Le32(16) - a);
}

TKvBytes GetMagFlagBArea(const TKvBytes& AHeader) {
  const int64_t b = AHeader.Le32(16);
  // Flag B ends where the pixel area starts (word 24); the size words at 20 and 28 are not read.
  return AHeader.Sub(b, AHeader.Le32(24) - b);
}

TKvBytes GetMagPixelArea(const TKvBytes& AHeader) { return AHeader.Sub(AHeader.Le32(24)); }

// ---------------------------------------------------------------------------
// Writing

TKvMagv2Header2Stream::TKvMagv2Header2Stream(const TKvPalette256* APalette, int ACount) {
  SetSize(32);
  // Palette entries follow the 32 fixed bytes.
  SetPosition(32);
  for (int i = 0; i < ACount; ++i) {
    uint8_t e[3] = {0, 0, 0};
    if (APalette && i < APalette->Count) {
      const TKvStdRGBColor c = APalette->GetStdRGB(i);
      // Each entry is stored G, R, B; indices at or past the palette's Count, or all of them with
      // no palette, are written black.
      e[0] = c.G;
      e[1] = c.R;
      e[2] = c.B;
    }
    WriteBuffer(e, 3);
  }
}

void EncodeMag(int32_t AMachineName, uint8_t AMachineCode, uint8_t AMachineFlag, uint8_t AScreenMode,
               const void* AData, int AWidth, int AUnitsPerRow, int AHeight, const TKvPalette256* APalette,
               int APaletteCount, const std::string& AComment, TStream& AStream) {
  // Two units share one flag byte (left unit in the high nibble), hence an even unit count.
  if (AUnitsPerRow <= 0 || (AUnitsPerRow & 1) != 0 || AHeight < 0) RaiseInternalError();
  TKvMagv2Header2Stream H(APalette, APaletteCount);
  uint8_t* h = H.GetData();
  h[1] = AMachineCode;
  h[2] = AMachineFlag;
  h[3] = AScreenMode;
  // Stored as last column and row: a 640 x 400 picture gives 639 and 399.
  PutWord(h + 8, static_cast<uint32_t>(AWidth - 1));
  PutWord(h + 10, static_cast<uint32_t>(AHeight - 1));

  const uint8_t* LData = static_cast<const uint8_t*>(AData);
  const int64_t LCount = static_cast<int64_t>(AUnitsPerRow) * AHeight;
  // Copied as 16-bit units so each compare looks at a whole unit; literal bytes are still taken
  // from LData in their given order.
  std::vector<uint16_t> LUnits(static_cast<size_t>(LCount));
  if (LCount > 0) std::memcpy(LUnits.data(), LData, 2 * static_cast<size_t>(LCount));
  std::vector<uint8_t> LFlagA, LFlagB, LPixels;
  TBitWriter LBits(LFlagA);
  // One byte per flag byte of a row: the flag byte of the row above, 0 above the first row.
  std::vector<uint8_t> LLine(static_cast<size_t>(AUnitsPerRow / 2), 0);
  // Per unit of a row, bit i (from 1) set when flag position i holds the
  // same unit: a position at a time over the whole row, in loops the
  // compiler turns into vector compares.
  std::vector<uint16_t> LHolds(static_cast<size_t>(AUnitsPerRow));
  // The flag of a unit: the flag of the row above when it still holds, else
  // the first position in table order that holds the same unit, else 0 with
  // the unit stored literally.
  auto Pick = [](unsigned AHolds, int APrevious) {
    if (APrevious != 0 && (AHolds >> APrevious & 1u)) return APrevious;
    // Holds bits 2 and 5 with previous flag 5 give 5; with previous flag 3 they give 2, the lowest
    // set bit. Bit 0 is never set, so a hit is never read as the literal flag.
    return AHolds != 0 ? std::countr_zero(AHolds) : 0;
  };
  for (int y = 0; y < AHeight; ++y) {
    const uint16_t* LRow = LUnits.data() + static_cast<size_t>(y) * static_cast<size_t>(AUnitsPerRow);
    std::fill(LHolds.begin(), LHolds.end(), 0);
    for (int f = 1; f < 16; ++f) {
      const int dx = MagFlagDX[f];
      // Positions above row 0, or reaching further left than the row is wide, cannot hold and stay
      // clear.
      if (y < MagFlagDY[f] || dx >= AUnitsPerRow) continue;
      // The row the position looks back to, dx units to the left.
      const uint16_t* LUp = LRow - static_cast<size_t>(MagFlagDY[f]) * static_cast<size_t>(AUnitsPerRow);
      const auto bit = static_cast<uint16_t>(1u << f);
      // x starts at dx so LUp[x - dx] stays in the row looked at; with dy 0 that is the current
      // row.
      for (int x = dx; x < AUnitsPerRow; ++x)
        LHolds[static_cast<size_t>(x)] |= LRow[x] == LUp[x - dx] ? bit : uint16_t{0};
    }
    for (int p = 0; p < AUnitsPerRow / 2; ++p) {
      uint8_t& LPrev = LLine[static_cast<size_t>(p)];
      int fl[2];
      for (int u = 0; u < 2; ++u) {
        const int x = 2 * p + u;
        // The left unit's previous flag is the high nibble of the byte above, the right unit's the
        // low nibble.
        fl[u] = Pick(LHolds[static_cast<size_t>(x)], u == 0 ? LPrev >> 4 : LPrev & 15);
        if (fl[u] == 0) {
          const int64_t at = static_cast<int64_t>(y) * AUnitsPerRow + x;
          // Flag 0: the unit's two bytes go to the pixel area in AData's order.
          LPixels.push_back(LData[2 * at]);
          LPixels.push_back(LData[2 * at + 1]);
        }
      }
      const uint8_t f = static_cast<uint8_t>(fl[0] << 4 | fl[1]);
      // Example: above 0x45, now 0x41 gives flag A bit 1 and flag B byte 0x04; an equal byte costs
      // one bit.
      if (f == LPrev) {
        LBits.Put(false);
      } else {
        LBits.Put(true);
        LFlagB.push_back(static_cast<uint8_t>(f ^ LPrev));
        LPrev = f;
      }
    }
  }
  LBits.Flush();
  // When no flag byte changed, flag B still gets one zero byte, so the area is never empty.
  if (LFlagB.empty()) LFlagB.push_back(0);

  auto Append = [&H](const std::vector<uint8_t>& ABytes) {
    if (!ABytes.empty()) H.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  };
  // Offsets count from header byte 0, as the GetMag...Area functions read them.
  const uint32_t LFlagAOffset = static_cast<uint32_t>(H.GetSize());
  Append(LFlagA);
  const uint32_t LFlagBOffset = static_cast<uint32_t>(H.GetSize());
  Append(LFlagB);
  const uint32_t LPixelOffset = static_cast<uint32_t>(H.GetSize());
  Append(LPixels);
  // Fetched again: the appends grow the stream, so the earlier pointer may no longer point at its
  // data.
  h = H.GetData();
  PutLongWord(h + 12, LFlagAOffset);
  PutLongWord(h + 16, LFlagBOffset);
  // Words 20 and 28 hold the sizes of the flag B and pixel areas.
  PutLongWord(h + 20, LPixelOffset - LFlagBOffset);
  PutLongWord(h + 24, LPixelOffset);
  PutLongWord(h + 28, static_cast<uint32_t>(H.GetSize()) - LPixelOffset);

  // The whole file is built first, so the stream gets all of it or nothing.
  std::string LFile(kMagSignature, 8);
  // The machine name, low byte first.
  for (int i = 0; i < 4; ++i) LFile.push_back(static_cast<char>(static_cast<uint32_t>(AMachineName) >> (8 * i)));
  std::string LComment = Utf8ToCP932(Trimmed(AComment));
  // "Hi" becomes "Hi" and 17 spaces.
  if (LComment.size() < kMagMinComment) LComment.resize(kMagMinComment, ' ');
  LFile += LComment;
  LFile.push_back('\x1A');
  LFile.append(reinterpret_cast<const char*>(H.GetData()), static_cast<size_t>(H.GetSize()));
  AStream.WriteBuffer(LFile.data(), static_cast<int64_t>(LFile.size()));
}
