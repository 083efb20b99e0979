// The walk over the whole converter registry that the registry-wide importer
// tests share: every mode with its default options and with the variants its
// option panel offers from a small table, each converted once per process
// from one fixed picture, with the native files it writes named as saving
// names them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvTestHarness.h"
#include "core/KvClock.h"

// One conversion of the walk: a mode and, unless Variant is empty, one choice
// made on its option panel.
struct TKvWalkCase {
  const TKvDestEngineClass* Class = nullptr;
  std::string Platform;
  std::string Mode;
  std::string Variant;  // empty for the defaults, else "<control> <entry>"
  int Control = -1;     // the panel control the variant sets
  int Item = -1;        // its entry (for a check box: 1 checked, 0 not)
};

// A native file as saving writes it.
struct TKvWalkFile {
  std::string Name;
  TKvTestBytes Bytes;
};

struct TKvWalkResult {
  std::string Error;  // the message of a conversion that raised
  std::unique_ptr<TKvBitmap> Preview;
  std::vector<TKvWalkFile> Files;  // every stream, each followed by its sub-streams
  // The options' palette kind and two-frame calculation, which the import
  // dialog offers to choose again.
  TKvPaletteType PaletteType = ptRGB888;
  TKvGigaCalculation GigaCalculation = gcStandard;
};

// Draws the picture a case converts at the size its mode takes.
using TKvWalkPicture = std::function<std::unique_ptr<TBitmap32>(int AWidth, int AHeight)>;

// The cases in registry order, each mode's defaults first.
const std::vector<TKvWalkCase>& EveryModeCases();
// The indexes of the cases of each mode, one entry per mode: the unit the
// test suites run as one test, so that a test program run per test converts
// each mode's variants in one process.
const std::vector<std::vector<int>>& EveryModeCaseGroups();
// The conversion of case AIndex, made the first time it is asked for.
const TKvWalkResult& EveryModeResult(int AIndex);
// Changes the options of a case after its panel choice, before it converts.
using TKvWalkSetup = std::function<void(TKvDestEngineOptions&)>;

// The time the walk's conversions run at, so that files which record when
// they were made are the same on every run.
inline constexpr TKvDateTime WalkClock{2024, 5, 6, 7, 8, 9};

// Case ACase converted from the picture APicture draws in place of the walk's
// own; the result is not kept.
TKvWalkResult ConvertWalkCase(const TKvWalkCase& ACase, const TKvWalkPicture& APicture);
// The same with the options changed by ASetup, and with the clock as it is:
// conversions run side by side share one fixed clock (WalkClock), set before
// they start.
TKvWalkResult ConvertWalkCaseOnClock(const TKvWalkCase& ACase, const TKvWalkPicture& APicture,
                                     const TKvWalkSetup& ASetup);
// "Platform / Mode [/ variant]", for messages.
std::string CaseTitle(const TKvWalkCase& ACase);
// A test name of letters, digits and underscores for the mode of group
// AGroup.
std::string ModeTestName(int AGroup);

// Runs ACheck on every case of mode group AGroup that converted, each under a
// trace naming the case; a conversion that failed fails the test.
void ForEveryCaseOfGroup(int AGroup, const std::function<void(const TKvWalkCase&, const TKvWalkResult&)>& ACheck);

// File AFile of AResult opened as the program opens it: the other files of
// the result lie beside it.
std::unique_ptr<TKvTestFiles> OpenWalkFile(const TKvWalkResult& AResult, size_t AFile);
