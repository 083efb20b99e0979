// Importers of ZX Spectrum screen files and of the two extensions' picture
// files (ZX Spectrum Next): standard, black-and-white, flash, multicolour,
// attribute-only, interlaced, tricolour and border screens. Each class
// recognises its format by exact size and extension and decodes it into an
// indexed native bitmap with its palette.
#pragma once

#include <memory>
#include <vector>

#include "app/KvSourceEngines.h"
#include "core/KvBitmap.h"

// Shared base of the ZX screen importers: keeps the file's bytes (owned by
// the load source, which outlives the engine).
class TKvZxSpectrumSourceEngine : public TKvSourceEngine {
public:
  explicit TKvZxSpectrumSourceEngine(TKvLoadSource& ASource);

  // A Timex hi-colour screen (the bitmap, then one attribute per pixel line
  // in the bitmap's row interleave, 12288 bytes) in ZX colours, its line y
  // drawn at AY + y * AYStep.
  static void DrawHiColorScreen(TKvBitmap& ABitmap, const TKvBytes& AData, int AY = 0, int AYStep = 1);

protected:
  // A Width x Height bitmap of type TBitmapT on the chosen ZX palette (built here).
  template <class TBitmapT>
  std::unique_ptr<TBitmapT> NewZxColorBitmap();
  // A 256x192 screen: the bitmap rows in screen order (ALinearRows: top to
  // bottom), then one attribute row for every 1 << AAttrShift pixel lines.
  std::unique_ptr<TKvBitmap> DecodeScreen(int AAttrShift, bool ALinearRows = false);
  // Attributes only, each giving two pixels (paper then ink), 32 per row.
  std::unique_ptr<TKvBitmap> DecodeAttributePicture();

  TKvBytes FData;  // the whole file, whose size Match checked
};

// The pictures in ZX colours: the ZX palettes are offered, the linear one
// chosen.
class TKvZxSpectrumColorSourceEngine : public TKvZxSpectrumSourceEngine {
public:
  explicit TKvZxSpectrumColorSourceEngine(TKvLoadSource& ASource);
};

// A screen in ZX colours declared by its Format alone.
template <class T>
using TKvZxSpectrumColorScreenOf = TKvSourceEngineOf<T, TKvZxSpectrumColorSourceEngine>;

// ".scr" 6144
struct TKvZxSpectrumBWEngine : TKvSourceEngineOf<TKvZxSpectrumBWEngine, TKvZxSpectrumSourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".scr" 6912
struct TKvZxSpectrumColorEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumColorEngine> {
  static const TKvSourceFormat Format;
  explicit TKvZxSpectrumColorEngine(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override { return DecodeScreen(3); }
};

// ".mlt" 12288
struct TKvZxSpectrumMulticolorMLTEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumMulticolorMLTEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override { return DecodeScreen(0); }
};

// ".mtl" 6144
struct TKvZxSpectrumMulticolorMTLEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumMulticolorMTLEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override { return DecodeAttributePicture(); }
};

// ".mc" 12288
struct TKvZxSpectrumMulticolorMCEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumMulticolorMCEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override { return DecodeScreen(0, true); }
};

// ".ifl" 9216
struct TKvZxSpectrumMulticolor2Engine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumMulticolor2Engine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override { return DecodeScreen(1); }
};

// ".afl" 3072
struct TKvZxSpectrumMulticolor2AFLEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumMulticolor2AFLEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override { return DecodeAttributePicture(); }
};

// ".lce" 13824
struct TKvZxSpectrumColorInterlacedEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumColorInterlacedEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".atr" 768
struct TKvZxSpectrumAtrEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumAtrEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".bsc" 11136
struct TKvZxSpectrumBscEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumBscEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".bmc4" 11904
struct TKvZxSpectrumBmc4Engine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumBmc4Engine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".nxi" 49664: the palette, then the pixels; 49152 under ".nxi": the pixels
// alone, shown in the Layer 2 start-up palette; fewer whole rows of 256
// under ".nxi": a slice of a picture, the rows it holds, after a palette
// block when it begins with one as this program writes it (a file cut
// short), else in the start-up palette.
struct TKvZxSpectrumNextNxiSourceEngine
    : TKvSourceEngineOf<TKvZxSpectrumNextNxiSourceEngine, TKvZxSpectrumSourceEngine> {
  static const TKvSourceFormat Format;
  explicit TKvZxSpectrumNextNxiSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
  bool HasPalette = false;  // the file begins with a palette block
};

// ".sl2" 49152
struct TKvZxSpectrumNextSl2Engine : TKvSourceEngineOf<TKvZxSpectrumNextSl2Engine, TKvZxSpectrumSourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".sxg" ZX Evolution, by header
struct TKvZxSpectrumSxgEngine : TKvSourceEngineOf<TKvZxSpectrumSxgEngine, TKvZxSpectrumSourceEngine> {
  explicit TKvZxSpectrumSxgEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".scr" 6912 read with flash cells as the mean of ink and paper; a name
// ending in ".flash.scr" ranks it first.
struct TKvZxSpectrumFlashColorEngine : TKvZxSpectrumColorScreenOf<TKvZxSpectrumFlashColorEngine> {
  static const TKvSourceFormat Format;
  explicit TKvZxSpectrumFlashColorEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".3" or ".rgb" 18432: three bitmaps, one per primary. (The converter of
// the same format is TKvZxSpectrumTricolorEngine.)
struct TKvZxSpectrumTricolorSourceEngine
    : TKvSourceEngineOf<TKvZxSpectrumTricolorSourceEngine, TKvZxSpectrumSourceEngine> {
  static const TKvSourceFormat Format;
  explicit TKvZxSpectrumTricolorSourceEngine(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
  bool IsDot3 = false;  // ".3" orders the bitmaps blue, red, green
};

// Two-frame pictures: the palette is every mixture of a frame-1 colour i with
// a frame-2 colour j (entry i * 16 + j), the second palette the 16 colours;
// the result carries the two frame bitmaps.
class TKvBaseZxSpectrumGigaEngine : public TKvZxSpectrumColorSourceEngine {
public:
  explicit TKvBaseZxSpectrumGigaEngine(TKvLoadSource& ASource);
  // Second palette: the 16 colours of the palette type; palette: their
  // mixtures by the chosen calculation.
  void BuildGigascreenPalettes();

protected:
  // A Width x Height 8-bit result over the mixtures with its two frames.
  std::unique_ptr<TKvBitmap> NewGigaBitmap(TKvBitmap*& AFrame1, TKvBitmap*& AFrame2);
};

// ".lcm" 12288: black and white, so neither palettes nor calculations are
// offered.
struct TKvZxSpectrumBWGigaEngine : TKvSourceEngineOf<TKvZxSpectrumBWGigaEngine, TKvBaseZxSpectrumGigaEngine> {
  static const TKvSourceFormat Format;
  explicit TKvZxSpectrumBWGigaEngine(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".img" 13824
struct TKvZxSpectrumGigaEngine : TKvSourceEngineOf<TKvZxSpectrumGigaEngine, TKvBaseZxSpectrumGigaEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".mg1" 19456, MGH header
struct TKvZxSpectrumGigaMG1Engine : TKvSourceEngineOf<TKvZxSpectrumGigaMG1Engine, TKvBaseZxSpectrumGigaEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".hlr" 1628, display routine
struct TKvZxSpectrumHlrEngine : TKvSourceEngineOf<TKvZxSpectrumHlrEngine, TKvBaseZxSpectrumGigaEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".stl" 3072
struct TKvZxSpectrumStlEngine : TKvSourceEngineOf<TKvZxSpectrumStlEngine, TKvBaseZxSpectrumGigaEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".bsp", "bsp" header
struct TKvZxSpectrumBspEngine : TKvSourceEngineOf<TKvZxSpectrumBspEngine, TKvBaseZxSpectrumGigaEngine> {
  static const TKvSourceFormat Format;
  explicit TKvZxSpectrumBspEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".mg8", ".mg4", ".mg2": MGH files of 8x8, 8x4 and 8x2 cells.
struct TKvZxSpectrumGigaMGEngine : TKvSourceEngineOf<TKvZxSpectrumGigaMGEngine, TKvBaseZxSpectrumGigaEngine> {
  explicit TKvZxSpectrumGigaMGEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
  int CellHeight = 8;
};

// ".ch$": a character set of 8x8 cells, black and white, in colour or in
// two frames.
struct TKvZxSpectrumChrEngine : TKvSourceEngineOf<TKvZxSpectrumChrEngine, TKvZxSpectrumSourceEngine> {
  explicit TKvZxSpectrumChrEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The importer classes of this unit in registration order.
const std::vector<const TKvSourceEngineClass*>& ZxSpectrumSourceEngineClasses();
// Unit start-up: registers the classes above, in order.
void InitKvOpenPlatformZxSpectrum();
