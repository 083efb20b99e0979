// Collecting the distinct colours of a picture, a palette or a histogram
// with their weights, and the storage they live in.
#include "core/KvKMeans.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "core/KvImage.h"
#include "core/KvKMeansShared.h"
#include "core/KvPaletteRGB.h"
#include "core/KvThreadJob.h"
#include "core/KvTuning.h"

using namespace KvKMeansDetail;

namespace {

inline bool StdLess(const TKvQuantizationColor& C, uint8_t R, uint8_t G, uint8_t B) {
  if (C.R != R) return C.R < R;
  if (C.G != G) return C.G < G;
  return C.B < B;
}

// The sRGB bytes of pixels AFirst..ALast as keys $RRGGBB (a packed
// picture holds them as they are); stops early when cancelled. With
// ACounts, each key's low 12 bits are counted there as well.
template <bool Count = false>
void ReadPixelKeys(const TKvImage& AImage, uint32_t* AKeys, size_t AFirst, size_t ALast, const bool* AAbort,
                   size_t* ACounts = nullptr) {
  const TKvPixel* pixels = AImage.GetData();
  const uint32_t* packed = AImage.GetPacked();
  // Polled once per stretch of 4096 pixels.
  for (size_t from = AFirst; from <= ALast; from = (from | 4095) + 1) {
    if (Aborted(AAbort)) return;
    const size_t to = std::min(ALast, from | 4095);
    if (packed) {
      for (size_t i = from; i <= to; ++i) {
        const uint32_t key = packed[i] & 0xFFFFFFu;
        AKeys[i] = key;
        if constexpr (Count) ++ACounts[key & 0xFFF];
      }
    } else {
      for (size_t i = from; i <= to; ++i) {
        const TKvStdRGBColor s = pixels[i].GetStdRGB();
        const uint32_t key = (uint32_t(s.R) << 16) | (uint32_t(s.G) << 8) | s.B;
        AKeys[i] = key;
        if constexpr (Count) ++ACounts[key & 0xFFF];
      }
    }
  }
}

// The colour collection on all processors as a whole, and each of its
// steps, measured on their own.
struct TKeyCollection {};
struct TKeyReading {};
struct TKeyCounting {};
struct TKeyScattering {};
struct TKeyRuns {};
struct TKeyColors {};

}  // namespace

// ---------------------------------------------------------------------------
// Collecting

TKvQuantization::TColorBlock TKvQuantization::NewColorBlock() {
  static_assert(std::is_trivially_destructible_v<TKvQuantizationColor>, "blocks are freed without destructors");
  void* p = KvAllocLarge(sizeof(TKvQuantizationColor) * ColorBlock);
  if (!p) throw std::bad_alloc();
  TKvQuantizationColor* block = static_cast<TKvQuantizationColor*>(p);
  std::uninitialized_value_construct_n(block, ColorBlock);
  return TColorBlock(block);
}

TKvQuantizationColor* TKvQuantization::NewColor() {
  if (FColorStore.empty() || FStoreUsed == ColorBlock) {
    FColorStore.push_back(NewColorBlock());
    FStoreUsed = 0;
  }
  TKvQuantizationColor* c = &FColorStore.back()[FStoreUsed++];
  FStores.push_back({-1, 0, -1, -1, -1});
  c->Store = static_cast<int32_t>((FColorStore.size() - 1) * ColorBlock) + FStoreUsed - 1;
  return c;
}

TKvQuantizationColor* TKvQuantization::AddColor(uint8_t AR, uint8_t AG, uint8_t AB) {
  size_t lo = 0, hi = FColors.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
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
  FPositionsStale = true;
  return c;
}

void TKvQuantization::CollectImageColors(bool* AAbort, TKvImage& AImage) {
  FAbort = AAbort;
  FPositionsStale = true;
  const size_t n = static_cast<size_t>(AImage.GetWidth()) * static_cast<size_t>(std::max(AImage.GetHeight(), 0));
  if (AImage.GetWidth() <= 0 || n == 0) return;
  // Sorting the pixels' keys and counting runs gives the same sorted colour
  // array with weights as inserting pixel by pixel, without moving the array
  // for every new colour.
  // Left unfilled: the jobs that read the pixels touch them first.
  TKvUninitVector<uint32_t> keys(n), tmp(n);
  if (n > size_t(INT32_MAX)) RaiseInternalError();
  if (FColors.empty() && ProcessorCount >= 2 && !FSingleThreaded && n >= size_t(ParallelThreshold)) {
    CollectKeys(AImage, keys, tmp);
    return;
  }
  if (ProcessorCount >= 2 && !FSingleThreaded && n >= size_t(ParallelThreshold)) {
    // Reading the pixels is a stream through the whole picture: every
    // processor takes a part, each pixel read by one job only.
    uint32_t* out = keys.data();
    const auto read = [&AImage, out, AAbort](int32_t AFirst, int32_t ALast) {
      ReadPixelKeys(AImage, out, size_t(AFirst), size_t(ALast), AAbort);
    };
    KvRunChunkJobs(static_cast<int32_t>(n), ParallelThreshold, AAbort, read);
  } else {
    ReadPixelKeys(AImage, keys.data(), 0, n - 1, AAbort);
  }
  CheckAbort();
  // Two stable 12-bit counting passes.
  for (int shift = 0; shift < 24; shift += 12) {
    std::vector<uint32_t> cnt(4097, 0);
    for (size_t i = 0; i < n; ++i) ++cnt[((keys[i] >> shift) & 0xFFF) + 1];
    for (int i = 0; i < 4096; ++i) cnt[i + 1] += cnt[i];
    for (size_t i = 0; i < n; ++i) tmp[cnt[(keys[i] >> shift) & 0xFFF]++] = keys[i];
    keys.swap(tmp);
  }
  tmp.clear();
  tmp.shrink_to_fit();
  if (FColors.empty()) {
    // The colours made in their places at once.
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) m += i == 0 || keys[i] != keys[i - 1];
    AllocateColors(m);
    int32_t idx = 0;
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && keys[j] == keys[i]) ++j;
      MakeColor(idx++, keys[i], j - i);
      i = j;
    }
    return;
  }
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    const uint8_t r = uint8_t(keys[i] >> 16), g = uint8_t(keys[i] >> 8), b = uint8_t(keys[i]);
    const uint64_t run = j - i;
    TKvQuantizationColor* c = AddColor(r, g, b);
    const uint64_t w = uint64_t(c->Weight) - 1 + run;
    c->Weight = w > UINT32_MAX ? UINT32_MAX : uint32_t(w);
    i = j;
  }
}

void TKvQuantization::AllocateColors(size_t ACount) {
  const size_t blocks = (ACount + ColorBlock - 1) / ColorBlock;
  FColorStore.resize(blocks);
  // The blocks are allocated (and first touched) on all processors.
  auto allocate = [this](int32_t AFirst, int32_t ALast) {
    for (int32_t k = AFirst; k <= ALast; ++k)
      FColorStore[size_t(k)] = NewColorBlock();
  };
  if (FSingleThreaded)
    allocate(0, int32_t(blocks) - 1);
  else
    KvRunChunkJobs(int32_t(blocks), 1, FAbort, allocate);
  FStoreUsed = blocks == 0 ? 0 : int(ACount - (blocks - 1) * ColorBlock);
  // Both filled by MakeColor.
  FColors.resize(ACount);
  FStores.resize(ACount);
  FPositionsStale = true;
}

void TKvQuantization::MakeColor(int32_t AIndex, uint32_t AKey, size_t AWeight) {
  TKvQuantizationColor* c = StoredColor(AIndex);
  c->Store = AIndex;
  c->R = uint8_t(AKey >> 16);
  c->G = uint8_t(AKey >> 8);
  c->B = uint8_t(AKey);
  c->Weight = AWeight > UINT32_MAX ? UINT32_MAX : uint32_t(AWeight);
  FColors[size_t(AIndex)] = c;
  FStores[size_t(AIndex)] = {AIndex, c->Weight, -1, -1, -1};
}

void TKvQuantization::CollectKeys(const TKvImage& AImage, TKvUninitVector<uint32_t>& AKeys,
                                  TKvUninitVector<uint32_t>& ATmp) {
  // The pixels read into keys, then the two stable 12-bit counting passes
  // of the single-threaded road, each share counting and scattering its
  // part of the keys (the parts in order, so each pass stays stable); then
  // the runs of equal keys made into colours, each part the runs that start
  // in it. The same sorted colour array with weights. Every step is cut into
  // as many shares as the work of all of them pays for: each alone is too
  // short to pay for a hand-over, not all together. The first pass's counts
  // are made as the keys are read.
  const size_t n = AKeys.size();
  const int parts = KvShareCount(int64_t(n), typeid(TKeyCollection));
  constexpr int Digits = 4096;
  auto partFirst = [n, parts](int AP) { return size_t(uint64_t(n) * uint64_t(AP) / uint64_t(parts)); };
  double work = 0;  // of all the steps, in nanoseconds
  auto shares = [&](const std::type_info& ALoop, const std::function<void(int)>& AWork) {
    KvRunShares(parts, int64_t(n), ALoop, FAbort, [&](int32_t AShare, int32_t) {
      if (partFirst(AShare) < partFirst(AShare + 1)) AWork(AShare);
    });
    CheckAbort();
    work += KvLoopRate(ALoop) * double(n);
  };
  std::vector<size_t> at(size_t(parts) * Digits);  // per part and digit: count, then place
  uint32_t* src = AKeys.data();
  uint32_t* dst = ATmp.data();
  shares(typeid(TKeyReading), [&](int p) {
    size_t* count = &at[size_t(p) * Digits];
    std::fill(count, count + Digits, size_t(0));
    ReadPixelKeys<true>(AImage, src, partFirst(p), partFirst(p + 1) - 1, FAbort, count);
  });
  for (int shift = 0; shift < 24; shift += 12) {
    if (shift > 0)
      shares(typeid(TKeyCounting), [&](int p) {
        size_t* count = &at[size_t(p) * Digits];
        std::fill(count, count + Digits, size_t(0));
        for (size_t i = partFirst(p); i < partFirst(p + 1); ++i) ++count[(src[i] >> shift) & 0xFFF];
      });
    size_t sum = 0;
    for (int d = 0; d < Digits; ++d)
      for (int p = 0; p < parts; ++p) {
        size_t& c = at[size_t(p) * Digits + size_t(d)];
        const size_t count = c;
        c = sum;
        sum += count;
      }
    shares(typeid(TKeyScattering), [&](int p) {
      size_t* place = &at[size_t(p) * Digits];
      for (size_t i = partFirst(p); i < partFirst(p + 1); ++i) dst[place[(src[i] >> shift) & 0xFFF]++] = src[i];
    });
    std::swap(src, dst);
  }
  // Two passes: the sorted keys are back in AKeys.
  const uint32_t* keys = src;
  std::vector<int32_t> colorFirst(size_t(parts) + 1, 0);
  const auto startsRun = [keys](size_t AI) { return AI == 0 || keys[AI] != keys[AI - 1]; };
  shares(typeid(TKeyRuns), [&](int p) {
    int32_t starts = 0;
    for (size_t i = partFirst(p); i < partFirst(p + 1); ++i) starts += startsRun(i);
    colorFirst[size_t(p) + 1] = starts;
  });
  for (int p = 0; p < parts; ++p) colorFirst[size_t(p) + 1] += colorFirst[size_t(p)];
  // The scratch half goes before the colours come.
  ATmp.clear();
  ATmp.shrink_to_fit();
  AllocateColors(size_t(colorFirst[size_t(parts)]));
  shares(typeid(TKeyColors), [&](int p) {
    int32_t idx = colorFirst[size_t(p)];
    const size_t end = partFirst(p + 1);
    size_t i = partFirst(p);
    while (i < end && !startsRun(i)) ++i;
    // A run that starts in the part is made whole, wherever it ends.
    while (i < end) {
      size_t j = i + 1;
      while (j < n && keys[j] == keys[i]) ++j;
      MakeColor(idx++, keys[i], j - i);
      i = j;
    }
  });
  KvNoteLoopRate(typeid(TKeyCollection), work / double(n));
}

void TKvQuantization::CollectPaletteColors(const TKvPalette256& APalette) {
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvStdRGBColor s = APalette.GetStdRGB(i);
    TKvQuantizationColor* c = AddColor(s.R, s.G, s.B);
    const int32_t u = APalette.Colors[i].UseCount;
    c->Weight = u > 0 ? uint32_t(u) : 1u;
  }
}

void TKvQuantization::CollectHistogram(bool* AAbort, const double* AHistogram, const TKvPaletteRGB& APaletteRGB) {
  FAbort = AAbort;
  const int count = APaletteRGB.GetCount();
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b) {
        const int idx = r * 1024 + g * 32 + b;
        const double w = AHistogram[idx];
        if (!(w > 0)) continue;
        CheckAbort();
        if (idx >= count) RaiseInternalError();
        const TKvStdRGBColor s = APaletteRGB.GetStdRGB(idx);
        TKvQuantizationColor* c = AddColor(s.R, s.G, s.B);
        const double rw = std::nearbyint(w);
        double nw = double(c->Weight) + rw - 1;
        if (nw > double(UINT32_MAX)) nw = double(UINT32_MAX);
        c->Weight = nw <= 0 ? 1u : uint32_t(nw);
      }
}
