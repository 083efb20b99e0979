/*
 * Exercises TKvPalette256 with gtest. It covers the 729-colour limit shared by every append and
 * insert, and the unique-add path checked against TKvUniqueColors. It also covers change
 * notifications, nearest-colour searches by linear RGB, by gray and by each TKvColorMetric,
 * whole-palette copies, comparisons, sorting and normalising, and the growth helpers
 * AddDistantColors, AddColorPair and MergeColors. MakePalette appends standard-RGB colours in list
 * order, so fixture indices follow the lists. ChangeCounter hooks OnChange to count notifications.
 */
#include "core/KvPalette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "KvTestHarness.h"

namespace {

// Each colour goes through AddStdRGB, so entry i of the result is the i-th listed colour,
// duplicates included.
std::unique_ptr<TKvPalette256> MakePalette(std::initializer_list<TKvStdRGBColor> colors) {
  auto p = std::make_unique<TKvPalette256>();
  for (const auto& c : colors) p->AddStdRGB(c);
  return p;
}

// The handler captures both the counter and the palette by reference, so both must outlive any
// change sent after Attach; each call also checks that the sender is the palette itself.
struct ChangeCounter {
  int count = 0;
  void Attach(TKvPalette256& p) {
    p.OnChange = [this, &p](TObject* sender) {
      EXPECT_EQ(sender, &p);
      ++count;
    };
  }
};

}  // namespace

TEST(KvPalette256, LimitOf729Colours) {
  TKvPalette256 p;
  // For i below 728 the pairs (i & 255, i >> 8) are all distinct, so indices 0 to 727 fill without
  // repeats and the next add lands at 728, the last slot.
  for (int i = 0; i < 728; ++i) p.AddRGB(i & 255, i >> 8, 0);
  EXPECT_EQ(p.AddRGB(1, 2, 3), 728);
  EXPECT_EQ(p.Count, 729);
  // Every append and insert form is tried on the full palette; (9, 9, 9) is absent because all
  // entries have blue 0, so even AddUniqueRGB must append and fail, and Count must stay 729 after
  // each refusal.
  const auto adds = std::vector<std::function<void()>>{
      [&] { p.AddRGB(0, 0, 0); },
      [&] { p.AddLinRGB({0, 0, 0}); },
      [&] { p.AddStdRGB({0, 0, 0}); },
      [&] { p.AddColor(p.Colors[0]); },
      [&] { p.AddUniqueRGB(9, 9, 9); },
      [&] { p.InsertColor(0, 9, 9, 9); }};
  for (const auto& add : adds) {
    EXPECT_THROW(add(), ETooManyColors);
    EXPECT_EQ(MessageOf(add), "Too many colors");
    EXPECT_EQ(p.Count, 729);
  }
  // A colour already present is found, not appended, even when full.
  EXPECT_EQ(p.AddUniqueRGB(1, 2, 3), 728);
}

// LocateStdRGB raises the internal error for a missing colour, while IndexOfStdRGB answers -1 for
// the same colour; Delete past Count raises it too.
TEST(KvPalette256, InternalErrors) {
  auto p = MakePalette({{1, 2, 3}});
  EXPECT_EQ(MessageOf([&] { p->Delete(1); }), "Internal error");
  EXPECT_EQ(MessageOf([&] { p->LocateStdRGB({3, 2, 1}); }), "Internal error");
  EXPECT_EQ(MessageOf([] { RaiseInternalError(); }), "Internal error");
  EXPECT_EQ(p->LocateStdRGB({1, 2, 3}), 0);
  EXPECT_EQ(p->IndexOfStdRGB({3, 2, 1}), -1);
}

// Colour after colour through the look-up, a palette ends as AddUniqueRGB
// leaves it: a colour held twice counts on its first entry, new colours
// append, and a full palette refuses a new colour but still finds old ones.
TEST(KvPalette256, UniqueColorsAddAsAddUnique) {
  // ASSERT_EQ leaves the lambda on a Count mismatch, so the loop never reads past the shorter
  // palette.
  auto expectSame = [](const TKvPalette256& A, const TKvPalette256& B) {
    ASSERT_EQ(A.Count, B.Count);
    for (int i = 0; i < A.Count; ++i) {
      EXPECT_EQ(A.GetRGBQuad(i), B.GetRGBQuad(i)) << i;
      EXPECT_EQ(A.Colors[i].UseCount, B.Colors[i].UseCount) << i;
    }
  };
  TKvPalette256 plain, fast;
  // (5, 5, 5) sits at indices 0 and 2, so both paths must resolve it to its first entry.
  for (TKvPalette256* p : {&plain, &fast}) {
    p->AddRGB(5, 5, 5);
    p->AddRGB(7, 0, 0);
    p->AddRGB(5, 5, 5);
  }
  // Built after the three appends, so the look-up must take in entries already in the palette.
  TKvUniqueColors unique(fast);
  uint32_t seed = 1;
  for (int n = 0; n < 5000; ++n) {
    // A fixed-seed linear congruential step, so the 5000 probe colours are the same on every run.
    seed = seed * 1103515245u + 12345u;
    const int c = int((seed >> 16) % 300);
    // Multiples of 50 map to (5, 5, 5), the duplicated colour; c from 256 to 299 wraps through
    // uint8_t onto red 0 to 43, giving more repeats of earlier colours.
    const uint8_t r = uint8_t(c % 50 == 0 ? 5 : c), g = uint8_t(c % 50 == 0 ? 5 : c % 7), b = 5;
    ASSERT_EQ(unique.Add(r, g, b), plain.AddUniqueRGB(r, g, b)) << n;
  }
  expectSame(plain, fast);

  TKvPalette256 plainFull, fastFull;
  TKvUniqueColors uniqueFull(fastFull);
  for (int i = 0; i < TKvPalette256::MaxColors; ++i)
    ASSERT_EQ(uniqueFull.Add(uint8_t(i), uint8_t(i >> 8), 0), plainFull.AddUniqueRGB(uint8_t(i), uint8_t(i >> 8), 0));
  EXPECT_THROW(plainFull.AddUniqueRGB(9, 9, 9), ETooManyColors);
  EXPECT_THROW(uniqueFull.Add(9, 9, 9), ETooManyColors);
  // (1, 2, 0) is present, from i = 513 (513 & 255 = 1, 513 >> 8 = 2), so the full palette still
  // answers with its index.
  EXPECT_EQ(uniqueFull.Add(1, 2, 0), plainFull.AddUniqueRGB(1, 2, 0));
  expectSame(plainFull, fastFull);
}

TEST(KvPalette256, UniqueAddsAndUseCounts) {
  TKvPalette256 p;
  ChangeCounter changes;
  changes.Attach(p);
  EXPECT_EQ(p.AddUniqueRGB(10, 20, 30), 0);
  EXPECT_EQ(p.AddUniqueRGB(40, 50, 60), 1);
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(p.AddUniqueRGB(10, 20, 30), 0);
  // The first add left UseCount at 0, and the repeat raised it to 1.
  EXPECT_EQ(p.Colors[0].UseCount, 1);
  EXPECT_EQ(changes.count, 2);  // finding sends nothing

  // Two linear colours that round to the same bytes: one entry, second value.
  const double a = StdToLin(100) + 1e-6, b = StdToLin(100) - 1e-6;
  // Both values round to standard byte 100 on each channel, so the second call finds entry i but
  // stores its own linear value there.
  const int i = p.AddUniqueLinRGB({a, a, a});
  EXPECT_EQ(p.AddUniqueLinRGB({b, b, b}), i);
  EXPECT_EQ(p.Count, 3);
  EXPECT_EQ(p.Colors[i].GetLinRGB().R, b);

  // AddColor copies the whole record; the other appends start fresh.
  TKvColor c;
  c.Clear();
  c.InitRGB(7, 7, 7);
  c.Skip = true;
  c.UseCount = 4;
  c.Scratch = 1.5;
  // AddColor keeps Skip and UseCount from the record passed in.
  const int j = p.AddColor(c);
  EXPECT_TRUE(p.Colors[j].Skip);
  EXPECT_EQ(p.Colors[j].UseCount, 4);
  p.Reserve(p.Count + 1);
  // Slot Count exists after Reserve; the 99 written there checks that AddRGB resets the slot
  // rather than inheriting old fields.
  p.Colors[p.Count].UseCount = 99;  // stale slot past the end
  const int k = p.AddRGB(7, 7, 7);
  EXPECT_FALSE(p.Colors[k].Skip);
  EXPECT_EQ(p.Colors[k].UseCount, 0);
}

TEST(KvPalette256, Notifications) {
  TKvPalette256 p;
  ChangeCounter changes;
  changes.Attach(p);
  // Clearing a palette that is already empty sends no notification.
  p.Clear();
  EXPECT_EQ(changes.count, 0);
  p.BeginUpdate();
  p.AddRGB(1, 1, 1);
  p.AddRGB(2, 2, 2);
  p.AddRGB(3, 3, 3);
  EXPECT_EQ(changes.count, 0);
  // BeginUpdate and EndUpdate fold the three appends into a single notification.
  p.EndUpdate();
  EXPECT_EQ(changes.count, 1);
  // In-place operations send nothing.
  p.MakeGray();
  p.UpdateCache();
  p.ClearSkipFlags();
  p.NormalizeToWhite(0, 0);
  p.Delete(0);
  EXPECT_EQ(changes.count, 1);
  p.InsertColor(0, 9, 9, 9);
  p.SortByGray(0);
  p.Clear();
  // InsertColor, SortByGray and Clear each send one notification, taking the count from 1 to 4.
  EXPECT_EQ(changes.count, 4);
}

TEST(KvPalette256, NearestByLinearRGB) {
  TKvPalette256 empty;
  EXPECT_EQ(empty.FindNearest({0.5, 0.5, 0.5}), -1);
  // An empty palette gives -1 from FindNearest but 0 from FindNearestGray.
  EXPECT_EQ(empty.FindNearestGray(0.5), 0);

  // Red is held twice, at indices 1 and 3.
  auto p = MakePalette({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}});
  struct Case { TKvStdRGBColor c; int expected; };
  const Case cases[] = {
      {{250, 10, 10}, 1},  // equidistant duplicates: the lower index
      {{0, 200, 0}, 2},
      {{30, 30, 30}, 0},
      {{100, 100, 100}, 4},
      {{70, 70, 70}, 0},  // nearer 128 as bytes, nearer black in linear light
  };
  for (const auto& c : cases)
    EXPECT_EQ(p->FindNearestStdRGB(c.c), c.expected) << int(c.c.R) << "," << int(c.c.G);
  // Skip is not consulted.
  p->Colors[0].Skip = true;
  // Index 0 still matches black although it is marked Skip.
  EXPECT_EQ(p->FindNearestStdRGB({0, 0, 0}), 0);
}

TEST(KvPalette256, NearestByGray) {
  auto p = MakePalette({{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {128, 128, 128}, {128, 128, 128}});
  struct Case { double gray; int expected; };
  // Blue counts as a very dark gray: 0.06 picks it while 0.03 still picks black, and 0.2 picks the
  // first of the two equal grays, index 3.
  const Case cases[] = {{0.0, 0}, {0.06, 2}, {0.03, 0}, {1.0, 1}, {0.2, 3}, {0.7, 1}};
  for (const auto& c : cases) EXPECT_EQ(p->FindNearestGray(c.gray), c.expected) << c.gray;
  TKvColor c;
  c.Clear();
  c.InitRGB(120, 130, 125);
  EXPECT_EQ(p->FindNearestByGray(c), 3);

  int dark, bright;
  double range;
  p->Colors[0].Skip = true;
  p->Colors[1].Skip = true;
  // Skipped entries are left out, so dark becomes blue (2), bright becomes the first 128 gray (3),
  // and range is their linear gray difference.
  p->GetGrayRange(dark, bright, range);
  EXPECT_EQ(dark, 2);
  EXPECT_EQ(bright, 3);
  EXPECT_DOUBLE_EQ(range, p->GetLinGray(3) - p->GetLinGray(2));
}

TEST(KvPalette256, WholePaletteOperations) {
  auto p = MakePalette({{1, 2, 3}, {4, 5, 6}});
  p->FileName = "/x/a.pal";
  p->Name = "a.pal";
  p->Generated = true;
  TKvPalette256 q;
  // Assign copies FileName, Name and Generated along with the colours.
  q.Assign(p.get());
  EXPECT_EQ(q.FileName, "/x/a.pal");
  EXPECT_EQ(q.Name, "a.pal");
  EXPECT_TRUE(q.Generated);
  EXPECT_TRUE(q.SameColors(p.get()));
  q.AssignColors(p.get());
  // AssignColors sets Generated to false.
  EXPECT_FALSE(q.Generated);
  auto clone = p->Clone();
  EXPECT_EQ(clone->GetCount(), 2);
  // GetRGBQuad packs red high: (4, 5, 6) gives 0x040506.
  EXPECT_EQ(clone->GetRGBQuad(1), 0x040506u);

  TKvPalette256 empty;
  // A null palette counts as equal only to an empty one.
  EXPECT_TRUE(empty.SameColors(nullptr));
  EXPECT_FALSE(p->SameColors(nullptr));
  // ContainsColors is false whenever either side is empty, and true only when every colour of the
  // argument is present.
  EXPECT_FALSE(empty.ContainsColors(p.get()));
  EXPECT_FALSE(p->ContainsColors(&empty));
  EXPECT_TRUE(p->ContainsColors(MakePalette({{4, 5, 6}}).get()));
  EXPECT_FALSE(p->ContainsColors(MakePalette({{4, 5, 6}, {7, 7, 7}}).get()));
  q.Assign(nullptr);
  // Assign with null leaves the palette empty.
  EXPECT_EQ(q.Count, 0);

  // Stable sort from index 2; entries 0 and 1 stay.
  auto s = MakePalette({{255, 255, 255}, {0, 0, 0}, {200, 0, 0}, {10, 10, 10}, {200, 0, 0}, {50, 50, 50}});
  s->Colors[2].Scratch = 1;
  s->Colors[4].Scratch = 2;
  // Entries 2 to 5 sort by ascending gray; the two 200-reds are equal, and their Scratch values 1
  // then 2 show that the sort is stable.
  s->SortByGray(2);
  const uint32_t order[] = {0xFFFFFF, 0x000000, 0x0A0A0A, 0x323232, 0xC80000, 0xC80000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s->GetRGBQuad(i), order[i]) << i;
  EXPECT_EQ(s->Colors[4].Scratch, 1);
  EXPECT_EQ(s->Colors[5].Scratch, 2);

  s->InsertStdRGB(1, {9, 9, 9});
  EXPECT_EQ(s->GetRGBQuad(1), 0x090909u);
  EXPECT_EQ(s->GetRGBQuad(2), 0u);
  // Insert shifted black from 1 to 2, and Delete moves it back, leaving Count at 6.
  s->Delete(1);
  EXPECT_EQ(s->GetRGBQuad(1), 0u);
  EXPECT_EQ(s->Count, 6);
}

TEST(KvPalette256, Normalisers) {
  auto white = MakePalette({{255, 255, 255}, {255, 255, 255}});
  // With no spread, such as all white or all black, the values stay as they were.
  white->NormalizeToBlack(0, 0);
  EXPECT_EQ(white->GetLinRGB(0).R, 1.0);
  auto black = MakePalette({{0, 0, 0}});
  black->NormalizeToWhite(0, 0);
  EXPECT_EQ(black->GetLinRGB(0).R, 0.0);

  TKvPalette256 p;
  p.AddLinRGB({0.1, 0.2, 0.25});
  p.AddLinRGB({0.5, 0.3, 0.2});
  // The brightest red, 0.5, becomes 1.0, so 0.1 scales by the same factor to 0.2.
  p.NormalizeToWhite(0, 0);
  EXPECT_DOUBLE_EQ(p.GetLinRGB(1).R, 1.0);
  EXPECT_DOUBLE_EQ(p.GetLinRGB(0).R, 0.2);
  // Darkest becomes 0 while the brightest stays 1: (0.2 - 0.2) / (1 - 0.2) = 0.
  p.NormalizeToBlack(0, 0);
  EXPECT_DOUBLE_EQ(p.GetLinRGB(0).R, 0.0);
  EXPECT_DOUBLE_EQ(p.GetLinRGB(1).R, 1.0);
}

TEST(KvPalette256, SelectedColorsStayInsideThePalette) {
  auto src = MakePalette({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // Zero-initialised, so only the three set positions select anything.
  TKvColorMask mask{};
  mask[0] = 1;
  mask[2] = 1;
  mask[4095] = 1;  // past the palette: selects nothing
  TKvPalette256 p;
  p.AddSelectedColors(mask, src.get());
  ASSERT_EQ(p.Count, 2);
  EXPECT_EQ(p.GetRGBQuad(1), 0x030303u);
}

// Published reference pairs for CIEDE2000 (kL = kC = kH = 1).
TEST(KvPaletteMetrics, CIEDE2000ReferencePairs) {
  struct Case { TKvLinRGBColor a, b; double dE; };
  // Here the three fields carry Lab L, a and b; swapped pairs check symmetry, and the pairs with
  // near-opposite a straddle the hue wrap.
  const Case cases[] = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, 3.1571, -77.2803}, {50.0, 0.0, -82.7485}, 2.8615},
      {{50.0, 2.8361, -74.0200}, {50.0, 0.0, -82.7485}, 3.4412},
      {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
      {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
      {{50.0, -1.0, 2.0}, {50.0, 0.0, 0.0}, 2.3669},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0009}, 7.1792},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0010}, 7.1792},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0011}, 7.2195},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0012}, 7.2195},
      {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
      {{50.0, 2.5, 0.0}, {61.0, -5.0, 29.0}, 22.8977},
      {{50.0, 2.5, 0.0}, {56.0, -27.0, -3.0}, 31.9030},
      {{50.0, 2.5, 0.0}, {58.0, 24.0, 15.0}, 19.4535},
      {{50.0, 2.5, 0.0}, {50.0, 3.1736, 0.5854}, 1.0000},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(ColorDiffCIEDE2000(c.a, c.b), c.dE, 5e-5) << c.a.R << " " << c.a.G << " " << c.b.G;
}

TEST(KvPaletteMetrics, SearchesByEveryMetric) {
  TKvPalette256 empty;
  TKvColor probe;
  probe.Clear();
  probe.InitRGB(200, 30, 40);
  const TKvColorMetric metrics[] = {cmLinearRGB, cmLab, cmCIE94, cmCIEDE2000, cmCMC};
  // Every metric answers -1 on an empty palette.
  for (const TKvColorMetric m : metrics) EXPECT_EQ(empty.FindNearestByMetric(m, probe), -1) << int(m);

  auto p = MakePalette({{0, 0, 0}, {255, 255, 255}, {210, 20, 40}, {210, 20, 40}, {0, 0, 255}});
  // (210, 20, 40) is held at indices 2 and 3; every metric returns the lower index.
  for (const TKvColorMetric m : metrics) EXPECT_EQ(p->FindNearestByMetric(m, probe), 2) << int(m);
  // Values past the names (only a cast makes one) answer entry 0 without searching.
  EXPECT_EQ(p->FindNearestByMetric(static_cast<TKvColorMetric>(5), probe), 0);
  EXPECT_EQ(p->FindNearestByMetric(static_cast<TKvColorMetric>(255), probe), 0);

  // Identical colours give exactly 0, not a rounding residue.
  EXPECT_EQ(ColorDiffCIE94({50, 0, 0}, {50, 0, 0}), 0.0);
  EXPECT_EQ(ColorDiffCMC({50, 10, 10}, {50, 10, 10}), 0.0);
  EXPECT_EQ(ColorDiffCIEDE2000({50, 10, 10}, {50, 10, 10}), 0.0);
}

// After the warm-up, concurrent searches by every metric read the palette
// without writing a byte of it.
TEST(KvPaletteMetrics, WarmedPaletteIsReadOnlyForSearches) {
  TKvPalette256 p;
  // Channels take the levels 0, 85, 170 and 255, giving 64 grid colours, plus one off-grid linear
  // colour.
  for (int i = 0; i < 64; ++i) p.AddRGB((i & 3) * 85, ((i >> 2) & 3) * 85, (i >> 4) * 85);
  p.AddLinRGB({0.3, 0.1, 0.7});
  // Cached values are filled before the snapshot, so any later write by a search shows up as a
  // byte difference.
  p.UpdateCache();
  // The snapshot covers the whole capacity, unused slots included.
  const size_t bytes = sizeof(TKvColor) * static_cast<size_t>(p.Colors.GetCapacity());
  std::vector<unsigned char> before(bytes);
  std::memcpy(before.data(), p.Colors.Data(), bytes);

  std::vector<std::thread> threads;
  std::vector<int> sums(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own sums slot; all threads run the same probes, so equal sums
    // show that the searches agree across threads.
    threads.emplace_back([&, t] {
      TKvColor c;
      for (int v = 0; v < 200; ++v) {
        c.Clear();
        c.InitRGB(v, 255 - v, (v * 7) & 255);
        c.UpdateCache();
        for (const TKvColorMetric m : {cmLinearRGB, cmLab, cmCIE94, cmCIEDE2000, cmCMC})
          sums[t] += p.FindNearestByMetric(m, c);
        sums[t] += p.FindNearestByGray(c);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::memcmp(before.data(), p.Colors.Data(), bytes), 0);
  for (int t = 1; t < 4; ++t) EXPECT_EQ(sums[t], sums[0]);
}

TEST(KvPaletteGrowth, AddDistantColors) {
  auto src = MakePalette({{20, 20, 20}, {255, 255, 255}, {255, 0, 0}, {0, 0, 0}});
  auto p = MakePalette({{0, 0, 0}});
  // The second argument is the total Count allowed, so a limit of 1 with one entry adds nothing.
  p->AddDistantColors(src.get(), 1);  // no room
  EXPECT_EQ(p->Count, 1);
  p->AddDistantColors(src.get(), 2);
  ASSERT_EQ(p->Count, 2);
  // White is the candidate farthest from the only entry, black.
  EXPECT_EQ(p->GetRGBQuad(1), 0xFFFFFFu);
  // The next one is the candidate with the largest distance to any entry:
  // dark gray lies farther from white than red does from either.
  p->AddDistantColors(src.get(), 3);
  ASSERT_EQ(p->Count, 3);
  EXPECT_EQ(p->GetRGBQuad(2), 0x141414u);
  p->AddDistantColors(src.get(), 10);
  // Red is the last colour missing; the source's black is already present.
  EXPECT_EQ(p->Count, 4);
  p->AddDistantColors(src.get(), 10);  // everything present already
  EXPECT_EQ(p->Count, 4);
}

TEST(KvPaletteGrowth, AddColorPair) {
  auto pair = MakePalette({{250, 0, 0}, {0, 0, 250}});
  int a = -1, b = -1;
  TKvPalette256 p;
  p.AddColorPair(pair.get(), 4, a, b);
  EXPECT_EQ(p.Count, 2);
  // With room, both colours are appended and a and b receive their new indices.
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);

  auto full = MakePalette({{0, 0, 0}, {255, 0, 0}, {0, 0, 255}});
  full->AddColorPair(pair.get(), 3, a, b);
  EXPECT_EQ(full->Count, 3);
  // At the limit, each colour maps to its nearest existing entry: (250, 0, 0) to red at 1, (0, 0,
  // 250) to blue at 2.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  // One slot left and both colours new: exactly one is added.
  auto room = MakePalette({{0, 0, 0}, {255, 255, 255}});
  auto pair2 = MakePalette({{200, 0, 0}, {0, 0, 200}});
  room->AddColorPair(pair2.get(), 3, a, b);
  EXPECT_EQ(room->Count, 3);
  EXPECT_TRUE((a == 2) != (b == 2));

  // Over the limit: the palette becomes the two nearest colours.
  auto over = MakePalette({{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}});
  // The limit of 2 is below the current Count, so the palette is replaced by the entries nearest
  // the pair.
  over->AddColorPair(pair.get(), 2, a, b);
  ASSERT_EQ(over->Count, 2);
  EXPECT_EQ(over->GetRGBQuad(0), 0xFF0000u);
  EXPECT_EQ(over->GetRGBQuad(1), 0x0000FFu);

  auto three = MakePalette({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // The pair palette must hold exactly two colours.
  EXPECT_EQ(MessageOf([&] { p.AddColorPair(three.get(), 4, a, b); }), "Internal error");
}

TEST(KvPaletteGrowth, MergeColors) {
  // Room for the grays of the candidates, spread evenly.
  auto self = MakePalette({{255, 0, 0}});
  TKvPalette256 cand;
  // Grays from 0 to 255 in steps of 15, 18 candidates in all.
  for (int v = 0; v <= 255; v += 15) cand.AddRGB(v, v, v);
  int dark = -1, bright = -1;
  EXPECT_TRUE(self->MergeColors(&cand, 5, dark, bright));
  EXPECT_EQ(self->Count, 5);
  EXPECT_EQ(cand.Count, 4);
  EXPECT_EQ(self->GetRGBQuad(dark), 0u);
  EXPECT_EQ(self->GetRGBQuad(bright), 0xFFFFFFu);
  // Entry 0, the original red, is outside the check; from index 1 on, the merged colours ascend in
  // gray.
  for (int i = 2; i < self->Count; ++i) EXPECT_LE(self->GetLinGray(i - 1), self->GetLinGray(i));

  // No room: the candidates are cut to those present plus the darkest and
  // brightest entries; two or fewer gives False.
  auto full = MakePalette({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}});
  auto cand2 = MakePalette({{10, 10, 10}, {20, 20, 20}});
  // Only black and white remain as candidates, both already present, so nothing is merged and the
  // call returns false.
  EXPECT_FALSE(full->MergeColors(cand2.get(), 3, dark, bright));
  EXPECT_EQ(full->Count, 3);
  ASSERT_EQ(cand2->Count, 2);
  EXPECT_EQ(cand2->GetRGBQuad(0), 0u);
  EXPECT_EQ(cand2->GetRGBQuad(1), 0xFFFFFFu);
  EXPECT_EQ(dark, 0);
  EXPECT_EQ(bright, 1);
}

// The table grows with the colours: a pair keeps a small table, a full
// palette reaches 729, and an entry added from the palette's own table
// survives the move of the table it came from.
TEST(KvPaletteStorage, GrowsWithTheColours) {
  TKvPalette256 p;
  p.AddRGB(1, 2, 3);
  p.AddRGB(4, 5, 6);
  // Two colours keep the table at 8 or fewer slots.
  EXPECT_LE(p.Colors.GetCapacity(), 8);
  for (int i = 2; i < TKvPalette256::MaxColors; ++i) {
    // The argument refers into the table itself, which may move as it grows; the check below shows
    // that the copy is still the source colour.
    const int k = i % 2 ? p.AddColor(p.Colors[i - 1]) : p.AddLinRGB(p.Colors[i - 2].GetLinRGB());
    ASSERT_EQ(k, i);
    ASSERT_EQ(p.Colors[k].GetStdRGB(), p.Colors[i % 2 ? i - 1 : i - 2].GetStdRGB()) << i;
  }
  EXPECT_EQ(p.Colors.GetCapacity(), TKvPalette256::MaxColors);
  EXPECT_THROW(p.AddRGB(0, 0, 0), ETooManyColors);
  EXPECT_THROW(p.InsertStdRGB(0, {9, 9, 9}), ETooManyColors);

  // Copies take the colours whatever the tables' sizes.
  TKvPalette256 small;
  small.AddRGB(7, 7, 7);
  // A palette with a small table takes all 729 colours.
  small.Assign(&p);
  ASSERT_EQ(small.Count, TKvPalette256::MaxColors);
  EXPECT_TRUE(small.SameColors(&p));
  auto clone = p.Clone();
  EXPECT_TRUE(static_cast<TKvPalette256&>(*clone).SameColors(&p));
  TKvPalette256 grown;
  grown.AddRGB(10, 20, 30);
  // Each insert at 0 copies the table's own last entry while the table grows past its first size;
  // all 41 entries must keep the colour.
  for (int i = 0; i < 40; ++i) grown.InsertStdRGB(0, grown.Colors[grown.Count - 1].GetStdRGB());
  EXPECT_EQ(grown.Count, 41);
  for (int i = 0; i < grown.Count; ++i) ASSERT_EQ(grown.Colors[i].GetStdRGB(), (TKvStdRGBColor{10, 20, 30}));
}
