// A probe of the ZX Spectrum unit's importers, which several importer tests
// share.
#pragma once

#include <string>
#include <utility>

#include "KvTestHarness.h"
#include "importers/KvOpenPlatformZxSpectrum.h"

// The ZX Spectrum unit's importers only, in unit order.
struct TZxProbe : TKvProbe {
  TZxProbe(const std::string& AName, TKvTestBytes ABytes)
      : TKvProbe(AName, std::move(ABytes), ZxSpectrumSourceEngineClasses()) {}
};
