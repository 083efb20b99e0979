// Nearest-colour searches: the inner loop of every conversion.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/KvPaletteRGB.h"

namespace {

// Makes n random colours from the fixed seed 1, so every run and every benchmark searches the same
// pixels; each colour's cache is updated before any search uses it.
std::vector<TKvColor> Pixels(int n) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> u(0, 255);
  std::vector<TKvColor> v(n);
  for (auto& c : v) {
    c.Clear();
    c.InitRGB(u(rng), u(rng), u(rng));
    c.UpdateCache();
  }
  return v;
}

// Each iteration searches all 1024 pixels with the linear RGB metric; items processed counts
// pixels, so the reported rate is searches per second.
void BM_FindNearest256(benchmark::State& state) {
  TKvPalette256 p;
  p.FillB2G3R3();
  p.UpdateCache();
  const auto px = Pixels(1024);
  for (auto _ : state)
    for (const auto& c : px) benchmark::DoNotOptimize(p.FindNearestByMetric(cmLinearRGB, c));
  state.SetItemsProcessed(state.iterations() * px.size());
}
BENCHMARK(BM_FindNearest256);

// Runs once for each metric value from cmLinearRGB to cmCMC inclusive, read back from range(0),
// over the palette FillGRB16 fills.
void BM_FindNearestMetric16(benchmark::State& state) {
  TKvPalette256 p;
  p.FillGRB16(0xC0);
  p.UpdateCache();
  const auto px = Pixels(1024);
  const auto metric = static_cast<TKvColorMetric>(state.range(0));
  for (auto _ : state)
    for (const auto& c : px) benchmark::DoNotOptimize(p.FindNearestByMetric(metric, c));
  state.SetItemsProcessed(state.iterations() * px.size());
}
BENCHMARK(BM_FindNearestMetric16)->DenseRange(cmLinearRGB, cmCMC);

// Looks the same pixels up in the ptRGB888 palette by their linear RGB, with no metric argument.
void BM_LevelTableNearest(benchmark::State& state) {
  auto p = TKvPaletteRGB::CreateType(ptRGB888, false);
  const auto px = Pixels(1024);
  for (auto _ : state)
    for (const auto& c : px) benchmark::DoNotOptimize(p->FindNearest(c.GetLinRGB()));
  state.SetItemsProcessed(state.iterations() * px.size());
}
BENCHMARK(BM_LevelTableNearest);

}  // namespace
