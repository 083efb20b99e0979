/*
 * Tests the ZX Evolution SXG writer, from the header helpers up to whole conversions. The first
 * two tests call the header, row-length, offset and level helpers directly on buffers built by
 * hand. The conversion tests run pictures through ConvertPicture and read the file bytes back at
 * the offsets those helpers define, comparing pixels with the preview. The last test walks the
 * registered mode list and checks each mode's default options and the sections of its panel,
 * including how the VideoDAC palette type turns palette editing off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platforms/KvPlatformUnits.h"
#include "platforms/KvPlatformZxEvolution.h"
#include "platforms/KvSavePlatformZxEvolution.h"
#include "KvTestHarness.h"

namespace {

// The buffer is filled with 0xEE before InitSxgHeader runs, so any byte the initialiser does not
// write stays non-zero; the zero count below relies on this to prove that exactly four bytes from
// offset 12 are cleared.
std::vector<uint8_t> SxgHeader(uint8_t AVersion, int AWidth, int AHeight, int ABits) {
  std::vector<uint8_t> h(SxgHeaderSize, 0xEE);
  InitSxgHeader(h.data(), AVersion, AWidth, AHeight, ABits);
  return h;
}

TEST(KvPlatformZxEvolution, HeaderAndRowLengths) {
  auto h = SxgHeader(3, 300, 7, 4);
  // The first eight bytes are the 0x7F "SXG" signature, the version, two zero bytes and a format
  // code. The code is 1 for 4 bits, and the checks below show 2 for 8 bits and 0 for 2 bits. Width
  // and height follow as little-endian words at 8 and 10.
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.begin() + 8), (std::vector<uint8_t>{0x7F, 'S', 'X', 'G', 3, 0, 0, 1}));
  EXPECT_EQ(WordAt(h.data(), 8), 300);
  EXPECT_EQ(WordAt(h.data(), 10), 7);
  EXPECT_EQ(std::count(h.begin() + 12, h.end(), 0), 4);
  EXPECT_EQ(SxgHeader(3, 1, 1, 8)[7], 2);
  EXPECT_EQ(SxgHeader(3, 1, 1, 2)[7], 0);
  struct {
    uint8_t Version;
    int Width, Bits;
    uint32_t Line;
  } cases[] = {
      {3, 5, 4, 4},     {2, 5, 4, 3},     {3, 256, 4, 128}, {3, 257, 4, 130}, {2, 257, 4, 129},
      {3, 360, 8, 360}, {3, 361, 8, 362}, {2, 361, 8, 361}, {3, 512, 8, 512}, {3, 65535, 8, 65536},
  };
  // At 4 bits, 5 pixels need 3 bytes, which version 3 pads to an even 4 and version 2 keeps as 3.
  // 257 pixels need 129 bytes, padded to 130 in version 3. At 8 bits, 361 becomes 362, and 65535
  // becomes 65536, so the result must not be held in 16 bits.
  for (auto& c : cases) EXPECT_EQ(SxgBytesPerLine(SxgHeader(c.Version, c.Width, 1, c.Bits).data()), c.Line) << c.Width;
  // Offsets: the palette at 14 + P, the pixels at 16 + D, (D - P + 2) / 2
  // entries, capped by the format.
  h[12] = 2;
  // With P = 2 and D = 32 the palette starts at 16, the pixels at 16 + 32 = 48, and (32 - 2 + 2) /
  // 2 = 16 entries fit.
  h[14] = 32;
  EXPECT_EQ(SxgPixelOffset(h.data()), 48u);
  EXPECT_EQ(SxgPaletteCount(h.data()), 16u);
  // D = 200 would give 100 entries, but the 4-bit format code caps the count at 16. Setting the
  // code to 2 (8 bits) raises the cap, so 100 is returned.
  h[14] = 200;
  EXPECT_EQ(SxgPaletteCount(h.data()), 16u);
  h[7] = 2;
  EXPECT_EQ(SxgPaletteCount(h.data()), 100u);
}

TEST(KvPlatformZxEvolution, ReadersLevels) {
  struct {
    TKvPaletteType Type;
    int Level;
    uint8_t Byte;
  } cases[] = {{ptEvoEGA, 0, 0},      {ptEvoEGA, 4, 60},     {ptEvoEGA, 8, 85},    {ptEvoEGA, 24, 255},
               {ptEvoEGA, 25, 255},   {ptPentevo, 8, 93},    {ptPentevo, 16, 162}, {ptPentevo, 31, 255},
               {ptVideoDAC, 25, 206}, {ptVideoDAC, 31, 255}, {ptRGB888, 13, 13}};
  // EvoEGA already reaches 255 at level 24, and any higher level stays at 255. Pentevo and
  // VideoDAC reach 255 only at 31, while RGB888 passes the level through unchanged.
  for (auto& c : cases) EXPECT_EQ(SxgLevelByte(c.Type, c.Level), c.Byte) << int(c.Type) << " " << c.Level;
  // The reader's tables are the bytes of the converter's levels.
  for (TKvPaletteType t : {ptEvoEGAPWM3, ptPentEvoPWM3}) {
    // The 25-level red table of each PWM palette must equal SxgLevelByte of the matching reader
    // kind, EvoEGA for the EGA PWM kind and Pentevo for the Pentevo one, so that converter and
    // reader agree on every level byte.
    auto p = TKvPaletteRGB::CreatePWM(t, false);
    ASSERT_EQ(p->Red.LevelCount, 25);
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(p->Red.LevelBytes[i], SxgLevelByte(t == ptEvoEGAPWM3 ? ptEvoEGA : ptPentevo, i)) << i;
  }
}

TEST(KvSavePlatformZxEvolution, SixteenColourFile) {
  auto pic = GradientPicture(256, 192, 12);
  // A white border gives the background byte at offset 5 a known target.
  auto r = ConvertPicture(DestEngineClass<TKvZxEvolution256x192x4Engine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetBorderColor(0xFFFFFF); });
  ASSERT_EQ(r.Streams->GetCount(), 1);
  EXPECT_EQ(r.Streams->GetExtension(0), "sxg");
  const uint8_t* d = r.Bytes(0);
  // Byte 5 is compared with itself here because it is checked on its own below.
  EXPECT_EQ(std::vector<uint8_t>(d, d + 8), (std::vector<uint8_t>{0x7F, 'S', 'X', 'G', 3, d[5], 0, 1}));
  EXPECT_EQ(WordAt(d, 8), 256);
  EXPECT_EQ(WordAt(d, 10), 192);
  EXPECT_EQ(WordAt(d, 12), 2);
  const TKvPalette256& pal = *r.Options->GetPalette();
  ASSERT_EQ(pal.Count, 16);
  EXPECT_EQ(WordAt(d, 14), 32);
  // 24624 = 16 header bytes + 16 palette words (32 bytes) + 192 rows of 128 bytes.
  ASSERT_EQ(r.Size(0), 24624);
  // The background is the colour nearest the border, the lightest here.
  EXPECT_EQ(d[5], pal.FindNearest(LinRGBWhite));
  EXPECT_GT(d[5], 0);
  // Every channel of an EGA colour is a base level of the 25.
  for (int i = 0; i < 16; ++i) {
    // Each palette word packs red in bits 10-14, green in 5-9 and blue in 0-4, and bit 15 must
    // stay clear.
    const uint16_t w = WordAt(d, 16 + 2 * i);
    for (int c : {w >> 10, (w >> 5) & 31, w & 31}) EXPECT_TRUE(c == 0 || c == 8 || c == 16 || c == 24) << i;
    EXPECT_EQ(w & 0x8000, 0);
  }
  for (int y = 0; y < 192; y += 5)
    for (int x = 0; x < 256; ++x) {
      // Two pixels share a byte, with the even x in the high nibble; every fifth row is compared
      // index by index with the preview.
      const uint8_t b = d[48 + y * 128 + x / 2];
      ASSERT_EQ((x & 1) ? (b & 15) : (b >> 4), r.Preview->GetPixel(x, y)) << x << " " << y;
    }
}

TEST(KvSavePlatformZxEvolution, OddWidthRowsEndOnAWord) {
  auto pic = GradientPicture(257, 24, 13);
  auto r = ConvertPicture(DestEngineClass<TKvZxEvolution256x192x4Engine>(), *pic);
  const uint8_t* d = r.Bytes(0);
  // The word at 14 divided by 2 is the palette count, because the word at 12 is 2, as in the
  // header test.
  const int n = WordAt(d, 14) / 2;
  ASSERT_LE(n, 16);
  // 257 pixels at 4 bits need 129 bytes, padded to 130 per row.
  ASSERT_EQ(r.Size(0), 16 + 2 * n + 130 * 24);
  for (int y = 0; y < 24; ++y) {
    const uint8_t* row = d + 16 + 2 * n + 130 * y;
    // Pixel 256 fills the high nibble of byte 128. The low nibble and byte 129 are padding and
    // must be zero.
    EXPECT_EQ(row[129], 0) << y;
    EXPECT_EQ(row[128] & 15, 0) << y;
    EXPECT_EQ(row[128] >> 4, r.Preview->GetPixel(256, y)) << y;
  }
}

TEST(KvSavePlatformZxEvolution, PaletteKindsAndLevels) {
  auto pic = GradientPicture(64, 48, 14);
  struct {
    TKvPaletteType Type;
    TKvPaletteMode Mode;
    int MaxLevel;  // the highest level the file may hold
    bool Gray;
  } cases[] = {{ptEvoEGA, pmColor, 24, false},         {ptEvoEGAPWM2, pmCustom, 24, false},
               {ptPentevoPWM1, pmColor, 24, false},    {ptVideoDAC, pmColor, 31, false},
               {ptEvoEGA, pmGray, 24, true},           {ptVideoDAC, pmGray, 31, true},
               {ptPentEvoPWM3, pmBlackWhite, 24, true}};
  // Every mode class runs every palette case, so both the 4-bit and the 8-bit formats see each
  // kind.
  for (const TKvDestEngineClass* c : ZxEvolutionDestEngineClasses()) {
    for (auto& k : cases) {
      auto r = ConvertPicture(*c, *pic, [&](TKvDestEngineOptions& o) {
        o.SetPaletteType(k.Type);
        o.SetPaletteMode(k.Mode);
      });
      SCOPED_TRACE(c->GetModeName() + " " + std::to_string(k.Type) + " " + std::to_string(k.Mode));
      const uint8_t* d = r.Bytes(0);
      const int n = WordAt(d, 14) / 2;
      // The mode name ends in its bit depth, for example "256x192x4". The format byte at 7 must
      // then be 1 for 4 bits and 2 for 8 bits.
      const int bits = c->GetModeName().back() == '4' ? 4 : 8;
      EXPECT_EQ(d[7], bits == 4 ? 1 : 2);
      ASSERT_GE(n, 2);
      ASSERT_LE(n, 1 << bits);
      // The file holds exactly the palette the options ended with: at least two entries, and at
      // most 16 or 256.
      EXPECT_EQ(n, r.Options->GetPalette()->Count);
      int top = 0;
      for (int i = 0; i < n; ++i) {
        const uint16_t w = WordAt(d, 16 + 2 * i);
        const int rr = w >> 10, gg = (w >> 5) & 31, bb = w & 31;
        top = std::max({top, rr, gg, bb});
        EXPECT_TRUE(!k.Gray || (rr == gg && gg == bb)) << i;
        // Fewer PWM bits leave out every other (or every third) level.
        const int step = k.Type == ptEvoEGAPWM2 ? 2 : k.Type == ptPentevoPWM1 ? 4 : 1;
        // For example, with EvoEGAPWM2 a level of 12 passes and a level of 13 fails.
        EXPECT_EQ(rr % step + gg % step + bb % step, 0) << i;
      }
      EXPECT_LE(top, k.MaxLevel);
      // Colour files of the VideoDAC kind must use at least one level above 24, showing that its
      // 32-level range is actually used.
      EXPECT_TRUE(k.Type != ptVideoDAC || k.Gray || top > 24) << top;
      // "Custom" is offered only for the four-level kinds: the conversion's
      // copy of the options turns it into "Сolor".
      EXPECT_EQ(r.Options->PaletteMode, k.Mode == pmCustom ? pmColor : k.Mode);
    }
  }
}

TEST(KvSavePlatformZxEvolution, ModesOptionsAndPanels) {
  // Registers the platforms so that the lookup by name finds the ZX Evolution entry.
  InitializePlatforms();
  TKvDestEngineList& l = DestEngineList();
  const int evo = l.IndexOf("ZX Evolution");
  ASSERT_GE(evo, 0);
  std::vector<std::string> modes;
  for (int i = 0; i < l.GetSubTypes(evo).GetCount(); ++i) modes.push_back(l.GetSubTypes(evo).GetString(i));
  EXPECT_EQ(modes, (std::vector<std::string>{"256x192x4", "256x192x8", "320x200x4", "320x200x8", "320x240x4",
                                             "320x240x8", "360x288x4", "360x288x8"}));
  const TKvSize sizes[] = {{256, 192}, {256, 192}, {320, 200}, {320, 200},
                           {320, 240}, {320, 240}, {360, 288}, {360, 288}};
  using K = TKvPanelSectionKind;
  for (int i = 0; i < 8; ++i) {
    // The subtypes come in the order of the mode list above, so index i pairs with sizes[i].
    auto e = l.GetSubTypes(evo).GetObject(i)->Create();
    auto o = e->CreateOptions();
    EXPECT_EQ(o->GetDefaultSize(), sizes[i]) << i;
    EXPECT_EQ(o->GetWidth(), sizes[i].Width);
    EXPECT_EQ(o->GetPictureSizes().Least, (TKvSize{1, 1}));
    // Any size from 1x1 to 512x512 is accepted whatever the mode's default, and SetWidth(100) is
    // kept as given.
    EXPECT_EQ(o->GetPictureSizes().Most, (TKvSize{512, 512}));
    o->SetWidth(100);
    EXPECT_EQ(o->GetWidth(), 100);
    EXPECT_EQ(o->PaletteType, ptEvoEGA);
    EXPECT_EQ(o->PaletteMode, pmColor);
    EXPECT_EQ(o->GetPalette()->Count, 64);
    auto ui = e->CreateUI(o.get());
    auto& panel = dynamic_cast<TKvZxEvolutionEngineUI&>(*ui);
    std::vector<K> kinds;
    for (auto& s : panel.GetSections()) kinds.push_back(s.Kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::Dimension, K::Position, K::PaletteSeparator, K::CustomPaletteComboBox,
                                     K::PaletteMode, K::DestPalette, K::FixedPalette, K::Dithering}));
    EXPECT_EQ(panel.GetSections()[1].Set, PixelAspects(pa1_1p2, pa1_1).Bits);
    EXPECT_EQ(panel.GetSections()[3].Items.size(), 9u);
    EXPECT_EQ(panel.GetSections()[4].Set, PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom).Bits);
    // Odd indexes are the 8-bit modes, whose palette grid has 16 rows instead of 4.
    EXPECT_EQ(panel.GetSections()[5].Rows, i % 2 ? 16 : 4);
    EXPECT_EQ(panel.GetPaletteRows(), i % 2 ? 16 : 4);
    EXPECT_TRUE(panel.CanEditPalette());
    TKvPalette256 scratch;
    int columns = 0;
    // The editable palette is the 64-entry EvoEGA palette, laid out in 8 columns.
    EXPECT_EQ(panel.GetEditedPalette(scratch, columns)->GetCount(), 64);
    EXPECT_EQ(columns, 8);
    // Changed() applies the new type before the panel is asked again. VideoDAC leaves an empty
    // palette and a 32768-entry hardware palette, and editing turns off.
    o->SetPaletteType(ptVideoDAC);
    o->Changed();
    EXPECT_FALSE(panel.CanEditPalette());
    EXPECT_EQ(o->GetPalette()->Count, 0);
    EXPECT_EQ(o->GetHardwarePalette()->GetCount(), 32768);
  }
}

}  // namespace
