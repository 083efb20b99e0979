// Importers of the BK-0011 screen files: ".bks" in its four sizes, and the
// palette-less ".pic" and ".bin" (read as BK-0010 pictures with palette 1).
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

class TKvBaseBK0010SourceEngine : public TKvSourceEngine {
public:
  using TKvSourceEngine::TKvSourceEngine;

protected:
  // The 256x256 colour screen at AOffset with palette AStoredNumber + 1.
  std::unique_ptr<TKvBitmap> DecodeColor(int AStoredNumber, int AOffset = 0);
  // The 512x256 black-and-white screen at AOffset.
  std::unique_ptr<TKvBitmap> DecodeMono(int AOffset = 0);
};

// A colour screen followed by its palette number.
struct TKvBK0010BKSSourceEngine : TKvSourceEngineOf<TKvBK0010BKSSourceEngine, TKvBaseBK0010SourceEngine> {
  explicit TKvBK0010BKSSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

private:
  int FPaletteNumber;
};

// Two colour screens followed by their palette numbers.
struct TKvBK0010BKSExSourceEngine : TKvSourceEngineOf<TKvBK0010BKSExSourceEngine, TKvBaseBK0010SourceEngine> {
  explicit TKvBK0010BKSExSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

private:
  int FPaletteA;
  int FPaletteB;
};

struct TKvBK0010BKSBWSourceEngine : TKvSourceEngineOf<TKvBK0010BKSBWSourceEngine, TKvBaseBK0010SourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvBK0010BKSBWExSourceEngine : TKvSourceEngineOf<TKvBK0010BKSBWExSourceEngine, TKvBaseBK0010SourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvBK0010PICSourceEngine : TKvSourceEngineOf<TKvBK0010PICSourceEngine, TKvBaseBK0010SourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The ".bin" files: a 4-byte header, then the screen.
struct TKvBK0010BINSourceEngine : TKvSourceEngineOf<TKvBK0010BINSourceEngine, TKvBaseBK0010SourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvBK0010BINBWSourceEngine : TKvSourceEngineOf<TKvBK0010BINBWSourceEngine, TKvBaseBK0010SourceEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return TKvBK0010BINSourceEngine::Match(ASource); }
  std::unique_ptr<TKvBitmap> Decode() override;
};

void InitKvOpenPlatformBK0010();
