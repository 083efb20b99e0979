// The YJK working images of the MSX2+ and V9990 converters. Four
// neighbouring pixels share one J and one K; each picture is first dithered
// to 15-bit colour, then every group is solved for the pair of least error.
// The passes over the rows are spread by TKvYJKPasses
// (platforms/KvMSXYJKPasses.h); the images with palette pixels are
// TKvYJKYAEImage (platforms/KvMSXYAEImage.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/KvBitmap.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvImage.h"
#include "core/KvPaletteRGB.h"
#include "platforms/KvMSXYJKPasses.h"

class TKvDestProgress;

// The J and K bounds over all (Y, J, K) that reproduce one 15-bit colour
// exactly (K: the value of group bytes 0 and 1, J: of bytes 2 and 3). A
// colour that nothing reproduces has the window of a reproducible colour at
// the least squared distance of the 5-bit components.
struct TKvYJKWindow {
  int8_t JMin, JMax, KMin, KMax;
};
// 32768 entries each, indexed R * 1024 + G * 32 + B (5-bit components).
const TKvYJKWindow* YJKWindows();      // YJK, Y 0..31
const TKvYJKWindow* YJKEvenWindows();  // YJK, even Y only
const TKvYJKWindow* YUVWindows();      // YUV, Y 0..31

// What the three images share: the 15-bit dither and the group search. The
// formula is the subclass's.
class TKvYJKBaseImage : public TKvImage {
public:
  using TKvImage::TKvImage;

  TKvColor EdgeColor{};  // group pixels beyond the right edge
  bool* Abort = nullptr;
  TKvDestProgress* Progress = nullptr;
  std::unique_ptr<TKvBitmap24> Result;
  TKvBitmapData* Target = nullptr;       // not owned
  std::unique_ptr<TKvPaletteRGB> Levels;  // ptRGB555, during a conversion

protected:
  // The 15-bit colour of every Y under one (K, J), Y ascending: the same for
  // the four pixels of a group.
  struct TCandidates {
    int Count;
    int Index[32];
  };
  void FillCandidates(int AK, int AJ, TCandidates& ACandidates) const;
  // The best Y (the smallest on ties) of a pixel of 15-bit colour AIndex
  // among the candidates, and its squared linear distance.
  struct TBestY {
    int Y;
    double Err;
  };
  // What the group searches read, made once per formula and kept: per
  // (K, J) the levels of the colours its Y values give, and per channel the
  // squared linear distances of two levels.
  struct TGroupTables {
    // A pair's candidates by rising Y, whose levels never fall as Y rises;
    // and per channel and level v of a pixel, the last candidate whose
    // level is at most v (-1 when none) and the first whose level is at
    // least v (Count when none).
    struct TLevels {
      uint8_t R[32], G[32], B[32];
      int8_t AtMost[3][32];
      int8_t AtLeast[3][32];
    };
    int Count = 0;              // Y values of a pair
    TLevels Pairs[64 * 64];     // K, then J, each from -32
    bool Separable = false;     // every 15-bit colour is the three levels' values
    double Squares[3][32][32];  // channel, level of the pixel, level of the candidate
  };
  std::shared_ptr<const TGroupTables> FGroupTables;
  // The best Y of 15-bit colour AIndex among the candidates of (AK, AJ),
  // through AWorker's cache.
  TBestY GroupBestY(TKvYJKWorker& AWorker, int AIndex, int AK, int AJ) const {
    TKvBestYCache& cache = AWorker.Cache();
    const uint32_t key = TKvBestYCache::KeyOf(AIndex, AK, AJ);
    TKvBestYCache::TEntry& e = cache.Slot(key);
    if (e.Key != key) {
      const TBestY y = SearchBestY(AIndex, AK, AJ);
      e = {key, y.Y, y.Err};
    }
    return {e.Y, e.Err};
  }
  // GroupBestY without a cache.
  TBestY SearchBestY(int AIndex, int AK, int AJ) const;
  // Calls ATry(K, J) for every pair of AIndexes' window, the likeliest
  // winners first: APrevious (the last group's pair) and (0, 0), which
  // shows black, white and the grays of flat areas exactly. The searches
  // keep the least (error, tie-break) whatever the order. AMaxSize() is
  // the greatest |K| + |J| a pair not tried yet may have and still win (the
  // tie-break ranks the smaller sizes first, so once a pair reproduces the
  // group exactly, every larger pair loses); the pairs beyond it are left out.
  template <class TTry, class TMaxSize>
  static void ForEachPair(int AKMin, int AKMax, int AJMin, int AJMax, int APreviousK, int APreviousJ, TTry&& ATry,
                          TMaxSize&& AMaxSize);
  // The row routine of the formulas without palette pixels.
  void ConvertPlainRows(int AFirst, int ALast, TKvYJKWorker& AWorker, const TKvYJKWindow* ATable,
                        uint32_t (*APreview)(int, int, int));
  virtual void FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const = 0;
  // Y runs over 0..31 in steps of YStep.
  int YStep = 1;

  // Steps before the passes: edge colour, fixes, levels, result, the
  // passes' workers.
  void BeginConversion(bool* AAbort, TKvDestProgress* AProgress, TKvDestEngineOptions& AOptions,
                       TKvBitmapData* ATarget);
  // Pass 1, every pixel to its nearest 15-bit colour with the error
  // diffused, and pass 2, ARows(first, last, worker) on each run of rows as
  // soon as it is dithered (a row's groups read that row's colours alone).
  template <class TRows>
  void DitherAndRun(const TKvDestEngineOptions& AOptions, TRows&& ARows) {
    FIndexes.assign(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), 0);
    FPasses->RunDithered([&](int ARow) { DitherRow(ARow, AOptions); }, ARows);
    SetMirror(false);
  }
  void EndConversion();
  // The conversions of one group pass: both passes, over ATable's windows
  // with APreview's colours, and the result.
  std::unique_ptr<TKvBitmap24> ConvertOnePass(bool* AAbort, TKvDestProgress* AProgress,
                                              TKvDestEngineOptions& AOptions, TKvBitmapData* ATarget,
                                              const TKvYJKWindow* ATable, uint32_t (*APreview)(int, int, int));
  // The 15-bit colours of group AGroup of row ARow (EdgeColor beyond the width)
  // and the union of their windows.
  void LoadGroup(int AGroup, int ARow, const TKvYJKWindow* ATable, int (&AIndexes)[4], int& AKMin, int& AKMax,
                 int& AJMin, int& AJMax) const;
  // The group's four bytes and preview colours written for the pixels
  // inside the picture.
  void StoreGroup(int AGroup, int ARow, const int (&AValues)[4], int AK, int AJ, const uint32_t (&AColors)[4]);

  // Per pixel of a group, the first pixel of the group with its colour: its
  // error under a pair is worked out once.
  static void SameColors(const int (&AIndexes)[4], int (&AFirst)[4]) {
    for (int i = 0; i < 4; ++i) {
      AFirst[i] = i;
      for (int p = 0; p < i; ++p)
        if (AIndexes[p] == AIndexes[i]) {
          AFirst[i] = p;
          break;
        }
    }
  }

  std::vector<uint16_t> FIndexes;            // the 15-bit colour of every pixel after pass 1
  std::vector<TKvLinRGBColor> FLevelColors;  // Levels' linear colours by 15-bit index
  int FEdgeIndex = 0;
  std::unique_ptr<TKvYJKPasses> FPasses;  // during a conversion

private:
  // Row ARow of pass 1; the rows are dithered one after the other, in order.
  void DitherRow(int ARow, const TKvDestEngineOptions& AOptions);
  // The group tables of the image's formula and Y step.
  void FindGroupTables();
};

template <class TTry, class TMaxSize>
void TKvYJKBaseImage::ForEachPair(int AKMin, int AKMax, int AJMin, int AJMax, int APreviousK, int APreviousJ,
                                  TTry&& ATry, TMaxSize&& AMaxSize) {
  auto inside = [&](int k, int j) { return k >= AKMin && k <= AKMax && j >= AJMin && j <= AJMax; };
  const bool previous = inside(APreviousK, APreviousJ);
  const bool zero = !(APreviousK == 0 && APreviousJ == 0) && inside(0, 0);
  if (previous) ATry(APreviousK, APreviousJ);
  if (zero) ATry(0, 0);
  for (int k = AKMin; k <= AKMax; ++k) {
    // Flat areas reproduced exactly leave few pairs, or none, to try.
    const int room = AMaxSize() - std::abs(k);
    if (room < 0) {
      if (k >= 0) break;
      continue;
    }
    const int jLast = std::min(AJMax, room);
    for (int j = std::max(AJMin, -room); j <= jLast; ++j) {
      if ((previous && k == APreviousK && j == APreviousJ) || (zero && k == 0 && j == 0)) continue;
      ATry(k, j);
    }
  }
}

// Y 0..31 with the YJK formula.
class TKvYJKImage : public TKvYJKBaseImage {
public:
  using TKvYJKBaseImage::TKvYJKBaseImage;
  // ATarget: an 8-bit buffer of the image's size. Returns the preview.
  std::unique_ptr<TKvBitmap24> Convert(bool* AAbort, TKvDestProgress* AProgress, TKvDestEngineOptions& AOptions,
                                       TKvBitmapData* ATarget);

protected:
  void FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const override;
};

// The YUV formula: K goes to blue, J to red.
class TKvYUVImage : public TKvYJKImage {
public:
  using TKvYJKImage::TKvYJKImage;
  std::unique_ptr<TKvBitmap24> Convert(bool* AAbort, TKvDestProgress* AProgress, TKvDestEngineOptions& AOptions,
                                       TKvBitmapData* ATarget);

protected:
  void FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const override;
};
