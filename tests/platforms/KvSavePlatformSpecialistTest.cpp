/*
 * Tests the Specialist save platform: its two registered modes, the fixed options that ignore size
 * changes, the palettes and candidate-list sizes for each palette mode, the column-ordered layout
 * of the black-and-white file, and the colour modes, which produce only a preview. Conversions
 * take a callback that sets the palette mode and then calls UpdatePalette, so that the palette
 * matches the mode before the picture is converted.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformSpecialist.h"
#include "KvTestHarness.h"

namespace {

const TKvDestEngineClass& Specialist() { return DestEngineClass<TKvSpecialistEngine>(); }
const TKvDestEngineClass& MX() { return DestEngineClass<TKvSpecialistMXEngine>(); }

TEST(KvSavePlatformSpecialist, RegisteredModesAndOptions) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf("Specialist");
  ASSERT_GE(p, 0);
  ASSERT_EQ(list.GetSubTypes(p).GetCount(), 2);
  EXPECT_EQ(list.GetSubTypes(p).GetString(0), "384x256");
  EXPECT_EQ(list.GetSubTypes(p).GetString(1), "384x256 MX");
  auto o = Specialist().Create()->CreateOptions();
  // The width and height are set to 100, yet the options keep 384x256, so the size is fixed.
  o->SetWidth(100);
  o->SetHeight(100);
  EXPECT_EQ(o->GetWidth(), 384);
  EXPECT_EQ(o->GetHeight(), 256);
  EXPECT_EQ(o->PaletteMode, pm8Colors);
  EXPECT_EQ(o->GetCellWidth(), 8);
  EXPECT_EQ(o->PixelAspect, pa0p92_1);
  EXPECT_EQ(MX().Create()->CreateOptions()->PaletteMode, pmColor);
  struct {
    TKvPaletteMode Mode;
    int Colors, Candidates;
  } cases[] = {{pmGray, 4, 10}, {pm5Colors, 5, 5}, {pm8Colors, 8, 8}, {pmColor, 16, 136}};
  TKvPalette256 pal;
  for (auto& c : cases) {
    BuildSpecialistPalette(pal, c.Mode);
    EXPECT_EQ(pal.Count, c.Colors) << c.Mode;
    EXPECT_EQ(TKvSpecialistColorPaletteList(pal, c.Mode).GetCount(), c.Candidates) << c.Mode;
  }
  BuildSpecialistPalette(pal, pmBlackWhite);
  EXPECT_EQ(pal.Count, 2);
  // Modes outside the supported set make both the palette builder and the candidate list raise
  // EOSError.
  EXPECT_THROW(BuildSpecialistPalette(pal, pmGrayGreen), EOSError);
  EXPECT_THROW(TKvSpecialistColorPaletteList(pal, pmBlackWhite), EOSError);
}

TEST(KvSavePlatformSpecialist, BlackWhiteFileColumnByColumn) {
  // Row 0: pixels 8..15 white, the rest black.
  auto pic = SolidPicture(384, 256, 0);
  // Pixels 8..15 fill the second byte column of row 0.
  for (int x = 8; x < 16; ++x) *pic->GetPixelPtr(x, 0) = 0xFFFFFFFF;
  auto r = ConvertPicture(Specialist(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmBlackWhite);
    o.UpdatePalette();
    // Error diffusion is turned off so that the black and white pixels come out unchanged.
    o.SetErrorDiffusion(0);
  });
  ASSERT_EQ(r.Streams->GetCount(), 1);
  EXPECT_EQ(r.Streams->GetExtension(0), "sps");
  // 384 / 8 = 48 byte columns times 256 rows gives 12288 bytes.
  ASSERT_EQ(r.Size(0), 12288);
  // Bytes are stored column by column, 256 to a column, one per row. Row 0 of column 1 is
  // therefore byte 256, and row 1 of columns 0 and 1 are bytes 1 and 257.
  EXPECT_EQ(r.Bytes(0)[256], 0xFF);
  EXPECT_EQ(r.Bytes(0)[0], 0);
  EXPECT_EQ(r.Bytes(0)[1], 0);
  EXPECT_EQ(r.Bytes(0)[257], 0);
}

TEST(KvSavePlatformSpecialist, ColourModesGivePreviewOnly) {
  auto pic = GradientPicture(384, 16, 8);
  auto r = ConvertPicture(Specialist(), *pic);
  // The default colour mode writes no file stream, only a preview.
  EXPECT_EQ(r.Streams, nullptr);
  ASSERT_NE(r.Preview, nullptr);
  // "5 colors": black paper (4) with one colour in every cell.
  auto five = ConvertPicture(Specialist(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pm5Colors);
    o.UpdatePalette();
  });
  // In every 8-pixel cell of each row, any pixel that is not black paper (index 4) must share one
  // index.
  for (int y = 0; y < 16; ++y)
    for (int cx = 0; cx < 48; ++cx) {
      int other = -1;
      for (int x = cx * 8; x < cx * 8 + 8; ++x) {
        const int v = five.Preview->GetPixel(x, y);
        if (v == 4) continue;
        ASSERT_TRUE(other < 0 || other == v) << cx << "," << y;
        other = v;
      }
    }
  auto gray = ConvertPicture(MX(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmGray);
    o.UpdatePalette();
  });
  EXPECT_EQ(gray.Streams, nullptr);
  // Gray mode builds 4 colours, so every preview index stays below 4.
  for (int x = 0; x < 384; ++x) ASSERT_LT(gray.Preview->GetPixel(x, 5), 4);
}

}  // namespace
