// Collecting the distinct colours of a picture, a palette or a histogram
// with their weights, into the quantization's colour store.
#include "core/KvColorCollection.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "core/KvImage.h"
#include "core/KvKMeansShared.h"
#include "core/KvPaletteRGB.h"
#include "core/KvThreadJobLoop.h"

using namespace KvKMeansDetail;

namespace {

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

// The steps of the colour collection, measured as one group.
struct TKeyCollection {};

// Pixels from which a collection not measured yet runs on a team.
constexpr int64_t UnmeasuredTeamPixels = int64_t{1} << 20;

}  // namespace

void TKvColorCollection::CollectImage(bool* AAbort, const TKvImage& AImage) {
  FData.SetAbort(AAbort);
  FData.MarkPositionsStale();
  const size_t n = static_cast<size_t>(AImage.GetWidth()) * static_cast<size_t>(std::max(AImage.GetHeight(), 0));
  if (AImage.GetWidth() <= 0 || n == 0) return;
  // Sorting the pixels' keys and counting runs gives the same sorted colour
  // array with weights as inserting pixel by pixel, without moving the array
  // for every new colour.
  // Left unfilled: the jobs that read the pixels touch them first.
  TKvUninitVector<uint32_t> keys(n), tmp(n);
  if (n > size_t(INT32_MAX)) RaiseInternalError();
  if (FData.GetColorCount() == 0) {
    CollectKeys(AImage, keys, tmp);
    return;
  }
  // Reading the pixels is a stream through the whole picture: each pixel
  // is read by one worker only.
  KvFor(int64_t(n), ParallelThreshold, AAbort, [&](const TKvChunk& AChunk) {
    ReadPixelKeys(AImage, keys.data(), size_t(AChunk.First), size_t(AChunk.End) - 1, AAbort);
  });
  FData.CheckAbort();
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
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    const uint8_t r = uint8_t(keys[i] >> 16), g = uint8_t(keys[i] >> 8), b = uint8_t(keys[i]);
    const uint64_t run = j - i;
    TKvQuantizationColor* c = FData.AddColor(r, g, b);
    const uint64_t w = uint64_t(c->Weight) - 1 + run;
    c->Weight = w > UINT32_MAX ? UINT32_MAX : uint32_t(w);
    i = j;
  }
}

void TKvColorCollection::CollectKeys(const TKvImage& AImage, TKvUninitVector<uint32_t>& AKeys,
                                  TKvUninitVector<uint32_t>& ATmp) {
  // The pixels read into keys, then two stable 12-bit counting passes, each
  // part of the keys counted and scattered by a worker of its own (the
  // parts in order, so each pass stays stable); then the runs of equal keys
  // made into colours, each part the runs that start in it. The steps run
  // as one group: each alone is too short to pay for a hand-over, not all
  // together. The first pass's counts are made as the keys are read.
  TKvLoopGroup group;
  group.Kind = &typeid(TKeyCollection);
  group.Items = int64_t(AKeys.size());
  group.MinItems = ParallelThreshold;
  group.UnmeasuredItems = UnmeasuredTeamPixels;
  group.Abort = FData.GetAbort();
  KvRunGroup(group, [&] { CollectKeysInParts(AImage, AKeys, ATmp); });
}

void TKvColorCollection::CollectKeysInParts(const TKvImage& AImage, TKvUninitVector<uint32_t>& AKeys,
                                         TKvUninitVector<uint32_t>& ATmp) {
  const size_t n = AKeys.size();
  TKvLoop loop;
  loop.Count = int64_t(n);
  loop.Abort = FData.GetAbort();
  loop.Parts = KvLoopWorkers(loop, typeid(TKeyCollection));
  const int parts = loop.Parts;
  constexpr int Digits = 4096;
  // Runs AWork(part, first, end) for each part that holds keys.
  const auto inParts = [&](const auto& AWork) {
    KvFor(loop, [&](const TKvChunk& APart) {
      if (APart.First < APart.End) AWork(APart.Index, size_t(APart.First), size_t(APart.End));
    });
    FData.CheckAbort();
  };
  std::vector<size_t> at(size_t(parts) * Digits);  // per part and digit: count, then place
  uint32_t* src = AKeys.data();
  uint32_t* dst = ATmp.data();
  inParts([&](int p, size_t AFirst, size_t AEnd) {
    size_t* count = &at[size_t(p) * Digits];
    std::fill(count, count + Digits, size_t(0));
    ReadPixelKeys<true>(AImage, src, AFirst, AEnd - 1, FData.GetAbort(), count);
  });
  for (int shift = 0; shift < 24; shift += 12) {
    if (shift > 0)
      inParts([&](int p, size_t AFirst, size_t AEnd) {
        size_t* count = &at[size_t(p) * Digits];
        std::fill(count, count + Digits, size_t(0));
        for (size_t i = AFirst; i < AEnd; ++i) ++count[(src[i] >> shift) & 0xFFF];
      });
    size_t sum = 0;
    for (int d = 0; d < Digits; ++d)
      for (int p = 0; p < parts; ++p) {
        size_t& c = at[size_t(p) * Digits + size_t(d)];
        const size_t count = c;
        c = sum;
        sum += count;
      }
    inParts([&](int p, size_t AFirst, size_t AEnd) {
      size_t* place = &at[size_t(p) * Digits];
      for (size_t i = AFirst; i < AEnd; ++i) dst[place[(src[i] >> shift) & 0xFFF]++] = src[i];
    });
    std::swap(src, dst);
  }
  // Two passes: the sorted keys are back in AKeys.
  const uint32_t* keys = src;
  std::vector<int32_t> colorFirst(size_t(parts) + 1, 0);
  const auto startsRun = [keys](size_t AI) { return AI == 0 || keys[AI] != keys[AI - 1]; };
  inParts([&](int p, size_t AFirst, size_t AEnd) {
    int32_t starts = 0;
    for (size_t i = AFirst; i < AEnd; ++i) starts += startsRun(i);
    colorFirst[size_t(p) + 1] = starts;
  });
  for (int p = 0; p < parts; ++p) colorFirst[size_t(p) + 1] += colorFirst[size_t(p)];
  // The scratch half goes before the colours come.
  ATmp.clear();
  ATmp.shrink_to_fit();
  FData.AllocateColors(size_t(colorFirst[size_t(parts)]));
  inParts([&](int p, size_t AFirst, size_t AEnd) {
    int32_t idx = colorFirst[size_t(p)];
    size_t i = AFirst;
    while (i < AEnd && !startsRun(i)) ++i;
    // A run that starts in the part is made whole, wherever it ends.
    while (i < AEnd) {
      size_t j = i + 1;
      while (j < n && keys[j] == keys[i]) ++j;
      FData.MakeColor(idx++, keys[i], j - i);
      i = j;
    }
  });
}

void TKvColorCollection::CollectPalette(const TKvPalette256& APalette) {
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvStdRGBColor s = APalette.GetStdRGB(i);
    TKvQuantizationColor* c = FData.AddColor(s.R, s.G, s.B);
    const int32_t u = APalette.Colors[i].UseCount;
    c->Weight = u > 0 ? uint32_t(u) : 1u;
  }
}

void TKvColorCollection::CollectHistogram(bool* AAbort, const double* AHistogram, const TKvPaletteRGB& APaletteRGB) {
  FData.SetAbort(AAbort);
  const int count = APaletteRGB.GetCount();
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b) {
        const int idx = r * 1024 + g * 32 + b;
        const double w = AHistogram[idx];
        if (!(w > 0)) continue;
        FData.CheckAbort();
        if (idx >= count) RaiseInternalError();
        const TKvStdRGBColor s = APaletteRGB.GetStdRGB(idx);
        TKvQuantizationColor* c = FData.AddColor(s.R, s.G, s.B);
        const double rw = std::nearbyint(w);
        double nw = double(c->Weight) + rw - 1;
        if (nw > double(UINT32_MAX)) nw = double(UINT32_MAX);
        c->Weight = nw <= 0 ? 1u : uint32_t(nw);
      }
}
