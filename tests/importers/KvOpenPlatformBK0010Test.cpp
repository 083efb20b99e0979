/*
 * Tests the BK-0010/BK-0011 importers, which TKvProbe picks by size, header and extension. The
 * accepted sizes are 16384 bytes (one screen), 16385 (a screen plus a palette byte), 32768 (two
 * screens), 32770 (two screens plus two palette bytes) and 16388 (a screen after a 4-byte header).
 * A .bks or .pic extension raises its reading to flag 10, and a .bin extension raises the headered
 * reading to 11. Saved pictures from each BK engine must reopen under the expected importer and
 * rank, and decode to the conversion's preview, with gigascreen files keeping both frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KvThreadJob.h"
#include "KvTestHarness.h"
#include "importers/KvOpenPlatformBK0010.h"
#include "platforms/KvPlatformBK0010.h"
#include "platforms/KvSavePlatformBK0010.h"

namespace {


// Expect lists every BK class that must match, best first, and the loop requires strictly
// increasing positions. For example, at 16384 bytes with a .dat extension both readings get 8, and
// the B/W one still ranks first.
TEST(KvOpenPlatformBK0010, MatchFlagsAndRanking) {
  struct {
    const char* Name;
    std::vector<uint8_t> Data;
    std::vector<std::pair<std::string, int>> Expect;  // best first
  } cases[] = {
      {"a.bks", TKvTestBytes(16385, 3), {{"TKvBK0010BKSSourceEngine", 10}}},
      {"a.dat", TKvTestBytes(16385, 15), {{"TKvBK0010BKSSourceEngine", 8}}},
      {"a.bks", TKvTestBytes(32770, 15), {{"TKvBK0010BKSExSourceEngine", 10}}},
      {"a.bks", TKvTestBytes(32768), {{"TKvBK0010BKSBWExSourceEngine", 10}}},
      {"a.pic", TKvTestBytes(16384), {{"TKvBK0010PICSourceEngine", 10}, {"TKvBK0010BKSBWSourceEngine", 8}}},
      {"a.bks", TKvTestBytes(16384), {{"TKvBK0010BKSBWSourceEngine", 10}, {"TKvBK0010PICSourceEngine", 8}}},
      {"a.dat", TKvTestBytes(16384), {{"TKvBK0010BKSBWSourceEngine", 8}, {"TKvBK0010PICSourceEngine", 8}}},
  };
  for (auto& c : cases) {
    TKvProbe probe(c.Name, c.Data);
    int last = -1;
    for (auto& [cls, flags] : c.Expect) {
      EXPECT_EQ(probe.Flags(cls), flags) << c.Name << " " << c.Data.size() << " " << cls;
      const int pos = probe.Position(cls);
      EXPECT_GT(pos, last) << cls;
      last = pos;
    }
  }
  // The header has 0x40 in bytes 0 and 2. A .bin name scores 11 and any other name scores 9, and
  // the colour reading always ranks just ahead of the B/W one.
  auto bin = TKvTestBytes(16388);
  bin[0] = 0x40;
  bin[2] = 0x40;
  for (const char* name : {"a.bin", "a.dat"}) {
    TKvProbe probe(name, bin);
    const int f = std::string(name) == "a.bin" ? 11 : 9;
    EXPECT_EQ(probe.Flags("TKvBK0010BINSourceEngine"), f);
    EXPECT_EQ(probe.Flags("TKvBK0010BINBWSourceEngine"), f);
    EXPECT_EQ(probe.Position("TKvBK0010BINSourceEngine"), 0);
    EXPECT_EQ(probe.Position("TKvBK0010BINBWSourceEngine"), 1);
  }
}

// Header bytes in the wrong places, or a trailing palette byte of 16 (while 15 passes above),
// leave no BK importer among the candidates.
TEST(KvOpenPlatformBK0010, BadInputHasNoCandidate) {
  auto swapped = TKvTestBytes(16388);
  swapped[1] = 0x40;
  swapped[3] = 0x40;
  auto bigNumber = TKvTestBytes(16385);
  bigNumber[16384] = 16;
  auto gigaBad = TKvTestBytes(32770);
  gigaBad[32769] = 16;
  for (auto* d : {&swapped, &bigNumber, &gigaBad}) {
    TKvProbe probe("a.bks", *d);
    for (const std::string& cls : probe.Classes()) EXPECT_EQ(cls.find("TKvBK0010"), std::string::npos) << cls;
  }
  // Empty files and sizes between the accepted ones are rejected whatever the extension.
  for (size_t n : {0u, 16383u, 16386u, 16387u, 32769u}) {
    TKvProbe probe("a.bks", TKvTestBytes(n));
    for (const std::string& cls : probe.Classes()) EXPECT_EQ(cls.find("TKvBK0010"), std::string::npos) << n;
  }
}

// Frame A fills bytes 0 to 16383, frame B the next 16384 bytes, and bytes 32768 and 32769 hold
// their palettes. Each combined pixel index is A*4+B, so 16 entries: pixel 0 is 2*4+0 = 8 and
// pixel 1 is 0*4+3 = 3.
TEST(KvOpenPlatformBK0010, DescriptionsAndGigascreenPalettes) {
  auto giga = TKvTestBytes(32770);
  giga[32768] = 3;
  giga[32769] = 5;
  giga[0] = 0x02;          // pixel 0 of frame A: colour 2
  giga[16384] = 0x0C;      // pixel 1 of frame B: colour 3
  TKvProbe probe("a.bks", giga);
  TKvSourceEngine* e = probe.Find("TKvBK0010BKSExSourceEngine");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Description, "BK-0011 256x256x2 palette 3/5 gigascreen image");
  EXPECT_EQ(e->PixelAspect, pa1_0p75);
  auto b = e->Decode();
  ASSERT_EQ(b->Palette->Count, 16);
  ASSERT_NE(b->GetFrames(), nullptr);
  ASSERT_EQ(b->GetFrames()->GetCount(), 2);
  TKvBitmap* fa = b->GetFrames()->GetBitmap(0);
  TKvBitmap* fb = b->GetFrames()->GetBitmap(1);
  EXPECT_EQ(b->GetPixel(0, 0), 2 * 4 + 0);
  EXPECT_EQ(b->GetPixel(1, 0), 0 * 4 + 3);
  // Frame A uses palette 4 (stored 3), frame B palette 6 (stored 5).
  EXPECT_EQ(fa->GetPixelStdRGB(0, 0), BKPalettes[3][2]);
  EXPECT_EQ(fb->GetPixelStdRGB(1, 0), BKPalettes[5][3]);
  // The entry for the pair A=1, B=0 is marked Skip while the pair A=0, B=1 is kept.
  EXPECT_TRUE(b->Palette->Colors[1 * 4 + 0].Skip);
  EXPECT_FALSE(b->Palette->Colors[0 * 4 + 1].Skip);
  // With both palette bytes equal, the description names a single palette.
  giga[32769] = 3;
  TKvProbe same("a.bks", giga);
  EXPECT_EQ(same.Find("TKvBK0010BKSExSourceEngine")->Description, "BK-0011 256x256x2 palette 3 gigascreen image");

  struct {
    size_t Size;
    const char* Name;
    const char* Class;
    const char* Description;
  } cases[] = {
      {16385, "a.bks", "TKvBK0010BKSSourceEngine", "BK-0011 256x256x2 palette 0 image"},
      {16384, "a.bks", "TKvBK0010BKSBWSourceEngine", "BK-0011 512x256x1 B/W image"},
      {32768, "a.bks", "TKvBK0010BKSBWExSourceEngine", "BK-0011 512x256x2 B/W gigascreen image"},
      {16384, "a.pic", "TKvBK0010PICSourceEngine", "BK-0010 256x256x2 palette 0 image"},
  };
  for (auto& c : cases) {
    TKvProbe p(c.Name, TKvTestBytes(c.Size));
    ASSERT_NE(p.Find(c.Class), nullptr) << c.Class;
    EXPECT_EQ(p.Find(c.Class)->Description, c.Description);
  }
  auto bin = TKvTestBytes(16388);
  bin[0] = 0x40;
  bin[2] = 0x40;
  TKvProbe p("a.bin", bin);
  EXPECT_EQ(p.Find("TKvBK0010BINSourceEngine")->Description, "BK-0010 256x256x2 palette 0 image");
  EXPECT_EQ(p.Find("TKvBK0010BINBWSourceEngine")->Description, "BK-0010 512x256x1 B/W image");
}

// Opens stream AIndex of AConversion as AName: AClass comes at APosition and
// decodes to the preview's indexes (or colours) and palette.
void ExpectBKRoundTrip(const TKvConversion& r, int AIndex, const std::string& AName, const std::string& AClass,
                     int APosition, bool AIndexes) {
  // The helper runs several times per test, so failures are tagged with the file name and class.
  SCOPED_TRACE(AName + " " + AClass);
  std::vector<uint8_t> bytes(r.Bytes(AIndex), r.Bytes(AIndex) + r.Size(AIndex));
  TKvProbe probe(AName, bytes);
  ASSERT_EQ(probe.Position(AClass), APosition);
  TKvSourceEngine* e = probe.Find(AClass);
  auto b = e->Decode();
  TKvBitmap& pv = *r.Preview;
  ASSERT_EQ(b->Width, pv.Width);
  ASSERT_EQ(b->Height, pv.Height);
  // Only index comparisons need the same palette; colour comparisons look at RGB values alone.
  if (AIndexes) {
    EXPECT_TRUE(b->Palette->SameColors(pv.Palette.get()));
  }
  EXPECT_EQ(AIndexes ? CountIndexDiffs(*b, pv) : CountColorDiffs(*b, pv), 0);
  // Two-frame files give back both frames.
  if (pv.GetFrames()) {
    ASSERT_NE(b->GetFrames(), nullptr);
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(CountColorDiffs(*pv.GetFrames()->GetBitmap(f), *b->GetFrames()->GetBitmap(f)), 0) << f;
    }
  }
}

TEST(KvOpenPlatformBK0010, RoundTrips) {
  // Every conversion in this test runs with a processor count of one while this object lives.
  TKvProcessorCountOverride one(1);
  auto pic = GradientPicture(256, 256, 31);
  auto c = ConvertPicture(DestEngineClass<TKvBK1Engine>(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteIndex(4); });
  ExpectBKRoundTrip(c, 0, "picture.bks", "TKvBK0010BKSSourceEngine", 0, true);
  auto p1 =
      ConvertPicture(DestEngineClass<TKvBK1Engine>(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteIndex(1); });
  // Palette index 1 gives three streams, read back as .bks, .bin and .pic, and each must rank its
  // importer first.
  ASSERT_EQ(p1.Streams->GetCount(), 3);
  ExpectBKRoundTrip(p1, 0, "picture.bks", "TKvBK0010BKSSourceEngine", 0, true);
  ExpectBKRoundTrip(p1, 1, "picture.bin", "TKvBK0010BINSourceEngine", 0, true);
  ExpectBKRoundTrip(p1, 2, "picture.pic", "TKvBK0010PICSourceEngine", 0, true);
  auto g =
      ConvertPicture(DestEngineClass<TKvBK2Engine>(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteIndex(12); });
  // The preview shows each mixture once, whichever frame holds which colour.
  ExpectBKRoundTrip(g, 0, "picture.bks", "TKvBK0010BKSExSourceEngine", 0, false);
  // The preview palette must hold exactly the option's gigascreen palette.
  EXPECT_TRUE(g.Preview->Palette->SameColors(g.Options->GetPalette()));
  // The B/W engines need a picture 512 pixels wide, and their second stream reads back as .bin.
  auto wide = GradientPicture(512, 256, 32);
  auto m = ConvertPicture(DestEngineClass<TKvBKMonoEngine>(), *wide);
  ExpectBKRoundTrip(m, 0, "picture.bks", "TKvBK0010BKSBWSourceEngine", 0, false);
  // The colour reading of equal rank comes first.
  ExpectBKRoundTrip(m, 1, "picture.bin", "TKvBK0010BINBWSourceEngine", 1, false);
  // The two-frame B/W save must be picked up as the gigascreen B/W reading.
  auto m2 = ConvertPicture(DestEngineClass<TKvBKMono2Engine>(), *wide);
  ExpectBKRoundTrip(m2, 0, "picture.bks", "TKvBK0010BKSBWExSourceEngine", 0, false);
}

}  // namespace
