// The bounded two-frame quantization: base colours and their mixtures,
// the passes that solve the base colours again by least squares, and the
// watch for passes that have settled into a cycle.
#include "core/KvBoundedQuantization.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/KvKMeansPasses.h"
#include "core/KvKMeansShared.h"
#include "core/KvNearestSearch.h"

using namespace KvKMeansDetail;

namespace {

// The bounded passes, measured as a group of their own.
struct TKvBoundedPasses {};

}  // namespace

// ---------------------------------------------------------------------------
// Bounded variants

void TKvBoundedQuantization::Reset(int ACount, double AFlickerBound) {
  FCount = ACount;
  FFlickerBound = AFlickerBound;
  FIterations = 0;
  std::memset(FMix, 0, sizeof(FMix));
}

void TKvBoundedQuantization::Run() {
  SeedMixtures();
  FPasses.RunPasses(typeid(TKvBoundedPasses), [this] { IteratePasses(); });
}

void TKvBoundedQuantization::SeedMixtures() {
  const int have = FData.GetClusterCount();
  for (int i = have; i < FCount; ++i) {
    auto* k = new TKvQuantizationCluster(&FData);
    k->SetMiddle(LinRGBBlack);
    FMix[i][i] = k;
  }
  for (int i = 0; i < have; ++i) FMix[i][i] = FData.GetCluster(i);
  FPasses.UpdateMiddles();
  for (int j = 1; j < FCount; ++j)
    for (int i = 0; i < FCount - j; ++i) FMix[i][i + j] = new TKvQuantizationCluster(&FData);
}

void TKvBoundedQuantization::UpdateMixtures() {
  for (int i = 0; i < FCount; ++i)
    for (int j = i + 1; j < FCount; ++j) {
      TKvQuantizationCluster* m = FMix[i][j];
      const TKvQuantizationCluster* a = FMix[i][i];
      const TKvQuantizationCluster* b = FMix[j][j];
      if (!m || !a || !b) RaiseInternalError();
      m->Middle = MiddleLinRGB(a->Middle, b->Middle);
      m->MiddleValid = true;
      m->Excluded = std::fabs(a->MiddleGray - b->MiddleGray) > FFlickerBound;
    }
}

// The bounded passes often settle into a cycle: some colours go back and
// forth between clusters whose middles, solved again after each move, send
// them back a pass or a few later, and so on up to the pass limit (2000
// passes of the whole picture where 10 would do).
//
// A pass depends only on what the one before left: the middles and their
// flags, the members of every cluster and the order of the members, which
// the sums of the base colours follow. The order keeps changing with the
// moves, so the state as a whole seldom comes round; but the nearest pass,
// the costly part, depends on the middles and member sets alone, and so do
// the base colours wherever the sums' rounding cannot change them.
//
// So the watch notes a key of every pass's moves; when the last keys repeat
// twice over in some period, it records the next period: each pass's moves,
// the middles it searched and, from a search of its own over all colours,
// the colours whose nearest middle was nearly as near as another. If the
// member sets then are as they were at the start of the period:
// - When the middles are too, bit for bit, and every base colour of every
//   pass was an allowed colour that the sums' rounding in any order of the
//   members could not change, the passes repeat the period whatever the
//   orders, and the periods up to the limit are left out: the limit ends
//   the passes where a whole number of periods less would. The orders left
//   are not those of the passes left out, but nothing the passes give
//   depends on them.
// - Otherwise the passes go on with the recorded moves instead of the
//   nearest pass, as long as that is exact: the middles searched have the
//   same flags and lie so close to the recorded ones that no colour's
//   nearest can differ (colours nearer than Near to a second middle are
//   searched again). Everything else of a pass is done as always, so the
//   base colours come from the members in their actual order; the nearest
//   pass takes over when the middles stray.
class TKvBoundedQuantization::TCycle {
public:
  explicit TCycle(TKvBoundedQuantization& AOwner) : Q(AOwner) {}
  TCycle(const TCycle&) = delete;
  TCycle& operator=(const TCycle&) = delete;

  // Makes the next pass's moves from the record, when that is exact: true,
  // with their number in AMoves. False when the nearest pass must run.
  bool Replay(int& AMoves) {
    if (FState != TState::Replaying) return false;
    const TPass& pass = FPasses[size_t(FPhase)];
    if (!Searchable(pass)) {
      Leave();
      Restart(1);
      return false;
    }
    // The colours' own cluster fields are left behind until Leave.
    for (const TMove& m : pass.Moves) {
      m.From->RemoveMember(m.Store, m.Weight, m.R, m.G, m.B);
      m.To->AddMember(m.Store, m.Weight, m.R, m.G, m.B);
    }
    for (int k = 0; k < Q.FData.GetClusterCount(); ++k) Q.FData.GetCluster(k)->UpdateMiddle();
    AMoves = static_cast<int>(pass.Moves.size());
    if (++FPhase == FPeriod) FPhase = 0;
    return true;
  }

  // Sets the colours' own cluster fields, which replayed moves leave
  // behind; before anything reads them.
  void Leave() {
    if (FState != TState::Replaying) return;
    const std::vector<const TKvQuantizationCluster*> sets = MemberSets();
    for (size_t st = 0; st < sets.size(); ++st) {
      TKvQuantizationColor* c = Q.FData.StoredColor(int(st));
      if (c->Cluster == sets[st]) continue;
      c->Cluster = const_cast<TKvQuantizationCluster*>(sets[st]);
    }
  }

  // After pass ADone, which made moves and is below the limit AEnd: the
  // passes that can be left out (whole periods, ending at or before AEnd).
  int AfterPass(int ADone, int AEnd) {
    switch (FState) {
      case TState::Watching:
        FKeys.push_back(MovesKey());
        if (const int period = KeyPeriod(); period > 0) StartRecording(period);
        return 0;
      case TState::Recording:
        FKeys.push_back(MovesKey());
        return Record(ADone, AEnd);
      case TState::Replaying:
      case TState::Done:
        return 0;
    }
    return 0;
  }

private:
  enum class TState { Watching, Recording, Replaying, Done };
  // The longest period recorded: each recorded pass searches every colour
  // in every middle.
  static constexpr int MaxPeriod = 64;
  // Colours whose second nearest middle is less than Near farther (in
  // linear distance) than the nearest are searched again when replaying;
  // the others keep their nearest while the middles are within
  // (Near - Slack) / 2 of the recorded ones. Slack covers the rounding of
  // the distances, some 1e-15 for the distances of the unit cube;
  // SolveSlack the rounding of the solution of the base colours beyond
  // that of the sums, some 1e-10 for 2^17 pixels.
  static constexpr double Near = 1e-9;
  static constexpr double Slack = 1e-12;
  static constexpr double SolveSlack = 1e-8;

  struct TMove {
    TKvQuantizationCluster* From;
    TKvQuantizationCluster* To;
    int32_t Store;
    uint32_t Weight;
    uint8_t R, G, B;
  };
  struct TNear {
    int32_t Store;
    int32_t Place;  // its nearest
  };
  // A pass of the period: the clusters it searched (by place) and their
  // middles, its moves (the stored colour and the clusters it left and
  // went to), the colours nearly as near to another middle as to their
  // own, and whether its base colours did not depend on the members' order.
  struct TPass {
    std::vector<TKvQuantizationCluster*> Snap;
    std::vector<TKvLinRGBColor> Middles;
    std::vector<TMove> Moves;
    std::vector<TNear> NearColors;
    bool AnyOrder = false;
  };

  // A cluster's middle, bit for bit, and its flags.
  struct TMiddle {
    uint64_t Bits[4];
    TKvStdRGBColor Std;
    bool Valid, Excluded;
    bool operator==(const TMiddle& A) const {
      return std::memcmp(Bits, A.Bits, sizeof(Bits)) == 0 && Std == A.Std && Valid == A.Valid &&
             Excluded == A.Excluded;
    }
  };

  std::vector<TMiddle> Middles() const {
    std::vector<TMiddle> r(size_t(Q.FData.GetClusterCount()));
    for (int k = 0; k < Q.FData.GetClusterCount(); ++k) {
      const TKvQuantizationCluster& c = *Q.FData.GetCluster(k);
      const double v[4] = {c.Middle.R, c.Middle.G, c.Middle.B, c.MiddleGray};
      std::memcpy(r[size_t(k)].Bits, v, sizeof(v));
      r[size_t(k)].Std = c.MiddleStd;
      r[size_t(k)].Valid = c.MiddleValid;
      r[size_t(k)].Excluded = c.Excluded;
    }
    return r;
  }

  // The clusters the nearest pass searches now.
  std::vector<TKvQuantizationCluster*> SearchedClusters() const {
    std::vector<TKvQuantizationCluster*> r;
    for (int k = 0; k < Q.FData.GetClusterCount(); ++k)
      if (!Q.FData.GetCluster(k)->Excluded) r.push_back(Q.FData.GetCluster(k));
    return r;
  }

  // The nearest of ACount linear colours to AColor, first on ties, as the
  // nearest pass and the palettes find it; AGap gets how much farther the
  // second nearest is (linear distance).
  template <class TColorAt>
  static int Nearest(const TKvLinRGBColor& AColor, int ACount, TColorAt AColorAt, double* AGap = nullptr) {
    int best = -1;
    double d1 = 0, d2 = std::numeric_limits<double>::infinity();
    for (int j = 0; j < ACount; ++j) {
      const double d = LinSqrDist(AColor, AColorAt(j));
      if (best < 0 || d < d1) {
        if (best >= 0) d2 = d1;
        d1 = d;
        best = j;
      } else if (d < d2) {
        d2 = d;
      }
    }
    if (AGap) *AGap = std::sqrt(d2) - std::sqrt(d1);
    return best;
  }

  // Whether the recorded pass's moves are those the nearest pass would make
  // now (the member sets being the recorded ones).
  bool Searchable(const TPass& APass) const {
    if (SearchedClusters() != APass.Snap) return false;
    const int n = static_cast<int>(APass.Snap.size());
    std::vector<TKvLinRGBColor> now(static_cast<size_t>(n));
    double most = 0;
    for (size_t j = 0; j < size_t(n); ++j) {
      now[j] = APass.Snap[j]->Middle;
      most = std::max(most, std::sqrt(LinSqrDist(now[j], APass.Middles[j])));
    }
    if (most == 0) return true;  // the same distances, bit for bit
    if (2 * most + Slack >= Near) return false;
    const double* lin = LinTable();
    for (const TNear& c : APass.NearColors) {
      const TKvQuantizationColor* color = Q.FData.StoredColor(c.Store);
      const int place = Nearest({lin[color->R], lin[color->G], lin[color->B]}, n,
                                [&now](int j) { return now[size_t(j)]; });
      if (place != c.Place) return false;
    }
    return true;
  }

  // Whether the base colours the last pass solved stay the allowed colours
  // they became whatever the order in which the sums added the members.
  // Summing N terms of 0 .. 1 in another order moves a sum by at most
  // 2 N^2 u / (1 - N u) (u the unit roundoff); every sum has at most twice
  // the total weight of terms; the matrix solved is 2 I plus a positive
  // semi-definite one, so the solution moves by at most half the right side
  // (Euclidean). A base colour whose nearest allowed colour is more than
  // twice as much (with a margin for the rest of the rounding) nearer than
  // the second stays.
  bool AnyOrder() const {
    if (!Q.FData.GetAllowed()) return false;
    double total = 0;
    for (const TKvQuantizationStore& st : Q.FData.GetStores()) total += st.Weight;
    const double terms = 2 * total;
    const double u = std::numeric_limits<double>::epsilon() / 2;
    if (terms * u >= 0.01) return false;
    const double sum = 2 * terms * terms * u / (1 - terms * u);
    const int n = Q.FCount;
    // Per channel half of sum * sqrt(n); three channels; twice for safety.
    const double moved = 2 * std::sqrt(3.0 * n) * 0.5 * sum;
    const TKvPalette& allowed = *Q.FData.GetAllowed();
    for (int p = 0; p < n; ++p) {
      const TKvQuantizationCluster* k = Q.FMix[p][p];
      if (k->Fixed) continue;
      double gap = 0;
      const int i = Nearest(Q.FSolved[p], allowed.GetCount(), [&allowed](int j) { return allowed.GetLinRGB(j); },
                            &gap);
      if (i < 0 || !(k->MiddleStd == allowed.GetStdRGB(i)) || gap <= 2 * moved + SolveSlack) return false;
    }
    return true;
  }

  // A key of the pass just made: its moves (in any order) and the clusters
  // it searched.
  uint64_t MovesKey() const {
    const auto mix = [](uint64_t AX) {
      AX = (AX ^ (AX >> 30)) * 0xbf58476d1ce4e5b9ull;
      AX = (AX ^ (AX >> 27)) * 0x94d049bb133111ebull;
      return AX ^ (AX >> 31);
    };
    uint64_t h = 0;
    Q.FNearest.ForEachMove([&](const TKvQuantizationMove& m) {
      h += mix((uint64_t(uint32_t(m.Key)) << 16) ^ uint64_t(uint16_t(m.To)));
    });
    for (const TKvQuantizationCluster* c : Q.FNearest.GetSearched())
      h = mix(h ^ uint64_t(reinterpret_cast<uintptr_t>(c)));
    return h;
  }

  // The moves of the nearest pass just made, in the order they were made:
  // from every nearest job, each once (in the list of the mover of the
  // cluster it goes to).
  std::vector<TMove> PassMoves() const {
    TKvQuantizationMoves moves;
    Q.FNearest.ForEachMove([&](const TKvQuantizationMove& m) { moves.push_back(m); });
    std::sort(moves.begin(), moves.end(),
              [](const TKvQuantizationMove& A, const TKvQuantizationMove& B) { return A.Key < B.Key; });
    std::vector<TMove> r;
    r.reserve(moves.size());
    for (const TKvQuantizationMove& m : moves) {
      const auto store = int32_t(uint32_t(m.Key));
      const TKvQuantizationColor* c = Q.FData.StoredColor(store);
      // The cluster it left: MoveColors reads the colour's own field for a
      // colour off the searched list; that field lags behind the moves.
      TKvQuantizationCluster* from = m.From >= 0 ? Q.FNearest.GetSearched()[size_t(m.From)] : c->Cluster;
      r.push_back({from, Q.FNearest.GetSearched()[size_t(m.To)], store, c->Weight, m.R, m.G, m.B});
    }
    return r;
  }

  // The least period, at least FLeast, in which the last keys repeat twice
  // over; 0 when there is none.
  int KeyPeriod() const {
    const int n = static_cast<int>(FKeys.size());
    for (int p = FLeast; p <= MaxPeriod && 2 * p <= n; ++p) {
      int i = 0;
      while (i < p && FKeys[size_t(n - 1 - i)] == FKeys[size_t(n - 1 - p - i)]) ++i;
      if (i == p) return p;
    }
    return 0;
  }

  // Per stored colour, its cluster (nullptr: none).
  std::vector<const TKvQuantizationCluster*> MemberSets() const {
    std::vector<const TKvQuantizationCluster*> r(Q.FData.GetStores().size(), nullptr);
    for (int k = 0; k < Q.FData.GetClusterCount(); ++k)
      for (const int32_t m : Q.FData.GetCluster(k)->GetMembers()) r[size_t(m)] = Q.FData.GetCluster(k);
    return r;
  }

  void StartRecording(int APeriod) {
    FPeriod = APeriod;
    FStartSets = MemberSets();
    FStartMiddles = Middles();
    FPasses.clear();
    FState = TState::Recording;
  }

  // Notes the pass ADone just made; at the end of the period, goes on as
  // the class comment says: the passes to leave out.
  int Record(int ADone, int AEnd) {
    TPass pass;
    pass.Snap = Q.FNearest.GetSearched();
    const int n = static_cast<int>(pass.Snap.size());
    for (size_t j = 0; j < size_t(n); ++j) pass.Middles.push_back(Q.FNearest.GetSearchedMiddle(j));
    pass.Moves = PassMoves();
    pass.AnyOrder = AnyOrder();
    // Every colour searched in the middles the pass searched: what it found
    // must be where the colour is now.
    const std::vector<const TKvQuantizationCluster*> sets = MemberSets();
    const double* lin = LinTable();
    bool found = n > 0;
    for (int32_t st = 0; st < int32_t(Q.FData.GetStores().size()) && found; ++st) {
      const TKvQuantizationColor* c = Q.FData.StoredColor(st);
      double gap = 0;
      const int place = Nearest({lin[c->R], lin[c->G], lin[c->B]}, n,
                                [&pass](int j) { return pass.Middles[size_t(j)]; }, &gap);
      found = place >= 0 && pass.Snap[size_t(place)] == sets[size_t(st)];
      if (gap < Near) pass.NearColors.push_back({st, place});
    }
    if (!found) {
      Restart(FPeriod + 1);
      return 0;
    }
    FPasses.push_back(std::move(pass));
    if (int(FPasses.size()) < FPeriod) return 0;
    if (sets != FStartSets) {
      // The keys came round sooner than the members did.
      Restart(FPeriod + 1);
      return 0;
    }
    FStartSets.clear();
    const bool anyOrder =
        std::all_of(FPasses.begin(), FPasses.end(), [](const TPass& APass) { return APass.AnyOrder; });
    if (anyOrder && Middles() == FStartMiddles) {
      FPasses.clear();
      FState = TState::Done;
      return (AEnd - ADone) / FPeriod * FPeriod;
    }
    FPhase = 0;
    FState = TState::Replaying;
    // The replayed moves leave the nearest pass's places behind: after the
    // replay it starts afresh. The colours' fields are brought up to date
    // here and then left behind until Leave.
    Q.FNearest.Forget();
    Q.FData.SyncColors();
    return 0;
  }

  // Back to watching for periods of at least ALeast.
  void Restart(int ALeast) {
    // No keys were noted while replaying.
    if (FState == TState::Replaying) FKeys.clear();
    FLeast = ALeast;
    FPasses.clear();
    FStartSets.clear();
    FState = TState::Watching;
  }

  TKvBoundedQuantization& Q;
  TState FState = TState::Watching;
  std::vector<uint64_t> FKeys;  // per pass while watching and recording
  int FLeast = 1;
  int FPeriod = 0;
  std::vector<const TKvQuantizationCluster*> FStartSets;
  std::vector<TMiddle> FStartMiddles;
  std::vector<TPass> FPasses;
  int FPhase = 0;  // the next pass's in the period while replaying
};

void TKvBoundedQuantization::IteratePasses() {
  FData.CheckAbort();
  UpdateMixtures();
  FPasses.UpdateMiddles();
  TCycle cycle(*this);
  int counter = 0;
  for (;;) {
    FData.CheckAbort();
    int moves = 0;
    if (!cycle.Replay(moves)) {
      FNearest.Search();
      FData.CheckAbort();
      moves = FNearest.MoveColors();
    }
    FData.CheckAbort();
    FPasses.UpdateMiddles();
    SolveBaseColors();
    UpdateMixtures();
    ++counter;
    ++FIterations;
    if (moves != 0 && counter <= MaxIterations) {
      // The pass after the limit is the last one run.
      const int skip = cycle.AfterPass(counter, MaxIterations + 1);
      counter += skip;
      FIterations += skip;
    }
    if (moves == 0 || counter > MaxIterations) {
      cycle.Leave();
      FData.SyncColors();
      // The clusters beyond the count are mixtures, which the result leaves
      // out.
      while (FData.GetClusterCount() > FCount) {
        const TKvQuantizationCluster* c = FData.GetCluster(FData.GetClusterCount() - 1);
        for (auto& row : FMix)
          for (auto& m : row)
            if (m == c) m = nullptr;
        FData.DeleteCluster(FData.GetClusterCount() - 1);
      }
      return;
    }
  }
}

void TKvBoundedQuantization::SolveBaseColors() {
  const int n = FCount;
  // One walk over the members serves the three channels: the member lists
  // are long and scattered over the colour store, so reading them once per
  // channel cost three times the memory traffic. Each channel's sums keep
  // the order of the walk; the halves are exact in any order.
  double halves[MaxColors][MaxColors];
  double sums[3][MaxColors];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) halves[i][j] = 0;
    for (int ch = 0; ch < 3; ++ch) sums[ch][i] = 0;
  }
  const double* lin = LinTable();
  constexpr int PrefetchAhead = 16;  // members whose colour is fetched ahead
  for (int p = 0; p < n; ++p)
    for (int q = p; q < n; ++q) {
      const TKvQuantizationCluster* k = FMix[p][q];
      if (!k) continue;
      const int count = k->GetCount();
      double weights = 0;
      // The channel values are added pixel by pixel, to both base colours of
      // the mixture (twice to the one of a pure colour).
      double sp[3] = {sums[0][p], sums[1][p], sums[2][p]};
      double sq[3] = {sums[0][q], sums[1][q], sums[2][q]};
      for (int m = 0; m < count; ++m) {
        if (m + PrefetchAhead < count) __builtin_prefetch(k->GetColor(m + PrefetchAhead));
        const TKvQuantizationColor* c = k->GetColor(m);
        const double v[3] = {lin[c->R], lin[c->G], lin[c->B]};
        // Halves summed once per pixel are exact, so they are added as one
        // product.
        weights += 0.5 * c->Weight;
        if (p == q) {
          for (uint32_t u = 0; u < c->Weight; ++u)
            for (int ch = 0; ch < 3; ++ch) {
              sp[ch] += v[ch];
              sp[ch] += v[ch];
            }
        } else {
          for (uint32_t u = 0; u < c->Weight; ++u)
            for (int ch = 0; ch < 3; ++ch) {
              sp[ch] += v[ch];
              sq[ch] += v[ch];
            }
        }
      }
      for (int ch = 0; ch < 3; ++ch) {
        sums[ch][p] = sp[ch];
        if (p != q) sums[ch][q] = sq[ch];
      }
      halves[p][p] += weights;
      halves[p][q] += weights;
      halves[q][p] += weights;
      halves[q][q] += weights;
    }
  double A[MaxColors][MaxColors];
  double b[MaxColors], x[MaxColors];
  for (int ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < n; ++i) {
      b[i] = sums[ch][i];
      for (int j = 0; j < n; ++j) A[i][j] = halves[i][j];
    }
    auto chan = [ch](double r, double g, double bb) { return ch == 0 ? r : ch == 1 ? g : bb; };
    for (int p = 0; p < n; ++p) {
      const TKvQuantizationCluster* k = FMix[p][p];
      if (!k) RaiseInternalError();
      const double v = chan(k->Middle.R, k->Middle.G, k->Middle.B);
      for (int t = 0; t < 4; ++t) A[p][p] += 0.5;
      b[p] += v;
      b[p] += v;
    }
    for (int i = 0; i < n; ++i) {
      int piv = i;
      for (int r = i + 1; r < n; ++r)
        if (std::fabs(A[r][i]) > std::fabs(A[piv][i])) piv = r;
      if (A[piv][i] == 0) RaiseInternalError();
      if (piv != i) {
        for (int cidx = 0; cidx < n; ++cidx) std::swap(A[i][cidx], A[piv][cidx]);
        std::swap(b[i], b[piv]);
      }
      for (int r = i + 1; r < n; ++r) {
        const double f = A[r][i] / A[i][i];
        for (int cidx = i + 1; cidx < n; ++cidx) A[r][cidx] -= f * A[i][cidx];
        A[r][i] = 0;
        b[r] -= f * b[i];
      }
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = b[i];
      for (int j = i + 1; j < n; ++j) s -= A[i][j] * x[j];
      x[i] = s / A[i][i];
    }
    for (int p = 0; p < n; ++p) {
      TKvQuantizationCluster* k = FMix[p][p];
      if (k->Fixed) continue;
      if (ch == 0)
        k->Middle.R = x[p];
      else if (ch == 1)
        k->Middle.G = x[p];
      else
        k->Middle.B = x[p];
    }
  }
  if (FData.GetAllowed()) {
    for (int p = 0; p < n; ++p) {
      TKvQuantizationCluster* k = FMix[p][p];
      if (k->Fixed) continue;
      FSolved[p] = k->Middle;
      const int i = FData.GetAllowed()->FindNearest(k->Middle);
      if (i < 0) RaiseInternalError();
      k->Middle = FData.GetAllowed()->GetLinRGB(i);
      k->MiddleStd = FData.GetAllowed()->GetStdRGB(i);
      k->MiddleValid = true;
    }
  }
}
