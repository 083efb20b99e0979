// CPC colours, AMSDOS headers and the bodies of the palette and descriptor
// files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KvTestHarness.h"
#include "platforms/KvPlatformAmstradCPC.h"
#include "platforms/KvSavePlatformAmstradCPC.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// Copies exactly n bytes, zeros included, so a fixed-width header field is compared with its
// padding and NULs intact instead of stopping at the first zero.
std::string BytesAsText(const uint8_t* p, int n) {
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The four gate-array and ASIC types each give 27 colours, while ptCPCPlus and ptRGB888 are
// refused with EOSError code 87. The gray, black-and-white and bright builders give 3 entries, 2
// entries and 8 to 16 entries.
TEST(KvPlatformAmstradCPC, PaletteKinds) {
  TKvPalette256 p;
  BuildCPCPalette(p, ptCPCGateArrayRGB);
  ASSERT_EQ(p.Count, 27);
  EXPECT_EQ(p.GetStdRGB(13), StdRGBColor(110, 125, 107));
  EXPECT_EQ(p.GetStdRGB(26), StdRGBColor(255, 243, 249));
  EXPECT_EQ(p.GetStdRGB(0), StdRGBColor(0, 2, 1));
  for (TKvPaletteType t : {ptCPCGateArray, ptCPCASIC, ptCPCASICRGB}) {
    BuildCPCPalette(p, t);
    EXPECT_EQ(p.Count, 27);
  }
  // Linear light: 50 % is far brighter than the byte 128.
  BuildCPCPalette(p, ptCPCGateArray);
  EXPECT_GT(p.GetStdRGB(17).G, 180);
  for (TKvPaletteType t : {ptCPCPlus, ptRGB888}) {
    // Reaching FAIL means the builder returned normally; the catch then checks the error code as
    // well as the type.
    try {
      BuildCPCPalette(p, t);
      FAIL();
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, 87u);
    }
  }
  BuildCPCGrayPalette(p, ptCPCASICRGB);
  EXPECT_EQ(p.Count, 3);
  BuildCPCBlackWhitePalette(p, ptCPCGateArrayRGB);
  ASSERT_EQ(p.Count, 2);
  // The white of the two-colour palette is the same value as entry 26 of the full gate-array RGB
  // palette checked above.
  EXPECT_EQ(p.GetStdRGB(1), StdRGBColor(255, 243, 249));
  BuildCPCBrightPalette(p, ptCPCGateArray);
  EXPECT_GE(p.Count, 8);
  EXPECT_LE(p.Count, 16);
}

TEST(KvPlatformAmstradCPC, HardwareBytes) {
  // Every firmware colour comes back from its hardware byte.
  for (int k = 0; k < 27; ++k) EXPECT_EQ(CPCFirmwareOfHardware(CPCFirmwareToHardware[k]), k);
  // Bytes that are not in the table still map to a colour: 0x20 and 0x60 both come back as
  // firmware colour 0.
  EXPECT_EQ(CPCFirmwareOfHardware(0x41), 13);
  EXPECT_EQ(CPCFirmwareOfHardware(0x48), 7);
  EXPECT_EQ(CPCFirmwareOfHardware(0x51), 19);
  EXPECT_EQ(CPCFirmwareOfHardware(0x20), 0);
  EXPECT_EQ(CPCFirmwareOfHardware(0x60), 0);
}

TEST(KvPlatformAmstradCPC, AmsdosHeader) {
  uint8_t h[128];
  // The checksum sums bytes 0 to 66 into a little-endian word at 67. Here 67 bytes of 0xFF give 67
  // × 255 = 17085 = 0x42BD, so 0xBD goes to byte 67 and 0x42 to byte 68.
  std::memset(h, 0xFF, 67);
  std::memset(h + 67, 0, 61);
  UpdateAmsdosChecksum(h);
  EXPECT_EQ(h[67], 0xBD);
  EXPECT_EQ(h[68], 0x42);

  // Type 2 goes to byte 18 and the length 16384 to the words at 19, 24 and 64. The address 0xC000
  // goes to byte 21 and 0xC7D0 to byte 26; name bytes 1 to 11 are left zero.
  InitAmsdosHeader(h, 2, 0xC000, 16384, 0xC7D0);
  EXPECT_EQ(h[18], 2);
  EXPECT_EQ(WordAt(h, 19), 16384);
  EXPECT_EQ(WordAt(h, 21), 0xC000);
  EXPECT_EQ(WordAt(h, 24), 16384);
  EXPECT_EQ(WordAt(h, 26), 0xC7D0);
  EXPECT_EQ(WordAt(h, 64), 16384);
  EXPECT_EQ(BytesAsText(h + 1, 11), std::string(11, '\0'));
  // Never named, never summed: rejected.
  EXPECT_FALSE(CheckAmsdosHeader(TKvBytes(h, AmsdosHeaderSize), 2, 16384));
  UpdateAmsdosChecksum(h);
  EXPECT_TRUE(CheckAmsdosHeader(TKvBytes(h, AmsdosHeaderSize), 2, 16384));
  // Once the header is summed, a different expected type or length still rejects it.
  EXPECT_FALSE(CheckAmsdosHeader(TKvBytes(h, AmsdosHeaderSize), 0, 16384));
  EXPECT_FALSE(CheckAmsdosHeader(TKvBytes(h, AmsdosHeaderSize), 2, 16336));
  // The check reads byte 66 along with the word at 64, so even with a fresh checksum the header no
  // longer matches length 16384.
  h[66] = 1;
  UpdateAmsdosChecksum(h);
  EXPECT_FALSE(CheckAmsdosHeader(TKvBytes(h, AmsdosHeaderSize), 2, 16384));
}

TEST(KvPlatformAmstradCPC, FileNames) {
  // Names become eight upper-case characters and a three-character extension, padded with spaces.
  // The path is dropped, outer spaces are trimmed and other characters become '-'. Only the last
  // dot starts the extension, so "Picture.Screen.scr" keeps "PICTURE-" from "PICTURE.SCREEN".
  struct {
    const char* Name;
    const char* Stored;
  } cases[] = {
      {"my pic.scr", "MY-PIC  SCR"},
      {"Picture.Screen.scr", "PICTURE-SCR"},
      {"noext", "NOEXT      "},
      {"c:\\dir\\a(1)%.pal", "A-1--   PAL"},
      {"  x.pph ", "X       PPH"},
      {"longfilename.extension", "LONGFILEEXT"},
  };
  for (const auto& c : cases) {
    // A fresh zeroed header for each case keeps a longer earlier name from showing through.
    uint8_t h[128] = {};
    SetAmsdosFileName(h, c.Name);
    EXPECT_EQ(BytesAsText(h + 1, 11), c.Stored) << c.Name;
  }
  // A stream stores its own name and a valid checksum; letters outside
  // ASCII take one place each.
  TKvAmstradCPCKitStream s;
  s.StoreFileName("\xC3\xA9t\xC3\xA9.kit");
  EXPECT_EQ(BytesAsText(s.Header() + 1, 11), "-T-     KIT");
  // The kit stream's header carries type 2 and length 32.
  EXPECT_TRUE(CheckAmsdosHeader(TKvBytes(s.Header(), AmsdosHeaderSize), 2, 32));
}

TEST(KvPlatformAmstradCPC, PalAndPphBodies) {
  TKvPalette256 hw, two;
  BuildCPCPalette(hw, ptCPCGateArray);
  two.AddStdRGB(hw.GetStdRGB(3));
  two.AddStdRGB(hw.GetStdRGB(24));
  // The 0xEE fill marks any byte the builder leaves untouched.
  std::vector<uint8_t> pal(239, 0xEE);
  // Byte 0 takes the mode and bytes 1 and 2 stay 0. Sixteen pens of 12 bytes each start at byte 3:
  // pen 0 comes from entry 3, pen 1 from entry 24, and unused pens are written as 0x40. The border
  // colour 0xFFFFFF fills bytes 195 to 206, and bytes 207 to 238 are cleared.
  BuildCPCPalFile(pal.data(), 1, hw, two, 0xFFFFFF);
  EXPECT_EQ(pal[0], 1);
  EXPECT_EQ(pal[1], 0);
  EXPECT_EQ(pal[2], 0);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 12; ++j) EXPECT_EQ(pal[3 + 12 * i + j], i == 0 ? 0x5C : i == 1 ? 0x4A : 0x40);
  for (int j = 0; j < 12; ++j) EXPECT_EQ(pal[195 + j], 0x4B);  // nearest to white: bright white
  for (int j = 207; j < 239; ++j) EXPECT_EQ(pal[j], 0);

  uint8_t pph[22];
  std::memset(pph, 0xEE, sizeof pph);
  // After the mode, width 384 and height 272 follow as little-endian words (0x0180 and 0x0110).
  // The two pens appear as their hw indices 3 and 24 at bytes 6 and 7.
  BuildCPCPphHeader(pph, 4, 384, 272, hw, two);
  const uint8_t head[] = {4, 0x80, 1, 0x10, 1, 1, 3, 24, 0, 0};
  EXPECT_EQ(BytesAsText(pph, 10), BytesAsText(head, 10));
  EXPECT_EQ(pph[21], 0);
  // A count of 5 gives 4 pens, while 3 is refused with EOSError.
  EXPECT_EQ(CPCPenCount(5), 4);
  EXPECT_THROW(CPCPenCount(3), EOSError);

  // A colour that is no hardware colour cannot become a pen.
  two.AddRGB(1, 2, 3);
  EXPECT_THROW(BuildCPCPalFile(pal.data(), 1, hw, two, 0), Exception);
}

TEST(KvPlatformAmstradCPC, PlusWords) {
  // Green takes bits 8 to 11 of the word, red bits 4 to 7 and blue bits 0 to 3.
  EXPECT_EQ(CPCPlusColorWord(15, 15, 15), 0x0FFF);
  EXPECT_EQ(CPCPlusColorWord(15, 0, 0), 0x00F0);
  EXPECT_EQ(CPCPlusColorWord(0, 15, 0), 0x0F00);
  EXPECT_EQ(CPCPlusWordColor(0x0FFF), StdRGBColor(255, 255, 255));
  EXPECT_EQ(CPCPlusWordColor(0x00F0), StdRGBColor(255, 0, 0));
  // Each nibble is scaled by 17, so 0x0123 gives red 2 × 17 = 34, green 17 and blue 51.
  EXPECT_EQ(CPCPlusWordColor(0x0123), StdRGBColor(34, 17, 51));
}

TEST(KvPlatformAmstradCPC, PixelBits) {
  uint8_t b = 0;
  // In mode 0 a byte holds two pixels with their bits interleaved. Pixel 0 with value 1 is 0x80
  // and pixel 1 with value 15 is 0x55. Rewriting pixel 0 with 14 replaces its 0x80 by 0x2A and
  // keeps pixel 1.
  PutCPCMode0Pixel(b, 0, 1);
  EXPECT_EQ(b, 0x80);
  PutCPCMode0Pixel(b, 1, 15);
  EXPECT_EQ(b, 0x80 | 0x55);
  PutCPCMode0Pixel(b, 0, 14);
  EXPECT_EQ(b, 0x2A | 0x55);
  EXPECT_EQ(GetCPCMode0Pixel(b, 0), 14);
  EXPECT_EQ(GetCPCMode0Pixel(b, 1), 15);
  b = 0;
  // In mode 1 four pixels share a byte: pixel 2 with value 3 is 0x22, and pixel 0 with value 2
  // adds 0x08.
  PutCPCMode1Pixel(b, 2, 3);
  EXPECT_EQ(b, 0x22);
  PutCPCMode1Pixel(b, 0, 2);
  EXPECT_EQ(b, 0x2A);
  EXPECT_EQ(GetCPCMode1Pixel(b, 0), 2);
  EXPECT_EQ(GetCPCMode1Pixel(b, 2), 3);
  EXPECT_EQ(GetCPCMode1Pixel(b, 3), 0);
  // A screen row starts at (y mod 8) × 2048 + (y div 8) × 80, so row 199 is 7 × 2048 + 24 × 80.
  EXPECT_EQ(CPCScrRowOffset(8), 80);
  EXPECT_EQ(CPCScrRowOffset(199), 7 * 2048 + 24 * 80);
  EXPECT_EQ(CPCOverscanRowOffset(127), 15920);
  EXPECT_EQ(CPCOverscanRowOffset(128), 16016);
  // This uses the same layout with 64-byte lines: row 255 is 7 × 2048 + 31 × 64 = 16320.
  EXPECT_EQ(CPCHgbRowOffset(8), 64);
  EXPECT_EQ(CPCHgbRowOffset(1), 2048);
  EXPECT_EQ(CPCHgbRowOffset(255), 16320);
}

}  // namespace
