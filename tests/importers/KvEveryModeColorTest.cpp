// Every registered mode, with its defaults, turns a picture of known colour
// patches into a preview that resembles it: the patches keep their order of
// lightness, and they lie nearer their own colours than to their colours
// with channels swapped (a gray preview lies as near both). The round trip
// alone cannot see this: a converter that swaps black and white, or red and
// blue, reads back exactly what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "importers/KvEveryModeWalk.h"

namespace {

using TKvRGB = std::array<double, 3>;

// The patches, four across and three down.
constexpr int PatchColumns = 4;
constexpr int PatchRows = 3;
constexpr uint32_t Patches[PatchRows][PatchColumns] = {
    {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF},
    {0xFF0000, 0x00FF00, 0x0000FF, 0x800000},
    {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x000080},
};
constexpr int PatchCount = PatchColumns * PatchRows;

TKvRGB PatchColor(int AIndex) {
  const uint32_t c = Patches[AIndex / PatchColumns][AIndex % PatchColumns];
  return {double((c >> 16) & 0xFF), double((c >> 8) & 0xFF), double(c & 0xFF)};
}

std::unique_ptr<TBitmap32> PatchPicture(int AWidth, int AHeight) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      *b->GetPixelPtr(x, y) = 0xFF000000u | Patches[y * PatchRows / AHeight][x * PatchColumns / AWidth];
  return b;
}

// The mean shown colour of the middle half of each patch of APreview, where
// the edges between patches, which dithering and cell colours smear, are
// left out.
std::array<TKvRGB, PatchCount> PatchMeans(TKvBitmap& APreview) {
  std::array<TKvRGB, PatchCount> means{};
  for (int i = 0; i < PatchCount; ++i) {
    const int col = i % PatchColumns, row = i / PatchColumns;
    const int x0 = (4 * col + 1) * APreview.Width / (4 * PatchColumns);
    const int x1 = (4 * col + 3) * APreview.Width / (4 * PatchColumns);
    const int y0 = (4 * row + 1) * APreview.Height / (4 * PatchRows);
    const int y1 = (4 * row + 3) * APreview.Height / (4 * PatchRows);
    TKvRGB sum{};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const TKvStdRGBColor c = ShownColor(APreview, x, y);
        sum[0] += c.R;
        sum[1] += c.G;
        sum[2] += c.B;
      }
    const double n = std::max(1, (x1 - x0) * (y1 - y0));
    for (double& v : sum) v /= n;
    means[static_cast<size_t>(i)] = sum;
  }
  return means;
}

double Lightness(const TKvRGB& A) { return 0.299 * A[0] + 0.587 * A[1] + 0.114 * A[2]; }

// The correlation of the gray patches' lightness in the picture and in the
// preview: near 1 when the ramp keeps its direction, near -1 when black and
// white trade places. The grays alone are asked: a palette without white
// (one of black, blue, magenta and red, say) shows the coloured patches in
// an order of lightness of its own.
double GrayRampCorrelation(const std::array<TKvRGB, PatchCount>& AMeans) {
  constexpr int Grays = PatchColumns;  // the first row
  double ms = 0, mp = 0;
  for (int i = 0; i < Grays; ++i) {
    ms += Lightness(PatchColor(i)) / Grays;
    mp += Lightness(AMeans[static_cast<size_t>(i)]) / Grays;
  }
  double sp = 0, ss = 0, pp = 0;
  for (int i = 0; i < Grays; ++i) {
    const double s = Lightness(PatchColor(i)) - ms, p = Lightness(AMeans[static_cast<size_t>(i)]) - mp;
    sp += s * p;
    ss += s * s;
    pp += p * p;
  }
  return ss > 0 && pp > 0 ? sp / std::sqrt(ss * pp) : 0;
}

// The sum of squared distances of the preview's patch means from the
// patches' colours with their channels taken in the order AOrder.
double Distance(const std::array<TKvRGB, PatchCount>& AMeans, const std::array<int, 3>& AOrder) {
  double d = 0;
  for (int i = 0; i < PatchCount; ++i) {
    const TKvRGB c = PatchColor(i);
    for (int k = 0; k < 3; ++k) {
      const double e = AMeans[static_cast<size_t>(i)][static_cast<size_t>(k)] -
                       c[static_cast<size_t>(AOrder[static_cast<size_t>(k)])];
      d += e * e;
    }
  }
  return d;
}

std::string Describe(const std::array<TKvRGB, PatchCount>& AMeans) {
  std::string r = "patch means:";
  char text[48];
  for (const TKvRGB& m : AMeans) {
    std::snprintf(text, sizeof text, " (%.0f %.0f %.0f)", m[0], m[1], m[2]);
    r += text;
  }
  return r;
}

// The lightness correlation of the grays that every mode reaches: the
// poorest palettes (two colours, no white) still give about 0.75, and black
// and white swapped about -0.75 or less.
constexpr double LeastGrayCorrelation = 0.5;
// How much nearer a channel swap may lie than the patches' own colours. A
// gray preview lies exactly as near every swap, and a palette that a swap
// maps onto itself (black, cyan, magenta and white under red and green)
// nearly so; otherwise an honest colour mode lies a seventh nearer its own
// colours or more, and a converter with two channels swapped a seventh
// farther or more.
constexpr double SwapAllowance = 1.05;

class KvEveryModeColor : public ::testing::TestWithParam<int> {};

TEST_P(KvEveryModeColor, PreviewResemblesThePatches) {
  // The mode's defaults: the first case of its group.
  const int index = EveryModeCaseGroups().at(static_cast<size_t>(GetParam()))[0];
  const TKvWalkCase& c = EveryModeCases().at(static_cast<size_t>(index));
  SCOPED_TRACE(CaseTitle(c));
  const TKvWalkResult r = ConvertWalkCase(c, PatchPicture);
  ASSERT_EQ(r.Error, "");
  ASSERT_TRUE(r.Preview);
  const auto means = PatchMeans(*r.Preview);
  SCOPED_TRACE(Describe(means));
  EXPECT_GE(GrayRampCorrelation(means), LeastGrayCorrelation) << "the gray ramp runs the wrong way";
  const double own = Distance(means, {0, 1, 2});
  const std::array<int, 3> swaps[] = {{1, 0, 2}, {2, 1, 0}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& s : swaps)
    EXPECT_LE(own, SwapAllowance * Distance(means, s))
        << "nearer the patches with channels in the order " << s[0] << s[1] << s[2];
}

INSTANTIATE_TEST_SUITE_P(Modes, KvEveryModeColor, ::testing::Range(0, static_cast<int>(EveryModeCaseGroups().size())),
                         [](const ::testing::TestParamInfo<int>& AInfo) { return ModeTestName(AInfo.param); });

}  // namespace
