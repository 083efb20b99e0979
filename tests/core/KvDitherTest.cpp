#include "core/KvDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/KvAddedDitherKernel.h"
#include "core/KvBitmap.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvImage.h"
#include "core/KvPalette.h"
#include "core/KvPaletteRGB.h"
#include "core/KvThreadJob.h"
#include "rtl/KvSysUtils.h"

namespace {

std::unique_ptr<TKvImage> GrayImage(int W, int H, double G) {
  auto img = std::make_unique<TKvImage>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img->GetPixels(x, y)->InitLinRGB({G, G, G});
  return img;
}

void FillBlackWhite(TKvPalette256& P) {
  P.AddLinRGB({0, 0, 0});
  P.AddLinRGB({1, 1, 1});
}

struct TTap {
  int dx, dy, w;
  bool operator==(const TTap&) const = default;
};

struct TKernelCase {
  TKvDitherMethod method;
  int d;
  std::vector<TTap> taps;
};

const std::vector<TKernelCase>& KernelCases() {
  static const std::vector<TKernelCase> cases = {
      {dmFloydSteinberg, 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
      {dmJarvisJudiceNinke, 48, {{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5},
               {2, 1, 3}, {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}}},
      {dmBurkes, 32, {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}},
      {dmSierra, 32, {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5},
               {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}}},
      {dmTwoRowSierra, 16, {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}},
      {dmSierraLite, 4, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}},
      {dmStucki, 42, {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4},
               {2, 1, 2}, {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}}},
      {dmAtkinson, 8, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}},
  };
  return cases;
}

// Array-order values of channel R.
std::vector<double> Reds(TKvImage& AImage) {
  std::vector<double> v;
  const int n = AImage.GetWidth() * AImage.GetHeight();
  for (int i = 0; i < n; ++i) v.push_back(AImage.GetData()[i].GetLinRGB().R);
  return v;
}

}  // namespace

// An impulse of D at one pixel hands each neighbour exactly its weight, in the
// listed order; with the mirror flag the taps run to the left; at the borders
// the taps outside are dropped and the others keep their weights.
TEST(KvDither, KernelsOnAnImpulse) {
  const TKvDitherMethodsOverride added("Added", &KvAddedDitherKernel);
  std::vector<TKernelCase> cases = KernelCases();
  cases.push_back({added.Added(), 10, {{1, 0, 4}, {2, 0, 1}, {-2, 1, 1}, {0, 1, 2}, {1, 2, 2}}});
  for (const TKernelCase& c : cases) {
    const TKvDitherKernel* k = GetDitherKernel(c.method);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->D, c.d);
    std::vector<TTap> order;
    for (int t = 0; t < k->Count; ++t) order.push_back({k->Taps[t].DX, k->Taps[t].DY, k->Taps[t].W});
    EXPECT_EQ(order, c.taps) << "method " << int(c.method);

    for (const bool mirror : {false, true}) {
      for (const bool gray : {false, true}) {
        const int W = 9, H = 5, X = 4, Y = 1;
        auto img = GrayImage(W, H, 0);
        img->SetMirror(mirror);
        if (gray)
          img->DiffuseGrayError(X, Y, c.method, c.d);
        else
          img->DiffuseError(X, Y, c.method, {double(c.d), double(c.d), double(c.d)});
        img->SetMirror(false);
        std::vector<double> want(W * H, 0.0);
        for (const TTap& t : c.taps) {
          const int col = mirror ? W - 1 - (W - 1 - X + t.dx) : X + t.dx;
          want[(Y + t.dy) * W + col] = t.w;
        }
        EXPECT_EQ(Reds(*img), want) << "method " << int(c.method) << " mirror " << mirror << " gray " << gray;
      }
    }

    // Bottom-right corner: everything falls outside.
    auto corner = GrayImage(3, 3, 0);
    corner->DiffuseError(2, 2, c.method, {1, 1, 1});
    EXPECT_EQ(Reds(*corner), std::vector<double>(9, 0.0));
    // Left edge, last-but-one row: only the taps inside are kept, unscaled.
    auto edge = GrayImage(4, 2, 0);
    edge->DiffuseError(0, 0, c.method, {double(c.d), double(c.d), double(c.d)});
    std::vector<double> want(8, 0.0);
    for (const TTap& t : c.taps)
      if (t.dx >= 0 && t.dx < 4 && t.dy < 2) want[t.dy * 4 + t.dx] = t.w;
    EXPECT_EQ(Reds(*edge), want) << "method " << int(c.method);
  }
  for (const TKvDitherMethod none : {dmNone, dmOrdered2x2}) EXPECT_EQ(GetDitherKernel(none), nullptr);
  // Values past the methods (only a cast makes one) have no kernel either.
  for (const size_t stray : {KvDitherMethods().size(), size_t(255)})
    EXPECT_EQ(GetDitherKernel(static_cast<TKvDitherMethod>(stray)), nullptr);
  auto img = GrayImage(3, 3, 0.25);
  img->DiffuseError(0, 0, dmOrdered2x2, {1, 1, 1});
  EXPECT_EQ(Reds(*img), std::vector<double>(9, 0.25));
}

// The two-level conversion splits at linear gray 0.5: exactly 0.5 is light.
TEST(KvDither, BlackWhiteThresholdInLinearLight) {
  TKvImage img(4, 1);
  const double g[4] = {0.5, 0.49999999, 0.75, 0.2};
  // The grays are set exactly (the weighted sum of three equal channels may
  // miss 0.5 by an ulp).
  for (int x = 0; x < 4; ++x) img.GetPixels(x, 0)->SetLinGray(g[x]);
  auto po = TKvDestEngineOptions::Create();
  TKvDestEngineOptions& o = *po;
  o.SetErrorDiffusion(0);
  std::vector<uint8_t> mem(4, 0xEE);
  TKvScreen8 target(4, 1, mem.data());
  std::unique_ptr<TKvBitmap> r = img.ConvertBWBits(nullptr, o, &target, nullptr, 5, 6);
  EXPECT_EQ(r->BitCount, 1);
  EXPECT_EQ(mem, (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(img.GetData()[0].GetLinGray(), 1);
  EXPECT_EQ(img.GetData()[1].GetLinGray(), 0);

  TKvImage img2(4, 1);
  for (int x = 0; x < 4; ++x) img2.GetPixels(x, 0)->SetLinGray(g[x]);
  TKvPalette256 pal;
  for (int i = 0; i < 8; ++i) pal.AddRGB(static_cast<uint8_t>(i * 30), 0, 0);
  r = img2.ConvertBW(nullptr, o, &target, &pal, 5, 6);
  EXPECT_EQ(r->BitCount, 4);
  EXPECT_EQ(mem, (std::vector<uint8_t>{6, 5, 6, 5}));
  EXPECT_EQ(r->GetPixel(0, 0), 6);
  EXPECT_EQ(r->GetPixel(3, 0), 5);
  EXPECT_FALSE(target.MirrorX);
}

// A flat 50% linear gray keeps its mean under ordered 2x2: the threshold
// map is centred on zero, so half the pixels go each way, in the 2x2 pattern.
TEST(KvDither, OrderedTwoByTwoKeepsTheMean) {
  auto img = GrayImage(6, 4, 0.5);
  auto po = TKvDestEngineOptions::Create();
  TKvDestEngineOptions& o = *po;
  o.SetDitherMethod(dmOrdered2x2);
  o.SetSerpentine(false);
  TKvPalette256 bw;
  FillBlackWhite(bw);
  img->DitherRegion(nullptr, o, &bw, 0, 0);
  int white = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const double v = img->GetPixels(x, y)->GetLinRGB().R;
      white += v == 1;
      // (x odd, y even) and (x even, y odd) are the light ones.
      EXPECT_EQ(v, ((x + y) & 1) ? 1.0 : 0.0) << x << "," << y;
    }
  EXPECT_EQ(white, 12);

  // The offsets on a flat 0.3 with an identity-like palette of many grays.
  TKvPalette256 grays;
  for (int i = 0; i <= 80; ++i) grays.AddLinRGB({i / 40.0 - 0.5, i / 40.0 - 0.5, i / 40.0 - 0.5});
  auto flat = GrayImage(2, 2, 0.3);
  flat->DitherRegion(nullptr, o, &grays, 0, 0);
  EXPECT_NEAR(flat->GetPixels(0, 0)->GetLinRGB().R, 0.3 - 0.375, 1e-9);
  EXPECT_NEAR(flat->GetPixels(1, 0)->GetLinRGB().R, 0.3 + 0.375, 1e-9);
  EXPECT_NEAR(flat->GetPixels(0, 1)->GetLinRGB().R, 0.3 + 0.125, 1e-9);
  EXPECT_NEAR(flat->GetPixels(1, 1)->GetLinRGB().R, 0.3 - 0.125, 1e-9);
}

// With Serpentine, row 1 runs right to left: Floyd-Steinberg's 7/16 goes to
// the left neighbour and the dither pattern comes out mirrored.
TEST(KvDither, SerpentineWalksOddRowsBackwards) {
  for (const bool serpentine : {false, true}) {
    auto img = GrayImage(4, 2, 0.45);
    for (int x = 0; x < 4; ++x) img->GetPixels(x, 0)->InitLinRGB({0, 0, 0});
    auto po = TKvDestEngineOptions::Create();
    TKvDestEngineOptions& o = *po;
    o.SetDitherMethod(dmFloydSteinberg);
    o.SetErrorDiffusion(100);
    o.SetSerpentine(serpentine);
    TKvPalette256 bw;
    FillBlackWhite(bw);
    std::vector<uint8_t> mem(8, 0);
    TKvScreen8 target(4, 2, mem.data());
    std::unique_ptr<TKvBitmap> r = img->ConvertIndexed(nullptr, o, &target, bw, nullptr);
    const std::vector<uint8_t> row1(mem.begin() + 4, mem.end());
    const std::vector<uint8_t> want = serpentine ? std::vector<uint8_t>{1, 0, 1, 0} : std::vector<uint8_t>{0, 1, 0, 1};
    EXPECT_EQ(row1, want);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r->GetPixel(x, 1), row1[x]);
    EXPECT_FALSE(r->MirrorX);
    EXPECT_FALSE(target.MirrorX);
    EXPECT_EQ(img->GetMirror(), false);  // flipped after both rows
  }
  // Three rows leave the image's own flag set.
  auto img = GrayImage(3, 3, 0.3);
  auto po = TKvDestEngineOptions::Create();
  TKvDestEngineOptions& o = *po;
  TKvPalette256 bw;
  FillBlackWhite(bw);
  img->DitherToPalette(nullptr, o, bw, false);
  EXPECT_TRUE(img->GetMirror());
}

// Without diffusion the conversion is a plain nearest mapping, and the error
// total still sums every squared distance.
TEST(KvDither, NoDiffusionStillSumsTheError) {
  for (const auto& [method, strength] : std::vector<std::pair<TKvDitherMethod, int>>{{dmNone, 90}, {dmFloydSteinberg, 0}}) {
    auto img = GrayImage(3, 1, 0.3);
    img->GetPixels(2, 0)->InitLinRGB({0.9, 0.9, 0.9});
    auto po = TKvDestEngineOptions::Create();
    TKvDestEngineOptions& o = *po;
    o.SetDitherMethod(method);
    o.SetErrorDiffusion(strength);
    TKvPalette256 bw;
    FillBlackWhite(bw);
    std::unique_ptr<TKvBitmap> r = img->ConvertIndexed(nullptr, o, nullptr, bw, nullptr);
    EXPECT_EQ(r->GetPixel(0, 0), 0);
    EXPECT_EQ(r->GetPixel(1, 0), 0);
    EXPECT_EQ(r->GetPixel(2, 0), 1);
    EXPECT_NEAR(img->GetErrorTotal(), 2 * 3 * 0.09 + 3 * 0.01, 1e-12);
  }
}

TEST(KvDither, ResultDepthFollowsThePalette) {
  const struct {
    int colors;
    int bits;
  } cases[] = {{2, 4}, {16, 4}, {17, 8}, {256, 8}, {512, 24}};
  for (const auto& c : cases) {
    auto img = GrayImage(5, 3, 0.4);
    TKvPalette256 pal;
    for (int i = 0; i < c.colors; ++i) pal.AddRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x40);
    auto po = TKvDestEngineOptions::Create();
    TKvDestEngineOptions& o = *po;
    std::unique_ptr<TKvBitmap> r = img->Convert(nullptr, o, pal, nullptr);
    EXPECT_EQ(r->BitCount, c.bits) << c.colors;
    if (c.bits == 24) {
      const int i = pal.FindNearestColor(img->GetData()[0]);
      EXPECT_EQ(static_cast<uint32_t>(r->GetPixel(0, 0)), pal.GetRGBQuad(i));
    }
  }
  auto img = GrayImage(5, 3, 0.4);
  auto po = TKvDestEngineOptions::Create();
  TKvDestEngineOptions& o = *po;
  EXPECT_EQ(img->ConvertBW(nullptr, o, nullptr, nullptr, 0, 1)->BitCount, 1);
}

TEST(KvDither, DisplayPaletteIndexes) {
  TKvPalette256 pal, display;
  pal.AddRGB(0, 0, 0);
  pal.AddRGB(255, 255, 255);
  display.AddRGB(255, 0, 0);
  display.AddRGB(255, 255, 255);
  display.AddRGB(0, 0, 0);
  auto img = GrayImage(2, 1, 0);
  img->GetPixels(1, 0)->InitLinRGB({1, 1, 1});
  auto po = TKvDestEngineOptions::Create();
  TKvDestEngineOptions& o = *po;
  std::unique_ptr<TKvBitmap> r = img->ConvertIndexed(nullptr, o, nullptr, pal, &display);
  EXPECT_EQ(r->GetPixel(0, 0), 2);
  EXPECT_EQ(r->GetPixel(1, 0), 1);
  EXPECT_EQ(r->Palette->Count, 3);

  TKvPalette256 lacking;
  lacking.AddRGB(255, 255, 255);
  auto img2 = GrayImage(2, 1, 0);
  try {
    img2->ConvertIndexed(nullptr, o, nullptr, pal, &lacking);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Internal error");
  }
}

TEST(KvDither, AbortBeforeAPixel) {
  bool abort = true;
  auto img = GrayImage(2, 2, 0.5);
  auto po = TKvDestEngineOptions::Create();
  TKvDestEngineOptions& o = *po;
  TKvPalette256 bw;
  FillBlackWhite(bw);
  EXPECT_THROW(img->ConvertIndexed(&abort, o, nullptr, bw, nullptr), EAbort);
  EXPECT_THROW(img->ConvertBW(&abort, o, nullptr, nullptr, 0, 1), EAbort);
  EXPECT_THROW(img->DitherRegion(&abort, o, &bw, 0, 0), EAbort);
}

// The walk by red, and the boxes it keeps for many searches, find what the
// plain search finds, colour after colour: on a grid palette with repeated
// entries and reds shared by many entries, for colours on, between and far
// outside the entries (inside and outside the boxes' reach, on their
// edges), ties between twins and between equally distant entries, and
// colours that are not finite.
TEST(KvDither, NearestByRedMatchesThePlainSearch) {
  TKvPalette256 grid;
  for (const int r : {0, 146, 255})
    for (const int g : {0, 73, 219})
      for (const int b : {0, 170}) grid.AddRGB(r, g, b);
  grid.AddRGB(146, 73, 170);  // a twin of an earlier entry
  grid.AddRGB(0, 0, 0);
  TKvPalette256 two;
  two.AddLinRGB({0.25, 0.5, 0.5});
  two.AddLinRGB({0.75, 0.5, 0.5});  // (0.5, 0.5, 0.5) lies as far from both
  // A full palette whose boxes hold many entries: a 7 x 7 x 5 grid, then
  // twins of entries at every distance in the palette's order.
  TKvPalette256 full;
  for (int r = 0; r < 7; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 5; ++b) full.AddRGB(uint8_t(r * 42), uint8_t(g * 42), uint8_t(b * 63));
  for (int i = 0; full.Count < 256; i += 23) full.AddRGB(full.GetStdRGB(i).R, full.GetStdRGB(i).G, full.GetStdRGB(i).B);
  // The search starts at the last answer: the second colour begins at the
  // later of two equally distant entries.
  std::vector<TKvLinRGBColor> colors = {{0.8, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0, 0, 0}, {1, 1, 1}, {-3, 0.2, 7}, {2.5, -1, 0.4}};
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) * 1.6 - 0.3;
  };
  for (int i = 0; i < 3000; ++i) colors.push_back({next(), next(), next()});
  for (int i = 0; i < 3000; ++i) colors.push_back({next() * 3 - 0.7, next() * 3 - 0.7, next() * 3 - 0.7});
  for (const double edge : {-1.0, -1 / 16.0, 0.0, 0.5, 1.0, 2 - 1 / 16.0, 2.0})
    colors.push_back({edge, 0.25, edge});
  for (int i = 0; i < grid.Count; ++i) colors.push_back(grid.Colors[i].GetLinRGB());
  const double inf = std::numeric_limits<double>::infinity();
  for (const TKvLinRGBColor& odd : std::vector<TKvLinRGBColor>{
           {std::nan(""), 0.5, 0.5}, {0.5, inf, 0.5}, {-inf, 0.2, 0.2}, {0.5, 0.5, 0.5}})
    colors.push_back(odd);
  for (TKvPalette256* pal : {&grid, &two, &full})
    for (const int64_t searches : {int64_t(0), int64_t(1) << 40}) {
      pal->UpdateCache();
      TKvNearestLinRGB walk(*pal, searches);
      for (const TKvLinRGBColor& c : colors)
        EXPECT_EQ(walk.Find(c), pal->FindNearest(c)) << c.R << " " << c.G << " " << c.B << " " << searches;
    }
}

// Without serpentine scan the rows run as a wavefront on several
// processors: every kernel (and none), an added one too, in colour and in
// gray, gives the same indexes, pixels and error total to the last bit as
// on one.
TEST(KvDither, WavefrontRowsMatchOneProcessor) {
  const TKvDitherMethodsOverride added("Added", &KvAddedDitherKernel);
  TKvPalette256 pal;
  for (int i = 0; i < 24; ++i) pal.AddRGB(uint8_t(i * 37 % 256), uint8_t(i * 91 % 256), uint8_t(i * 53 % 256));
  pal.UpdateCache();
  auto picture = [] {
    auto img = std::make_unique<TKvImage>(96, 80);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 96; ++x)
        img->GetPixels(x, y)->InitRGB(uint8_t(x * 255 / 95), uint8_t((x * y) % 256), uint8_t(255 - y * 3));
    return img;
  };
  struct TRun {
    std::vector<int> Indexes;
    std::vector<double> Values;
    double Error;
  };
  auto run = [&](int AProcessors, TKvDitherMethod AMethod, bool AGray) {
    TKvProcessorCountOverride count(AProcessors);
    auto img = picture();
    auto po = TKvDestEngineOptions::Create();
    po->SetDitherMethod(AMethod);
    po->SetSerpentine(false);
    po->SetUseAsGrayPalette(AGray);
    std::unique_ptr<TKvBitmap> r = img->ConvertIndexed(nullptr, *po, nullptr, pal, nullptr);
    TRun out;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 96; ++x) out.Indexes.push_back(r->GetPixel(x, y));
    for (int i = 0; i < 96 * 80; ++i) {
      const TKvLinRGBColor v = img->GetData()[i].GetLinRGB();
      out.Values.insert(out.Values.end(), {v.R, v.G, v.B});
    }
    out.Error = img->GetErrorTotal();
    return out;
  };
  for (const TKvDitherMethodInfo& m : KvDitherMethods())
    for (const bool gray : {false, true}) {
      const TKvDitherMethod method = m.Method;
      const TRun one = run(1, method, gray), many = run(3, method, gray);
      EXPECT_EQ(one.Indexes, many.Indexes) << int(method) << " " << gray;
      EXPECT_EQ(std::memcmp(one.Values.data(), many.Values.data(), one.Values.size() * sizeof(double)), 0)
          << int(method) << " " << gray;
      EXPECT_EQ(std::memcmp(&one.Error, &many.Error, sizeof(double)), 0) << int(method) << " " << gray;
    }
}

// The colours collected through the band are those the dither of a copy
// collects: the same entries in the same order with the same counts, and an
// overflow at the same colour; a second palette collects what the whole
// dithered copy holds; the picture stays as it was. A picture 4200 pixels
// wide passes through the band eight rows at a time.
TEST(KvDither, BandCollectsWhatTheDitherOfACopyCollects) {
  auto picture = [](int W, int H) {
    auto img = std::make_unique<TKvImage>(W, H);
    uint32_t seed = 7;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        seed = seed * 1103515245u + 12345u;
        const double noise = double((seed >> 16) % 100) / 2000;
        img->GetPixels(x, y)->InitLinRGB({(x % 97) / 97.0 + noise, (y + 0.5) / H, ((x / 97) % 5) / 5.0 + noise});
      }
    return img;
  };
  TKvPalette256 eight, grays;
  for (int i = 0; i < 8; ++i) eight.AddRGB(uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 4 ? 255 : 0));
  for (int i = 0; i < 5; ++i) grays.AddRGB(uint8_t(i * 63), uint8_t(i * 63), uint8_t(i * 63));
  const auto rgb333 = TKvPaletteRGB::CreateType(ptRGB333, false);
  const auto rgb888 = TKvPaletteRGB::CreateType(ptRGB888, false);
  const struct {
    int W, H, Rows;
    TKvDitherMethod Method;
    bool Serpentine, Gray;
    int Lightness, Saturation;
    TKvPalette* Palette;
  } cases[] = {
      {4200, 37, 0, dmJarvisJudiceNinke, true, false, 0, 0, rgb333.get()},
      {4200, 37, 21, dmFloydSteinberg, false, false, 10, -20, &eight},
      {4200, 19, 0, dmStucki, true, true, 0, 0, &grays},
      {4200, 12, 0, dmSierra, true, false, 0, 0, rgb888.get()},
      {30, 20, 0, dmAtkinson, true, false, -67, 30, &eight},
      {30, 20, 7, dmNone, false, false, 0, 0, rgb333.get()},
      {40, 40, 0, dmFloydSteinberg, true, false, 0, 0, rgb888.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " rows " << c.Rows << " method " << int(c.Method));
    auto po = TKvDestEngineOptions::Create();
    po->SetDitherMethod(c.Method);
    po->SetSerpentine(c.Serpentine);
    po->SetUseAsGrayPalette(c.Gray);
    po->SetLightnessFix(c.Lightness);
    po->SetSaturationFix(c.Saturation);
    auto img = picture(c.W, c.H);
    const std::vector<TKvPixel> before(img->GetData(), img->GetData() + size_t(c.W) * c.H);
    TKvPalette256 viaCopy, viaBand;
    for (TKvPalette256* p : {&viaCopy, &viaBand}) p->AddRGB(1, 2, 3);
    TKvImage copy(c.W, c.Rows == 0 ? c.H : c.Rows);
    copy.CopyRows(*img, 0);
    bool copyOverflowed = false, bandOverflowed = false;
    try {
      copy.DitherToPalette(nullptr, *po, *c.Palette, false, &viaCopy);
    } catch (const ETooManyColors&) {
      copyOverflowed = true;
    }
    // A second palette, empty, collects the same rows after the first.
    TKvPalette256 alsoViaBand;
    try {
      img->CollectDitheredColors(nullptr, *po, *c.Palette, {&viaBand, &alsoViaBand}, c.Rows);
    } catch (const ETooManyColors&) {
      bandOverflowed = true;
    }
    EXPECT_EQ(bandOverflowed, copyOverflowed);
    auto expectSame = [](const TKvPalette256& A, const TKvPalette256& B) {
      ASSERT_EQ(A.Count, B.Count);
      for (int i = 0; i < A.Count; ++i) {
        EXPECT_EQ(A.GetRGBQuad(i), B.GetRGBQuad(i)) << i;
        EXPECT_EQ(A.Colors[i].UseCount, B.Colors[i].UseCount) << i;
      }
    };
    expectSame(viaBand, viaCopy);
    if (!copyOverflowed) {
      TKvPalette256 alsoViaCopy;
      copy.CollectColors(alsoViaCopy, 0, 0);
      expectSame(alsoViaBand, alsoViaCopy);
    }
    EXPECT_EQ(std::memcmp(before.data(), img->GetData(), before.size() * sizeof(TKvPixel)), 0);
  }
}

// A dither that collects its colours row by row collects what
// CollectColors collects after the whole dither, in the same order; when
// the colours overflow the palette it stops at that row.
TEST(KvDither, CollectingDitherStopsWhereThePaletteOverflows) {
  auto po = TKvDestEngineOptions::Create();
  TKvPalette256 eight;
  for (int i = 0; i < 8; ++i) eight.AddRGB(uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 4 ? 255 : 0));
  auto picture = [](int W, int H) {
    auto img = std::make_unique<TKvImage>(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) img->GetPixels(x, y)->InitRGB(uint8_t(x * 7), uint8_t(y * 5), uint8_t(x ^ y));
    return img;
  };
  auto whole = picture(30, 20), rows = picture(30, 20);
  TKvPalette256 after, during;
  whole->DitherToPalette(nullptr, *po, eight, false);
  whole->CollectColors(after, 0, 0);
  rows->DitherToPalette(nullptr, *po, eight, false, &during);
  ASSERT_EQ(during.Count, after.Count);
  for (int i = 0; i < after.Count; ++i) EXPECT_EQ(during.GetStdRGB(i), after.GetStdRGB(i));

  // Dithered to all sRGB colours, a picture of 40 x 40 colours overflows
  // the palette's room (729) at row 18 or so: the dither stops there, and
  // the last row keeps the values it had.
  auto fine = std::make_unique<TKvImage>(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) fine->GetPixels(x, y)->InitLinRGB({(x + 0.3) / 40, (y + 0.3) / 40, 0.5});
  const auto rgb = TKvPaletteRGB::CreateType(ptRGB888, false);
  TKvPalette256 colors;
  EXPECT_THROW(fine->DitherToPalette(nullptr, *po, *rgb, false, &colors), Exception);
  EXPECT_GT(colors.Count, 700);
  EXPECT_EQ(fine->GetPixels(5, 0)->GetLinRGB().R, rgb->GetLinRGB(rgb->FindNearest(fine->GetPixels(5, 0)->GetLinRGB())).R);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(fine->GetPixels(x, 39)->GetLinRGB().R, (x + 0.3) / 40);
}

namespace {

// The colours of a palette behind the plain palette interface: a conversion
// into it takes the general scan, with the plain nearest search.
class TPlainPalette : public TKvPalette {
public:
  explicit TPlainPalette(const TKvPalette256& APalette) : FPalette(APalette) {}
  std::unique_ptr<TKvPalette> Clone() const override { return FPalette.Clone(); }
  bool ContainsColors(const TKvPalette256* APalette) const override { return FPalette.ContainsColors(APalette); }
  int FindNearest(const TKvLinRGBColor& AColor) const override { return FPalette.FindNearest(AColor); }
  int GetCount() const override { return FPalette.GetCount(); }
  TKvLinRGBColor GetLinRGB(int AIndex) const override { return FPalette.GetLinRGB(AIndex); }
  double GetLinGray(int AIndex) const override { return FPalette.GetLinGray(AIndex); }
  TKvStdRGBColor GetStdRGB(int AIndex) const override { return FPalette.GetStdRGB(AIndex); }
  uint32_t GetRGBQuad(int AIndex) const override { return FPalette.GetRGBQuad(AIndex); }
  int FindNearestByGray(const TKvColor& AColor) const override { return FPalette.FindNearestByGray(AColor); }
  int FindNearestByMetric(TKvColorMetric AMetric, const TKvColor& AColor) const override {
    return FPalette.FindNearestByMetric(AMetric, AColor);
  }
  void UpdateCache() const override { FPalette.UpdateCache(); }

private:
  const TKvPalette256& FPalette;
};

}  // namespace

// A conversion into a palette of its own takes a step made for it (its
// colours and kernel read once, the taps away from the edges placed without
// tests): with every kernel, an added one too, serpentine or not, on one
// processor and as a wavefront, it gives the indexes, pixels and error total
// of the general scan to the last bit, for palettes compared whole and
// searched by boxes, twins included.
TEST(KvDither, OwnPaletteStepMatchesTheGeneralScan) {
  const TKvDitherMethodsOverride added("Added", &KvAddedDitherKernel);
  TKvPalette256 two, small, full;
  FillBlackWhite(two);
  for (int i = 0; i < 24; ++i) small.AddRGB(uint8_t(i * 37 % 256), uint8_t(i * 91 % 256), uint8_t(i * 53 % 256));
  for (int i = 0; full.Count < 250; ++i) full.AddRGB(uint8_t(i * 41 % 256), uint8_t(i * 97 % 256), uint8_t(i * 13 % 256));
  for (int i = 0; full.Count < 256; i += 37) full.AddRGB(full.GetStdRGB(i).R, full.GetStdRGB(i).G, full.GetStdRGB(i).B);
  struct TRun {
    std::vector<int> Indexes;
    std::vector<double> Values;
    double Error;
  };
  auto run = [&](TKvPalette& APalette, int AProcessors, TKvDitherMethod AMethod, bool ASerpentine) {
    // 256 x 257 pixels: enough searches for the boxes of a full palette.
    const int W = APalette.GetCount() > 32 ? 256 : 61, H = APalette.GetCount() > 32 ? 257 : 47;
    TKvProcessorCountOverride count(AProcessors);
    TKvImage img(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) img.GetPixels(x, y)->InitRGB(uint8_t(x), uint8_t((x * y) % 256), uint8_t(255 - y));
    auto po = TKvDestEngineOptions::Create();
    po->SetDitherMethod(AMethod);
    po->SetSerpentine(ASerpentine);
    std::unique_ptr<TKvBitmap> r = img.ConvertIndexed(nullptr, *po, nullptr, APalette, nullptr);
    TRun out;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) out.Indexes.push_back(r->GetPixel(x, y));
    for (int i = 0; i < W * H; ++i) {
      const TKvLinRGBColor v = img.GetData()[i].GetLinRGB();
      out.Values.insert(out.Values.end(), {v.R, v.G, v.B});
    }
    out.Error = img.GetErrorTotal();
    return out;
  };
  for (TKvPalette256* pal : {&two, &small, &full}) {
    pal->UpdateCache();
    TPlainPalette plain(*pal);
    for (const TKvDitherMethodInfo& m : KvDitherMethods())
      for (const bool serpentine : {true, false}) {
        const TKvDitherMethod method = m.Method;
        // The kernels of 4, 12 and 6 taps, with divisors of 16, 48 and 8.
        if (pal == &full && method != dmFloydSteinberg && method != dmJarvisJudiceNinke && method != dmAtkinson) continue;
        const TRun general = run(plain, 1, method, serpentine);
        for (const int processors : {1, 3}) {
          const TRun own = run(*pal, processors, method, serpentine);
          const auto where = ::testing::Message() << pal->Count << " colours, method " << int(method)
                                                  << (serpentine ? ", serpentine, " : ", ") << processors;
          EXPECT_EQ(general.Indexes, own.Indexes) << where;
          EXPECT_EQ(std::memcmp(general.Values.data(), own.Values.data(), general.Values.size() * sizeof(double)), 0)
              << where;
          EXPECT_EQ(std::memcmp(&general.Error, &own.Error, sizeof(double)), 0) << where;
        }
      }
  }
}
