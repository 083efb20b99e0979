#include "core/KvKMeans.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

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
  group.Abort = FAbort;
  KvRunGroup(group, ABody);
}

// ---------------------------------------------------------------------------
// Colours and clusters

TKvLinRGBColor TKvQuantizationColor::GetLinRGB() const {
  const double* lin = LinTable();
  return {lin[R], lin[G], lin[B]};
}

TKvQuantizationCluster* TKvQuantizationColor::FindNearestCluster(const TKvQuantization& AOwner) const {
  TKvQuantizationCluster* best = nullptr;
  double bestD = 0;
  for (int k = 0; k < AOwner.FClusterCount; ++k) {
    TKvQuantizationCluster* c = AOwner.FClusters[k];
    if (c->Excluded) continue;
    const double d = LinSqrDist(GetLinRGB(), c->Middle);
    if (!best || d < bestD) {
      best = c;
      bestD = d;
    }
  }
  return best;
}

TKvQuantizationCluster::TKvQuantizationCluster(TKvQuantization* AOwner) : Owner(AOwner) {
  if (Owner->FClusterCount >= TKvQuantization::MaxClusters) RaiseInternalError();
  Owner->FClusters[Owner->FClusterCount++] = this;
  // The nearest pass's bounds and places describe the old table.
  Owner->FBoundsValid = false;
}

TKvQuantizationCluster::~TKvQuantizationCluster() {
  // The colours go with it: nothing to leave in order.
  if (Owner->FDroppingColors) return;
  for (const int32_t m : FMembers) {
    TKvQuantizationColor* c = Owner->StoredColor(m);
    c->Cluster = nullptr;
    Owner->FStores[size_t(m)].MemberIndex = -1;
  }
}

TKvQuantizationColor* TKvQuantizationCluster::GetColor(int AIndex) const {
  return Owner->StoredColor(FMembers[static_cast<size_t>(AIndex)]);
}

void TKvQuantizationCluster::AddColor(TKvQuantizationColor* AColor) {
  AColor->Cluster = this;
  AddMember(AColor->Store, AColor->Weight, AColor->R, AColor->G, AColor->B);
}

void TKvQuantizationCluster::RemoveColor(TKvQuantizationColor* AColor) {
  if (AColor->Cluster != this) RaiseInternalError();
  RemoveMember(AColor->Store, AColor->Weight, AColor->R, AColor->G, AColor->B);
  AColor->Cluster = nullptr;
}

void TKvQuantizationCluster::AddMember(int32_t AStore, uint32_t AWeight, uint8_t AR, uint8_t AG, uint8_t AB) {
  Owner->FStores[size_t(AStore)].MemberIndex = static_cast<int32_t>(FMembers.size());
  FMembers.push_back(AStore);
  if (FLevelWeights.empty()) FLevelWeights.assign(768, 0);
  WidenLevels(AR, AG, AB);
  FLevelWeights[AR] += AWeight;
  FLevelWeights[256 + AG] += AWeight;
  FLevelWeights[512 + AB] += AWeight;
  FTotalWeight += AWeight;
  MiddleValid = false;
}

void TKvQuantizationCluster::RemoveMember(int32_t AStore, uint32_t AWeight, uint8_t AR, uint8_t AG, uint8_t AB) {
  auto& stores = Owner->FStores;
  const int i = stores[size_t(AStore)].MemberIndex;
  if (i < 0 || i >= GetCount() || FMembers[static_cast<size_t>(i)] != AStore) RaiseInternalError();
  // Moves are made one at a time on one thread, so this order of members is
  // reproducible.
  const int32_t last = FMembers.back();
  FMembers[static_cast<size_t>(i)] = last;
  stores[size_t(last)].MemberIndex = i;
  FMembers.pop_back();
  FLevelWeights[AR] -= AWeight;
  FLevelWeights[256 + AG] -= AWeight;
  FLevelWeights[512 + AB] -= AWeight;
  FTotalWeight -= AWeight;
  stores[size_t(AStore)].MemberIndex = -1;
  MiddleValid = false;
}

void TKvQuantizationCluster::TakeOut(const TKvQuantizationMove& AMove) {
  const int32_t store = int32_t(uint32_t(AMove.Key));
  auto& stores = Owner->FStores;
  const int i = stores[size_t(store)].MemberIndex;
  if (i < 0 || i >= GetCount() || FMembers[static_cast<size_t>(i)] != store) RaiseInternalError();
  const int32_t last = FMembers.back();
  FMembers[static_cast<size_t>(i)] = last;
  // A member moved in this pass is not yet of this place.
  TKvQuantizationStore& l = stores[size_t(last)];
  (l.Place == Place ? l.MemberIndex : l.Position) = i;
  FMembers.pop_back();
  const uint32_t weight = stores[size_t(store)].Weight;
  FLevelWeights[AMove.R] -= weight;
  FLevelWeights[256 + AMove.G] -= weight;
  FLevelWeights[512 + AMove.B] -= weight;
  FTotalWeight -= weight;
  MiddleValid = false;
}

void TKvQuantizationCluster::TakeIn(const TKvQuantizationMove& AMove) {
  const int32_t store = int32_t(uint32_t(AMove.Key));
  const int32_t index = static_cast<int32_t>(FMembers.size());
  if (Owner->FMoverCount == 1) {
    // One mover makes the moves in turn, a colour taken out before it is
    // taken in: it is a member of this place from here on.
    TKvQuantizationStore& st = Owner->FStores[size_t(store)];
    st.MemberIndex = index;
    st.Place = static_cast<int16_t>(Place);
  } else {
    Owner->FStores[size_t(store)].Position = index;
  }
  FMembers.push_back(store);
  if (FLevelWeights.empty()) FLevelWeights.assign(768, 0);
  const uint32_t weight = Owner->FStores[size_t(store)].Weight;
  WidenLevels(AMove.R, AMove.G, AMove.B);
  FLevelWeights[AMove.R] += weight;
  FLevelWeights[256 + AMove.G] += weight;
  FLevelWeights[512 + AMove.B] += weight;
  FTotalWeight += weight;
  MiddleValid = false;
}

void TKvQuantizationCluster::SetMiddle(const TKvLinRGBColor& AColor) {
  Middle = AColor;
  MiddleStd = {LinToStdByte(AColor.R), LinToStdByte(AColor.G), LinToStdByte(AColor.B)};
  MiddleGray = LinGrayOf(AColor);
  MiddleValid = true;
}

void TKvQuantizationCluster::WidenLevels(uint8_t AR, uint8_t AG, uint8_t AB) {
  const int v[3] = {AR, AG, AB};
  for (int ch = 0; ch < 3; ++ch) {
    FLevelLow[ch] = std::min(FLevelLow[ch], v[ch]);
    FLevelHigh[ch] = std::max(FLevelHigh[ch], v[ch]);
  }
}

void TKvQuantizationCluster::UpdateMiddle() {
  if (Fixed || FMembers.empty() || MiddleValid) return;
  const double* lin = LinTable();
  double sums[3];
  for (int ch = 0; ch < 3; ++ch) {
    const uint64_t* lw = FLevelWeights.data() + 256 * ch;
    int lo = FLevelLow[ch], hi = FLevelHigh[ch];
    while (lo <= hi && lw[lo] == 0) ++lo;
    while (hi >= lo && lw[hi] == 0) --hi;
    FLevelLow[ch] = lo;
    FLevelHigh[ch] = hi;
    // The terms in level order; the sums are never -0, so the zero terms
    // within the range add nothing.
    double sum = 0;
    for (int v = lo; v <= hi; ++v) sum += double(lw[v]) * lin[v];
    sums[ch] = sum;
  }
  const double dw = double(FTotalWeight);
  SetMiddle(Owner->MapToAllowed({sums[0] / dw, sums[1] / dw, sums[2] / dw}));
}

// ---------------------------------------------------------------------------
// Set-up

TKvQuantization::~TKvQuantization() { Clear(); }

void TKvQuantization::Clear() {
  // The colours are dropped below: the clusters need not set each of their
  // members free first, which would touch every colour once more.
  FDroppingColors = true;
  while (FClusterCount > 0) {
    delete FClusters[FClusterCount - 1];
    FClusters[--FClusterCount] = nullptr;
  }
  FDroppingColors = false;
  std::memset(FMix, 0, sizeof(FMix));
  FColors.clear();
  FOrderDropped = false;
  FColorStore.clear();
  FStores.clear();
  FStoreUsed = 0;
  FIterations = 0;
  FBoundsValid = false;
  FPositionsStale = false;
  FColorsBehind = false;
  FMoveCluster.clear();
  FSnapCluster.clear();
  FHot.clear();
  FKeys.clear();
  FBoxes.clear();
  FAllowed = nullptr;
  FFixed = nullptr;
  FPin = nullptr;
  FKeep.reset();
}

void TKvQuantization::Init(bool* AAbort, int ACount, bool AUseGray, TKvPalette256* AFixed, TKvPalette* AAllowed) {
  Clear();
  FAbort = AAbort;
  FCount = ACount < 2 ? 2 : ACount;
  FUseGray = AUseGray;
  FFixed = AFixed;
  FAllowed = AAllowed;
  FPin = nullptr;
  FFlickerBound = 0;
  // The middle jobs search the allowed palette at the same time.
  if (FAllowed) FAllowed->UpdateCache();
}

void TKvQuantization::CheckAbort() const {
  if (Aborted(FAbort)) Abort();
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
  CollectImageColors(AAbort, AImage);
  Seed();
  WriteResult(AResult);
}

void TKvQuantization::QuantizeMasked(bool* AAbort, TKvImage& AImage, int ACount, bool AUseGray, TKvPalette256& AResult,
                                     TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask& AMask) {
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, &AMask)) return;
  CollectImageColors(AAbort, AImage);
  Seed();
  WriteResult(AResult);
}

void TKvQuantization::QuantizeHistogram(bool* AAbort, const double* AHistogram, int ACount, bool AUseGray,
                                        TKvPalette256& AResult, TKvPalette256& AFixed, const TKvPaletteRGB& APaletteRGB,
                                        TKvPalette* AAllowed) {
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, nullptr)) return;
  CollectHistogram(AAbort, AHistogram, APaletteRGB);
  Seed();
  WriteResult(AResult);
}

void TKvQuantization::QuantizePaletteMasked(bool* AAbort, int ACount, bool AUseGray, TKvPalette256& APalette,
                                            TKvPalette256& AFixed, TKvPalette* AAllowed, const TKvColorMask& AMask) {
  const TKvSerialLoops serial;
  if (!SetupMasked(AAbort, ACount, AUseGray, APalette, AFixed, AAllowed, &AMask)) return;
  CollectPaletteColors(APalette);
  Seed();
  WriteResult(APalette);
}

void TKvQuantization::QuantizeBounded(bool* AAbort, TKvImage& AImage, int ACount, int APercent, bool AUseGray,
                                      TKvPalette256& AResult, TKvPalette256* AFixed, TKvPalette* AAllowed) {
  if (ACount > MaxBoundedColors) RaiseInternalError();
  if (!SetupPlain(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed)) return;
  FFlickerBound = APercent / 100.0;
  CollectImageColors(AAbort, AImage);
  SeedBounded();
  WriteResultBounded(AResult);
}

void TKvQuantization::QuantizeBoundedMasked(bool* AAbort, TKvImage& AImage, int ACount, int APercent, bool AUseGray,
                                            TKvPalette256& AResult, TKvPalette256& AFixed, TKvPalette* AAllowed,
                                            const TKvColorMask& AMask) {
  if (ACount > MaxBoundedColors) RaiseInternalError();
  if (!SetupMasked(AAbort, ACount, AUseGray, AResult, AFixed, AAllowed, &AMask)) return;
  FFlickerBound = APercent / 100.0;
  CollectImageColors(AAbort, AImage);
  SeedBounded();
  WriteResultBounded(AResult);
}

// ---------------------------------------------------------------------------
// Mapping

int TKvQuantization::AllowedIndexOf(const TKvLinRGBColor& AColor) const {
  if (!FAllowed) return -1;
  int i;
  if (FUseGray) {
    TKvColor c;
    c.Clear();
    c.InitLinRGB(AColor);
    i = FAllowed->FindNearestByGray(c);
  } else {
    i = FAllowed->FindNearest(AColor);
  }
  if (i < 0) RaiseInternalError();
  return i;
}

TKvLinRGBColor TKvQuantization::MapToAllowed(const TKvLinRGBColor& AColor) const {
  const int i = AllowedIndexOf(AColor);
  return i < 0 ? AColor : FAllowed->GetLinRGB(i);
}

// ---------------------------------------------------------------------------
// Passes

void TKvQuantization::UpdateMiddles() {
  // A middle costs 768 products; only the search in an allowed palette
  // makes the pass worth spreading.
  if (!FAllowed || FClusterCount < 2) {
    DoUpdateMiddles(0, FClusterCount - 1);
    return;
  }
  // After the moves, which make the middles of the clusters they touch,
  // there is seldom one left to make: no loop for nothing.
  bool due = false;
  for (int k = 0; k < FClusterCount && !due; ++k) {
    const TKvQuantizationCluster* c = FClusters[k];
    due = !c->Fixed && !c->MiddleValid && c->GetCount() > 0;
  }
  if (!due) return;
  // Each part takes every parts-th cluster: those made new lie together at
  // the end of the table.
  TKvLoop loop;
  loop.Count = FClusterCount;
  loop.Abort = FAbort;
  loop.Kind = &typeid(TKvMiddlesLoop);
  loop.Parts = std::min(FClusterCount, KvLoopWorkers(loop, typeid(TKvMiddlesLoop)) * 4);
  const int parts = loop.Parts;
  KvFor(loop, [this, parts](const TKvChunk& APart) {
    for (int k = APart.Index; k < FClusterCount; k += parts) FClusters[k]->UpdateMiddle();
  });
}

void TKvQuantization::DoUpdateMiddles(int AFirst, int ALast) {
  for (int k = AFirst; k <= ALast; ++k) FClusters[k]->UpdateMiddle();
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
  for (int k = 0; k < FClusterCount; ++k) {
    TKvQuantizationCluster* c = FClusters[k];
    if (c->Excluded) continue;
    FSnapR.push_back(c->Middle.R);
    FSnapG.push_back(c->Middle.G);
    FSnapB.push_back(c->Middle.B);
    FSnapCluster.push_back(c);
  }
  // The bounds carry over only while every place holds the cluster it held:
  // then a colour left alone still lies in the cluster of its place.
  FBoundsValid = FBoundsValid && !FSnapCluster.empty() && FSnapCluster == FOldCluster;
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

void TKvQuantization::SyncColors() {
  if (!FColorsBehind) return;
  FColorsBehind = false;
  const int32_t n = static_cast<int32_t>(FStores.size());
  KvFor(n, 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t s = AChunk.First; s < AChunk.End; ++s) {
      const int place = FStores[size_t(s)].Place;
      if (place < 0) continue;
      TKvQuantizationCluster* k = FMoveCluster[size_t(place)];
      TKvQuantizationColor* c = StoredColor(int(s));
      if (c->Cluster == k) continue;
      c->Cluster = k;
    }
  });
}

void TKvQuantization::RefreshPositions() {
  if (!FPositionsStale) return;
  if (FOrderDropped) RaiseInternalError();
  KvFor(int64_t(FColors.size()), 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t i = AChunk.First; i < AChunk.End; ++i)
      FStores[size_t(FColors[size_t(i)]->Store)].Position = int32_t(i);
  });
  FPositionsStale = false;
}

void TKvQuantization::DropColorOrder() {
  if (FOrderDropped) return;
  RefreshPositions();
  FColors.clear();
  FColors.shrink_to_fit();
  FOrderDropped = true;
}

void TKvQuantization::RestoreColorOrder() {
  if (!FOrderDropped) return;
  const size_t n = FStores.size();
  FColors.resize(n);
  KvFor(int64_t(n), 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t s = AChunk.First; s < AChunk.End; ++s)
      FColors[size_t(FStores[size_t(s)].Position)] = StoredColor(int(s));
  });
  FOrderDropped = false;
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
  const auto lists = [this, &jobs](const TKvChunk& AMover) {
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
        __builtin_prefetch(&FStores[store]);
      }
      if (MoverOf(m->From) == w) {
        TKvQuantizationCluster* c =
            m->From >= 0 ? FSnapCluster[size_t(m->From)] : StoredColor(int32_t(uint32_t(m->Key)))->Cluster;
        if (c) c->TakeOut(*m);
      }
      if (MoverOf(m->To) == w) FSnapCluster[size_t(m->To)]->TakeIn(*m);
    }
    for (int k = 0; k < FClusterCount; ++k) {
      TKvQuantizationCluster* c = FClusters[k];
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
        FStores[s].MemberIndex = FStores[s].Position;
        FStores[s].Place = m.To;
        FStores[s].Position = int32_t(m.Key >> 32);
      }
  };
  FMoveCluster = FSnapCluster;
  FColorsBehind = true;
  // One part per mover; each worker starts on the movers it had in the pass
  // before.
  TKvLoop loop;
  loop.Count = FMoverCount;
  loop.Parts = FMoverCount;
  loop.Abort = FAbort;
  loop.Own = true;
  KvFor(loop, lists);
  if (!direct) KvFor(loop, colors);
  return int(n);
}


// ---------------------------------------------------------------------------
// Clusters

void TKvQuantization::DeleteCluster(int AIndex) {
  if (AIndex < 0 || AIndex >= FClusterCount) RaiseInternalError();
  TKvQuantizationCluster* c = FClusters[AIndex];
  FBoundsValid = false;
  for (auto& row : FMix)
    for (auto& m : row)
      if (m == c) m = nullptr;
  delete c;
  for (int k = AIndex; k + 1 < FClusterCount; ++k) FClusters[k] = FClusters[k + 1];
  FClusters[--FClusterCount] = nullptr;
}

void TKvQuantization::RemoveEmptyClusters() {
  for (int k = FClusterCount - 1; k >= 0; --k)
    if (!FClusters[k]->Fixed && FClusters[k]->GetCount() == 0) DeleteCluster(k);
}

// ---------------------------------------------------------------------------
// Seeding and iterating

void TKvQuantization::Seed() {
  CheckAbort();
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
    auto* k = new TKvQuantizationCluster(this);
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
    auto* k = new TKvQuantizationCluster(this);
    k->AddColor(FColors[size_t(i)]);
  }
}

void TKvQuantization::PinClusters() {
  if (!FPin) return;
  // The pin colours already taken are marked here, not in the caller's
  // palette, so its Skip flags are left as they were.
  std::vector<bool> taken(static_cast<size_t>(FPin->Count), false);
  CheckAbort();
  UpdateMiddles();
  for (int round = 0; round < FPin->Count; ++round) {
    int bestPin = -1;
    TKvQuantizationCluster* bestCluster = nullptr;
    double bestD = 0;
    bool anyFree = false;
    for (int p = 0; p < FPin->Count; ++p) {
      if (taken[size_t(p)]) continue;
      const TKvLinRGBColor pl = FPin->GetLinRGB(p);
      for (int k = 0; k < FClusterCount; ++k) {
        TKvQuantizationCluster* c = FClusters[k];
        if (c->Fixed) continue;
        anyFree = true;
        CheckAbort();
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
  if (FCount < FClusterCount) RaiseInternalError();
  try {
    RunPasses(typeid(TKvIteratePasses), [this] { IteratePasses(); });
  } catch (...) {
    RestoreColorOrder();
    throw;
  }
}

void TKvQuantization::IteratePasses() {
  DropColorOrder();
  KvReleaseFreePages();
  for (int iter = 0;; ++iter) {
    CheckAbort();
    UpdateMiddles();
    CheckAbort();
    UpdateNearest();
    CheckAbort();
    int moves = MoveColors();
    RemoveEmptyClusters();
    if (FClusterCount < FCount && SplitWorst()) ++moves;
    ++FIterations;
    // Colours mapped into an allowed palette can trade places for ever; the
    // limit ends such a run with the clusters it has.
    if (moves == 0 || iter + 1 >= MaxIterations) break;
  }
  SyncColors();
  // The colour array comes back where the passes' buffers were.
  ReleasePassBuffers();
  RestoreColorOrder();
}

bool TKvQuantization::SplitWorst() {
  SyncColors();
  RestoreColorOrder();
  UpdateMiddles();
  const int n = GetColorCount();
  if (n == 0) return false;
  SortColors(0, n - 1, skDistance);
  for (int i = n - 1; i >= 0; --i) {
    TKvQuantizationColor* c = FColors[size_t(i)];
    const TKvLinRGBColor lin = c->GetLinRGB();
    const int a = AllowedIndexOf(lin);
    const TKvStdRGBColor s =
        a < 0 ? TKvStdRGBColor{LinToStdByte(lin.R), LinToStdByte(lin.G), LinToStdByte(lin.B)} : FAllowed->GetStdRGB(a);
    bool present = false;
    for (int k = 0; k < FClusterCount && !present; ++k) present = FClusters[k]->MiddleStd == s;
    if (present) continue;
    if (c->Cluster) c->Cluster->RemoveColor(c);
    auto* k = new TKvQuantizationCluster(this);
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
  TKvPalette* const savedAllowed = FAllowed;
  std::unique_ptr<TKvPalette256> privateAllowed;
  if (FAllowed == &AResult) {
    privateAllowed = std::make_unique<TKvPalette256>();
    privateAllowed->AssignColors(&AResult);
    FAllowed = privateAllowed.get();
  }
  struct TRestore {
    TKvPalette*& Ref;
    TKvPalette* Value;
    ~TRestore() { Ref = Value; }
  } restore{FAllowed, savedAllowed};

  AResult.BeginUpdate();
  try {
    AResult.Clear();
    AResult.Generated = true;
    AResult.Name = "Autogenerated";
    const int fixedCount = FFixed ? FFixed->Count : 0;
    for (int i = 0; i < fixedCount; ++i) AResult.AddLinRGB(FFixed->GetLinRGB(i));
    for (int k = 0; k < FClusterCount; ++k) {
      const TKvQuantizationCluster* c = FClusters[k];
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
      if (FAllowed) {
        const int i = FAllowed->FindNearest(col);
        if (i >= 0) col = FAllowed->GetLinRGB(i);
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
