#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/KvCellImage.h"
#include "core/KvTuning.h"

namespace {

// Numbers of every size the shares can take and of sizes they cannot:
// doubles with random bits, a dense band of the sizes a picture's errors
// have, sizes around the least the fused form takes, whole multiples of the
// divisors, and the edges: subnormals, zeros and infinities of both signs
// and a NaN.
std::vector<double> Numerators() {
  std::mt19937_64 rng(20261213);
  std::vector<double> v;
  const size_t n = size_t{1} << 20;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bits = rng();
    double x;
    switch ((i >> 8) % 4) {  // runs of one kind, so that whole vectors are of it
      case 0:  // any finite double
        x = std::bit_cast<double>(bits);
        if (!std::isfinite(x)) x = 1.5;
        break;
      case 1:  // the sizes of the errors times a weight
        x = std::ldexp(1.0 + static_cast<double>(bits >> 12) * 0x1p-52, static_cast<int>(bits % 70) - 60);
        if (bits & 1) x = -x;
        if (bits % 11 == 0) x *= 0.0;  // no error at all
        break;
      case 2:  // from below 1e-300 to above 2^-900
        x = std::ldexp(1.0 + static_cast<double>(bits >> 12) * 0x1p-52, static_cast<int>(bits % 16) - 912);
        if (bits % 97 == 0) x = std::ldexp(x, -100);
        break;
      default:  // whole multiples of 3, 5 and 7, whose quotients are exact
        x = static_cast<double>((bits % 100000) * 105) * ((bits & 2) ? -0.25 : 1.0);
        break;
    }
    v.push_back(x);
  }
  const double edges[] = {0.0,
                          -0.0,
                          0x1p-900,
                          -0x1p-900,
                          std::nextafter(0x1p-900, 0.0),
                          0x1p1000,
                          std::nextafter(0x1p1000, 2.0 * 0x1p1000),
                          1e-300,
                          -1e-300,
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  // Each among numbers of the dense band, so that its vector fails for it
  // alone.
  for (size_t k = 0; k < std::size(edges); ++k) v[1024 * k + 300] = edges[k];
  return v;
}

TEST(KvLaneDivision, EqualsThePlainDivisionBitForBit) {
  const std::vector<double> x = Numerators();
  std::vector<int> widths;
  {
    const TKvTuningOverride widest(&TKvTuning::CellScoreLanes, 0);
    for (int w = 2; w <= TKvCellHelper::ScoreLanes(); w *= 2) widths.push_back(w);
  }
  std::vector<double> want(x.size()), got(x.size());
  for (const int d : {3, 5, 7, 12, 42, 48}) {
    for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] / d;
    for (const int width : widths) {
      const TKvTuningOverride lanes(&TKvTuning::CellScoreLanes, width);
      KvDivideInScoreLanes(x.data(), x.size(), d, got.data());
      if (std::memcmp(got.data(), want.data(), x.size() * sizeof(double)) == 0) continue;
      size_t i = 0;
      while (std::bit_cast<uint64_t>(got[i]) == std::bit_cast<uint64_t>(want[i])) ++i;
      ADD_FAILURE() << "d " << d << " width " << width << ": " << std::hexfloat << x[i] << " / d gave " << got[i]
                    << ", not " << want[i];
    }
  }
}

}  // namespace
