// The two-frame modes whose "Gray" flickers between a dark and a bright
// colour, and their colour modes, under every flicker limit: the saved file,
// read back as the program opens it, shows the preview pixel for pixel, frame
// for frame. A limit that excludes the dark/bright pair must leave no
// half-tone in the file that the preview does not show.
#include <gtest/gtest.h>

#include <string>

#include "KvTestHarness.h"
#include "platforms/KvPlatformUnits.h"

namespace {

const TKvDestEngineClass& ModeClass(const std::string& APlatform, const std::string& AMode) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf(APlatform);
  if (p < 0) throw Exception("no platform " + APlatform);
  TKvDestSubTypes& modes = list.GetSubTypes(p);
  const int m = modes.IndexOf(AMode);
  if (m < 0) throw Exception("no mode " + AMode);
  return *modes.GetObject(m);
}

TEST(KvTwoFrameFlickerLimit, SavedFilesShowThePreview) {
  TKvPalette256 fixedPair;  // the EGA screen's "Gray" then flickers between these two
  fixedPair.AddStdRGB(StdRGBColor(0x00, 0x00, 0xAA));
  fixedPair.AddStdRGB(StdRGBColor(0xFF, 0xFF, 0x55));
  const struct {
    const char* Platform;
    const char* Mode;
    const TKvPalette256* Fixed;
  } modes[] = {
      {"BK-0011", "256x256x4 Gigascreen", nullptr},
      {"Okean-240", "256x256x4 Gigascreen", nullptr},
      {"Elektronika KR-04", "240x224x4 BRGB Gigascreen", nullptr},
      {"Elektronika KR-04", "240x224x4 EGA Gigascreen", &fixedPair},
  };
  for (const auto& m : modes)
    for (TKvPaletteMode paletteMode : {pmGray, pmColor})
      for (int limit : {0, 50, 100}) {
        SCOPED_TRACE(std::string(m.Platform) + " / " + m.Mode + " / " + (paletteMode == pmGray ? "Gray" : "Color") +
                     " / " + std::to_string(limit));
        const TKvDestEngineClass& mode = ModeClass(m.Platform, m.Mode);
        auto size = mode.Create()->CreateOptions();
        auto picture = GradientPicture(size->GetWidth(), size->GetHeight(), 7);
        auto r = ConvertPicture(mode, *picture, [&](TKvDestEngineOptions& o) {
          o.SetPaletteMode(paletteMode);
          o.SetMaxFlickering(limit);
          if (m.Fixed) o.SetFixedPalette(m.Fixed);
          o.UpdatePalette();
        });
        ASSERT_TRUE(r.Preview);
        ASSERT_TRUE(r.Streams && r.Streams->GetCount() > 0);
        for (int s = 0; s < r.Streams->GetCount(); ++s) {
          TKvProbe probe("picture." + r.Streams->GetStream(s)->GetExtension(), r.File(s));
          TKvSourceEngine* e = probe.First();
          ASSERT_TRUE(e) << "no importer finds the file";
          if ((e->MixModes >> r.Options->GigaCalculation) & 1) e->MixMode = r.Options->GigaCalculation;
          auto decoded = e->Decode();
          ASSERT_EQ(decoded->Width, r.Preview->Width);
          ASSERT_EQ(decoded->Height, r.Preview->Height);
          EXPECT_EQ(CountColorDiffs(*r.Preview, *decoded), 0);
          for (int f = 0; f < 2; ++f) {
            ASSERT_TRUE(r.Preview->GetFrames() && decoded->GetFrames());
            EXPECT_EQ(CountColorDiffs(*r.Preview->GetFrames()->GetBitmap(f), *decoded->GetFrames()->GetBitmap(f)), 0)
                << "frame " << f;
          }
        }
      }
}

}  // namespace
