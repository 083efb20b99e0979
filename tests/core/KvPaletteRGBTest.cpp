/*
 * Tests the level-table palettes, whose entries are every combination of per-channel level lists,
 * and the fixed fills of TKvPalette256. The first tests pin level counts, level bytes and entry
 * order for each built kind, including the PWM kinds whose extra levels lie between base levels.
 * Nearest searches are checked against the same colours copied into a TKvPalette256 with
 * AssignColors, or against a scan of every entry, so both search paths must give the same index,
 * ties included. Later tests cover the gray sub-palette and its clone, level lookups and
 * containment, mixtures, and the palette type name table.
 */
#include "core/KvPaletteRGB.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KvTestHarness.h"

namespace {

std::vector<int> LevelBytes(const TKvChannelLevels& ch) {
  return std::vector<int>(ch.LevelBytes, ch.LevelBytes + ch.LevelCount);
}

TKvColor ColorOf(uint8_t r, uint8_t g, uint8_t b) {
  TKvColor c;
  c.Clear();
  c.InitRGB(r, g, b);
  return c;
}

}  // namespace

TEST(KvPaletteRGB, LevelCountsOfEveryBuiltKind) {
  struct Case { TKvPaletteType type; int r, g, b; };
  // The entry count is the product of the three level counts, e.g. ptRGB565 gives 32 * 64 * 32 =
  // 65536; each kind also starts at black, ends at white and has strictly rising red levels.
  const Case cases[] = {
      {ptRGB888, 256, 256, 256}, {ptRGB777, 128, 128, 128}, {ptRGB666, 64, 64, 64},
      {ptRGB565, 32, 64, 32},    {ptRGB555, 32, 32, 32},    {ptRGB444, 16, 16, 16},
      {ptRGB333, 8, 8, 8},       {ptMSX9938, 8, 8, 8},      {ptRGB332, 8, 8, 4},
      {ptRGB222, 4, 4, 4},       {ptRGB111, 2, 2, 2},       {ptMSX9958, 8, 8, 8},
      {ptEvoEGA, 4, 4, 4},       {ptEvoEGAPWM1, 7, 7, 7},   {ptEvoEGAPWM2, 13, 13, 13},
      {ptEvoEGAPWM3, 25, 25, 25}, {ptPentevo, 4, 4, 4},     {ptPentevoPWM1, 7, 7, 7},
      {ptPentevoPWM2, 13, 13, 13}, {ptPentEvoPWM3, 25, 25, 25}};
  for (const auto& c : cases) {
    auto p = TKvPaletteRGB::CreateType(c.type, false);
    EXPECT_EQ(p->Red.LevelCount, c.r) << PaletteTypeNames[c.type];
    EXPECT_EQ(p->Green.LevelCount, c.g) << PaletteTypeNames[c.type];
    EXPECT_EQ(p->Blue.LevelCount, c.b) << PaletteTypeNames[c.type];
    EXPECT_EQ(p->GetCount(), c.r * c.g * c.b);
    EXPECT_EQ(p->GetRGBQuad(0), 0u);
    EXPECT_EQ(p->GetRGBQuad(p->GetCount() - 1), 0xFFFFFFu);
    for (int i = 1; i < p->Red.LevelCount; ++i) ASSERT_LT(p->Red.Levels[i - 1], p->Red.Levels[i]);
  }
  // These types are not level tables, so CreateType raises; ptVideoDAC still builds through
  // CreatePWM with 32 levels per channel, 32^3 = 32768.
  for (TKvPaletteType t : {ptBW, ptFixed, ptOptimized, ptPulsar, ptVideoDAC, ptCommandore64Light})
    EXPECT_EQ(MessageOf([t] { TKvPaletteRGB::CreateType(t, false); }), "Internal error")
        << PaletteTypeNames[t];
  EXPECT_EQ(TKvPaletteRGB::CreatePWM(ptVideoDAC, false)->GetCount(), 32768);
}

TEST(KvPaletteRGB, LevelBytes) {
  // Bit counts 3, 3, 2 give 8, 8 and 4 levels, 256 entries, with level bytes spread evenly from 0
  // to 255.
  auto p = TKvPaletteRGB::CreateBits(3, 3, 2, false);
  EXPECT_EQ(p->GetCount(), 256);
  EXPECT_EQ(LevelBytes(p->Red), (std::vector<int>{0x00, 0x24, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF}));
  EXPECT_EQ(LevelBytes(p->Green), LevelBytes(p->Red));
  EXPECT_EQ(LevelBytes(p->Blue), (std::vector<int>{0x00, 0x55, 0xAA, 0xFF}));
  // Entry index b + (g + r * nG) * nB.
  EXPECT_EQ(p->GetRGBQuad(1 + (2 + 3 * 8) * 4), 0x6D4955u);

  EXPECT_EQ(LevelBytes(TKvPaletteRGB::CreateV9958(false)->Red),
            (std::vector<int>{0, 33, 74, 107, 148, 181, 222, 255}));
  auto msx = TKvPaletteRGB::CreateMSX332();
  EXPECT_EQ(LevelBytes(msx->Green), (std::vector<int>{0, 33, 74, 107, 148, 181, 222, 255}));
  EXPECT_EQ(LevelBytes(msx->Blue), (std::vector<int>{0, 90, 173, 255}));
  // The MSX table is built without a gray sub-palette.
  EXPECT_FALSE(msx->GrayPalette);
  EXPECT_EQ(LevelBytes(TKvPaletteRGB::CreateType(ptPentevo, false)->Blue),
            (std::vector<int>{0x00, 0x5D, 0xA2, 0xFF}));
  EXPECT_EQ(LevelBytes(TKvPaletteRGB::CreateType(ptEvoEGA, false)->Blue),
            (std::vector<int>{0x00, 0x55, 0xAA, 0xFF}));

  // PWM levels interpolate in linear light between the base levels.
  auto pwm = TKvPaletteRGB::CreatePWM(ptEvoEGAPWM1, false);
  // Seven levels per channel, 7^3 = 343 entries.
  EXPECT_EQ(pwm->GetCount(), 343);
  // The inserted level 1 is the mean of levels 0 and 2 in linear units, not in byte values.
  EXPECT_DOUBLE_EQ(pwm->Red.Levels[1], (pwm->Red.Levels[0] + pwm->Red.Levels[2]) / 2);
  auto pwm3 = TKvPaletteRGB::CreatePWM(ptPentEvoPWM3, false);
  // With 25 levels, base level 0x5D sits at index 8, so each base step is split into 8; levels 4
  // and 3 are then midpoints at two depths.
  EXPECT_DOUBLE_EQ(pwm3->Red.Levels[8], StdToLin(0x5D));
  EXPECT_DOUBLE_EQ(pwm3->Red.Levels[3], (pwm3->Red.Levels[2] + pwm3->Red.Levels[4]) / 2);
  EXPECT_DOUBLE_EQ(pwm3->Red.Levels[4], (pwm3->Red.Levels[0] + pwm3->Red.Levels[8]) / 2);
}

// The Lab-based searches of a level table measure only the colours that can
// be nearer than the best found: they answer as measuring every colour does,
// the first colour on ties, for colours inside and past the table.
TEST(KvPaletteRGB, NearestByLabMetricsAgreesWithFullSearch) {
  const TKvColorMetric metrics[] = {cmLab, cmCIE94, cmCIEDE2000, cmCMC};
  auto small = TKvPaletteRGB::CreateType(ptRGB332, false);
  TKvPalette256 listed;
  listed.AssignColors(small.get());
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.1, 1.1);
  for (int k = 0; k < 300; ++k) {
    TKvColor c{};
    // The first 8 colours are exact entries 0, 36, ..., 252, testing zero distances; the rest are
    // random and may lie past both ends of the table.
    c.InitLinRGB(k < 8 ? small->GetLinRGB(k * 36) : TKvLinRGBColor{u(rng), u(rng), u(rng)});
    for (const TKvColorMetric m : metrics)
      ASSERT_EQ(small->FindNearestByMetric(m, c), listed.FindNearestByMetric(m, c))
          << int(m) << ": " << c.LinRGB.R << " " << c.LinRGB.G << " " << c.LinRGB.B;
  }
  // 32768 colours, where the search skips far more than it measures.
  auto large = TKvPaletteRGB::CreateType(ptRGB555, false);
  // Each entry's Lab value is precomputed once, held in a TKvLinRGBColor whose R, G, B fields
  // carry the Lab components.
  std::vector<TKvLinRGBColor> labs;
  for (int i = 0; i < large->GetCount(); ++i) {
    TKvColor e{};
    e.InitLinRGB(large->GetLinRGB(i));
    labs.push_back(e.GetLab());
  }
  const auto everyColor = [&](TKvColorMetric AMetric, const TKvLinRGBColor& ALab) {
    int best = 0;
    double bestD = 0;
    for (int i = 0; i < static_cast<int>(labs.size()); ++i) {
      const TKvLinRGBColor& e = labs[static_cast<size_t>(i)];
      // For cmLab the squared distance is compared, which ranks entries the same as the distance
      // itself.
      const double d = AMetric == cmLab        ? (ALab.R - e.R) * (ALab.R - e.R) + (ALab.G - e.G) * (ALab.G - e.G) +
                                                     (ALab.B - e.B) * (ALab.B - e.B)
                       : AMetric == cmCIE94    ? ColorDiffCIE94(ALab, e)
                       : AMetric == cmCIEDE2000 ? ColorDiffCIEDE2000(ALab, e)
                                                : ColorDiffCMC(ALab, e);
      // Strict less-than keeps the earliest index on a tie, the first-colour rule the searches
      // must match.
      if (i == 0 || d < bestD) {
        bestD = d;
        best = i;
      }
    }
    return best;
  };
  // Only 12 colours here, because each reference answer scans all 32768 entries for each of the
  // four metrics.
  for (int k = 0; k < 12; ++k) {
    TKvColor c{};
    c.InitLinRGB({u(rng), u(rng), u(rng)});
    for (const TKvColorMetric m : metrics)
      ASSERT_EQ(large->FindNearestByMetric(m, c), everyColor(m, c.GetLab())) << int(m) << " " << k;
  }
}

TEST(KvPaletteRGB, NearestAgreesWithFullSearch) {
  auto levels = TKvPaletteRGB::CreateType(ptRGB332, false);
  TKvPalette256 listed;
  listed.AssignColors(levels.get());
  ASSERT_EQ(listed.Count, 256);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.1, 1.1);  // also past both ends
  for (int k = 0; k < 2000; ++k) {
    const TKvLinRGBColor c{u(rng), u(rng), u(rng)};
    ASSERT_EQ(levels->FindNearest(c), listed.FindNearest(c)) << c.R << " " << c.G << " " << c.B;
  }
  // Colours far past either end clamp to the first and last entries.
  EXPECT_EQ(levels->FindNearest({-5, -5, -5}), 0);
  EXPECT_EQ(levels->FindNearest({5, 5, 5}), 255);
  TKvColor c = ColorOf(0x49, 0x24, 0xAA);
  // 0x49 is red level 2, 0x24 green level 1, 0xAA blue level 2, so the index is 2 + (1 + 2 * 8) *
  // 4 = 70.
  EXPECT_EQ(levels->FindNearestByMetric(cmLinearRGB, c), 2 + (1 + 2 * 8) * 4);
  EXPECT_EQ(MessageOf([&] { levels->FindNearestByMetric(static_cast<TKvColorMetric>(5), c); }),
            "Unsupported color difference method: 5");
  // Index 256 is one past the 256 entries.
  EXPECT_EQ(MessageOf([&] { levels->GetLinRGB(256); }), "Internal error");
  // This palette was built without a gray sub-palette, so the gray search raises.
  EXPECT_EQ(MessageOf([&] { levels->FindNearestByGray(c); }), "Internal error");

  int lo, hi;
  const double lv[] = {0.0, 0.5, 1.0};
  // A value equal to level 1 is bracketed by levels 0 and 1, the lower pair; 0.7 falls between
  // levels 1 and 2.
  BracketLevel(0.5, 3, lv, lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
  BracketLevel(0.7, 3, lv, lo, hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(MessageOf([&] { BracketLevel(std::nan(""), 3, lv, lo, hi); }), "Internal error");
}

TEST(KvPaletteRGB, GrayPaletteAndGraySearch) {
  auto p565 = TKvPaletteRGB::CreateType(ptRGB565, true);
  // With a gray sub-palette the 565 table has 32 grays, 2 to the fewest bits.
  EXPECT_EQ(p565->GetCount(), 65536);
  ASSERT_TRUE(p565->GrayPalette);
  EXPECT_TRUE(p565->HasGrayPalette);
  EXPECT_EQ(p565->GrayPalette->Count, 32);

  auto p = TKvPaletteRGB::CreateType(ptRGB332, true);
  ASSERT_EQ(p->GrayPalette->Count, 4);  // 2^min(3, 3, 2)
  EXPECT_TRUE(p->ContainsColors(p->GrayPalette.get()));
  // The gray search answers an index of the whole palette whose colour is
  // the gray chosen, never the gray palette's own index.
  for (uint8_t v : {0, 40, 100, 200, 255}) {
    TKvColor c = ColorOf(v, v, v);
    const int g = p->GrayPalette->FindNearestByGray(c);
    const int i = p->FindNearestByGray(c);
    EXPECT_EQ(p->GetRGBQuad(i), p->GrayPalette->GetRGBQuad(g)) << int(v);
  }
  // White maps to the last entry, 255.
  EXPECT_EQ(p->FindNearestByGray(ColorOf(255, 255, 255)), 255);

  auto v = TKvPaletteRGB::CreateV9958(true);
  ASSERT_EQ(v->GrayPalette->Count, 8);
  // Gray 1 is 0x21, the second V9958 level byte (33) on all three channels.
  EXPECT_EQ(v->GrayPalette->GetRGBQuad(1), 0x212121u);

  auto clone = p->Clone();
  auto* rgb = dynamic_cast<TKvPaletteRGB*>(clone.get());
  ASSERT_NE(rgb, nullptr);
  ASSERT_TRUE(rgb->GrayPalette);
  EXPECT_TRUE(rgb->GrayPalette->SameColors(p->GrayPalette.get()));
  // The clone has its own gray sub-palette with the same colours, not a shared one.
  EXPECT_NE(rgb->GrayPalette.get(), p->GrayPalette.get());
  EXPECT_EQ(clone->GetCount(), 256);
}

TEST(KvPaletteRGB, LevelIndexesAndContainment) {
  auto p = TKvPaletteRGB::CreateBits(3, 3, 2, false);
  uint8_t r, g, b;
  // 0 is red level 0, 36 (0x24) green level 1, 255 blue level 3; 37 matches no level byte and
  // raises.
  p->GetLevelIndexes({0, 36, 255}, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 1);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(MessageOf([&] { p->GetLevelIndexes({0, 37, 255}, r, g, b); }), "Internal error");

  TKvPalette256 q;
  // An empty palette counts as not contained.
  EXPECT_FALSE(p->ContainsColors(&q));
  q.AddRGB(0x24, 0xDB, 0x55);
  EXPECT_TRUE(p->ContainsColors(&q));
  // 0x56 is not a blue level, so one stray colour makes the whole palette not contained.
  q.AddRGB(0x24, 0xDB, 0x56);
  EXPECT_FALSE(p->ContainsColors(&q));
}

TEST(KvPaletteFills, EntriesAndBitOrders) {
  TKvPalette256 p;
  struct Entry { int index; uint32_t rgb; };
  auto check = [&](const char* what, int count, std::initializer_list<Entry> entries) {
    EXPECT_EQ(p.Count, count) << what;
    for (const auto& e : entries) EXPECT_EQ(p.GetRGBQuad(e.index), e.rgb) << what << " " << e.index;
  };
  p.FillGRB16(0xC0);
  // Index bit 1 is blue, 2 red, 4 green and 8 raises them to full, e.g. 10 = 8 + 2 gives 0xFF0000.
  check("GRB16", 16, {{1, 0x0000C0}, {2, 0xC00000}, {4, 0x00C000}, {7, 0xC0C0C0}, {10, 0xFF0000}, {15, 0xFFFFFF}});
  p.FillBlackGrayWhite(0x80);
  check("BGW", 3, {{0, 0}, {1, 0x808080}, {2, 0xFFFFFF}});
  p.FillRGB64();
  // RGB64 puts red in index bits 16, green in 4 and blue in 1, with level steps of 0x55.
  check("RGB64", 64, {{16, 0x550000}, {4, 0x005500}, {1, 0x000055}, {63, 0xFFFFFF}});
  p.FillGray4();
  check("Gray4", 4, {{1, 0x555555}, {2, 0xAAAAAA}});
  p.FillBlackWhite();
  check("BW", 2, {{0, 0}, {1, 0xFFFFFF}});
  p.FillWhiteBlack();
  check("WB", 2, {{0, 0xFFFFFF}, {1, 0}});
  p.FillBGR8();
  check("BGR8", 8, {{1, 0xFF0000}, {2, 0x00FF00}, {4, 0x0000FF}});
  p.FillRGB8();
  check("RGB8", 8, {{1, 0x0000FF}, {2, 0x00FF00}, {4, 0xFF0000}});
  p.FillGRB8();
  check("GRB8", 8, {{1, 0x0000FF}, {2, 0xFF0000}, {4, 0x00FF00}});
  p.FillGRB16Levels(0x10, 0xA0, 0x20, 0xF0);
  // Without bit 8 the channels take 0x10 off and 0xA0 on; with it 0x20 off and 0xF0 on, e.g. 12 =
  // 8 + 4 gives 0x20F020.
  check("GRB16Levels", 16, {{0, 0x101010}, {3, 0xA010A0}, {8, 0x202020}, {12, 0x20F020}});
  p.FillGRB16Nearest(nullptr);
  // With no palette given, entry 2 is 0xBC0000 while bright red stays 0xFF0000.
  check("GRB16Nearest", 16, {{2, 0xBC0000}, {10, 0xFF0000}});
  p.FillBGR64();
  check("BGR64", 64, {{1, 0x550000}, {4, 0x005500}, {16, 0x000055}, {63, 0xFFFFFF}});
  const uint8_t lv[4] = {1, 2, 3, 4};
  p.FillBGR64Levels(lv);
  // Index bits 1, 4 and 16 step red, green and blue through the four given level bytes.
  check("BGR64Levels", 64, {{0, 0x010101}, {1, 0x020101}, {4, 0x010201}, {16, 0x010102}});
  p.FillB2G3R3();
  // Red takes the low 3 bits in steps of 0x24, green the next 3, blue the top 2 in steps of 0x55.
  check("B2G3R3", 256, {{1, 0x240000}, {8, 0x002400}, {64, 0x000055}, {255, 0xFFFFFF}});
  // In-place fills leave both forms cached.
  EXPECT_TRUE(p.Colors[77].StdValid && p.Colors[77].LinValid);
}

TEST(KvPaletteFills, NearestFillsAndMixtures) {
  TKvPalette256 eight;
  eight.FillRGB8();
  TKvPalette256 p;
  p.FillNearestGBR16(&eight);
  // Each of the 16 entries is a colour of the eight-colour palette, so at most 8 distinct ones
  // remain.
  EXPECT_LE(p.Count, 8);
  EXPECT_TRUE(eight.ContainsColors(&p));
  auto levels = TKvPaletteRGB::CreateType(ptRGB222, false);
  p.FillGRB16Nearest(levels.get());
  EXPECT_EQ(p.GetRGBQuad(2), 0xAA0000u);  // BC rounds to the level AA

  TKvPalette256 three;
  three.AddRGB(0, 0, 0);
  three.AddRGB(255, 255, 255);
  three.AddRGB(255, 0, 0);
  TKvPalette256 mix;
  // Slot k is pair (k / 3, k % 3) of the three colours; slots 3, 6 and 7 are the mirrored pairs
  // (second before first) and are skipped; slot 1 mixes black with white, giving green 0.5.
  mix.FillMixtures(&three, 100, 0);
  ASSERT_EQ(mix.Count, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(mix.Colors[k].Skip, k == 3 || k == 6 || k == 7) << k;
  EXPECT_DOUBLE_EQ(mix.GetLinRGB(1).G, 0.5);
  // A gray limit keeps only the close pairs; extra slots are skipped.
  mix.FillMixtures(&three, 30, 4);
  // Passing 4 gives rows of 4 slots, 16 in all; slot k is pair (k / 4, k % 4), so slot 3 has no
  // second colour.
  ASSERT_EQ(mix.Count, 16);
  EXPECT_TRUE(mix.Colors[1].Skip);    // black with white: too far apart
  EXPECT_FALSE(mix.Colors[2].Skip);   // black with red: gray 0.21
  EXPECT_TRUE(mix.Colors[3].Skip);    // past the palette
  EXPECT_EQ(mix.GetRGBQuad(3), 0u);
  TKvPalette256 many;
  // 28 colours give 28 * 28 = 784 pairs, which the fill refuses with ETooManyColors.
  for (int i = 0; i < 28; ++i) many.AddRGB(i, i, i);
  EXPECT_THROW(mix.FillMixtures(&many, 100, 0), ETooManyColors);
}

TEST(KvPaletteTypeNames, Table) {
  EXPECT_STREQ(PaletteTypeNames[ptRGB888], "RGB888");
  EXPECT_STREQ(PaletteTypeNames[ptColored], "\xD0\xA1olor");  // Cyrillic Es
  EXPECT_STREQ(PaletteTypeNames[ptColoredMSX], "MSX");
  EXPECT_STREQ(PaletteTypeNames[ptTI99MSX], "MSX");
  EXPECT_STREQ(PaletteTypeNames[ptColoredLinear], "Linear");
  EXPECT_STREQ(PaletteTypeNames[ptBackGreenRedYellowLow], "B/Green/Red/Brown (low intensity)");
  EXPECT_STREQ(PaletteTypeNames[ptEvoEGA], "EGA (00, 55, AA, FF)");
  EXPECT_STREQ(PaletteTypeNames[ptVideoDAC], "Video DAC");
  // Pins the numeric position of the last type, so inserting a type before it shows up here.
  EXPECT_EQ(int(ptCommandore64Light), 84);
  EXPECT_STREQ(PaletteTypeNames[ptCommandore64Light], "Light");
}
