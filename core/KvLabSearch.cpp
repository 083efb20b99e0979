#include "core/KvLabSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/KvColorDistance.h"

namespace {

// A least difference beyond the best found: with room for the rounding of
// both, so that a colour as near as the best is always measured.
inline bool Beyond(double ABound, double ABest) { return ABound > ABest + ABest * 1e-9 + 1e-12; }

// Each metric below gives: Diff, the difference a scan of every colour
// measures; Cmp, what a difference is in the units of the bounds; Lightness,
// the least difference of a colour dL apart in lightness (growing with |dL|);
// and Bound, the least difference of one colour. The a, b distance
// da^2 + db^2 is at most the squared change of chroma plus that of hue, and
// each metric divides the chroma and hue changes by weights of which the
// chroma's (SC) is the larger.

struct TLab {
  const TKvLinRGBColor& Q;
  double Diff(const TKvLinRGBColor& E) const { return LabSqrDist(Q, E); }
  static double Cmp(double D) { return D; }
  static double Lightness(double DL) { return DL * DL; }
  static double Bound(double DL, double AB2, double, double) { return DL * DL + AB2; }
};

struct TCIE94 {
  const TKvLinRGBColor& Q;
  double SC2;  // the square of the chroma weight of the colour searched for
  double Diff(const TKvLinRGBColor& E) const { return ColorDiffCIE94(Q, E); }
  static double Cmp(double D) { return D; }
  static double Lightness(double DL) { return DL * DL; }
  double Bound(double DL, double AB2, double, double) const { return DL * DL + AB2 / SC2; }
};

// CMC l:c = 2:1: the hue weight is the chroma weight times F T + 1 - F,
// where T is at most 0.76.
struct TCMC {
  const TKvLinRGBColor& Q;
  double TwoSL, SC2;  // of the colour searched for
  double Diff(const TKvLinRGBColor& E) const { return ColorDiffCMC(Q, E); }
  static double Cmp(double D) { return D; }
  double Lightness(double DL) const { return (DL / TwoSL) * (DL / TwoSL); }
  double Bound(double DL, double AB2, double, double) const { return Lightness(DL) + AB2 / SC2; }
};

// CIEDE2000 compares its square. The lightness weight SL is at most
// 1 + 0.015 |Lm - 50|; the rotation term takes at most |RT| / 2 < 0.8661 of
// the chroma and hue part; a', C' and the mean C' grow a by at most 1.5, and
// SH <= SC = 1 + 0.045 C'm as T is below 3.
struct TCIEDE2000 {
  const TKvLinRGBColor& Q;
  double C1;  // the chroma of the colour searched for
  double Diff(const TKvLinRGBColor& E) const { return ColorDiffCIEDE2000(Q, E); }
  static double Cmp(double D) { return D * D; }
  double Lightness(double DL) const {
    const double t = std::fabs(DL) / (1 + 0.015 * (std::fabs(Q.R - 50) + std::fabs(DL) / 2));
    return t * t;
  }
  double Bound(double DL, double AB2, double AL2, double AC2) const {
    const double SL = 1 + 0.015 * std::fabs((Q.R + AL2) / 2 - 50);
    const double SC = 1 + 0.03375 * (C1 + AC2);
    return DL * DL / (SL * SL) + 0.133 * AB2 / (SC * SC);
  }
};

double Chroma(const TKvLinRGBColor& ALab) { return std::sqrt(ALab.G * ALab.G + ALab.B * ALab.B); }

}  // namespace

TKvLabSearch::TKvLabSearch(std::vector<TKvLinRGBColor> ALabs) : FLabs(std::move(ALabs)) {
  FByLightness.reserve(FLabs.size());
  for (size_t i = 0; i < FLabs.size(); ++i) {
    const TKvLinRGBColor& c = FLabs[i];
    FByLightness.push_back({c.R, c.G, c.B, Chroma(c), static_cast<int>(i)});
  }
  std::sort(FByLightness.begin(), FByLightness.end(),
            [](const TEntry& A, const TEntry& B) { return A.L < B.L || (A.L == B.L && A.Index < B.Index); });
}

namespace {

template <class TMetric, class TEntry>
int Walk(const TMetric& AMetric, const std::vector<TEntry>& AByLightness, const std::vector<TKvLinRGBColor>& ALabs,
         int AHint) {
  const TKvLinRGBColor& q = AMetric.Q;
  double bestD = std::numeric_limits<double>::infinity();
  int best = -1;
  const auto measure = [&](int AIndex) {
    const double d = AMetric.Diff(ALabs[static_cast<size_t>(AIndex)]);
    if (d < bestD || (d == bestD && AIndex < best)) {
      bestD = d;
      best = AIndex;
    }
  };
  if (AHint >= 0 && static_cast<size_t>(AHint) < ALabs.size()) measure(AHint);
  // One colour of the walk: false once lightness alone is beyond the best.
  const auto visit = [&](const TEntry& AEntry) {
    const double dL = AEntry.L - q.R;
    const double cmp = AMetric.Cmp(bestD);
    if (Beyond(AMetric.Lightness(dL), cmp)) return false;
    if (AEntry.Index != AHint) {
      const double da = AEntry.A - q.G, db = AEntry.B - q.B;
      if (!Beyond(AMetric.Bound(dL, da * da + db * db, AEntry.L, AEntry.C), cmp)) measure(AEntry.Index);
    }
    return true;
  };
  const auto first = std::lower_bound(AByLightness.begin(), AByLightness.end(), q.R,
                                      [](const TEntry& AEntry, double AL) { return AEntry.L < AL; });
  for (auto it = first; it != AByLightness.end() && visit(*it); ++it) {
  }
  for (auto it = first; it != AByLightness.begin() && visit(*(it - 1)); --it) {
  }
  return best;
}

}  // namespace

int TKvLabSearch::FindAmongAll(TKvColorMetric AMetric, const TKvLinRGBColor& ALab) const {
  const auto diff = [&](const TKvLinRGBColor& E) {
    switch (AMetric) {
      case cmLab: return LabSqrDist(ALab, E);
      case cmCIE94: return ColorDiffCIE94(ALab, E);
      case cmCIEDE2000: return ColorDiffCIEDE2000(ALab, E);
      default: return ColorDiffCMC(ALab, E);
    }
  };
  int best = 0;
  double bestD = diff(FLabs[0]);
  for (size_t i = 1; i < FLabs.size(); ++i) {
    const double d = diff(FLabs[i]);
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

int TKvLabSearch::Find(TKvColorMetric AMetric, const TKvLinRGBColor& ALab, int AHint) const {
  if (AMetric != cmLab && AMetric != cmCIE94 && AMetric != cmCIEDE2000 && AMetric != cmCMC) RaiseInternalError();
  if (FLabs.empty()) return -1;
  // A colour that is not finite has no bounds: every colour is measured.
  if (!std::isfinite(ALab.R) || !std::isfinite(ALab.G) || !std::isfinite(ALab.B)) return FindAmongAll(AMetric, ALab);
  int found;
  switch (AMetric) {
    case cmLab: found = Walk(TLab{ALab}, FByLightness, FLabs, AHint); break;
    case cmCIE94: {
      const TKvCIE94Weights w = CIE94Weights(ALab);
      found = Walk(TCIE94{ALab, w.SC * w.SC}, FByLightness, FLabs, AHint);
      break;
    }
    case cmCIEDE2000: found = Walk(TCIEDE2000{ALab, Chroma(ALab)}, FByLightness, FLabs, AHint); break;
    default: {
      const TKvCMCWeights w = CMCWeights(ALab);
      found = Walk(TCMC{ALab, 2 * w.SL, w.SC * w.SC}, FByLightness, FLabs, AHint);
      break;
    }
  }
  // No difference was a number: as the whole scan answers then.
  return found >= 0 ? found : FindAmongAll(AMetric, ALab);
}
