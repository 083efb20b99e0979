/*
 * Checks the Okean-240 converter: that the platform registers its four modes, how the palette
 * builders fill and flag their entries, where each screen class puts a pixel's bits in a byte
 * buffer, and what the engines write for automatic, fixed, black/white and gray palettes.
 * Conversions go through the harness's ConvertPicture. TKvProcessorCountOverride reruns a
 * conversion or palette search on several processor counts, so each result can be compared with
 * the one-processor answer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/KvThreadJob.h"
#include "platforms/KvPlatformOkean240.h"
#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformOkean240.h"
#include "KvTestHarness.h"

namespace {

TEST(KvSavePlatformOkean240, RegisteredModesAndPalettes) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf("Okean-240");
  ASSERT_GE(p, 0);
  const std::vector<std::string> modes = {"256x256x2", "256x256x4 Gigascreen", "512x256x1", "512x256x2 Gigascreen"};
  ASSERT_EQ(list.GetSubTypes(p).GetCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.GetSubTypes(p).GetString(i), modes[i]);

  TKvPalette256 pal;
  BuildOkeanPalette(0, pal);
  EXPECT_EQ(pal.Count, 0);
  BuildOkeanPalette(2, pal);
  ASSERT_EQ(pal.Count, 4);
  EXPECT_EQ(pal.GetStdRGB(0), StdRGBColor(255, 255, 255));
  // The mix palette holds every ordered pair of the four colours, 4 × 4 = 16 entries. An entry
  // whose second index is lower than its first is flagged Skip, which leaves 10 pairs in use.
  BuildOkeanMixPalette(4, 100, pal);
  ASSERT_EQ(pal.Count, 16);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(pal.Colors[i * 4 + j].Skip, j < i);
  EXPECT_EQ(FourColorPaletteCaption(OkeanFourColorPalettes, 1), "Black/Red/Green/Blue (0)");
}

TEST(KvSavePlatformOkean240, ScreenLayouts) {
  std::vector<uint8_t> d(32769, 0);
  // The screen writes its last argument into the byte after its 16384 bytes of pixel data, that is
  // 256 × 256 pixels in two bit planes.
  TKvOkean1Screen s1(256, 256, d.data(), 5);
  EXPECT_EQ(d[16384], 5);
  // Each 8-pixel column takes 512 bytes: one byte per row for the low plane, then 256 bytes for
  // the high plane. Pixel 0 is bit 0, so colour 3 sets bit 0 at offsets 0 and 256.
  s1.SetPixel(0, 0, 3);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[256], 1);
  // x = 8 falls in the second column, at offset 512; colour 2 sets only the high-plane byte at
  // 768.
  s1.SetPixel(8, 0, 2);
  EXPECT_EQ(d[512], 0);
  EXPECT_EQ(d[768], 1);
  s1.SetPixel(0, 1, 1);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[257], 0);
  s1.SetPixel(0, 0, 2);  // only this pixel's bits change
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[256], 1);
  // Mirrored, x = 0 becomes physical column 255: column 31, bit 7.
  s1.MirrorX = true;
  s1.SetPixel(0, 0, 1);
  EXPECT_EQ(d[31 * 512], 0x80);

  std::fill(d.begin(), d.end(), 0);
  // The trailing byte now follows 32768 data bytes. Colour 9 = 2 * 4 + 1 sets bit 1 (for x = 1) of
  // row 2 at offsets 258 and 16386 and leaves offset 2 clear.
  TKvOkean2Screen s2(256, 256, d.data(), 6);
  EXPECT_EQ(d[32768], 6);
  s2.SetPixel(1, 2, 2 * 4 + 1);
  EXPECT_EQ(d[256 + 2], 2);
  EXPECT_EQ(d[16384 + 2], 2);
  EXPECT_EQ(d[2], 0);

  std::fill(d.begin(), d.end(), 0);
  // One plane of 512 pixels: 64 columns of 256 rows fill 16384 bytes, and the last pixel is bit 7
  // of the last byte.
  TKvOkeanMonoScreen m(512, 256, d.data());
  m.SetPixel(511, 255, 1);
  EXPECT_EQ(d[16383], 0x80);
  TKvOkeanMono2Screen m2(512, 256, d.data());
  // x = 9 is column 1, bit 1; colour 2 lands only in the second 16384-byte half.
  m2.SetPixel(9, 3, 2);
  EXPECT_EQ(d[256 + 3], 0);
  EXPECT_EQ(d[16384 + 256 + 3], 2);
}

TEST(KvSavePlatformOkean240, AutoOnBlackAndWhitePicksPalette4) {
  auto pic = BlackWhitePicture(32, 24);
  for (int n : {1, 2, 3, 16}) {
    TKvProcessorCountOverride count(n);
    auto r = ConvertPicture(DestEngineClass<TKvOkean1Engine>(), *pic);
    // Index 3 is the fourth candidate; -1 means no second palette was chosen.
    EXPECT_EQ(r.Options->PaletteIndex, 3) << n;
    EXPECT_EQ(r.Options->SecondPaletteIndex, -1);
    ASSERT_EQ(r.Streams->GetCount(), 1);
    EXPECT_EQ(r.Streams->GetExtension(0), "oks");
    ASSERT_EQ(r.Size(0), 16385);
    // The byte after the pixel data carries the chosen palette index.
    EXPECT_EQ(r.Bytes(0)[16384], 3);
    // Seven progress steps are reported and all of them finish, whatever the processor count.
    EXPECT_EQ(r.Steps, 7);
    EXPECT_EQ(r.StepsDone, 7);
  }
  // A fixed palette reports no progress.
  auto r =
      ConvertPicture(DestEngineClass<TKvOkean1Engine>(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteIndex(6); });
  // Palette option 6 is written as 5 in the trailing byte.
  EXPECT_EQ(r.Bytes(0)[16384], 5);
  EXPECT_EQ(r.Steps, 0);
  EXPECT_EQ(r.StepsDone, 0);
}

TEST(KvSavePlatformOkean240, ParallelSearchGivesTheSequentialAnswer) {
  auto pic = GradientPicture(40, 30, 3);
  for (bool giga : {false, true}) {
    TKvImage image(*pic);
    image.CacheColors();
    auto o = DestEngineClass<TKvOkean1Engine>().Create()->CreateOptions();
    bool abort = false;
    // The one-thread search gives the reference index. The job-based search must match it on 2, 3
    // and 16 processors, with and without Gigascreen candidates.
    const int expect = FindFixedPalette(&abort, image, FourColorPaletteCandidates(OkeanFourColorPalettes, giga, *o, nullptr), *o);
    ASSERT_GE(expect, 1);
    for (int n : {2, 3, 16}) {
      TKvProcessorCountOverride count(n);
      EXPECT_EQ(FindFixedPaletteByJobs(&abort, image, FourColorPaletteCandidates(OkeanFourColorPalettes, giga, *o, nullptr), *o), expect) << n;
    }
  }
}

TEST(KvSavePlatformOkean240, BlackWhiteAndGrayModes) {
  auto pic = GradientPicture(256, 256, 8);
  // "Black/white" with "Auto": palette 4, colours 0 and 3 only.
  auto r = ConvertPicture(DestEngineClass<TKvOkean1Engine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmBlackWhite); });
  EXPECT_EQ(r.Bytes(0)[16384], 3);
  // With colours 0 and 3 only, each low-plane byte equals the high-plane byte 256 further on in
  // the same column.
  for (int i = 0; i < 16384; i += 512)
    for (int y = 0; y < 256; ++y) EXPECT_EQ(r.Bytes(0)[i + y], r.Bytes(0)[i + 256 + y]);
  auto g = ConvertPicture(DestEngineClass<TKvOkean2Engine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
  ASSERT_EQ(g.Size(0), 32769);
  EXPECT_EQ(g.Bytes(0)[32768], 3);
  EXPECT_EQ(g.Options->GetPalette()->Count, 16);
  // The second mono mode writes 32768 bytes, with no trailing palette byte.
  auto m = ConvertPicture(DestEngineClass<TKvOkeanMono2Engine>(), *GradientPicture(512, 256, 2));
  EXPECT_EQ(m.Size(0), 32768);
  // The first Okean mode has no gray mode, and asking for one throws.
  EXPECT_THROW(ConvertPicture(DestEngineClass<TKvOkean1Engine>(), *pic,
                              [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); }),
               std::exception);
}

}  // namespace
