#include "core/KvThreadJobTeam.h"

#include <algorithm>
#include <chrono>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/KvPalette.h"
#include "core/KvThreadJob.h"
#include "core/KvTuning.h"
#include "rtl/KvSysUtils.h"

namespace {

void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// The job of one member: member 0 runs the body and then ends the team's
// service, the others serve until then.
class TKvTeamJob : public TKvJob {
public:
  TKvTeamJob(TKvJobList* AList, TKvTeam* ATeam, int AIndex, const std::function<void(TKvTeam&)>* ABody)
      : TKvJob(AList), Team(ATeam), Index(AIndex), Body(ABody) {}
  void Execute() override {
    if (Index > 0) {
      Team->Serve(Index);
      return;
    }
    try {
      (*Body)(*Team);
    } catch (...) {
      Team->Stop();
      throw;
    }
    Team->Stop();
  }
  TKvTeam* Team;
  int Index;
  const std::function<void(TKvTeam&)>* Body;
};

bool TKvTeam::Pays(const std::type_info& ABody, int64_t AItems, int64_t AUnmeasuredItems) {
  if (KvTuning().MinJobNanoseconds <= 0) return true;
  const double rate = KvLoopRate(ABody);
  return rate < 0 ? AItems >= AUnmeasuredItems : rate * double(AItems) >= MinPhaseNanoseconds;
}

void TKvTeam::NoteWork(const std::type_info& ABody, int64_t APhases, double ANanoseconds, int64_t AItems) {
  if (APhases > 0) KvNoteLoopRate(ABody, ANanoseconds / double(APhases) / double(std::max<int64_t>(AItems, 1)));
}

void TKvTeam::Run(int AMembers, const TKvTeamWaiting& AWaiting, const bool* AAbort,
                  const std::function<void(TKvTeam&)>& ABody) {
  TKvTeam team(AMembers, AWaiting);
  TKvJobList list;
  for (int w = 0; w < AMembers; ++w) new TKvTeamJob(&list, &team, w, &ABody);
  list.RunWithCaller(AAbort);
}

// A member holds at most one slot, and the caller none while it looks for
// one: a slot per member and one more always leave a free one.
TKvTeam::TKvTeam(int AMembers, const TKvTeamWaiting& AWaiting)
    : FWaiting(AWaiting), FShares(size_t(AMembers)), FJoined(size_t(AMembers)), FErrors(size_t(AMembers)), FSlots(size_t(AMembers) + 1) {}

bool TKvTeam::Spin(int ASpins) const {
  if (ASpins < FWaiting.Pauses) {
    Pause();
    return true;
  }
  if (ASpins < FWaiting.Pauses + FWaiting.Yields) {
    std::this_thread::yield();
    return true;
  }
  return false;
}

void TKvTeam::Phase(int AChunks, const std::function<void(int, int)>& AWork, const std::function<void(int)>* AEnd,
                    bool AOwn) {
  if (AChunks <= 0) return;
  if (AChunks > int(ChunkMask)) RaiseInternalError();
  ++FPhases;
  if (AChunks == 1) {
    // Nothing to share: the caller does the chunk, which a member the
    // system holds back would hold up.
    const auto start = std::chrono::steady_clock::now();
    AWork(0, 0);
    if (AEnd) (*AEnd)(0);
    FWorkNanoseconds.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
        std::memory_order_relaxed);
    return;
  }
  FWork.store(&AWork, std::memory_order_relaxed);
  FEnd = AEnd;
  FPending.store(AChunks, std::memory_order_relaxed);
  FPhase = (FPhase + 1) & PhaseMask;
  const uint64_t phase = uint64_t(FPhase) << 40;
  const int members = GetMembers();
  for (int w = 0; w < members; ++w) {
    // Without shares every share is empty.
    const uint64_t first = AOwn ? uint64_t(int64_t(AChunks) * w / members) : 0;
    const uint64_t end = AOwn ? uint64_t(int64_t(AChunks) * (w + 1) / members) : 0;
    FShares[size_t(w)].Claim.store(phase | (end << 20) | first, std::memory_order_release);
  }
  // With shares the common counter starts used up.
  FClaim.store(phase | (uint64_t(AChunks) << 20) | (AOwn ? uint64_t(AChunks) : 0), std::memory_order_release);
  FGeneration.fetch_add(1, std::memory_order_release);
  FGeneration.notify_all();
  Take(0);
  for (int spins = 0;;) {
    const int pending = FPending.load(std::memory_order_acquire);
    if (pending == 0) break;
    if (!Spin(++spins)) FPending.wait(pending, std::memory_order_acquire);
  }
  FEnd = nullptr;
  for (std::exception_ptr& e : FErrors)
    if (e) {
      std::exception_ptr first = e;
      for (std::exception_ptr& x : FErrors) x = nullptr;
      std::rethrow_exception(first);
    }
}

void TKvTeam::Serve(int AIndex) {
  uint32_t seen = 0;
  for (;;) {
    uint32_t now;
    for (int spins = 0; (now = FGeneration.load(std::memory_order_acquire)) == seen;)
      if (FResting.load(std::memory_order_relaxed) || !Spin(++spins))
        FGeneration.wait(seen, std::memory_order_acquire);
    seen = now;
    if (FStopped.load(std::memory_order_acquire)) return;
    if (FRoundWork)
      JoinRound(AIndex);
    else
      Take(AIndex);
  }
}

// A member counts itself a user of the slot before it reads again whether
// the round is still offered, and the caller withdraws a round before it
// looks for a slot without users: either the member sees the round gone or
// the caller sees the member, never neither.
void TKvTeam::JoinRound(int AIndex) {
  const int round = FRound.load();
  if (round < 0) return;
  TSlot& slot = FSlots[size_t(round)];
  slot.Users.fetch_add(1);
  struct TLeave {
    TSlot& Slot;
    ~TLeave() { Slot.Users.fetch_sub(1, std::memory_order_release); }
  } leave{slot};
  if (FRound.load() == round) (*FRoundWork)(round, AIndex);
}

int TKvTeam::FreeSlot() {
  for (;;) {
    for (int s = 0; s < GetSlots(); ++s)
      if (s != FRound.load() && FSlots[size_t(s)].Users.load() == 0) return s;
    Pause();
  }
}

void TKvTeam::Offer(int ASlot, int AChunks) {
  TSlot& slot = FSlots[size_t(ASlot)];
  slot.Next.store(0, std::memory_order_relaxed);
  slot.Chunks = AChunks;
  FRound.store(ASlot);
  FGeneration.fetch_add(1, std::memory_order_release);
  FGeneration.notify_all();
}

bool TKvTeam::AwaitDone(const std::atomic<bool>& ADone, std::chrono::steady_clock::duration APatience) const {
  if (ADone.load(std::memory_order_acquire)) return true;
  const auto until = std::chrono::steady_clock::now() + APatience;
  do {
    Pause();
    if (ADone.load(std::memory_order_acquire)) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void TKvTeam::NoteRound(int AChunks, int AByMembers) {
  FChunks += AChunks;
  FByMembers += AByMembers;
  if (++FNoted < NoteRounds) return;
  if (FByMembers * 5 < FChunks) {
    FRestLeft = RestRounds;
    FResting.store(true, std::memory_order_relaxed);
  }
  FNoted = FChunks = FByMembers = 0;
}

bool TKvTeam::Ready() {
  if (FRestLeft == 0) return true;
  if (--FRestLeft > 0) return false;
  // The next round wakes the sleeping members.
  FResting.store(false, std::memory_order_relaxed);
  return true;
}

void TKvTeam::Stop() {
  FStopped.store(true, std::memory_order_release);
  FGeneration.fetch_add(1, std::memory_order_release);
  FGeneration.notify_all();
}

// Takes chunks of the present phase while there are any. A chunk is claimed
// by raising a counter only while it still names the phase and the chunk
// count that were read: a member that woke for an earlier phase claims
// nothing. The pending count holds the chunks not finished plus the members
// still at work on the phase, so the caller waits for both.
void TKvTeam::Take(int AIndex) {
  bool joined = false;
  const int members = GetMembers();
  // A member that woke for the phase before may have found the counters of
  // this one being written, taken part in it and gone back to waiting, to
  // be woken for it again: it takes no more of a phase it took part in, so
  // that its end runs once, after its last chunk.
  const uint64_t done = FJoined[size_t(AIndex)].Phase;
  // The common counter, then the shares from the member's own on.
  for (int counter = -1; counter < members; ++counter) {
    std::atomic<uint64_t>& at = counter < 0 ? FClaim : FShares[size_t((AIndex + counter) % members)].Claim;
    TakeFrom(at, AIndex, done, joined);
  }
  if (!joined) return;
  if (FEnd && !FErrors[size_t(AIndex)]) {
    try {
      (*FEnd)(AIndex);
    } catch (...) {
      FErrors[size_t(AIndex)] = std::current_exception();
    }
  }
  Finish();
}

// Takes the chunks of the counter AAt while there are any. A counter holds
// the phase (bits 40 and up), its end (bits 20..39) and its next chunk
// (bits 0..19), all of them changed by one store, so a claim succeeds only
// on the phase whose chunk it reads.
void TKvTeam::TakeFrom(std::atomic<uint64_t>& AAt, int AIndex, uint64_t ADone, bool& AJoined) {
  uint64_t claim = AAt.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t chunk = claim & ChunkMask;
    if (chunk >= ((claim >> 20) & ChunkMask) || (claim >> 40) == ADone) break;
    // Read before the claim: it cannot change while a chunk of the phase is
    // left, and a claim that succeeds shows one was.
    const std::function<void(int, int)>* work = FWork.load(std::memory_order_relaxed);
    if (!AAt.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    if (!AJoined) {
      AJoined = true;
      FJoined[size_t(AIndex)].Phase = claim >> 40;
      FPending.fetch_add(1, std::memory_order_relaxed);
    }
    if (!FErrors[size_t(AIndex)]) {
      const auto start = std::chrono::steady_clock::now();
      try {
        (*work)(int(chunk), AIndex);
      } catch (...) {
        FErrors[size_t(AIndex)] = std::current_exception();
      }
      FWorkNanoseconds.fetch_add(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
          std::memory_order_relaxed);
    }
    Finish();
    claim = AAt.load(std::memory_order_acquire);
  }
}

void TKvTeam::Finish() {
  if (FPending.fetch_sub(1, std::memory_order_acq_rel) == 1) FPending.notify_one();
}
