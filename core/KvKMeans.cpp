#include "core/KvKMeans.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/KvColorCollection.h"
#include "core/KvKMeansShared.h"
#include "core/KvThreadJobLoop.h"

using namespace KvKMeansDetail;

namespace {

// The loops of the passes, each measured on its own.
struct TKvMiddlesLoop {};
struct TKvIteratePasses {};

}  // namespace

void TKvQuantization::RunPasses(const std::type_info& AKind, const std::function<void()>& ABody) {
  TKvLoopGroup group;
  group.Kind = &AKind;
  group.Items = GetColorCount();
  group.MinItems = ParallelThreshold;
  group.UnmeasuredItems = UnmeasuredTeamColors;
  group.Abort = FData.GetAbort();
  KvRunGroup(group, ABody);
}

// ---------------------------------------------------------------------------
// Set-up

TKvQuantization::~TKvQuantization() { Clear(); }

void TKvQuantization::Clear() {
  FData.Clear();
  std::memset(FMix, 0, sizeof(FMix));
  FIterations = 0;
  FBoundsValid = false;
  FSnapCluster.clear();
  FHot.clear();
  FKeys.clear();
  FBoxes.clear();
  FFixed = nullptr;
  FPin = nullptr;
  FKeep.reset();
}

void TKvQuantization::Init(bool* AAbort, int ACount, bool AUseGray, TKvPalette256* AFixed, TKvPalette* AAllowed) {
  Clear();
  FData.Start(AAbort, AUseGray, AAllowed);
  FCount = ACount < 2 ? 2 : ACount;
  FFixed = AFixed;
  FPin = nullptr;
  FFlickerBound = 0;
}

bool TKvQuantization::SetupPlain(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& AResult, TKvPalette256* AFixed,
                                 TKvPalette* AAllowed) {
  Clear();
  if (AFixed && AFixed->Count == ACount) {
    AResult.Assign(AFixed);
    return false;
  }
  if (AFixed && AFixed->Count > ACount) {
    Init(AAbort, ACount, AUseGray, nullptr, AFixed);
  } else {
    Init(AAbort, ACount, AUseGray, AFixed, AAllowed);
    FPin = AFixed;
  }
  return true;
}

bool TKvQuantization::SetupMasked(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& AResult,
                                  TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask* AMask) {
  Clear();
  auto k = std::make_unique<TKvPalette256>();
  for (int i = 0; i < AFixed.Count; ++i) k->AddStdRGB(AFixed.GetStdRGB(i));
  if (AMask) k->AddSelectedColors(*AMask, AAllowed);
  if (AFixed.Count == ACount) {
    AResult.Assign(&AFixed);
    return false;
  }
  if (k->Count == ACount) {
    AResult.Assign(k.get());
    return false;
  }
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
  if (!SetupPlain(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed)) return;
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  Seed();
  WriteResult(AResult);
}

void TKvQuantization::QuantizeMasked(bool* AAbort, TKvImage& AImage, int ACount, bool AUseGray, TKvPalette256& AResult,
                                     TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask& AMask) {
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, &AMask)) return;
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  Seed();
  WriteResult(AResult);
}

void TKvQuantization::QuantizeHistogram(bool* AAbort, const double* AHistogram, int ACount, bool AUseGray,
                                        TKvPalette256& AResult, TKvPalette256& AFixed, const TKvPaletteRGB& APaletteRGB,
                                        TKvPalette* AAllowed) {
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, nullptr)) return;
  TKvColorCollection(FData).CollectHistogram(AAbort, AHistogram, APaletteRGB);
  Seed();
  WriteResult(AResult);
}

void TKvQuantization::QuantizePaletteMasked(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& APalette,
                                            TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask& AMask) {
  const TKvSerialLoops serial;
  if (!SetupMasked(AAbort, ACount, AUseGray, APalette, AFixed, AAllowed, &AMask)) return;
  TKvColorCollection(FData).CollectPalette(APalette);
  Seed();
  WriteResult(APalette);
}

void TKvQuantization::QuantizeBounded(bool* AAbort, TKvImage& AImage, int ACount, int APercent, bool AUseGray,
                                      TKvPalette256& AResult, TKvPalette256* AFixed, TKvPalette* AAllowed) {
  if (ACount > MaxBoundedColors) RaiseInternalError();
  if (!SetupPlain(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed)) return;
  FFlickerBound = APercent / 100.0;
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  SeedBounded();
  WriteResultBounded(AResult);
}

void TKvQuantization::QuantizeBoundedMasked(bool* AAbort, TKvImage& AImage, int ACount, int APercent, bool AUseGray,
                                            TKvPalette256& AResult, TKvPalette256& AFixed, TKvPalette* AAllowed,
                                            const TKvColorMask& AMask) {
  if (ACount > MaxBoundedColors) RaiseInternalError();
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, &AMask)) return;
  FFlickerBound = APercent / 100.0;
  TKvColorCollection(FData).CollectImage(AAbort, AImage);
  SeedBounded();
  WriteResultBounded(AResult);
}

// ---------------------------------------------------------------------------
// Passes

void TKvQuantization::UpdateMiddles() {
  // A middle costs 768 products; only the search in an allowed palette
  // makes the pass worth spreading.
  if (!FData.GetAllowed() || FData.GetClusterCount() < 2) {
    DoUpdateMiddles(0, FData.GetClusterCount() - 1);
    return;
  }
  // After the moves, which make the middles of the clusters they touch,
  // there is seldom one left to make: no loop for nothing.
  bool due = false;
  for (int k = 0; k < FData.GetClusterCount() && !due; ++k) {
    const TKvQuantizationCluster* c = FData.GetCluster(k);
    due = !c->Fixed && !c->MiddleValid && c->GetCount() > 0;
  }
  if (!due) return;
  // Each part takes every parts-th cluster: those made new lie together at
  // the end of the table.
  TKvLoop loop;
  loop.Count = FData.GetClusterCount();
  loop.Abort = FData.GetAbort();
  loop.Kind = &typeid(TKvMiddlesLoop);
  loop.Parts = std::min(FData.GetClusterCount(), KvLoopWorkers(loop, typeid(TKvMiddlesLoop)) * 4);
  const int parts = loop.Parts;
  KvFor(loop, [this, parts](const TKvChunk& APart) {
    for (int k = APart.Index; k < FData.GetClusterCount(); k += parts) FData.GetCluster(k)->UpdateMiddle();
  });
}

void TKvQuantization::DoUpdateMiddles(int AFirst, int ALast) {
  for (int k = AFirst; k <= ALast; ++k) FData.GetCluster(k)->UpdateMiddle();
}

void TKvQuantization::SnapshotMiddles() {
  FOldR.swap(FSnapR);
  FOldG.swap(FSnapG);
  FOldB.swap(FSnapB);
  FOldCluster.swap(FSnapCluster);
  FSnapR.clear();
  FSnapG.clear();
  FSnapB.clear();
  FSnapCluster.clear();
  for (int k = 0; k < FData.GetClusterCount(); ++k) {
    TKvQuantizationCluster* c = FData.GetCluster(k);
    if (c->Excluded) continue;
    FSnapR.push_back(c->Middle.R);
    FSnapG.push_back(c->Middle.G);
    FSnapB.push_back(c->Middle.B);
    FSnapCluster.push_back(c);
  }
  // The bounds carry over only while every place holds the cluster it held:
  // then a colour left alone still lies in the cluster of its place.
  FBoundsValid = FBoundsValid && FBoundsTable == FData.GetTableVersion() && !FSnapCluster.empty() &&
                 FSnapCluster == FOldCluster;
  const size_t n = FSnapCluster.size();
  FMoved.assign(n, 0.0);
  if (!FBoundsValid) {
    FAllMoved = 0;
    return;
  }
  double most = 0;
  for (size_t j = 0; j < n; ++j) {
    const double dr = FSnapR[j] - FOldR[j], dg = FSnapG[j] - FOldG[j], db = FSnapB[j] - FOldB[j];
    FMoved[j] = std::sqrt(dr * dr + dg * dg + db * db);
    most = std::max(most, FMoved[j]);
  }
  FAllMoved += most;
}

void TKvQuantization::ReleasePassBuffers() {
  TKvUninitVector<TKvQuantizationHot>().swap(FHot);
  TKvUninitVector<double>().swap(FKeys);
  decltype(FBoxes)().swap(FBoxes);
  FMovers.clear();
  FFound.clear();
  FMoveCounts.clear();
  FBoundsValid = false;
}

int TKvQuantization::MoveColors() {
  // The nearest pass listed the colours to move; moving them by their place
  // in the colour array is the order of a walk over the whole array. Each
  // worker makes the moves of its clusters, in that order, then their
  // middles; then the table entries of the colours that reached its
  // clusters.
  size_t n = 0;
  // The nearest jobs that found moves.
  std::vector<int> jobs;
  for (size_t j = 0; j < FMoveCounts.size(); ++j)
    if (FMoveCounts[j] > 0) {
      n += FMoveCounts[j];
      jobs.push_back(int(j));
    }
  if (n == 0) return 0;
  // Walks the moves a mover makes, of all nearest jobs, in the order of their
  // keys.
  class TMoveMerge {
  public:
    TMoveMerge(const TKvQuantization& AOwner, const std::vector<int>& AJobs, int AMover)
        : FOwner(AOwner), FJobs(AJobs), FMover(AMover), FAt(AJobs.size(), 0) {}
    const TKvQuantizationMove* Next() {
      const TKvQuantizationMove* best = nullptr;
      size_t from = 0;
      for (size_t j = 0; j < FAt.size(); ++j)
        if (FAt[j] < FOwner.ListedMoveCount(FJobs[j], FMover)) {
          const TKvQuantizationMove& m = FOwner.ListedMove(FJobs[j], FMover, FAt[j]);
          if (!best || m.Key < best->Key) {
            best = &m;
            from = j;
          }
        }
      if (best) ++FAt[from];
      return best;
    }

  private:
    const TKvQuantization& FOwner;
    const std::vector<int>& FJobs;
    const int FMover;
    std::vector<size_t> FAt;
  };
  // One mover leaves every colour in its new place at once (TakeIn).
  const bool direct = FMoverCount == 1;
  const auto lists = [this, &jobs, direct](const TKvChunk& AMover) {
    const int w = AMover.Index;
    TMoveMerge merge(*this, jobs, w);
    // The moves a few ahead: the table entries of their colours fetched
    // meanwhile (written by other workers in the nearest pass, they come
    // from other processors' caches).
    constexpr int Ahead = 8;
    const TKvQuantizationMove* ring[Ahead] = {};
    for (int a = 0; a < Ahead && (ring[a] = merge.Next()); ++a) {
    }
    for (int at = 0; const TKvQuantizationMove* m = ring[at]; at = (at + 1) % Ahead) {
      if ((ring[at] = merge.Next())) {
        const size_t store = uint32_t(ring[at]->Key);
        __builtin_prefetch(&FData.GetStores()[store]);
      }
      if (MoverOf(m->From) == w) {
        TKvQuantizationCluster* c =
            m->From >= 0 ? FSnapCluster[size_t(m->From)] : FData.StoredColor(int32_t(uint32_t(m->Key)))->Cluster;
        if (c) c->TakeOut(*m);
      }
      if (MoverOf(m->To) == w) FSnapCluster[size_t(m->To)]->TakeIn(*m, direct);
    }
    for (int k = 0; k < FData.GetClusterCount(); ++k) {
      TKvQuantizationCluster* c = FData.GetCluster(k);
      if (MoverOf(c->Place) == w) c->UpdateMiddle();
    }
  };
  // The colours themselves learn their clusters later (SyncColors).
  const auto colors = [this, &jobs](const TKvChunk& AMover) {
    const int w = AMover.Index;
    for (const int j : jobs)
      for (size_t i = 0; i < ListedMoveCount(j, w); ++i) {
        const TKvQuantizationMove& m = ListedMove(j, w, i);
        if (MoverOf(m.To) != w) continue;
        const size_t s = uint32_t(m.Key);
        FData.GetStores()[s].MemberIndex = FData.GetStores()[s].Position;
        FData.GetStores()[s].Place = m.To;
        FData.GetStores()[s].Position = int32_t(m.Key >> 32);
      }
  };
  FData.LeaveColorsBehind(FSnapCluster);
  // One part per mover; each worker starts on the movers it had in the pass
  // before.
  TKvLoop loop;
  loop.Count = FMoverCount;
  loop.Parts = FMoverCount;
  loop.Abort = FData.GetAbort();
  loop.Own = true;
  KvFor(loop, lists);
  if (!direct) KvFor(loop, colors);
  return int(n);
}


// ---------------------------------------------------------------------------
// Clusters

void TKvQuantization::DeleteCluster(int AIndex) {
  if (AIndex < 0 || AIndex >= FData.GetClusterCount()) RaiseInternalError();
  const TKvQuantizationCluster* c = FData.GetCluster(AIndex);
  for (auto& row : FMix)
    for (auto& m : row)
      if (m == c) m = nullptr;
  FData.DeleteCluster(AIndex);
}

// ---------------------------------------------------------------------------
// Seeding and iterating

void TKvQuantization::Seed() {
  FData.CheckAbort();
  const int n = GetColorCount();
  if (FPin && FPin->Count == FCount) {
    SeedPinned();
  } else if (FCount < n || (FFixed && FFixed->Count > 0)) {
    MedianCut(0, n - 1, FCount);
    PinClusters();
    Iterate();
  } else {
    SeedOneClusterPerColor();
  }
}

// As many pin colours as clusters: each cluster is one of them, fixed.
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

// No more colours than clusters: each colour is a cluster of its own.
void TKvQuantization::SeedOneClusterPerColor() {
  const int n = GetColorCount();
  for (int i = 0; i < n; ++i) {
    auto* k = new TKvQuantizationCluster(&FData);
    k->AddColor(FData.GetColor(i));
  }
}

void TKvQuantization::PinClusters() {
  if (!FPin) return;
  // The pin colours already taken are marked here, not in the caller's
  // palette, so its Skip flags are left as they were.
  std::vector<bool> taken(static_cast<size_t>(FPin->Count), false);
  FData.CheckAbort();
  UpdateMiddles();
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
        if (!bestCluster || d < bestD) {
          bestD = d;
          bestCluster = c;
          bestPin = p;
        }
      }
    }
    if (!anyFree || !bestCluster) break;
    bestCluster->Fixed = true;
    bestCluster->Middle = FPin->GetLinRGB(bestPin);
    bestCluster->MiddleStd = FPin->GetStdRGB(bestPin);
    bestCluster->MiddleGray = FPin->GetLinGray(bestPin);
    bestCluster->MiddleValid = true;
    taken[size_t(bestPin)] = true;
  }
}

void TKvQuantization::Iterate() {
  if (FCount < FData.GetClusterCount()) RaiseInternalError();
  try {
    RunPasses(typeid(TKvIteratePasses), [this] { IteratePasses(); });
  } catch (...) {
    FData.RestoreColorOrder();
    throw;
  }
}

void TKvQuantization::IteratePasses() {
  FData.DropColorOrder();
  KvReleaseFreePages();
  for (int iter = 0;; ++iter) {
    FData.CheckAbort();
    UpdateMiddles();
    FData.CheckAbort();
    UpdateNearest();
    FData.CheckAbort();
    int moves = MoveColors();
    FData.RemoveEmptyClusters();
    if (FData.GetClusterCount() < FCount && SplitWorst()) ++moves;
    ++FIterations;
    // Colours mapped into an allowed palette can trade places for ever; the
    // limit ends such a run with the clusters it has.
    if (moves == 0 || iter + 1 >= MaxIterations) break;
  }
  FData.SyncColors();
  // The colour array comes back where the passes' buffers were.
  ReleasePassBuffers();
  FData.RestoreColorOrder();
}

bool TKvQuantization::SplitWorst() {
  FData.SyncColors();
  FData.RestoreColorOrder();
  UpdateMiddles();
  const int n = GetColorCount();
  if (n == 0) return false;
  SortColors(0, n - 1, skDistance);
  for (int i = n - 1; i >= 0; --i) {
    TKvQuantizationColor* c = FData.GetColor(i);
    const TKvLinRGBColor lin = c->GetLinRGB();
    const int a = FData.AllowedIndexOf(lin);
    const TKvStdRGBColor s =
        a < 0 ? TKvStdRGBColor{LinToStdByte(lin.R), LinToStdByte(lin.G), LinToStdByte(lin.B)} : FData.GetAllowed()->GetStdRGB(a);
    bool present = false;
    for (int k = 0; k < FData.GetClusterCount() && !present; ++k) present = FData.GetCluster(k)->MiddleStd == s;
    if (present) continue;
    if (c->Cluster) c->Cluster->RemoveColor(c);
    auto* k = new TKvQuantizationCluster(&FData);
    k->AddColor(c);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Result

void TKvQuantization::WriteResult(TKvPalette256& AResult) { WriteResultCommon(AResult, false); }

void TKvQuantization::WriteResultBounded(TKvPalette256& AResult) { WriteResultCommon(AResult, true); }

void TKvQuantization::WriteResultCommon(TKvPalette256& AResult, bool AAllClusters) {
  UpdateMiddles();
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
    for (int i = 0; i < fixedCount; ++i) AResult.AddLinRGB(FFixed->GetLinRGB(i));
    for (int k = 0; k < FData.GetClusterCount(); ++k) {
      const TKvQuantizationCluster* c = FData.GetCluster(k);
      if (AAllClusters || c->Fixed || c->GetCount() > 0) AResult.AddUniqueLinRGB(c->Middle);
    }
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
      if (allowed) {
        const int i = allowed->FindNearest(col);
        if (i >= 0) col = allowed->GetLinRGB(i);
      }
      AResult.AddUniqueLinRGB(col);
    }
    AResult.SortByGray(fixedCount);
    if (AResult.Count > FCount) RaiseInternalError();
  } catch (...) {
    AResult.EndUpdate();
    throw;
  }
  AResult.EndUpdate();
}
