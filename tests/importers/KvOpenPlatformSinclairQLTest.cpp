/*
 * Tests the Sinclair QL importers: raw 32 KB screens read as mode 4 or mode 8, and PIC files with
 * a header in modes 16, 32 and 33. DrawnScreen packs a test scene into screen bytes by hand, so
 * QLScreenModeOf is checked against bytes that no saver wrote. PicFile and the round trips use the
 * platform's own header and save code. Each TKvProbe matches a name and some bytes, then reports
 * every engine's flags and its place in the offered list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KvTestHarness.h"
#include "importers/KvOpenPlatformSinclairQL.h"
#include "platforms/KvPlatformSinclairQL.h"
#include "platforms/KvSavePlatformSinclairQL.h"

namespace {

const char* const kQL4 = "KvOpenPlatformSinclairQL::TKvSinclairQL4Engine";
const char* const kQL8 = "KvOpenPlatformSinclairQL::TKvSinclairQL8Engine";
const char* const kPic = "KvOpenPlatformSinclairQL::TKvSinclairQLPICEngine";

// Sizes the whole file from width, height and mode but fills in only the header, so the pixel
// bytes stay zero until a test sets them.
std::vector<uint8_t> PicFile(int W, int H, int AMode) {
  std::vector<uint8_t> f(static_cast<size_t>(QLPicFileSize(W, H, AMode)), 0);
  InitQLPicHeader(f.data(), W, H, AMode);
  return f;
}

// A screen drawn in mode 4 (4 pens) or mode 8 (8 pens, flash bits clear).
std::vector<uint8_t> DrawnScreen(int AMode) {
  // Every row takes 128 bytes in both modes (512 / 8 × 2 or 256 / 4 × 2), so 256 rows fill the
  // screen exactly.
  std::vector<uint8_t> s(QLScreenSize, 0);
  const int width = AMode == 4 ? 512 : 256;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < width; ++x) {
      const int pen = DrawnScenePen(x, y, width, 256, AMode == 4 ? 4 : 8);
      if (AMode == 4) {
        // Mode 4 keeps 8 pixels in a byte pair: pen bit 0 goes in the first byte and bit 1 in the
        // second, with the leftmost pixel in bit 7. For example, x = 10 lands in bytes 2 and 3 at
        // bit 5.
        const size_t p = static_cast<size_t>(y * 128 + 2 * (x / 8));
        const int bit = 7 - x % 8;
        s[p] |= static_cast<uint8_t>((pen & 1) << bit);
        s[p + 1] |= static_cast<uint8_t>((pen >> 1) << bit);
      } else {
        // Mode 8 keeps 4 pixels in a byte pair. For x = 5 this gives bytes 2 and 3 with m = 5: pen
        // bit 1 goes to bit 5 of the first byte, and bits 2 and 0 go to bits 5 and 4 of the
        // second. Bit m - 1 of the first byte is never set.
        const size_t p = static_cast<size_t>(y * 128 + 2 * (x / 4));
        const int m = 7 - 2 * (x % 4);
        s[p] |= static_cast<uint8_t>(((pen >> 1) & 1) << m);
        s[p + 1] |= static_cast<uint8_t>(((pen >> 2) << m) | ((pen & 1) << (m - 1)));
      }
    }
  return s;
}

TEST(KvOpenPlatformSinclairQL, TheFlashBitsTellTheMode) {
  const std::vector<uint8_t> mode4 = DrawnScreen(4), mode8 = DrawnScreen(8);
  // A mode 4 scene must read as 4 and a mode 8 scene as 8, while an all-zero screen reads as 0, so
  // blank bytes tell no mode.
  EXPECT_EQ(KvOpenPlatformSinclairQL::QLScreenModeOf(TKvBytes(mode4.data(), QLScreenSize)), 4);
  EXPECT_EQ(KvOpenPlatformSinclairQL::QLScreenModeOf(TKvBytes(mode8.data(), QLScreenSize)), 8);
  const std::vector<uint8_t> blank(QLScreenSize, 0);
  EXPECT_EQ(KvOpenPlatformSinclairQL::QLScreenModeOf(TKvBytes(blank.data(), QLScreenSize)), 0);
  // The mode the bytes tell comes first, before the other 32 KB formats'
  // readings of the same bytes too, whatever the name; the other mode stays
  // on offer (named in the machine's manner, right after it).
  for (const char* name : {"pic_scr", "pic.scr", "pic.dat"}) {
    SCOPED_TRACE(name);
    const TKvProbe p4(name, mode4), p8(name, mode8);
    EXPECT_EQ(p4.Position(kQL4), 0);
    EXPECT_GT(p4.Position(kQL8), 0);
    EXPECT_EQ(p8.Position(kQL8), 0);
    EXPECT_GT(p8.Position(kQL4), 0);
  }
  // With the underscore name, the mode the bytes tell comes first and the other mode follows at
  // position 1, ahead of every other 32 KB reading.
  EXPECT_EQ(TKvProbe("pic_scr", mode8).Position(kQL4), 1);
}

TEST(KvOpenPlatformSinclairQL, MatchAndBadInput) {
  // Mode 4 first; the other 32 KB readings by size follow (in unit order),
  // mode 8 after them.
  TKvProbe scr4("a.scr4", std::vector<uint8_t>(32768, 0));
  // The extension adds 2 to the flags: the reading it names gets 10, against 8 for a match by size
  // alone.
  EXPECT_EQ(scr4.Flags(kQL4), 10);
  EXPECT_EQ(scr4.Flags(kQL8), 8);
  EXPECT_EQ(scr4.Position(kQL4), 0);
  EXPECT_GT(scr4.Position(kQL8), 1);
  // Every engine between the two QL readings matched by size alone, with flags 8.
  for (int i = 1; i < scr4.Position(kQL8); ++i) EXPECT_EQ(scr4.List->GetEngine(i)->MatchFlags, 8) << i;
  EXPECT_EQ(TKvProbe("a.qs8", std::vector<uint8_t>(32768, 0)).Flags(kQL8), 10);
  // Named as the machine names files: the extension after an underscore.
  for (const char* name : {"pic_scr", "PIC_SCR", "a.b_scr"}) {
    TKvProbe qdos(name, std::vector<uint8_t>(32768, 0));
    EXPECT_EQ(qdos.Position(kQL4), 0) << name;
    EXPECT_EQ(qdos.Flags(kQL4), 10) << name;
    EXPECT_EQ(qdos.Position(kQL8), 1) << name;
  }
  // An underscore with nothing before it, a further extension after it, or no separator at all
  // leaves only the size match.
  for (const char* name : {"_scr", "pic_scr.bin", "picscr"})
    EXPECT_EQ(TKvProbe(name, std::vector<uint8_t>(32768, 0)).Flags(kQL4), 8) << name;
  auto pic = PicFile(8, 4, 16);
  TKvProbe good("a.pic", pic);
  EXPECT_EQ(good.Flags(kPic), 11);
  EXPECT_EQ(good.Position(kPic), 0);
  EXPECT_EQ(TKvProbe("a.bin", pic).Flags(kPic), 9);
  auto longer = pic;
  longer.push_back(0);
  auto shorter = pic;
  shorter.pop_back();
  // Byte 8 holds the mode, so a mode 32 file relabelled as 34 must be rejected.
  auto mode34 = PicFile(8, 4, 32);
  mode34[8] = 34;
  auto row = pic;
  row[7] = 9;
  auto huge = pic;  // 65535 x 65535 in a file of 42 bytes
  for (int i = 2; i < 8; ++i) huge[i] = 0xFF;
  for (auto* bad : {&longer, &shorter, &mode34, &row, &huge}) EXPECT_EQ(TKvProbe("a.pic", *bad).Flags(kPic), 0);
  // Any size short of a full screen gives no QL or PIC reading at all; 32767 is one byte short.
  for (size_t n : {0u, 10u, 32767u}) {
    TKvProbe p("a.scr4", std::vector<uint8_t>(n, 0));
    EXPECT_EQ(p.Flags(kQL4) + p.Flags(kQL8) + p.Flags(kPic), 0);
  }
}

TEST(KvOpenPlatformSinclairQL, SixteenBitPixels) {
  auto f = PicFile(2, 1, 32);
  // Two bytes per pixel: 1F 00 must decode to pure blue and 00 F8 to pure red, which pins the byte
  // order the decoder reads.
  f[10] = 0x1F;
  f[11] = 0x00;
  f[12] = 0x00;
  f[13] = 0xF8;
  TKvProbe p32("a.pic", f);
  ASSERT_NE(p32.Find(kPic), nullptr);
  EXPECT_EQ(p32.Find(kPic)->Description, "Sinclair QL 2x1x16 mode 32 image");
  auto b = p32.Find(kPic)->Decode();
  EXPECT_EQ(b->GetPixelStdRGB(0, 0), StdRGBColor(0, 0, 255));
  EXPECT_EQ(b->GetPixelStdRGB(1, 0), StdRGBColor(255, 0, 0));
  auto g = PicFile(1, 1, 33);
  // A single set low bit in mode 33 must give a dim gray (4, 4, 4) rather than black.
  g[11] = 0x01;
  TKvProbe p33("a.pic", g);
  EXPECT_EQ(p33.Find(kPic)->Decode()->GetPixelStdRGB(0, 0), StdRGBColor(4, 4, 4));
}

// Colour differences always count, while index differences count only when AIndexes is set;
// RoundTrip sets it only for the mode 16 case.
int CountColorAndIndexDiffs(TKvBitmap& A, TKvBitmap& B, bool AIndexes) {
  return CountColorDiffs(A, B) + (AIndexes ? CountIndexDiffs(A, B) : 0);
}

TEST(KvOpenPlatformSinclairQL, RoundTrip) {
  struct {
    const TKvDestEngineClass* Class;
    int W, H;
    TKvPaletteMode Mode;
    const char* Name;
    const char* Importer;
    bool Indexes;
  } cases[] = {
      {&DestEngineClass<TKvSinclairQL4Engine>(), 512, 256, pmBlackWhite, "p.scr4", kQL4, false},
      {&DestEngineClass<TKvSinclairQL4Engine>(), 512, 256, pmGrayGreen, "p.scr4", kQL4, false},
      {&DestEngineClass<TKvSinclairQL4Engine>(), 512, 256, pmGrayRed, "p.scr4", kQL4, false},
      {&DestEngineClass<TKvSinclairQL4Engine>(), 512, 256, pmColor, "p.scr4", kQL4, false},
      {&DestEngineClass<TKvSinclairQL8Engine>(), 256, 256, pmColor, "p.scr8", kQL8, false},
      {&DestEngineClass<TKvSinclairQL16Engine>(), 40, 24, pmColor, "p.pic", kPic, true},
      {&DestEngineClass<TKvSinclairQL32Engine>(), 40, 24, pmColor, "p.pic", kPic, false},
      {&DestEngineClass<TKvSinclairQL33Engine>(), 40, 24, pmColor, "p.pic", kPic, false},
  };
  for (auto& c : cases) {
    // Each saver's output is reopened under its own extension. The first offered engine must be
    // the matching importer, and its decode must equal the saver's preview in size and colours.
    auto pic = GradientPicture(c.W, c.H, 6);
    auto r = ConvertPicture(*c.Class, *pic, [&](TKvDestEngineOptions& o) {
      o.SetPaletteMode(c.Mode);
      o.UpdatePalette();
    });
    // Only stream 0 of the conversion result is probed.
    TKvProbe probe(c.Name, std::vector<uint8_t>(r.Bytes(0), r.Bytes(0) + r.Size(0)));
    ASSERT_GT(probe.List->GetCount(), 0);
    ASSERT_EQ(probe.Classes()[0], c.Importer) << c.Name << " " << c.Mode;
    auto b = probe.List->GetEngine(0)->Decode();
    ASSERT_EQ(b->Width, r.Preview->Width);
    ASSERT_EQ(b->Height, r.Preview->Height);
    EXPECT_EQ(CountColorAndIndexDiffs(*b, *r.Preview, c.Indexes), 0) << c.Name << " " << c.Mode;
  }
}

}  // namespace
