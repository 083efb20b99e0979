// Importer of the Specialist "sps" screens: 384 x 256 black and white, stored
// column by column.
#pragma once

#include <memory>

#include "app/KvSourceEngines.h"

// The importer's own class, scoped by its unit (the converter unit has a class
// of the same name).
namespace KvOpenPlatformSpecialist {

struct TKvSpecialistEngine : TKvSourceEngineOf<TKvSpecialistEngine> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
  std::unique_ptr<TKvBitmap> Decode() override;
};

}  // namespace KvOpenPlatformSpecialist

void InitKvOpenPlatformSpecialist();
