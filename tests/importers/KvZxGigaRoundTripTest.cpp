// Two-frame and interlaced pictures saved by the converters open again
// through the importer probe as the best candidate: every pixel shows the
// preview's mixture, and both frames show the preview's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/KvThreadJob.h"
#include "importers/KvOpenPlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "KvTestHarness.h"

namespace {

// Keeps the copied bytes, the load source built over them, the matched engine list and the decoded
// bitmap together so they share one lifetime. The source reads straight from Bytes.data(). Members
// are destroyed in reverse order, so Bytes outlives Source. Moving a vector keeps its buffer, so
// that pointer stays valid after OpenZxStream returns the struct.
struct TZxOpened {
  std::vector<uint8_t> Bytes;
  std::unique_ptr<TKvMemoryLoadSource> Source;
  std::unique_ptr<TKvSourceEngineList> List;
  std::unique_ptr<TKvBitmap> Decoded;
};

// Opens stream AIndex as AName; expects AImporter first with AFlags, decoded
// with the calculation AMixMode.
TZxOpened OpenZxStream(const TKvConversion& AConversion, int AIndex, const std::string& AName, const std::string& AImporter,
             TKvMatchFlags AFlags, TKvGigaCalculation AMixMode = gcLinear) {
  TZxOpened r;
  // Copies the stream into a buffer owned by the result, so the source never points into the
  // conversion.
  r.Bytes.assign(AConversion.Bytes(AIndex), AConversion.Bytes(AIndex) + AConversion.Size(AIndex));
  // The source carries AName, so the probe can see the extension and match on it.
  r.Source = std::make_unique<TKvMemoryLoadSource>(AName, r.Bytes.data(), static_cast<int32_t>(r.Bytes.size()), false);
  // Only the ZX Spectrum importers compete, and engine 0 of the list is taken as the best
  // candidate.
  r.List = r.Source->MatchEngines(ZxSpectrumSourceEngineClasses());
  // These checks are non-fatal because gtest's fatal assertions need a void function. On an empty
  // list the early return leaves Decoded null, and the caller's ASSERT_TRUE stops the test.
  EXPECT_GT(r.List->GetCount(), 0);
  if (r.List->GetCount() == 0) return r;
  TKvSourceEngine* e = r.List->GetEngine(0);
  EXPECT_EQ(e->ClassType().GetClassName(), AImporter);
  // The flags must match exactly: with kSizeExt, a header match as well would fail the test.
  EXPECT_EQ(e->MatchFlags, AFlags);
  // Only engines that offer mix modes get AMixMode; the others decode with their own settings.
  if (e->MixModes) e->MixMode = AMixMode;
  r.Decoded = e->Decode();
  return r;
}

// Every pixel of ADecoded (and of its frames, AFrame1 and AFrame2 of the
// preview's frame list) shows the preview's colour at the mapped position.
void ExpectSameColorsAndFrames(TKvBitmap& ADecoded, TKvBitmap& APreview, int AFrame1, int AFrame2,
                      const std::function<int(int)>& AMapX = [](int x) { return x; }) {
  int diffs = 0, frameDiffs = 0;
  // Rows stop at the shorter picture, and columns stop once the mapped x leaves the preview. With
  // AMapX = 2x and a 256-wide preview, x runs 0 to 127.
  for (int y = 0; y < std::min(ADecoded.Height, APreview.Height); ++y)
    for (int x = 0; x < ADecoded.Width && AMapX(x) < APreview.Width; ++x) {
      const int px = AMapX(x);
      if (!(ShownColor(ADecoded, x, y) == ShownColor(APreview, px, y))) ++diffs;
      // A negative AFrame1 compares only the mixed picture; the interlaced tests pass -1.
      if (AFrame1 < 0) continue;
      TKvBitmapList* df = ADecoded.GetFrames();
      TKvBitmapList* pf = APreview.GetFrames();
      // Decoded frames 0 and 1 are compared with preview frames AFrame1 and AFrame2. Passing 1, 0
      // therefore checks that the file holds the frames in swapped order.
      if (!(ShownColor(*df->GetBitmap(0), x, y) == ShownColor(*pf->GetBitmap(AFrame1), px, y))) ++frameDiffs;
      if (!(ShownColor(*df->GetBitmap(1), x, y) == ShownColor(*pf->GetBitmap(AFrame2), px, y))) ++frameDiffs;
    }
  // Counting mismatches rather than expecting per pixel keeps a failure to one line per kind.
  EXPECT_EQ(diffs, 0);
  EXPECT_EQ(frameDiffs, 0);
}

// Flags for formats found by size and extension without a header; kHeaderExt adds the header
// match.
constexpr TKvMatchFlags kSizeExt = mfSize | mfExtension;
constexpr TKvMatchFlags kHeaderExt = mfHeader | mfSize | mfExtension;

TEST(KvZxGigaRoundTrip, BlackAndWhiteFramesAreExchanged) {
  auto pic = GradientPicture(256, 192, 31);
  auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumBWGigascreenEngine>(), *pic);
  // The file must have exactly this length, since the importer is expected to match on size.
  ASSERT_EQ(r.Size(0), 12288);
  auto o = OpenZxStream(r, 0, "bw.lcm", "TKvZxSpectrumBWGigaEngine", kSizeExt);
  ASSERT_TRUE(o.Decoded);
  // The file's first bitmap holds the preview's second frame.
  ExpectSameColorsAndFrames(*o.Decoded, *r.Preview, 1, 0);
}

// One parameter row. Name becomes the test's name through the generator passed to the
// instantiation.
struct TGigaCase {
  const char* Name;
  TKvColorUsage Usage;
  bool Safe;
  TKvPaletteMode Mode;
  TKvGigaCalculation Calculation;
  const char* Multi;  // the MGH modes to convert too, by file extension
};

class KvZxGigaRoundTripCases : public ::testing::TestWithParam<TGigaCase> {};

TEST_P(KvZxGigaRoundTripCases, TwoScreenAndMghFiles) {
  // Both the options and every decode below come from this one row.
  const TGigaCase c = GetParam();
  // Two character rows keep the test fast and still walk one row mirrored.
  auto pic = GradientPicture(256, 16, 32);
  // The same setup feeds the gigascreen converter and each MG converter, so all the files are
  // built from identical options.
  auto setup = [&](TKvDestEngineOptions& o) {
    o.SetColorUsage(c.Usage);
    o.SetSafeMode(c.Safe);
    o.SetPaletteMode(c.Mode);
    o.SetGigaCalculation(c.Calculation);
  };
  auto g = ConvertPicture(DestEngineClass<TKvZxSpectrumGigascreenEngine>(), *pic, setup);
  // Stream 0 is opened as .img and stream 1 as .mg8, each with its own importer and flags.
  ASSERT_EQ(g.Streams->GetCount(), 2);
  for (auto [i, name, importer, flags] :
       {std::tuple{0, "p.img", "TKvZxSpectrumGigaEngine", kSizeExt},
        std::tuple{1, "p.mg8", "TKvZxSpectrumGigaMGEngine", kHeaderExt}}) {
    SCOPED_TRACE(name);
    // Decoding with the converter's calculation matters here, since a different calculation mixes
    // the two frames into different shown colours.
    auto o = OpenZxStream(g, i, name, importer, flags, c.Calculation);
    ASSERT_TRUE(o.Decoded);
    ExpectSameColorsAndFrames(*o.Decoded, *g.Preview, 0, 1);
  }
  for (auto [cls, name, importer, flags] :
       {std::tuple{&DestEngineClass<TKvZxSpectrumMultiGigascreen4Engine>(), "p.mg4", "TKvZxSpectrumGigaMGEngine",
                   kHeaderExt},
        std::tuple{&DestEngineClass<TKvZxSpectrumMultiGigascreen2Engine>(), "p.mg2", "TKvZxSpectrumGigaMGEngine",
                   kHeaderExt},
        std::tuple{&DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>(), "p.mg1", "TKvZxSpectrumGigaMG1Engine",
                   kHeaderExt}}) {
    // substr(2) drops "p.", leaving e.g. "mg4", which is looked up in Multi. "Usage3" runs only
    // p.mg1, and "Usage0" with an empty Multi runs none.
    if (std::string(c.Multi).find(std::string(name).substr(2)) == std::string::npos) continue;
    SCOPED_TRACE(name);
    // Each MG converter gets its own conversion from the same picture, and its stream 0 is opened.
    auto m = ConvertPicture(*cls, *pic, setup);
    auto o = OpenZxStream(m, 0, name, importer, flags, c.Calculation);
    ASSERT_TRUE(o.Decoded);
    ExpectSameColorsAndFrames(*o.Decoded, *m.Preview, 0, 1);
  }
}

// The prefix is empty, and the generator names each row by its Name field, e.g. Usage1.
INSTANTIATE_TEST_SUITE_P(, KvZxGigaRoundTripCases,
                         ::testing::Values(TGigaCase{"Usage0", cuDarkAndBright, false, pmColor, gcLinear, ""},
                                           TGigaCase{"Usage1", cuDarkOnly, false, pmColor, gcLinear, "mg4 mg2 mg1"},
                                           TGigaCase{"Usage3", cuBrightOnly, false, pmColor, gcLinear, "mg1"},
                                           TGigaCase{"Safe", cuDarkAndBright, true, pmColor, gcLinear, "mg4 mg2 mg1"},
                                           TGigaCase{"Gray", cuDarkAndBright, false, pmGray, gcLinear, "mg4 mg2 mg1"},
                                           TGigaCase{"Standard", cuDarkOnly, false, pmColor, gcStandard, "mg2"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(KvZxGigaRoundTrip, InterlacedFiles) {
  auto pic = GradientPicture(256, 32, 34);
  // v1: the preview's colours, row for row.
  for (TKvPaletteMode mode : {pmBlackWhite, pmGray, pmColor})
    for (TKvColorUsage usage : {cuDarkAndBright, cuDarkOnly, cuBrightOnly}) {
      // Black-white and gray run only with cuDarkAndBright. That gives 3 colour runs plus 2
      // others, 5 in all.
      if (mode != pmColor && usage != cuDarkAndBright) continue;
      SCOPED_TRACE(testing::Message() << "v1 mode " << int(mode) << " usage " << int(usage));
      auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumInterlacedEngine>(), *pic, [&](TKvDestEngineOptions& o) {
        o.SetPaletteMode(mode);
        o.SetColorUsage(usage);
      });
      // The file must be exactly 13824 bytes whatever the mode, so that it matches by size.
      ASSERT_EQ(r.Size(0), 13824);
      auto o = OpenZxStream(r, 0, "v1.lce", "TKvZxSpectrumColorInterlacedEngine", kSizeExt);
      ASSERT_TRUE(o.Decoded);
      // The file decodes to 384 rows even from a 32-row picture. The comparison covers only the
      // rows both pictures have, through the min in ExpectSameColorsAndFrames.
      EXPECT_EQ(o.Decoded->Height, 384);
      ExpectSameColorsAndFrames(*o.Decoded, *r.Preview, -1, -1);
    }
  // v2: file pixel (x, y) shows preview pixel (2x, y).
  auto half = GradientPicture(256, 16, 35);
  // There are 3 styles times 2 usages, 6 conversions, all with the default palette mode.
  for (TKvGigaStyle style : {gsLines, gsChessboard, gsMixed})
    for (TKvColorUsage usage : {cuDarkOnly, cuBrightOnly}) {
      SCOPED_TRACE(testing::Message() << "v2 style " << int(style) << " usage " << int(usage));
      auto r =
          ConvertPicture(DestEngineClass<TKvZxSpectrumGigaInterlacedEngine1>(), *half, [&](TKvDestEngineOptions& o) {
            o.SetGigaStyle(style);
            o.SetColorUsage(usage);
          });
      auto o = OpenZxStream(r, 0, "v2.lce", "TKvZxSpectrumColorInterlacedEngine", kSizeExt);
      ASSERT_TRUE(o.Decoded);
      ExpectSameColorsAndFrames(*o.Decoded, *r.Preview, -1, -1, [](int x) { return 2 * x; });
    }
  // Gray runs once with the default style and usage, and it is checked with the same 2x mapping.
  auto gray = ConvertPicture(DestEngineClass<TKvZxSpectrumGigaInterlacedEngine1>(), *half,
                             [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
  auto g = OpenZxStream(gray, 0, "gray.lce", "TKvZxSpectrumColorInterlacedEngine", kSizeExt);
  ASSERT_TRUE(g.Decoded);
  ExpectSameColorsAndFrames(*g.Decoded, *gray.Preview, -1, -1, [](int x) { return 2 * x; });
}

}  // namespace
