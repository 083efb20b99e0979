/*
 * Converts pictures to ZX Spectrum ULAplus screens, whose 64-entry palette holds four CLUTs of
 * eight paper and eight ink colours, and writes the chosen entries into the last 64 bytes of the
 * screen file. ConvertUlaPlus picks one of two routes by palette mode. In the first, at most 17
 * colours are laid out by UlaPlusLayout17 so that any two of them share a CLUT. In the second, 64
 * colours are chosen, a first cell pass counts how many pixels each one-colour or two-colour
 * candidate covers, and TKvULAPlusQuantization clusters the used candidates into four CLUTs before
 * the final pass. Cluster and candidate objects point at each other through Cluster, Nearest and
 * Owner, and Quantize clears these links on every exit.
 */
#include "platforms/KvSavePlatformZxSpectrumUlaPlus.h"

#include <algorithm>

#include "core/KvColorDistance.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// The least distance of an entry of APalette to AColor, from 10 on.
double NearestDistance(const TKvPalette256& APalette, const TKvLinRGBColor& AColor) {
  // An empty palette raises, so callers that may pass an empty group go through GroupDistance.
  if (APalette.Count == 0) RaiseColorCountOutOfRange();
  double best = 10.0;
  for (int i = 0; i < APalette.Count; ++i) best = std::min(best, LinSqrDist(APalette.GetLinRGB(i), AColor));
  return best;
}

// A group's distance, 0 for an empty group.
double GroupDistance(const TKvPalette256& APalette, const TKvLinRGBColor& AColor) {
  // Because an empty group counts as 0, a candidate scores 0 against a cluster whose paper or ink
  // group is still empty.
  return APalette.Count == 0 ? 0.0 : NearestDistance(APalette, AColor);
}

bool Contains(const TKvPalette256& APalette, const TKvStdRGBColor& AColor) {
  return APalette.IndexOfStdRGB(AColor) >= 0;
}

// Adds AColor unless present and adds ACount to the entry's use count, which
// starts at 0 for a new entry.
void AddCounted(TKvPalette256& APalette, const TKvStdRGBColor& AColor, int32_t ACount) {
  // A colour added for the first time gets a new entry, so repeated adds of one colour only raise
  // its count. For example, adding red with 5 and then with 3 gives one entry counting 8.
  int i = APalette.IndexOfStdRGB(AColor);
  if (i < 0) i = APalette.AddStdRGB(AColor);
  APalette.Colors[i].UseCount += ACount;
}

// Runs ADo(From, To) over 0..ACount-1, spread by the job runner in chunks
// of at least the least work of a pass worth spreading (AWork in all).
template <class TDo>
void RunPass(TKvULAPlusQuantization* AOwner, int ACount, int64_t AWork, TDo ADo) {
  TKvLoop loop;
  loop.Count = ACount;
  // Items per chunk are chosen so that one chunk carries at least the tuned minimum work. For
  // example, 1000 items with AWork 64000 cost 64 each, so the grain is MinJobWork/64 items, and
  // never less than 1.
  loop.Grain = std::max<int64_t>(1, ACount * KvTuning().ULAPlusMinJobWork / std::max<int64_t>(AWork, 1));
  loop.Abort = AOwner->Abort;
  loop.Work = AWork;
  // Chunks are half-open, First..End, while ADo takes an inclusive range, hence End - 1.
  KvFor(loop, [&ADo](const TKvChunk& AChunk) { ADo(int(AChunk.First), int(AChunk.End) - 1); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Colours

TKvULAPlusColor::TKvULAPlusColor(TKvPalette256& APalette, int AIndexA, int AIndexB)
    : TKvCellPaperIncPalette(APalette, AIndexA, AIndexB, AIndexA == AIndexB, 1) {
  // Entry 0 of the candidate's own palette is cached as paper and entry 1 as ink, in sRGB for
  // exact matching and in linear form for distances.
  PaperColor = Palette->GetStdRGB(0);
  InkColor = Palette->GetStdRGB(1);
  PaperLin = Palette->GetLinRGB(0);
  InkLin = Palette->GetLinRGB(1);
}

double TKvULAPlusColor::NearestPaperDistance(const TKvPalette256& APalette) const {
  return NearestDistance(APalette, PaperLin);
}

double TKvULAPlusColor::NearestInkDistance(const TKvPalette256& APalette) const {
  return NearestDistance(APalette, InkLin);
}

// Only one-colour candidates are accepted. The result sums the squared distance from the paper
// colour to every entry, so an empty group gives 0 and a group of far-away colours gives a large
// score.
double TKvULAPlusColor::SumDistance(const TKvPalette256& APalette) const {
  if (!IsSingle()) RaiseUnencodableColors();
  double sum = 0;
  for (int i = 0; i < APalette.Count; ++i) sum += LinSqrDist(APalette.GetLinRGB(i), PaperLin);
  return sum;
}

double TKvULAPlusColor::Distance(const TKvULAPlusCluster& ACluster) const {
  // A one-colour candidate may go in either group, so it takes the nearer of the two.
  if (IsSingle())
    return std::min(GroupDistance(*ACluster.PaperColors, PaperLin), GroupDistance(*ACluster.InkColors, PaperLin));
  // A pair needs its paper in the paper group and its ink in the ink group, so the two nearest
  // distances are added.
  return GroupDistance(*ACluster.PaperColors, PaperLin) + GroupDistance(*ACluster.InkColors, InkLin);
}

// Scans every candidate, giving O(n) work here and O(n²) over the Seed pass. Each call writes only
// its own Score, so calls may run in parallel.
void TKvULAPlusColor::UpdateMaxDistance() {
  double best = 0;
  const int n = Owner->GetColorCount();
  for (int i = 0; i < n; ++i) {
    const TKvULAPlusColor* c = Owner->GetColor(i);
    best = std::max(best, LinSqrDist(c->PaperLin, PaperLin) + LinSqrDist(c->InkLin, InkLin));
  }
  Score = best;
}

// Clusters with no colours are skipped. When scores tie, the lower cluster index wins, and Nearest
// stays null when no cluster has colours yet.
void TKvULAPlusColor::UpdateNearest() {
  TKvULAPlusCluster* best = nullptr;
  double bestDistance = 0;
  for (int k = 0; k < TKvULAPlusQuantization::ClusterCount; ++k) {
    TKvULAPlusCluster* c = Owner->GetCluster(k);
    if (!c->HasColors()) continue;
    const double d = Distance(*c);
    if (!best || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  Nearest = best;
}

// ---------------------------------------------------------------------------
// First pass

TKvULAPlusPreparePaletteList::TKvULAPlusPreparePaletteList(TKvPalette256& APalette) {
  // All one-colour candidates come first, then every unordered pair. With 64 colours that gives 64
  // + 64·63/2 = 2080 candidates.
  for (int i = 0; i < APalette.Count; ++i) Add(std::make_unique<TKvULAPlusColor>(APalette, i, i));
  for (int i = 0; i < APalette.Count; ++i)
    for (int j = i + 1; j < APalette.Count; ++j) Add(std::make_unique<TKvULAPlusColor>(APalette, i, j));
}

// Walks backwards so that Delete does not shift entries still to be visited. What remains are the
// candidates that at least one pixel used.
void TKvULAPlusPreparePaletteList::Prune() {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (GetPalette(i)->PaperCount == 0 && GetPalette(i)->InkCount == 0) Delete(i);
}

TKvULAPlusQuantizationImage::~TKvULAPlusQuantizationImage() = default;

std::unique_ptr<TKvBitmap> TKvULAPlusQuantizationImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  auto result = TKvCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
  // The pixel counts are complete only once the base conversion has ended, so pruning happens only
  // here.
  if (FColors) FColors->Prune();
  return result;
}

std::unique_ptr<TKvBitmap> TKvULAPlusQuantizationImage::ConvertGray(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                    TKvDestProgress* AProgress,
                                                                    TKvCellScreen* ATarget) {
  AOptions.SetUseAsGrayPalette(true);
  return Convert(AAbort, AOptions, AProgress, ATarget);
}

void TKvULAPlusQuantizationImage::Prepare() { FitToPaletteGray(*FPalette); }

std::unique_ptr<TKvBitmap> TKvULAPlusQuantizationImage::CreateResult() {
  return std::make_unique<TKvBitmap8>(GetWidth(), GetHeight(), FPalette);
}

TKvCellPaletteList* TKvULAPlusQuantizationImage::CreatePaletteList() {
  FColors = std::make_unique<TKvULAPlusPreparePaletteList>(*FPalette);
  return FColors.get();
}

void TKvULAPlusQuantizationImage::SetResultPixel(TKvBitmap* AResult, int X, int Y, TKvCellPalette* ACellPalette,
                                                 int AIndex) {
  // Pixel bit 1 takes the candidate's second palette index and bit 0 its first, which is the same
  // index for a one-colour candidate.
  AResult->SetPixel(X, Y, AIndex == 1 ? ACellPalette->IndexB : ACellPalette->IndexA);
}

void TKvULAPlusQuantizationImage::SetTargetPixel(TKvCellScreen*, int, int, TKvCellPalette* ACellPalette,
                                                 int AIndex) {
  // The screen is not written. The pixel is only counted on the chosen candidate, and these counts
  // later weigh the groups through AddCounted and UsageOf.
  auto* c = static_cast<TKvULAPlusColor*>(ACellPalette);
  if (AIndex == 1)
    ++c->InkCount;
  else
    ++c->PaperCount;
}

void TKvULAPlusQuantizationImage::ReportProgress(TKvDestProgress* AProgress, int ATotal, int ADone) {
  // The total is scaled by 3/2, so this pass fills the first two thirds of the bar. For example,
  // ATotal 300 reports up to 300 of 450. The final pass then reports the last third.
  AProgress->SetProgress(ATotal * 3 / 2, ADone);
}

// ---------------------------------------------------------------------------
// Clusters

TKvULAPlusCluster::TKvULAPlusCluster(TKvULAPlusQuantization* AOwner)
    : Owner(AOwner),
      PaperColors(std::make_unique<TKvPalette256>()),
      InkColors(std::make_unique<TKvPalette256>()),
      FixedColors(std::make_unique<TKvPalette256>()) {
  ClearColorMask(ColorMask);
}

TKvULAPlusCluster::~TKvULAPlusCluster() = default;

// Add and Remove keep Members and each colour's Cluster field in step. Remove clears the field
// even when the colour was not a member.
void TKvULAPlusCluster::Add(TKvULAPlusColor* AColor) {
  Members.push_back(AColor);
  AColor->Cluster = this;
}

void TKvULAPlusCluster::Remove(TKvULAPlusColor* AColor) {
  auto it = std::find(Members.begin(), Members.end(), AColor);
  if (it != Members.end()) Members.erase(it);
  AColor->Cluster = nullptr;
}

void TKvULAPlusCluster::AddPaper(TKvULAPlusColor* AColor) {
  AddCounted(*PaperColors, AColor->PaperColor, AColor->PaperCount);
}

void TKvULAPlusCluster::AddInk(TKvULAPlusColor* AColor) {
  // A one-colour candidate has only paper pixels, so those pixels are the ones counted when it
  // lands in the ink group.
  AddCounted(*InkColors, AColor->InkColor, AColor->IsSingle() ? AColor->PaperCount : AColor->InkCount);
}

// Rebuilds the paper and ink groups from the current members: the pairs first, then the one-colour
// candidates in three stages. It reads Owner's Abort, UseGray and Allowed, and may run in parallel
// with other clusters, each of which uses its own Quantizer.
void TKvULAPlusCluster::UpdateMiddle() {
  constexpr int N = TKvULAPlusQuantization::GroupSize;
  TKvPalette256& paper = *PaperColors;
  TKvPalette256& ink = *InkColors;
  paper.Clear();
  ink.Clear();
  Singles.clear();
  for (TKvULAPlusColor* m : Members) {
    if (m->IsSingle()) {
      Singles.push_back(m);
    } else {
      AddPaper(m);
      AddInk(m);
    }
  }
  // Singles whose colour a group holds already join that group.
  for (int i = GetSingleCount() - 1; i >= 0; --i) {
    TKvULAPlusColor* s = Singles[static_cast<size_t>(i)];
    const int p = paper.IndexOfStdRGB(s->PaperColor);
    const int k = ink.IndexOfStdRGB(s->PaperColor);
    // A colour found in both groups goes to the group where it covers more pixels. On a tie it
    // goes to ink.
    if (p < 0 && k < 0) continue;
    if (p >= 0 && (k < 0 || paper.Colors[p].UseCount > ink.Colors[k].UseCount))
      AddPaper(s);
    else
      AddInk(s);
    Singles.erase(Singles.begin() + i);
  }
  // The others fill the groups, the most distant first.
  while (!Singles.empty() && !(paper.Count >= N && ink.Count >= N)) {
    size_t f = 0;
    for (size_t i = 0; i < Singles.size(); ++i) {
      TKvULAPlusColor* s = Singles[i];
      s->Score = s->SumDistance(paper) + s->SumDistance(ink);
      if (s->Score > Singles[f]->Score) f = i;
    }
    TKvULAPlusColor* s = Singles[f];
    bool toPaper;
    // The two empty-group cases come first because NearestPaperDistance raises on an empty group.
    if (paper.Count == 0)
      toPaper = true;
    else if (ink.Count == 0)
      toPaper = false;
    else if (paper.Count == ink.Count)
      toPaper = s->NearestPaperDistance(ink) > s->NearestPaperDistance(paper);
    else if (paper.Count >= N || ink.Count >= N)
      toPaper = paper.Count < N;
    else
      toPaper = paper.Count < ink.Count;
    if (toPaper)
      AddPaper(s);
    else
      AddInk(s);
    Singles.erase(Singles.begin() + static_cast<std::ptrdiff_t>(f));
  }
  // Both groups full: the rest join the nearer one and are merged below.
  while (!Singles.empty()) {
    size_t best = 0;
    bool bestPaper = true;
    double bestDistance = 0;
    for (size_t i = 0; i < Singles.size(); ++i) {
      const double dp = Singles[i]->NearestPaperDistance(paper);
      const double di = Singles[i]->NearestPaperDistance(ink);
      if (i == 0 || dp < bestDistance) {
        best = i;
        bestPaper = true;
        bestDistance = dp;
      }
      if (di < bestDistance) {
        best = i;
        bestPaper = false;
        bestDistance = di;
      }
    }
    if (bestPaper)
      AddPaper(Singles[best]);
    else
      AddInk(Singles[best]);
    Singles.erase(Singles.begin() + static_cast<std::ptrdiff_t>(best));
  }
  // The caches are refreshed before quantizing, which reads them, and refreshed again after it,
  // because quantizing changes the entries.
  paper.UpdateCache();
  ink.UpdateCache();
  for (TKvPalette256* group : {&paper, &ink}) {
    if (group->Count <= N) continue;
    if (!Quantizer) Quantizer = std::make_unique<TKvQuantization>();
    // Only groups over GroupSize are reduced, to GroupSize entries, keeping to the allowed
    // palette, FixedColors and ColorMask.
    Quantizer->QuantizePaletteMasked(Owner->Abort, N, Owner->UseGray, *group, *FixedColors, Owner->Allowed, ColorMask);
  }
  paper.UpdateCache();
  ink.UpdateCache();
}

// Sets Score on every pair so that MoveToFreeCluster can compare results across clusters. It
// returns null when the farthest pair's paper and ink are both already in the groups, and also
// when the cluster holds no pairs.
TKvULAPlusColor* TKvULAPlusCluster::FarthestPair() {
  TKvULAPlusColor* best = nullptr;
  for (TKvULAPlusColor* m : Members) {
    if (m->IsSingle()) continue;
    m->Score = m->Distance(*this);
    if (!best || m->Score > best->Score) best = m;
  }
  if (best && Contains(*PaperColors, best->PaperColor) && Contains(*InkColors, best->InkColor)) return nullptr;
  return best;
}

// Works like FarthestPair for one-colour candidates. It returns null when the farthest one's
// colour is already in either group.
TKvULAPlusColor* TKvULAPlusCluster::FarthestSingle() {
  TKvULAPlusColor* best = nullptr;
  for (TKvULAPlusColor* m : Members) {
    if (!m->IsSingle()) continue;
    m->Score = m->Distance(*this);
    if (!best || m->Score > best->Score) best = m;
  }
  if (best && (Contains(*PaperColors, best->PaperColor) || Contains(*InkColors, best->PaperColor))) return nullptr;
  return best;
}

// Counts the pixels that members cover in AColor, on the paper side and, for pairs, also on the
// ink side. For example, a pair red/blue covering 10 paper and 4 ink pixels adds 10 for red and 4
// for blue.
int64_t TKvULAPlusCluster::UsageOf(const TKvStdRGBColor& AColor) const {
  int64_t sum = 0;
  for (const TKvULAPlusColor* m : Members) {
    if (m->PaperColor == AColor) sum += m->PaperCount;
    if (!m->IsSingle() && m->InkColor == AColor) sum += m->InkCount;
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Clustering

TKvULAPlusQuantization::~TKvULAPlusQuantization() = default;

void TKvULAPlusQuantization::CheckAbort() const {
  if (::Aborted(Abort)) ::Abort();
}

// Work is estimated at 64 per member. For example, 100 members give 6400, and below the tuned
// minimum the whole pass runs as one part.
void TKvULAPlusQuantization::UpdateMiddles() {
  int64_t members = 0;
  for (auto& c : Clusters) members += c->GetCount();
  // One part per cluster, when the pass is worth spreading at all.
  TKvLoop loop;
  loop.Count = ClusterCount;
  loop.Parts = members * 64 < KvTuning().ULAPlusMinJobWork ? 1 : ClusterCount;
  loop.Abort = Abort;
  loop.Work = members * 64;
  KvFor(loop, [this](const TKvChunk& AClusters) {
    for (int64_t k = AClusters.First; k < AClusters.End; ++k) Clusters[size_t(k)]->UpdateMiddle();
  });
}

void TKvULAPlusQuantization::UpdateNearest() {
  const int n = GetColorCount();
  // Each call writes only its own Nearest and only reads the clusters' groups, which this pass
  // does not change.
  RunPass(this, n, int64_t(n) * 64, [this](int AFrom, int ATo) {
    for (int i = AFrom; i <= ATo; ++i) GetColor(i)->UpdateNearest();
  });
}

// Every candidate first gets its largest distance to any other. Then each cluster in turn takes
// the unassigned pair scoring highest. Add sets Cluster, so no pair is taken twice. One-colour
// candidates are never seeds, and with fewer pairs than clusters the later clusters stay empty.
void TKvULAPlusQuantization::Seed() {
  const int n = GetColorCount();
  RunPass(this, n, int64_t(n) * n, [this](int AFrom, int ATo) {
    for (int i = AFrom; i <= ATo; ++i) GetColor(i)->UpdateMaxDistance();
  });
  for (auto& cluster : Clusters) {
    TKvULAPlusColor* best = nullptr;
    for (int i = 0; i < GetColorCount(); ++i) {
      TKvULAPlusColor* c = GetColor(i);
      if (c->Cluster || c->IsSingle()) continue;
      if (!best || c->Score > best->Score) best = c;
    }
    if (best) cluster->Add(best);
  }
}

void TKvULAPlusQuantization::MoveTo(TKvULAPlusColor* AColor, TKvULAPlusCluster* ACluster) {
  if (AColor->Cluster) AColor->Cluster->Remove(AColor);
  ACluster->Add(AColor);
}

// Nearest comes from the preceding UpdateNearest, so all moves in one call rest on groups computed
// before any of them.
int TKvULAPlusQuantization::MoveToNearest(bool AWithSingles) {
  int moved = 0;
  for (int i = 0; i < GetColorCount(); ++i) {
    TKvULAPlusColor* c = GetColor(i);
    if ((!AWithSingles && c->IsSingle()) || !c->Nearest || c->Nearest == c->Cluster) continue;
    MoveTo(c, c->Nearest);
    ++moved;
  }
  return moved;
}

namespace {

// The move of the farthest member (found by AFarthest) of a full cluster to
// the nearest cluster with room.
template <class TRoom, class TFarthest>
bool MoveToFreeCluster(TKvULAPlusQuantization& AOwner, TRoom AHasRoom, TFarthest AFarthest) {
  // With no cluster that has room, nothing can move, so the search for a farthest member is
  // skipped.
  bool anyRoom = false;
  for (int k = 0; k < TKvULAPlusQuantization::ClusterCount; ++k) anyRoom = anyRoom || AHasRoom(*AOwner.GetCluster(k));
  if (!anyRoom) return false;
  TKvULAPlusColor* best = nullptr;
  for (int k = 0; k < TKvULAPlusQuantization::ClusterCount; ++k) {
    TKvULAPlusCluster& c = *AOwner.GetCluster(k);
    // Only clusters without room give up a member. AFarthest also sets the Score used to pick the
    // farthest member overall.
    if (AHasRoom(c)) continue;
    TKvULAPlusColor* f = AFarthest(c);
    if (f && (!best || f->Score > best->Score)) best = f;
  }
  if (!best) return false;
  TKvULAPlusCluster* target = nullptr;
  double targetDistance = 0;
  // At least one cluster has room here, so a target is always found.
  for (int k = 0; k < TKvULAPlusQuantization::ClusterCount; ++k) {
    TKvULAPlusCluster* c = AOwner.GetCluster(k);
    if (!AHasRoom(*c)) continue;
    const double d = best->Distance(*c);
    if (!target || d < targetDistance) {
      target = c;
      targetDistance = d;
    }
  }
  best->Cluster->Remove(best);
  target->Add(best);
  return true;
}

// A namespace-scope constant lets the capture-free lambdas below use the group size.
constexpr int kGroup = TKvULAPlusQuantization::GroupSize;

}  // namespace

bool TKvULAPlusQuantization::MovePairToFreeCluster() {
  return MoveToFreeCluster(
      *this,
      [](const TKvULAPlusCluster& c) { return c.PaperColors->Count < kGroup && c.InkColors->Count < kGroup; },
      [](TKvULAPlusCluster& c) { return c.FarthestPair(); });
}

bool TKvULAPlusQuantization::MoveSingleToFreeCluster() {
  return MoveToFreeCluster(
      *this,
      [](const TKvULAPlusCluster& c) { return c.PaperColors->Count < kGroup || c.InkColors->Count < kGroup; },
      [](TKvULAPlusCluster& c) { return c.FarthestSingle(); });
}

void TKvULAPlusQuantization::Iterate() {
  // Phase 1: the pairs alone.
  int passes = 0;
  // Middles are recomputed at the top of each pass, so when the loop stops, the groups match the
  // final membership of the pairs.
  for (;;) {
    CheckAbort();
    UpdateMiddles();
    if (++passes >= MaxPasses) break;
    CheckAbort();
    UpdateNearest();
    CheckAbort();
    int moved = MoveToNearest(false);
    // A move to a cluster with room counts as a move, so the loop goes on while that still changes
    // something.
    if (MovePairToFreeCluster()) ++moved;
    if (moved == 0) break;
  }
  // Phase 2: the singles join, first where their colour is already used.
  Singles.clear();
  // One-colour candidates are placed in three rounds. The first takes those whose colour a group
  // already holds, the second those whose colour some cluster's members use, ranked by pixel
  // count, and the third sends the rest to the nearest cluster. Each round walks backwards so that
  // erasing keeps the remaining indices valid.
  for (int i = 0; i < GetColorCount(); ++i)
    if (GetColor(i)->IsSingle()) Singles.push_back(GetColor(i));
  for (int i = static_cast<int>(Singles.size()) - 1; i >= 0; --i) {
    TKvULAPlusColor* s = Singles[static_cast<size_t>(i)];
    for (auto& c : Clusters)
      if (Contains(*c->PaperColors, s->PaperColor) || Contains(*c->InkColors, s->PaperColor)) {
        MoveTo(s, c.get());
        Singles.erase(Singles.begin() + i);
        break;
      }
  }
  for (int i = static_cast<int>(Singles.size()) - 1; i >= 0; --i) {
    TKvULAPlusColor* s = Singles[static_cast<size_t>(i)];
    TKvULAPlusCluster* best = nullptr;
    int64_t bestUsage = 0;
    for (auto& c : Clusters) {
      const int64_t u = c->UsageOf(s->PaperColor);
      // Only clusters whose members actually cover this colour count. On equal usage the earlier
      // cluster keeps the candidate.
      if (u > 0 && u > bestUsage) {
        best = c.get();
        bestUsage = u;
      }
    }
    if (!best) continue;
    MoveTo(s, best);
    Singles.erase(Singles.begin() + i);
  }
  for (int i = static_cast<int>(Singles.size()) - 1; i >= 0; --i) {
    TKvULAPlusColor* s = Singles[static_cast<size_t>(i)];
    TKvULAPlusCluster* best = nullptr;
    double bestDistance = 0;
    for (auto& c : Clusters) {
      const double d = s->Distance(*c);
      if (!best || d < bestDistance) {
        best = c.get();
        bestDistance = d;
      }
    }
    MoveTo(s, best);
    Singles.erase(Singles.begin() + i);
  }
  passes = 0;
  for (;;) {
    CheckAbort();
    UpdateMiddles();
    CheckAbort();
    UpdateNearest();
    CheckAbort();
    int moved = MoveToNearest(true);
    if (MovePairToFreeCluster()) ++moved;
    // A one-colour candidate moves to a cluster with room only on a pass where nothing else moved.
    if (moved == 0 && MoveSingleToFreeCluster()) moved = 1;
    if (moved == 0 || ++passes >= MaxPasses) break;
  }
}

void TKvULAPlusQuantization::Quantize(bool* AAbort, TKvULAPlusPreparePaletteList* AColors, bool AUseGray,
                                      TKvPalette256& AResult, TKvPalette* AAllowed) {
  Abort = AAbort;
  UseGray = AUseGray;
  Allowed = AAllowed;
  // The clusters' middle jobs all read the allowed palette: its cached
  // forms are filled here, once, so that they only read it.
  if (Allowed) Allowed->UpdateCache();
  Colors = AColors;
  Singles.clear();
  Clusters.clear();
  // The guard's destructor also runs when an abort or a raise leaves by exception, so no candidate
  // keeps Cluster or Nearest pointers into clusters that are about to be destroyed.
  struct TClustersGuard {
    TKvULAPlusQuantization* Owner;
    ~TClustersGuard() {
      for (int i = 0; i < Owner->GetColorCount(); ++i) {
        Owner->GetColor(i)->Cluster = nullptr;
        Owner->GetColor(i)->Nearest = nullptr;
      }
      Owner->Singles.clear();
      Owner->Clusters.clear();
    }
  } guard{this};
  for (int k = 0; k < ClusterCount; ++k) Clusters.push_back(std::make_unique<TKvULAPlusCluster>(this));
  const int count = GetColorCount();
  for (int i = 0; i < count; ++i) GetColor(i)->Owner = this;
  // Clustering runs only when the candidates cannot simply be placed GroupSize to a cluster.
  if (count > ClusterCount * GroupSize) {
    Seed();
    Iterate();
  } else {
    // Few colours: eight to a cluster. The groups are built from them once,
    // or every entry would come out as a black filler.
    for (int i = 0; i < count; ++i) Clusters[static_cast<size_t>(i / GroupSize)]->Add(GetColor(i));
    UpdateMiddles();
  }
  TKvPalette256 result;
  // Each cluster yields 16 entries: its paper group in slots 16k..16k+7 and its ink group in
  // 16k+8..16k+15, each sorted by gray. Only the first GroupSize entries of a group are copied,
  // and missing ones become black entries marked Skip.
  for (auto& c : Clusters) {
    c->PaperColors->SortByGray(0);
    c->InkColors->SortByGray(0);
    for (TKvPalette256* group : {c->PaperColors.get(), c->InkColors.get()})
      for (int i = 0; i < GroupSize; ++i) {
        if (i < group->Count) {
          result.AddStdRGB(group->GetStdRGB(i));
        } else {
          const int k = result.AddRGB(0, 0, 0);
          result.Colors[k].Skip = true;
        }
      }
  }
  AResult.Clear();
  // Entries are copied whole, so the Skip marks reach AResult.
  for (int i = 0; i < result.Count; ++i) AResult.AddColor(result.Colors[i]);
}

// ---------------------------------------------------------------------------
// Palettes

void BuildUlaPlusGrayPalette(TKvPalette256& APalette, TKvPaletteType APaletteType, int AParam) {
  if (APaletteType == ptV11Gray) RaiseUnsupportedOption();
  APalette.Clear();
  TKvPalette256 full;
  BuildUlaPlusPalette(full, APaletteType);
  // The target is AParam + 4 colours, at most 8. For example, AParam 2 asks for 6.
  int n = std::min(AParam + 4, 8);
  struct TCandidate {
    TKvStdRGBColor Color;
    double Distance;
  };
  std::vector<TCandidate> candidates;
  for (int j = 0; j < 8; ++j) {
    const uint8_t g = Expand3To8(j);
    const TKvStdRGBColor gray{g, g, g};
    const TKvStdRGBColor c = full.GetStdRGB(full.FindNearestStdRGB(gray));
    // A gray level whose nearest hardware colour matches it exactly is always taken, even past the
    // target, and every level is taken when all 8 are wanted. The count also drops for a colour
    // that AddUniqueStdRGB already held.
    if (c == gray || n == 8) {
      APalette.AddUniqueStdRGB(c);
      --n;
    } else {
      TKvColor a, b;
      a.InitStdRGB(c);
      b.InitStdRGB(gray);
      candidates.push_back({c, LinSqrDist(a.GetLinRGB(), b.GetLinRGB())});
    }
  }
  if (n > 0) {
    // The stable sort keeps gray-level order among equal distances, so the nearest inexact matches
    // fill the remaining slots from dark to light on ties.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& A, const TCandidate& B) { return A.Distance < B.Distance; });
    for (const TCandidate& c : candidates) {
      if (n <= 0) break;
      APalette.AddUniqueStdRGB(c.Color);
      --n;
    }
  }
  APalette.SortByGray(0);
}

void UlaPlusLayout17(TKvPalette256& APalette) {
  if (APalette.Count > 17) RaiseColorCountOutOfRange();
  TKvPalette256 src;
  src.Assign(&APalette);
  APalette.Clear();
  // Each call adds one half-CLUT of eight entries, starting at source index AStart. Missing
  // sources become black entries marked Skip.
  auto addGroup = [&](int AStart) {
    for (int i = AStart; i < AStart + 8; ++i) {
      if (i < src.Count) {
        const int k = APalette.AddColor(src.Colors[i]);
        APalette.Colors[k].Skip = false;
      } else {
        const int k = APalette.AddRGB(0, 0, 0);
        APalette.Colors[k].Skip = true;
      }
    }
  };
  // CLUT 0 has paper sources 0–7 and ink sources 1–8, so any two of the first nine colours can be
  // paired.
  addGroup(0);
  addGroup(1);
  // For more than nine colours, CLUT 1 pairs sources 0–7 with 9–16, and CLUT 2 pairs 8–15 with
  // 9–16, giving 48 entries in all. FindUlaPlusTwoColorAttribute relies on the same three
  // arrangements.
  if (src.Count > 9) {
    addGroup(0);
    addGroup(9);
    addGroup(8);
    addGroup(9);
  }
}

void WriteUlaPlusPalette(TKvPalette256& ALayout, const TKvPalette256& AFull, uint8_t* AData, int64_t AFileSize) {
  // The palette occupies the last 64 bytes of the file, 16 per CLUT.
  uint8_t* p = AData + AFileSize - 64;
  for (int k = 0; k < 4; ++k)
    for (int half : {8, 0})
      for (int m = 0; m < 8; ++m, ++p) {
        const int i = 16 * k + half + m;
        // Skipped entries leave their byte as it is. The others store the colour's index in the
        // full 256-colour palette.
        if (i < ALayout.Count && !ALayout.Colors[i].Skip)
          *p = static_cast<uint8_t>(AFull.LocateStdRGB(ALayout.GetStdRGB(i)));
      }
}

void FindUlaPlusTwoColorAttribute(TKvCellScreen& AScreen, int ACellHeight, int& ADark, int& ALight,
                                  bool& AInverted) {
  struct TTry {
    int Clut, PaperStart, InkStart;
  };
  // These match UlaPlusLayout17. Each entry gives a CLUT and the first source index of its paper
  // half and of its ink half.
  static constexpr TTry kTries[3] = {{0, 0, 1}, {1, 0, 9}, {2, 8, 9}};
  int attr = -1;
  AInverted = false;
  // Dark as paper and light as ink is tried first, then the swap. The first arrangement that fits
  // wins.
  for (const bool inverted : {false, true}) {
    const int paper = inverted ? ALight : ADark;
    const int ink = inverted ? ADark : ALight;
    for (const TTry& t : kTries) {
      if (paper < t.PaperStart || paper >= t.PaperStart + 8 || ink < t.InkStart || ink >= t.InkStart + 8) continue;
      // For example, dark 3 and light 12 fail CLUT 0, because 12 is beyond 1–8, but fit CLUT 1:
      // attr = 64 | (3<<3) | 3 = 91.
      attr = (t.Clut << 6) | ((paper - t.PaperStart) << 3) | (ink - t.InkStart);
      const int paperAt = 16 * t.Clut + (paper - t.PaperStart);
      const int inkAt = 16 * t.Clut + 8 + (ink - t.InkStart);
      // ADark and ALight are rewritten as indices in the 64-entry layout. In the example above,
      // paper becomes 16 + 3 = 19 and ink becomes 16 + 8 + 3 = 27.
      ADark = inverted ? inkAt : paperAt;
      ALight = inverted ? paperAt : inkAt;
      AInverted = inverted;
      break;
    }
    if (attr >= 0) break;
  }
  if (attr < 0) RaiseUnencodableColors();
  // Every cell of the 32-column, 192-line screen gets the same attribute, so the whole picture
  // uses just these two colours.
  for (int r = 0; r < 192 / ACellHeight; ++r)
    for (int c = 0; c < 32; ++c) AScreen.SetAttr(c, r, attr);
}

// ---------------------------------------------------------------------------
// Options and screens

TKvULAPlusEngineOptions::TKvULAPlusEngineOptions() {
  SetPaletteType(ptV11);
  SetPaletteMode(pmColor17Of256);
  SetErrorDiffusion(80);
}

void TKvULAPlusEngineOptions::UpdatePalette() {
  // While a batch of changes is open, the rebuild is skipped.
  if (UpdateCount > 0) return;
  const auto type = PaletteType;
  TKvPalette256& result = *GetPalette();
  // Gray mode builds the reduced gray set, except for ptV11Gray, whose own palette is used whole.
  if (type != ptV11Gray && PaletteMode == pmGray)
    BuildUlaPlusGrayPalette(result, type, GrayPaletteParam);
  else
    BuildUlaPlusPalette(result, type);
  HardwarePalette.reset();
  // For these modes, the full hardware palette is also kept in HardwarePalette.
  if (PaletteMode == pmGray || PaletteMode == pmColor17Of256 || PaletteMode == pmCustom) {
    auto hardware = std::make_unique<TKvPalette256>();
    BuildUlaPlusPalette(*hardware, type);
    HardwarePalette = std::move(hardware);
  }
}

TKvULAPlusTimexEngineOptions::TKvULAPlusTimexEngineOptions() {
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
}

void TKvULAPlusScreen::SetPixel(int X, int Y, int AColor) {
  // In two-colour mode, only the two layout indices chosen by FindUlaPlusTwoColorAttribute can be
  // drawn. They become bits 0 and 1, swapped when inverted, and any other colour raises.
  if (TwoColorMode) {
    if (AColor == TwoColorDark)
      AColor = TwoColorInverted ? 1 : 0;
    else if (AColor == TwoColorLight)
      AColor = TwoColorInverted ? 0 : 1;
    else
      RaiseUnencodableColors();
  }
  TKvZxSpectrumColorScreen::SetPixel(X, Y, AColor);
}

// ---------------------------------------------------------------------------
// Candidates and the cell image

TKvULAPlusPalette64List::TKvULAPlusPalette64List(TKvPalette256& APalette) { Build(APalette, nullptr); }

TKvULAPlusPalette64List::TKvULAPlusPalette64List(TKvPalette256& APalette, const TKvPalette256& AAllowed) {
  Build(APalette, &AAllowed);
}

// Usable entries lie in range, are not marked Skip and, when AAllowed is given, have a colour it
// contains.
void TKvULAPlusPalette64List::Build(TKvPalette256& APalette, const TKvPalette256* AAllowed) {
  auto usable = [&](int i) {
    return i < APalette.Count && !APalette.Colors[i].Skip && (!AAllowed || Contains(*AAllowed, APalette.GetStdRGB(i)));
  };
  TKvPalette256 singles;
  // Each distinct colour gives one one-colour candidate. Its flag value is 1 for a paper-half slot
  // (i % 16 < 8) and 0 for an ink-half slot, which SetCellAttr and SetTargetPixel read.
  for (int i = 0; i < APalette.Count; ++i) {
    if (!usable(i) || Contains(singles, APalette.GetStdRGB(i))) continue;
    singles.AddStdRGB(APalette.GetStdRGB(i));
    Add(std::make_unique<TKvCellPaperIncPalette>(APalette, i, i, true, i % 16 < 8 ? 1 : 0));
  }
  // Pairs only combine a paper slot and an ink slot of the same CLUT, so each pair can be encoded.
  // There are at most 4 × 8 × 8 = 256 of them.
  for (int k = 0; k < 4; ++k)
    for (int p = 16 * k; p < 16 * k + 8; ++p)
      for (int q = 16 * k + 8; q < 16 * k + 16; ++q)
        if (usable(p) && usable(q)) Add(std::make_unique<TKvCellPalette>(APalette, p, q));
}

namespace {
// A single-colour candidate, or nil for a pair.
const TKvCellPaperIncPalette* AsSingle(const TKvCellPalette* ACellPalette) {
  // A one-colour candidate is recognised by its type together with PaperIncFlag.
  auto* s = dynamic_cast<const TKvCellPaperIncPalette*>(ACellPalette);
  return s && s->PaperIncFlag ? s : nullptr;
}
}  // namespace

std::unique_ptr<TKvBitmap> TKvULAPlusImage::ConvertGray(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                        TKvDestProgress* AProgress, TKvCellScreen* ATarget) {
  AOptions.SetUseAsGrayPalette(true);
  return TKvCellImage::Convert(AAbort, AOptions, AProgress, ATarget);
}

std::unique_ptr<TKvBitmap> TKvULAPlusImage::ConvertTwoColors(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                             TKvULAPlusScreen* AScreen, TKvPalette256* APalette,
                                                             int ADark, int ALight, bool AInverted) {
  // The screen must know the two indices before ConvertBW draws through its SetPixel.
  AScreen->TwoColorMode = true;
  AScreen->TwoColorDark = ADark;
  AScreen->TwoColorLight = ALight;
  AScreen->TwoColorInverted = AInverted;
  return ConvertBW(AAbort, AOptions, AScreen, APalette, ADark, ALight);
}

void TKvULAPlusImage::Prepare() { FitToPaletteGray(*FPalette); }

std::unique_ptr<TKvBitmap> TKvULAPlusImage::CreateResult() {
  return std::make_unique<TKvBitmap8>(GetWidth(), GetHeight(), FPalette);
}

TKvCellPaletteList* TKvULAPlusImage::CreatePaletteList() {
  const auto type = PaletteType;
  // In gray mode, candidates are limited to colours found in the reduced gray palette.
  if (FGrayMode && type != ptV11Gray) {
    TKvPalette256 grays;
    BuildUlaPlusGrayPalette(grays, type, GrayParam);
    return new TKvULAPlusPalette64List(*FPalette, grays);
  }
  return new TKvULAPlusPalette64List(*FPalette);
}

void TKvULAPlusImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY, TKvCellPalette* ACellPalette) {
  if (!ATarget) return;
  const int a = ACellPalette->IndexA, b = ACellPalette->IndexB;
  int attr;
  if (const TKvCellPaperIncPalette* s = AsSingle(ACellPalette)) {
    // A one-colour candidate sets only the field its slot belongs to, plus the CLUT in bits 6–7.
    // For example, a paper slot a = 19 gives (3<<3) | (1<<6) = 88.
    attr = s->PaperIncValue ? ((a % 8) << 3) | ((a / 16) << 6) : (b % 8) | ((b / 16) << 6);
  } else {
    // Paper and ink must share a CLUT. For example, a = 19 and b = 27 give 3 | (3<<3) | (1<<6) =
    // 91.
    if (a / 16 != b / 16) RaiseUnencodableColors();
    attr = (b % 8) | ((a % 8) << 3) | ((a / 16) << 6);
  }
  ATarget->SetAttr(ACellX, ACellY, attr);
}

void TKvULAPlusImage::SetResultPixel(TKvBitmap* AResult, int X, int Y, TKvCellPalette* ACellPalette, int AIndex) {
  AResult->SetPixel(X, Y, AIndex == 1 ? ACellPalette->IndexB : ACellPalette->IndexA);
}

void TKvULAPlusImage::SetTargetPixel(TKvCellScreen* ATarget, int X, int Y, TKvCellPalette* ACellPalette,
                                     int AIndex) {
  if (!ATarget) return;
  // For a one-colour candidate, every pixel of the cell uses the bit whose attribute field holds
  // the colour: 0 for paper, 1 for ink.
  if (const TKvCellPaperIncPalette* s = AsSingle(ACellPalette)) AIndex = s->PaperIncValue ? 0 : 1;
  ATarget->SetPixel(X, Y, AIndex);
}

void TKvULAPlusImage::ReportProgress(TKvDestProgress* AProgress, int ATotal, int ADone) {
  // With 17 colours there is only this pass, so it fills the whole bar. Otherwise it fills the
  // last third, after the first pass's two thirds.
  if (PaletteMode == pmColor17Of256)
    AProgress->SetProgress(ATotal, ADone);
  else
    AProgress->SetProgress(3 * ATotal, 2 * ATotal + ADone);
}

// ---------------------------------------------------------------------------
// Panel

TKvULAPlusEngineUI::TKvULAPlusEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  const int kinds = AddCustomPaletteComboBox();
  for (TKvPaletteType t : {ptV10, ptV11, ptV11Gray}) AddSectionItem(kinds, t);
  AddPaletteModeSection(PaletteModes(pmGray, pmColor17Of256, pmColor64Of256, pmCustom));
  AddDestPalette(16, 16, true);
  AddFixedPaletteSection(17, 1);
  AddDitheringSection(false);
}

TKvPalette* TKvULAPlusEngineUI::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  // Columns of 0 and the full hardware palette of the current type are what the editor is given.
  AColumns = 0;
  BuildUlaPlusPalette(AScratch, static_cast<TKvPaletteType>(GetOptions()->PaletteType));
  return &AScratch;
}

// ---------------------------------------------------------------------------
// Engines

namespace {

struct TUlaPlusMode {
  int FileSize;
  int CellHeight;
  // Builds the screen over the stream's memory.
  std::unique_ptr<TKvULAPlusScreen> (*CreateScreen)(void*);
};

// Steps shared by both ways of choosing the palette: the stream and its
// screen, the 256 colours, and the working picture adjusted once.
struct TUlaPlusConversion {
  // Creates the output stream of the mode's file size and a screen writing straight into it, and
  // builds the full 256-colour palette. Cells are 8 pixels wide and CellHeight lines high.
  TUlaPlusConversion(const TUlaPlusMode& AMode, TKvConvertArgs& AArgs)
      : Mode(AMode), Image(8, AMode.CellHeight, AArgs.Bitmap) {
    const TKvDestEngineOptions& options = AArgs.Options;
    AArgs.Streams = std::make_unique<TKvStreamList>();
    Stream = AArgs.Streams->NewStream("scr", AMode.FileSize);
    Screen = AMode.CreateScreen(Stream->GetMemory());
    Type = options.PaletteType;
    BuildUlaPlusPalette(Full, Type);
    Image.PaletteType = options.PaletteType;
    Image.PaletteMode = options.PaletteMode;
    Image.GrayParam = options.GrayPaletteParam;
  }
  void WritePalette(TKvDestEngineOptions& AOptions) {
    WriteUlaPlusPalette(*AOptions.GetPalette(), Full, Stream->GetMemory(), Mode.FileSize);
  }

  const TUlaPlusMode& Mode;
  TKvStream* Stream = nullptr;
  std::unique_ptr<TKvULAPlusScreen> Screen;
  TKvPaletteType Type = ptV11;
  TKvPalette256 Full;
  TKvULAPlusImage Image;
};

// "Gray", "Color (17 from 256)" and "Custom": at most 17 colours laid out so
// that every two share a CLUT.
std::unique_ptr<TKvBitmap> ConvertFew(TUlaPlusConversion& AConversion, TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  TKvDestProgress& progress = AArgs.Progress;
  TKvULAPlusImage& image = AConversion.Image;
  AdjustOnce(image, options);
  if (AConversion.Type == ptV11Gray || options.PaletteMode == pmGray) image.MakeGray();
  TKvPalette256& result = *options.GetPalette();
  std::unique_ptr<TKvBitmap> preview;
  if (options.PaletteMode != pmGray) {
    // The picture is reduced to 17 colours from the full palette, and these are then laid out into
    // CLUTs before the cells are converted.
    TKvDestEngine::QuantizePalette(abort, image, AConversion.Full, 17, options);
    UlaPlusLayout17(result);
    preview = AConversion.Type == ptV11Gray ? image.ConvertGray(abort, options, &progress, AConversion.Screen.get())
                                  : image.Convert(abort, options, &progress, AConversion.Screen.get());
    AConversion.WritePalette(options);
  } else if (AConversion.Type == ptV11Gray) {
    TKvDestEngine::QuantizePalette(abort, image, AConversion.Full, 17, options);
    UlaPlusLayout17(result);
    AConversion.WritePalette(options);
    preview = image.ConvertGray(abort, options, &progress, AConversion.Screen.get());
  } else {
    BuildUlaPlusGrayPalette(result, AConversion.Type, options.GrayPaletteParam);
    int dark = 0, light = 0;
    // When this returns false, dark and light hold two indices among the 17 colours, and the
    // picture is drawn with one attribute over the whole screen.
    const bool ok = TKvDestEngine::ReducePalette(abort, image, result, 17, options, dark, light);
    // The laid-out palette is rebuilt from the fixed palette left in the options.
    result.Assign(options.GetFixedPalette());
    UlaPlusLayout17(result);
    AConversion.WritePalette(options);
    if (ok) {
      preview = image.ConvertGray(abort, options, &progress, AConversion.Screen.get());
    } else {
      bool inverted = false;
      FindUlaPlusTwoColorAttribute(*AConversion.Screen, image.GetCellHeight(), dark, light, inverted);
      preview = image.ConvertTwoColors(abort, options, AConversion.Screen.get(), &result, dark, light, inverted);
    }
  }
  return preview;
}

// "Color (64 from 256, slow)": 64 colours for the picture, the pairs its
// cells use, and those pairs clustered into four CLUTs.
std::unique_ptr<TKvBitmap> ConvertMany(TUlaPlusConversion& AConversion, TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  TKvDestProgress& progress = AArgs.Progress;
  TKvULAPlusImage& image = AConversion.Image;
  TKvULAPlusQuantizationImage first(8, AConversion.Mode.CellHeight, AArgs.Bitmap);
  // Both images are adjusted together, so the counting pass and the final pass see the same
  // picture.
  AdjustOnce({&image, &first}, options);
  const bool gray = AConversion.Type == ptV11Gray;
  if (gray) {
    image.MakeGray();
    first.MakeGray();
  }
  TKvPalette256& result = *options.GetPalette();
  // The 64 colours come from the counting image, and both passes draw their candidates from them.
  TKvDestEngine::QuantizePalette(abort, first, AConversion.Full, 64, options);
  // The first pass: only the candidates' pixel counts are needed.
  if (gray)
    first.ConvertGray(abort, options, &progress, nullptr);
  else
    first.Convert(abort, options, &progress, nullptr);
  TKvULAPlusQuantization clusters;
  // UseGray is false, and the full hardware palette is the allowed set. The 64-entry layout is
  // written to the options palette, which the final pass and WritePalette then use.
  clusters.Quantize(abort, first.GetColors(), false, result, &AConversion.Full);
  auto preview = gray ? image.ConvertGray(abort, options, &progress, AConversion.Screen.get())
                      : image.Convert(abort, options, &progress, AConversion.Screen.get());
  AConversion.WritePalette(options);
  return preview;
}

}  // namespace

std::unique_ptr<TKvBitmap> ConvertUlaPlus(TKvConvertArgs& AArgs, int AFileSize, int ACellHeight,
                                          std::unique_ptr<TKvULAPlusScreen> (*ACreateScreen)(void*)) {
  const TUlaPlusMode mode{AFileSize, ACellHeight, ACreateScreen};
  TUlaPlusConversion conversion(mode, AArgs);
  // Every mode outside these three, such as 64 from 256, takes the clustering route.
  if (PaletteModes(pmGray, pmColor17Of256, pmCustom).Has(AArgs.Options.PaletteMode))
    return ConvertFew(conversion, AArgs);
  return ConvertMany(conversion, AArgs);
}

const std::vector<const TKvDestEngineClass*>& ZxSpectrumUlaPlusDestEngineClasses() {
  return DestEngineClasses<TKvULAPlusEngine, TKvULAPlusTimexEngine>();
}

// Registers the engines listed by ZxSpectrumUlaPlusDestEngineClasses.
void InitKvSavePlatformZxSpectrumUlaPlus() { RegisterDestEngines(ZxSpectrumUlaPlusDestEngineClasses()); }
