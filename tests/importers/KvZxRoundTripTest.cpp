// Converted pictures saved as native files open again through the importer
// probe, as the best candidate, with the preview's pixels and palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KvThreadJob.h"
#include "importers/KvOpenPlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "KvTestHarness.h"

namespace {

// Opens stream AIndex of AConversion as a file named AName; expects
// AImporter first and the preview's picture.
void ExpectZxRoundTrip(const TKvConversion& AConversion, int AIndex, const std::string& AName,
                     const std::string& AImporter, bool ASameIndexes) {
  // The helper runs several times per test, so the file name tags each failure.
  SCOPED_TRACE(AName);
  std::vector<uint8_t> bytes(AConversion.Bytes(AIndex), AConversion.Bytes(AIndex) + AConversion.Size(AIndex));
  TKvMemoryLoadSource src(AName, bytes.data(), static_cast<int32_t>(bytes.size()), false);
  auto list = src.MatchEngines(ZxSpectrumSourceEngineClasses());
  // A fatal assertion is allowed here because the helper returns void.
  ASSERT_GT(list->GetCount(), 0);
  TKvSourceEngine* e = list->GetEngine(0);
  EXPECT_EQ(e->ClassType().GetClassName(), AImporter);
  // Every format checked here must be found by size and extension alone, without a header match.
  EXPECT_EQ(e->MatchFlags, mfSize | mfExtension);
  auto decoded = e->Decode();
  TKvBitmap& preview = *AConversion.Preview;
  // A size mismatch stops the check before the pixel comparison, which indexes both bitmaps.
  ASSERT_EQ(decoded->Width, preview.Width);
  ASSERT_EQ(decoded->Height, preview.Height);
  // With ASameIndexes, the palettes must hold the same colours and every pixel must keep its
  // index. Otherwise, as for black-and-white, only the shown colour is compared.
  if (ASameIndexes) {
    EXPECT_TRUE(decoded->Palette->SameColors(preview.Palette.get()));
  }
  EXPECT_EQ(ASameIndexes ? CountIndexDiffs(*decoded, preview) : CountColorDiffs(*decoded, preview), 0);
}

TEST(KvZxRoundTrip, StandardScreen) {
  auto pic = GradientPicture(256, 192, 21);
  // Each usage gets its own conversion of the same picture, and both must open with the colour
  // importer.
  for (TKvColorUsage usage : {cuDarkAndBright, cuDarkOnlyForceBright}) {
    auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumEngine>(), *pic,
                            [&](TKvDestEngineOptions& o) { o.SetColorUsage(usage); });
    ExpectZxRoundTrip(r, 0, "picture.scr", "TKvZxSpectrumColorEngine", true);
  }
  auto g = ConvertPicture(DestEngineClass<TKvZxSpectrumEngine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
  ExpectZxRoundTrip(g, 0, "gray.scr", "TKvZxSpectrumColorEngine", true);
}

TEST(KvZxRoundTrip, BlackAndWhiteScreen) {
  auto pic = GradientPicture(256, 192, 22);
  auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumEngine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmBlackWhite); });
  // This is opened by the black-and-white importer and compared by colour only.
  ExpectZxRoundTrip(r, 0, "bw.scr", "TKvZxSpectrumBWEngine", false);
}

TEST(KvZxRoundTrip, MulticolourFiles) {
  // The override holds one worker for the rest of this test.
  TKvProcessorCountOverride one(1);
  auto pic = GradientPicture(256, 192, 23);
  auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumMultiColor1Engine>(), *pic,
                          [](TKvDestEngineOptions& o) { o.SetColorUsage(cuDarkOnly); });
  // The 8x1 conversion yields two streams, .mlt and .mc, and each must open with its own importer.
  ExpectZxRoundTrip(r, 0, "picture.mlt", "TKvZxSpectrumMulticolorMLTEngine", true);
  ExpectZxRoundTrip(r, 1, "picture.mc", "TKvZxSpectrumMulticolorMCEngine", true);
  auto r2 = ConvertPicture(DestEngineClass<TKvZxSpectrumMultiColor2Engine>(), *pic,
                           [](TKvDestEngineOptions& o) { o.SetColorUsage(cuBrightOnly); });
  ExpectZxRoundTrip(r2, 0, "picture.ifl", "TKvZxSpectrumMulticolor2Engine", true);
}

TEST(KvZxRoundTrip, Tricolour) {
  auto pic = GradientPicture(256, 192, 24);
  auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumTricolorEngine>(), *pic);
  ExpectZxRoundTrip(r, 0, "picture.rgb", "TKvZxSpectrumTricolorSourceEngine", true);
}

}  // namespace
