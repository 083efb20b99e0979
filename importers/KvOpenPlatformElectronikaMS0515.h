// Importers of the Elektronika MS 0515 "scr" screens: every 16000-byte file
// is offered as the 320 x 200 colour screen and as the 640 x 200 black and
// white one.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

// The importers' own classes, scoped by their unit (the converter unit has a
// class of the same name).
namespace KvOpenPlatformElectronikaMS0515 {

// Both readings weigh their pictures on the grid of a byte's 8 pixels: in
// the colour screen a cell with the colours of its attribute byte.
struct TKvMS0515Engine : TKvSourceEngineOf<TKvMS0515Engine> {
  static const TKvSourceFormat Format;
  explicit TKvMS0515Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
    GridPeriod = 8;
    GridCells = true;
    GridCellWidth = 8;
    GridCellHeight = 1;
  }
  std::unique_ptr<TKvBitmap> Decode() override;
  // A file whose every attribute byte is as this program's colour screen
  // writes it reads as a clear picture here, so it opens in colour before
  // the black and white reading of the same bytes; one whose attribute bytes
  // are pixels (AttributesLikePixels) cannot be a picture here.
  double Plausibility() override;
  // Every attribute byte has bit 7 clear and a paper no higher than its ink:
  // the converter lists each cell's pair of colours that way round, in every
  // palette mode (the black and white one leaves 0x47 everywhere).
  static bool IsWrittenColorScreen(const TKvBytes& AData);
  // The bytes at odd places occur as the bytes at even places do: the
  // shares of each value among both differ by at most
  // MaxAttributesLikePixels in all. So they do in every black and white
  // screen, whose neighbouring bytes are columns of one picture; a colour
  // screen's odd bytes are attributes, whose values occur in shares of their
  // own beside the pixel bytes, whatever wrote it.
  static bool AttributesLikePixels(const TKvBytes& AData);
  static constexpr double MaxAttributesLikePixels = 0.2;
};

struct TKvMS0515BWEngine : TKvSourceEngineOf<TKvMS0515BWEngine> {
  static const TKvSourceFormat Format;
  explicit TKvMS0515BWEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) { GridPeriod = 8; }
  std::unique_ptr<TKvBitmap> Decode() override;
};

}  // namespace KvOpenPlatformElectronikaMS0515

void InitKvOpenPlatformElectronikaMS0515();
