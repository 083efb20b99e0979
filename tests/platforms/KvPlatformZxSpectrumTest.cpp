/*
 * Checks the ZX Spectrum colour models and file helpers. It covers the 16-colour palettes per
 * palette type, the 256-entry Gigascreen and flash palettes built from pairs of them, the channel
 * levels of mixed pixels and ULAplus colour decoding. It also covers the MGH header, the HLR, CHR
 * and BSP recognisers, and the screen row and attribute layout. One test builds every model both
 * through BuildZxSpectrumPalette and through a TKvDestEngineOptions object and requires equal
 * colours, so the two builders must give the same colours.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/KvDestEngineOptions.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "rtl/KvSysUtils.h"

namespace {

// Index bit 0 is blue, bit 1 red and bit 2 green. Entries 0 to 7 use level 188 and entries 8 to 15
// use 255, while entry 8 equals entry 0, so bright black is still black.
TEST(KvPlatformZxSpectrum, SpectrumPaletteModels) {
  TKvPalette256 p;
  BuildZxSpectrumPalette(p, ptColoredLinear);
  ASSERT_EQ(p.GetCount(), 16);
  EXPECT_EQ(p.GetStdRGB(1), StdRGBColor(0, 0, 188));
  EXPECT_EQ(p.GetStdRGB(9), StdRGBColor(0, 0, 255));
  EXPECT_EQ(p.GetStdRGB(7), StdRGBColor(188, 188, 188));
  EXPECT_EQ(p.GetStdRGB(2), StdRGBColor(188, 0, 0));
  EXPECT_EQ(p.GetStdRGB(4), StdRGBColor(0, 188, 0));
  EXPECT_EQ(p.GetStdRGB(8), p.GetStdRGB(0));
  BuildZxSpectrumPalette(p, ptOrthodox);
  // Orthodox has its own values, such as the tinted bright white (208, 228, 255) and red 167.
  EXPECT_EQ(p.GetStdRGB(15), StdRGBColor(208, 228, 255));
  EXPECT_EQ(p.GetStdRGB(2), StdRGBColor(167, 0, 0));

  // A type without a model of its own falls back to "Linear".
  TKvPalette256 q;
  BuildZxSpectrumPalette(q, ptRGB888);
  // p is rebuilt after q, so SameColors compares the fallback with a fresh Linear build.
  BuildZxSpectrumPalette(p, ptColoredLinear);
  EXPECT_TRUE(p.SameColors(&q));
}

// The converters build their palettes through the settings object; both
// copies of the colour models must give the same colours.
TEST(KvPlatformZxSpectrum, ModelsMatchTheSettingsBuilders) {
  for (TKvPaletteType t : {ptPulsar, ptColoredLinear, ptAlone, ptStdRGBMiddle, ptOrthodox, ptRGB888}) {
    // A new options object for each type keeps one type's palette from carrying into the next.
    auto o = TKvDestEngineOptions::Create();
    o->PaletteType = t;
    o->PaletteMode = pmColor;
    o->BuildZxPalette();
    TKvPalette256 p;
    BuildZxSpectrumPalette(p, t);
    EXPECT_TRUE(p.SameColors(o->GetPalette())) << t;
  }
}

TEST(KvPlatformZxSpectrum, GigascreenStandardMixes) {
  TKvPalette256 p;
  // Entry a × 16 + b mixes colours a and b, and the diagonal a × 17 is the plain colour. Entry 1 ×
  // 16 + 0 is marked Skip while 0 × 16 + 1 is not, so each pair is kept in one order only.
  BuildZxGigascreenPalette(p, ptPulsar, gcStandard, false);
  ASSERT_EQ(p.GetCount(), 256);
  EXPECT_EQ(p.GetStdRGB(0 * 16 + 7), StdRGBColor(118, 118, 118));
  EXPECT_EQ(p.GetStdRGB(7 * 16 + 7), StdRGBColor(205, 205, 205));
  EXPECT_EQ(p.GetStdRGB(8 * 16 + 15), StdRGBColor(159, 159, 159));
  EXPECT_EQ(p.GetStdRGB(7 * 16 + 15), StdRGBColor(233, 233, 233));
  EXPECT_TRUE(p.Colors[1 * 16 + 0].Skip);
  EXPECT_FALSE(p.Colors[0 * 16 + 1].Skip);
  EXPECT_FALSE(p.Colors[0 * 16 + 8].Skip);
  TKvPalette256 base;
  BuildZxSpectrumPalette(base, ptPulsar);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.GetStdRGB(i * 17), base.GetStdRGB(i)) << i;

  // With the last argument true, 0 × 16 + 8 is skipped as well, while the bright pair 8 × 16 + 9
  // stays.
  BuildZxGigascreenPalette(p, ptPulsar, gcStandard, true);
  EXPECT_TRUE(p.Colors[0 * 16 + 8].Skip);
  EXPECT_FALSE(p.Colors[8 * 16 + 9].Skip);

  // gcLinear mixes in linear light, so entry 7 is MiddleLinRGB of base colours 7 and 0.
  BuildZxGigascreenPalette(p, ptPulsar, gcLinear, false);
  const TKvLinRGBColor m = MiddleLinRGB(base.GetLinRGB(7), base.GetLinRGB(0));
  EXPECT_DOUBLE_EQ(p.GetLinRGB(7).R, m.R);
}

TEST(KvPlatformZxSpectrum, MixLevelRulesAndBadBits) {
  // The arguments are two channel bits and two brightness flags. One lit channel gives 96 or 160
  // depending on the brightness of the lit side. Two lit channels give 160, 224 or 255 with none,
  // one or both bright.
  EXPECT_EQ(GetZxMixLevel(ptAlone, 0, 0, true, true), 0);
  EXPECT_EQ(GetZxMixLevel(ptAlone, 0, 1, false, false), 96);
  EXPECT_EQ(GetZxMixLevel(ptAlone, 0, 1, false, true), 160);
  EXPECT_EQ(GetZxMixLevel(ptAlone, 1, 1, false, false), 160);
  EXPECT_EQ(GetZxMixLevel(ptAlone, 1, 1, true, false), 224);
  EXPECT_EQ(GetZxMixLevel(ptAlone, 1, 1, true, true), 255);
  try {
    // A channel bit of 2 is refused with EOSError code 87.
    GetZxMixLevel(ptAlone, 2, 0, false, false);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, 87u);
  }
}

TEST(KvPlatformZxSpectrum, FlashPaletteIgnoresMixMode) {
  TKvPalette256 a, b, base;
  // gcStandard and gcLinear give equal colours here. Entry 16 (colours 1 and 0) is Skip, while
  // entry 1 (colours 0 and 1) is not.
  BuildZxFlashPalette(a, ptAlone, gcStandard);
  BuildZxFlashPalette(b, ptAlone, gcLinear);
  ASSERT_EQ(a.GetCount(), 256);
  EXPECT_TRUE(a.SameColors(&b));
  EXPECT_TRUE(a.Colors[16].Skip);
  EXPECT_FALSE(a.Colors[1].Skip);
  BuildZxSpectrumPalette(base, ptAlone);
  EXPECT_EQ(a.GetStdRGB(5 * 17), base.GetStdRGB(5));
  // Entry 15 (black with white 15) has half the linear red of base 15, which is the mean of
  // flashing between the two.
  EXPECT_NEAR(a.GetLinRGB(0 * 16 + 15).R, base.GetLinRGB(15).R / 2, 1e-12);
}

TEST(KvPlatformZxSpectrum, UlaPlusColours) {
  // Three bits are spread over 0 to 255: values 3, 4 and 5 give 109, 146 and 182.
  EXPECT_EQ(Expand3To8(0), 0);
  EXPECT_EQ(Expand3To8(3), 109);
  EXPECT_EQ(Expand3To8(4), 146);
  EXPECT_EQ(Expand3To8(5), 182);
  EXPECT_EQ(Expand3To8(7), 255);
  TKvStdRGBColor c;
  // 0xFF decodes to white in both versions.
  DecodeUlaPlusColor(c, 0xFF, ptV10);
  EXPECT_EQ(c, StdRGBColor(255, 255, 255));
  DecodeUlaPlusColor(c, 0xFF, ptV11);
  EXPECT_EQ(c, StdRGBColor(255, 255, 255));
  // Blue 2 gives 146 under ptV10, which is the 3-bit level 4, but 182 under ptV11, which is level
  // 5.
  DecodeUlaPlusColor(c, 0x02, ptV10);
  EXPECT_EQ(c, StdRGBColor(0, 0, 146));
  DecodeUlaPlusColor(c, 0x02, ptV11);
  EXPECT_EQ(c, StdRGBColor(0, 0, 182));
  DecodeUlaPlusColor(c, 0x1C, ptV11Gray);  // pure red made gray
  EXPECT_EQ(c.R, c.G);
  EXPECT_EQ(c.G, c.B);
  EXPECT_GT(c.R, 0);

  TKvPalette256 p;
  BuildUlaPlusPalette(p, ptV10);
  ASSERT_EQ(p.GetCount(), 256);
  // Each sampled byte's palette entry is exactly what DecodeUlaPlusColor gives for it.
  for (int v : {0x00, 0x02, 0x1C, 0xE0, 0x6B, 0xFF}) {
    DecodeUlaPlusColor(c, static_cast<uint8_t>(v), ptV10);
    EXPECT_EQ(p.GetStdRGB(v), c) << v;
  }
}

TEST(KvPlatformZxSpectrum, MghHeader) {
  uint8_t h[MghHeaderSize];
  std::memset(h, 0xAA, sizeof(h));
  // The header starts with "MGH" and 1, then 4, 3 and 3. Bytes 7 to 254 are cleared from the 0xAA
  // fill, and byte 255 is set to 255.
  InitMghHeader(h, 4, 3);
  EXPECT_EQ(std::memcmp(h, "MGH\x01\x04\x03\x03", 7), 0);
  for (int i = 7; i < 255; ++i) ASSERT_EQ(h[i], 0) << i;
  EXPECT_EQ(h[255], 255);
  // The check takes the expected value 4, so 8 fails, and so does changing byte 3 to 2.
  EXPECT_TRUE(CheckMghHeader(TKvBytes(h, MghHeaderSize), 4));
  EXPECT_FALSE(CheckMghHeader(TKvBytes(h, MghHeaderSize), 8));
  h[3] = 2;
  EXPECT_FALSE(CheckMghHeader(TKvBytes(h, MghHeaderSize), 4));
}

TEST(KvPlatformZxSpectrum, Recognisers) {
  // The recogniser needs all 84 bytes of HlrViewerSignature, so one flipped bit in the last byte
  // fails.
  std::vector<uint8_t> hlr(HlrViewerSignature, HlrViewerSignature + 84);
  EXPECT_TRUE(IsHlrFile(TKvBytes(hlr)));
  hlr[83] ^= 1;
  EXPECT_FALSE(IsHlrFile(TKvBytes(hlr)));

  // The header is "chr$" followed by 32 columns, 24 rows and 8. The accepted size 6151 is 7 + 32 ×
  // 24 × 8, and one byte less fails.
  uint8_t chr[7] = {'c', 'h', 'r', '$', 32, 24, 8};
  EXPECT_TRUE(CheckChrHeader(TKvBytes(chr, sizeof(chr)), 6151));
  EXPECT_FALSE(CheckChrHeader(TKvBytes(chr, sizeof(chr)), 6150));
  // A last header byte of 7 fails at any size, and so does a width of 0.
  chr[6] = 7;
  EXPECT_FALSE(CheckChrHeader(TKvBytes(chr, sizeof(chr)), 100000));
  chr[6] = 18;
  chr[4] = 0;
  EXPECT_FALSE(CheckChrHeader(TKvBytes(chr, sizeof(chr)), 100000));

  // Only the lower-case "bsp" signature passes, and for these bytes the size must be exactly
  // 13896.
  uint8_t bsp[5] = {'b', 's', 'p', 0xC0, 0};
  EXPECT_TRUE(CheckBspHeader(TKvBytes(bsp, sizeof(bsp)), 13896));
  EXPECT_FALSE(CheckBspHeader(TKvBytes(bsp, sizeof(bsp)), 13895));
  uint8_t bspUp[5] = {'B', 'S', 'P', 0xC0, 0};
  EXPECT_FALSE(CheckBspHeader(TKvBytes(bspUp, sizeof(bspUp)), 20000));
}

TEST(KvPlatformZxSpectrum, ScreenLayoutAndAttributes) {
  // A row starts at (y mod 8) × 256 + ((y div 8) mod 8) × 32 + (y div 64) × 2048. For row 191 this
  // is 1792 + 224 + 4096 = 6112.
  EXPECT_EQ(ZxRowOffset(0), 0);
  EXPECT_EQ(ZxRowOffset(1), 256);
  EXPECT_EQ(ZxRowOffset(8), 32);
  EXPECT_EQ(ZxRowOffset(64), 2048);
  EXPECT_EQ(ZxRowOffset(191), 6144 - 32);
  // Every offset is a multiple of 32 and no two rows share one, so the 192 rows cover the 6144
  // bytes exactly once.
  std::vector<bool> seen(192, false);
  for (int y = 0; y < 192; ++y) {
    const int o = ZxRowOffset(y);
    ASSERT_EQ(o % 32, 0);
    ASSERT_FALSE(seen[o / 32]);
    seen[o / 32] = true;
  }
  // The second argument fills bits 0 to 2 and the first fills bits 3 to 5, with values of 8 and
  // above adding 0x40. So (8, 15) is 0x40 | 7 and (1, 6) is 1 << 3 | 6.
  EXPECT_EQ(ZxAttribute(0, 0), 0x00);
  EXPECT_EQ(ZxAttribute(7, 7), 0x3F);
  EXPECT_EQ(ZxAttribute(8, 8), 0x40);
  EXPECT_EQ(ZxAttribute(8, 15), 0x47);
  EXPECT_EQ(ZxAttribute(1, 6), 0x0E);
}

}  // namespace
