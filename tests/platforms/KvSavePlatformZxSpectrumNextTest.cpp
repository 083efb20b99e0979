/*
 * Tests the ZX Spectrum Next NXI writer: how colours on the 3-3-3 cube are packed into palette
 * words, the palettes a conversion writes, and the mode's options and panel. Files are read back
 * as a 512-byte block of 256 little-endian palette words, followed by one byte per pixel of the
 * 256x192 screen. NthWord reads the palette block, and pixel bytes are compared either with the
 * preview or with the palette word of the preview's colour. The RGB332 type also produces a raw
 * SL2 stream, which must equal the pixel part of the NXI file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformZxSpectrumNext.h"
#include "KvTestHarness.h"

namespace {

// Engine class of the single Next mode, used by every test here.
const TKvDestEngineClass& Next() { return DestEngineClass<TKvZxSpectrumNextNxiEngine>(); }

// Reads the little-endian word at word index AIndex, made of bytes 2 * AIndex and 2 * AIndex + 1.
uint16_t NthWord(const uint8_t* AData, int AIndex) {
  return static_cast<uint16_t>(AData[2 * AIndex] | (AData[2 * AIndex + 1] << 8));
}

TEST(KvSavePlatformZxSpectrumNext, PaletteFillersAndWords) {
  TKvPalette256 p;
  FillNextRGB332Palette(p);
  ASSERT_EQ(p.Count, 256);
  // A 3-3-3 bit colour cube; NextPaletteWord packs colours that lie on it.
  const auto cube = TKvPaletteRGB::CreateBits(3, 3, 3, false);
  // Entry n is the colour of pixel byte n, so its word starts with n; blue's
  // low bit (set for the levels 3 and 5) goes to bit 8.
  struct {
    int Entry;
    uint16_t Word;
  } cases[] = {{0, 0x0000}, {1, 0x0101}, {2, 0x0102}, {3, 0x0103}, {0x1C, 0x001C}, {255, 0x01FF}};
  for (auto& c : cases) EXPECT_EQ(NextPaletteWord(*cube, p.GetStdRGB(c.Entry)), c.Word) << c.Entry;
  // For every entry the low byte is the entry's own index, and bit 8 is set exactly when the low
  // two bits are non-zero. For example, 1 gives 0x0101 and 0x1C gives 0x001C.
  for (int n = 0; n < 256; ++n) ASSERT_EQ(NextPaletteWord(*cube, p.GetStdRGB(n)), n | ((n & 3) ? 0x100 : 0)) << n;
  EXPECT_EQ(p.GetStdRGB(2), StdRGBColor(0, 0, 182));
  FillNextRGB332GrayPalette(p);
  ASSERT_EQ(p.Count, 4);
  EXPECT_EQ(p.GetStdRGB(1), StdRGBColor(109, 109, 109));
  FillNextRGB333GrayPalette(p);
  ASSERT_EQ(p.Count, 8);
  EXPECT_EQ(p.GetStdRGB(1), StdRGBColor(36, 36, 36));
  // (1, 0, 0) is not a colour on the cube, so packing it throws rather than rounding.
  EXPECT_THROW(NextPaletteWord(*cube, StdRGBColor(1, 0, 0)), Exception);
}

TEST(KvSavePlatformZxSpectrumNext, DefaultFileHoldsTheChosenColours) {
  // A picture of fewer rows fills the top of the screen.
  auto pic = GradientPicture(256, 32, 2);
  // 49664 = 512 palette bytes + 256 x 192 pixel bytes, so the file still holds all 192 rows for a
  // 32-row picture.
  auto r = ConvertPicture(Next(), *pic);
  ASSERT_EQ(r.Streams->GetCount(), 1);
  EXPECT_EQ(r.Streams->GetExtension(0), "nxi");
  ASSERT_EQ(r.Size(0), 49664);
  const TKvPalette256& pal = *r.Options->GetPalette();
  ASSERT_GT(pal.Count, 16);
  ASSERT_LE(pal.Count, 256);
  const auto cube = TKvPaletteRGB::CreateBits(3, 3, 3, false);
  // Each chosen colour's word sits at its palette index. Every word past Count must be zero, which
  // gives 512 - 2 * Count zero bytes.
  for (int i = 0; i < pal.Count; ++i) ASSERT_EQ(NthWord(r.Bytes(0), i), NextPaletteWord(*cube, pal.GetStdRGB(i))) << i;
  EXPECT_EQ(std::count(r.Bytes(0) + 2 * pal.Count, r.Bytes(0) + 512, 0), 512 - 2 * pal.Count);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 256; ++x) ASSERT_EQ(r.Bytes(0)[512 + y * 256 + x], r.Preview->GetPixel(x, y)) << x << " " << y;
}

TEST(KvSavePlatformZxSpectrumNext, FixedRRRGGGBBPalette) {
  auto pic = GradientPicture(256, 192, 3);
  struct {
    TKvPaletteMode Mode;
    std::set<int> Only;  // empty: any byte
  } cases[] = {{pmBlackWhite, {0, 255}}, {pmGray, {0, 109, 182, 255}}, {pmColor, {}}};
  for (auto& c : cases) {
    auto r = ConvertPicture(Next(), *pic, [&](TKvDestEngineOptions& o) {
      o.SetPaletteType(ptRGB332);
      o.SetPaletteMode(c.Mode);
    });
    ASSERT_EQ(r.Streams->GetCount(), 2);
    EXPECT_EQ(r.Streams->GetExtension(0), "sl2");
    EXPECT_EQ(r.Streams->GetExtension(1), "nxi");
    ASSERT_EQ(r.Size(0), 49152);
    ASSERT_EQ(r.Size(1), 49664);
    // The SL2 stream is exactly the NXI file without its 512-byte palette block.
    EXPECT_EQ(std::memcmp(r.Bytes(0), r.Bytes(1) + 512, 49152), 0);
    // The palette block is the same in every mode.
    EXPECT_EQ(NthWord(r.Bytes(1), 1), 0x0101);
    EXPECT_EQ(NthWord(r.Bytes(1), 2), 0x0102);
    EXPECT_EQ(r.Bytes(1)[510], 0xFF);
    EXPECT_EQ(r.Bytes(1)[511], 0x01);
    // The colour case asks only for more than 16 distinct bytes, not for an exact set.
    std::set<int> used(r.Bytes(0), r.Bytes(0) + 49152);
    if (c.Only.empty()) {
      EXPECT_GT(used.size(), 16u);
    } else {
      EXPECT_EQ(used, c.Only) << int(c.Mode);
    }
  }
}

TEST(KvSavePlatformZxSpectrumNext, GrayAndBlackWhiteOnTheCube) {
  auto pic = GradientPicture(256, 32, 4);
  // Gray mode on the default RGB333 type must choose only colours with equal channels.
  auto g = ConvertPicture(Next(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
  const TKvPalette256& pal = *g.Options->GetPalette();
  ASSERT_GE(pal.Count, 2);
  for (int i = 0; i < pal.Count; ++i) {
    const TKvStdRGBColor c = pal.GetStdRGB(i);
    EXPECT_TRUE(c.R == c.G && c.G == c.B) << i;
  }
  auto bw = ConvertPicture(Next(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmBlackWhite); });
  // Black and white gives two entries: the zero word at index 0 and 0x01FF at index 1.
  EXPECT_EQ(NthWord(bw.Bytes(0), 0), 0x0000);
  EXPECT_EQ(NthWord(bw.Bytes(0), 1), 0x01FF);
  std::set<int> used(bw.Bytes(0) + 512, bw.Bytes(0) + 49664);  // the unused part stays 0
  EXPECT_EQ(used, (std::set<int>{0, 1}));
}

// A fixed palette that leaves no room for the grays merges them to two
// colours; the file stores the indexes the preview shows.
TEST(KvSavePlatformZxSpectrumNext, MergedGraysKeepFileAndPreviewAlike) {
  auto pic = GradientPicture(256, 16, 6);
  auto r = ConvertPicture(Next(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmGray);
    TKvPalette256 fixed;
    const auto cube = TKvPaletteRGB::CreateBits(3, 3, 3, false);
    // Collects the first 255 non-gray colours of the cube. The cube has 512 colours and only 8 of
    // them are gray, so Count reaches 255 and the loop ends.
    for (int i = 0; fixed.Count < 255; ++i) {
      const TKvStdRGBColor c = cube->GetStdRGB(i);
      if (c.R != c.G || c.G != c.B) fixed.AddStdRGB(c);
    }
    o.SetFixedPalette(&fixed);
  });
  const TKvPalette256& pal = *r.Options->GetPalette();
  ASSERT_LE(pal.Count, 256);
  const auto cube = TKvPaletteRGB::CreateBits(3, 3, 3, false);
  std::set<int> used;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x) {
      const int v = r.Bytes(0)[512 + y * 256 + x];
      used.insert(v);
      // Each file index must name the same colour, word for word, as the preview pixel, even after
      // the grays were merged.
      ASSERT_EQ(NthWord(r.Bytes(0), v), NextPaletteWord(*cube, r.Preview->Palette->GetStdRGB(r.Preview->GetPixel(x, y))))
          << x << " " << y;
    }
  EXPECT_EQ(used.size(), 2u);
  // The two merged colours are not at indexes 0 and 1 of the resulting palette.
  EXPECT_NE(used, (std::set<int>{0, 1}));
}

TEST(KvSavePlatformZxSpectrumNext, UnknownModeIsRefused) {
  auto pic = GradientPicture(16, 16, 5);
  for (TKvPaletteType type : {ptRGB333, ptRGB332}) {
    try {
      ConvertPicture(Next(), *pic, [&](TKvDestEngineOptions& o) {
        o.SetPaletteType(type);
        // Both palette types must raise EOSError with code 87 for pmGrayGreen instead of
        // converting.
        o.SetPaletteMode(pmGrayGreen);
      });
      ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, 87u);
    }
  }
}

TEST(KvSavePlatformZxSpectrumNext, ModeOptionsAndPanel) {
  InitializePlatforms();
  TKvDestEngineList& l = DestEngineList();
  const int next = l.IndexOf("ZX Spectrum Next");
  ASSERT_GE(next, 0);
  // The Next platform offers the single mode 256x192x8.
  ASSERT_EQ(l.GetSubTypes(next).GetCount(), 1);
  EXPECT_EQ(l.GetSubTypes(next).GetString(0), "256x192x8");

  auto e = Next().Create();
  auto o = e->CreateOptions();
  EXPECT_EQ(o->PaletteType, ptRGB333);
  EXPECT_EQ(o->PaletteMode, pmColor);
  EXPECT_EQ(o->GetWidth(), 256);
  // The RGB333 hardware palette holds all 512 colours of the cube.
  EXPECT_EQ(o->GetHardwarePalette()->GetCount(), 512);
  auto ui = e->CreateUI(o.get());
  auto& panel = dynamic_cast<TKvDestEngineUIEx&>(*ui);
  using K = TKvPanelSectionKind;
  std::vector<K> kinds;
  for (auto& s : panel.GetSections()) kinds.push_back(s.Kind);
  // Unlike ZX Evolution, there is no Dimension section, so the palette type combo is section 2 and
  // the mode set is section 3.
  EXPECT_EQ(kinds, (std::vector<K>{K::Position, K::PaletteSeparator, K::CustomPaletteComboBox, K::PaletteMode,
                                   K::DestPalette, K::FixedPalette, K::Dithering}));
  EXPECT_EQ(panel.GetSections()[2].Items, (std::vector<int>{ptRGB332, ptRGB333}));
  EXPECT_EQ(panel.GetSections()[3].Set, PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom).Bits);
  EXPECT_FALSE(panel.CanEditPalette());
  // Editing is possible only in the custom mode. There the edited palette is the 512-colour
  // hardware palette itself, shown in 32 columns.
  o->SetPaletteMode(pmCustom);
  EXPECT_TRUE(panel.CanEditPalette());
  TKvPalette256 scratch;
  int columns = 0;
  EXPECT_EQ(panel.GetEditedPalette(scratch, columns), o->GetHardwarePalette());
  EXPECT_EQ(columns, 32);
  // The fixed palette kind has no hardware palette to pick colours from.
  o->SetPaletteType(ptRGB332);
  o->Changed();
  EXPECT_FALSE(panel.CanEditPalette());
  // After Changed() the options hold the fixed 256-entry RGB332 palette.
  EXPECT_EQ(o->GetPalette()->Count, 256);
}

}  // namespace
