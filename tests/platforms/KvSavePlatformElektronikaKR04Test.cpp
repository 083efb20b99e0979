/*
 * Checks the Elektronika KR-04 save engines: their registration as six modes, the 12-byte file
 * header written by InitKR04Header and checked by CheckKR04Header, the bit layout of the screen
 * classes, the palette builders and option defaults, and whole conversions through ConvertPicture.
 * Byte 4 of the header holds the format flags, with the border index from bit 3 up. Bytes 8 and 9
 * hold the width, low byte first, and pixel data starts at byte 12. Gigascreen layouts store two
 * frames one after the other, frame A first, so their data is twice as long.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platforms/KvPlatformElektronikaKR04.h"
#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformElectronikaMS0515.h"
#include "platforms/KvSavePlatformElektronikaKR04.h"
#include "platforms/KvSavePlatformElementZX.h"
#include "KvTestHarness.h"

namespace {

TEST(KvSavePlatformElektronikaKR04, RegisteredWithSixModes) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf("Elektronika KR-04");
  ASSERT_GE(p, 0);
  const std::vector<std::pair<std::string, const TKvDestEngineClass*>> modes = {
      {"240x224x2 EGA", &DestEngineClass<TKvElektronikaKR04EGAEngine>()},
      {"240x224x4 EGA Gigascreen", &DestEngineClass<TKvElektronikaKR04EGAGigaEngine>()},
      {"240x224x2 BRGB", &DestEngineClass<TKvElektronikaKR04BRGBEngine>()},
      {"240x224x4 BRGB Gigascreen", &DestEngineClass<TKvElektronikaKR04BRGBGigaEngine>()},
      {"480x224x1", &DestEngineClass<TKvElektronikaKR04BWEngine>()},
      {"480x224x2 Gigascreen", &DestEngineClass<TKvElektronikaKR04BWGigaEngine>()}};
  // Order matters as well as count: entry i of the sub-type list must carry both the name and the
  // engine class of modes[i].
  ASSERT_EQ(list.GetSubTypes(p).GetCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(list.GetSubTypes(p).GetString(i), modes[size_t(i)].first);
    EXPECT_EQ(list.GetSubTypes(p).GetObject(i), modes[size_t(i)].second);
  }
}

TEST(KvSavePlatformElektronikaKR04, HeaderCheck) {
  uint8_t h[12];
  // With flags 0 and border 1, byte 4 becomes 1 << 3 = 0x08, and the width 480 = 0x01E0 goes to
  // bytes 8 and 9 as 0xE0, 0x01.
  InitKR04Header(h, 0, 1, 480, 224);
  EXPECT_EQ(std::memcmp(h, "KR04", 4), 0);
  EXPECT_EQ(h[4], 0x08);
  EXPECT_EQ(h[8] | (h[9] << 8), 480);
  SetKR04HeaderMode(h, 6);
  EXPECT_EQ(h[4], 0x10);
  // Each case gives a file length that the check must accept only when it matches exactly. That
  // length is 12 header bytes plus one row of ceil(W * bits / 8) bytes per line, doubled when flag
  // bit 2 is set. Flag bit 0 selects two bits per pixel. 480 one-bit or 240 two-bit pixels give 60
  // bytes, so 12 + 60 * 224 = 13452, and flags 4 or 7 give 12 + 2 * 13440 = 26892. 9 one-bit
  // pixels need 2 bytes, giving 14. A zero width or height fails even at 12 bytes.
  struct {
    uint8_t Flags;
    int W, H;
    int64_t Size;
    bool Ok;
  } cases[] = {
      {0, 480, 224, 13452, true},        {0, 480, 224, 13451, false},   {0, 480, 224, 13453, false},
      {1, 240, 224, 13452, true},        {3, 240, 224, 13452, true},    {4, 480, 224, 26892, true},
      {7, 240, 224, 26892, true},        {5, 240, 224, 26891, false},   {0, 9, 1, 14, true},
      {1, 5, 2, 16, true},               {0, 0, 224, 12, false},        {0, 480, 0, 12, false},
      {0xFA, 480, 224, 13452, true},  // palette and border bits play no part
  };
  for (auto& c : cases) {
    // The buffer is never shorter than 12 bytes, so the header can be written even in the
    // zero-size cases. The length passed to the check is c.Size itself, so 13451 really is one
    // byte short.
    std::vector<uint8_t> f(static_cast<size_t>(c.Size < 12 ? 12 : c.Size), 0);
    InitKR04Header(f.data(), c.Flags, 0, static_cast<uint16_t>(c.W), static_cast<uint16_t>(c.H));
    // Byte 4 is overwritten with the raw flags so the check sees exactly the bits under test,
    // including the 0xFA mix.
    f[4] = c.Flags;
    EXPECT_EQ(CheckKR04Header(TKvBytes(f.data(), c.Size)), c.Ok) << int(c.Flags) << " " << c.W << " " << c.Size;
  }
  std::vector<uint8_t> f(13452, 0);
  InitKR04Header(f.data(), 0, 0, 480, 224);
  // Breaking one byte of the signature must fail the check, and so must a length of 11, which is
  // shorter than the header.
  f[3] = '5';
  EXPECT_FALSE(CheckKR04Header(TKvBytes(f.data(), 13452)));
  EXPECT_FALSE(CheckKR04Header(TKvBytes(f.data(), 11)));
}

TEST(KvSavePlatformElektronikaKR04, ScreenLayouts) {
  // The sizes include the header: 60-byte rows for 480 one-bit or 240 two-bit pixels, doubled for
  // Gigascreen.
  EXPECT_EQ(TKvElektronikaKR04BWScreen::GetDataSize(480, 224), 13452);
  EXPECT_EQ(TKvElektronikaKR04BRGBScreen::GetDataSize(240, 224), 13452);
  EXPECT_EQ(TKvElektronikaKR04BWGigaScreen::GetDataSize(480, 224), 26892);
  EXPECT_EQ(TKvElektronikaKR04BRGBGigaScreen::GetDataSize(240, 224), 26892);

  // 2 bits: (0, 0) = 3 sets bits 0 and 4, (1, 0) = 2 bit 5 only; a width of
  // 5 leaves the bits beyond it 0; rows of 2 bytes.
  std::vector<uint8_t> f(12 + 2 * 2, 0xEE);
  // The constructor writes the header over the 0xEE fill: flags 1 with border 2 give 1 | 2 << 3 =
  // 0x11. Width 5 at two bits needs 10 bits, so each row takes 2 bytes.
  TKvElektronikaKR04BRGBScreen s(5, 2, 2, f.data());
  EXPECT_EQ(f[4], 0x11);
  EXPECT_EQ(s.Stride, 2);
  // The data bytes are cleared again so the expected bytes come from SetPixel alone.
  std::fill(f.begin() + 12, f.end(), 0);
  s.SetPixel(0, 0, 3);
  s.SetPixel(1, 0, 2);
  s.SetPixel(4, 0, 1);
  s.SetPixel(4, 1, 3);
  s.SetPixel(4, 1, 2);  // only that pixel's bits change
  // Within a byte, pixel x % 4 keeps its low bit at bit x % 4 and its high bit at bit x % 4 + 4.
  // So value 1 at pixel 4 of row 0 sets bit 0 of that row's second byte, and after 3 is replaced
  // by 2 at pixel 4 of row 1, only 0x10 remains there.
  EXPECT_EQ((std::vector<uint8_t>(f.begin() + 12, f.end())), (std::vector<uint8_t>{0x31, 0x01, 0x00, 0x10}));

  // The EGA screens write their own flags.
  std::vector<uint8_t> e(TKvElektronikaKR04BRGBGigaScreen::GetDataSize(4, 1), 0);
  TKvElektronikaKR04EGAGigaScreen g(4, 1, 0, e.data());
  // Flags 7 set the two-bit, EGA and Gigascreen bits, with border 0.
  EXPECT_EQ(e[4], 7);
  // The value packs frame A as v / 4 and frame B as v % 4. At pixel 3, frame A's high bit lands at
  // bit 7 of byte 12 and frame B's low bit at bit 3 of byte 13.
  g.SetPixel(3, 0, 2 * 4 + 1);  // frame A 2, frame B 1
  EXPECT_EQ(e[12], 0x80);
  EXPECT_EQ(e[13], 0x08);
  // A second screen over the same buffer rewrites byte 4: flags 3 for two-bit EGA, plus border 3
  // from bit 3 up.
  TKvElektronikaKR04EGAScreen ega(4, 1, 3, e.data());
  EXPECT_EQ(e[4], 3 | (3 << 3));

  // 1 bit: the leftmost pixel in bit 0; two frames of v div 2 and v mod 2.
  std::vector<uint8_t> b(TKvElektronikaKR04BWGigaScreen::GetDataSize(10, 1), 0);
  // Ten one-bit pixels need 2 bytes per frame, so frame A is bytes 12 and 13 and frame B bytes 14
  // and 15. Flags 4 mark Gigascreen alone.
  TKvElektronikaKR04BWGigaScreen bg(10, 1, 0, b.data());
  EXPECT_EQ(b[4], 4);
  // Value 2 gives frame A 1 and frame B 0, setting bit 0 of byte 12. Value 1 at pixel 9 sets bit 1
  // of frame B's second byte.
  bg.SetPixel(0, 0, 2);
  bg.SetPixel(9, 0, 1);
  bg.MirrorX = true;
  // Under MirrorX, x 0 maps to 9, and value 3 sets bit 1 of both frames' second bytes. Frame B's
  // bit was already set, so both bytes read 0x02.
  bg.SetPixel(0, 0, 3);  // x = 9
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 12, b.end())), (std::vector<uint8_t>{0x01, 0x02, 0x00, 0x02}));
}

TEST(KvSavePlatformElektronikaKR04, PalettesAndOptions) {
  TKvPalette256 p;
  // The 16 entries are indexed as frameA * 4 + frameB, the same packing as the Gigascreen pixel
  // values: entry 5 is full blue and entry 3 a red of 0xBC.
  BuildKR04BRGBMixPalette(p, 100);
  ASSERT_EQ(p.Count, 16);
  EXPECT_EQ(p.GetStdRGB(1 * 4 + 1), StdRGBColor(0, 0, 255));
  EXPECT_EQ(p.GetStdRGB(0 * 4 + 3), StdRGBColor(0xBC, 0, 0));
  // Black at half and at full intensity is one colour.
  FillKR04Bright16(p);
  EXPECT_EQ(p.Count, 15);
  for (int i = 0; i < p.Count; ++i) {
    const TKvStdRGBColor c = p.GetStdRGB(i);
    // Every channel of every bright colour must pass KR04Level; 0xAA gives level 2, while 0xBC
    // throws.
    EXPECT_NO_THROW(KR04Level(c.R));
    EXPECT_NO_THROW(KR04Level(c.G));
    EXPECT_NO_THROW(KR04Level(c.B));
  }
  EXPECT_EQ(KR04Level(0xAA), 2);
  EXPECT_THROW(KR04Level(0xBC), Exception);

  // The Gigascreen EGA options start in bright colour mode with an empty result palette. Switching
  // to gray and calling UpdatePalette fills it with 16 entries.
  auto ega = DestEngineClass<TKvElektronikaKR04EGAGigaEngine>().Create()->CreateOptions();
  EXPECT_EQ(ega->GetDefaultSize(), (TKvSize{240, 224}));
  EXPECT_EQ(ega->PixelAspect, pa1p475_1);
  EXPECT_EQ(ega->PaletteMode, pmColorBright);
  EXPECT_EQ(ega->PaletteType, ptColored);
  EXPECT_EQ(ega->ErrorDiffusion, 80);
  EXPECT_EQ(ega->GetHardwarePalette()->GetCount(), 64);
  EXPECT_EQ(ega->GetPalette()->Count, 0);
  ega->SetPaletteMode(pmGray);
  ega->UpdatePalette();
  EXPECT_EQ(ega->GetPalette()->Count, 16);
  auto bw = DestEngineClass<TKvElektronikaKR04BWGigaEngine>().Create()->CreateOptions();
  EXPECT_EQ(bw->GetDefaultSize(), (TKvSize{480, 224}));
  EXPECT_EQ(bw->PixelAspect, pa0p7375_1);
  auto brgb = DestEngineClass<TKvElektronikaKR04BRGBGigaEngine>().Create()->CreateOptions();
  // The BRGB Gigascreen options have their 16 colours from the start.
  EXPECT_EQ(brgb->PaletteMode, pmColor);
  EXPECT_EQ(brgb->GetPalette()->Count, 16);
}

TEST(KvSavePlatformElektronikaKR04, EGAHeaderPaletteAndBorders) {
  // A fixed palette of dark blue, black, white and gray is the result
  // palette in this order: blue levels 1, 0, 3, 2 give 0xB1, green and red
  // 0, 0, 3, 2 give 0xB0; the black border is entry 1.
  TKvPalette256 fixed;
  fixed.AddRGB(0, 0, 0x55);
  fixed.AddRGB(0, 0, 0);
  fixed.AddRGB(255, 255, 255);
  fixed.AddRGB(0xAA, 0xAA, 0xAA);
  auto pic = GradientPicture(32, 16, 7);
  auto r = ConvertPicture(DestEngineClass<TKvElektronikaKR04EGAEngine>(), *pic, [&](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmColor);
    o.SetFixedPalette(&fixed);
    o.UpdatePalette();
  });
  ASSERT_EQ(r.Streams->GetCount(), 1);
  EXPECT_EQ(r.Streams->GetExtension(0), "krs");
  // 32 two-bit pixels make 8 bytes per row, for 16 rows after the 12-byte header.
  EXPECT_EQ(r.Size(0), 12 + 8 * 16);
  // Flags 3 mark two-bit EGA, and the border is entry 1, the black one.
  EXPECT_EQ(r.Bytes(0)[4], 0x03 | (1 << 3));
  EXPECT_EQ(r.Bytes(0)[5], 0xB1);
  EXPECT_EQ(r.Bytes(0)[6], 0xB0);
  EXPECT_EQ(r.Bytes(0)[7], 0xB0);

  // A light border marks the B/W header with index 1; a blue one takes
  // BRGB entry 1.
  auto bw = ConvertPicture(DestEngineClass<TKvElektronikaKR04BWEngine>(), *pic,
                           [](TKvDestEngineOptions& o) { o.SetBorderColor(0xC0C0C0); });
  // The B/W header keeps flags 0 and takes border index 1.
  EXPECT_EQ(bw.Bytes(0)[4], 1 << 3);
  auto blue = ConvertPicture(DestEngineClass<TKvElektronikaKR04BRGBEngine>(), *pic,
                             [](TKvDestEngineOptions& o) { o.SetBorderColor(0x0000FF); });
  // The BRGB header gets flags 1 and border entry 1.
  EXPECT_EQ(blue.Bytes(0)[4], 1 | (1 << 3));
}

TEST(KvSavePlatformElektronikaKR04, BRGBBlackWhiteDrawsBlackAndGreen) {
  auto pic = GradientPicture(16, 8, 9);
  auto r = ConvertPicture(DestEngineClass<TKvElektronikaKR04BRGBEngine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmBlackWhite); });
  int seen[4] = {0, 0, 0, 0};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ++seen[r.Preview->GetPixel(x, y) & 3];
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[2], 0);
  EXPECT_EQ(seen[1] + seen[3], 0);
}

TEST(KvSavePlatformElektronikaKR04, BrightModeUsesTheSixteenColours) {
  auto pic = GradientPicture(40, 20, 10);
  TKvPalette256 bright;
  FillKR04Bright16(bright);
  for (const TKvDestEngineClass* c :
       {&DestEngineClass<TKvElektronikaKR04EGAEngine>(), &DestEngineClass<TKvElektronikaKR04EGAGigaEngine>()}) {
    auto r = ConvertPicture(*c, *pic);
    const uint8_t* h = r.Bytes(0);
    for (int i = 0; i < 4; ++i) {
      static const uint8_t L[4] = {0, 0x55, 0xAA, 0xFF};
      // Header bytes 5, 6 and 7 hold blue, green and red, with entry i's level in bits 2i and 2i +
      // 1. Each of the four decoded colours must be one of the bright colours.
      const TKvStdRGBColor col{L[(h[7] >> (2 * i)) & 3], L[(h[6] >> (2 * i)) & 3], L[(h[5] >> (2 * i)) & 3]};
      EXPECT_GE(bright.IndexOfStdRGB(col), 0) << c->GetModeName() << " " << i;
    }
  }
}

}  // namespace
