// The importers of BBC Micro screen dumps of modes 0, 1, 2, 4 and 5,
// recognised by their exact size.
#pragma once

#include <memory>
#include <vector>

#include "app/KvSourceEngines.h"

// The converter's engines have the same names; this unit's classes live apart.
namespace KvOpenPlatformBBCMicro {

// Shared reading of one mode's dump.
class TKvBBCMicroEngine : public TKvSourceEngine {
public:
  TKvBBCMicroEngine(TKvLoadSource& ASource, int AMode);
  std::unique_ptr<TKvBitmap> Decode() override;
  // Mode 2 shows every pixel's flashing bit too, as colours of their own.
  std::unique_ptr<TKvBitmap> GridPicture() override;
  static TKvMatchFlags MatchMode(TKvLoadSource& ASource, int AMode);

private:
  // The picture over APalette; mode 2 with AFlashing: each pixel's fourth
  // bit, which the machine shows as flashing, adds 8 to its colour number.
  std::unique_ptr<TKvBitmap> DecodeOver(TKvPalette256& APalette, bool AFlashing);
  int FMode;
};

// The dump of mode Mode.
template <class TSelf, int Mode>
struct TKvBBCMicroEngineOf : TKvSourceEngineOf<TSelf, TKvBBCMicroEngine> {
  explicit TKvBBCMicroEngineOf(TKvLoadSource& ASource) : TKvSourceEngineOf<TSelf, TKvBBCMicroEngine>(ASource, Mode) {}
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return TKvBBCMicroEngine::MatchMode(ASource, Mode); }
};

struct TKvBBCMicro0Engine : TKvBBCMicroEngineOf<TKvBBCMicro0Engine, 0> {
  using TKvBBCMicroEngineOf::TKvBBCMicroEngineOf;
};
struct TKvBBCMicro1Engine : TKvBBCMicroEngineOf<TKvBBCMicro1Engine, 1> {
  using TKvBBCMicroEngineOf::TKvBBCMicroEngineOf;
};
struct TKvBBCMicro2Engine : TKvBBCMicroEngineOf<TKvBBCMicro2Engine, 2> {
  using TKvBBCMicroEngineOf::TKvBBCMicroEngineOf;
};
struct TKvBBCMicro4Engine : TKvBBCMicroEngineOf<TKvBBCMicro4Engine, 4> {
  using TKvBBCMicroEngineOf::TKvBBCMicroEngineOf;
};
struct TKvBBCMicro5Engine : TKvBBCMicroEngineOf<TKvBBCMicro5Engine, 5> {
  using TKvBBCMicroEngineOf::TKvBBCMicroEngineOf;
};

}  // namespace KvOpenPlatformBBCMicro

void InitKvOpenPlatformBBCMicro();
