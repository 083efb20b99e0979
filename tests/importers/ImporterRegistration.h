// An importer unit's classes, registered one after another in the unit's own
// order, which breaks ties between readings of equal rank. Where the unit
// stands among the others is the golden order's business
// (KvRegistrationOrderTest.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/KvSourceEngines.h"
#include "importers/KvImporterUnits.h"

inline void ExpectUnitRegisteredInOrder(const char* AUnit, const std::vector<const TKvSourceEngineClass*>& AClasses) {
  const auto& units = ImporterUnits().Units();
  auto unit = [&](const char* AName) {
    for (size_t i = 0; i < units.size(); ++i)
      if (std::string(units[i].Name) == AName) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(unit(AUnit), 0) << AUnit;
  InitializeImporters();
  const auto& all = SourceEngineClasses();
  ASSERT_FALSE(AClasses.empty());
  const size_t first = static_cast<size_t>(std::find(all.begin(), all.end(), AClasses[0]) - all.begin());
  ASSERT_LE(first + AClasses.size(), all.size()) << AUnit;
  for (size_t i = 0; i < AClasses.size(); ++i)
    EXPECT_EQ(all[first + i], AClasses[i]) << AClasses[i]->GetClassName();
}

// Puts the importer registry back as it was when it goes out of scope: a test
// that runs a unit's start-up again must not leave that unit's classes
// registered twice for the tests after it in the same program.
class TKvImporterRegistryRestore {
public:
  TKvImporterRegistryRestore() : FSaved(SourceEngineClasses()) {}
  ~TKvImporterRegistryRestore() {
    InitKvSourceEngines();
    for (const TKvSourceEngineClass* c : FSaved) RegisterSourceEngine(*c);
  }
  TKvImporterRegistryRestore(const TKvImporterRegistryRestore&) = delete;
  TKvImporterRegistryRestore& operator=(const TKvImporterRegistryRestore&) = delete;
  size_t SavedCount() const { return FSaved.size(); }

private:
  const std::vector<const TKvSourceEngineClass*> FSaved;
};
