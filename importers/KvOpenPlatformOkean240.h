// Importers of the Okean-240 ".oks" screen files in their four sizes.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

// The colour screens end with the number of their palette.
struct TKvOkean240SourceEngine : TKvSourceEngineOf<TKvOkean240SourceEngine> {
  // Reads the palette number from the byte after the screen.
  explicit TKvOkean240SourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

private:
  // Palette number read at construction, below OkeanPaletteCount once Match has accepted the file.
  int FPaletteNumber;
};

// Two colour screens followed by their shared palette byte.
struct TKvOkean240ExSourceEngine : TKvSourceEngineOf<TKvOkean240ExSourceEngine> {
  explicit TKvOkean240ExSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

private:
  int FPaletteNumber;
};

// One monochrome screen, matched by its static Format.
struct TKvOkean240BWSourceEngine : TKvSourceEngineOf<TKvOkean240BWSourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// Two monochrome screens decoded as a gigascreen pair.
struct TKvOkean240BWExSourceEngine : TKvSourceEngineOf<TKvOkean240BWExSourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// Registers all four engines.
void InitKvOpenPlatformOkean240();
