// Palette files opened as pictures: their colours as swatches, ahead of the
// readings of another machine's screen that their size alone suggests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvTestHarness.h"
#include "importers/KvOpenPlatformPalette.h"

namespace {

const char* const kPaletteReader = "TKvPaletteFileEngine";

TKvTestBytes PaletteText(const std::string& AText) { return TKvTestBytes(AText.begin(), AText.end()); }

// A colour table: colour i is (i, 255 - i, 3 i) for ACount colours, then
// black; AFields: the count and transparency words after it, or none.
TKvTestBytes ActColorTable(int ACount, bool AFields) {
  TKvTestBytes t(768, 0);
  for (int i = 0; i < ACount; ++i) {
    t[3 * i] = static_cast<uint8_t>(i);
    t[3 * i + 1] = static_cast<uint8_t>(255 - i);
    t[3 * i + 2] = static_cast<uint8_t>(3 * i);
  }
  if (AFields) t.insert(t.end(), {0, static_cast<uint8_t>(ACount), 0xFF, 0xFF});
  return t;
}

TKvTestBytes RiffPaletteFile() {
  TKvTestBytes r = PaletteText("RIFF");
  r.insert(r.end(), {24, 0, 0, 0});
  for (char c : std::string("PAL data")) r.push_back(static_cast<uint8_t>(c));
  r.insert(r.end(), {12, 0, 0, 0, 0, 3, 2, 0, 10, 20, 30, 0, 40, 50, 60, 0});
  return r;
}

// A GIMP palette of ACount grays and reds, all different.
TKvTestBytes GimpPaletteFile(int ACount) {
  std::string t = "GIMP Palette\nName: test\n#\n";
  for (int i = 0; i < ACount; ++i)
    t += std::to_string(i % 256) + " " + std::to_string(i / 256 * 60) + " " + std::to_string(i % 256) + "\tc\n";
  return PaletteText(t);
}

TEST(KvOpenPlatformPalette, PaletteFilesOpenAsTheirColors) {
  const struct {
    const char* Name;
    TKvTestBytes File;
    TKvMatchFlags Flags;
    int Count;
    TKvStdRGBColor Last;  // the last colour
  } cases[] = {
      // The size of a ZX attribute screen, whose reading comes after.
      {"colors.pal", ActColorTable(256, false), mfExtension | mfSize, 256, StdRGBColor(255, 0, 253)},
      {"colors.act", ActColorTable(16, true), mfExtension | mfSize, 16, StdRGBColor(15, 240, 45)},
      {"colors.pal", PaletteText("JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n 250 251  252 \r\n"), mfHeader | mfExtension, 2,
       StdRGBColor(250, 251, 252)},
      {"colors.gpl", GimpPaletteFile(20), mfHeader | mfExtension, 20, StdRGBColor(19, 0, 19)},
      {"colors.pal", RiffPaletteFile(), mfHeader | mfExtension, 2, StdRGBColor(40, 50, 60)},
      {"many.gpl", GimpPaletteFile(300), mfHeader | mfExtension, 300, StdRGBColor(43, 60, 43)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Count));
    TKvProbe probe(c.Name, c.File);
    ASSERT_EQ(probe.Position(kPaletteReader), 0);
    TKvSourceEngine* e = probe.First();
    EXPECT_EQ(e->MatchFlags, c.Flags);
    EXPECT_EQ(e->Description, "Palette of " + std::to_string(c.Count) + " colors");
    auto b = e->Decode();
    ASSERT_EQ(e->Palette->Count, c.Count);
    // Swatches of 16 pixels, 16 a row: every colour once, the cells after
    // the last one in colour 0.
    EXPECT_EQ(b->Width, 16 * std::min(c.Count, 16));
    EXPECT_EQ(b->Height, 16 * ((c.Count + 15) / 16));
    EXPECT_EQ(b->BitCount, c.Count <= 256 ? 8 : 24);
    const int last = c.Count - 1;
    EXPECT_EQ(ShownColor(*b, 16 * (last % 16) + 15, 16 * (last / 16) + 15), c.Last);
    EXPECT_EQ(ShownColor(*b, 5, 7), e->Palette->GetStdRGB(0));
    if (c.Count > 16 && c.Count % 16) {
      EXPECT_EQ(ShownColor(*b, b->Width - 1, b->Height - 1), e->Palette->GetStdRGB(0));
    }
  }
}

TEST(KvOpenPlatformPalette, OtherFilesAreNoPalette) {
  const struct {
    const char* Name;
    TKvTestBytes File;
  } cases[] = {
      {"colors.scr", ActColorTable(256, false)},  // not a palette's name
      {"colors.pal", TKvTestBytes(767, 1)},
      {"colors.pal", TKvTestBytes(769, 1)},
      {"colors.pal", PaletteText("JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n")},  // fewer colours than it says
      {"colors.pal", PaletteText("JASC-PAL\r\n0100\r\n0\r\n")},
      {"colors.gpl", PaletteText("GIMP Palette\nName: none\n")},
      {"colors.pal", PaletteText("GIF89a\x01\x00\x01\x00")},  // a picture under a palette's name
      {"colors.pal", TKvTestBytes(5, 0)},
      {"colors.pal", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.File.size()));
    EXPECT_EQ(TKvProbe(c.Name, c.File).Position(kPaletteReader), -1);
  }
}

}  // namespace
