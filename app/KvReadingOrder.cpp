#include "app/KvReadingOrder.h"

#include <algorithm>
#include <cmath>

namespace {

// How much better a reading's picture must score than the one registered
// before it to be offered first: less is the noise of the measure between
// two readings of one picture.
constexpr double ClearlyBetterPicture = 0.05;

bool Measured(const TKvReading& AReading) { return std::isfinite(AReading.Score); }

bool IsPicture(const TKvReading& AReading) { return AReading.Score >= MinPicturePlausibility; }

// A measure of A's edges clearly more than the same measure of B's: twice
// it, and more by what both vary by with the edges they count (a share of n
// edges varies by about one over the root of n).
bool ClearlyMoreGathered(double A, int64_t AEdges, double B, int64_t BEdges) {
  if (A < 0 || B < 0 || AEdges <= 0 || BEdges <= 0) return false;
  return A >= 2 * B + 0.5 / std::sqrt(static_cast<double>(AEdges)) + 0.5 / std::sqrt(static_cast<double>(BEdges));
}

bool Weighs(const std::function<bool(size_t, size_t)>& AWeighed, size_t A, size_t B) {
  return !AWeighed || AWeighed(A, B);
}

// The places of A's units show other colours clearly more than B's: twice
// as much, and more by half of what A's measure varies by with chance (the
// root of its colours over the pixels a place holds).
bool ClearlyMoreDiffering(const TKvGridFit& A, const TKvGridFit& B) {
  if (A.PlacesDiffer < 0 || B.PlacesDiffer < 0 || A.PlacePixels <= 0) return false;
  const double chance = std::sqrt(static_cast<double>(A.PlaceColours) * A.Unit / static_cast<double>(A.PlacePixels));
  return A.PlacesDiffer >= 2 * B.PlacesDiffer + 0.5 * chance;
}

// Where the edges of A gather, the pixels of B straddle them: B packs
// fewer, wider pixels a unit side by side, each of several of A's, so that
// it shows A's picture at a fraction of its width, and strokes or letters
// that keep to A's bytes fall inside its pixels, not between them. A's edges
// are not weighed against B's.
bool StraddledBy(const TKvGridFit& A, const TKvGridFit& B) { return B.Packed && B.Unit < A.Unit; }

// NoiseLast: what goes after every other reading. A flat placeholder scores
// as low as noise: the score orders readings of equal evidence only.
bool GoesLast(const TKvReading& AReading) {
  return IsForeignSizeMatch(AReading.Flags) && !IsPicture(AReading) &&
         (!HasFileEvidence(AReading.Flags) || AReading.Score <= NotAPictureScore);
}

// PicturesFirst, ClearlyBetterPicture and CommonestFirst over the readings
// APictures of one key (in registration order): the order they are offered
// in.
std::vector<size_t> PicturesInOrder(const std::vector<TKvReading>& AReadings, std::vector<size_t> APictures) {
  std::vector<size_t> order;
  while (!APictures.empty()) {
    size_t pick = 0;
    // Readings that both weigh their pictures on a grid, the modes of a
    // machine, keep their order where the grid cuts neither: the commonest
    // reading of the size is registered first.
    const TKvReading& first = AReadings[APictures[0]];
    for (size_t j = 1; j < APictures.size(); ++j)
      if (AReadings[APictures[j]].Score > AReadings[APictures[pick]].Score &&
          !(AReadings[APictures[j]].Grid && first.Grid))
        pick = j;
    if (first.Score >= ClearPicturePlausibility ||
        !(AReadings[APictures[pick]].Score > first.Score + ClearlyBetterPicture))
      pick = 0;
    order.push_back(APictures[pick]);
    APictures.erase(APictures.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return order;
}

// ClearlyBetterColours over AOrder: a reading that is clearly the better
// picture than the first of its bitmap, shown as that one shows it
// (AShownAsTheFirst), goes just before that one.
void LetTheClearlyBetterColoursGoFirst(const std::vector<TKvReading>& AReadings, std::vector<size_t>& AOrder,
                                        const std::function<double(size_t, size_t)>& AShownAsTheFirst) {
  for (size_t k = 0; k < AOrder.size(); ++k) {
    const TKvReading& later = AReadings[AOrder[k]];
    if (later.Bitmap < 0 || !later.Fit) continue;
    // The first reading of its bitmap in registration order, if offered
    // before it.
    size_t first = AOrder.size();
    for (size_t j = 0; j < k; ++j) {
      const TKvReading& r = AReadings[AOrder[j]];
      if (r.Bitmap == later.Bitmap && r.Fit && (first == AOrder.size() || AOrder[j] < AOrder[first])) first = j;
    }
    if (first == AOrder.size() || AOrder[first] > AOrder[k]) continue;
    if (!ClearlyBetterColours(AReadings[AOrder[first]], later,
                              [&] { return AShownAsTheFirst(AOrder[k], AOrder[first]); }))
      continue;
    const size_t moved = AOrder[k];
    AOrder.erase(AOrder.begin() + static_cast<std::ptrdiff_t>(k));
    AOrder.insert(AOrder.begin() + static_cast<std::ptrdiff_t>(first), moved);
  }
}

}  // namespace

std::vector<bool> LeftByTheGridIsAPicture(const std::vector<TKvReading>& AReadings, size_t AFirst, size_t ALast,
                                          const std::vector<bool>& ACut) {
  // The modes of a machine that the grid leaves stand together: where one of
  // them reads as a picture, all of them do (a dither's pixels agree less
  // than chance, text's strokes seldom run on both ways). Where the grid
  // cuts one that reads as a picture, the ones of the same kind of layout
  // (in cells of their own colours, or not) it leaves read as pictures too:
  // a mode read wrong shows stripes and blocks, whose pixels agree.
  bool leftPicture = false, cutPicture[2] = {false, false};
  for (size_t i = AFirst; i < ALast; ++i) {
    const TKvReading& r = AReadings[i];
    if (!r.Grid || !IsPicture(r)) continue;
    if (!ACut[i]) leftPicture = true;
    if (ACut[i] && r.Fit && Measured(r)) cutPicture[r.Fit->Cells] = true;
  }
  std::vector<bool> granted(AReadings.size(), false);
  for (size_t i = AFirst; i < ALast; ++i) {
    const TKvReading& r = AReadings[i];
    if (r.Grid && !ACut[i] && r.Score > NotAPictureScore && !IsPicture(r))
      granted[i] = leftPicture || (r.Fit && Measured(r) && cutPicture[r.Fit->Cells]);
  }
  return granted;
}

std::vector<double> OneColourCountsNoBetter(const std::vector<TKvReading>& AReadings) {
  std::vector<double> score;
  for (const TKvReading& r : AReadings) score.push_back(r.Score);
  for (size_t i = 0; i < AReadings.size(); ++i) {
    const TKvReading& r = AReadings[i];
    if (!Measured(r) || r.Score <= MinPicturePlausibility || !r.OneColour) continue;
    for (const TKvReading& other : AReadings)
      if (other.Key == r.Key && Measured(other) && other.Score > NotAPictureScore && !other.OneColour) {
        score[i] = MinPicturePlausibility;
        break;
      }
  }
  return score;
}

std::vector<bool> NoScreenOfCodeOrNoise(const std::vector<TKvReading>& AReadings,
                                        const std::function<bool()>& ABytesLikeNoise) {
  // Cells of one attribute may agree within, but their brightness does not
  // run on from block to block as a picture's does; nor does the tone of
  // bits set at random, where a dither's does.
  bool likeAPicture = false;
  for (const TKvReading& r : AReadings)
    likeAPicture = likeAPicture ||
                   (Measured(r) && r.Score > NotAPictureScore &&
                    (r.Score >= ClearPicturePlausibility ||
                     (r.Fit && (r.Fit->Coherence >= MinPictureCoherence || r.Fit->Grain >= MinPictureCoherence))));
  std::vector<bool> dropped(AReadings.size(), false);
  if (AReadings.empty() || likeAPicture || !ABytesLikeNoise()) return dropped;
  for (size_t i = 0; i < AReadings.size(); ++i) {
    const TKvReading& r = AReadings[i];
    dropped[i] = r.Grid && IsForeignSizeMatch(r.Flags) && !HasFileEvidence(r.Flags);
  }
  return dropped;
}

std::vector<size_t> OrderReadings(std::vector<TKvReading> AReadings, const std::function<bool()>& ABytesLikeNoise,
                                  const std::function<double(size_t, size_t)>& AShownAsTheFirst) {
  const size_t n = AReadings.size();
  // OneColourCountsNoBetter, then NoScreenOfCodeOrNoise over what is left.
  const std::vector<double> score = OneColourCountsNoBetter(AReadings);
  for (size_t i = 0; i < n; ++i) AReadings[i].Score = score[i];
  const std::vector<bool> dropped = NoScreenOfCodeOrNoise(AReadings, ABytesLikeNoise);
  std::vector<size_t> order, noise;
  // The readings of one key, one group after another.
  for (size_t first = 0; first < n;) {
    size_t last = first;
    while (last < n && AReadings[last].Key == AReadings[first].Key) ++last;
    // SameBitmapStandsTogether and CutByTheGrid over the readings of the
    // group weighed on the grid: those measured that decode.
    std::vector<size_t> weighed;
    std::vector<const TKvGridFit*> fits;
    std::vector<int> bitmaps;
    for (size_t i = first; i < last; ++i)
      if (AReadings[i].Fit && Measured(AReadings[i]) && AReadings[i].Score > NotAPictureScore) {
        weighed.push_back(i);
        fits.push_back(AReadings[i].Fit);
        bitmaps.push_back(AReadings[i].Bitmap);
      }
    std::vector<bool> cut(n, false);
    const std::vector<bool> byGrid = CutByTheGrid(fits, bitmaps);
    for (size_t k = 0; k < weighed.size(); ++k) cut[weighed[k]] = byGrid[k];
    // LeftByTheGridIsAPicture.
    const std::vector<bool> grantedPicture = LeftByTheGridIsAPicture(AReadings, first, last, cut);
    auto pictureHere = [&](size_t i) { return IsPicture(AReadings[i]) || grantedPicture[i]; };
    // The readings the grid leaves, then those it cuts: of each, the
    // pictures (PicturesFirst, ClearlyBetterPicture, CommonestFirst,
    // ClearlyBetterColours), then the rest in their order but for the noise
    // (NoiseLast).
    std::vector<size_t> noPicture;
    for (bool cutOnes : {false, true}) {
      std::vector<size_t> pictures;
      for (size_t i = first; i < last; ++i)
        if (pictureHere(i) && cut[i] == cutOnes && !dropped[i]) pictures.push_back(i);
      std::vector<size_t> offered = PicturesInOrder(AReadings, pictures);
      LetTheClearlyBetterColoursGoFirst(AReadings, offered, AShownAsTheFirst);
      order.insert(order.end(), offered.begin(), offered.end());
      for (size_t i = first; i < last; ++i)
        if (!pictureHere(i) && cut[i] == cutOnes && !dropped[i])
          (GoesLast(AReadings[i])                       ? noise
           : AReadings[i].Score <= NotAPictureScore ? noPicture
                                                      : order)
              .push_back(i);
    }
    // The readings whose bytes give no picture at all after the rest of the
    // key.
    order.insert(order.end(), noPicture.begin(), noPicture.end());
    first = last;
  }
  // Of the noise, the readings whose bytes give no picture at all go after
  // those whose picture is noise.
  std::stable_partition(noise.begin(), noise.end(),
                        [&AReadings](size_t i) { return AReadings[i].Score > NotAPictureScore; });
  order.insert(order.end(), noise.begin(), noise.end());
  return order;
}

bool ClearlyBetterColours(const TKvReading& AFirst, const TKvReading& ALater,
                          const std::function<double()>& ALaterShownAsTheFirst) {
  // Two colourings of one picture score within a few hundredths of each
  // other either way, whichever is right: only a first that reads as no
  // picture at all can be outdone, and only by a clear picture whose blocks
  // go together no less (a dithered area reads as noise by its pixels, not
  // by its blocks). The later one is measured only where it could be.
  if (!(AFirst.Score < MinPicturePlausibility)) return false;
  if (AFirst.Fit && ALater.Fit && ALater.Fit->Coherence < AFirst.Fit->Coherence) return false;
  return ALaterShownAsTheFirst() >= ClearPicturePlausibility;
}

bool LaidOutOnTheBytes(const std::vector<const TKvGridFit*>& AFits) {
  bool measured = false;
  for (const TKvGridFit* f : AFits) {
    if (f->Cells || (f->Repeats >= 0 && f->Repeats < MinRepeatsLaidOut)) return false;
    measured = measured || f->Repeats >= 0;
  }
  return measured;
}

std::vector<bool> CutByTheirAreas(const std::vector<const TKvGridFit*>& AFits,
                                  const std::function<bool(size_t, size_t)>& AWeighed) {
  // A reading of one colour hides what the bytes hold where another shows
  // edges. Flat areas another reading shows flat and this one as stripes:
  // each reading that measures them against the flattest of those that show
  // edges.
  std::vector<bool> cut(AFits.size(), false);
  for (size_t i = 0; i < AFits.size(); ++i) {
    bool edges = false;
    double flattest = -1;
    for (size_t j = 0; j < AFits.size(); ++j) {
      if (j != i && !Weighs(AWeighed, i, j)) continue;
      edges = edges || AFits[j]->Edges >= MinGridEdges;
      if (!AFits[j]->OneColour) flattest = std::max(flattest, AFits[j]->FlatAreas);
    }
    cut[i] = (edges && AFits[i]->OneColour) ||
             (AFits[i]->FlatAreas >= 0 && flattest - AFits[i]->FlatAreas >= MinFlatAreaDifference);
  }
  // Against a reading of fewer pixels a unit: places of the units that
  // show other colours, and halves of units that go together where the
  // other reading spreads a pixel's bits over both halves of its units.
  for (size_t i = 0; i < AFits.size(); ++i)
    for (size_t j = 0; j < AFits.size(); ++j) {
      if (AFits[j]->Unit >= AFits[i]->Unit || !Weighs(AWeighed, i, j)) continue;
      const bool halves = AFits[i]->HalvesOneWay >= MinHalvesOneWay || AFits[i]->HalvesAgree >= MinHalvesAgree;
      if ((halves && !AFits[j]->Packed) || ClearlyMoreDiffering(*AFits[i], *AFits[j])) cut[i] = true;
    }
  if (std::find(cut.begin(), cut.end(), false) == cut.end()) std::fill(cut.begin(), cut.end(), false);
  return cut;
}

std::vector<bool> CutByTheGrid(const std::vector<const TKvGridFit*>& AFits, const std::vector<int>& ABitmaps) {
  // SameBitmapStandsTogether: readings of the same pixels in other colours
  // are not weighed against each other.
  auto weighed = [&ABitmaps](size_t A, size_t B) {
    return ABitmaps.empty() || ABitmaps[A] < 0 || ABitmaps[A] != ABitmaps[B];
  };
  // Each measure against the reading that shows the least of it.
  // A picture laid out on the bytes (letters, tiles) gathers its edges at a
  // few places in its own mode, and a reading of fewer pixels a unit blurs
  // them over its fewer places: there a reading is weighed only against
  // readings of more pixels a unit.
  const bool laidOut = LaidOutOnTheBytes(AFits);
  auto cutBy = [&AFits, laidOut, &weighed](std::vector<bool>& cut, double TKvGridFit::*AMeasure,
                                           int64_t TKvGridFit::*AEdges) {
    for (size_t i = 0; i < AFits.size(); ++i) {
      const TKvGridFit* least = nullptr;
      for (size_t j = 0; j < AFits.size(); ++j) {
        const TKvGridFit* f = AFits[j];
        if (f->*AMeasure >= 0 && (!laidOut || f->Unit > AFits[i]->Unit) && !StraddledBy(*AFits[i], *f) &&
            weighed(i, j) && (!least || f->*AMeasure < least->*AMeasure))
          least = f;
      }
      if (least && ClearlyMoreGathered(AFits[i]->*AMeasure, AFits[i]->*AEdges, least->*AMeasure, least->*AEdges))
        cut[i] = true;
    }
  };
  std::vector<bool> cut = CutByTheirAreas(AFits, weighed), bySpread(AFits.size(), false);
  cutBy(bySpread, &TKvGridFit::Spread, &TKvGridFit::Edges);
  cutBy(bySpread, &TKvGridFit::FigureSpread, &TKvGridFit::FigureEdges);
  // Where the edges gather would cut every reading left, they tell nothing.
  bool spared = false;
  for (size_t i = 0; i < AFits.size(); ++i) spared = spared || (!cut[i] && !bySpread[i]);
  if (spared)
    for (size_t i = 0; i < AFits.size(); ++i) cut[i] = cut[i] || bySpread[i];
  // The readings of one bitmap are cut only all together.
  std::vector<bool> together = cut;
  for (size_t i = 0; i < AFits.size(); ++i)
    for (size_t j = 0; j < AFits.size(); ++j)
      if (!weighed(i, j) && !cut[j]) together[i] = false;
  return together;
}

size_t ChooseModeOfTheBytes(const TKvModeEvidence& AEvidence) {
  const std::vector<const TKvGridFit*>& fits = AEvidence.Fits;
  const size_t modes = fits.size(), commonest = AEvidence.Commonest, finest = modes - 1;
  auto firstLeft = [](const std::vector<bool>& ACut) {
    return static_cast<size_t>(std::find(ACut.begin(), ACut.end(), false) - ACut.begin());
  };
  // AreasLeaveOne.
  const bool laidOut = LaidOutOnTheBytes(fits);
  const std::vector<bool> cut = CutByTheirAreas(fits);
  if (std::count(cut.begin(), cut.end(), false) == 1) return firstLeft(cut);
  size_t mode = commonest;
  if (laidOut && !cut[finest] && AEvidence.NeighboursGoTogether()) {
    mode = finest;  // TextOnTheBytes
  } else {
    mode = [&]() -> size_t {
      if (const int figure = AEvidence.FigureOverTheBackground(); figure >= 0) return static_cast<size_t>(figure);
      // RunsAcrossTheUnits: the commonest mode unless another's runs cross
      // clearly better; sure where one crosses clearly better than all.
      std::vector<double> spread(modes);
      for (size_t m = 0; m < modes; ++m) spread[m] = AEvidence.RunsSpread(m);
      size_t best = commonest;
      for (size_t m = 0; m < modes; ++m)
        if (AEvidence.ClearlyLessRuns(spread[m], spread[best])) best = m;
      bool sure = best != commonest;
      if (!sure) {
        sure = true;
        for (size_t m = 0; m < modes; ++m)
          if (m != best && !AEvidence.ClearlyLessRuns(spread[best], spread[m])) sure = false;
      }
      if (sure) return best;
      if (AEvidence.FigureRunsInTheFirst(spread)) return 0;  // FigureRunsInTheFirst
      if (AEvidence.NeighboursGoTogether()) return finest;   // TextOnTheBytes
      return best;
    }();
    // Laid out on the bytes, a mode of fewer pixels a unit than the
    // commonest reads it blurred, not better.
    if (laidOut && mode < commonest) mode = commonest;
  }
  // CommonestFirst among the modes the areas leave.
  if (!cut[mode]) return mode;
  if (!cut[commonest]) return commonest;
  return firstLeft(cut);
}
