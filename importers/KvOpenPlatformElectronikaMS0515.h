// Importers of the Elektronika MS 0515 "scr" screens: every 16000-byte file
// is offered as the 320 x 200 colour screen and as the 640 x 200 black and
// white one.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

// The importers' own classes, scoped by their unit (the converter unit has a
// class of the same name).
namespace KvOpenPlatformElectronikaMS0515 {

struct TKvMS0515Engine : TKvSourceEngineOf<TKvMS0515Engine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvMS0515BWEngine : TKvSourceEngineOf<TKvMS0515BWEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

}  // namespace KvOpenPlatformElectronikaMS0515

void InitKvOpenPlatformElectronikaMS0515();
