// What the stages of the k-means quantization share: the distinct colours
// with their weights (their storage, the array in which the stages order
// them and the table entries the passes read instead of the colours), the
// cluster table, and the settings every stage reads (the abort flag, the
// allowed palette and how colours are mapped into it).
//
// One object owns all of it; each stage (core/KvColorCollection.h,
// core/KvMedianCut.h, core/KvNearestSearch.h, core/KvKMeansPasses.h,
// core/KvBoundedQuantization.h) receives it by reference and keeps its own
// state to itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/KvColor.h"
#include "core/KvPalette.h"
#include "rtl/KvLargeBlocks.h"
#include "rtl/KvSysUtils.h"

class TKvQuantizationData;
class TKvQuantizationCluster;

template <class T>
using TKvUninitVector = std::vector<T, TKvUninitAllocator<T>>;

// One distinct colour of the source with its weight (pixel count). Its
// owner is the data that stores it.
class TKvQuantizationColor {
public:
  // Ordered by size: 24 bytes, and there is one per distinct colour.
  TKvQuantizationCluster* Cluster = nullptr;
  uint32_t Weight = 0;
  int32_t Store = -1;  // index in the owner's storage order
  uint8_t R = 0, G = 0, B = 0;

  // The non-excluded cluster of the owner's table whose middle is nearest
  // (first on ties); nullptr when there is none. The passes keep what they
  // found in their own tables, not in the colour.
  TKvQuantizationCluster* FindNearestCluster(const TKvQuantizationData& AOwner) const;
  // Its linear colour.
  TKvLinRGBColor GetLinRGB() const;
};

// A colour that changes cluster in a pass: its position in the colour array
// (high half of Key) and storage index, the places of its cluster and of the
// one it goes to (From -1: none in the list), and its bytes; its weight is
// read from the owner's table entry (TKvQuantizationStore). 16 bytes, and
// the first passes move most colours.
struct TKvQuantizationMove {
  uint64_t Key;
  int16_t From, To;
  uint8_t R, G, B, Pad;
};
// A pass's move lists grow to a large share of the colours; as large blocks
// they find their pages mapped again in the next quantization.
using TKvQuantizationMoves = std::vector<TKvQuantizationMove, TKvLargeAllocator<TKvQuantizationMove>>;

// One palette colour in the making.
class TKvQuantizationCluster {
public:
  // Appends itself to the owner's cluster table ("Internal error" when the
  // table is full).
  explicit TKvQuantizationCluster(TKvQuantizationData* AOwner);
  // Members are left without a cluster.
  ~TKvQuantizationCluster();
  TKvQuantizationCluster(const TKvQuantizationCluster&) = delete;
  TKvQuantizationCluster& operator=(const TKvQuantizationCluster&) = delete;

  TKvQuantizationColor* GetColor(int AIndex) const;
  int GetCount() const { return static_cast<int>(FMembers.size()); }
  // The members' storage indices in their order, which the sums over the
  // members follow.
  const std::vector<int32_t>& GetMembers() const { return FMembers; }
  void AddColor(TKvQuantizationColor* AColor);
  void RemoveColor(TKvQuantizationColor* AColor);
  // Room for ACount members in all, for a cluster about to take them.
  void ReserveMembers(int ACount) { FMembers.reserve(static_cast<size_t>(ACount)); }
  // The member list and weights of AddColor and RemoveColor alone, for moves
  // that set the colours' own fields later.
  void AddMember(int32_t AStore, uint32_t AWeight, uint8_t AR, uint8_t AG, uint8_t AB);
  void RemoveMember(int32_t AStore, uint32_t AWeight, uint8_t AR, uint8_t AG, uint8_t AB);
  // The member list and weights of a move made by the nearest search's
  // parallel moves, where each cluster is handled by one worker: the colour
  // itself is left for later, and a colour moved in this pass keeps its
  // place in its table entry's Position (those that were members already:
  // in its MemberIndex), or, where one mover makes every move (ADirect), in
  // its MemberIndex at once.
  void TakeOut(const TKvQuantizationMove& AMove);
  void TakeIn(const TKvQuantizationMove& AMove, bool ADirect);
  // Weighted mean of the members mapped into the allowed palette; nothing
  // for a fixed or empty cluster or one whose middle is valid.
  void UpdateMiddle();
  // Sets the middle from a linear colour: sRGB bytes and gray follow.
  void SetMiddle(const TKvLinRGBColor& AColor);

  TKvQuantizationData* Owner;
  bool Fixed = false;
  bool MiddleValid = false;
  bool Excluded = false;
  TKvLinRGBColor Middle;
  TKvStdRGBColor MiddleStd;
  double MiddleGray = 0;
  // Its place in the nearest search's list of middles (-1: not in it).
  int32_t Place = -1;

private:
  // The members' storage indices; the owner keeps each one's place here.
  std::vector<int32_t> FMembers;
  // The members' weights per sRGB level of each channel (R, G, B, 256
  // each). Kept exactly on every add and remove, so a middle costs 768
  // products whatever the member count, and its sums do not depend on the
  // order of the members.
  std::vector<uint64_t> FLevelWeights;
  uint64_t FTotalWeight = 0;
  // Per channel, a range of levels outside which every weight is zero:
  // widened as members come, narrowed by UpdateMiddle, which sums only
  // the range (the zero terms it leaves out add nothing).
  int FLevelLow[3] = {256, 256, 256};
  int FLevelHigh[3] = {-1, -1, -1};
  void WidenLevels(uint8_t AR, uint8_t AG, uint8_t AB);
};

// What the passes keep of a colour, by storage index, where the nearest
// search and the moves read it instead of the colour itself.
struct TKvQuantizationStore {
  // In the colour array. While the parallel moves run, a colour that moves
  // keeps its place in its new cluster's member list here instead (its
  // MemberIndex is still read by the mover of the cluster it leaves); the
  // position comes back from the move's key.
  int32_t Position;
  uint32_t Weight;
  int32_t MemberIndex;  // place in its cluster's member list (-1: none)
  int16_t Place;        // of its cluster in the pass's list (-1: none)
  int16_t Nearest;      // the place its last search found
};

class TKvQuantizationData {
public:
  static constexpr int MaxClusters = 768;

  TKvQuantizationData() = default;
  ~TKvQuantizationData();
  TKvQuantizationData(const TKvQuantizationData&) = delete;
  TKvQuantizationData& operator=(const TKvQuantizationData&) = delete;

  // Empties it for a run with these settings; the allowed palette (when
  // there is one) outlives the run.
  void Start(bool* AAbort, bool AUseGray, TKvPalette* AAllowed);
  // Drops the clusters and the colours, and forgets the allowed palette.
  void Clear();

  bool* GetAbort() const { return FAbort; }
  void SetAbort(bool* AAbort) { FAbort = AAbort; }
  // Raises the silent abort when the flag is set.
  void CheckAbort() const;
  TKvPalette* GetAllowed() const { return FAllowed; }
  // The allowed colour nearest AColor (by gray with UseGray), AColor itself
  // without an allowed palette.
  TKvLinRGBColor MapToAllowed(const TKvLinRGBColor& AColor) const;
  // Its index in the allowed palette; -1 without one.
  int AllowedIndexOf(const TKvLinRGBColor& AColor) const;

  // Colours, in the order of the colour array (sorted by R, G, B while
  // collecting), and by storage index.
  int GetColorCount() const { return static_cast<int>(FStores.size()); }
  TKvQuantizationColor* GetColor(int AIndex) const { return FColors[static_cast<size_t>(AIndex)]; }
  TKvQuantizationColor* StoredColor(int AIndex) const {
    return &FColorStore[size_t(AIndex) / ColorBlock][size_t(AIndex) % ColorBlock];
  }
  // The colour array itself, for the stages that reorder it; whoever does
  // so calls MarkPositionsStale.
  TKvQuantizationColor** GetColorArray() { return FColors.data(); }
  // The table entries, by storage index.
  TKvUninitVector<TKvQuantizationStore>& GetStores() { return FStores; }
  const TKvUninitVector<TKvQuantizationStore>& GetStores() const { return FStores; }
  // The colour AR, AG, AB one pixel heavier, or a new colour of weight 1 in
  // its sorted place.
  TKvQuantizationColor* AddColor(uint8_t AR, uint8_t AG, uint8_t AB);
  // Storage, table entries and colour array for ACount colours, made next
  // by MakeColor at the indices 0 .. ACount-1 (the colour array empty).
  void AllocateColors(size_t ACount);
  // Inline: the collection makes every colour through it.
  void MakeColor(int32_t AIndex, uint32_t AKey, size_t AWeight) {
    TKvQuantizationColor* c = StoredColor(AIndex);
    c->Store = AIndex;
    c->R = uint8_t(AKey >> 16);
    c->G = uint8_t(AKey >> 8);
    c->B = uint8_t(AKey);
    c->Weight = AWeight > UINT32_MAX ? UINT32_MAX : uint32_t(AWeight);
    FColors[size_t(AIndex)] = c;
    FStores[size_t(AIndex)] = {AIndex, c->Weight, -1, -1, -1};
  }

  // The table entries' positions no longer follow the colour array.
  void MarkPositionsStale() { FPositionsStale = true; }
  void RefreshPositions();
  // The passes of the k-means run without the colour array, whose order
  // the table entries' positions hold meanwhile: their own buffers for
  // every colour come on top of what the colours take. RestoreColorOrder
  // makes the array again (at once when it is there).
  void DropColorOrder();
  void RestoreColorOrder();

  // The moves leave the colours' cluster fields behind the table entries'
  // places; SyncColors sets them from the clusters of those places in
  // APlaces, before anything reads them.
  void LeaveColorsBehind(const std::vector<TKvQuantizationCluster*>& APlaces);
  void SyncColors();

  // The cluster table.
  int GetClusterCount() const { return FClusterCount; }
  TKvQuantizationCluster* GetCluster(int AIndex) const { return FClusters[static_cast<size_t>(AIndex)]; }
  void DeleteCluster(int AIndex);
  void RemoveEmptyClusters();
  // Changes whenever a cluster joins or leaves the table: what a stage
  // found about the places of the clusters holds only while it stays.
  uint64_t GetTableVersion() const { return FTableVersion; }

private:
  friend class TKvQuantizationCluster;

  static constexpr int ColorBlock = 4096;
  // A block of ColorBlock colours (96 KB), a large block so that its pages
  // stay mapped for the next quantization whichever thread made it.
  struct TFreeColorBlock {
    void operator()(TKvQuantizationColor* P) const noexcept { KvFreeLarge(P); }
  };
  using TColorBlock = std::unique_ptr<TKvQuantizationColor[], TFreeColorBlock>;
  static TColorBlock NewColorBlock();
  TKvQuantizationColor* NewColor();

  bool* FAbort = nullptr;
  TKvPalette* FAllowed = nullptr;
  bool FUseGray = false;

  TKvUninitVector<TKvQuantizationColor*> FColors;
  std::vector<TColorBlock> FColorStore;
  int FStoreUsed = 0;  // used entries of the last block
  TKvUninitVector<TKvQuantizationStore> FStores;
  bool FPositionsStale = false;
  bool FOrderDropped = false;
  std::vector<TKvQuantizationCluster*> FMoveCluster;
  bool FColorsBehind = false;

  int FClusterCount = 0;
  TKvQuantizationCluster* FClusters[MaxClusters] = {};
  uint64_t FTableVersion = 0;
  // While Clear deletes the clusters before dropping the colours.
  bool FDroppingColors = false;
};
