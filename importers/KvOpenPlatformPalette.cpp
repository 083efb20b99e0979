#include "importers/KvOpenPlatformPalette.h"

#include <algorithm>
#include <span>
#include <sstream>
#include <string>

#include "core/KvBitmap.h"
#include "core/KvPaletteFiles.h"

namespace {

// The extensions palette files are kept under, as the palette dialogs list
// them.
bool IsPaletteExtension(const std::string& AExt) { return AExt == ".pal" || AExt == ".act" || AExt == ".gpl"; }

// The palette in AData, read as the palette files the program opens are;
// the match flags of its kind (a header, or a colour table's size alone),
// or 0 when AData is no palette of those kinds. Pictures are left to the
// picture readers.
TKvMatchFlags ReadPaletteFile(const TKvBytes& AData, TKvPalette256& APalette) {
  if (AData.Size() < 8) return 0;
  try {
    const std::span<const uint8_t> bytes = AData.Row(0, AData.Size());
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    const uint8_t kind = DetectFileType(stream);
    const bool table = kind == kvftUnknown && (AData.Size() == 768 || AData.Size() == 772);
    if (!table && kind != kvftJASC && kind != kvftGIMP && kind != kvftRIFF) return 0;
    APalette.LoadFromStream(stream);
    if (APalette.Count < 1) return 0;
    return table ? mfSize : mfHeader;
  } catch (...) {
    return 0;
  }
}

}  // namespace

TKvPaletteFileEngine::TKvPaletteFileEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  if (!ReadPaletteFile(GetBytes(), *Palette)) RaiseCorruptData();
  const int count = Palette->Count;
  ColorCount = SwatchColumns;
  Width = SwatchSize * std::min(count, SwatchColumns);
  Height = SwatchSize * ((count + SwatchColumns - 1) / SwatchColumns);
  Bits = count <= 256 ? 8 : 24;
  Description = "Palette of " + std::to_string(count) + (count == 1 ? " color" : " colors");
}

TKvMatchFlags TKvPaletteFileEngine::Match(TKvLoadSource& ASource) {
  if (!IsPaletteExtension(ASource.GetExtension())) return 0;
  TKvPalette256 palette;
  const TKvMatchFlags f = ReadPaletteFile(ASource.GetBytes(), palette);
  return f ? f | mfExtension : 0;
}

std::unique_ptr<TKvBitmap> TKvPaletteFileEngine::Decode() {
  std::unique_ptr<TKvBitmap> bitmap;
  if (Bits == 8)
    bitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  else
    bitmap = std::make_unique<TKvBitmap24>(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const int i = (y / SwatchSize) * SwatchColumns + x / SwatchSize;
      const int entry = i < Palette->Count ? i : 0;
      if (Bits == 8) {
        bitmap->SetPixel(x, y, entry);
      } else {
        const TKvStdRGBColor c = Palette->GetStdRGB(entry);
        bitmap->SetPixel(x, y, (c.R << 16) | (c.G << 8) | c.B);
      }
    }
  return bitmap;
}

const std::vector<const TKvSourceEngineClass*>& PaletteFileSourceEngineClasses() {
  return SourceEngineClassesOf<TKvPaletteFileEngine>();
}

void InitKvOpenPlatformPalette() { RegisterSourceEngines(PaletteFileSourceEngineClasses()); }
