// The SCREEN 10 working image: YJK with even Y only, and with palette
// pixels ("YJK+YAE"): a pixel may show one of 16 palette colours instead,
// the palette chosen over passes from the errors of the pass before. The
// group search it shares is TKvYJKBaseImage's (platforms/KvMSXYJKImage.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/KvPalette.h"
#include "platforms/KvMSXYJKImage.h"

// Even Y only; with ConvertYJKYAE a pixel may instead show one of 16
// palette colours (odd stored values).
class TKvYJKYAEImage : public TKvYJKBaseImage {
public:
  TKvYJKYAEImage(TBitmap32& ABitmap);
  std::unique_ptr<TKvBitmap24> ConvertYJK(bool* AAbort, TKvDestProgress* AProgress, TKvDestEngineOptions& AOptions,
                                          TKvBitmapData* ATarget);
  // Leaves the chosen palette colours (at most 16) in the options' result
  // palette.
  std::unique_ptr<TKvBitmap24> ConvertYJKYAE(bool* AAbort, TKvDestProgress* AProgress,
                                             TKvDestEngineOptions& AOptions, TKvBitmapData* ATarget);

  std::unique_ptr<TKvPaletteRGB> V9958;
  TKvPalette256 YAEPalette;
  std::vector<double> Histogram;  // 32 x 32 x 32 weights, R * 1024 + G * 32 + B

protected:
  void FormulaLevels(int AY, int AK, int AJ, int& AR, int& AG, int& AB) const override;

private:
  // The YAE value of a pixel under (K, J) and its error; AYJKErr: the error
  // of its best even Y.
  void BestYAE(const TBestY& AY, int ANearest, double ANearestDist, int& AValue, double& AErr,
               double& AYJKErr) const;
  // The row routine of a palette pass.
  void ConvertYJKYAERows(int AFirst, int ALast, TKvYJKWorker& AWorker);
  // The palette passes search only the pairs of a group that some palette
  // could make its choice: those that no pair of an earlier tie-break with
  // no greater error on every pixel outdoes (with any palette such a pair
  // has no greater error and no more palette pixels). Per row, its groups'
  // pairs with every pixel's best Y under them and its colour's levels (its
  // error is worked out again from them, the same sum as the search's), and
  // the groups (one more entry at the end, where the last group's pairs end).
  struct TFrontPair {
    int8_t K, J;
    uint8_t Levels[4][3];
    uint16_t Candidates;  // each pixel's candidate (Y / YStep, below 16) in 4 bits, pixel 0 lowest
  };
  // Per group: where its pairs start, the pair it chooses when no pixel
  // takes a palette colour, and per pixel a float at least its greatest
  // error under the pairs (a palette colour no nearer than that can never
  // be chosen, whatever the pair).
  struct TFrontGroup {
    int32_t Start;
    int32_t Plain;
    float MaxErr[4];
  };
  std::vector<std::vector<TFrontPair>> FFronts;
  std::vector<std::vector<TFrontGroup>> FFrontFirst;
  std::atomic<int64_t> FFrontRoom{0};  // bytes of the budget left
  // The row routine of the fronts, which adds the plain weights.
  void BuildFrontRows(int AFirst, int ALast, TKvYJKWorker& AWorker);
  // A pair of a group with every pixel's best Y under it and that Y's error.
  struct TScoredPair {
    int Size, K, J;
    double Err[4];
    int Y[4];
  };
  // Every pair of group AGroup of row ARow scored (APairs) and their order
  // by tie-break (AOrder).
  void ScoreGroupPairs(TKvYJKWorker& AWorker, int AGroup, int ARow, const TKvYJKWindow* ATable,
                       std::vector<TScoredPair>& APairs, std::vector<int>& AOrder) const;
  // Appends to AFront the pairs no pair kept before outdoes, in tie-break
  // order, and sets AGroup's plain choice and greatest errors (AKept: room).
  void KeepGroupFront(const std::vector<TScoredPair>& APairs, const std::vector<int>& AOrder,
                      std::vector<const TScoredPair*>& AKept, std::vector<TFrontPair>& AFront,
                      TFrontGroup& AGroup) const;
  // Takes a row's fronts out of the budget; past it the row keeps nothing.
  void ChargeFrontRoom(std::vector<TFrontPair>& AFront, std::vector<TFrontGroup>& AStarts);
  // A group of a palette pass: its pixels' 15-bit colours, their window and
  // each pixel's nearest palette colour (-1: none) with its squared distance.
  struct TYAEGroup {
    int Idx[4], First[4], KMin, KMax, JMin, JMax;
    int Nearest[4];
    double NearestDist[4];
  };
  // The pair a palette pass chooses for a group so far: the least error;
  // among equal errors the fewest palette pixels, then the smallest
  // |K| + |J|, then the first pair in K, J order.
  struct TYAEChoice {
    bool Found = false;
    double Err = 0;
    int N = 0, Size = 0, K = 0, J = 0;
    TBestY Chosen[4] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  };
  // Without ATable the window is left out (0 wide).
  TYAEGroup LoadYAEGroup(int AGroup, int ARow, const TKvYJKWindow* ATable) const;
  // The search over the kept pairs AFront[AGroup.Start ..) of a group.
  void SearchFront(const TYAEGroup& AGroup, const std::vector<TFrontPair>& AFront,
                   const std::vector<TFrontGroup>& AStarts, int AGroupIndex, TYAEChoice& AChoice) const;
  // The search over every pair of the group's window.
  void SearchEveryPair(TKvYJKWorker& AWorker, const TYAEGroup& AGroup, TYAEChoice& AChoice) const;
  // The chosen pair and values kept, with AAddSums each pixel's error added
  // to AWorker's weights.
  void StoreYAEGroup(TKvYJKWorker& AWorker, int AGroupIndex, int ARow, const TYAEGroup& AGroup,
                     const TYAEChoice& AChoice, bool AAddSums);
  // What the last palette pass chose per group, row by row: only the last
  // pass's choice reaches the screen and the preview, so they are written
  // once, after the passes, from these.
  struct TChosenGroup {
    uint8_t Values[4];
    int8_t K, J;
  };
  std::vector<TChosenGroup> FChosen;
  // The chosen groups of the rows shown with APalette, the last pass's.
  void WriteChosenRows(int AFirst, int ALast, const TKvPalette& APalette);
  // What ConvertYJKYAE frees on the way out, finished or raised.
  void EndYJKYAE();
  // FNearest and FNearestDist of the colours AColors under YAEPalette (its
  // cache made).
  void FindNearestColors(const std::vector<uint16_t>& AColors);
  // Per 15-bit colour of the picture, its nearest colour of the pass's
  // palette and the squared distance to it.
  std::vector<int8_t> FNearest;
  std::vector<double> FNearestDist;
  // The weights of a pass in fixed point, added up by the passes' workers.
  static constexpr double kHistogramScale = 65536.0;
  std::vector<int64_t> FHistogramSums;
  // A group whose pixels no palette colour can take (see SearchFront) makes
  // the same choice and adds the same weights in every pass: the weights of
  // every group of the rows with fronts under its plain pair, added up once
  // when the fronts are made. A pass starts from them, and a group that is
  // not plain in it takes its plain weights out again.
  std::vector<int64_t> FPlainSums;
  // The error of 15-bit colour AIndex shown as the levels ALevels, the same
  // sum as GroupBestY's.
  double FrontErr(int AIndex, const uint8_t* ALevels) const;
  // Whether group AGroup (its pixels' colours AIdx) keeps its plain pair in
  // this pass.
  bool PlainInPass(const TFrontGroup& AGroup, const int (&AIdx)[4]) const;
  // Adds the weights of AGroup's plain pair, times ASign, to AWorker's.
  void AddPlainSums(TKvYJKWorker& AWorker, const TFrontPair& APlain, const int (&AIdx)[4], int ASign) const;
  void GroupIndexes(int AGroup, int ARow, int (&AIdx)[4]) const;
};
