// Every native file of the registry walk, saved under its own extension:
// when a reader of that extension reads it, no reading found on the size
// alone (perhaps with a generic load header) under another format's
// extension ranks above that reader. Many formats share a screen's size; the
// name the file was saved under tells them apart.
#include <gtest/gtest.h>

#include "importers/KvEveryModeWalk.h"

namespace {

bool IsSizeMatchOnly(TKvMatchFlags AFlags) { return (AFlags & mfSize) && !(AFlags & (mfExtension | mfName)); }

bool Reads(TKvSourceEngine& AEngine) {
  try {
    return AEngine.Decode() != nullptr;
  } catch (const Exception&) {
    return false;
  }
}

void ExpectOwnReaderAboveSizeMatches(const TKvWalkCase&, const TKvWalkResult& r) {
  for (size_t f = 0; f < r.Files.size(); ++f) {
    SCOPED_TRACE(r.Files[f].Name);
    auto files = OpenWalkFile(r, f);
    auto list = files->FindEngines();
    int own = -1;
    for (int i = 0; i < list->GetCount() && own < 0; ++i)
      if ((list->GetEngine(i)->MatchFlags & mfExtension) && Reads(*list->GetEngine(i))) own = i;
    for (int i = 0; i < own; ++i)
      EXPECT_FALSE(IsSizeMatchOnly(list->GetEngine(i)->MatchFlags))
          << list->GetEngine(i)->ClassType().GetClassName() << " above "
          << list->GetEngine(own)->ClassType().GetClassName();
  }
}

class KvEveryImporterOwnExtension : public ::testing::TestWithParam<int> {};

TEST_P(KvEveryImporterOwnExtension, NoForeignSizeMatchAboveTheOwnReader) { ForEveryCaseOfGroup(GetParam(), ExpectOwnReaderAboveSizeMatches); }

INSTANTIATE_TEST_SUITE_P(Modes, KvEveryImporterOwnExtension,
                         ::testing::Range(0, static_cast<int>(EveryModeCaseGroups().size())),
                         [](const ::testing::TestParamInfo<int>& AInfo) { return ModeTestName(AInfo.param); });

}  // namespace
