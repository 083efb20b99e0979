// Palette searches of the Agat and Lvov converters on the 1024x768
// photo-like picture: Lvov "256x256x2" with "Auto" (42 palette-port trials)
// on one processor and on all of them, Agat "128x128x4 HAM" (32 band
// quantizations) and Agat "128x128x8 Gigascreen" in "4096 colors" (bounded
// quantization to 16 base colours, then the two-frame dithering), each also
// on one processor and on all.
//
// BM_AgatFlickerLimit/<picture>/<mode>/<limit>: Agat "256x256x4 Gigascreen"
// in "4096 colors" with "Сolor" (mode 0) and "Сolor (bright)" (mode 1), and
// "128x128x8 Gigascreen" in "4096 colors" with "Сolor" (mode 2), at every
// Max flickering from 0 to 100 in steps of 5, on all processors; the
// pictures are a photograph (0, where one is installed), the photo-like
// picture (1) and a smooth gradient (2), each 1024x768 or its own size,
// fitted as the window fits them. The two-frame quantization is the one
// stage whose work depends on the limit.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "BenchPictures.h"
#include "ZxBenchConversion.h"
#include "core/KvPaletteRGB.h"
#include "core/KvThreadJob.h"
#include "platforms/KvSavePlatformAgat.h"
#include "platforms/KvSavePlatformLvov.h"
#include "platforms/KvPlatformUnits.h"

namespace {

// 0 stands for every processor of the machine.
int32_t Processors(const benchmark::State& AState) {
  const auto n = static_cast<int32_t>(AState.range(0));
  return n == 0 ? ProcessorCount : n;
}

void BM_LvovAuto(benchmark::State& AState) {
  TKvProcessorCountOverride count(Processors(AState));
  RunZxBenchConversion(AState, DestEngineClass<TKvLvovEngine>(), "kovrel_bench_lvov.lvs",
                       [](TKvDestEngineOptions& o) { o.SetPaletteIndex(0); });
}
BENCHMARK(BM_LvovAuto)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgatHAM(benchmark::State& AState) {
  TKvProcessorCountOverride count(Processors(AState));
  RunZxBenchConversion(AState, DestEngineClass<TKvAgat7Engine128x128HAM>(), "kovrel_bench_agat_ham.fil",
                       [](TKvDestEngineOptions&) {});
}
BENCHMARK(BM_AgatHAM)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgatGigascreen4096(benchmark::State& AState) {
  TKvProcessorCountOverride count(Processors(AState));
  RunZxBenchConversion(AState, DestEngineClass<TKvAgat7Engine128x128Ex>(), "kovrel_bench_agat_giga.fil",
                       [](TKvDestEngineOptions& o) {
                         o.SetPaletteType(ptColored4096);
                         o.SetPaletteMode(pmColor);
                       });
}
BENCHMARK(BM_AgatGigascreen4096)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TFlickerCase {
  const char* Mode;
  TKvPaletteMode PaletteMode;
};
const std::array<TFlickerCase, 3> FlickerCases = {{
    {"256x256x4 Gigascreen", pmColor},
    {"256x256x4 Gigascreen", pmColorBright},
    {"128x128x8 Gigascreen", pmColor},
}};

TBitmap32& FlickerPicture(int64_t AIndex) {
  static const auto photograph =
      InstalledPhotograph().empty() ? nullptr : LoadPictureFile(InstalledPhotograph());
  static const auto photoLike = PhotoLikePicture(1024, 768);
  static const auto gradient = GradientPicture(1024, 768);
  return AIndex == 0 ? *photograph : AIndex == 1 ? *photoLike : *gradient;
}

void BM_AgatFlickerLimit(benchmark::State& AState) {
  InitializePlatforms();
  TBitmap32& picture = FlickerPicture(AState.range(0));
  const TFlickerCase& c = FlickerCases[size_t(AState.range(1))];
  const auto limit = static_cast<int32_t>(AState.range(2));
  const TKvDestEngineClass& cls = EngineClassByName("Agat", c.Mode);
  auto engine = cls.Create();
  const std::string out = (std::filesystem::temp_directory_path() / "kovrel_bench_agat_limit.fil").string();
  auto options = WindowOptions(*engine, picture, [&](TKvDestEngineOptions& o) {
    o.SetPaletteType(ptColored4096);
    o.SetPaletteMode(c.PaletteMode);
    o.SetMaxFlickering(limit);
  });
  auto fitted = FitAsWindow(picture, *options);
  for (auto _ : AState) {
    // Each conversion on options as the panel hands them over.
    auto copy = engine->CreateOptions();
    copy->Assign(options.get());
    auto preview = ConvertAsWindow(cls, *fitted, *copy, out);
    benchmark::DoNotOptimize(preview.get());
  }
  AState.counters["processors"] = ProcessorCount;
  std::remove(out.c_str());
}

void FlickerLimitArgs(benchmark::internal::Benchmark* ABench) {
  for (int64_t picture = InstalledPhotograph().empty() ? 1 : 0; picture < 3; ++picture)
    for (int64_t c = 0; c < int64_t(FlickerCases.size()); ++c)
      for (int64_t limit = 0; limit <= 100; limit += 5) ABench->Args({picture, c, limit});
}
BENCHMARK(BM_AgatFlickerLimit)
    ->Apply(FlickerLimitArgs)
    ->ArgNames({"picture", "mode", "limit"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
