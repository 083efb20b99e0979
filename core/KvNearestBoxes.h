// What the nearest pass keeps per colour and per box of the sRGB cube, in
// the order it reads them. The pass itself is part of TKvQuantization
// (core/KvKMeans.h, core/KvNearestSearch.cpp).
#pragma once

#include <cstdint>
#include <vector>

// What the nearest pass keeps of a colour, in box order. The colours of a
// box lie grouped by the near middle they are nearest to (the box's slots,
// in slot order).
//
// Its bound, in linear distance, against the sums of the colour's slot
// (TKvQuantizationSlot) at the time of its last search, in an array beside
// this one: its key (FKeys, which the pass reads in sequence) is the gap to
// the second nearest near middle, less the bound margin, plus the slot's Sum
// then; while the key is above the slot's Sum, no near middle can have come
// as near as its own. How far the colours are from their middle is kept per
// slot only (MaxUpper), and measured again from the colours when needed.
struct TKvQuantizationHot {
  int32_t Store;  // its index in storage order
  uint8_t R, G, B, Pad;
};

// One near middle of a box, with the colours of the box nearest to it.
struct TKvQuantizationSlot {
  // Since the near list was made: Own sums the middle's moves per pass; Sum
  // sums its move plus the largest move of the other near middles.
  double Sum;
  double Own;
  double MaxUpper;  // at least the largest distance of its colours to the middle when measured, less Own then
  double MinKey;    // the least key of its colours
  int32_t Begin;    // its first hot entry; the colours run to the next slot's Begin
  int16_t Place;    // the middle's place in the pass's list
};

// A box of the sRGB cube with the colours that lie in it. Only the middles
// of its near list (its slots, by ascending place) can be the nearest of its
// colours; every other middle is at least Far away.
struct TKvQuantizationBox {
  // What every pass reads first, in one cache line.
  std::vector<TKvQuantizationSlot> Slots;
  double Far = 0;    // bound on the other middles' distance, plus the summed moves of all middles then
  double Upper = 0;  // at least the distance of every colour to its middle: the slots' MaxUpper + Own
  int32_t First = 0, Last = -1;  // its entries of the hot arrays
  bool Valid = false;
  double Lo[3] = {}, Hi[3] = {};  // linear extent of its colours
};
