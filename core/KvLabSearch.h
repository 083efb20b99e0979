// The nearest of many colours by a Lab-based colour difference (cmLab,
// cmCIE94, cmCIEDE2000, cmCMC), for a palette too large to be measured whole
// for every pixel, such as a level table of 32768 colours.
//
// The colours are kept by lightness, and a search walks away from the
// lightness of the colour searched for. Each of the four differences is at
// least a sum of the lightness and the a, b distance apart, each weighted
// by what the colour searched for (and, for CIEDE2000, the colour measured)
// allows; a colour whose least difference exceeds the best found is not
// measured, and the walk ends where lightness alone exceeds it. The answer
// is the one that measuring every colour gives: the least difference, the
// first colour on ties.
#pragma once

#include <vector>

#include "core/KvColor.h"
#include "core/KvPalette.h"

class TKvLabSearch {
public:
  // ALabs: the Lab form (L, a, b in R, G, B) of colour i at index i.
  explicit TKvLabSearch(std::vector<TKvLinRGBColor> ALabs);

  // The index of the colour nearest to ALab by AMetric (cmLab to cmCMC);
  // -1 when there is none. AHint, a colour likely to be near or -1, is
  // measured first, so that the walk skips more from the start.
  int Find(TKvColorMetric AMetric, const TKvLinRGBColor& ALab, int AHint = -1) const;

private:
  struct TEntry {
    double L, A, B, C;  // C: the chroma, sqrt(a^2 + b^2)
    int Index;
  };
  std::vector<TKvLinRGBColor> FLabs;  // by index
  std::vector<TEntry> FByLightness;   // by rising L, then index

  int FindAmongAll(TKvColorMetric AMetric, const TKvLinRGBColor& ALab) const;
};
