/*
 * Checks the PMD 85 converter and its ColorAce mode: registration, default options, palette
 * building and the ColorAce colour-code round trip, where the screen classes put pixel and
 * attribute bits, and the files written for standard, E-type, black/white and ColorAce pictures. A
 * screen row takes 64 bytes. Its first 48 bytes each hold six pixels in the low six bits and a
 * two-bit attribute in the top two, and TailsClear checks that the other 16 stay zero. A panel
 * test ties the custom colour rows to the palette-kind list.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformPMD85.h"
#include "KvTestHarness.h"

namespace {

const TKvDestEngineClass& PMD85() { return DestEngineClass<TKvPMD85Engine>(); }
const TKvDestEngineClass& ColorAce() { return DestEngineClass<TKvPMD85CAEngine>(); }

// Bytes 48 to 63 of every row are never written.
bool TailsClear(const uint8_t* AData) {
  // 256 rows of 64 bytes make up the whole 16384-byte file.
  for (int y = 0; y < 256; ++y)
    for (int j = 48; j < 64; ++j)
      if (AData[y * 64 + j] != 0) return false;
  return true;
}

TEST(KvSavePlatformPMD85, RegisteredAndPalettes) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf("PMD 85");
  ASSERT_GE(p, 0);
  ASSERT_EQ(list.GetSubTypes(p).GetCount(), 2);
  EXPECT_EQ(list.GetSubTypes(p).GetString(0), "288x256x2");
  EXPECT_EQ(list.GetSubTypes(p).GetString(1), "288x256x2 ColorAce");
  auto o = PMD85().Create()->CreateOptions();
  EXPECT_EQ(o->GetCellWidth(), 6);
  EXPECT_EQ(o->PaletteType, ptPMD85A);
  EXPECT_EQ(o->GetPalette()->Count, 3);
  EXPECT_EQ(ColorAce().Create()->CreateOptions()->ErrorDiffusion, 60);
  TKvPalette256 pal;
  BuildPMD85Palette(o.get(), pal, ptPMD85GCustom);
  ASSERT_EQ(pal.Count, 5);
  EXPECT_EQ(pal.GetStdRGB(2), StdRGBColor(0, 255, 255));
  BuildPMD85Palette(nullptr, pal, ptPMD85F);
  EXPECT_EQ(pal.GetStdRGB(4), StdRGBColor(160, 0, 0));
  EXPECT_THROW(BuildPMD85Palette(nullptr, pal, ptPMD85H), EOSError);
  // The reading rule gives back every colour the converter writes.
  for (int c = 1; c < 8; ++c) {
    // The code's low two bits go into bits 6-7 of the even-row byte and the next two into the
    // odd-row byte; decoding both must give the colour back.
    const int code = ColorAceCode(c);
    EXPECT_EQ(DecodeColorAceColor(static_cast<uint8_t>(code << 6), static_cast<uint8_t>((code >> 2) << 6)), c) << c;
  }
}

TEST(KvSavePlatformPMD85, ScreenLayoutAndMirror) {
  std::vector<uint8_t> d(16384, 0);
  TKvPMD85Screen s(288, 256, d.data());
  // x = 7 is byte 1 (7 / 6), bit 1 (7 % 6), so the byte becomes 0x02.
  s.SetPixel(7, 2, 1);
  EXPECT_EQ(d[2 * 64 + 1], 0x02);
  // The attribute goes into bits 6 and 7 without touching the pixel bits.
  s.SetAttr(1, 2, 3);
  EXPECT_EQ(d[2 * 64 + 1], 0xC2);
  s.MirrorX = true;
  // Mirrored, x = 0 becomes physical column 287: byte 47, bit 5.
  s.SetPixel(0, 3, 1);
  EXPECT_EQ(d[3 * 64 + 47], 0x20);
  s.SetAttr(0, 3, 2);
  EXPECT_EQ(d[3 * 64 + 47], 0xA0);
  std::vector<uint8_t> c(16384, 0);
  TKvPMD85CAScreen ca(288, 256, c.data());
  ca.SetAttr(3, 1, 8);  // cyan: 0 in the even row, 2 in the odd row
  // A ColorAce cell row covers screen rows 2 and 3, with one part of the colour in each.
  EXPECT_EQ(c[2 * 64 + 3], 0x00);
  EXPECT_EQ(c[3 * 64 + 3], 0x80);
}

TEST(KvSavePlatformPMD85, StandardColourAndBlackWhite) {
  auto pic = GradientPicture(288, 64, 3);
  auto r = ConvertPicture(PMD85(), *pic);
  ASSERT_EQ(r.Streams->GetCount(), 1);
  EXPECT_EQ(r.Streams->GetExtension(0), "85A");
  ASSERT_EQ(r.Size(0), 16384);
  EXPECT_TRUE(TailsClear(r.Bytes(0)));
  std::set<int> attrs;
  for (int y = 0; y < 64; ++y)
    for (int j = 0; j < 48; ++j) attrs.insert(r.Bytes(0)[y * 64 + j] >> 6);
  // Across the picture's 64 rows the standard palette leaves bit 7 clear in every cell.
  for (int a : attrs) EXPECT_LE(a, 1);
  auto bw = ConvertPicture(PMD85(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmBlackWhite); });
  // Black/white clears the attribute bits in all 256 rows, including those below the 64-row
  // picture.
  for (int y = 0; y < 256; ++y)
    for (int j = 0; j < 48; ++j) ASSERT_EQ(bw.Bytes(0)[y * 64 + j] >> 6, 0);
  auto e = ConvertPicture(PMD85(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteType(ptPMD85E);
    o.UpdatePalette();
  });
  EXPECT_EQ(e.Streams->GetExtension(0), "85E");
  // No colour is near white: every attribute becomes 3.
  auto ebw = ConvertPicture(PMD85(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteType(ptPMD85E);
    o.SetPaletteMode(pmBlackWhite);
    o.UpdatePalette();
  });
  EXPECT_EQ(ebw.Bytes(0)[0] >> 6, (4 - 1) & 3);
  EXPECT_TRUE(TailsClear(ebw.Bytes(0)));
  EXPECT_THROW(ConvertPicture(PMD85(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); }), EOSError);
}

TEST(KvSavePlatformPMD85, ColorAceCyan) {
  auto pic = SolidPicture(288, 16, 0x50FFFF);
  auto r = ConvertPicture(ColorAce(), *pic);
  EXPECT_EQ(r.Streams->GetExtension(0), "85H");
  // Solid cyan maps to preview index 5. All six pixels of every cell are set, and the odd row
  // carries attribute 2 (0x80).
  EXPECT_EQ(r.Preview->GetPixel(10, 10), 5);
  EXPECT_EQ(r.Bytes(0)[0], 0x3F);
  EXPECT_EQ(r.Bytes(0)[64], 0x80 | 0x3F);
  EXPECT_TRUE(TailsClear(r.Bytes(0)));
}

TEST(KvSavePlatformPMD85, CustomColourRows) {
  auto engine = PMD85().Create();
  auto o = engine->CreateOptions();
  auto ui = engine->CreateUI(o.get());
  auto& panel = dynamic_cast<TKvDestEngineUIEx&>(*ui);
  // c holds the control values, and StoreOptions copies them into the options.
  TKvPanelControlState c(panel);
  // The four rows follow the kind list: enabled only on "Custom" (item 6).
  std::vector<TKvControlId> rows;
  // Each OwnColorBox section contributes caption, control and button ids in that order. Four
  // sections give 12 ids, and rows[3 * k + 1] is the colour control of row k.
  for (size_t i = 0; i < panel.GetSections().size(); ++i)
    if (panel.GetSections()[i].Kind == TKvPanelSectionKind::OwnColorBox)
      for (int part : {opCaption, opControl, opButton}) rows.push_back(OwnControl(static_cast<int>(i), part));
  ASSERT_EQ(rows.size(), 12u);
  // The second row's colour control starts at cyan.
  EXPECT_EQ(c.GetColor(rows[4]), 0x00FFFFu);
  for (TKvControlId id : rows) EXPECT_FALSE(c.GetEnabled(id)) << id;
  c.SetColor(rows[1], 0x102030);
  // store copies the panel state into the options inside one BeginUpdate/EndUpdate pair.
  auto store = [&]() {
    o->BeginUpdate();
    panel.StoreOptions(c);
    o->EndUpdate();
  };
  store();
  // While the rows are disabled, the edited colour is not stored and CustomColor1 stays white.
  EXPECT_EQ(o->CustomColor1, StdRGBColor(255, 255, 255));
  c.SetItemIndex(pcCustomPaletteCombo, 6);
  for (TKvControlId id : rows) EXPECT_TRUE(c.GetEnabled(id)) << id;
  store();
  // Once the rows are enabled, the first row's colour reaches CustomColor1 and palette entry 1.
  EXPECT_EQ(o->PaletteType, ptPMD85GCustom);
  EXPECT_EQ(o->CustomColor1, StdRGBColor(0x10, 0x20, 0x30));
  EXPECT_EQ(o->GetPalette()->GetStdRGB(1), StdRGBColor(0x10, 0x20, 0x30));
}

}  // namespace
