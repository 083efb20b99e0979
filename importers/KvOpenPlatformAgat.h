// Importers of the Agat ".fil" screen files: full files, whose trailer names
// the screen mode and palette kind, and short files (header and data only),
// whose mode follows from the data length alone.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"
#include "platforms/KvPlatformAgat.h"

class TKvAgatBaseSourceEngine : public TKvSourceEngine {
public:
  using TKvSourceEngine::TKvSourceEngine;
  std::unique_ptr<TKvBitmap> Decode() override;

protected:
  // The kind -1 stands for a file that does not state it.
  void Setup(int AMode, int AKind, TKvPixelAspect APixelAspect);

  TKvBytes FData;     // the screen data (file offset 44)
  TKvBytes FTrailer;  // full files only
  bool HAM = false;
  int FMode = 0;

private:
  void BuildColorPalette(int ACount);
};

struct TKvAgatSourceEngine : TKvSourceEngineOf<TKvAgatSourceEngine, TKvAgatBaseSourceEngine> {
  explicit TKvAgatSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
};

// The probe of a short file of data length ALength.
TKvMatchFlags AgatMatchShortFile(TKvLoadSource& ASource, int ALength);

// A short file of the data length LENGTH read as mode MODE.
template <class T, int LENGTH, int MODE, TKvPixelAspect ASPECT>
struct TKvAgatSourceFixedEngine : TKvSourceEngineOf<T, TKvAgatBaseSourceEngine> {
  explicit TKvAgatSourceFixedEngine(TKvLoadSource& ASource) : TKvSourceEngineOf<T, TKvAgatBaseSourceEngine>(ASource) {
    if (!Match(ASource)) RaiseBadHeader();
    this->FData = ASource.GetBytes().Sub(AgatFilHeaderSize, LENGTH);
    this->Setup(MODE, -1, ASPECT);
  }
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return AgatMatchShortFile(ASource, LENGTH); }
};

struct TKvAgatSource64x64x4Engine : TKvAgatSourceFixedEngine<TKvAgatSource64x64x4Engine, 2048, 64, pa1_0p75> {
  using TKvAgatSourceFixedEngine::TKvAgatSourceFixedEngine;
};
struct TKvAgatSource128x128x4Engine : TKvAgatSourceFixedEngine<TKvAgatSource128x128x4Engine, 8192, 80, pa1_0p75> {
  using TKvAgatSourceFixedEngine::TKvAgatSourceFixedEngine;
};
struct TKvAgatSource128x256x4Engine : TKvAgatSourceFixedEngine<TKvAgatSource128x256x4Engine, 16384, 128, pa8_3> {
  using TKvAgatSourceFixedEngine::TKvAgatSourceFixedEngine;
};
struct TKvAgatSource256x256x1Engine : TKvAgatSourceFixedEngine<TKvAgatSource256x256x1Engine, 8192, 16, pa1_0p75> {
  using TKvAgatSourceFixedEngine::TKvAgatSourceFixedEngine;
};
struct TKvAgatSource256x256x2Engine : TKvAgatSourceFixedEngine<TKvAgatSource256x256x2Engine, 16384, 96, pa1_0p75> {
  using TKvAgatSourceFixedEngine::TKvAgatSourceFixedEngine;
};
struct TKvAgatSource512x256x1Engine : TKvAgatSourceFixedEngine<TKvAgatSource512x256x1Engine, 16384, 112, pa2_3> {
  using TKvAgatSourceFixedEngine::TKvAgatSourceFixedEngine;
};

void InitKvOpenPlatformAgat();
