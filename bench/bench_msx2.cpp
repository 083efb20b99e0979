// The MSX2+ YJK screens on the 1024x768 photo-like picture fitted to
// 256x212, on one processor and on all: SCREEN 12 (the J/K group search over
// every group), SCREEN 10 "YJK" (the same with even Y) and SCREEN 10
// "YJK+YAE" (up to 16 palette passes of the group search with the error
// histogram), the whole road including the files. BM_MSXScreen10YJKYAELarge
// converts a 2048x1536 photo-like picture at the size the window gives it
// (1800x1536, the free size at the mode's pixel aspect), fitted as the window
// fits it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ZxBenchConversion.h"
#include "core/KvThreadJob.h"
#include "platforms/KvSavePlatformMSX.h"

namespace {

// Argument 0: processors, 0 standing for every one the process may run on.
int32_t Processors(const benchmark::State& AState) {
  const auto n = static_cast<int32_t>(AState.range(0));
  return n == 0 ? ProcessorCount : n;
}

void BM_MSXScreen12(benchmark::State& AState) {
  TKvProcessorCountOverride count(Processors(AState));
  RunZxBenchConversion(AState, DestEngineClass<TKvMSXScr12Engine>(), "kv_bench_msx.scc",
                       [](TKvDestEngineOptions&) {});
}

void BM_MSXScreen10YJK(benchmark::State& AState) {
  TKvProcessorCountOverride count(Processors(AState));
  RunZxBenchConversion(AState, DestEngineClass<TKvMSXScr10Engine>(), "kv_bench_msx.sca",
                       [](TKvDestEngineOptions& o) { o.SetPaletteType(ptMSXYJK); });
}

void BM_MSXScreen10YJKYAE(benchmark::State& AState) {
  TKvProcessorCountOverride count(Processors(AState));
  RunZxBenchConversion(AState, DestEngineClass<TKvMSXScr10Engine>(), "kv_bench_msx.sca",
                       [](TKvDestEngineOptions& o) { o.SetPaletteType(ptMSXYJK_YAE); });
}

void BM_MSXScreen10YJKYAELarge(benchmark::State& AState) {
  InitializeAppCore();
  static const auto picture = PhotoLikePicture(2048, 1536);
  const TKvDestEngineClass& cls = DestEngineClass<TKvMSXScr10Engine>();
  auto engine = cls.Create();
  auto options = WindowOptions(*engine, *picture, [](TKvDestEngineOptions& o) {
    o.SetWidth(1800);
    o.SetPaletteType(ptMSXYJK_YAE);
  });
  auto fitted = FitAsWindow(*picture, *options);
  AState.SetLabel("result " + std::to_string(fitted->GetWidth()) + "x" + std::to_string(fitted->GetHeight()));
  TKvProcessorCountOverride count(Processors(AState));
  // The window has converted the picture once before a change of an option.
  ConvertAsWindow(cls, *fitted, *options, "");
  for (auto _ : AState) {
    auto preview = ConvertAsWindow(cls, *fitted, *options, "");
    benchmark::DoNotOptimize(preview.get());
  }
}

}  // namespace

BENCHMARK(BM_MSXScreen12)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MSXScreen10YJK)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MSXScreen10YJKYAE)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MSXScreen10YJKYAELarge)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
