// kv_probe_matrix: how the probe reads the program's own saves where the size
// of a file does not tell the mode. Every mode whose files have the size of
// another mode's file converts pictures of many kinds with three dithers;
// each file it writes is opened alone under its own name, where its own
// reading is the one that shows it as the conversion's preview does, then
// alone under that name without its extension, where only the bytes tell. Prints, per mode, how many of its files came first in
// their own reading there and which did not, then the totals; --tsv writes a
// line per file, so that the runs of two builds can be diffed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvTestHarness.h"
#include "core/KvClock.h"
#include "core/KvDitherMethods.h"
#include "core/KvThreadJob.h"
#include "core/KvThreadJobLoop.h"
#include "importers/KvEveryModeWalk.h"
#include "importers/KvTestPictures.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrum.h"

namespace {

std::unique_ptr<TBitmap32> BlackAndWhitePhotograph(int AWidth, int AHeight) {
  return DitheredToBlackAndWhite(*Landscape1(AWidth, AHeight));
}

struct TKind {
  const char* Name;
  std::unique_ptr<TBitmap32> (*Draw)(int, int);
};
const TKind Kinds[] = {
    {"landscape", Landscape1},
    {"texture", Texture1},
    {"photograph", Photograph},
    {"plasma", Plasma},
    {"colour patches", ColourPatches},
    {"horizontal bands", HorizontalBands},
    {"row gradient", RowGradient},
    {"text on grey", TextOnGrey},
    {"title card", TitleCard},
    {"few colours", FewColours},
    {"mostly flat", MostlyFlat},
    {"dithered background", DitheredBackground},
    {"one attribute", BlackAndWhitePhotograph},
};

// The title pictures whose cells are hidden on the ZX standard screen, and
// the shares of the screen's cells hidden (percent).
const TKind HiddenCellPictures[] = {
    {"text lines on black", TitleCard},
    {"caption on grey", TextOnGrey},
    {"figure in a large area", DrawnFigure},
};
const int HiddenCellShares[] = {1, 5, 20, 50, 80};

struct TDither {
  const char* Name;
  const char* Short;  // in the table's lists
  TKvDitherMethod Method;
};
const TDither Dithers[] = {
    {"none", "none", dmNone}, {"Floyd-Steinberg", "FS", dmFloydSteinberg}, {"ordered 2x2", "ord", dmOrdered2x2}};

std::string WithoutExtension(const std::string& AName) {
  const size_t dot = AName.find_last_of('.');
  return dot == std::string::npos ? AName : AName.substr(0, dot);
}

// A file of a conversion as the probe read it.
struct TProbed {
  std::string Kind, File;
  std::string Own;                      // the first reading under its own name
  std::string First, FirstDescription;  // the first under the name without its extension; empty: none
  TKvTestBytes Bytes;                   // kept for --dump where it came first as another reading
  bool Ok() const { return First == Own; }
};

// What one conversion gave: its files probed, or its error.
struct TOutcome {
  std::string Kind, Error;
  const TDither* Dither = nullptr;
  std::vector<TProbed> Files;
  int NoOwnReading = 0;  // files that no reading takes under their own name
  double Seconds = 0;    // the conversion's time
};

// The pixels of APicture whose shown colour differs from APreview's; -1
// where the sizes differ.
int64_t PixelsOtherThan(TKvBitmap& APicture, TKvBitmap& APreview) {
  if (APicture.Width != APreview.Width || APicture.Height != APreview.Height) return -1;
  return CountColorDiffs(APicture, APreview);
}

// The reading of AProbe that shows the file as the conversion's preview
// APreview shows it, or the nearest to it (the fewest pixels of other
// colours; the earlier on a tie): the mode's own reading, wherever the probe
// puts it. The first where none has the preview's size.
const TKvSourceEngine* NearestToThePreview(const TKvProbe& AProbe, TKvBitmap* APreview) {
  const TKvSourceEngine* nearest = AProbe.First();
  if (!APreview) return nearest;
  int64_t fewest = -1;
  for (int i = 0; i < AProbe.Count(); ++i) {
    TKvSourceEngine* e = AProbe.List->GetEngine(i);
    int64_t diffs = -1;
    try {
      if (auto picture = e->Decode()) diffs = PixelsOtherThan(*picture, *APreview);
    } catch (...) {
    }
    if (diffs >= 0 && (fewest < 0 || diffs < fewest)) fewest = diffs, nearest = e;
  }
  return nearest;
}

// Opens AName alone under its own name and alone without its extension; its
// own reading is the one under its own name that shows the preview, or the
// first there without one (a save changed after the conversion).
void ProbeFile(TOutcome& AOut, const std::string& AKind, const std::string& AName, const TKvTestBytes& ABytes,
               TKvBitmap* APreview) {
  const TKvProbe own(AName, ABytes);
  if (!own.First()) {
    ++AOut.NoOwnReading;
    return;
  }
  const TKvProbe bare(WithoutExtension(AName), ABytes);
  TProbed p{AKind, AName, NearestToThePreview(own, APreview)->ClassType().GetClassName(), "", "", {}};
  if (bare.First()) {
    p.First = bare.First()->ClassType().GetClassName();
    p.FirstDescription = bare.First()->Description;
  }
  if (!p.Ok()) p.Bytes = ABytes;
  AOut.Files.push_back(std::move(p));
}

// A mode of the registry: its default case, the sizes of the files it writes
// and how long one conversion took.
struct TMode {
  const TKvWalkCase* Case = nullptr;
  bool FreeSize = false;  // it takes the picture's size: its files have no size of their own
  std::vector<size_t> Sizes;
  std::string Error;
  double Seconds = 0;
};

// A conversion of the matrix: a mode, a picture and a dither; for the hidden
// cells, the title picture whose save is changed.
struct TTask {
  size_t Mode;
  const TKind* Kind;
  const TDither* Dither;
  bool Hidden;
};

bool IsZxStandardScreen(const TKvWalkCase& ACase) {
  return ACase.Class == &DestEngineClass<TKvZxSpectrumEngine>();
}

TOutcome RunTask(const std::vector<TMode>& AModes, const TTask& ATask) {
  TOutcome out;
  out.Kind = std::string(ATask.Hidden ? "hidden cells, " : "") + ATask.Kind->Name;
  out.Dither = ATask.Dither;
  const TKvWalkCase& c = *AModes[ATask.Mode].Case;
  const TKvDitherMethod method = ATask.Dither->Method;
  const auto start = std::chrono::steady_clock::now();
  const TKvWalkResult r = ConvertWalkCaseOnClock(
      c, ATask.Kind->Draw, [method](TKvDestEngineOptions& AOptions) { AOptions.SetDitherMethod(method); });
  out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.Error = r.Error;
  if (!ATask.Hidden) {
    for (const TKvWalkFile& f : r.Files) ProbeFile(out, out.Kind, f.Name, f.Bytes, r.Preview.get());
    return out;
  }
  for (const TKvWalkFile& f : r.Files) {
    if (f.Bytes.size() != ZxScreenSize) continue;
    int last = 0;
    for (int share : HiddenCellShares) {
      TKvTestBytes screen = f.Bytes;
      const int hidden = HideZxCells(screen, share);
      if (hidden == last) continue;  // every drawn cell is hidden already
      last = hidden;
      const bool every = hidden < (ZxAttrSize * share + 50) / 100;
      ProbeFile(out,
                "hidden cells " + std::to_string((hidden * 100 + ZxAttrSize / 2) / ZxAttrSize) + "%" +
                    (every ? " (every drawn cell)" : "") + ", " + ATask.Kind->Name,
                f.Name, screen, nullptr);
    }
  }
  return out;
}

// Runs AWork(0 .. ACount-1) on AThreads threads, the indexes in the order
// AOrder gives; each thread runs its conversions' loops inline, as the
// conversions themselves run side by side.
void RunAll(size_t ACount, const std::vector<size_t>& AOrder, int AThreads, const std::function<void(size_t)>& AWork) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < AThreads; ++t)
    pool.emplace_back([&] {
      const TKvSerialLoops serial;
      for (size_t i; (i = next.fetch_add(1)) < ACount;) AWork(AOrder[i]);
    });
  for (std::thread& t : pool) t.join();
}

std::vector<size_t> Identity(size_t ACount) {
  std::vector<size_t> r(ACount);
  for (size_t i = 0; i < ACount; ++i) r[i] = i;
  return r;
}

std::string ErrorOf(const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct TArgs {
  std::string Tsv, Dump, Platform, Mode;
  int Threads = 0;
};

bool ParseArgs(int argc, char** argv, TArgs& AArgs) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* AName, std::string& AOut) {
      const std::string prefix = std::string(AName) + "=";
      if (a.rfind(prefix, 0) == 0) {
        AOut = a.substr(prefix.size());
        return true;
      }
      if (a == AName && i + 1 < argc) {
        AOut = argv[++i];
        return true;
      }
      return false;
    };
    std::string threads;
    if (value("--tsv", AArgs.Tsv) || value("--platform", AArgs.Platform) || value("--mode", AArgs.Mode) ||
        value("--dump", AArgs.Dump))
      continue;
    if (value("--threads", threads)) {
      AArgs.Threads = std::atoi(threads.c_str());
      if (AArgs.Threads > 0) continue;
    }
    std::fprintf(stderr,
                 "usage: kv_probe_matrix [--tsv FILE] [--dump FOLDER] [--platform TEXT] [--mode TEXT] [--threads N]\n"
                 "  --tsv       a line per file probed: platform, mode, kind, dither, file, own reading,\n"
                 "              first reading without the extension, ok (1 when they are the same)\n"
                 "  --dump      writes each file that came first as another reading into FOLDER, as\n"
                 "              platform_mode_kind_dither_file (blanks and slashes as underscores)\n"
                 "  --platform  only the modes whose platform's name holds TEXT\n"
                 "  --mode      only the modes whose name holds TEXT\n"
                 "  --threads   conversions run side by side (default: the processors at hand)\n");
    return false;
  }
  return true;
}

std::string JoinSizes(const std::vector<size_t>& ASizes) {
  std::string s;
  for (size_t v : ASizes) s += (s.empty() ? "" : ",") + std::to_string(v);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  if (!ParseArgs(argc, argv, args)) return 2;
  const int threads = args.Threads > 0 ? args.Threads : SystemProcessorCount();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const TKvClockOverride clock(WalkClock);

  // Every mode with its defaults, converted once from a photograph: the
  // sizes of its files.
  std::vector<TMode> all;
  for (const TKvWalkCase& c : EveryModeCases())
    if (c.Variant.empty()) all.emplace_back().Case = &c;
  RunAll(all.size(), Identity(all.size()), threads, [&all](size_t AIndex) {
    TMode& m = all[AIndex];
    m.FreeSize = m.Case->Class->Create()->CreateOptions()->GetWidth() <= 0;
    if (m.FreeSize) return;
    const auto t0 = std::chrono::steady_clock::now();
    TKvWalkResult r;
    const std::string error = ErrorOf([&] { r = ConvertWalkCaseOnClock(*m.Case, Landscape1, {}); });
    m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.Error = !error.empty() ? error : r.Error;
    for (const TKvWalkFile& f : r.Files) m.Sizes.push_back(f.Bytes.size());
    std::sort(m.Sizes.begin(), m.Sizes.end());
    m.Sizes.erase(std::unique(m.Sizes.begin(), m.Sizes.end()), m.Sizes.end());
  });
  const double sizesSeconds = elapsed();
  std::map<size_t, std::set<const TKvDestEngineClass*>> bySize;
  for (const TMode& m : all)
    for (size_t s : m.Sizes) bySize[s].insert(m.Case->Class);
  std::vector<TMode> modes;
  int shared = 0, freeSize = 0;
  for (const TMode& m : all) {
    freeSize += m.FreeSize;
    bool shares = false;
    for (size_t s : m.Sizes) shares |= bySize[s].size() > 1;
    if (!shares) continue;
    ++shared;
    if (m.Case->Platform.find(args.Platform) == std::string::npos || m.Case->Mode.find(args.Mode) == std::string::npos)
      continue;
    modes.push_back(m);
  }

  // The matrix: slower modes start first, so the threads end together.
  std::vector<TTask> tasks;
  for (size_t m = 0; m < modes.size(); ++m) {
    for (const TKind& k : Kinds)
      for (const TDither& d : Dithers) tasks.push_back({m, &k, &d, false});
    if (IsZxStandardScreen(*modes[m].Case))
      for (const TKind& k : HiddenCellPictures)
        for (const TDither& d : Dithers) tasks.push_back({m, &k, &d, true});
  }
  std::vector<size_t> order = Identity(tasks.size());
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return modes[tasks[a].Mode].Seconds > modes[tasks[b].Mode].Seconds;
  });
  std::vector<TOutcome> outcomes(tasks.size());
  RunAll(tasks.size(), order, threads, [&](size_t AIndex) {
    TOutcome& out = outcomes[AIndex];
    const std::string error = ErrorOf([&] { out = RunTask(modes, tasks[AIndex]); });
    if (!error.empty()) {
      out.Kind = tasks[AIndex].Kind->Name;
      out.Dither = tasks[AIndex].Dither;
      out.Error = error;
    }
  });
  const double matrixSeconds = elapsed() - sizesSeconds;

  std::printf("Modes whose file size another mode's file shares: %d of %zu (%d of free size left out)", shared,
              all.size(), freeSize);
  if (!args.Platform.empty() || !args.Mode.empty())
    std::printf("; %zu of them kept by platform \"%s\" and mode \"%s\"", modes.size(), args.Platform.c_str(),
                args.Mode.c_str());
  std::printf("\nEach converts %zu kinds of picture with dither none, Floyd-Steinberg (FS) and ordered 2x2 (ord);\n"
              "the ZX standard screen also title pictures with cells hidden under equal INK and PAPER. Each file\n"
              "written is opened alone under its own name (its own reading: the one there that shows the\n"
              "preview), then alone without its extension. Beneath a mode, each file that came first there as\n"
              "another reading:\n"
              "  file -> first reading (its description), own reading: pictures (dithers)\n\n",
              std::size(Kinds));
  for (const TMode& m : all)
    if (!m.Error.empty())
      std::printf("conversion of %s failed: %s\n", CaseTitle(*m.Case).c_str(), m.Error.c_str());
  std::printf("%-52s %-26s %6s %8s %7s %8s\n", "mode", "sizes", "files", "in mode", "others", "no own");
  std::ofstream tsv;
  if (!args.Tsv.empty()) {
    tsv.open(args.Tsv);
    if (!tsv) {
      std::fprintf(stderr, "cannot write %s\n", args.Tsv.c_str());
      return 1;
    }
    tsv << "platform\tmode\tkind\tdither\tfile\town reading\tfirst reading\tok\n";
  }
  int totalFiles = 0, totalOk = 0, totalNoOwn = 0, totalErrors = 0;
  std::vector<double> modeSeconds(modes.size(), 0);
  std::vector<int> modeConversions(modes.size(), 0);
  for (size_t m = 0; m < modes.size(); ++m) {
    const TKvWalkCase& c = *modes[m].Case;
    int files = 0, ok = 0, noOwn = 0;
    std::vector<std::string> failed;
    // The files that came first as another reading, by file and reading:
    // each picture kind with its dithers.
    struct TOthers {
      std::string File, Own, First, Description;
      std::vector<std::pair<std::string, std::string>> Kinds;
    };
    std::vector<TOthers> others;
    for (size_t t = 0; t < tasks.size(); ++t) {
      if (tasks[t].Mode != m) continue;
      const TOutcome& o = outcomes[t];
      modeSeconds[m] += o.Seconds;
      ++modeConversions[m];
      noOwn += o.NoOwnReading;
      if (!o.Error.empty()) {
        ++totalErrors;
        failed.push_back(o.Kind + ", " + o.Dither->Name + ": " + o.Error);
      }
      for (const TProbed& p : o.Files) {
        ++files;
        ok += p.Ok();
        if (!p.Ok()) {
          auto g = std::find_if(others.begin(), others.end(), [&p](const TOthers& AOthers) {
            return AOthers.File == p.File && AOthers.Own == p.Own && AOthers.First == p.First;
          });
          if (g == others.end()) g = others.insert(others.end(), {p.File, p.Own, p.First, p.FirstDescription, {}});
          auto k = std::find_if(g->Kinds.begin(), g->Kinds.end(),
                                [&p](const auto& AKind) { return AKind.first == p.Kind; });
          if (k == g->Kinds.end()) k = g->Kinds.insert(g->Kinds.end(), {p.Kind, ""});
          k->second += (k->second.empty() ? "" : ", ") + std::string(o.Dither->Short);
        }
        if (!p.Ok() && !args.Dump.empty()) {
          std::string name = c.Platform + "_" + c.Mode + "_" + p.Kind + "_" + o.Dither->Short + "_" + p.File;
          for (char& ch : name)
            if (ch == ' ' || ch == '/' || ch == ',' || ch == '%') ch = '_';
          std::ofstream(args.Dump + "/" + name, std::ios::binary)
              .write(reinterpret_cast<const char*>(p.Bytes.data()), static_cast<std::streamsize>(p.Bytes.size()));
        }
        if (tsv.is_open())
          tsv << c.Platform << '\t' << c.Mode << '\t' << p.Kind << '\t' << o.Dither->Name << '\t' << p.File << '\t'
              << p.Own << '\t' << (p.First.empty() ? "-" : p.First) << '\t' << (p.Ok() ? 1 : 0) << '\n';
      }
    }
    totalFiles += files;
    totalOk += ok;
    totalNoOwn += noOwn;
    std::printf("%-52s %-26s %6d %8d %7d %8d\n", CaseTitle(c).c_str(), JoinSizes(modes[m].Sizes).c_str(), files, ok,
                files - ok, noOwn);
    for (const std::string& f : failed) std::printf("    conversion failed: %s\n", f.c_str());
    for (const TOthers& g : others) {
      std::string kinds;
      for (const auto& [kind, dithers] : g.Kinds) kinds += (kinds.empty() ? "" : "; ") + kind + " (" + dithers + ")";
      std::printf("    %s -> %s, own %s: %s\n", g.File.c_str(),
                  g.First.empty() ? "no reading" : (g.First + " (" + g.Description + ")").c_str(), g.Own.c_str(),
                  kinds.c_str());
    }
  }
  std::printf("\nTotal: %zu modes, %d files probed, %d first in their mode (%.1f%%), %d others; %d files with no "
              "reading under their own name; %d conversions failed",
              modes.size(), totalFiles, totalOk, totalFiles ? 100.0 * totalOk / totalFiles : 0.0,
              totalFiles - totalOk, totalNoOwn, totalErrors);
  std::printf("\n");

  // The time, apart from the table, which stays the same from run to run.
  std::printf("\nTime on %d threads: %.1f s (the sizes of every mode %.1f s, the matrix %.1f s).\n", threads,
              elapsed(), sizesSeconds, matrixSeconds);
  std::vector<size_t> slow = Identity(modes.size());
  std::sort(slow.begin(), slow.end(), [&](size_t a, size_t b) { return modeSeconds[a] > modeSeconds[b]; });
  double sum = 0;
  for (double s : modeSeconds) sum += s;
  std::printf("Slowest modes (their conversions' times added up; %.1f s for all the modes):\n", sum);
  for (size_t i = 0; i < std::min<size_t>(10, slow.size()); ++i)
    std::printf("  %-52s %7.1f s, %.2f s a conversion\n", CaseTitle(*modes[slow[i]].Case).c_str(),
                modeSeconds[slow[i]], modeSeconds[slow[i]] / std::max(1, modeConversions[slow[i]]));
  return 0;
}
