/*
 * Builds a palette of a requested size from an image's colours, a histogram or another palette.
 * Each entry point first runs a setup that either answers at once from the fixed colours and
 * returns false, or prepares FData, the target count, the colours that lead the result (FFixed)
 * and the pin palette (FPin). The entry point then collects colours into FData, seeds clusters and
 * writes their middles to the result. Seeding uses pinned clusters alone, median cut followed by
 * passes, or one cluster per colour; the bounded variants also run FBounded after the passes.
 * FKeep owns a palette that SetupMasked builds, until the next Clear.
 */
#include "core/KvKMeans.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "core/KvColorCollection.h"
#include "core/KvColorDistance.h"
#include "core/KvMedianCut.h"
#include "core/KvThreadJobLoop.h"

// ---------------------------------------------------------------------------
// Set-up

TKvQuantization::~TKvQuantization() { Clear(); }

// Drops the collected colours, the cluster state and every palette link, so each setup starts from
// nothing; FKeep's palette is freed here too.
void TKvQuantization::Clear() {
  FData.Clear();
  FNearest.Reset();
  FPasses.Reset(FCount);
  FBounded.Reset(FCount, 0);
  FFixed = nullptr;
  FPin = nullptr;
  FKeep.reset();
}

void TKvQuantization::Init(bool* AAbort, int ACount, bool AUseGray, TKvPalette256* AFixed, TKvPalette* AAllowed) {
  Clear();
  FData.Start(AAbort, AUseGray, AAllowed);
  // Counts below two are raised to two, so 0 or 1 still gives a two-colour target.
  FCount = ACount < 2 ? 2 : ACount;
  FPasses.Reset(FCount);
  FBounded.Reset(FCount, 0);
  FFixed = AFixed;
  FPin = nullptr;
}

bool TKvQuantization::SetupPlain(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& AResult, TKvPalette256* AFixed,
                                 TKvPalette* AAllowed) {
  Clear();
  // Fixed colours that fill the count exactly are the answer: they are copied, and false tells the
  // caller to skip collecting and seeding.
  if (AFixed && AFixed->Count == ACount) {
    AResult.Assign(AFixed);
    return false;
  }
  // More fixed colours than requested: they become the allowed set the result is drawn from, and
  // none leads the result or is pinned.
  if (AFixed && AFixed->Count > ACount) {
    Init(AAbort, ACount, AUseGray, nullptr, AFixed);
  } else {
    // Otherwise the fixed colours both lead the result and pin the clusters nearest them.
    Init(AAbort, ACount, AUseGray, AFixed, AAllowed);
    FPin = AFixed;
  }
  return true;
}

bool TKvQuantization::SetupMasked(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& AResult,
                                  TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask* AMask) {
  Clear();
  auto k = std::make_unique<TKvPalette256>();
  // k holds the fixed colours, then whatever AddSelectedColors adds for the mask.
  for (int i = 0; i < AFixed.Count; ++i) k->AddStdRGB(AFixed.GetStdRGB(i));
  if (AMask) k->AddSelectedColors(*AMask, AAllowed);
  if (AFixed.Count == ACount) {
    AResult.Assign(&AFixed);
    return false;
  }
  // Fixed and masked colours together fill the count exactly, so they are the result.
  if (k->Count == ACount) {
    AResult.Assign(k.get());
    return false;
  }
  // Too few to fill the count: the fixed colours lead the result and every colour of k pins a
  // cluster.
  if (k->Count < ACount) {
    Init(AAbort, ACount, AUseGray, &AFixed, AAllowed);
    FPin = k.get();
  } else if (AFixed.Count < ACount) {
    Init(AAbort, ACount, AUseGray, &AFixed, k.get());
    FPin = &AFixed;
  } else {
    Init(AAbort, ACount, AUseGray, nullptr, k.get());
  }
  // Init freed the previous one; this one lives until the next Clear.
  FKeep = std::move(k);
  return true;
}

// ---------------------------------------------------------------------------
// Entry points

void TKvQuantization::Quantize(bool* AAbort, TKvImage& AImage, int ACount, bool AUseGray, TKvPalette256& AResult,
                               TKvPalette256* AFixed, TKvPalette* AAllowed) {
  // A false setup has already written AResult.
  if (!SetupPlain(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed)) return;
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  Seed();
  WriteResult(AResult, false);
}

void TKvQuantization::QuantizeMasked(bool* AAbort, TKvImage& AImage, int ACount, bool AUseGray, TKvPalette256& AResult,
                                     TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask& AMask) {
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, &AMask)) return;
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  Seed();
  WriteResult(AResult, false);
}

void TKvQuantization::QuantizeHistogram(bool* AAbort, const double* AHistogram, int ACount, bool AUseGray,
                                        TKvPalette256& AResult, TKvPalette256& AFixed, const TKvPaletteRGB& APaletteRGB,
                                        TKvPalette* AAllowed) {
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, nullptr)) return;
  TKvColorCollection(FData).CollectHistogram(AAbort, AHistogram, APaletteRGB);
  Seed();
  WriteResult(AResult, false);
}

void TKvQuantization::QuantizePaletteMasked(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& APalette,
                                            TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask& AMask) {
  const TKvSerialLoops serial;
  if (!SetupMasked(AAbort, ACount, AUseGray, APalette, AFixed, AAllowed, &AMask)) return;
  TKvColorCollection(FData).CollectPalette(APalette);
  Seed();
  WriteResult(APalette, false);
}

void TKvQuantization::QuantizeBounded(bool* AAbort, TKvImage& AImage, int ACount, int APercent, bool AUseGray,
                                      TKvPalette256& AResult, TKvPalette256* AFixed, TKvPalette* AAllowed) {
  // Counts above MaxColors are refused before any state is touched.
  if (ACount > TKvBoundedQuantization::MaxColors) RaiseInternalError();
  if (!SetupPlain(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed)) return;
  // The percent becomes a fraction: 25 gives 0.25.
  FBounded.Reset(FCount, APercent / 100.0);
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  SeedBounded();
  WriteResult(AResult, true);
}

void TKvQuantization::QuantizeBoundedMasked(bool* AAbort, TKvImage& AImage, int ACount, int APercent, bool AUseGray,
                                            TKvPalette256& AResult, TKvPalette256& AFixed, TKvPalette* AAllowed,
                                            const TKvColorMask& AMask) {
  if (ACount > TKvBoundedQuantization::MaxColors) RaiseInternalError();
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, &AMask)) return;
  FBounded.Reset(FCount, APercent / 100.0);
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  SeedBounded();
  WriteResult(AResult, true);
}

// ---------------------------------------------------------------------------
// Seeding and iterating

void TKvQuantization::Seed() {
  FData.CheckAbort();
  const int n = FData.GetColorCount();
  // Pins that fill the count exactly become the whole cluster set.
  if (FPin && FPin->Count == FCount) {
    SeedPinned();
  } else if (FCount < n || (FFixed && FFixed->Count > 0)) {
    SeedKMeans();
  } else {
    SeedOneClusterPerColor();
  }
}

void TKvQuantization::SeedBounded() {
  FData.CheckAbort();
  const int n = FData.GetColorCount();
  if (FPin && FPin->Count == FCount) {
    SeedPinned();
  } else if (FCount < n || FFixed) {
    SeedKMeans();
    FBounded.Run();
  } else {
    SeedOneClusterPerColor();
  }
}

void TKvQuantization::SeedKMeans() {
  // Median cut runs over the whole colour range 0..n-1 with FCount as its target; pins then claim
  // the nearest clusters before the passes refine the rest.
  TKvMedianCut(FData).Cut(0, FData.GetColorCount() - 1, FCount);
  PinClusters();
  FPasses.Iterate();
}

void TKvQuantization::SeedPinned() {
  for (int i = 0; i < FPin->Count; ++i) {
    auto* k = new TKvQuantizationCluster(&FData);
    k->Fixed = true;
    k->Middle = FPin->GetLinRGB(i);
    k->MiddleStd = FPin->GetStdRGB(i);
    k->MiddleGray = FPin->GetLinGray(i);
    k->MiddleValid = true;
  }
}

void TKvQuantization::SeedOneClusterPerColor() {
  const int n = FData.GetColorCount();
  for (int i = 0; i < n; ++i) {
    auto* k = new TKvQuantizationCluster(&FData);
    k->AddColor(FData.GetColor(i));
  }
}

// Greedy matching: each round takes the closest pair of untaken pin and unfixed cluster over all
// pairs and fixes that cluster at the pin's colour. E.g. with cluster c1 at 0.01 from pin A, and
// c2 at 0.02 from A and 0.3 from B, round one pairs c1 with A and round two pairs c2 with B.
void TKvQuantization::PinClusters() {
  if (!FPin) return;
  // The pin colours already taken are marked here, not in the caller's
  // palette, so its Skip flags are left as they were.
  std::vector<bool> taken(static_cast<size_t>(FPin->Count), false);
  FData.CheckAbort();
  // Middles must be current before distances are measured against them.
  FPasses.UpdateMiddles();
  for (int round = 0; round < FPin->Count; ++round) {
    int bestPin = -1;
    TKvQuantizationCluster* bestCluster = nullptr;
    double bestD = 0;
    bool anyFree = false;
    for (int p = 0; p < FPin->Count; ++p) {
      if (taken[size_t(p)]) continue;
      const TKvLinRGBColor pl = FPin->GetLinRGB(p);
      for (int k = 0; k < FData.GetClusterCount(); ++k) {
        TKvQuantizationCluster* c = FData.GetCluster(k);
        if (c->Fixed) continue;
        anyFree = true;
        FData.CheckAbort();
        const double d = LinSqrDist(c->Middle, pl);
        // The first pair seen sets the mark; on a tie the earlier pair stays.
        if (!bestCluster || d < bestD) {
          bestD = d;
          bestCluster = c;
          bestPin = p;
        }
      }
    }
    // Stops once every cluster is fixed, leaving any remaining pins unmatched.
    if (!anyFree || !bestCluster) break;
    bestCluster->Fixed = true;
    bestCluster->Middle = FPin->GetLinRGB(bestPin);
    bestCluster->MiddleStd = FPin->GetStdRGB(bestPin);
    bestCluster->MiddleGray = FPin->GetLinGray(bestPin);
    bestCluster->MiddleValid = true;
    taken[size_t(bestPin)] = true;
  }
}

// ---------------------------------------------------------------------------
// Result

void TKvQuantization::WriteResult(TKvPalette256& AResult, bool AAllClusters) {
  // Middles are refreshed so the written colours follow the last pass.
  FPasses.UpdateMiddles();
  // The allowed palette may be the result itself, which is cleared below.
  TKvPalette* allowed = FData.GetAllowed();
  std::unique_ptr<TKvPalette256> privateAllowed;
  if (allowed == &AResult) {
    privateAllowed = std::make_unique<TKvPalette256>();
    privateAllowed->AssignColors(&AResult);
    allowed = privateAllowed.get();
  }

  AResult.BeginUpdate();
  try {
    AResult.Clear();
    AResult.Generated = true;
    AResult.Name = "Autogenerated";
    const int fixedCount = FFixed ? FFixed->Count : 0;
    // Fixed colours come first in their own order; the gray sort below starts after them.
    for (int i = 0; i < fixedCount; ++i) AResult.AddLinRGB(FFixed->GetLinRGB(i));
    for (int k = 0; k < FData.GetClusterCount(); ++k) {
      const TKvQuantizationCluster* c = FData.GetCluster(k);
      // Without AAllClusters, empty unfixed clusters are left out; a middle already present adds
      // nothing.
      if (AAllClusters || c->Fixed || c->GetCount() > 0) AResult.AddUniqueLinRGB(c->Middle);
    }
    // A short palette is topped up from black and white, the one farthest from its nearest colour
    // in the result first. E.g. a result holding only near-white takes black first, then white if
    // still short.
    TKvLinRGBColor cand[2] = {LinRGBBlack, LinRGBWhite};
    int candCount = 2;
    while (candCount > 0 && AResult.Count != FCount) {
      int best = 0;
      double bestD = -1;
      for (int c = 0; c < candCount; ++c) {
        double m = std::numeric_limits<double>::infinity();
        for (int i = 0; i < AResult.Count; ++i) m = std::min(m, LinSqrDist(cand[c], AResult.GetLinRGB(i)));
        if (m > bestD) {
          bestD = m;
          best = c;
        }
      }
      TKvLinRGBColor col = cand[best];
      for (int c = best; c + 1 < candCount; ++c) cand[c] = cand[c + 1];
      --candCount;
      // Each candidate is moved to the nearest allowed colour; if that colour is already present,
      // nothing is added, so the result can end below FCount.
      if (allowed) {
        const int i = allowed->FindNearest(col);
        if (i >= 0) col = allowed->GetLinRGB(i);
      }
      AResult.AddUniqueLinRGB(col);
    }
    // Sorts by gray from index fixedCount on, so the fixed colours stay at the front.
    AResult.SortByGray(fixedCount);
    if (AResult.Count > FCount) RaiseInternalError();
  } catch (...) {
    // EndUpdate must match BeginUpdate on every path, so it runs before the exception is passed
    // on.
    AResult.EndUpdate();
    throw;
  }
  AResult.EndUpdate();
}
