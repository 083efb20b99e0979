// Importers of the SAM Coupé screen files of all four modes: ".ss1" to
// ".ss4" with the 41-byte palette block, the compact ".ssx", the same
// followed by per-line palette changes, the interlaced ".lce" and the raw
// 512 x 192 colour-number picture.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

namespace KvOpenPlatformSAMCoupe {

// Shared checks and palette routines of every SAM class.
class TKvSAMCoupeEngine {
public:
  // ACount colour numbers are there and none has bit 7 set.
  static bool CheckColorNumbers(const TKvBytes& AData, int ACount);
  // Checks a block's colour numbers; AStandard tells both marker copies are
  // 0, 17, 34, 127.
  static bool CheckPaletteBlock(const TKvBytes& AData, bool& AStandard);
  // ACount (< 128) change records with line <= 190, entry <= 15 and colours
  // < 128, followed by 255.
  static bool CheckLineChanges(const TKvBytes& AData, int ACount);
  // The number of change records in a file with the list at AOffset, or 0
  // when the rest is no list.
  static int LineChangeCount(TKvLoadSource& ASource, int AOffset);
  static void SetSAMPalette(TKvPalette256& APalette, const TKvBytes& AData, int ACount, bool AAppend);
  // Flags of a file whose block stands at ABlockOffset: 8, +2 for the
  // extension, +1 for the mode-4 form; 0 when the size or the block is wrong.
  // AHam asks for a change list after the block, otherwise for the closing
  // 255 as the file's last byte.
  static TKvMatchFlags MatchBlockFile(TKvLoadSource& ASource, int ABlockOffset, bool AHam, const char* AExt1,
                                      const char* AExt2);
  // Flags of a compact file: the screen and ACount colour numbers, ASize
  // bytes in all.
  static TKvMatchFlags MatchSsxFile(TKvLoadSource& ASource, int ASize, int ACount);
};

// The screen files of modes 1 to 4, in registration order: with the palette
// block (".ss1" to ".ss4"), compact (".ssx") and with per-line palette
// changes after the block.
enum TKvSAMScreenFile : uint8_t {
  sfMode1SS1,
  sfMode1SSX,
  sfMode1SS1Ham,
  sfMode2SS2,
  sfMode2SSX,
  sfMode2SS2Ham,
  sfMode3SS3,
  sfMode3SSX,
  sfMode3SS3Ham,
  sfMode4SS4,
  sfMode4SSX,
  sfMode4SS4Ham
};

// A screen file of one of those kinds: the file's bytes, whose size Match
// checked, and, in the HAM files, the number of change records.
class TKvSAMCoupeScreenEngine : public TKvSourceEngine {
public:
  TKvSAMCoupeScreenEngine(TKvLoadSource& ASource, TKvSAMScreenFile AFile);
  static TKvMatchFlags MatchFile(TKvLoadSource& ASource, TKvSAMScreenFile AFile);
  std::unique_ptr<TKvBitmap> Decode() override;
  std::unique_ptr<TKvBitmap> GridPicture() override;

private:
  TKvSAMScreenFile FFile;
  int FCount = 0;
};

template <class T, TKvSAMScreenFile AFile>
struct TKvSAMCoupeScreenOf : TKvSourceEngineOf<T, TKvSAMCoupeScreenEngine> {
  explicit TKvSAMCoupeScreenOf(TKvLoadSource& ASource)
      : TKvSourceEngineOf<T, TKvSAMCoupeScreenEngine>(ASource, AFile) {}
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return TKvSAMCoupeScreenEngine::MatchFile(ASource, AFile); }
};

// Mode 1: a ZX Spectrum screen (8 x 8 attribute cells) whose ink and paper
// pick entries of a 16-colour palette.
struct TKvSAMCoupeMode1SS1Engine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode1SS1Engine, sfMode1SS1> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode1SSXEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode1SSXEngine, sfMode1SSX> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode1SS1HamEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode1SS1HamEngine, sfMode1SS1Ham> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};

// Mode 2: a linear bitmap with one attribute byte per 8 x 1 cell.
struct TKvSAMCoupeMode2SS2Engine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode2SS2Engine, sfMode2SS2> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode2SSXEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode2SSXEngine, sfMode2SSX> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode2SS2HamEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode2SS2HamEngine, sfMode2SS2Ham> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};

// Mode 3: four colours, 512 pixels a line; mode 4: sixteen colours, 256.
struct TKvSAMCoupeMode3SS3Engine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode3SS3Engine, sfMode3SS3> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode3SSXEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode3SSXEngine, sfMode3SSX> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode3SS3HamEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode3SS3HamEngine, sfMode3SS3Ham> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode4SS4Engine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode4SS4Engine, sfMode4SS4> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeMode4SSXEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeMode4SSXEngine, sfMode4SSX> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};
struct TKvSAMCoupeModeSS4HamEngine : TKvSAMCoupeScreenOf<TKvSAMCoupeModeSS4HamEngine, sfMode4SS4Ham> {
  using TKvSAMCoupeScreenOf::TKvSAMCoupeScreenOf;
};

// Two mode-4 screen files, one after the other, shown as alternate lines.
struct TKvSAMCoupeMode4InterlacedEngine : TKvSourceEngineOf<TKvSAMCoupeMode4InterlacedEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The raw 512 x 192 picture of one colour number per pixel.
struct TKvSAMCoupeModeRAWEngine : TKvSourceEngineOf<TKvSAMCoupeModeRAWEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

}  // namespace KvOpenPlatformSAMCoupe

void InitKvOpenPlatformSAMCoupe();
