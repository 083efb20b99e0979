#include "core/KvTuning.h"

#include <gtest/gtest.h>

// An override sets its fields while it lives and, when it goes, leaves every
// field as it found it: nested overrides of the same field, and one override
// that sets several, each hand back the values in force before them.
TEST(KvTuning, OverridesSetWhileTheyLiveAndRestoreWhenTheyGo) {
  const TKvTuning before = KvTuning();
  {
    TKvTuningOverride outer(&TKvTuning::CellMinJobWork, 1);
    outer.Set(&TKvTuning::ZxGigaSkipHopelessCandidates, !before.ZxGigaSkipHopelessCandidates);
    EXPECT_EQ(KvTuning().CellMinJobWork, 1);
    EXPECT_EQ(KvTuning().ZxGigaSkipHopelessCandidates, !before.ZxGigaSkipHopelessCandidates);
    {
      const TKvTuningOverride inner(&TKvTuning::CellMinJobWork, 2);
      EXPECT_EQ(KvTuning().CellMinJobWork, 2);
      EXPECT_EQ(KvTuning().ZxGigaSkipHopelessCandidates, !before.ZxGigaSkipHopelessCandidates);
    }
    EXPECT_EQ(KvTuning().CellMinJobWork, 1);
    TKvTuning expected = before;
    expected.CellMinJobWork = 1;
    expected.ZxGigaSkipHopelessCandidates = !before.ZxGigaSkipHopelessCandidates;
    EXPECT_EQ(KvTuning(), expected);
  }
  EXPECT_EQ(KvTuning(), before);
}
