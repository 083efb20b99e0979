// Median cut, which seeds the clusters, and the fixed-step sorts of the
// colours it and the split of the worst cluster use.
#include "core/KvMedianCut.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "core/KvKMeansShared.h"
#include "core/KvThreadJobLoop.h"
#include "core/KvThreadJobPieces.h"
#include "core/KvTuning.h"

using namespace KvKMeansDetail;

// ---------------------------------------------------------------------------
// Sorting

namespace {

// Sorts the colours AFirst..ALast by their values, which lie beside them
// in AValues and move with them, compared through AKeyOf: a quicksort whose
// every step is fixed (middle pivot, exchange sort for 15 colours or fewer),
// so colours of equal keys end in the same order on every run. Reading the
// keys from the values instead of the colours keeps the passes in sequence.
template <class TValue, class TKeyOf>
struct TValueSort {
  TKvQuantizationColor** Colors;
  TValue* Values;
  const TKeyOf& KeyOf;
  const bool* AbortFlag;

  void Swap(int X, int Y) const {
    if (Colors) std::swap(Colors[X], Colors[Y]);
    std::swap(Values[X], Values[Y]);
  }

  // One partition of AFirst..ALast around its middle key: the parts
  // AFirst..AJ and AI..ALast are left.
  void Partition(int AFirst, int ALast, int& AI, int& AJ) const {
    int i = AFirst, j = ALast;
    const auto pivot = KeyOf(Values[AFirst + (ALast - AFirst) / 2]);
    if (ALast - AFirst + 1 >= 3 * SwapBlock) SwapInBlocks(pivot, i, j);
    while (i <= j) {
      while (KeyOf(Values[i]) < pivot) ++i;
      while (KeyOf(Values[j]) > pivot) --j;
      if (i <= j) {
        Swap(i, j);
        ++i;
        --j;
      }
    }
    AI = i;
    AJ = j;
  }

  // Partition, compiled on its own: for the pieces of a sort, whose loops
  // around it differ from the plain sort's.
  [[gnu::noinline]] void PartitionPiece(int AFirst, int ALast, int& AI, int& AJ) const {
    Partition(AFirst, ALast, AI, AJ);
  }

  // The partition's scans swap the k-th place from the left whose key is
  // not below the pivot with the k-th from the right whose key is not above
  // it, as long as the two have not crossed; the swaps are apart, so their
  // order does not matter. Here the places are found a block at a time from
  // each end without a branch per place (the scans' branches follow the keys
  // and are mispredicted half the time), and paired in that order while the
  // blocks lie apart. AI and AJ move on to where the scans stand after the
  // last of those swaps; the scans finish from there.
  static constexpr int SwapBlock = 64;
  template <class TKey>
  void SwapInBlocks(TKey APivot, int& AI, int& AJ) const {
    uint8_t lefts[SwapBlock], rights[SwapBlock];
    int l = AI, r = AJ;  // the places not looked at yet lie in l..r
    int leftBase = 0, rightBase = 0, leftCount = 0, rightCount = 0, leftAt = 0, rightAt = 0;
    int lastLeft = -1, lastRight = -1;
    while (r - l + 1 >= 2 * SwapBlock) {
      if (leftAt == leftCount) {
        leftBase = l;
        leftAt = leftCount = 0;
        for (int t = 0; t < SwapBlock; ++t) {
          lefts[leftCount] = uint8_t(t);
          leftCount += !(KeyOf(Values[leftBase + t]) < APivot);
        }
        l += SwapBlock;
      }
      if (rightAt == rightCount) {
        rightBase = r;
        rightAt = rightCount = 0;
        for (int t = 0; t < SwapBlock; ++t) {
          rights[rightCount] = uint8_t(t);
          rightCount += !(KeyOf(Values[rightBase - t]) > APivot);
        }
        r -= SwapBlock;
      }
      const int pairs = std::min(leftCount - leftAt, rightCount - rightAt);
      for (int k = 0; k < pairs; ++k) Swap(leftBase + lefts[leftAt + k], rightBase - rights[rightAt + k]);
      if (pairs > 0) {
        leftAt += pairs;
        rightAt += pairs;
        lastLeft = leftBase + lefts[leftAt - 1];
        lastRight = rightBase - rights[rightAt - 1];
      }
    }
    if (lastLeft >= 0) {
      AI = lastLeft + 1;
      AJ = lastRight - 1;
    }
  }

  // The exchange sort of 15 places or fewer.
  void ExchangeSort(int AFirst, int ALast) const {
    int last = ALast;
    bool swapped = true;
    while (swapped && last > AFirst) {
      swapped = false;
      for (int i = AFirst; i < last; ++i) {
        if (KeyOf(Values[i + 1]) < KeyOf(Values[i])) {
          Swap(i, i + 1);
          swapped = true;
        }
      }
      --last;
    }
  }

  void Sort(int AFirst, int ALast) const {
    if (Aborted(AbortFlag)) Abort();
    if (ALast - AFirst <= 14) {
      // The exchange sort swaps only neighbours out of order, so it leaves
      // keys that compare equal in their order: each key's place is that of
      // the keys below it and of the equal keys before it. Counted without
      // a branch on the keys and all at once, not exchange by exchange; a
      // key that compares with nothing (a NaN distance) has no such place,
      // and the exchanges are made one by one.
      constexpr int Most = 15;
      const int n = ALast - AFirst + 1;
      TValue values[Most];
      TKvQuantizationColor* colors[Most];
      int place[Most];
      for (int i = 0; i < n; ++i) values[i] = Values[AFirst + i];
      if (Colors)
        for (int i = 0; i < n; ++i) colors[i] = Colors[AFirst + i];
      bool ordered = true;
      for (int i = 0; i < n; ++i) {
        const auto key = KeyOf(values[i]);
        if constexpr (std::is_floating_point_v<decltype(key)>) ordered &= !std::isnan(key);
        int p = 0;
        for (int k = 0; k < i; ++k) p += !(key < KeyOf(values[k]));
        for (int k = i + 1; k < n; ++k) p += KeyOf(values[k]) < key;
        place[i] = p;
      }
      if (!ordered) {
        ExchangeSort(AFirst, ALast);
        return;
      }
      for (int i = 0; i < n; ++i) Values[AFirst + place[i]] = values[i];
      if (Colors)
        for (int i = 0; i < n; ++i) Colors[AFirst + place[i]] = colors[i];
      return;
    }
    Loop(AFirst, ALast);
  }

  // The partitions of a sort past its size test: each left part sorted on
  // its own, the right part partitioned again.
  void Loop(int AFirst, int ALast) const {
    int first = AFirst;
    int i, j;
    do {
      Partition(first, ALast, i, j);
      if (first < j) Sort(first, j);
      first = i;
    } while (i < ALast);
  }

  // Sort and Loop for keys known to lie within ALow..AHigh. A partition
  // leaves keys up to its pivot on the left and keys from it on the right,
  // so the bounds narrow, and a part whose bounds meet holds equal keys
  // only: it is laid out at once as its partitions would leave it.
  template <class TKey>
  void SortWithin(int AFirst, int ALast, TKey ALow, TKey AHigh) const {
    if (ALow == AHigh) {
      if (ALast - AFirst > 14) LayOutEqual(AFirst, ALast);
      return;
    }
    if (ALast - AFirst <= 14) {
      Sort(AFirst, ALast);
      return;
    }
    LoopWithin(AFirst, ALast, ALow, AHigh);
  }
  template <class TKey>
  void LoopWithin(int AFirst, int ALast, TKey ALow, TKey AHigh) const {
    int first = AFirst;
    int i, j;
    while (ALow != AHigh) {
      if (Aborted(AbortFlag)) Abort();
      const TKey pivot = KeyOf(Values[first + (ALast - first) / 2]);
      Partition(first, ALast, i, j);
      if (first < j) SortWithin(first, j, ALow, pivot);
      first = i;
      ALow = pivot;
      if (i >= ALast) return;
    }
    LayOutEqual(first, ALast);
  }

  // What the partitions of Loop(AFirst, ALast) do to a part whose keys are
  // all equal. Each partition of equal keys swaps its ends inwards, which
  // reverses the part, and leaves its halves (and, of an odd count, the
  // middle in its place): the left half is sorted (partitioned again from
  // 16 places), the right half partitioned again. Here the values are read
  // back from a copy, each part by where it starts in the copy and in which
  // direction it runs.
  void LayOutEqual(int AFirst, int ALast) const {
    if (Aborted(AbortFlag)) Abort();
    const std::vector<TValue> values(Values + AFirst, Values + ALast + 1);
    std::vector<TKvQuantizationColor*> colors;
    if (Colors) colors.assign(Colors + AFirst, Colors + ALast + 1);
    LayOutLoop(AFirst, ALast, {values.data(), Colors ? colors.data() : nullptr}, 0, 1);
  }

  // The copy LayOutEqual reads from.
  struct TCopy {
    const TValue* Values;
    TKvQuantizationColor* const* Colors;
  };
  // Place AAt takes the copy's entry AFrom.
  void Put(int AAt, const TCopy& ACopy, ptrdiff_t AFrom) const {
    Values[AAt] = ACopy.Values[AFrom];
    if (Colors) Colors[AAt] = ACopy.Colors[AFrom];
  }
  // AFirst..ALast as Loop leaves equal keys, its first place reading from
  // the copy's entry AFrom, the next ones in the direction AStep.
  void LayOutLoop(int AFirst, int ALast, const TCopy& ACopy, ptrdiff_t AFrom, ptrdiff_t AStep) const {
    int first = AFirst;
    for (;;) {
      const int count = ALast - first + 1;
      AFrom += (count - 1) * AStep;
      AStep = -AStep;
      const int half = count / 2;
      const int j = first + half - 1, i = first + half + (count & 1);
      if (count & 1) Put(first + half, ACopy, AFrom + half * AStep);
      // The left half as Sort leaves it: as it stands up to 15 places.
      if (j - first <= 14) {
        for (int x = first; x <= j; ++x) Put(x, ACopy, AFrom + (x - first) * AStep);
      } else {
        LayOutLoop(first, j, ACopy, AFrom, AStep);
      }
      AFrom += (i - first) * AStep;
      first = i;
      if (first >= ALast) {
        if (first == ALast) Put(ALast, ACopy, AFrom);
        return;
      }
    }
  }
};

// What the median cut's group and the two sorts are measured as.
struct TMedianCutGroup {};
struct TMedianCutSorts {};
struct TDistanceSortPieces {};

// A part of a sort to be sorted whole (Fresh: TValueSort::Sort), or whose
// partitions go on (TValueSort::Loop) once its left parts were handed on.
struct TSortPiece {
  int First, Last;
  bool Fresh;
};

bool LargerFirst(const TSortPiece& A, const TSortPiece& B) { return A.Last - A.First > B.Last - B.First; }

// A piece's partitions, as the plain sort makes them: the left parts of
// ASmall places or more are handed on as pieces of their own, the others
// sorted here. So the pieces of a sort make the very swaps of
// TValueSort::Sort, on as many workers as the runner gives them.
template <class TValue, class TKeyOf>
void SortPiece(const TValueSort<TValue, TKeyOf>& ASort, const TSortPiece& APiece, TKvPieceSink<TSortPiece>& ASink,
               int ASmall) {
  int first = APiece.First;
  const int last = APiece.Last;
  bool fresh = APiece.Fresh;
  for (;;) {
    if (last - first < ASmall) {
      if (fresh)
        ASort.Sort(first, last);
      else
        ASort.Loop(first, last);
      return;
    }
    if (Aborted(ASort.AbortFlag)) Abort();
    int i, j;
    ASort.PartitionPiece(first, last, i, j);
    if (first < j) {
      if (j - first < ASmall)
        ASort.Sort(first, j);
      else
        ASink.Push({first, j, true});
    }
    if (i >= last) return;
    first = i;
    fresh = false;
  }
}

// Left parts of the distance sort smaller than this are sorted by the
// worker that left them.
constexpr int DistanceSortPiece = 8192;

// The byte of a packed $RRGGBB value that a median cut step sorts by.
struct TChannelKey {
  int Shift;
  // The median cut's values: the bytes in the high half.
  uint32_t operator()(uint64_t V) const { return uint32_t(V >> (32 + Shift)) & 0xFF; }
};

// The extents of the channels of median cut values, and the channel a cut
// splits: the one of the widest linear extent (green, then red, on ties).
struct TChannelExtent {
  uint32_t LoR = 255, LoG = 255, LoB = 255, HiR = 0, HiG = 0, HiB = 0;

  void Add(const uint64_t* AValues, int AFirst, int ALast) {
    for (int i = AFirst; i <= ALast; ++i) {
      const uint32_t v = uint32_t(AValues[i] >> 32);
      const uint32_t r = v >> 16, g = (v >> 8) & 0xFF, b = v & 0xFF;
      LoR = std::min(LoR, r);
      HiR = std::max(HiR, r);
      LoG = std::min(LoG, g);
      HiG = std::max(HiG, g);
      LoB = std::min(LoB, b);
      HiB = std::max(HiB, b);
    }
  }
  void Add(const TChannelExtent& A) {
    LoR = std::min(LoR, A.LoR);
    HiR = std::max(HiR, A.HiR);
    LoG = std::min(LoG, A.LoG);
    HiG = std::max(HiG, A.HiG);
    LoB = std::min(LoB, A.LoB);
    HiB = std::max(HiB, A.HiB);
  }
  // The shift of the channel to split.
  int Shift() const {
    const double* lin = LinTable();
    const double rr = lin[HiR] - lin[LoR];
    const double rg = lin[HiG] - lin[LoG];
    const double rb = lin[HiB] - lin[LoB];
    const double m = std::max(rr, std::max(rg, rb));
    return m == rg ? 8 : m == rr ? 16 : 0;
  }
  // The lowest and highest byte of the channel of shift AShift.
  void Bounds(int AShift, uint32_t& ALow, uint32_t& AHigh) const {
    ALow = AShift == 16 ? LoR : AShift == 8 ? LoG : LoB;
    AHigh = AShift == 16 ? HiR : AShift == 8 ? HiG : HiB;
  }
};

// Where the median cut splits AFirst..ALast: the shift of its channel, and
// the lowest and highest byte of that channel there.
int CutChannel(const uint64_t* AValues, int AFirst, int ALast, uint32_t& ALow, uint32_t& AHigh) {
  TChannelExtent e;
  e.Add(AValues, AFirst, ALast);
  const int shift = e.Shift();
  e.Bounds(shift, ALow, AHigh);
  return shift;
}

// A colour's sRGB bytes as $RRGGBB, the value the median cut sorts by.
inline uint32_t PackedRGB(const TKvQuantizationColor* C) {
  return (uint32_t(C->R) << 16) | (uint32_t(C->G) << 8) | C->B;
}

}  // namespace

void TKvMedianCut::SortByDistance(int AFirst, int ALast) {
  FData.CheckAbort();
  FData.MarkPositionsStale();
  if (AFirst > ALast) return;
  TKvQuantizationColor** colors = FData.GetColorArray();
  const size_t n = size_t(ALast - AFirst + 1);
  TKvUninitVector<double> values(n);
  // The colours lie in storage order, not in this one: each is fetched a
  // few places ahead.
  const auto measure = [&](int32_t AFrom, int32_t ATo) {
    constexpr int32_t Ahead = 16;
    for (int32_t i = AFrom; i <= ATo; ++i) {
      if (i + Ahead <= ATo) __builtin_prefetch(colors[AFirst + i + Ahead]);
      const TKvQuantizationColor* c = colors[AFirst + i];
      values[size_t(i)] = c->Cluster ? LinSqrDist(c->GetLinRGB(), c->Cluster->Middle) : 0.0;
    }
  };
  KvFor(int64_t(n), 1024, FData.GetAbort(),
        [&](const TKvChunk& AChunk) { measure(int32_t(AChunk.First), int32_t(AChunk.End) - 1); });
  FData.CheckAbort();
  const auto key = [](double V) { return V; };
  const TValueSort<double, decltype(key)> sort{colors, values.data() - AFirst, key, FData.GetAbort()};
  TKvLoop loop;
  loop.Count = int64_t(n);
  loop.Grain = KvTuning().SortGrain;
  loop.Abort = FData.GetAbort();
  loop.Kind = &typeid(TDistanceSortPieces);
  KvForPieces<TSortPiece>(loop, {{AFirst, ALast, true}}, LargerFirst,
                          [&sort](const TSortPiece& APiece, TKvPieceSink<TSortPiece>& ASink) {
                            SortPiece(sort, APiece, ASink, DistanceSortPiece);
                          });
}

namespace {

// A range of the median cut still to be sorted and split.
struct TCut {
  int First, Last, K;
};

// The sorts of the median cut. Which ranges the cut makes does not depend
// on the values, only on AFirst, ALast and AK, so the tree of ranges is laid
// out first; a range is sorted as soon as its places in its parent's range
// are sorted, and its sort is cut into pieces by its own partitions, each
// made exactly as the plain sort makes it. The pieces cover separate
// places, so the order in which they are done does not matter: a worker
// without pieces of its own takes the oldest of another, the largest near
// the top of the tree.
class TCutSorts {
public:
  // Called for each range left, with its index in the leaves, as soon as
  // its values are in their final places.
  using TLeafWork = std::function<void(size_t)>;

  TCutSorts(uint64_t* AValues, const bool* AAbort) : FValues(AValues), FAbort(AAbort) {}

  // Lays out the ranges of the cut; the leaves go to ALeaves in their order.
  void Plan(int AFirst, int ALast, int AK, std::vector<TCut>& ALeaves) {
    FNodes.clear();
    FLeaves = &ALeaves;
    Add(AFirst, ALast, AK, 0);
    FPending = std::make_unique<std::atomic<int>[]>(FNodes.size() * 2);
  }
  // False when the whole range is a leaf.
  bool HasSorts() const { return !FNodes.empty(); }
  // Sorts every range, the first by the channel of shift AShift, whose
  // bytes lie within ALow..AHigh there.
  void Run(int AShift, uint32_t ALow, uint32_t AHigh, const TLeafWork& ALeafWork) {
    FLeafWork = &ALeafWork;
    FNodes[0].Shift = AShift;
    Pending(0, 0).store(1, std::memory_order_relaxed);
    Pending(0, 1).store(1, std::memory_order_relaxed);
    TKvLoop loop;
    loop.Count = FNodes[0].Last - FNodes[0].First + 1;
    loop.Grain = KvTuning().SortGrain;
    loop.Abort = FAbort;
    loop.Kind = &typeid(TMedianCutSorts);
    KvForPieces<TPiece>(loop, {{0, 0, FNodes[0].First, FNodes[0].Last, true, false, ALow, AHigh}}, NearerTopFirst,
                        [this](const TPiece& APiece, TKvPieceSink<TPiece>& ASink) { Do(APiece, ASink); });
  }

private:
  // A range that is sorted and split; a child >= 0 is a range, -1 nothing,
  // -2 - L the leaf L.
  struct TNode {
    int First, Last, Depth, Shift;
    int Child[2];
  };
  // A piece of the sort of range Node: the whole sort of First..Last
  // (Fresh), or the partitions that go on in it once the left parts were
  // handed on; Start when the range's channel is still to be found. Its
  // keys lie within Low..High.
  struct TPiece {
    int Node, Depth, First, Last;
    bool Fresh, Start;
    uint32_t Low, High;
  };
  // Pieces of this size or less are done whole by the worker that takes them.
  // Each piece handed on wakes a worker: pieces of 4096 places cost more in
  // hand-overs than they gained in balance.
  static constexpr int SmallPiece = 16384;

  int Add(int AFirst, int ALast, int AK, int ADepth) {
    if (AFirst > ALast) return -1;
    if (AK <= 1 || AFirst == ALast) {
      FLeaves->push_back({AFirst, ALast, AK});
      return -1 - int(FLeaves->size());
    }
    const int node = int(FNodes.size());
    FNodes.push_back({AFirst, ALast, ADepth, 0, {-1, -1}});
    const int mid = AFirst + (ALast - AFirst) / 2;
    const int left = Add(AFirst, mid, AK / 2, ADepth + 1);
    const int right = Add(mid + 1, ALast, AK - AK / 2, ADepth + 1);
    FNodes[size_t(node)].Child[0] = left;
    FNodes[size_t(node)].Child[1] = right;
    return node;
  }

  // Oldest pieces nearest the top of the tree first, then the largest.
  static bool NearerTopFirst(const TPiece& A, const TPiece& B) {
    return A.Depth < B.Depth || (A.Depth == B.Depth && A.Last - A.First > B.Last - B.First);
  }

  void Do(const TPiece& APiece, TKvPieceSink<TPiece>& ASink) {
    TNode& node = FNodes[size_t(APiece.Node)];
    uint32_t low = APiece.Low, high = APiece.High;
    if (APiece.Start) node.Shift = CutChannel(FValues, node.First, node.Last, low, high);
    const TChannelKey key{node.Shift};
    const TValueSort<uint64_t, TChannelKey> sort{nullptr, FValues, key, FAbort};
    int first = APiece.First, last = APiece.Last;
    bool fresh = APiece.Fresh;
    for (;;) {
      if (Aborted(FAbort)) Abort();
      if (last - first < SmallPiece || low == high) {
        if (fresh)
          sort.SortWithin(first, last, low, high);
        else
          sort.LoopWithin(first, last, low, high);
        break;
      }
      // A sort of more than 15 colours starts as the partitions do: the
      // left part is sorted on its own, the right part partitioned again.
      int i, j;
      const uint32_t pivot = key(FValues[first + (last - first) / 2]);
      sort.PartitionPiece(first, last, i, j);
      const bool left = first < j, right = i < last;
      if (left && right) {
        Recount(ASink, APiece.Node, first, last, first, j, i, last);
        ASink.Push({APiece.Node, APiece.Depth, first, j, true, false, low, pivot});
      } else if (left) {
        Recount(ASink, APiece.Node, first, last, first, j, 0, -1);
        last = j;
        high = pivot;
        fresh = true;
        continue;
      } else if (!right) {
        break;
      }
      if (!left) Recount(ASink, APiece.Node, first, last, i, last, 0, -1);
      first = i;
      low = pivot;
      fresh = false;
    }
    Recount(ASink, APiece.Node, first, last, 0, -1, 0, -1);
  }

  // The pieces of range ANode's sort that still cover its half ASide (0
  // left, 1 right): when none is left, the half is sorted.
  std::atomic<int>& Pending(int ANode, int ASide) { return FPending[size_t(ANode) * 2 + size_t(ASide)]; }

  // Whether AFirst..ALast covers half ASide of ANode.
  int Covers(const TNode& ANode, int ASide, int AFirst, int ALast) const {
    if (AFirst > ALast) return 0;
    const int mid = ANode.First + (ANode.Last - ANode.First) / 2;
    return ASide == 0 ? AFirst <= mid : ALast > mid;
  }

  // The piece AFirst..ALast of range ANode has become the pieces A and B
  // (empty when first > last, the places between them being final): the
  // counts of each half are raised for the new pieces before they fall for
  // the old one, and a half no piece covers any more goes on to its child.
  void Recount(TKvPieceSink<TPiece>& ASink, int ANode, int AFirst, int ALast, int AFirstA, int ALastA, int AFirstB,
               int ALastB) {
    const TNode& node = FNodes[size_t(ANode)];
    int change[2];
    for (int side = 0; side < 2; ++side) {
      change[side] = Covers(node, side, AFirstA, ALastA) + Covers(node, side, AFirstB, ALastB) -
                     Covers(node, side, AFirst, ALast);
      if (change[side] > 0) Pending(ANode, side).fetch_add(change[side], std::memory_order_relaxed);
    }
    for (int side = 0; side < 2; ++side)
      if (change[side] < 0 && Pending(ANode, side).fetch_sub(1, std::memory_order_acq_rel) == 1)
        Sorted(ASink, node.Child[side]);
  }

  // Half AChild of a range is sorted: a range is sorted next, a leaf's
  // colours follow.
  void Sorted(TKvPieceSink<TPiece>& ASink, int AChild) {
    if (AChild >= 0) {
      const TNode& c = FNodes[size_t(AChild)];
      Pending(AChild, 0).store(1, std::memory_order_relaxed);
      Pending(AChild, 1).store(1, std::memory_order_relaxed);
      ASink.Push({AChild, c.Depth, c.First, c.Last, true, true, 0, 0});
    } else if (AChild <= -2) {
      (*FLeafWork)(size_t(-2 - AChild));
    }
  }

  uint64_t* FValues;
  const bool* FAbort;
  std::vector<TCut>* FLeaves = nullptr;
  const TLeafWork* FLeafWork = nullptr;
  std::vector<TNode> FNodes;
  std::unique_ptr<std::atomic<int>[]> FPending;  // per range and half: pieces not ended
};

}  // namespace

void TKvMedianCut::Cut(int AFirst, int ALast, int AK) {
  FData.CheckAbort();
  if (AFirst > ALast) return;
  // The sorts and the steps around them run as one group: a team stands by
  // for them when the cut is worth it, from two sort grains of colours on.
  TKvLoopGroup group;
  group.Kind = &typeid(TMedianCutGroup);
  group.Items = ALast - AFirst + 1;
  group.MinItems = 2 * KvTuning().SortGrain;
  group.UnmeasuredItems = UnmeasuredTeamColors;
  group.Abort = FData.GetAbort();
  KvRunGroup(group, [&] { CutColors(AFirst, ALast, AK); });
}

void TKvMedianCut::CutColors(int AFirst, int ALast, int AK) {
  // The cut sorts each colour's bytes ($RRGGBB, high half) with its place
  // in the range (low half); the colours follow once, gathered range by
  // range into the sorted values themselves (each place's value makes way
  // for its colour), which go back at the end, and the clusters are made in
  // the order of their ranges, as a depth-first cut makes them.
  const size_t n = size_t(ALast - AFirst + 1);
  // Runs AWork(from, end, worker) over parts of 0 .. n-1.
  auto spread = [&](const auto& AWork) {
    KvFor(int64_t(n), 1, FData.GetAbort(),
          [&](const TKvChunk& AChunk) { AWork(size_t(AChunk.First), size_t(AChunk.End), AChunk.Worker); });
  };
  TKvUninitVector<uint64_t> cut(n);
  constexpr int GatherAhead = 16;
  TKvQuantizationColor** colors = FData.GetColorArray() + AFirst;
  // The extents of the whole range come with the values, per worker.
  TKvPerWorker<TChannelExtent> extents;
  spread([&](size_t AFrom, size_t AEnd, int AWorker) {
    for (size_t i = AFrom; i < AEnd; ++i) cut[i] = (uint64_t(PackedRGB(colors[i])) << 32) | uint32_t(i);
    extents[AWorker].Add(cut.data(), int(AFrom), int(AEnd) - 1);
  });
  FData.MarkPositionsStale();
  std::vector<TCut> leaves;
  // Place i takes the colour of place cut[i]; the loads of a gather do not
  // wait for one another, and the places read, anywhere in the array, are
  // fetched a few ahead.
  auto gather = [&](const TCut& AC) {
    const int last = AC.Last - AFirst;
    for (int i = AC.First - AFirst; i <= last; ++i) {
      if (i + GatherAhead <= last) __builtin_prefetch(&colors[uint32_t(cut[size_t(i + GatherAhead)])]);
      cut[size_t(i)] = uint64_t(reinterpret_cast<uintptr_t>(colors[uint32_t(cut[size_t(i)])]));
    }
  };
  const auto sorted = [&cut](size_t AI) { return reinterpret_cast<TKvQuantizationColor*>(uintptr_t(cut[AI])); };
  auto fill = [&](TKvQuantizationCluster* AK, const TCut& AC) {
    // With room for the passes' moves too: a list made to fit doubles at
    // the first colour that comes in, and the blocks left behind raised the
    // 2048x2048 road's resident peak by 8 MB.
    AK->ReserveMembers((AK->GetCount() + AC.Last - AC.First + 1) * 3 / 2);
    // The colours and their table entries lie in storage order, not in this
    // one: each colour is fetched some places ahead, its entry half as many.
    const int last = AC.Last - AFirst;
    const TKvQuantizationStore* stores = FData.GetStores().data();
    for (int i = AC.First - AFirst; i <= last; ++i) {
      if (i + GatherAhead <= last) __builtin_prefetch(sorted(size_t(i + GatherAhead)));
      if (i + GatherAhead / 2 <= last) __builtin_prefetch(&stores[size_t(sorted(size_t(i + GatherAhead / 2))->Store)]);
      TKvQuantizationColor* color = sorted(size_t(i));
      if (!color->Cluster) AK->AddColor(color);
    }
  };
  // One cluster at a time, each taken out again when it stays empty.
  auto fillInTurn = [&] {
    for (const TCut& c : leaves) {
      auto* k = new TKvQuantizationCluster(&FData);
      fill(k, c);
      if (k->GetCount() == 0) {
        // The new cluster is the last of the table.
        FData.DeleteCluster(FData.GetClusterCount() - 1);
      }
    }
  };
  TCutSorts sorts(cut.data() - AFirst, FData.GetAbort());
  sorts.Plan(AFirst, ALast, AK, leaves);
  // The ranges are apart and so are their clusters: when the table has room
  // for all, they are made first, in order, filled as their ranges are
  // sorted, and the empty ones taken out again, which leaves the table as
  // one cluster at a time would.
  const bool early = FData.GetClusterCount() + int(leaves.size()) <= TKvQuantizationData::MaxClusters;
  const int base = FData.GetClusterCount();
  if (early)
    for (size_t l = 0; l < leaves.size(); ++l) new TKvQuantizationCluster(&FData);
  const TCutSorts::TLeafWork leafWork = [&](size_t l) {
    gather(leaves[l]);
    if (early) fill(FData.GetCluster(base + int(l)), leaves[l]);
  };
  if (sorts.HasSorts()) {
    TChannelExtent extent;
    for (const auto& part : extents.GetItems())
      if (part) extent.Add(*part);
    const int shift = extent.Shift();
    uint32_t low, high;
    extent.Bounds(shift, low, high);
    sorts.Run(shift, low, high, leafWork);
  } else {
    leafWork(0);
  }
  spread([&](size_t AFrom, size_t AEnd, int) {
    for (size_t i = AFrom; i < AEnd; ++i) colors[i] = sorted(i);
  });
  if (!early) {
    fillInTurn();
    return;
  }
  for (int k = FData.GetClusterCount() - 1; k >= base; --k)
    if (FData.GetCluster(k)->GetCount() == 0) FData.DeleteCluster(k);
}
