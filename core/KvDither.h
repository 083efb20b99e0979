// Error diffusion by the dithering methods' kernels (core/KvDitherMethods.h),
// the ordered 2x2 threshold map and the nearest-colour search of a scan,
// shared by the plain scan conversions of TKvImage and by the cell-aware
// diffusion.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/KvColor.h"
#include "core/KvDitherMethods.h"

class TKvPalette256;

// Divides a product error * W by a kernel's divisor exactly as written; a
// power-of-two divisor is applied as the product with 1 / D, which gives the
// same bits and costs far less.
class TKvKernelDivisor {
public:
  explicit TKvKernelDivisor(int AD) : FD(AD), FInv(1.0 / AD), FPow2(AD > 0 && (AD & (AD - 1)) == 0) {}
  double operator()(double X) const { return FPow2 ? X * FInv : X / FD; }

private:
  double FD;
  double FInv;
  bool FPow2;
};

// Visits the taps of the method's kernel that land inside an AWidth x AHeight
// picture from (X, Y), in kernel order: AVisit(nx, ny, share), where share(e)
// is the tap's part of an error e. A method without a kernel visits nothing.
template <class TVisit>
inline void ForEachDitherTap(TKvDitherMethod AMethod, int X, int Y, int AWidth, int AHeight, TVisit&& AVisit) {
  const TKvDitherKernel* k = GetDitherKernel(AMethod);
  if (!k) return;
  const TKvKernelDivisor div(k->D);
  for (int t = 0; t < k->Count; ++t) {
    const TKvDitherTap& tap = k->Taps[t];
    const int nx = X + tap.DX, ny = Y + tap.DY;
    if (nx < 0 || nx >= AWidth || ny >= AHeight) continue;
    const double w = tap.W;
    AVisit(nx, ny, [&div, w](double e) { return div(e * w); });
  }
}

// Ordered 2x2: the method value, and the offset added to each linear channel
// before the nearest-colour search. The threshold map T = [[0, 2], [3, 1]]
// (indexed [x mod 2][y mod 2]) is centred on zero, (T - 1.5) / 4, so that a
// flat picture keeps its mean brightness.
constexpr TKvDitherMethod KvOrderedDitherMethod = dmOrdered2x2;

inline double OrderedDitherOffset(int X, int Y) {
  static constexpr double Offsets[2][2] = {{(0 - 1.5) * 0.25, (2 - 1.5) * 0.25},
                                           {(3 - 1.5) * 0.25, (1 - 1.5) * 0.25}};
  return Offsets[X & 1][Y & 1];
}

// Adds the ordered offset of column X, row Y to each linear channel of P.
inline void AddOrderedDitherOffset(TKvPixel& P, int X, int Y) {
  const double o = OrderedDitherOffset(X, Y);
  const TKvLinRGBColor v = P.GetLinRGB();
  P.SetLinRGB({v.R + o, v.G + o, v.B + o});
}

// TKvPalette256::FindNearest over the same entries (the linear-RGB metric,
// the first entry wins a tie), found by walking the entries in the order of
// their red away from the colour's red, from the answer of the colour before:
// a scan of a picture asks for near colours one after another, and an entry
// whose red alone lies farther than the best found cannot be nearer. Colours
// or entries that are not finite take the plain search.
//
// For many searches (ASearches, as many as 256 per entry or more) a grid of
// boxes 1/16 wide over -1 .. 2 in each channel keeps, per box, the entries
// that can be the nearest of some colour in it (those whose least distance
// to the box is within the least farthest distance of any entry); a colour
// in the grid then compares only its box's entries, in palette order. A box
// is made when a colour first falls in it, on whichever thread searches. A
// palette of a few entries (32 at most) is compared whole instead, all the
// entries at once, which takes less time than finding a box.
//
// What a search leaves for the next one of the same caller: the walk's
// start, and the last box searched. A scan's next colour mostly falls in the
// same box, and taking its list from the last search lets the comparisons
// start before the box of the new colour is worked out.
struct TKvNearestStart {
  int Last = 0;  // place in the entries by red of the walk's last answer
  int Box = -1;
  const double* List = nullptr;
};

class TKvNearestLinRGB {
public:
  explicit TKvNearestLinRGB(const TKvPalette256& APalette, int64_t ASearches = 0);
  int Find(const TKvLinRGBColor& AColor) { return Find(AColor, FStart); }
  // The same with the start kept by the caller, for searches on several
  // threads at once.
  int Find(const TKvLinRGBColor& AColor, TKvNearestStart& AStart) const;

private:
  struct TEntry {
    double R, G, B;
    int Index;
  };
  const TKvPalette256& FPalette;
  std::vector<TEntry> FEntries;  // by rising red, then index
  bool FFinite = true;
  TKvNearestStart FStart;
  // Per box once made: its entries by rising index, as a list: n (a
  // multiple of 8), then n reds, n greens, n blues and n indexes (the
  // entries past the last are out of reach).
  std::unique_ptr<std::atomic<const double*>[]> FBoxes;
  // The same per block of boxes, from which the boxes' lists are picked.
  std::unique_ptr<std::atomic<const double*>[]> FBlocks;
  std::vector<double> FLanes;  // all entries as a list
  mutable std::mutex FMaking;
  mutable std::vector<std::unique_ptr<double[]>> FMade;
  const double* MakeBox(int ABox) const;
  // Stores a list made for ASlot unless another thread stored one first;
  // the list in the slot.
  const double* Keep(std::atomic<const double*>& ASlot, std::unique_ptr<double[]> AList) const;
};

// The units a row must trail the row above by under the dither method
// AMethod, for units AUnitWidth pixels wide: a pixel's shares from one row
// come from at most 2 x the kernel's reach pixels past the first of them;
// the row above must have passed the last before the row below takes any
// from the first, and must write no more into a unit that the row below has
// begun. -1 when the kernel spreads backwards in a row or upwards.
int KvWavefrontLag(TKvDitherMethod AMethod, int AUnitWidth);
