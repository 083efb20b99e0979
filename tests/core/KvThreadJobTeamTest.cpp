#include "core/KvThreadJobTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/KvThreadJob.h"

namespace {

// Many short phases back to back, with members that sleep at once between
// them, so that some wake for a phase only after it ended and find the
// next one's counters being written: every chunk still runs once, and a
// member that took chunks ends the phase once, after its last one (the
// k-means passes sort and deal a member's moves in its end).
TEST(KvTeam, EachMemberEndsAPhaseOnceAfterItsLastChunk) {
  constexpr int Members = 4, Phases = 20000;
  TKvProcessorCountOverride processors(Members);
  for (const TKvTeamWaiting& waiting : {TKvTeamWaiting{0, 0}, KvBackToBackPhases}) {
    int faults = 0;
    TKvTeam::Run(Members, waiting, nullptr, [&](TKvTeam& ATeam) {
      std::vector<std::atomic<int>> runs(64);
      std::vector<int> chunks(Members), ends(Members), chunksAtEnd(Members);
      const std::function<void(int)> end = [&](int AMember) {
        ++ends[size_t(AMember)];
        chunksAtEnd[size_t(AMember)] = chunks[size_t(AMember)];
      };
      for (int p = 0; p < Phases && faults == 0; ++p) {
        const int count = 1 + p % 40;
        for (auto& r : runs) r = 0;
        std::fill(chunks.begin(), chunks.end(), 0);
        std::fill(ends.begin(), ends.end(), 0);
        ATeam.Phase(
            count,
            [&](int AChunk, int AMember) {
              ++runs[size_t(AChunk)];
              ++chunks[size_t(AMember)];
            },
            &end, p % 2 == 0);
        for (int c = 0; c < count; ++c)
          if (runs[size_t(c)] != 1) ++faults;
        for (int m = 0; m < Members; ++m)
          if (ends[size_t(m)] != (chunks[size_t(m)] > 0 ? 1 : 0) ||
              (ends[size_t(m)] > 0 && chunksAtEnd[size_t(m)] != chunks[size_t(m)]))
            ++faults;
      }
    });
    EXPECT_EQ(faults, 0) << "waiting " << waiting.Pauses << "/" << waiting.Yields;
  }
}

}  // namespace
