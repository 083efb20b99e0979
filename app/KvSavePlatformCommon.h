// The converters of the platform "Common", tied to no hardware: "B/W" (two
// colours), "Palette" (a chosen palette, or a subset of one) and "Original
// palette" (the source picture's own palette). None writes native files, so
// their results are saved as pictures only.
#pragma once

#include "app/KvDestEngines.h"
#include "app/KvPanelSections.h"
#include "core/KvDestEngineOptions.h"

class TKvCustomBWEngineOptions : public TKvDestEngineOptions {};

class TKvCustomPaletteEngineOptions : public TKvDestEngineOptions {
public:
  TKvCustomPaletteEngineOptions();
  // The hardware palette: a copy of the picked palette for ptColored, else the
  // level-table palette of the palette kind.
  void UpdatePalette() override;
};

class TKvCustomOriginalPaletteEngineOptions : public TKvDestEngineOptions {
public:
  TKvCustomOriginalPaletteEngineOptions();
};

class TKvCustomBWEngineUI : public TKvDestEngineUIEx {
public:
  explicit TKvCustomBWEngineUI(TKvDestEngineOptions* AOptions);
};

class TKvCustomPaletteEngineUI : public TKvDestEngineUIEx {
public:
  explicit TKvCustomPaletteEngineUI(TKvDestEngineOptions* AOptions);
};

class TKvCustomOriginalPaletteEngineUI : public TKvDestEngineUIEx {
public:
  explicit TKvCustomOriginalPaletteEngineUI(TKvDestEngineOptions* AOptions);
  // Its own palette section: separator, check box, caption and a read-only
  // 16 x 16 strip of the result palette, arranged together.
  void AddOriginalPaletteSection();
};

// A mode AMode of the "Common" platform with options TOptions and panel TUI.
template <class T, class TOptions, class TUI, TKvText AMode>
using TKvCommonEngineOf = TKvDestMode<T, TOptions, TUI, "Common", AMode>;

struct TKvCustomBWEngine : TKvCommonEngineOf<TKvCustomBWEngine, TKvCustomBWEngineOptions, TKvCustomBWEngineUI, "B/W"> {
  static std::unique_ptr<TKvBitmap> Convert(TKvConvertArgs& AArgs);
};

struct TKvCustomPaletteEngine : TKvCommonEngineOf<TKvCustomPaletteEngine, TKvCustomPaletteEngineOptions,
                                                  TKvCustomPaletteEngineUI, "Palette"> {
  static std::unique_ptr<TKvBitmap> Convert(TKvConvertArgs& AArgs);
};

struct TKvCustomOriginalPaletteEngine
    : TKvCommonEngineOf<TKvCustomOriginalPaletteEngine, TKvCustomOriginalPaletteEngineOptions,
                        TKvCustomOriginalPaletteEngineUI, "Original palette"> {
  static std::unique_ptr<TKvBitmap> Convert(TKvConvertArgs& AArgs);
};

// Registers B/W, Palette and Original palette, in this order.
void InitKvSavePlatformCommon();
