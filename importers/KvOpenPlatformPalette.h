// Palette files opened as pictures: a file under a palette's own extension
// whose content one of the palette readers takes (JASC-PAL and GIMP text,
// RIFF palettes, colour tables of 768 or 772 bytes) shows its colours as a
// grid of swatches, before any reading of another machine's screen that
// only its size suggests.
#pragma once

#include <memory>
#include <vector>

#include "app/KvSourceEngines.h"

struct TKvPaletteFileEngine : TKvSourceEngineOf<TKvPaletteFileEngine> {
  // The colours of a swatch row, and a swatch's side in pixels.
  static constexpr int SwatchColumns = 16;
  static constexpr int SwatchSize = 16;

  explicit TKvPaletteFileEngine(TKvLoadSource& ASource);
  // A header (the text and RIFF formats) with the extension, or a colour
  // table's size with it; nothing for any other file.
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  // Colour i fills swatch i, row by row; the cells after the last colour
  // show colour 0. Eight bits a pixel up to 256 colours, true colour above.
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The importer classes of this unit in registration order.
const std::vector<const TKvSourceEngineClass*>& PaletteFileSourceEngineClasses();
void InitKvOpenPlatformPalette();
