// The windows' views as the user first sees them: the Region dialog opened
// over a 4000x3000 photograph on a 1920x1080 screen, from its construction to
// its first paint, and its first paint against a later one alone, with the
// cell pattern of a ZX Spectrum screen over it; and
// the main window opened over a settings file of 100 MB (damage or abuse)
// against one of a line, from reading the file to the window shown, with the
// settings the window writes as it opens; and a change of the dither method
// in the main window over a 2048x1536 photograph against a 512x512 one, from
// the change to the settled preview, with the documents, their workers and
// the views as the window drives them.
//
// Run pinned to one core, for example:
//   taskset -c 7 build/bench/bench_views --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (one command line), and the dither change on the processors the window
// would have, for example taskset -c 4-7 with --benchmark_filter=BM_WindowDitherChange
// and --benchmark_enable_random_interleaving=true. It runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/KvAppUnits.h"
#include "app/KvDestEngines.h"
#include "app/KvSource.h"
#include "app/qt/KvEngineUI.h"
#include "app/qt/MainFormUnit.h"
#include "app/qt/RegionFormUnit.h"
#include "platforms/KvPlatformUnits.h"
#include "shell/noxShellBaseExtensionSystem.h"
#include "shell/qt/noxShellForm.h"
#include "shell/qt/noxShellFormUtils.h"
#include "shell/qt/noxShellSettingsStore.h"

namespace {

// Opens the dialog and paints it once, as the screen would, without a loop.
class TPaintingPresenter : public TnoxShellModalPresenter {
public:
  int32_t ShowModal(TnoxShellBaseUIForm& AForm) override {
    AForm.show();
    benchmark::DoNotOptimize(AForm.grab());
    AForm.hide();
    return 1;
  }
  void MessageBeep(uint32_t) override {}
};

// A photograph-like picture: smooth gradients with fine noise, so that
// nearly every pixel has a colour of its own.
TnoxOfferBitmap Photograph(int AWidth, int AHeight) {
  TnoxOfferBitmap b;
  b.Width = AWidth;
  b.Height = AHeight;
  b.Pixels.resize(static_cast<size_t>(AWidth) * AHeight);
  uint32_t s = 12345;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      s = s * 1664525u + 1013904223u;
      const uint32_t n = s >> 29;
      const uint32_t r = (x * 255 / AWidth + n) & 0xFF, g = (y * 255 / AHeight + n) & 0xFF,
                     bl = ((x + y) * 255 / (AWidth + AHeight) + 7 - n) & 0xFF;
      b.Pixels[static_cast<size_t>(y) * AWidth + x] = (r << 16) | (g << 8) | bl;
    }
  return b;
}

QApplication& Application() {
  static int argc = 1;
  static char arg0[] = "bench_views";
  static char* argv[] = {arg0, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// The Region dialog over a 4000x3000 photograph with the cell pattern of a
// ZX Spectrum screen, on a 1920x1080 screen, opened through a presenter of
// the caller's.
class TRegionOverPhotograph {
public:
  TRegionOverPhotograph() {
    Application();
    static TnoxMemorySettingsStore settings;
    SetCurrentUserKey(&settings);
    InitializeAppCore();
    InitializePlatforms();
    SetMonitorSource([] {
      TnoxMonitorInfo m;
      m.Monitor = noxRect(0, 0, 1920, 1080);
      m.Work = noxRect(0, 0, 1920, 1040);
      m.Flags = MONITORINFOF_PRIMARY;
      return TnoxMonitorList{m};
    });
    FSource.LoadFromBitmapHandle("photo", Photograph(4000, 3000));
    TKvDestEngineList& engines = DestEngineList();
    FEngine = engines.GetSubTypes(engines.IndexOf("ZX Spectrum")).GetObject(0)->Create();
    FOptions = FEngine->CreateOptions();
  }
  ~TRegionOverPhotograph() { SetMonitorSource(nullptr); }
  void Open(TnoxShellModalPresenter& APresenter) {
    TnoxShellModalPresenter* old = SetModalPresenter(&APresenter);
    auto form = noxCreateForm<TRegionForm>(&FSource);
    TRect region = FSource.GetRegion();
    form->Execute(region, FOptions.get());
    benchmark::DoNotOptimize(region);
    SetModalPresenter(old);
  }

private:
  TKvSource FSource;
  std::unique_ptr<TKvDestEngine> FEngine;
  std::unique_ptr<TKvDestEngineOptions> FOptions;
};

// From the dialog's construction to its first paint.
void BM_RegionFirstPaint4000x3000(benchmark::State& state) {
  TRegionOverPhotograph region;
  TPaintingPresenter presenter;
  for (auto _ : state) region.Open(presenter);
}
BENCHMARK(BM_RegionFirstPaint4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a callback while the dialog is shown, in place of its modal loop.
class TShownPresenter : public TnoxShellModalPresenter {
public:
  std::function<void(TnoxShellBaseUIForm&)> WhileShown;
  int32_t ShowModal(TnoxShellBaseUIForm& AForm) override {
    AForm.show();
    WhileShown(AForm);
    AForm.hide();
    return 1;
  }
  void MessageBeep(uint32_t) override {}
};

// The paints alone: argument 0 times the first paint of a dialog just shown
// (its construction and showing untimed), 1 a later paint of the same
// dialog after its region was set again, as a drag sets it.
void BM_RegionPaint4000x3000(benchmark::State& state) {
  TRegionOverPhotograph region;
  const auto timedPaint = [&state](TnoxShellBaseUIForm& AForm) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(AForm.grab());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  TShownPresenter presenter;
  if (state.range(0) == 0) {
    presenter.WhileShown = timedPaint;
    for (auto _ : state) region.Open(presenter);
  } else {
    presenter.WhileShown = [&](TnoxShellBaseUIForm& AForm) {
      benchmark::DoNotOptimize(AForm.grab());
      TKvSourceImageView& view = *dynamic_cast<TRegionForm&>(AForm).GetView();
      for (auto _ : state) {
        view.SetRegion(view.GetRegion());
        timedPaint(AForm);
      }
    };
    region.Open(presenter);
  }
}
BENCHMARK(BM_RegionPaint4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The argument's count of MB of well-formed settings lines after the
// program's own (0: the program's line alone): the most a line-by-line reader
// could be made to keep. Each run starts from the whole file again, since the
// window's first write leaves a small one.
void BM_MainWindowOverHugeSettings(benchmark::State& state) {
  Application();
  InitializeAppCore();
  InitializePlatforms();
  QTemporaryDir folder;
  const QString file = folder.filePath("Kovrel.ini");
  std::string block = "[Software]\nNoxwell%20Software\\Kovrel\\LastPlatform=ZX Spectrum\n";
  for (int i = 0; block.size() < (1 << 20); ++i)
    block += "Noxwell%20Software\\Other\\Key" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
      if (state.range(0) == 0) out << block.substr(0, block.find("Noxwell%20Software\\Other"));
      for (int64_t i = 0; i < state.range(0); ++i) out << block;
    }
    state.ResumeTiming();
    TnoxIniSettingsStore settings(file);
    SetCurrentUserKey(&settings);
    auto form = noxCreateForm<TMainForm>();
    form->show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(form->PlatformCombo->currentText());
    form.reset();
    SetCurrentUserKey(nullptr);
  }
}
BENCHMARK(BM_MainWindowOverHugeSettings)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The window's timers, fired as soon as the loop below comes round instead of
// at their intervals, and its queue, which the stages' workers post their
// ends to, so that the figures hold the work and not the waiting.
class TLoopTimer : public TKvTimer {
public:
  void SetInterval(int) override {}
  void SetEnabled(bool AEnabled) override { FEnabled = AEnabled; }
  bool GetEnabled() const override { return FEnabled; }

private:
  bool FEnabled = false;
};

class TLoopTimers : public TKvTimerFactory {
public:
  std::unique_ptr<TKvTimer> CreateTimer() override {
    auto LTimer = std::make_unique<TLoopTimer>();
    FTimers.push_back(LTimer.get());
    return LTimer;
  }
  void Post(std::function<void()> AHandler) override {
    const std::lock_guard<std::mutex> LLock(FPostedLock);
    FPosted.push_back(std::move(AHandler));
  }
  // Runs the window until the result document has a result and nothing
  // runs: its events, what the workers posted, then every enabled timer, a
  // millisecond apart.
  void Settle(TMainForm& AForm) {
    for (;;) {
      QApplication::processEvents();
      std::vector<std::function<void()>> LPosted;
      {
        const std::lock_guard<std::mutex> LLock(FPostedLock);
        LPosted.swap(FPosted);
      }
      for (const std::function<void()>& LHandler : LPosted) LHandler();
      for (TLoopTimer* LTimer : std::vector<TLoopTimer*>(FTimers))
        if (LTimer->GetEnabled()) LTimer->Fire();
      TKvDest& LDest = *AForm.Dest();
      if (!LDest.IsFitting() && !LDest.IsConverting() && LDest.GetPreview()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QApplication::processEvents();
  }

private:
  std::vector<TLoopTimer*> FTimers;
  std::mutex FPostedLock;
  std::vector<std::function<void()>> FPosted;
};

// The window's workers, which also add up how long their jobs ran: the
// rest of a change's time is the window's own (notices, copies, views).
class TTimedWorkers : public TKvWorkerLauncher {
public:
  explicit TTimedWorkers(TKvTimerFactory& AUiThread) : FThreads(&AUiThread) {}
  using TKvWorkerLauncher::Launch;
  std::unique_ptr<TKvWorker> Launch(std::function<void()> AJob, std::function<void()> AOnEnded) override {
    ++Launches;
    return FThreads.Launch(
        [this, LJob = std::move(AJob)] {
          const auto LStart = std::chrono::steady_clock::now();
          LJob();
          FNanoseconds +=
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - LStart).count();
        },
        std::move(AOnEnded));
  }
  double Milliseconds() const { return static_cast<double>(FNanoseconds.load()) / 1e6; }
  int64_t Launches = 0;  // on the UI thread

private:
  TKvThreadWorkerLauncher FThreads;
  std::atomic<int64_t> FNanoseconds{0};
};

struct TWindowMode {
  const char* Platform;
  const char* Mode;
  const char* PaletteKind;  // the panel's palette list entry; nullptr: as it opens
};

const TWindowMode WindowModes[] = {
    {"MSX", "10 256x212x12", "YJK+YAE"},
    {"MSX", "12 256x212x15", nullptr},
    {"Profi", "512x240x4", nullptr},
};

// Argument 0: the mode's place in WindowModes; argument 1: the photograph's
// width (its height three quarters of it, or the width for 512); argument 2:
// 0 leaves the dimension as the panel sets it from the picture (these modes'
// size is free up to 2048x2048, so the large photograph gives a large
// result), 1 locks the mode's native dimension before the picture comes.
// Each run switches the dither method between Floyd-Steinberg and Atkinson
// and waits for the settled preview. The counter jobs_ms is the time the
// stages' workers ran, per change; the rest is the window's.
void BM_WindowDitherChange(benchmark::State& state) {
  Application();
  static TnoxMemorySettingsStore settings;
  SetCurrentUserKey(&settings);
  InitializeAppCore();
  InitializePlatforms();
  const TWindowMode& mode = WindowModes[state.range(0)];
  const int width = static_cast<int>(state.range(1)), height = width == 512 ? 512 : width * 3 / 4;
  TLoopTimers timers;
  TTimedWorkers workers(timers);
  auto form = noxCreateForm<TMainForm>(&timers, &workers);
  form->resize(1280, 900);
  form->show();
  // Picks an entry of a list as the user would; false when it is not there.
  const auto pick = [](QComboBox* AList, const char* AText) {
    const int index = AList ? AList->findText(AText) : -1;
    if (index >= 0) AList->setCurrentIndex(index);
    return index >= 0;
  };
  if (!pick(form->PlatformCombo, mode.Platform) || !pick(form->ScreenCombo, mode.Mode) ||
      (mode.PaletteKind && !pick(form->EnginePanel->PaletteListControl(), mode.PaletteKind)) ||
      !form->EnginePanel->DitherMethodCombo) {
    state.SkipWithError("the mode or its lists are not there");
    return;
  }
  if (state.range(2)) {
    form->EnginePanel->NativeButton->click();
    form->EnginePanel->LockCheckBox->setChecked(true);
  }
  form->Source()->LoadFromBitmapHandle("photo", Photograph(width, height));
  timers.Settle(*form);
  QComboBox* methods = form->EnginePanel->DitherMethodCombo;
  const int first = methods->currentIndex(), second = methods->findText("Atkinson");
  bool toSecond = true;
  const double jobsBefore = workers.Milliseconds();
  const int64_t launchesBefore = workers.Launches;
  for (auto _ : state) {
    methods->setCurrentIndex(toSecond ? second : first);
    toSecond = !toSecond;
    timers.Settle(*form);
  }
  // A change of the dither method converts once and keeps the fitted picture.
  if (workers.Launches - launchesBefore != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a change did more than one conversion");
  state.counters["jobs_ms"] = (workers.Milliseconds() - jobsBefore) / static_cast<double>(state.iterations());
  const TBitmap32& fitted = *form->Dest()->GetFitted();
  state.SetLabel(std::string(mode.Platform) + " / " + mode.Mode + " over " + std::to_string(width) + "x" +
                 std::to_string(height) + ", result " + std::to_string(fitted.GetWidth()) + "x" +
                 std::to_string(fitted.GetHeight()));
  form.reset();
}
BENCHMARK(BM_WindowDitherChange)
    ->ArgsProduct({{0, 1, 2}, {512, 2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
