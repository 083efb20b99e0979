// Importers of the Scorpion GMX ".c" screen files: the 640x200 screen with
// one attribute per 8x1 cell (recognised by its size) and the 160x200
// picture of two pixels per attribute byte (recognised by its header).
#pragma once

#include <memory>
#include <vector>

#include "app/KvSourceEngines.h"

class TKvBitmap;
class TKvBitmap4;

// The 16 ZX colours of both screens, under the linear model by default.
class TKvBaseScorpionGMXEngine : public TKvSourceEngine {
public:
  explicit TKvBaseScorpionGMXEngine(TKvLoadSource& ASource);

protected:
  // A picture of the engine's size over the chosen palette.
  std::unique_ptr<TKvBitmap4> NewGmxBitmap();
};

// The pixel bytes, then their attributes.
struct TKvScorpiorGMX640Engine : TKvSourceEngineOf<TKvScorpiorGMX640Engine, TKvBaseScorpionGMXEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The rows after the header.
struct TKvScorpiorGMX160Engine : TKvSourceEngineOf<TKvScorpiorGMX160Engine, TKvBaseScorpionGMXEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

const std::vector<const TKvSourceEngineClass*>& ScorpionGMXSourceEngineClasses();
void InitKvOpenPlatformScorpionGMX();
