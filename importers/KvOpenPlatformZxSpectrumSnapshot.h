// Importers of ZX Spectrum tape images and memory snapshots (TAP, TZX, SZX,
// RZX, SP, SNA, Z80/SLT). Each finds the screen inside its container, wraps
// those bytes in a memory load source of its own and lets a ZX screen
// importer (or, for RZX, the snapshot importer of the embedded file) decode
// them; the container describes itself exactly as that inner importer does.
#pragma once

#include <memory>
#include <vector>

#include "app/KvSourceEngines.h"

class TKvBitmap;
struct TKvZxSnapshotScreen;

// The containers this unit reads.
enum TKvZxContainer : uint8_t { zcTap, zcTzx, zcSzx, zcRzx, zcSp, zcSna, zcZ80 };

// Shared base: finds the screen of its container, and owns the inner load
// source, the inner engine over it and, where the screen had to be unpacked,
// the buffer both read.
class TKvBaseZxSpectrumSnapshotEngine : public TKvSourceEngine {
public:
  // Wraps the bytes the container's walk found in a load source of their
  // own, creates the inner engine over it and takes over its description,
  // geometry and palette choices. A walk that finds nothing raises
  // "Internal error".
  TKvBaseZxSpectrumSnapshotEngine(TKvLoadSource& ASource, TKvZxContainer AContainer);
  ~TKvBaseZxSpectrumSnapshotEngine() override;
  static TKvMatchFlags MatchContainer(TKvLoadSource& ASource, TKvZxContainer AContainer);

  // Decodes through the inner engine with this engine's palette choice.
  std::unique_ptr<TKvBitmap> Decode() override;

  TKvSourceEngine* GetInnerEngine() const { return FInnerEngine.get(); }
  const TKvLoadSource* GetInnerSource() const { return FInnerSource.get(); }

private:
  void CopyInnerProperties();

  // Declared in this order so that the engine goes first and the bytes last.
  std::unique_ptr<uint8_t[]> FBuffer;
  std::unique_ptr<TKvMemoryLoadSource> FInnerSource;
  std::unique_ptr<TKvSourceEngine> FInnerEngine;
};

template <class T, TKvZxContainer AContainer>
struct TKvZxSpectrumSnapshotOf : TKvSourceEngineOf<T, TKvBaseZxSpectrumSnapshotEngine> {
  explicit TKvZxSpectrumSnapshotOf(TKvLoadSource& ASource)
      : TKvSourceEngineOf<T, TKvBaseZxSpectrumSnapshotEngine>(ASource, AContainer) {}
  static TKvMatchFlags Match(TKvLoadSource& ASource) {
    return TKvBaseZxSpectrumSnapshotEngine::MatchContainer(ASource, AContainer);
  }
};

// ".tap" only
struct TKvZxSpectrumTAPEngine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumTAPEngine, zcTap> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};
// "ZXTape!"
struct TKvZxSpectrumTZXEngine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumTZXEngine, zcTzx> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};
// "ZXST"
struct TKvZxSpectrumSZXEngine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumSZXEngine, zcSzx> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};
// "RZX!"
struct TKvZxSpectrumRZXEngine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumRZXEngine, zcRzx> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};
// "SP"
struct TKvZxSpectrumSPEngine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumSPEngine, zcSp> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};
// ".sna" only, by size
struct TKvZxSpectrumSNAEngine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumSNAEngine, zcSna> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};
// ".z80" or ".slt" only
struct TKvZxSpectrumZ80Engine : TKvZxSpectrumSnapshotOf<TKvZxSpectrumZ80Engine, zcZ80> {
  using TKvZxSpectrumSnapshotOf::TKvZxSpectrumSnapshotOf;
};

// The importer classes of this unit in registration order.
const std::vector<const TKvSourceEngineClass*>& ZxSpectrumSnapshotSourceEngineClasses();
// Unit start-up: registers the classes above, in order.
void InitKvOpenPlatformZxSpectrumSnapshot();
