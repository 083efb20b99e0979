// Whole conversions of a 1024x768 picture at the size the option panel gives
// it (the picture's own size wherever the mode's size can change, the fixed
// size elsewhere), fitted as the program fits it, for the modes whose live
// preview used to lag: the big cell searches, the YJK group searches (also on
// black text on white, their hardest case) and small conversions that spread
// their stages over the processors. Each on 1, 2 and 4 processors.
//
// Run pinned to four cores, the repetitions interleaved, for example:
//   taskset -c 4-7 build/bench/bench_preview --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one command line).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZxBenchConversion.h"
#include "core/KvBitmap.h"
#include "core/KvPaletteRGB.h"
#include "core/KvThreadJobLoop.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformUnits.h"

namespace {

// Black letters on white: lines of pseudo-glyphs (5x7 dot patterns drawn
// with 2-pixel strokes) between wide margins, so that most groups and cells
// are flat and the rest have hard edges.
std::unique_ptr<TBitmap32> TextPicture(int AWidth, int AHeight) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) *b->GetPixelPtr(x, y) = 0xFFFFFFFFu;
  uint32_t s = 4242;
  constexpr int kScale = 2, kAdvance = 7 * kScale, kLine = 12 * kScale;
  for (int top = 40; top + 7 * kScale < AHeight - 40; top += kLine)
    for (int left = 48; left + 5 * kScale < AWidth - 48; left += kAdvance) {
      s = s * 1664525u + 1013904223u;
      // Words of 2 to 8 letters with a space after each.
      if ((s >> 28) < 2) continue;
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx) {
          s = s * 1664525u + 1013904223u;
          if ((s >> 29) < 4) continue;
          for (int dy = 0; dy < kScale; ++dy)
            for (int dx = 0; dx < kScale; ++dx)
              *b->GetPixelPtr(left + gx * kScale + dx, top + gy * kScale + dy) = 0xFF000000u;
        }
    }
  return b;
}

struct TMode {
  const char* Platform;
  const char* Mode;
  std::function<void(TKvDestEngineOptions&)> Setup;
  bool Text;  // on the text picture instead of the photo-like one
};

void ColorMode(TKvDestEngineOptions& AOptions) { AOptions.SetPaletteMode(pmColor); }

const std::vector<TMode>& Modes() {
  static const std::vector<TMode> LModes = {
      {"ZX Spectrum Spectra", "256x192 (8x1)", [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored64x2); }, false},
      {"ZX Spectrum Spectra", "256x192 (8x8)", nullptr, false},
      {"ZX Spectrum UlaPlus", "256x192x8 (8x1)", [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmColor64Of256); },
       false},
      {"ZX Spectrum UlaPlus", "256x192x8 (8x8)", [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmColor64Of256); },
       false},
      {"MSX", "10 256x212x12", [](TKvDestEngineOptions& o) { o.SetPaletteType(ptMSXYJK_YAE); }, false},
      {"MSX", "12 256x212x15", nullptr, false},
      {"MSX", "12 256x212x15", nullptr, true},
      {"MSX", "12 256x424x15 Interlaced", nullptr, false},
      {"MSX", "12 256x424x15 Interlaced", nullptr, true},
      {"MSX V9990 VDP", "BYJK 256x212x8", nullptr, false},
      {"MSX V9990 VDP", "BYJK 256x212x8", nullptr, true},
      {"MSX V9990 VDP", "BYUV 256x212x8", nullptr, false},
      {"MSX V9990 VDP", "BYUV 256x212x8", nullptr, true},
      {"Profi", "512x240x4", nullptr, false},
      {"Profi", "512x240x4", nullptr, true},
      {"SAM Coupé", "4 256x192x4 HAM1/127", nullptr, false},
      {"Agat", "128x128x4 HAM", nullptr, false},
      {"Agat", "128x128x8 Gigascreen",
       [](TKvDestEngineOptions& o) {
         o.SetPaletteType(ptColored4096);
         ColorMode(o);
       },
       false},
      {"Amstrad CPC", "0 160x200x4", nullptr, false},
      {"Elektronika KR-04", "240x224x4 EGA Gigascreen", ColorMode, false},
      {"TI-99/4A", "F18A 256x192x4 Scanline", nullptr, false},
  };
  return LModes;
}

const TKvDestEngineClass& EngineClass(const TMode& AMode) { return EngineClassByName(AMode.Platform, AMode.Mode); }

// The preview's pixels and the bytes of the native file AFile (when there
// is one) folded into 48 bits (exact in a counter's double), to compare
// builds.
double FoldResult(TKvBitmap& APreview, const std::string& AFile) {
  uint64_t h = 1469598103934665603ull;
  const auto add = [&h](uint32_t AX) { h = (h ^ AX) * 1099511628211ull; };
  const auto pixels = APreview.ToBitmap32(1, 1);
  for (int y = 0; y < pixels->GetHeight(); ++y)
    for (int x = 0; x < pixels->GetWidth(); ++x) add(*pixels->GetPixelPtr(x, y));
  std::ifstream f(AFile, std::ios::binary);
  for (char c; f.get(c);) add(static_cast<uint8_t>(c));
  return static_cast<double>(h & ((uint64_t(1) << 48) - 1));
}

// Argument 0: the mode's place in Modes(); argument 1: processors. The
// counter result_fold is FoldResult of the first conversion.
void BM_Preview(benchmark::State& AState) {
  InitializePlatforms();
  const TMode& mode = Modes()[static_cast<size_t>(AState.range(0))];
  static const auto photo = PhotoLikePicture(1024, 768);
  static const auto text = TextPicture(1024, 768);
  TBitmap32& picture = mode.Text ? *text : *photo;
  const TKvDestEngineClass& cls = EngineClass(mode);
  auto engine = cls.Create();
  const std::string out = (std::filesystem::temp_directory_path() / "kovrel_bench_preview.bin").string();
  TKvProcessorCountOverride count(static_cast<int32_t>(AState.range(1)));
  std::optional<double> fold;
  for (auto _ : AState) {
    auto options = WindowOptions(*engine, picture, mode.Setup);
    auto fitted = FitAsWindow(picture, *options);
    AState.SetLabel(std::string(mode.Platform) + " / " + mode.Mode + (mode.Text ? " / text" : "") + " at " +
                    std::to_string(fitted->GetWidth()) + "x" + std::to_string(fitted->GetHeight()));
    auto preview = ConvertAsWindow(cls, *fitted, *options, out);
    benchmark::DoNotOptimize(preview.get());
    if (!fold) {
      AState.PauseTiming();
      fold = FoldResult(*preview, out);
      AState.ResumeTiming();
    }
  }
  std::remove(out.c_str());
  AState.counters["result_fold"] = *fold;
}

void PreviewArgs(benchmark::internal::Benchmark* ABench) {
  for (int m = 0; m < static_cast<int>(Modes().size()); ++m)
    for (int cpus : {1, 2, 4}) ABench->Args({m, cpus});
}
BENCHMARK(BM_Preview)->Apply(PreviewArgs)->ArgNames({"mode", "cpus"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The round the window runs after an option change: the 1024x768 picture
// fitted to the mode's size, then converted, once the pool's threads have
// gone quiet (a pause of 50 ms before each round, not timed). The native
// files stay in memory, as in the window, which writes none in this round.
// On 1, 2 and 4 processors: ZX Spectrum standard, Amstrad CPC mode 0 and
// the Common "Palette" road (at the picture's own size).
void FitAndConvert(benchmark::State& AState, const char* APlatform, const char* AMode) {
  InitializePlatforms();
  static const auto photo = PhotoLikePicture(1024, 768);
  const TKvDestEngineClass& cls = EngineClassByName(APlatform, AMode);
  auto engine = cls.Create();
  TKvProcessorCountOverride count(static_cast<int32_t>(AState.range(0)));
  for (auto _ : AState) {
    AState.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    AState.ResumeTiming();
    auto options = WindowOptions(*engine, *photo, nullptr);
    auto fitted = FitAsWindow(*photo, *options);
    auto preview = ConvertAsWindow(cls, *fitted, *options, std::string());
    benchmark::DoNotOptimize(preview.get());
  }
}

void BM_FitAndConvert_ZxStandard(benchmark::State& AState) { FitAndConvert(AState, "ZX Spectrum", "256x192x4"); }
void BM_FitAndConvert_CpcMode0(benchmark::State& AState) { FitAndConvert(AState, "Amstrad CPC", "0 160x200x4"); }
void BM_FitAndConvert_Palette(benchmark::State& AState) { FitAndConvert(AState, "Common", "Palette"); }
BENCHMARK(BM_FitAndConvert_ZxStandard)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitAndConvert_CpcMode0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitAndConvert_Palette)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The job runner's hand-over: a loop of range(0) microseconds of work (on
// one processor) run as one share on the calling thread (cpus 1) or cut
// into one share per processor. Where the shared loop stops being slower
// than the single one, a share carries the hand-over's worth.

void Spin(int64_t ATimes) {
  volatile uint64_t sink = 0;
  for (int64_t i = 0; i < ATimes; ++i) sink = sink + 1;
}

// Spin loop turns per microsecond on this machine, measured once.
double SpinsPerMicrosecond() {
  static const double rate = [] {
    // The fastest of a few tries: the others were held back.
    constexpr int64_t times = 2000000;
    double best = 0;
    for (int t = 0; t < 20; ++t) {
      const auto start = std::chrono::steady_clock::now();
      Spin(times);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      best = std::max(best, times / us);
    }
    return best;
  }();
  return rate;
}

void BM_HandOver(benchmark::State& AState) {
  const int64_t spins = static_cast<int64_t>(SpinsPerMicrosecond() * static_cast<double>(AState.range(0)));
  const auto cpus = static_cast<int32_t>(AState.range(1));
  TKvProcessorCountOverride count(cpus);
  // Every share handed over, whatever its work.
  const TKvTuningOverride always(&TKvTuning::MinJobNanoseconds, 0);
  TKvLoop loop;
  loop.Count = cpus;
  loop.Parts = cpus;
  for (auto _ : AState) KvFor(loop, [spins, cpus](const TKvChunk&) { Spin(spins / cpus); });
}
BENCHMARK(BM_HandOver)
    ->ArgsProduct({{10, 30, 100, 300, 1000, 3000}, {1, 2, 4}})
    ->ArgNames({"work_us", "cpus"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
