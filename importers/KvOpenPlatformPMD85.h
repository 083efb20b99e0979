// Importers of the PMD 85 screen files: ".85a" to ".85f", one per fixed
// palette kind, and the ColorAce ".85h". Every 16384-byte file is offered by
// all of them; the one of its extension ranks first.
#pragma once

#include <memory>
#include <string>

#include "app/KvSourceEngines.h"
#include "core/KvPaletteRGB.h"

// The importers' own classes, scoped by their unit (the converter unit has a
// class of the same name).
namespace KvOpenPlatformPMD85 {

// A 16384-byte screen, 64 bytes a line, read with palette kind AType.
class TKvPMD85Engine : public TKvSourceEngine {
public:
  TKvPMD85Engine(TKvLoadSource& ASource, TKvPaletteType AType);
  std::unique_ptr<TKvBitmap> Decode() override;
  // The screen's size; mfExtension for the palette kind's own extension
  // ".85<ALetter>".
  static TKvMatchFlags MatchScreen(TKvLoadSource& ASource, char ALetter);
};

// The fixed-palette reading of palette kind Type, whose files are ".85<Letter>".
template <class T, char Letter, TKvPaletteType Type>
struct TKvPMD85EngineOf : TKvSourceEngineOf<T, TKvPMD85Engine> {
  explicit TKvPMD85EngineOf(TKvLoadSource& ASource) : TKvSourceEngineOf<T, TKvPMD85Engine>(ASource, Type) {}
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return TKvPMD85Engine::MatchScreen(ASource, Letter); }
};

struct TKvPMD85AEngine : TKvPMD85EngineOf<TKvPMD85AEngine, 'a', ptPMD85A> { using TKvPMD85EngineOf::TKvPMD85EngineOf; };
struct TKvPMD85BEngine : TKvPMD85EngineOf<TKvPMD85BEngine, 'b', ptPMD85B> { using TKvPMD85EngineOf::TKvPMD85EngineOf; };
struct TKvPMD85CEngine : TKvPMD85EngineOf<TKvPMD85CEngine, 'c', ptPMD85C> { using TKvPMD85EngineOf::TKvPMD85EngineOf; };
struct TKvPMD85DEngine : TKvPMD85EngineOf<TKvPMD85DEngine, 'd', ptPMD85D> { using TKvPMD85EngineOf::TKvPMD85EngineOf; };
struct TKvPMD85EEngine : TKvPMD85EngineOf<TKvPMD85EEngine, 'e', ptPMD85E> { using TKvPMD85EngineOf::TKvPMD85EngineOf; };
struct TKvPMD85FEngine : TKvPMD85EngineOf<TKvPMD85FEngine, 'f', ptPMD85F> { using TKvPMD85EngineOf::TKvPMD85EngineOf; };

// The ColorAce reading: one of 8 colours per 6 x 2 cell.
struct TKvPMD85HEngine : TKvSourceEngineOf<TKvPMD85HEngine> {
  explicit TKvPMD85HEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

}  // namespace KvOpenPlatformPMD85

void InitKvOpenPlatformPMD85();
