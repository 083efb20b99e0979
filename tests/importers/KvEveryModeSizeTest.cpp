// Every registered mode called directly with pictures of sizes the window
// never hands it: a column wider or a row taller than the largest it takes,
// twice that size, narrower or lower than a screen it must fill, and widths
// and heights off its steps. Each is refused before the converter runs, in
// words that say what is wrong, with no file left; the smallest picture the
// mode takes, and a small one of part cells, convert, and write files alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/KvErrors.h"
#include "core/KvSizeStep.h"
#include "importers/KvEveryModeWalk.h"

namespace {

// A picture of AWidth x AHeight, made once per size: the refused ones reach
// 4096 x 4096 pixels, and only those a mode converts are drawn (in ramps of
// several colours).
TBitmap32& SizedPicture(int AWidth, int AHeight, bool ADrawn) {
  static std::map<std::pair<int, int>, std::unique_ptr<TBitmap32>> made;
  std::unique_ptr<TBitmap32>& b = made[{AWidth, AHeight}];
  if (!b) b = std::make_unique<TBitmap32>(AWidth, AHeight);
  if (ADrawn)
    for (int y = 0; y < AHeight; ++y)
      for (int x = 0; x < AWidth; ++x)
        *b->GetPixelPtr(x, y) = 0xFF000000u | static_cast<uint32_t>((x * 37 % 256) << 16 | (y * 91 % 256) << 8 |
                                                                     ((x + y) * 53 % 256));
  return *b;
}

struct TKvSizeCase {
  std::string What;
  int Width, Height;
  std::string Refusal;  // empty: the picture converts
};

std::string WidthRefusal(int AWidth, int AStep) {
  return "The picture width " + std::to_string(AWidth) + " is not a multiple of " + std::to_string(AStep);
}
std::string HeightRefusal(int AHeight, int AStep) {
  return "The picture height " + std::to_string(AHeight) + " is not a multiple of " + std::to_string(AStep);
}

std::vector<TKvSizeCase> SizeCases(const TKvPictureSizes& S) {
  const std::string doesNotFit = MessageOf([] { RaisePictureDoesNotFit(); });
  // The least side the mode takes from AValue on.
  auto side = [](int AValue, int ALeast, int AStep, int AMost) {
    return std::min(KvRoundUpSize(std::max(AValue, ALeast), AStep), AMost);
  };
  const int w = side(1, S.Least.Width, S.Step.Width, S.Most.Width);
  const int h = side(1, S.Least.Height, S.Step.Height, S.Most.Height);
  std::vector<TKvSizeCase> cases = {
      {"a column wider", S.Most.Width + 1, S.Most.Height, doesNotFit},
      {"a row taller", S.Most.Width, S.Most.Height + 1, doesNotFit},
      {"twice the size", 2 * S.Most.Width, 2 * S.Most.Height, doesNotFit},
      {"the least size", w, h, ""},
  };
  const int pw = side(13, S.Least.Width, S.Step.Width, S.Most.Width);
  const int ph = side(11, S.Least.Height, S.Step.Height, S.Most.Height);
  if (pw != w || ph != h) cases.push_back({"part cells", pw, ph, ""});
  if (S.Least.Width > 1) cases.push_back({"a column narrower", S.Least.Width - 1, h, doesNotFit});
  if (S.Least.Height > 1) cases.push_back({"a row lower", w, S.Least.Height - 1, doesNotFit});
  if (S.Step.Width > 1) {
    cases.push_back({"a small width off the step", w + 1, h, WidthRefusal(w + 1, S.Step.Width)});
    cases.push_back({"a large width off the step", S.Most.Width - 1, h, WidthRefusal(S.Most.Width - 1, S.Step.Width)});
  }
  if (S.Step.Height > 1) {
    cases.push_back({"a small height off the step", w, h + 1, HeightRefusal(h + 1, S.Step.Height)});
    cases.push_back(
        {"a large height off the step", w, S.Most.Height - 1, HeightRefusal(S.Most.Height - 1, S.Step.Height)});
  }
  return cases;
}

class KvEveryModeSize : public ::testing::TestWithParam<int> {};

TEST_P(KvEveryModeSize, ConvertsOrRefusesByName) {
  const TKvWalkCase& mode =
      EveryModeCases().at(static_cast<size_t>(EveryModeCaseGroups().at(static_cast<size_t>(GetParam()))[0]));
  const TKvDestEngineClass& cls = *mode.Class;
  SCOPED_TRACE(CaseTitle(mode));
  std::vector<bool> wroteFiles;
  for (const TKvSizeCase& c : SizeCases(cls.Create()->CreateOptions()->GetPictureSizes())) {
    SCOPED_TRACE(c.What + " " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
    TKvConversion r = WithDefaultOptions(cls, [](TKvDestEngineOptions&) {});
    const std::string error =
        MessageOf([&] { RunConversion(r, cls, SizedPicture(c.Width, c.Height, c.Refusal.empty()), *r.Options, false, nullptr); });
    const bool files = r.Streams && r.Streams->GetCount() > 0;
    if (!c.Refusal.empty()) {
      EXPECT_EQ(error, c.Refusal);
      EXPECT_FALSE(files);
      continue;
    }
    EXPECT_EQ(error, "<no exception>");
    EXPECT_NE(r.Preview, nullptr);
    wroteFiles.push_back(files);
  }
  // A mode that writes files writes them at every size it converts.
  EXPECT_TRUE(std::adjacent_find(wroteFiles.begin(), wroteFiles.end(), std::not_equal_to<>()) == wroteFiles.end());
}

INSTANTIATE_TEST_SUITE_P(Modes, KvEveryModeSize, ::testing::Range(0, static_cast<int>(EveryModeCaseGroups().size())),
                         [](const ::testing::TestParamInfo<int>& AInfo) { return ModeTestName(AInfo.param); });

}  // namespace
