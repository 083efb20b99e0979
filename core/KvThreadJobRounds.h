// Rounds: a walk that hands thousands of very short loops (a cell's search
// each) to a team of the job runner that stays for the whole walk, and whose
// caller never waits for a member that the system holds back. The caller
// takes a round's chunks like any member; a chunk a member took and has not
// finished about as soon as the caller would have is done again by the
// caller. So every chunk must give the same result whoever does it, and a
// member reads and writes only the data of its own round, which the caller
// keeps in a slot no member holds any more when it fills it again.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/KvThreadJobLoop.h"
#include "core/KvThreadJobTeam.h"

template <class TRound, class TResult>
class TKvRounds {
public:
  // AJoin(round, member) readies a member (1 and up) for a round before its
  // first chunk; AScore(round, chunk, member) does a chunk (member 0 is the
  // caller).
  using TJoin = std::function<void(TRound&, int)>;
  using TScore = std::function<TResult(TRound&, int, int)>;
  TKvRounds(TJoin AJoin, TScore AScore) : FJoin(std::move(AJoin)), FScore(std::move(AScore)) {}
  TKvRounds(const TKvRounds&) = delete;
  TKvRounds& operator=(const TKvRounds&) = delete;

  // Whether rounds are run on a team: only within KvRunRounds on more
  // than one worker.
  bool Active() const { return FActive; }
  // False while the team rests (its members did too little of the last
  // rounds): the caller then does the work alone.
  bool Ready() { return FTeam->Ready(); }
  // The round to fill for the next Run: a slot no member holds.
  TRound& Next() {
    FSlot = FTeam->FreeSlot();
    return FSlots[size_t(FSlot)]->Round;
  }
  // Runs the AChunks chunks of the round filled through Next; ATake(chunk,
  // result) gets each chunk's result once, in no set order.
  template <class TTake>
  void Run(int AChunks, const TTake& ATake) {
    TSlot& slot = *FSlots[size_t(FSlot)];
    slot.Results.resize(size_t(AChunks));
    slot.Done = std::vector<std::atomic<bool>>(size_t(AChunks));
    FTeam->Offer(FSlot, AChunks);
    std::vector<uint8_t> mine(size_t(AChunks), 0);
    int taken = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int c; (c = FTeam->TakeChunk(FSlot)) >= 0;) {
      ATake(c, FScore(slot.Round, c, 0));
      mine[size_t(c)] = 1;
      ++taken;
    }
    FTeam->Withdraw();
    // A member's chunk is waited for about as long as the caller took for
    // one of its own; after that it is done here again.
    const auto patience = (std::chrono::steady_clock::now() - start) / std::max(taken, 1);
    int byMembers = 0;
    for (int c = 0; c < AChunks; ++c) {
      if (mine[size_t(c)]) continue;
      if (FTeam->AwaitDone(slot.Done[size_t(c)], patience)) {
        ATake(c, slot.Results[size_t(c)]);
        ++byMembers;
      } else {
        ATake(c, FScore(slot.Round, c, 0));
      }
    }
    FTeam->NoteRound(AChunks, byMembers);
  }

private:
  template <class R, class S>
  friend void KvRunRounds(int, const bool*, TKvRounds<R, S>&, const std::function<void()>&);

  struct TSlot {
    TRound Round;
    std::vector<TResult> Results;
    std::vector<std::atomic<bool>> Done;
  };

  // A member's part of the round in ASlot: the chunks it takes.
  void Serve(int ASlot, int AMember) {
    TSlot& slot = *FSlots[size_t(ASlot)];
    FJoin(slot.Round, AMember);
    for (int c; (c = FTeam->TakeChunk(ASlot)) >= 0;) {
      slot.Results[size_t(c)] = FScore(slot.Round, c, AMember);
      slot.Done[size_t(c)].store(true, std::memory_order_release);
    }
  }

  TJoin FJoin;
  TScore FScore;
  // The team, until its members are all back (they may be at work on a
  // round after the walk).
  TKvTeam* FTeam = nullptr;
  bool FActive = false;  // while the walk runs
  std::vector<std::unique_ptr<TSlot>> FSlots;
  int FSlot = -1;
  const std::function<void(int, int)> FWork = [this](int ASlot, int AMember) { Serve(ASlot, AMember); };
};

// Runs AWalk with ARounds active on a team of at most AMostMembers (the
// calling thread one of them) where more than one worker is at hand, else
// just runs AWalk. ARounds must outlive the call's members, which may still
// be at work on a round when AWalk returns: it is the caller's. The outcome
// rules of a loop.
template <class TRound, class TResult>
void KvRunRounds(int AMostMembers, const bool* AAbort, TKvRounds<TRound, TResult>& ARounds,
                 const std::function<void()>& AWalk) {
  const int members = std::min(KvWorkersAtHand(), AMostMembers);
  if (members < 2 || ARounds.Active()) {
    AWalk();
    return;
  }
  struct TForget {
    TKvRounds<TRound, TResult>& Rounds;
    ~TForget() { Rounds.FTeam = nullptr; }
  } forget{ARounds};
  TKvTeam::Run(members, KvRoundsApart, AAbort, [&](TKvTeam& ATeam) {
    while (int(ARounds.FSlots.size()) < ATeam.GetSlots())
      ARounds.FSlots.push_back(std::make_unique<typename TKvRounds<TRound, TResult>::TSlot>());
    ARounds.FTeam = &ATeam;
    ATeam.SetRoundWork(ARounds.FWork);
    struct TDetach {
      TKvRounds<TRound, TResult>& Rounds;
      ~TDetach() { Rounds.FActive = false; }
    } detach{ARounds};
    ARounds.FActive = true;
    AWalk();
  });
}
