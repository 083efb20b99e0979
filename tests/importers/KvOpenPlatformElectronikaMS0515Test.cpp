#include <gtest/gtest.h>

#include <vector>

#include "KvTestHarness.h"
#include "importers/KvOpenPlatformElectronikaMS0515.h"
#include "platforms/KvSavePlatformElectronikaMS0515.h"

namespace {

const char* const kColour = "KvOpenPlatformElectronikaMS0515::TKvMS0515Engine";
const char* const kBW = "KvOpenPlatformElectronikaMS0515::TKvMS0515BWEngine";

TEST(KvOpenPlatformElectronikaMS0515, MatchFlags) {
  std::vector<uint8_t> f(16000, 0x47);
  TKvProbe scr("a.scr", f);
  EXPECT_EQ(scr.Flags(kColour), 10);
  EXPECT_EQ(scr.Flags(kBW), 10);
  EXPECT_LT(scr.Position(kColour), scr.Position(kBW));
  TKvProbe other("a.img", f);
  EXPECT_EQ(other.Flags(kColour), 8);
  EXPECT_EQ(other.Flags(kBW), 8);
  for (size_t n : {0u, 15999u, 16001u}) {
    TKvProbe bad("a.scr", std::vector<uint8_t>(n, 0x47));
    EXPECT_EQ(bad.Flags(kColour), 0) << n;
    EXPECT_EQ(bad.Flags(kBW), 0) << n;
  }
}

TEST(KvOpenPlatformElectronikaMS0515, DecodesTheFillPattern) {
  std::vector<uint8_t> f(16000, 0x47);
  TKvProbe probe("a.scr", f);
  TKvSourceEngine* c = probe.Find(kColour);
  EXPECT_EQ(c->Description, "Elektronika MC 0515 320x200x4 image");
  auto b = c->Decode();
  EXPECT_EQ(b->Palette->GetStdRGB(7), StdRGBColor(0xBC, 0xBC, 0xBC));
  EXPECT_EQ(b->Palette->GetStdRGB(2), StdRGBColor(0xBC, 0, 0));
  const int expect[8] = {8, 15, 8, 8, 8, 15, 15, 15};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(b->GetPixel(x, 199), expect[x % 8]) << x;
  TKvSourceEngine* m = probe.Find(kBW);
  EXPECT_EQ(m->Description, "Elektronika MC 0515 640x200x1 B/W image");
  EXPECT_EQ(m->PixelAspect, pa1_2);
  auto w = m->Decode();
  for (int x = 0; x < 16; ++x) EXPECT_EQ(w->GetPixel(x, 3), (0x47 >> (7 - x % 8)) & 1) << x;
}

TEST(KvOpenPlatformElectronikaMS0515, RoundTrips) {
  auto pic = GradientPicture(320, 40, 51);
  auto r = ConvertPicture(DestEngineClass<TKvMS0515Engine>(), *pic);
  std::vector<uint8_t> bytes(r.Bytes(0), r.Bytes(0) + r.Size(0));
  TKvProbe probe("picture.scr", bytes);
  ASSERT_EQ(probe.Position(kColour), 0);
  auto b = probe.Find(kColour)->Decode();
  EXPECT_TRUE(b->Palette->SameColors(r.Preview->Palette.get()));
  EXPECT_EQ(CountIndexDiffs(*b, *r.Preview), 0);
  // The black-and-white file comes first too: the colour reading of its
  // bytes cuts its picture into cells.
  auto wide = GradientPicture(640, 200, 52);
  auto h = ConvertPicture(DestEngineClass<TKvMS0515HiResolutionEngine>(), *wide);
  std::vector<uint8_t> hb(h.Bytes(0), h.Bytes(0) + h.Size(0));
  TKvProbe hp("picture.scr", hb);
  ASSERT_EQ(hp.Position(kBW), 0);
  auto w = hp.Find(kBW)->Decode();
  EXPECT_EQ(CountColorDiffs(*w, *h.Preview), 0);
}

// The colour screen this program writes opens first as that screen, in
// every palette mode, and reads back as its preview; a file that bears no
// sign of it (a black and white screen) keeps its order by its picture.
bool WrittenColorScreen(const TKvBytes& AData) {
  return KvOpenPlatformElectronikaMS0515::TKvMS0515Engine::IsWrittenColorScreen(AData);
}

TEST(KvOpenPlatformElectronikaMS0515, OwnColorScreensOpenInColor) {
  auto pic = GradientPicture(320, 200, 51);
  for (TKvPaletteMode mode : {pmBlackWhite, pmGray, pmColor}) {
    SCOPED_TRACE(mode);
    auto r = ConvertPicture(DestEngineClass<TKvMS0515Engine>(), *pic,
                            [mode](TKvDestEngineOptions& o) { o.SetPaletteMode(mode); });
    const std::vector<uint8_t> file = r.File(0);
    EXPECT_TRUE(WrittenColorScreen(TKvBytes(file.data(), static_cast<int64_t>(file.size()))));
    for (const char* name : {"picture.scr", "picture.dat"}) {
      TKvProbe probe(name, file);
      ASSERT_EQ(probe.Position(kColour), 0) << name;
      auto b = probe.First()->Decode();
      EXPECT_EQ(CountColorDiffs(*b, *r.Preview), 0) << name;
    }
  }
  auto wide = GradientPicture(640, 200, 52);
  const std::vector<uint8_t> bw = ConvertPicture(DestEngineClass<TKvMS0515HiResolutionEngine>(), *wide).File(0);
  EXPECT_FALSE(WrittenColorScreen(TKvBytes(bw.data(), static_cast<int64_t>(bw.size()))));
  std::vector<uint8_t> one = std::vector<uint8_t>(16000, 0x47);
  for (uint8_t a : {0x80, 0x38}) {
    one[9999] = a;  // an attribute byte: bit 7, or a paper above its ink
    EXPECT_FALSE(WrittenColorScreen(TKvBytes(one.data(), 16000))) << int(a);
  }
}

// Another writer's colour screen, which lists a cell's colours the other way
// round (paper above ink, the pixel bytes inverted: the same picture), opens
// in colour as this program's own does; black and white screens, whose odd
// bytes are pixels like the even ones, open black and white.
TEST(KvOpenPlatformElectronikaMS0515, ColorScreensOfAnyWriterOpenInColor) {
  auto pic = GradientPicture(320, 200, 53);
  const TKvConversion own = ConvertPicture(DestEngineClass<TKvMS0515Engine>(), *pic);
  std::vector<uint8_t> other = own.File(0);
  for (size_t p = 0; p + 1 < other.size(); p += 2) {
    const uint8_t a = other[p + 1];
    other[p] = static_cast<uint8_t>(~other[p]);
    other[p + 1] = static_cast<uint8_t>((a & 0xC0) | ((a & 7) << 3) | ((a >> 3) & 7));
  }
  ASSERT_FALSE(WrittenColorScreen(TKvBytes(other.data(), static_cast<int64_t>(other.size()))));
  TKvProbe probe("picture.dat", other);
  ASSERT_NE(probe.First(), nullptr);
  EXPECT_EQ(probe.First()->ClassType().GetClassName(), kColour);
  EXPECT_EQ(CountColorDiffs(*probe.First()->Decode(), *own.Preview), 0);
  for (uint32_t seed : {52u, 54u}) {
    SCOPED_TRACE(seed);
    auto wide = GradientPicture(640, 200, seed);
    const std::vector<uint8_t> bw = ConvertPicture(DestEngineClass<TKvMS0515HiResolutionEngine>(), *wide).File(0);
    EXPECT_TRUE(KvOpenPlatformElectronikaMS0515::TKvMS0515Engine::AttributesLikePixels(
        TKvBytes(bw.data(), static_cast<int64_t>(bw.size()))));
    TKvProbe bwProbe("picture.dat", bw);
    ASSERT_NE(bwProbe.First(), nullptr);
    EXPECT_EQ(bwProbe.First()->ClassType().GetClassName(), kBW);
  }
}

}  // namespace
