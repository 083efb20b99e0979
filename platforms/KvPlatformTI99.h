// TI-99/4A tables shared by the converters and the importers: the colours of
// the TMS9918A under the four TI palette kinds.
#pragma once

#include <cstdint>

#include "core/KvColor.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvPalette.h"
#include "core/KvPaletteRGB.h"

// Clears APalette, then appends by AColorMode: pmBlackWhite codes 1 and 15
// (black and white), pmGray codes 1, 14 and 15 (the grays), pmColor all 16
// codes with the transparent code 0 skipped by nearest-colour searches; any
// other mode adds nothing. In those three modes a palette kind outside
// ptTI99Calculated .. ptTI99Convert9918 raises RaiseUnsupportedOption.
void BuildTI99Palette(TKvPalette256& APalette, TKvPaletteType APaletteType, TKvPaletteMode AColorMode);
