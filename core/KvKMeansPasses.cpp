#include "core/KvKMeansPasses.h"

#include <algorithm>

#include "core/KvKMeansShared.h"
#include "core/KvMedianCut.h"
#include "core/KvNearestSearch.h"
#include "core/KvThreadJobLoop.h"
#include "rtl/KvLargeBlocks.h"

using namespace KvKMeansDetail;

namespace {

// The loops of the passes, each measured on its own.
struct TKvMiddlesLoop {};
struct TKvIteratePasses {};

}  // namespace

void TKvKMeansPasses::Reset(int AWanted) {
  FWanted = AWanted;
  FIterations = 0;
}

void TKvKMeansPasses::RunPasses(const std::type_info& AKind, const std::function<void()>& ABody) {
  TKvLoopGroup group;
  group.Kind = &AKind;
  group.Items = FData.GetColorCount();
  group.MinItems = ParallelThreshold;
  group.UnmeasuredItems = UnmeasuredTeamColors;
  group.Abort = FData.GetAbort();
  KvRunGroup(group, ABody);
}

void TKvKMeansPasses::UpdateMiddles() {
  // A middle costs 768 products; only the search in an allowed palette
  // makes the pass worth spreading.
  if (!FData.GetAllowed() || FData.GetClusterCount() < 2) {
    for (int k = 0; k < FData.GetClusterCount(); ++k) FData.GetCluster(k)->UpdateMiddle();
    return;
  }
  // After the moves, which make the middles of the clusters they touch,
  // there is seldom one left to make: no loop for nothing.
  bool due = false;
  for (int k = 0; k < FData.GetClusterCount() && !due; ++k) {
    const TKvQuantizationCluster* c = FData.GetCluster(k);
    due = !c->Fixed && !c->MiddleValid && c->GetCount() > 0;
  }
  if (!due) return;
  // Each part takes every parts-th cluster: those made new lie together at
  // the end of the table.
  TKvLoop loop;
  loop.Count = FData.GetClusterCount();
  loop.Abort = FData.GetAbort();
  loop.Kind = &typeid(TKvMiddlesLoop);
  loop.Parts = std::min(FData.GetClusterCount(), KvLoopWorkers(loop, typeid(TKvMiddlesLoop)) * 4);
  const int parts = loop.Parts;
  KvFor(loop, [this, parts](const TKvChunk& APart) {
    for (int k = APart.Index; k < FData.GetClusterCount(); k += parts) FData.GetCluster(k)->UpdateMiddle();
  });
}

void TKvKMeansPasses::Iterate() {
  if (FWanted < FData.GetClusterCount()) RaiseInternalError();
  try {
    RunPasses(typeid(TKvIteratePasses), [this] { IteratePasses(); });
  } catch (...) {
    FData.RestoreColorOrder();
    throw;
  }
}

void TKvKMeansPasses::IteratePasses() {
  FData.DropColorOrder();
  KvReleaseFreePages();
  for (int iter = 0;; ++iter) {
    FData.CheckAbort();
    UpdateMiddles();
    FData.CheckAbort();
    FNearest.Search();
    FData.CheckAbort();
    int moves = FNearest.MoveColors();
    FData.RemoveEmptyClusters();
    if (FData.GetClusterCount() < FWanted && SplitWorst()) ++moves;
    ++FIterations;
    // Colours mapped into an allowed palette can trade places for ever; the
    // limit ends such a run with the clusters it has.
    if (moves == 0 || iter + 1 >= MaxIterations) break;
  }
  FData.SyncColors();
  // The colour array comes back where the passes' buffers were.
  FNearest.Release();
  FData.RestoreColorOrder();
}

bool TKvKMeansPasses::SplitWorst() {
  FData.SyncColors();
  FData.RestoreColorOrder();
  UpdateMiddles();
  const int n = FData.GetColorCount();
  if (n == 0) return false;
  TKvMedianCut(FData).SortByDistance(0, n - 1);
  for (int i = n - 1; i >= 0; --i) {
    TKvQuantizationColor* c = FData.GetColor(i);
    const TKvLinRGBColor lin = c->GetLinRGB();
    const int a = FData.AllowedIndexOf(lin);
    const TKvStdRGBColor s = a < 0 ? TKvStdRGBColor{LinToStdByte(lin.R), LinToStdByte(lin.G), LinToStdByte(lin.B)}
                                   : FData.GetAllowed()->GetStdRGB(a);
    bool present = false;
    for (int k = 0; k < FData.GetClusterCount() && !present; ++k) present = FData.GetCluster(k)->MiddleStd == s;
    if (present) continue;
    if (c->Cluster) c->Cluster->RemoveColor(c);
    auto* k = new TKvQuantizationCluster(&FData);
    k->AddColor(c);
    return true;
  }
  return false;
}
