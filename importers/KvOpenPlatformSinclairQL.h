// The importers of Sinclair QL pictures: the 32 KB screens of mode 4 and
// mode 8 (recognised by their size) and GD2 ".pic" files (by their header).
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

// The converter's engines have the same names; this unit's classes live apart.
namespace KvOpenPlatformSinclairQL {

// The files of a screen format: its size, with its own extensions or a
// name in the machine's own manner ending in "_scr".
TKvMatchFlags MatchQLScreen(const TKvLoadSource& ASource, const TKvSourceFormat& AFormat);

// The mode a screen's bytes tell: 8 when every flash bit (the low bit of
// each pixel's pair in the first byte of a pair) is clear, as the machine's
// own viewer tests, 4 when one is set, 0 for a blank screen.
int QLScreenModeOf(const TKvBytes& AScreen);

// The screens, 128 bytes a line. The reading of the other mode than the
// screen's bytes tell counts half as plausible.
struct TKvSinclairQL4Engine : TKvSourceEngineOf<TKvSinclairQL4Engine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return MatchQLScreen(ASource, Format); }
  std::unique_ptr<TKvBitmap> Decode() override;
  double Plausibility() override;
};

struct TKvSinclairQL8Engine : TKvSourceEngineOf<TKvSinclairQL8Engine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return MatchQLScreen(ASource, Format); }
  std::unique_ptr<TKvBitmap> Decode() override;
  double Plausibility() override;
};

struct TKvSinclairQLPICEngine : TKvSourceEngineOf<TKvSinclairQLPICEngine> {
  explicit TKvSinclairQLPICEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

private:
  TKvBytes FHeader;
  TKvBytes FPixels;  // the rows, from offset 10
  int FMode;
};

}  // namespace KvOpenPlatformSinclairQL

void InitKvOpenPlatformSinclairQL();
