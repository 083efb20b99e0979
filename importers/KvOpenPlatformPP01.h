// Importer of the PP01 "01s" screens: 256 x 256 pixels in three bit planes.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

// The importer's own class, scoped by its unit (the converter unit has a class
// of the same name).
namespace KvOpenPlatformPP01 {

struct TKvPP01Engine : TKvSourceEngineOf<TKvPP01Engine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

}  // namespace KvOpenPlatformPP01

void InitKvOpenPlatformPP01();
