// A persistent team of the job runner: members that stay on pooled threads
// for the whole of a body that hands them hundreds or thousands of short
// phases. A job list per phase costs a hand-over per phase (tens of
// microseconds, more on a busy machine); a member waiting for the next
// phase costs none when the phase comes soon after the last, as it first
// waits on its processor and only then sleeps.
//
// A phase is a number of chunks that the members take in turn from a
// shared counter, so a member that the system holds back leaves its chunks
// to the others instead of stalling the phase; a member that comes late
// finds nothing left and goes back to waiting. What a chunk does must not
// depend on the member that runs it, except for the member's own scratch
// (the member index says which), so the results do not depend on who ran
// what. A phase raises again, on the calling thread, the exception of the
// lowest member that had one.
//
// A round is a phase the caller does not wait for: it takes the round's
// chunks like any member, and a chunk that a member took but has not
// finished soon after it does again itself, so a member the system holds
// back never holds up the caller. Its results go where the caller looks for
// them, per chunk; a member that runs late reads and writes only its own
// round's data, which the caller keeps in a slot that no member holds any
// more when it fills it for the next round.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <typeinfo>
#include <vector>

// How a member waits for the next phase: it first pauses on its processor
// for Pauses rounds, then yields the processor for Yields rounds (to any
// other thread that can run, on a busy machine the caller), then sleeps
// until woken.
struct TKvTeamWaiting {
  int Pauses;
  int Yields;
};

// Phases that follow each other back to back, as the passes of a
// clustering: about a tenth of a millisecond of pauses before a member
// sleeps.
inline constexpr TKvTeamWaiting KvBackToBackPhases{4000, 0};
// Rounds between which the caller does some work of its own (a cell search
// per round, the walk's rendering and bounds between them): a short pause
// first, as the next round comes within microseconds, then yields for
// longer than the caller's work between two rounds.
inline constexpr TKvTeamWaiting KvRoundsApart{200, 20000};

class TKvTeam {
public:
  // The least work of an average phase, in nanoseconds of one processor,
  // for which a body's phases run on a team. The members wait for the next
  // phase on their processors, so a phase is handed over for less than a
  // job; on four shared processors, passes whose phases averaged 200 us
  // (CPC mode 0, 32k colours) ran no faster on a team, those averaging
  // 400 us (16 clusters of 614k colours) ran 1.75 times as fast.
  static constexpr double MinPhaseNanoseconds = 300000;
  // Chunks per member of a phase cut for a team, so that the chunks of a
  // member held back are taken by the others.
  static constexpr int ChunksPerMember = 4;

  // Whether a body pays for a team: its average phase must carry
  // MinPhaseNanoseconds of work at the rate (nanoseconds per item and
  // phase) the same body last showed for AItems items (KvLoopRate, told
  // apart by ABody). A body not measured yet has a team from
  // AUnmeasuredItems items on; with KvTuning().MinJobNanoseconds at 0 or
  // less every body has one.
  static bool Pays(const std::type_info& ABody, int64_t AItems, int64_t AUnmeasuredItems);
  // Notes a body's rate for Pays: ANanoseconds of work over APhases phases
  // of AItems items (nothing when there were no phases).
  static void NoteWork(const std::type_info& ABody, int64_t APhases, double ANanoseconds, int64_t AItems);

  // Runs ABody(team) on the calling thread, as member 0, while AMembers - 1
  // pooled threads serve the team's phases until ABody returns; the outcome
  // rules of TKvJobList::RunWithCaller (AAbort, the lowest job's exception).
  static void Run(int AMembers, const TKvTeamWaiting& AWaiting, const bool* AAbort,
                  const std::function<void(TKvTeam&)>& ABody);

  TKvTeam(const TKvTeam&) = delete;
  TKvTeam& operator=(const TKvTeam&) = delete;

  int GetMembers() const { return static_cast<int>(FErrors.size()); }
  // The phases run and the work their chunks did, in nanoseconds.
  int64_t GetPhases() const { return FPhases; }
  int64_t GetWorkNanoseconds() const { return FWorkNanoseconds.load(std::memory_order_relaxed); }

  // Runs AWork(chunk, member) for chunk = 0 .. AChunks-1 and returns when
  // all have finished (one chunk: on the calling thread, as member 0);
  // AEnd(member), when given, runs on each member that took a chunk, after
  // its last one. With AOwn, each member first takes
  // the chunks of its own share, in order (member w of W: from AChunks * w
  // / W on), and then those left of the others: in phases of the same
  // chunk count a member runs the same chunks, whose data stays in its
  // processor's cache, unless it is held back.
  void Phase(int AChunks, const std::function<void(int, int)>& AWork,
             const std::function<void(int)>* AEnd = nullptr, bool AOwn = false);

  // Rounds. The member that joins a round runs ARoundWork(slot, member),
  // which takes the round's chunks through TakeChunk; set once, before the
  // first round, and alive until the team's body returns.
  void SetRoundWork(const std::function<void(int, int)>& ARoundWork) { FRoundWork = &ARoundWork; }
  // The slots a caller keeps its rounds' data in: 0 .. GetSlots()-1.
  int GetSlots() const { return static_cast<int>(FSlots.size()); }
  // A slot that no member holds any more, for the caller to fill.
  int FreeSlot();
  // Offers the round filled in ASlot, of AChunks chunks, to the members.
  void Offer(int ASlot, int AChunks);
  // The next chunk of the round in ASlot that nobody has taken (-1: none).
  int TakeChunk(int ASlot) {
    TSlot& slot = FSlots[size_t(ASlot)];
    const int chunk = slot.Next.fetch_add(1, std::memory_order_relaxed);
    return chunk < slot.Chunks ? chunk : -1;
  }
  // No member joins the present round any more; those at work on it go on.
  void Withdraw() { FRound.store(-1); }
  // Waits on the processor until ADone is set or APatience has passed;
  // whether it was set.
  bool AwaitDone(const std::atomic<bool>& ADone, std::chrono::steady_clock::duration APatience) const;
  // Notes what the members did of a round's AChunks chunks. When they did
  // too little of the last rounds (on a busy machine they are seldom on a
  // processor when a round comes), the team rests: the caller works alone
  // for a while and the members sleep, then it tries again.
  void NoteRound(int AChunks, int AByMembers);
  // False while the team rests; counts the rounds the caller did alone.
  bool Ready();

private:
  friend class TKvTeamJob;
  TKvTeam(int AMembers, const TKvTeamWaiting& AWaiting);
  // Joins the present round, if there is one.
  void JoinRound(int AIndex);

  // The loop of member AIndex (1 and up) until Stop.
  void Serve(int AIndex);
  void Stop();
  // Round ASpins (1 and up) of a wait: pauses or yields the processor as
  // FWaiting says; false once the waiter should sleep.
  bool Spin(int ASpins) const;
  void Take(int AIndex);
  void TakeFrom(std::atomic<uint64_t>& AAt, int AIndex, uint64_t ADone, bool& AJoined);
  void Finish();

  TKvTeamWaiting FWaiting;
  std::atomic<uint32_t> FGeneration{0};
  // The phase (bits 40 and up), its chunk count (bits 20..39) and its next
  // chunk (bits 0..19).
  static constexpr uint64_t ChunkMask = (uint64_t(1) << 20) - 1;
  static constexpr uint32_t PhaseMask = (uint32_t(1) << 24) - 1;
  std::atomic<uint64_t> FClaim{0};
  // Per member, its share of a phase, as FClaim.
  struct alignas(64) TShare {
    std::atomic<uint64_t> Claim{0};
  };
  std::vector<TShare> FShares;
  // Per member, the last phase it took part in (bits 40 and up of a
  // counter), written and read by that member alone.
  struct alignas(64) TJoined {
    uint64_t Phase = ~uint64_t(0);
  };
  std::vector<TJoined> FJoined;
  std::atomic<int> FPending{0};
  std::atomic<bool> FStopped{false};
  uint32_t FPhase = 0;
  int64_t FPhases = 0;
  std::atomic<int64_t> FWorkNanoseconds{0};
  std::atomic<const std::function<void(int, int)>*> FWork{nullptr};
  const std::function<void(int)>* FEnd = nullptr;
  std::vector<std::exception_ptr> FErrors;

  // The rounds: per slot, the members that hold it, its next chunk and its
  // chunk count; the slot of the present round (-1: none).
  struct alignas(64) TSlot {
    std::atomic<int> Users{0};
    std::atomic<int> Next{0};
    int Chunks = 0;
  };
  std::vector<TSlot> FSlots;
  std::atomic<int> FRound{-1};
  const std::function<void(int, int)>* FRoundWork = nullptr;
  // While the team rests its members sleep at once.
  std::atomic<bool> FResting{false};
  // The caller's account of the members' part.
  static constexpr int NoteRounds = 32;
  static constexpr int RestRounds = 256;
  int FNoted = 0;
  int FChunks = 0;
  int FByMembers = 0;
  int FRestLeft = 0;
};
