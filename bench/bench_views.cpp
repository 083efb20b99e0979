// The windows' views as the user first sees them: the Region dialog opened
// over a 4000x3000 photograph on a 1920x1080 screen, from its construction to
// its first paint, with the cell pattern of a ZX Spectrum screen over it; and
// the main window opened over a settings file of 100 MB (damage or abuse)
// against one of a line, from reading the file to the window shown, with the
// settings the window writes as it opens.
//
// Run pinned to one core, for example:
//   taskset -c 7 build/bench/bench_views --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (one command line). It runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "app/KvAppUnits.h"
#include "app/KvDestEngines.h"
#include "app/KvSource.h"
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

void BM_RegionFirstPaint4000x3000(benchmark::State& state) {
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
  TPaintingPresenter presenter;
  TnoxShellModalPresenter* old = SetModalPresenter(&presenter);
  TKvSource source;
  source.LoadFromBitmapHandle("photo", Photograph(4000, 3000));
  TKvDestEngineList& engines = DestEngineList();
  auto engine = engines.GetSubTypes(engines.IndexOf("ZX Spectrum")).GetObject(0)->Create();
  auto options = engine->CreateOptions();
  for (auto _ : state) {
    auto form = noxCreateForm<TRegionForm>(&source);
    TRect region = source.GetRegion();
    form->Execute(region, options.get());
    benchmark::DoNotOptimize(region);
  }
  SetModalPresenter(old);
  SetMonitorSource(nullptr);
}
BENCHMARK(BM_RegionFirstPaint4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace
