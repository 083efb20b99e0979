// The order of the readings of the same bytes: which one the probe offers
// first where the ranks leave a choice, and which mode a screen of several
// modes opens in where nothing but its pixels tells. The rules are named
// (TKvReadingRule) and applied in one place, in the order of that list, by
// OrderReadings; the CPC screens without a display block or palette file
// choose their mode through the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "app/KvSourceEngines.h"

// The rules, in the order they apply to the readings of one rank (a higher
// rank goes first whatever they say: an extension that names the mode, a
// header, a layout test).
enum class TKvReadingRule {
  // A reading of one colour counts as a picture, but no better than one of
  // the same rank that shows what the bytes hold (its palette may give their
  // values one colour).
  OneColourCountsNoBetter,
  // A reading on the size alone of a layout with a grid is not offered where
  // the bytes are like code or noise, no reading of them is a clear picture
  // and no reading's blocks, nor the tone of its dither, go together.
  NoScreenOfCodeOrNoise,
  // Readings that show the same pixels in the same places and differ only in
  // their colours are not weighed against each other on the grid (where the
  // edges fall cannot tell them apart), and the grid cuts them together:
  // only where it cuts every one of them.
  SameBitmapStandsTogether,
  // A reading whose layout cuts its picture clearly more than another's goes
  // after the rest (CutByTheGrid).
  CutByTheGrid,
  // Where a reading the grid leaves reads as a picture, so do the others it
  // leaves; where it cuts one that reads as a picture, the ones of the same
  // kind of layout (in cells or not) it leaves do too: the grid's verdict
  // outweighs how well pixels agree, which the stripes of a wrong mode do
  // too.
  LeftByTheGridIsAPicture,
  // A reading that reads as a picture before one that does not.
  PicturesFirst,
  // A picture clearly better than the first one left, where that one is no
  // clear picture and not both are weighed on a grid, goes before it.
  ClearlyBetterPicture,
  // Of readings of the same pixels in other colours, a later one goes before
  // the first only where it is clearly the better picture (the first no
  // picture, the later a clear one), the units the first shows in one colour
  // shown in the later as the first shows them (ClearlyBetterColours): a cell
  // whose attribute gives its ink the colour of its paper shows one colour on
  // the machine whatever its pixel bytes hold (a caption shown later, a
  // figure hidden), and is no evidence for a reading that shows them. Where
  // the colours cannot tell, the commonest reading stays first.
  ClearlyBetterColours,
  // Otherwise the order of registration: the commonest reading of a size
  // first.
  CommonestFirst,
  // A reading on the size alone whose picture is noise, or whose bytes give
  // no picture at all, goes after every other reading; of those, the ones
  // that give no picture at all go last, as they do among the rest of a
  // rank.
  NoiseLast,
  // The rules a reader's own choice among the modes of its layout goes
  // through (ChooseModeOfTheBytes), beside CutByTheGrid's measures and
  // CommonestFirst:
  // the one mode whose areas and units no other cuts (CutByTheirAreas);
  AreasLeaveOne,
  // text laid out on the bytes in the mode of most pixels a unit, where its
  // neighbouring pixels go together clearly more than a pixel's bits;
  TextOnTheBytes,
  // a figure over a background of two units by turns, weighed on the grid
  // apart from the background;
  FigureOverTheBackground,
  // runs of equal pixels that cross the units' boundaries as they run inside
  // a unit, the commonest mode unless another clearly does better;
  RunsAcrossTheUnits,
  // the same over what is drawn apart from the background, for the mode of
  // fewest pixels a unit.
  FigureRunsInTheFirst,
};

// What the rules know of one reading of the bytes.
struct TKvReading {
  // The key its rank sorts by: readings of one key are weighed together.
  int Key = 0;
  TKvMatchFlags Flags = mfSize;
  // How well it reads as a picture (PicturePlausibility); infinite where it
  // was not measured (no other reading ties with it), NotAPictureScore where
  // it decodes to nothing.
  double Score = std::numeric_limits<double>::infinity();
  bool OneColour = false;
  // Its picture on the grid of its layout, where it was measured.
  const TKvGridFit* Fit = nullptr;
  // Its layout has a grid: it is weighed on it where it is measured.
  bool Grid = false;
  // Readings of one Bitmap (0 or more) show the same pixels in the same
  // places and differ only in colour; -1: none like it.
  int Bitmap = -1;
};

// Orders AReadings (in registration order within a key, the keys
// descending): the indexes of those offered, first first. ABytesLikeNoise
// is asked only where NoScreenOfCodeOrNoise may apply, AShownAsTheFirst
// (ALater, AFirst) only where ClearlyBetterColours may: how well reading
// ALater reads as a picture (PicturePlausibility) where each unit that
// AFirst, of the same bitmap, shows in one colour shows as AFirst shows it.
std::vector<size_t> OrderReadings(std::vector<TKvReading> AReadings, const std::function<bool()>& ABytesLikeNoise,
                                  const std::function<double(size_t, size_t)>& AShownAsTheFirst);

// The rules one by one, as OrderReadings applies them.

// OneColourCountsNoBetter: the scores of AReadings, those of one colour
// lowered to MinPicturePlausibility where another of the same key shows the
// bytes.
std::vector<double> OneColourCountsNoBetter(const std::vector<TKvReading>& AReadings);
// NoScreenOfCodeOrNoise: the readings not offered.
std::vector<bool> NoScreenOfCodeOrNoise(const std::vector<TKvReading>& AReadings,
                                        const std::function<bool()>& ABytesLikeNoise);
// CutByTheGrid, with SameBitmapStandsTogether: of the grid fits AFits of
// readings of the same bytes, the ones whose layout cuts their picture
// clearly more than another's cuts it (CutByTheirAreas), and the ones whose
// edges gather clearly more than another's do, over the whole picture or
// over the figure alone, unless that would leave none. Where the picture is
// laid out on the bytes (LaidOutOnTheBytes), its edges gather in its own
// mode and a reading of fewer pixels a unit blurs them: a reading's edges
// are weighed only against those of readings of more pixels a unit. Nor are
// they weighed against a Packed reading of fewer, wider pixels a unit, whose
// pixels straddle the places where a picture's edges gather in its mode.
// ABitmaps (empty, or one a fit, as TKvReading::Bitmap) tells the readings
// of the same pixels in other colours: they are not weighed against each
// other, and are cut only all together. Readings that none cuts, the bytes
// cannot tell apart.
std::vector<bool> CutByTheGrid(const std::vector<const TKvGridFit*>& AFits, const std::vector<int>& ABitmaps = {});
// LeftByTheGridIsAPicture over the readings AFirst..ALast - 1 of one key,
// ACut those the grid cuts: the ones granted a picture though their score
// is not one.
std::vector<bool> LeftByTheGridIsAPicture(const std::vector<TKvReading>& AReadings, size_t AFirst, size_t ALast,
                                          const std::vector<bool>& ACut);
// ClearlyBetterColours: whether ALater, a later reading of the same pixels
// in other colours, goes before AFirst: where AFirst reads as no picture
// (MinPicturePlausibility), ALater's blocks go together no less
// (TKvGridFit::Coherence) and ALater, shown as AFirst shows it
// (ALaterShownAsTheFirst, asked only then), reads as a clear picture
// (ClearPicturePlausibility).
bool ClearlyBetterColours(const TKvReading& AFirst, const TKvReading& ALater,
                          const std::function<double()>& ALaterShownAsTheFirst);

// The measures the grid rules are made of.

// The readings of AFits cut by their areas and their units: one of one
// colour where another shows edges; one that shows as stripes flat areas
// another shows flat (MinFlatAreaDifference); against a reading of fewer
// pixels a unit, one whose units' places show other colours clearly more
// (PlacesDiffer: twice as much, and more by half of what it varies by with
// chance), or whose units' halves go together (MinHalvesOneWay,
// MinHalvesAgree) where that reading spreads a pixel's bits over both halves
// of its units (not Packed). None where that would cut them all.
// AWeighed(i, j): whether fit i is weighed against fit j (every pair, by
// default).
std::vector<bool> CutByTheirAreas(const std::vector<const TKvGridFit*>& AFits,
                                  const std::function<bool(size_t, size_t)>& AWeighed = {});
// Where the cells of every reading that measures them repeat this much,
// where the edges gather tells nothing of the mode.
constexpr double MinRepeatsLaidOut = 0.5;
// The readings AFits, none in cells of their own colours, show a picture
// laid out on the bytes: the cells of each that measures them repeat
// (MinRepeatsLaidOut).
bool LaidOutOnTheBytes(const std::vector<const TKvGridFit*>& AFits);
// A reading whose rows' halves go together one way this often reads a
// picture of two bits a pixel, where another reading of the same bytes gives
// a unit fewer pixels (of more bits each).
constexpr double MinHalvesOneWay = 0.5;
// The same where pixels half a unit apart agree inside the units this much
// more often than across them: a picture drawn one bit a pixel agrees alike,
// whatever it shows, to a few hundredths.
constexpr double MinHalvesAgree = 0.08;
// Flat areas of one reading shown as stripes by another over less of the
// units than this are no evidence: a few repeated bytes may happen to be
// both.
constexpr double MinFlatAreaDifference = 0.0025;

// The modes of one layout that a reader chooses among itself, where nothing
// names the mode (a CPC screen without a display block or palette file):
// what the rules weigh beside each mode's picture on the grid, the layout's
// own measures asked only where a rule needs them.
struct TKvModeEvidence {
  // Each mode's picture on the grid, its pens in colours of their own,
  // indexed by the mode; the modes of more pixels a unit later.
  std::vector<const TKvGridFit*> Fits;
  // The mode most files of the layout are in (the machine's start-up mode).
  size_t Commonest = 0;
  // TextOnTheBytes: the neighbouring pixels of the last mode go together
  // clearly more than the bits of a pixel of the others do.
  std::function<bool()> NeighboursGoTogether;
  // FigureOverTheBackground: where a background of two units by turns fills
  // much of the picture, the one mode the grid leaves over what is drawn on
  // it; -1 for none.
  std::function<int()> FigureOverTheBackground;
  // RunsAcrossTheUnits: how far the picture of a mode looks different at
  // each place of a unit (runs of equal pixels that stop at the units'
  // boundaries); one mode's is clearly less than another's by
  // ClearlyLessRuns.
  std::function<double(size_t)> RunsSpread;
  std::function<bool(double, double)> ClearlyLessRuns;
  // FigureRunsInTheFirst: given every mode's RunsSpread, the first mode's
  // runs cross the units clearly best in what is drawn apart from the
  // background, and flat areas of it bear that out.
  std::function<bool(const std::vector<double>&)> FigureRunsInTheFirst;
};
// The mode of AEvidence the rules choose, in this order: the one mode that
// CutByTheirAreas leaves (AreasLeaveOne); of the modes left, for text laid
// out on the bytes, the last where its neighbours go together
// (TextOnTheBytes); else FigureOverTheBackground, RunsAcrossTheUnits,
// FigureRunsInTheFirst and TextOnTheBytes by the layout's own measures, no
// finer than the commonest mode for text laid out on the bytes; of a mode
// they choose that the areas cut, the commonest mode (CommonestFirst), else
// the first left.
size_t ChooseModeOfTheBytes(const TKvModeEvidence& AEvidence);
