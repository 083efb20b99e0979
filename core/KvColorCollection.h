// The first stage of the k-means quantization: the distinct colours of a
// picture, a palette or a 15-bit histogram with their weights, made into
// the colours of the quantization's data, sorted by R, G, B.
#pragma once

#include <cstdint>

#include "core/KvQuantizationData.h"

class TKvImage;
class TKvPalette256;
class TKvPaletteRGB;

class TKvColorCollection {
public:
  explicit TKvColorCollection(TKvQuantizationData& AData) : FData(AData) {}

  // The pixels of AImage; the abort flag becomes the data's.
  void CollectImage(bool* AAbort, const TKvImage& AImage);
  // The colours of APalette, each weighing its use count (at least 1).
  void CollectPalette(const TKvPalette256& APalette);
  // AHistogram: 32 x 32 x 32 weights indexed r * 1024 + g * 32 + b, the
  // colours those of APaletteRGB at the same indices; the abort flag
  // becomes the data's.
  void CollectHistogram(bool* AAbort, const double* AHistogram, const TKvPaletteRGB& APaletteRGB);

private:
  // Makes the colours of the pixels of AImage (the colour array empty) on
  // all processors, through their keys in AKeys; ATmp is as long as AKeys
  // and freed before the colours are made.
  void CollectKeys(const TKvImage& AImage, TKvUninitVector<uint32_t>& AKeys, TKvUninitVector<uint32_t>& ATmp);
  void CollectKeysInParts(const TKvImage& AImage, TKvUninitVector<uint32_t>& AKeys, TKvUninitVector<uint32_t>& ATmp);

  TKvQuantizationData& FData;
};
