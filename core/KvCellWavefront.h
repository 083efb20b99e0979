// Attribute-cell conversions spread over the processors as a wavefront.
//
// Without the error limit at block boundaries a cell takes the deferred
// error of the cells before it in scan order before its search, so the cells
// cannot be searched ahead. But without a serpentine scan the error of a
// kernel reaches only a few pixels to the side and a few rows down: a cell
// depends on the cells before it in its own row and on the row above up to
// a fixed number of cells past its own column (the lag). The rows are
// therefore worked on by several threads at once, each row trailing the row
// above by the lag: every deferred error pixel receives its shares from the
// same cells in the same order as in the plain scan, and every cell sees the
// same pixels, so the result is the same to the last bit on any number of
// processors. (A serpentine scan starts each row where the one above ended,
// so there every cell waits for the one before.)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/KvCellImage.h"

// The rows of a wavefront: the threads take the rows in turn, and a row
// waits for the row above to be far enough ahead (in units: cells, or
// pixels). A run that fails anywhere makes every waiting row give up.
class TKvRowWavefront {
public:
  explicit TKvRowWavefront(int ARows);
  int GetRows() const { return FRows; }
  // The next row not yet taken (GetRows() once all are).
  int TakeRow() { return FNextRow.fetch_add(1); }
  // Row ARow has done AUnits more units.
  void Advance(int ARow, int AUnits);
  // Until row ARow has done AUnits units; false when the run failed.
  bool WaitFor(int ARow, int AUnits);
  void Fail();
  bool Failed() const { return FFailed.load(std::memory_order_relaxed); }

private:
  // Set in a row's count when the run failed: waiting rows give up.
  static constexpr int kFailed = 1 << 30;
  int FRows;
  std::unique_ptr<std::atomic<int>[]> FDone;  // per row: its units done
  std::atomic<int> FNextRow{0};
  std::atomic<bool> FFailed{false};
};

// The units a row must trail the row above by under the dither method
// AMethod, for units AUnitWidth pixels wide: a pixel's shares from one row
// come from at most 2 x the kernel's reach pixels past the first of them;
// the row above must have passed the last before the row below takes any
// from the first, and must write no more into a unit that the row below has
// begun. -1 when the kernel spreads backwards in a row or upwards.
int KvWavefrontLag(uint8_t AMethod, int AUnitWidth);

// A cell image whose conversion runs as a wavefront wherever the plain scan
// allows it: no limit of the error at block boundaries, no serpentine scan,
// a kernel that spreads only forward in its row and downwards, a picture
// worth it. Otherwise, and on one processor, it is TKvCellImage's
// conversion. The candidate list must not change during a conversion.
//
// The wavefront renders cells with TKvCellImage's own rendering rules (a
// subclass that overrides RenderCell must not use it), and calls the hooks
// SetCellAttr, SetTargetPixel and SetResultPixel from several threads at
// once, each for the pixels and the attribute of one cell: they must touch
// only what belongs to that cell (as a rule, cells whose width is a multiple
// of 8 on packed outputs).
class TKvWavefrontCellImage : public TKvCellImage {
public:
  using TKvCellImage::TKvCellImage;
  std::unique_ptr<TKvBitmap> Convert(bool* AAbort, TKvDestEngineOptions& AOptions, TKvDestProgress* AProgress,
                                     TKvCellScreen* ATarget) override;

private:
  friend class TKvCellWavefrontJob;
  struct TWavefront;
  void RunWavefront(TKvBitmap* AResult, TKvCellScreen* ATarget, int ALag);
  // Solves and renders the cells of row ACellY in scan order, each once the
  // row above is far enough ahead; false when the run failed elsewhere.
  bool SolveWavefrontRow(TWavefront& ARun, int ACellY, TKvCellHelper& AHelper, bool AReports);
  // Renders cell (ACellX, ACellY), ARect, with ACellPalette under
  // TKvCellImage::RenderCell's rules, without the image's present cell.
  void RenderCellAt(TWavefront& ARun, int ACellX, int ACellY, const TRect& ARect, TKvCellPalette* ACellPalette);
};
