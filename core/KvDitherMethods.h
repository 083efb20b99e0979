// The dithering methods: their stored values, the names the lists show and
// their error-diffusion kernels. The conversion settings hold a method and
// refuse a value that names none; core/KvDither.h spreads the errors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// DitherMethod: each value has a row, with its name and its kernel, in the
// methods' table of core/KvDitherMethods.cpp (read through KvDitherMethods()).
// A new method is a value here and a row there.
enum TKvDitherMethod : uint8_t {
  dmNone,
  dmFloydSteinberg,
  dmJarvisJudiceNinke,
  dmBurkes,
  dmSierra,
  dmTwoRowSierra,
  dmSierraLite,
  dmStucki,
  dmAtkinson,
  dmOrdered2x2
};

// The most taps a kernel has.
constexpr int KvMaxDitherTaps = 12;

// One neighbour of a kernel: dx counts in scan direction, dy downwards.
struct TKvDitherTap {
  int DX;
  int DY;
  int W;
};

// A kernel's distinct weights, and per tap the number of its weight: every
// tap of a weight gets the same share of an error, worked out once.
struct TKvKernelWeights {
  int Count = 0;
  double Weights[KvMaxDitherTaps] = {};
  int WeightOf[KvMaxDitherTaps] = {};
};

// A kernel's taps by rows, for a render that places them a row at a time
// (the cell render). A pixel's taps each reach a place of their own, and
// every place takes its shares in pixel order whatever the order of the
// places: so the taps into the pixel's own row, which the next pixels read,
// are placed pixel by pixel, and the rows below once the pixels of a row are
// done, place after place, each summing its shares of the row's pixels in
// order.
struct TKvTapRows {
  static constexpr int kMaxRows = 4;   // DY 0 .. kMaxRows - 1
  static constexpr int kMaxReach = 4;  // |DX| at most
  bool Valid = false;  // false: a kernel the rows do not describe
  int Rows = 0;        // rows 0 .. Rows - 1 below the pixel's own
  // The taps into the pixel's own row, all to its right, in kernel order.
  int SameCount = 0;
  int SameDX[KvMaxDitherTaps] = {};
  int SameWeight[KvMaxDitherTaps] = {};
  bool InSameRow[KvMaxDitherTaps] = {};  // per weight: a tap into the pixel's own row has it
  // Per row, the weight of the tap at DX (at DX + kMaxReach), -1 for none,
  // and the leftmost and rightmost taps' DX.
  int WeightAt[kMaxRows][2 * kMaxReach + 1] = {};
  int Lo[kMaxRows] = {};
  int Hi[kMaxRows] = {};
};

// An error-diffusion kernel: its taps in the order they are updated, and
// what is worked out from them once. Made by KvDitherKernel.
struct TKvDitherKernel {
  int D;      // divisor: a share is error * W / D
  int Count;  // taps in use
  TKvDitherTap Taps[KvMaxDitherTaps];
  TKvKernelWeights Weights;
  TKvTapRows Rows;
};

namespace KvDitherDetail {
constexpr TKvKernelWeights WeightsOf(const TKvDitherKernel& AKernel) {
  TKvKernelWeights w;
  for (int t = 0; t < AKernel.Count; ++t) {
    int j = 0;
    while (j < w.Count && w.Weights[j] != AKernel.Taps[t].W) ++j;
    if (j == w.Count) w.Weights[w.Count++] = AKernel.Taps[t].W;
    w.WeightOf[t] = j;
  }
  return w;
}

constexpr TKvTapRows RowsOf(const TKvDitherKernel& AKernel) {
  TKvTapRows rows;
  for (auto& row : rows.WeightAt)
    for (int& weight : row) weight = -1;
  for (int dy = 0; dy < TKvTapRows::kMaxRows; ++dy) {
    rows.Lo[dy] = TKvTapRows::kMaxReach + 1;
    rows.Hi[dy] = -TKvTapRows::kMaxReach - 1;
  }
  for (int t = 0; t < AKernel.Count; ++t) {
    const TKvDitherTap& tap = AKernel.Taps[t];
    if (tap.DY < 0 || tap.DY >= TKvTapRows::kMaxRows || tap.DX < -TKvTapRows::kMaxReach ||
        tap.DX > TKvTapRows::kMaxReach || (tap.DY == 0 && tap.DX <= 0))
      return rows;
    int& weight = rows.WeightAt[tap.DY][tap.DX + TKvTapRows::kMaxReach];
    if (weight >= 0) return rows;  // the same place twice
    const int of = AKernel.Weights.WeightOf[t];
    weight = of;
    rows.Rows = std::max(rows.Rows, tap.DY + 1);
    rows.Lo[tap.DY] = std::min(rows.Lo[tap.DY], tap.DX);
    rows.Hi[tap.DY] = std::max(rows.Hi[tap.DY], tap.DX);
    if (tap.DY == 0) {
      rows.SameDX[rows.SameCount] = tap.DX;
      rows.SameWeight[rows.SameCount] = of;
      rows.InSameRow[of] = true;
      ++rows.SameCount;
    }
  }
  rows.Valid = true;
  return rows;
}
}  // namespace KvDitherDetail

// The kernel of divisor AD and the taps ATaps, in the order they are
// updated: KvDitherKernel(16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}).
template <size_t N>
constexpr TKvDitherKernel KvDitherKernel(int AD, const TKvDitherTap (&ATaps)[N]) {
  static_assert(N > 0 && N <= KvMaxDitherTaps, "a kernel has 1 to KvMaxDitherTaps taps");
  TKvDitherKernel k{AD, static_cast<int>(N), {}, {}, {}};
  for (size_t t = 0; t < N; ++t) k.Taps[t] = ATaps[t];
  k.Weights = KvDitherDetail::WeightsOf(k);
  k.Rows = KvDitherDetail::RowsOf(k);
  return k;
}

// A dithering method: its stored value, the name the lists show (matched
// byte for byte), and its kernel, or nullptr for a method that spreads no
// error.
struct TKvDitherMethodInfo {
  TKvDitherMethod Method;
  const char* Name;
  const TKvDitherKernel* Kernel;
};

// Every dithering method, entry v for value v: the program's own in the
// order of TKvDitherMethod, then any that a TKvDitherMethodsOverride adds.
std::span<const TKvDitherMethodInfo> KvDitherMethods();

// The kernel of a dithering method; nullptr for the methods that spread
// nothing (dmNone, dmOrdered2x2) and for a value that names no method.
const TKvDitherKernel* GetDitherKernel(TKvDitherMethod AMethod);

// The weights of the method's kernel; nullptr where GetDitherKernel gives
// no kernel.
const TKvKernelWeights* GetKernelWeights(TKvDitherMethod AMethod);

// Test hook: adds one method after the last while it lives, made as the
// program's own are (a name and a kernel), and takes it away when it goes.
// Overrides nest; make and drop them only while no conversion runs.
class TKvDitherMethodsOverride {
public:
  TKvDitherMethodsOverride(const char* AName, const TKvDitherKernel* AKernel);
  ~TKvDitherMethodsOverride();
  TKvDitherMethodsOverride(const TKvDitherMethodsOverride&) = delete;
  TKvDitherMethodsOverride& operator=(const TKvDitherMethodsOverride&) = delete;
  // The value of the added method.
  TKvDitherMethod Added() const { return FAll.back().Method; }

private:
  std::span<const TKvDitherMethodInfo> FSaved;
  std::vector<TKvDitherMethodInfo> FAll;
};
