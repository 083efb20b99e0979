// The first conversion in a process against the ones after it: ZX Spectrum
// standard, Amstrad CPC mode 0, SAM Coupé "4 256x192x4 HAM1/127", and,
// found by name, ZX Spectrum Spectra "256x192 (4x4)" and ZX Evolution
// "256x192x4" (BM_FirstConversion/mode:<place in Modes()>), each the whole
// road of bench/ZxBenchConversion.h (the 1024x768 photo-like picture fitted
// to the mode's size, converted with the mode's defaults). The processors
// are those the process may run on: compare one (taskset -c 4) with four
// (taskset -c 4-7) in processes of their own.
//
// Every iteration starts a fresh process of this program (nothing converted
// in it yet) that converts once, then four times more; first_ms is the first
// conversion, repeated_ms the median of the others, ratio the first over
// that, and first_faults and repeated_faults the pages each faulted in (the
// fresh memory it touched). The counters are medians over the iterations.
//
// The measured process is started by posix_spawn of this program's own file
// with --first-conversion-child=<mode>, never by a fork that carries on: a
// process that has converted or found a mode by name has the job runner's
// threads starting, and a child forked then could inherit a lock one of them
// holds and wait for ever.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZxBenchConversion.h"
#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformAmstradCPC.h"
#include "platforms/KvSavePlatformSAMCoupe.h"
#include "platforms/KvSavePlatformZxSpectrum.h"

extern char** environ;

namespace {

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

struct TConversionCost {
  double Ms = 0;
  double Faults = 0;
};

TConversionCost ConvertOnce(const TKvDestEngineClass& AClass, TBitmap32& APicture) {
  const long faults = PageFaults();
  const auto t0 = std::chrono::steady_clock::now();
  auto engine = AClass.Create();
  auto options = engine->CreateOptions();
  options->UpdatePalette();
  TKvDestResizeJob fit(APicture, options->GetWidth(), options->GetHeight(), options->GetPixelAspectRatio(),
                       options->Position, false);
  fit.Run();
  TKvDestProgress progress;
  bool abort = false;
  std::unique_ptr<TKvStreamList> streams;
  TKvConvertArgs args{&abort, *fit.Fitted, nullptr, nullptr, *options, progress, streams};
  auto preview = AClass.Convert(args);
  benchmark::DoNotOptimize(preview.get());
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
          static_cast<double>(PageFaults() - faults)};
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

struct TNamedMode {
  const char* Platform;
  const char* Mode;
};

// The modes BM_FirstConversion finds by name (its argument: the place here).
const std::vector<TNamedMode>& Modes() {
  static const std::vector<TNamedMode> LModes = {
      {"ZX Spectrum Spectra", "256x192 (4x4)"},
      {"ZX Evolution", "256x192x4"},
  };
  return LModes;
}

// Every mode measured, as the measured process finds it after its start-up:
// the first three by class, then Modes() by name.
const TKvDestEngineClass& StartAndFindMode(size_t AMode) {
  switch (AMode) {
    case 0: InitializeAppCore(); return DestEngineClass<TKvZxSpectrumEngine>();
    case 1: InitializeAppCore(); return DestEngineClass<TKvAmstradCPCMode0Engine>();
    case 2: InitializeAppCore(); return DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode4HAMEngine>();
    default: {
      InitializePlatforms();
      const TNamedMode& mode = Modes().at(AMode - 3);
      return EngineClassByName(mode.Platform, mode.Mode);
    }
  }
}

const char ChildOption[] = "--first-conversion-child=";

// The measured process: the first conversion of mode AMode and the median of
// four more, written to the standard output as first ms, first faults,
// repeated ms, repeated faults.
int RunChild(size_t AMode) {
  const TKvDestEngineClass& cls = StartAndFindMode(AMode);
  auto picture = PhotoLikePicture(1024, 768);
  const TConversionCost first = ConvertOnce(cls, *picture);
  std::vector<double> ms, faults;
  for (int i = 0; i < 4; ++i) {
    const TConversionCost c = ConvertOnce(cls, *picture);
    ms.push_back(c.Ms);
    faults.push_back(c.Faults);
  }
  std::printf("%.17g %.17g %.17g %.17g\n", first.Ms, first.Faults, Median(ms), Median(faults));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Starts this program as the measured process of mode AMode and reads what
// it measured.
bool MeasureInChild(size_t AMode, TConversionCost& AFirst, TConversionCost& ARepeated) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string exe = "/proc/self/exe", option = ChildOption + std::to_string(AMode);
  char* argv[] = {exe.data(), option.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  const bool got = std::sscanf(out.c_str(), "%lf %lf %lf %lf", &AFirst.Ms, &AFirst.Faults, &ARepeated.Ms,
                               &ARepeated.Faults) == 4;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunFirstConversion(benchmark::State& AState, size_t AMode) {
  std::vector<double> first, repeated, ratio, firstFaults, repeatedFaults;
  for (auto _ : AState) {
    TConversionCost f, r;
    if (!MeasureInChild(AMode, f, r)) {
      AState.SkipWithError("the measured process failed");
      return;
    }
    first.push_back(f.Ms);
    repeated.push_back(r.Ms);
    ratio.push_back(f.Ms / r.Ms);
    firstFaults.push_back(f.Faults);
    repeatedFaults.push_back(r.Faults);
  }
  AState.counters["first_ms"] = Median(first);
  AState.counters["repeated_ms"] = Median(repeated);
  AState.counters["ratio"] = Median(ratio);
  AState.counters["first_faults"] = Median(firstFaults);
  AState.counters["repeated_faults"] = Median(repeatedFaults);
}

void BM_FirstConversionZxStandard(benchmark::State& AState) { RunFirstConversion(AState, 0); }
void BM_FirstConversionCpcMode0(benchmark::State& AState) { RunFirstConversion(AState, 1); }
void BM_FirstConversionSamHam(benchmark::State& AState) { RunFirstConversion(AState, 2); }

BENCHMARK(BM_FirstConversionZxStandard)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstConversionCpcMode0)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstConversionSamHam)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: the mode's place in Modes().
void BM_FirstConversion(benchmark::State& AState) {
  const size_t place = static_cast<size_t>(AState.range(0));
  const TNamedMode& mode = Modes()[place];
  AState.SetLabel(std::string(mode.Platform) + " / " + mode.Mode);
  RunFirstConversion(AState, 3 + place);
}

BENCHMARK(BM_FirstConversion)
    ->DenseRange(0, int(Modes().size()) - 1)
    ->ArgName("mode")
    ->Iterations(25)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The benchmarks, or, with --first-conversion-child=<mode>, the measured
// process of one of them.
int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], ChildOption, sizeof(ChildOption) - 1) == 0)
    return RunChild(std::strtoul(argv[1] + sizeof(ChildOption) - 1, nullptr, 10));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
