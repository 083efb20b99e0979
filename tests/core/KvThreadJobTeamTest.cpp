#include "core/KvThreadJobTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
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

namespace {

void SpinFor(std::chrono::microseconds AWhile) {
  const auto until = std::chrono::steady_clock::now() + AWhile;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Rounds: the caller fills a free slot, offers it, takes chunks like any
// member and withdraws the round; a chunk a member took is awaited, or done
// again by the caller when the member is late. Every chunk is done at least
// once, a member works only on the round it joined (the caller never fills
// a slot a member still holds, however late it runs), and members that do
// too little of the rounds make the team rest.
TEST(KvTeam, RoundsNeverRefillASlotAMemberHolds) {
  constexpr int Members = 4, Rounds = 3000, Chunks = 8;
  TKvProcessorCountOverride processors(Members);
  int byMembers = 0;
  // The rounds' data and work outlive the team: a member may still be at
  // work on a round when the caller's body returns.
  struct TSlotData {
    std::atomic<int> Round{-1};
    std::atomic<bool> Done[Chunks];
  };
  std::vector<TSlotData> slots(Members + 1);
  std::atomic<int> stale{0};
  TKvTeam* team = nullptr;
  const std::function<void(int, int)> work = [&](int ASlot, int AMember) {
    TSlotData& data = slots[size_t(ASlot)];
    const int round = data.Round.load();
    for (int c; (c = team->TakeChunk(ASlot)) >= 0;) {
      // Some members run late, as on a busy machine.
      if ((round + AMember) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      SpinFor(std::chrono::microseconds(2));
      if (data.Round.load() != round) ++stale;
      data.Done[c].store(true, std::memory_order_release);
    }
  };
  TKvTeam::Run(Members, KvRoundsApart, nullptr, [&](TKvTeam& ATeam) {
    ASSERT_EQ(ATeam.GetSlots(), Members + 1);
    team = &ATeam;
    ATeam.SetRoundWork(work);
    for (int r = 0; r < Rounds; ++r) {
      const int slot = ATeam.FreeSlot();
      TSlotData& data = slots[size_t(slot)];
      data.Round.store(r);
      for (auto& d : data.Done) d.store(false);
      ATeam.Offer(slot, Chunks);
      bool mine[Chunks] = {};
      for (int c; (c = ATeam.TakeChunk(slot)) >= 0;) {
        mine[c] = true;
        SpinFor(std::chrono::microseconds(2));
        data.Done[c].store(true);
      }
      ATeam.Withdraw();
      int members = 0;
      for (int c = 0; c < Chunks; ++c) {
        if (mine[c]) continue;
        if (ATeam.AwaitDone(data.Done[c], std::chrono::microseconds(5)))
          ++members;
        else
          data.Done[c].store(true);  // done again here
      }
      byMembers += members;
      ATeam.NoteRound(Chunks, members);
      ATeam.Ready();
    }
  });
  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(byMembers, 0);
}

// A team whose members did under a fifth of the last 32 rounds rests: the
// caller works alone for the next 256 rounds, then tries the members again.
TEST(KvTeam, RestsWhenItsMembersDoTooLittle) {
  TKvProcessorCountOverride processors(2);
  TKvTeam::Run(2, KvRoundsApart, nullptr, [](TKvTeam& ATeam) {
    for (int r = 0; r < 32; ++r) {
      EXPECT_TRUE(ATeam.Ready());
      ATeam.NoteRound(10, 2);
    }
    EXPECT_TRUE(ATeam.Ready());
    for (int r = 0; r < 31; ++r) ATeam.NoteRound(10, 1);
    EXPECT_TRUE(ATeam.Ready());
    ATeam.NoteRound(10, 1);
    int alone = 0;
    while (!ATeam.Ready()) ++alone;
    EXPECT_EQ(alone, 255);
    EXPECT_TRUE(ATeam.Ready());
  });
}

}  // namespace
