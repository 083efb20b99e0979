// The rules that order the readings of the same bytes, each over a small
// table of readings described by what the rules know of them (their key,
// flags, score and grid fit), without any file.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/KvReadingOrder.h"

namespace {

// A grid fit whose edges spread evenly over AEdges edges (a picture in its
// mode) or gather (Spread near 1: a picture cut by the layout).
TKvGridFit Fit(double ASpread, int64_t AEdges, int AUnit = 8, bool ACells = false, double AFlat = -1) {
  TKvGridFit f;
  f.Spread = f.FigureSpread = ASpread;
  f.Edges = f.FigureEdges = AEdges;
  f.Unit = AUnit;
  f.Cells = ACells;
  f.FlatAreas = AFlat;
  f.OneColour = AEdges == 0;
  return f;
}

// A reading on the size alone, weighed on a grid where AFit is given.
TKvReading Reading(double AScore, const TKvGridFit* AFit = nullptr, int ABitmap = -1) {
  TKvReading r;
  r.Score = AScore;
  r.Fit = AFit;
  r.Grid = AFit != nullptr;
  r.Bitmap = ABitmap;
  return r;
}

// AShown: each later reading's score shown as the first of its bitmap
// shows it (its own score where not given).
std::vector<size_t> Order(const std::vector<TKvReading>& AReadings, bool ANoise = false,
                          const std::vector<double>& AShown = {}) {
  return OrderReadings(AReadings, [ANoise] { return ANoise; }, [&](size_t ALater, size_t) {
    return ALater < AShown.size() ? AShown[ALater] : AReadings[ALater].Score;
  });
}

using TOrder = std::vector<size_t>;

}  // namespace

TEST(KvReadingOrder, OneColourCountsNoBetter) {
  TKvReading flat = Reading(1), shown = Reading(0.2), other = Reading(0.5);
  flat.OneColour = true;
  other.Key = 1;
  // Against a reading of the same key that shows the bytes, one colour
  // counts as the least of pictures; alone in its key it keeps its score.
  EXPECT_EQ(OneColourCountsNoBetter({flat, shown}), (std::vector<double>{MinPicturePlausibility, 0.2}));
  EXPECT_EQ(OneColourCountsNoBetter({flat, other}), (std::vector<double>{1, 0.5}));
  EXPECT_EQ(Order({flat, shown}), (TOrder{1, 0}));
}

TEST(KvReadingOrder, NoScreenOfCodeOrNoise) {
  // Blocks of a reading that go together, and blocks of noise.
  TKvGridFit blocks = Fit(0.01, 5000), scattered = Fit(0.01, 5000), grain = Fit(0.01, 5000);
  blocks.Coherence = 0.9;
  scattered.Coherence = 0.1;
  // A picture dithered all over, busier than blocks of 8 pixels: its blocks
  // of 8 hardly go together, the tone of its dither does.
  grain.Coherence = 0.2;
  grain.Grain = 0.55;
  const struct {
    const char* What;
    std::vector<TKvReading> Readings;
    bool Noise;
    std::vector<bool> Dropped;
  } cases[] = {
      {"code, no reading a picture", {Reading(0.02, &scattered), Reading(0.05, &scattered)}, true, {true, true}},
      {"the same bytes not like code", {Reading(0.02, &scattered), Reading(0.05, &scattered)}, false, {false, false}},
      {"one reading's blocks go together", {Reading(0.02, &scattered), Reading(0.05, &blocks)}, true, {false, false}},
      {"one reading's dither goes together", {Reading(0.02, &scattered), Reading(0.03, &grain)}, true, {false, false}},
      {"one reading a clear picture", {Reading(0.02, &scattered), Reading(0.4, &scattered)}, true, {false, false}},
      {"a reading without a grid stays", {Reading(0.02, &scattered), Reading(0.05)}, true, {true, false}},
      {"a reading that cannot be a picture goes too",
       {Reading(0.02, &scattered), Reading(NotAPictureScore, &scattered)},
       true,
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(NoScreenOfCodeOrNoise(c.Readings, [&c] { return c.Noise; }), c.Dropped);
  }
}

TEST(KvReadingOrder, SameBitmapStandsTogether) {
  // Three readings in cells: two of the same pixels in other colours (the
  // second's edges gather less, as where the first's paper changes from cell
  // to cell and the second's does not), and a third whose edges gather far
  // more than either.
  const TKvGridFit first = Fit(0.4, 2000, 8, true), second = Fit(0.1, 2000, 8, true), third = Fit(0.9, 2000, 8, true);
  const std::vector<const TKvGridFit*> fits{&first, &second, &third};
  // Weighed against each other, the first is cut.
  EXPECT_EQ(CutByTheGrid(fits), (std::vector<bool>{true, false, true}));
  // As the same pixels, neither is weighed against the other.
  EXPECT_EQ(CutByTheGrid(fits, {0, 0, -1}), (std::vector<bool>{false, false, true}));
  // Cut by another reading, they are cut only together.
  const TKvGridFit other = Fit(0.01, 2000, 8, true);
  EXPECT_EQ(CutByTheGrid({&first, &second, &other}, {0, 0, -1}), (std::vector<bool>{true, true, false}));
  const TKvGridFit between = Fit(0.2, 2000, 8, true);
  EXPECT_EQ(CutByTheGrid({&first, &second, &between}, {0, 0, -1}), (std::vector<bool>{false, false, false}));
  // In the order: the first registered first.
  EXPECT_EQ(Order({Reading(0.2, &first, 0), Reading(0.2, &second, 0), Reading(0.2, &third)}), (TOrder{0, 1, 2}));
}

TEST(KvReadingOrder, CutByTheGrid) {
  const TKvGridFit even = Fit(0.01, 20000, 2), gathered = Fit(0.3, 20000, 8), alike = Fit(0.015, 20000, 8),
                   striped = Fit(0.01, 20000, 4, false, 0.01), flat = Fit(0.01, 20000, 2, false, 0.2),
                   blank = Fit(-1, 0, 8);
  // Rows of one colour each, in flat units, against stripes of the same
  // bytes in units of more pixels.
  TKvGridFit rows = Fit(-1, 0, 4, false, 0.89), rowStripes = Fit(0.8, 15000, 8, false, 0.57);
  rows.OneColour = false;
  // The places of a unit of 4 pixels showing other colours, over 98,304
  // pixels of 4 colours (what that varies by with chance: 0.0064), against
  // a reading of 2 pixels a unit whose places show alike.
  auto places = [](double ADiffer, int AUnit, int AColours, bool APacked = false) {
    TKvGridFit f = Fit(0.01, 20000, AUnit);
    f.PlacesDiffer = ADiffer;
    f.PlacePixels = 98304;
    f.PlaceColours = AColours;
    f.Packed = APacked;
    return f;
  };
  const TKvGridFit differing = places(0.03, 4, 4), nearly = places(0.015, 4, 4), same = places(0.005, 2, 16),
                   sameFiner = places(0.005, 8, 2);
  // Units whose halves go together, against a reading whose pixels' bits lie
  // in both halves of its units and one that packs them side by side.
  TKvGridFit halves = Fit(0.01, 20000, 4), spread = Fit(0.01, 20000, 2), packed = spread;
  halves.HalvesAgree = 0.12;
  packed.Packed = true;
  // Edges gathered in a reading of 4 pixels a unit, against one of 2 wider
  // pixels packed side by side.
  const TKvGridFit gatheredFour = Fit(0.05, 70000, 4), packedEven = places(-1, 2, 16, true);
  const struct {
    const char* What;
    std::vector<const TKvGridFit*> Fits;
    std::vector<bool> Cut;
  } cases[] = {
      {"edges gathered clearly more", {&gathered, &even}, {true, false}},
      {"edges gathered, not twice as much", {&alike, &even}, {false, false}},
      {"flat areas shown as stripes", {&striped, &flat}, {true, false}},
      {"one colour where another shows edges", {&blank, &even}, {true, false}},
      {"rows of one colour each, not one colour", {&rowStripes, &rows}, {true, false}},
      {"never all of them", {&gathered, &gathered}, {false, false}},
      {"places of the units differ clearly more", {&differing, &same}, {true, false}},
      {"places differ within chance", {&nearly, &same}, {false, false}},
      {"places weighed against finer units only", {&differing, &sameFiner}, {false, false}},
      {"halves together, bits in both halves", {&halves, &spread}, {true, false}},
      {"halves together, bits side by side", {&halves, &packed}, {false, false}},
      {"edges gathered, straddled by packed pixels", {&gatheredFour, &packedEven}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(CutByTheGrid(c.Fits), c.Cut);
  }
  // A cut reading goes after one the grid leaves.
  EXPECT_EQ(Order({Reading(0.4, &gathered), Reading(0.4, &even)}), (TOrder{1, 0}));
}

TEST(KvReadingOrder, LeftByTheGridIsAPicture) {
  // The pixels of a dithered photograph agree less than chance; its stripes
  // in another mode agree more. Where the grid cuts the stripes, the
  // photograph reads as a picture, and first.
  const TKvGridFit photo = Fit(0.01, 30000, 2), stripes = Fit(0.3, 30000, 8), cells = Fit(0.3, 30000, 8, true);
  const struct {
    const char* What;
    std::vector<TKvReading> Readings;
    std::vector<bool> Granted;
    TOrder Order;
  } cases[] = {
      {"the stripes cut", {Reading(0.2, &stripes), Reading(0.02, &photo)}, {false, true}, {1, 0}},
      {"another kind of layout cut", {Reading(0.2, &cells), Reading(0.02, &photo)}, {false, false}, {0, 1}},
      {"nothing reads as a picture", {Reading(0.05, &stripes), Reading(0.02, &photo)}, {false, false}, {1, 0}},
      {"not on the grid", {Reading(0.2, &stripes), Reading(0.02)}, {false, false}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<const TKvGridFit*> fits;
    for (const TKvReading& r : c.Readings)
      if (r.Fit) fits.push_back(r.Fit);
    std::vector<bool> cut = CutByTheGrid(fits);
    cut.resize(c.Readings.size(), false);
    EXPECT_EQ(LeftByTheGridIsAPicture(c.Readings, 0, c.Readings.size(), cut), c.Granted);
    EXPECT_EQ(Order(c.Readings), c.Order);
  }
}

TEST(KvReadingOrder, PicturesFirstAndClearlyBetterPicture) {
  const TKvGridFit a = Fit(0.01, 30000, 8), b = Fit(0.01, 30000, 4);
  const struct {
    const char* What;
    std::vector<TKvReading> Readings;
    TOrder Order;
  } cases[] = {
      {"a picture before noise", {Reading(0.02), Reading(0.2)}, {1, 0}},
      {"clearly better than the first", {Reading(0.15), Reading(0.25)}, {1, 0}},
      {"not clearly better", {Reading(0.15), Reading(0.18)}, {0, 1}},
      {"the first a clear picture", {Reading(0.35), Reading(0.6)}, {0, 1}},
      {"both on a grid: CommonestFirst", {Reading(0.15, &a), Reading(0.25, &b)}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Order(c.Readings), c.Order);
  }
}

TEST(KvReadingOrder, ClearlyBetterColours) {
  // Cells whose blocks go together more or less.
  TKvGridFit blocks = Fit(0.01, 5000, 8, true), loose = blocks;
  blocks.Coherence = 0.4;
  loose.Coherence = 0.1;
  const struct {
    const char* What;
    double First, LaterShown;
    const TKvGridFit &FirstFit, &LaterFit;
    bool GoesFirst;
  } cases[] = {
      {"no picture, outdone by a clear one", 0.05, 0.35, blocks, blocks, true},
      {"no picture, against no clear one", 0.05, 0.25, blocks, blocks, false},
      {"a plain picture, by a few hundredths", 0.28, 0.35, blocks, blocks, false},
      {"a clear picture is not outdone", 0.35, 0.9, blocks, blocks, false},
      {"noise against other noise", -0.1, 0.05, blocks, blocks, false},
      {"a dither of blocks that go together", -0.06, 0.35, blocks, loose, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    bool asked = false;
    EXPECT_EQ(ClearlyBetterColours(Reading(c.First, &c.FirstFit, 0), Reading(0.5, &c.LaterFit, 0), [&] {
                asked = true;
                return c.LaterShown;
              }),
              c.GoesFirst);
    // The later reading is measured only where the first could be outdone.
    EXPECT_EQ(asked, c.First < MinPicturePlausibility && &c.LaterFit == &blocks);
  }
  // In the order, the later reading of a bitmap goes before the first only
  // by its score shown as the first shows it: units the first hides in one
  // colour that the later shows drawn make its own score no evidence.
  EXPECT_EQ(Order({Reading(0.05, &blocks, 0), Reading(0.5, &blocks, 0)}, false, {0.05, 0.5}), (TOrder{1, 0}));
  EXPECT_EQ(Order({Reading(0.05, &blocks, 0), Reading(0.5, &blocks, 0)}, false, {0.05, 0.06}), (TOrder{0, 1}));
  EXPECT_EQ(Order({Reading(0.05, &blocks, 0), Reading(0.5, &blocks, 1)}, false, {0.05, 0.06}), (TOrder{0, 1}));
}

TEST(KvReadingOrder, NoiseLastAndRanks) {
  TKvReading own = Reading(0.02), sized = Reading(0.02), header = Reading(NotAPictureScore);
  own.Key = 3;
  own.Flags = mfExtension | mfSize;
  header.Key = 3;
  header.Flags = mfHeader;
  sized.Key = 1;
  // A reading on the size alone whose picture is noise goes after every
  // other; one the file bears out keeps its rank's place.
  EXPECT_EQ(Order({own, header, sized}), (TOrder{0, 1, 2}));
  TKvReading picture = Reading(0.4);
  picture.Key = 1;
  EXPECT_EQ(Order({Reading(0.02), picture}), (TOrder{1, 0}));
  // Of those, one whose bytes give no picture at all goes last.
  EXPECT_EQ(Order({Reading(NotAPictureScore), Reading(0.02), Reading(0.01)}), (TOrder{1, 2, 0}));
  // So it does among the readings of a rank the file's name bears out.
  TKvReading named = Reading(0.02), nothing = Reading(NotAPictureScore);
  named.Flags = nothing.Flags = mfExtension | mfSize;
  EXPECT_EQ(Order({nothing, named}), (TOrder{1, 0}));
}

TEST(KvReadingOrder, ChooseModeOfTheBytes) {
  // Three modes of 2, 4 and 8 pixels a unit, the commonest the middle one;
  // each case gives the areas and what the layout's own measures say.
  const TKvGridFit flat = Fit(0.01, 20000, 2, false, 0.3), striped = Fit(0.01, 20000, 4, false, 0.1),
                   stripedMore = Fit(0.01, 20000, 8, false, 0.05), plain = Fit(0.01, 20000, 2, false, 0),
                   plain4 = Fit(0.01, 20000, 4, false, 0), plain8 = Fit(0.01, 20000, 8, false, 0);
  struct TCase {
    const char* What;
    std::vector<const TKvGridFit*> Fits;
    int Figure;
    std::vector<double> Runs;
    bool FigureRuns, Neighbours;
    size_t Mode;
  };
  const TCase cases[] = {
      {"AreasLeaveOne", {&flat, &striped, &stripedMore}, -1, {0.1, 0.1, 0.1}, false, false, 0},
      {"FigureOverTheBackground", {&plain, &plain4, &plain8}, 2, {0.1, 0.1, 0.1}, false, false, 2},
      {"RunsAcrossTheUnits", {&plain, &plain4, &plain8}, -1, {0.01, 0.1, 0.1}, false, false, 0},
      {"FigureRunsInTheFirst", {&plain, &plain4, &plain8}, -1, {0.1, 0.1, 0.1}, true, false, 0},
      {"TextOnTheBytes", {&plain, &plain4, &plain8}, -1, {0.1, 0.1, 0.1}, false, true, 2},
      {"CommonestFirst", {&plain, &plain4, &plain8}, -1, {0.1, 0.1, 0.1}, false, false, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TKvModeEvidence e;
    e.Fits = c.Fits;
    e.Commonest = 1;
    e.NeighboursGoTogether = [&c] { return c.Neighbours; };
    e.FigureOverTheBackground = [&c] { return c.Figure; };
    e.RunsSpread = [&c](size_t AMode) { return c.Runs[AMode]; };
    e.ClearlyLessRuns = [](double A, double B) { return A * 2 <= B; };
    e.FigureRunsInTheFirst = [&c](const std::vector<double>&) { return c.FigureRuns; };
    EXPECT_EQ(ChooseModeOfTheBytes(e), c.Mode);
  }
}
