// The Profi ".grf" header routines and the converter's files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/KvThreadJob.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformProfi.h"
#include "platforms/KvSavePlatformProfi.h"
#include "KvTestHarness.h"

namespace {

// Builds a 128-byte header. Width, height and row length are little-endian words at offsets 0, 2
// and 6, the kind is at 4, the block count at 8 and the palette type at 9; every other byte is
// zero.
std::vector<uint8_t> ProfiHeader(int AWidth, int AHeight, uint8_t AKind, int ARow, uint8_t APaletteType,
                            uint8_t ABlocks = 1) {
  std::vector<uint8_t> h(128, 0);
  h[0] = static_cast<uint8_t>(AWidth), h[1] = static_cast<uint8_t>(AWidth >> 8);
  h[2] = static_cast<uint8_t>(AHeight), h[3] = static_cast<uint8_t>(AHeight >> 8);
  h[4] = AKind;
  h[6] = static_cast<uint8_t>(ARow), h[7] = static_cast<uint8_t>(ARow >> 8);
  h[8] = ABlocks;
  h[9] = APaletteType;
  return h;
}

// Kind 8 rows take one byte per 8 pixels and kind 4 rows take two, so 512 × 240 needs 128 + 64 ×
// 240 = 15488 or 128 + 128 × 240 = 30848 bytes. 500 pixels round up to 63 cells, which is 126
// bytes in kind 4. Three blocks pass at 386 = 3 × 128 + 2 and fail one byte below.
TEST(KvPlatformProfi, CheckHeader) {
  struct {
    std::vector<uint8_t> Header;
    int64_t Size;
    bool Ok;
  } cases[] = {
      {ProfiHeader(512, 240, 8, 64, 0), 15488, true},
      {ProfiHeader(512, 240, 8, 64, 0), 15487, false},
      {ProfiHeader(512, 240, 4, 128, 19), 30848, true},
      {ProfiHeader(512, 240, 4, 64, 19), 30848, false},   // a colour row needs two bytes a cell
      {ProfiHeader(500, 2, 4, 126, 0), 128 + 252, true},
      {ProfiHeader(500, 2, 4, 125, 0), 10000, false},
      {ProfiHeader(0, 2, 8, 1, 0), 10000, false},
      {ProfiHeader(8, 0, 8, 1, 0), 10000, false},
      {ProfiHeader(8, 2, 5, 1, 0), 10000, false},
      {ProfiHeader(8, 2, 8, 1, 7), 10000, false},
      {ProfiHeader(8, 2, 8, 1, 0, 0), 130, true},         // no block count means one block
      {ProfiHeader(8, 2, 8, 1, 0, 3), 385, false},
      {ProfiHeader(8, 2, 8, 1, 0, 3), 386, true},
      // Height times row length beyond 32 bits signed: must not wrap.
      {ProfiHeader(8, 0xFFFF, 8, 0xFFFF, 0, 255), 300, false},
      {ProfiHeader(8, 0x8001, 8, 0xFFFF, 0), 300, false},
  };
  cases[5].Header[5] = 0;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(CheckProfiGrfHeader(TKvBytes(cases[i].Header), cases[i].Size), cases[i].Ok) << i;
  auto h = ProfiHeader(8, 2, 8, 1, 0);
  // A nonzero byte 5 makes an otherwise valid header fail.
  h[5] = 1;
  EXPECT_FALSE(CheckProfiGrfHeader(TKvBytes(h), 10000));
}

TEST(KvPlatformProfi, PaletteAndSizes) {
  TKvPalette256 p;
  FillProfi256Palette(p);
  ASSERT_EQ(p.Count, 256);
  // The palette index bits are RRRGGGBB and the stored byte is GGGRRRBB, so index 28 (green 7)
  // gives 0xE0.
  EXPECT_EQ(p.GetStdRGB(28), StdRGBColor(0, 255, 0));
  EXPECT_EQ(ProfiPaletteByte(28), 0xE0);
  // 7 * 32 + 5 * 4 + 1 is red 7, green 5, blue 1: the colour is (255, 182, 85) and the byte is (5
  // << 5) | (7 << 2) | 1.
  EXPECT_EQ(p.GetStdRGB(7 * 32 + 5 * 4 + 1), StdRGBColor(255, 182, 85));
  EXPECT_EQ(ProfiPaletteByte(7 * 32 + 5 * 4 + 1), (5 << 5) | (7 << 2) | 1);
  EXPECT_EQ(ProfiMonoGrfFileSize(512, 240), 15488);
  EXPECT_EQ(ProfiColorGrfFileSize(512, 240), 30848);
  // Ink takes bits 0-2 and paper bits 3-5. 0x40 marks an ink above 7 and 0x80 a paper above 7: ink
  // 14 is 6 | 0x40, and paper 9 is 1 << 3 | 0x80.
  EXPECT_EQ(ProfiAttribute(9, 14), (6 | (1 << 3) | 0x40 | 0x80));
  int paper, ink;
  DecodeProfiAttribute(ProfiAttribute(9, 6), paper, ink);
  EXPECT_EQ(paper, 9);
  EXPECT_EQ(ink, 6);
  TKvPalette256 big;
  // Seventeen colours are too many for the colour header, which throws EOSError with code 13.
  for (int i = 0; i < 17; ++i) big.AddColor(p.Colors[i]);
  uint8_t hdr[128];
  try {
    InitProfiColorPaletteGrfHeader(hdr, 8, 8, p, big);
    ADD_FAILURE();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, 13u);
  }
}

TKvConversion ConvertProfi(TBitmap32& APicture, TKvPaletteType AType, TKvPaletteMode AMode) {
  return ConvertPicture(DestEngineClass<TKvProfiEngine>(), APicture, [&](TKvDestEngineOptions& o) {
    o.SetPaletteType(AType);
    o.SetPaletteMode(AMode);
    o.UpdatePalette();
  });
}

TEST(KvSavePlatformProfi, FileLayouts) {
  TKvProcessorCountOverride one(1);
  auto full = GradientPicture(512, 240, 5);
  auto mono = ConvertProfi(*full, ptColored15, pmBlackWhite);
  ASSERT_EQ(mono.Size(0), 15488);
  const uint8_t* d = mono.Bytes(0);
  EXPECT_EQ(d[4], 8);
  // Black/white on the 15-colour type writes a kind 8 file with 64-byte rows and palette type 0.
  EXPECT_EQ(d[6] | (d[7] << 8), 64);
  EXPECT_EQ(d[9], 0);
  auto bw = ConvertProfi(*full, ptColored16of256, pmBlackWhite);
  ASSERT_EQ(bw.Size(0), 30848);
  d = bw.Bytes(0);
  EXPECT_EQ(d[4], 4);
  // The 16-of-256 type writes kind 4, two bytes per cell, with palette type 19 even for
  // black/white.
  EXPECT_EQ(d[6] | (d[7] << 8), 128);
  EXPECT_EQ(d[9], 19);
  // Every attribute is the one of the black/white pair; the header holds
  // the two colours.
  const uint8_t a = d[129];
  // Each cell is stored as a pattern byte then an attribute byte, so the attributes sit at odd
  // offsets after the header.
  for (int i = 0; i < 512 / 8 * 240; ++i) ASSERT_EQ(d[128 + 2 * i + 1], a) << i;
  TKvPalette256& pal = *bw.Options->GetPalette();
  int paper, ink;
  DecodeProfiAttribute(a, paper, ink);
  EXPECT_EQ(pal.GetStdRGB(paper), StdRGBColor(0, 0, 0));
  EXPECT_EQ(pal.GetStdRGB(ink), StdRGBColor(255, 255, 255));
  // The header's palette starts at byte 10 and is indexed by the attribute's ink.
  EXPECT_EQ(d[10 + ink], ProfiPaletteByte(255));

  auto narrow = GradientPicture(500, 16, 6);
  auto color = ConvertProfi(*narrow, ptColored16of256, pmColor);
  // 500 pixels round up to 63 cells of two bytes, 126 bytes per row.
  ASSERT_EQ(color.Size(0), 128 + 126 * 16);
  d = color.Bytes(0);
  EXPECT_EQ(d[6] | (d[7] << 8), 126);
  TKvPalette256 p256;
  FillProfi256Palette(p256);
  TKvPalette256& cp = *color.Options->GetPalette();
  ASSERT_LE(cp.Count, 16);
  // Each palette entry is stored as the Profi byte of the matching 256-colour entry.
  for (int i = 0; i < cp.Count; ++i) EXPECT_EQ(d[10 + i], ProfiPaletteByte(p256.LocateStdRGB(cp.GetStdRGB(i))));
  auto zx = ConvertProfi(*narrow, ptColored15, pmColor);
  d = zx.Bytes(0);
  EXPECT_EQ(d[9], 0);
  // The 15-colour type writes no palette, so bytes 10 to 127 stay zero.
  for (int i = 10; i < 128; ++i) EXPECT_EQ(d[i], 0) << i;
}

// Without a serpentine scan the cells are solved by rows on several threads
// at once, each row trailing the one above: the files and previews are
// those of the plain scan on one processor, for kernels of every reach, the
// ordered dither and none, gray cells, the error limited inside blocks and a
// last cell narrower than the others.
TEST(KvSavePlatformProfi, WavefrontMatchesThePlainScan) {
  struct TCase {
    TKvDitherMethod Method;
    TKvPaletteType Type;
    TKvPaletteMode Mode;
    bool LimitInside;
    int Width;
  };
  const TCase cases[] = {
      {dmJarvisJudiceNinke, ptColored16of256, pmColor, false, 64},
      {dmFloydSteinberg, ptColored16of256, pmColor, false, 61},
      {dmAtkinson, ptColored15, pmColor, false, 64},
      {dmStucki, ptColored15, pmGray, false, 59},
      {dmJarvisJudiceNinke, ptColored15, pmColor, true, 64},
      {dmOrdered2x2, ptColored16of256, pmColor, false, 64},
      {dmNone, ptColored15, pmColor, false, 64},
  };
  // A zero pixel threshold makes even these small pictures take the row-by-row path.
  const TKvTuningOverride everyPicture(&TKvTuning::CellWavefrontMinPixels, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.Method << " width " << c.Width);
    auto picture = GradientPicture(c.Width, 24, 7);
    auto convert = [&](int AProcessors) {
      TKvProcessorCountOverride count(AProcessors);
      return ConvertPicture(DestEngineClass<TKvProfiEngine>(), *picture, [&](TKvDestEngineOptions& o) {
        o.SetPaletteType(c.Type);
        o.SetPaletteMode(c.Mode);
        o.SetDitherMethod(c.Method);
        o.SetSerpentine(false);
        o.SetLimitErrorInsideBlock(c.LimitInside);
        o.UpdatePalette();
      });
    };
    // One processor gives the reference file and preview for each case.
    const TKvConversion plain = convert(1);
    for (int processors : {2, 4}) {
      const TKvConversion rows = convert(processors);
      EXPECT_EQ(rows.File(0), plain.File(0)) << processors;
      EXPECT_EQ(CountIndexDiffs(*rows.Preview, *plain.Preview), 0) << processors;
    }
  }
}

TEST(KvSavePlatformProfi, RefusesUnknownModesAndKinds) {
  auto pic = GradientPicture(16, 8, 1);
  // None of these type and mode pairs is accepted, and each conversion must throw EOSError with
  // code 87.
  for (auto [type, mode] :
       {std::pair<TKvPaletteType, TKvPaletteMode>{ptColored15, pmGrayGreen}, {ptColored16of256, pm8Colors}, {ptRGB888, pmColor}}) {
    try {
      ConvertProfi(*pic, type, mode);
      ADD_FAILURE() << type << " " << int(mode);
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, 87u);
    }
  }
}

// The same file with one processor and with several.
TEST(KvSavePlatformProfi, SameBytesOnAnyProcessorCount) {
  auto pic = GradientPicture(64, 24, 9);
  std::vector<uint8_t> first;
  for (int n : {1, 4}) {
    TKvProcessorCountOverride count(n);
    auto r = ConvertProfi(*pic, ptColored16of256, pmColor);
    std::vector<uint8_t> bytes(r.Bytes(0), r.Bytes(0) + r.Size(0));
    // The first run's bytes become the reference for the next run.
    if (first.empty())
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
  }
}

}  // namespace

namespace {

// The panels: sections in order, the Profi's kinds, and which controls
// follow the mode list.
TEST(KvSavePlatformProfi, Panels) {
  using K = TKvPanelSectionKind;
  auto options = DestEngineClass<TKvProfiEngine>().Create()->CreateOptions();
  auto ui = DestEngineClass<TKvProfiEngine>().Create()->CreateUI(options.get());
  auto& panel = dynamic_cast<TKvProfiColorEngineUI&>(*ui);
  std::vector<K> kinds;
  for (auto& s : panel.GetSections()) kinds.push_back(s.Kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Dimension, K::Position, K::PaletteSeparator, K::CustomPaletteComboBox,
                                   K::PaletteMode, K::DestPalette, K::FixedPalette, K::Dithering}));
  // The palette-kind combo offers only the 15-colour and 16-of-256 types.
  EXPECT_EQ(panel.GetSections()[3].Items, (std::vector<int>{ptColored15, ptColored16of256}));
  EXPECT_EQ(panel.GetSections()[4].Set, 133123u);
  // The 16-of-256 default can be edited; the fixed 15-colour type cannot.
  EXPECT_TRUE(panel.CanEditPalette());
  options->SetPaletteType(ptColored15);
  EXPECT_FALSE(panel.CanEditPalette());
  TKvPalette256 scratch;
  int columns = -1;
  // Even then, the edit call returns the full 256-colour palette and sets columns to 0.
  EXPECT_EQ(panel.GetEditedPalette(scratch, columns)->GetCount(), 256);
  EXPECT_EQ(columns, 0);
}

}  // namespace
