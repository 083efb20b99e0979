/*
 * Holds the shared state of the k-means quantization. Distinct colours live in large blocks of
 * 4096, addressed by storage index, each with a table entry (TKvQuantizationStore) that the passes
 * read instead of the colour. A colour array, sorted by R, G, B while collecting, gives them an
 * order, and a fixed-size table holds the clusters. A cluster keeps its members as storage indices
 * plus per-level weight histograms, so its middle needs no walk over the members. The array can be
 * dropped while passes run, with its order kept in each entry's Position, and rebuilt later;
 * parallel moves update only lists and entries until SyncColors sets each colour's Cluster.
 */
#include "core/KvQuantizationData.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/KvKMeansShared.h"
#include "core/KvThreadJobLoop.h"

using namespace KvKMeansDetail;

namespace {

// Orders by R, then G, then B, the order AddColor's binary search keeps the colour array in; for
// example (10,5,0) comes before (10,6,0).
inline bool StdLess(const TKvQuantizationColor& C, uint8_t R, uint8_t G, uint8_t B) {
  if (C.R != R) return C.R < R;
  if (C.G != G) return C.G < G;
  return C.B < B;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colours

TKvLinRGBColor TKvQuantizationColor::GetLinRGB() const {
  // Each sRGB byte goes through the shared 256-entry linear table rather than a per-call
  // conversion.
  const double* lin = LinTable();
  return {lin[R], lin[G], lin[B]};
}

TKvQuantizationCluster* TKvQuantizationColor::FindNearestCluster(const TKvQuantizationData& AOwner) const {
  TKvQuantizationCluster* best = nullptr;
  double bestD = 0;
  for (int k = 0; k < AOwner.GetClusterCount(); ++k) {
    TKvQuantizationCluster* c = AOwner.GetCluster(k);
    if (c->Excluded) continue;
    const double d = LinSqrDist(GetLinRGB(), c->Middle);
    // The strict comparison keeps the first cluster on equal distances; excluded clusters never
    // win, and an empty or fully excluded table gives nullptr.
    if (!best || d < bestD) {
      best = c;
      bestD = d;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Clusters

TKvQuantizationCluster::TKvQuantizationCluster(TKvQuantizationData* AOwner) : Owner(AOwner) {
  // The check comes before the store, so the count never passes MaxClusters; the version bump
  // tells stages that cached cluster places that the table changed.
  if (Owner->FClusterCount >= TKvQuantizationData::MaxClusters) RaiseInternalError();
  Owner->FClusters[Owner->FClusterCount++] = this;
  ++Owner->FTableVersion;
}

TKvQuantizationCluster::~TKvQuantizationCluster() {
  // The colours go with it: nothing to leave in order.
  if (Owner->FDroppingColors) return;
  // Each member's colour and table entry are unlinked, so no colour keeps pointing at the deleted
  // cluster.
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
  // Nothing here takes the colour out of a cluster it already belongs to; only this cluster's list
  // and weights change.
  AColor->Cluster = this;
  AddMember(AColor->Store, AColor->Weight, AColor->R, AColor->G, AColor->B);
}

void TKvQuantizationCluster::RemoveColor(TKvQuantizationColor* AColor) {
  if (AColor->Cluster != this) RaiseInternalError();
  RemoveMember(AColor->Store, AColor->Weight, AColor->R, AColor->G, AColor->B);
  AColor->Cluster = nullptr;
}

void TKvQuantizationCluster::AddMember(int32_t AStore, uint32_t AWeight, uint8_t AR, uint8_t AG, uint8_t AB) {
  // The size before push_back is the index the store is about to take in FMembers. The 768 level
  // weights (3 channels × 256) are allocated only with the first member.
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
  // The entry's MemberIndex must point at a slot that holds this very store; any mismatch means
  // the list and the entries disagree.
  if (i < 0 || i >= GetCount() || FMembers[static_cast<size_t>(i)] != AStore) RaiseInternalError();
  // Moves are made one at a time on one thread, so this order of members is
  // reproducible.
  const int32_t last = FMembers.back();
  // Swap-remove in constant time: with members [7,3,9], removing store 3 at index 1 gives [7,9],
  // and store 9's MemberIndex becomes 1. When the removed store is the last one, it is overwritten
  // and then reset to -1 below.
  FMembers[static_cast<size_t>(i)] = last;
  stores[size_t(last)].MemberIndex = i;
  FMembers.pop_back();
  // The bytes passed in must be the ones the member was added with, or the level weights no longer
  // match the members.
  FLevelWeights[AR] -= AWeight;
  FLevelWeights[256 + AG] -= AWeight;
  FLevelWeights[512 + AB] -= AWeight;
  FTotalWeight -= AWeight;
  stores[size_t(AStore)].MemberIndex = -1;
  MiddleValid = false;
}

void TKvQuantizationCluster::TakeOut(const TKvQuantizationMove& AMove) {
  // The low 32 bits of the key hold the storage index.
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
  // The weight comes from the table entry, not from the move.
  const uint32_t weight = stores[size_t(store)].Weight;
  FLevelWeights[AMove.R] -= weight;
  FLevelWeights[256 + AMove.G] -= weight;
  FLevelWeights[512 + AMove.B] -= weight;
  FTotalWeight -= weight;
  MiddleValid = false;
}

void TKvQuantizationCluster::TakeIn(const TKvQuantizationMove& AMove, bool ADirect) {
  const int32_t store = int32_t(uint32_t(AMove.Key));
  const int32_t index = static_cast<int32_t>(FMembers.size());
  if (ADirect) {
    // One mover makes the moves in turn, a colour taken out before it is
    // taken in: it is a member of this place from here on.
    TKvQuantizationStore& st = Owner->FStores[size_t(store)];
    st.MemberIndex = index;
    st.Place = static_cast<int16_t>(Place);
  } else {
    // Place and MemberIndex stay as they were, because the mover of the cluster the colour leaves
    // may still read them.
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
  // The linear, sRGB byte and gray forms are set together and marked valid, so UpdateMiddle skips
  // work until membership changes.
  MiddleStd = {LinToStdByte(AColor.R), LinToStdByte(AColor.G), LinToStdByte(AColor.B)};
  MiddleGray = LinGrayOf(AColor);
  MiddleValid = true;
}

void TKvQuantizationCluster::WidenLevels(uint8_t AR, uint8_t AG, uint8_t AB) {
  const int v[3] = {AR, AG, AB};
  for (int ch = 0; ch < 3; ++ch) {
    // Only widens: the starting range 256..-1 is empty, and the first member makes it [v, v].
    // Narrowing is left to UpdateMiddle.
    FLevelLow[ch] = std::min(FLevelLow[ch], v[ch]);
    FLevelHigh[ch] = std::max(FLevelHigh[ch], v[ch]);
  }
}

void TKvQuantizationCluster::UpdateMiddle() {
  // An empty cluster returns here, before the division by its total weight.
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
    // Worked case: red weights 2 at level 10 and 1 at level 20 give (2·lin[10] + lin[20]) / 3, a
    // mean in linear light, which is then mapped into the allowed palette.
    for (int v = lo; v <= hi; ++v) sum += double(lw[v]) * lin[v];
    sums[ch] = sum;
  }
  const double dw = double(FTotalWeight);
  SetMiddle(Owner->MapToAllowed({sums[0] / dw, sums[1] / dw, sums[2] / dw}));
}

// ---------------------------------------------------------------------------
// Settings

TKvQuantizationData::~TKvQuantizationData() { Clear(); }

void TKvQuantizationData::Clear() {
  // The colours are dropped below: the clusters need not set each of their
  // members free first, which would touch every colour once more.
  FDroppingColors = true;
  // Deleting from the end needs no shifting, and with FDroppingColors set the destructors skip
  // unlinking colours that are freed next anyway.
  while (FClusterCount > 0) {
    delete FClusters[FClusterCount - 1];
    FClusters[--FClusterCount] = nullptr;
  }
  FDroppingColors = false;
  ++FTableVersion;
  FColors.clear();
  FOrderDropped = false;
  FColorStore.clear();
  FStores.clear();
  FStoreUsed = 0;
  FPositionsStale = false;
  FColorsBehind = false;
  FMoveCluster.clear();
  FAllowed = nullptr;
}

void TKvQuantizationData::Start(bool* AAbort, bool AUseGray, TKvPalette* AAllowed) {
  // Clearing first drops the colours, clusters and allowed palette of the previous run.
  Clear();
  FAbort = AAbort;
  FUseGray = AUseGray;
  FAllowed = AAllowed;
  // The middle jobs search the allowed palette at the same time.
  if (FAllowed) FAllowed->UpdateCache();
}

void TKvQuantizationData::CheckAbort() const {
  if (Aborted(FAbort)) Abort();
}

int TKvQuantizationData::AllowedIndexOf(const TKvLinRGBColor& AColor) const {
  if (!FAllowed) return -1;
  int i;
  if (FUseGray) {
    TKvColor c;
    c.Clear();
    c.InitLinRGB(AColor);
    // With gray matching, the linear colour is wrapped in a TKvColor so that the palette can
    // compare by gray.
    i = FAllowed->FindNearestByGray(c);
  } else {
    i = FAllowed->FindNearest(AColor);
  }
  // A palette that is present must yield an index, so a negative one is treated as an internal
  // error.
  if (i < 0) RaiseInternalError();
  return i;
}

TKvLinRGBColor TKvQuantizationData::MapToAllowed(const TKvLinRGBColor& AColor) const {
  const int i = AllowedIndexOf(AColor);
  // With a palette, the palette's own colour is returned, so every middle set through MapToAllowed
  // is an allowed colour.
  return i < 0 ? AColor : FAllowed->GetLinRGB(i);
}

// ---------------------------------------------------------------------------
// Colour storage

TKvQuantizationData::TColorBlock TKvQuantizationData::NewColorBlock() {
  // Blocks are freed by KvFreeLarge without destructors, so the colour type must need none; value
  // construction gives each colour its default fields.
  static_assert(std::is_trivially_destructible_v<TKvQuantizationColor>, "blocks are freed without destructors");
  void* p = KvAllocLarge(sizeof(TKvQuantizationColor) * ColorBlock);
  if (!p) throw std::bad_alloc();
  TKvQuantizationColor* block = static_cast<TKvQuantizationColor*>(p);
  std::uninitialized_value_construct_n(block, ColorBlock);
  return TColorBlock(block);
}

TKvQuantizationColor* TKvQuantizationData::NewColor() {
  // A new block is opened when there is none yet or the last one is full.
  if (FColorStore.empty() || FStoreUsed == ColorBlock) {
    FColorStore.push_back(NewColorBlock());
    FStoreUsed = 0;
  }
  TKvQuantizationColor* c = &FColorStore.back()[FStoreUsed++];
  FStores.push_back({-1, 0, -1, -1, -1});
  // For example, the fifth colour of the second block gets 4096 + 4 = 4100, which StoredColor
  // splits back into block 1, slot 4. The entry pushed above has that same index.
  c->Store = static_cast<int32_t>((FColorStore.size() - 1) * ColorBlock) + FStoreUsed - 1;
  return c;
}

TKvQuantizationColor* TKvQuantizationData::AddColor(uint8_t AR, uint8_t AG, uint8_t AB) {
  size_t lo = 0, hi = FColors.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    // Lower-bound search: lo ends at the first colour not below the key, which is either the same
    // colour or the place to insert it.
    if (StdLess(*FColors[mid], AR, AG, AB))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < FColors.size()) {
    TKvQuantizationColor* c = FColors[lo];
    if (c->R == AR && c->G == AG && c->B == AB) {
      ++c->Weight;
      return c;
    }
  }
  TKvQuantizationColor* c = NewColor();
  c->R = AR;
  c->G = AG;
  c->B = AB;
  c->Weight = 1;
  FColors.insert(FColors.begin() + static_cast<ptrdiff_t>(lo), c);
  // Every colour after the insertion point has shifted, so all recorded positions are out of date.
  FPositionsStale = true;
  return c;
}

void TKvQuantizationData::AllocateColors(size_t ACount) {
  // Ceiling division: 10000 colours need 3 blocks, and the last holds 10000 − 8192 = 1808. Zero
  // colours give no blocks and FStoreUsed 0.
  const size_t blocks = (ACount + ColorBlock - 1) / ColorBlock;
  FColorStore.resize(blocks);
  // The blocks are allocated (and first touched) on all processors.
  KvFor(int64_t(blocks), 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t k = AChunk.First; k < AChunk.End; ++k) FColorStore[size_t(k)] = NewColorBlock();
  });
  FStoreUsed = blocks == 0 ? 0 : int(ACount - (blocks - 1) * ColorBlock);
  // Both filled by MakeColor.
  FColors.resize(ACount);
  FStores.resize(ACount);
  FPositionsStale = true;
}

// ---------------------------------------------------------------------------
// Colour order

void TKvQuantizationData::RefreshPositions() {
  if (!FPositionsStale) return;
  // Once the array is dropped, the positions are the only record of the order and must not be
  // rebuilt from it.
  if (FOrderDropped) RaiseInternalError();
  // Each colour has its own entry, so the parallel writes never collide.
  KvFor(int64_t(FColors.size()), 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t i = AChunk.First; i < AChunk.End; ++i)
      FStores[size_t(FColors[size_t(i)]->Store)].Position = int32_t(i);
  });
  FPositionsStale = false;
}

void TKvQuantizationData::DropColorOrder() {
  if (FOrderDropped) return;
  // Positions are brought up to date first, since they alone will hold the order.
  RefreshPositions();
  FColors.clear();
  FColors.shrink_to_fit();
  FOrderDropped = true;
}

void TKvQuantizationData::RestoreColorOrder() {
  if (!FOrderDropped) return;
  const size_t n = FStores.size();
  FColors.resize(n);
  // The inverse of RefreshPositions; the positions must cover 0 .. n−1 exactly once.
  KvFor(int64_t(n), 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t s = AChunk.First; s < AChunk.End; ++s)
      FColors[size_t(FStores[size_t(s)].Position)] = StoredColor(int(s));
  });
  FOrderDropped = false;
}

void TKvQuantizationData::LeaveColorsBehind(const std::vector<TKvQuantizationCluster*>& APlaces) {
  // The place list is copied, so the caller's vector may change before SyncColors.
  FMoveCluster = APlaces;
  FColorsBehind = true;
}

void TKvQuantizationData::SyncColors() {
  if (!FColorsBehind) return;
  FColorsBehind = false;
  const int32_t n = static_cast<int32_t>(FStores.size());
  KvFor(n, 1, FAbort, [this](const TKvChunk& AChunk) {
    for (int64_t s = AChunk.First; s < AChunk.End; ++s) {
      const int place = FStores[size_t(s)].Place;
      // Stores whose entry names no place keep their current cluster field.
      if (place < 0) continue;
      TKvQuantizationCluster* k = FMoveCluster[size_t(place)];
      TKvQuantizationColor* c = StoredColor(int(s));
      if (c->Cluster == k) continue;
      c->Cluster = k;
    }
  });
}

// ---------------------------------------------------------------------------
// Cluster table

void TKvQuantizationData::DeleteCluster(int AIndex) {
  // The bump invalidates places cached by stages; deleting the cluster unlinks its members.
  if (AIndex < 0 || AIndex >= FClusterCount) RaiseInternalError();
  ++FTableVersion;
  delete FClusters[AIndex];
  // Later clusters shift down by one, keeping their order, so their indices change.
  for (int k = AIndex; k + 1 < FClusterCount; ++k) FClusters[k] = FClusters[k + 1];
  FClusters[--FClusterCount] = nullptr;
}

void TKvQuantizationData::RemoveEmptyClusters() {
  // Walking backwards means the shift in DeleteCluster never skips a cluster; fixed clusters stay
  // even when empty.
  for (int k = FClusterCount - 1; k >= 0; --k)
    if (!FClusters[k]->Fixed && FClusters[k]->GetCount() == 0) DeleteCluster(k);
}
