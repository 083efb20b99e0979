#include "app/KvBatchThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "KvHostileFolder.h"
#include "app/KvAppUnits.h"
#include "app/KvSavePlatformCommon.h"
#include "app/KvTestFramesEngine.h"
#include "app/KvTestServices.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPictureFixtures.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& AFolder) {
  std::vector<std::string> LNames;
  for (const auto& E : fs::directory_iterator(AFolder)) LNames.push_back(E.path().filename().string());
  std::sort(LNames.begin(), LNames.end());
  return LNames;
}

std::vector<std::string> TakeLog(TKvBatchThread& ABatch) {
  std::vector<std::string> log;
  for (std::string line = ABatch.TakeLogLine(); !line.empty(); line = ABatch.TakeLogLine()) log.push_back(line);
  return log;
}

// An empty folder of this test process with an empty "in" folder in it.
fs::path FreshFolder(const std::string& AName) {
  const fs::path folder = fs::temp_directory_path() / (AName + "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "in");
  return folder;
}

void PutBytes(const fs::path& AFile, const std::string& ABytes) { std::ofstream(AFile, std::ios::binary) << ABytes; }

// Converts AFiles into AOut with the test converter's frames and side files
// and returns the log.
std::vector<std::string> RunBatch(const std::vector<std::string>& AFiles, const fs::path& AOut, int AFormat,
                                  const TKvDestEngineClass& AClass = DestEngineClass<TTestFramesEngine>(),
                                  TKvReplaceAsk AAsk = nullptr) {
  TManualTimerFactory timers;
  TManualLauncher workers{timers};
  TKvDest dest(timers, workers);
  dest.SetEngine(AClass);
  TKvBatchThread batch(AFiles, "-", AOut.string(), dest, AFormat, &workers, std::move(AAsk));
  batch.WaitFor();
  EXPECT_TRUE(batch.Finished());
  return TakeLog(batch);
}

enum TFailure { fAllocator, fOutOfMemoryWithoutText, fWithoutText };

// A converter of the tests that fails as AKind says.
template <TFailure AKind>
class TFailingEngine : public TKvDestEngineOf<TFailingEngine<AKind>, TTestFramesEngine> {
public:
  static std::unique_ptr<TKvBitmap> Convert(TKvConvertArgs&) {
    if constexpr (AKind == fAllocator)
      throw std::bad_alloc();
    else if constexpr (AKind == fOutOfMemoryWithoutText)
      throw EOutOfResources();
    else
      throw Exception();
  }
};

}  // namespace

// A folder of five pictures, one of them damaged: four convert, the damaged
// one is logged with its path and leaves nothing behind; all without a window.
TEST(KvBatchThread, ConvertsAFolderAndLogsTheFileThatFails) {
  InitializeAppCore();
  const fs::path LFolder = fs::temp_directory_path() / ("kv_batch_headless_" + std::to_string(::getpid()));
  fs::remove_all(LFolder);
  fs::create_directories(LFolder / "in");
  for (const char* LName : {"a", "b", "c", "d"}) {
    TBitmap32 LPicture(12, 8);
    LPicture.Clear(LName[0] == 'a' ? 0xFFFFFFFFu : 0xFF204060u);
    LPicture.FillRect(0, 0, 6, 8, 0xFF000000u);
    LPicture.SaveToFile((LFolder / "in" / (std::string(LName) + ".bmp")).string(), true);
  }
  const std::string LBroken = (LFolder / "in" / "broken.bmp").string();
  {
    std::ofstream LOut(LBroken, std::ios::binary);
    LOut << "BM" << std::string(60, '\x7F');
  }

  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  TKvDest LDest(LTimers, LWorkers);
  LDest.SetEngine(DestEngineClass<TKvCustomBWEngine>());
  for (int LFormat : {0, 1}) {
    const fs::path LOut = LFolder / ("out" + std::to_string(LFormat));
    TKvBatchThread LBatch({}, (LFolder / "in").string(), LOut.string(), LDest, LFormat, &LWorkers);
    LBatch.WaitFor();
    EXPECT_TRUE(LBatch.Finished());
    int LDone = 0, LTotal = 0, LPosition = 0, LMax = 0;
    LBatch.GetCounters(LDone, LTotal, LPosition, LMax);
    EXPECT_EQ(LDone, 5);
    EXPECT_EQ(LTotal, 5);
    std::vector<std::string> LLog;
    for (std::string L = LBatch.TakeLogLine(); !L.empty(); L = LBatch.TakeLogLine()) LLog.push_back(L);
    std::sort(LLog.begin(), LLog.end());
    ASSERT_EQ(LLog.size(), 5u);
    const std::string LExt = LFormat == 0 ? ".bmp" : ".png";
    // The damaged picture is named as the others are.
    EXPECT_EQ(LLog[2].rfind("broken.bmp: ", 0), 0u) << LLog[2];
    LLog.erase(LLog.begin() + 2);
    EXPECT_EQ(LLog, (std::vector<std::string>{"a.bmp: OK, saved as a" + LExt, "b.bmp: OK, saved as b" + LExt,
                                              "c.bmp: OK, saved as c" + LExt, "d.bmp: OK, saved as d" + LExt}));
    EXPECT_EQ(Names(LOut), (std::vector<std::string>{"a" + LExt, "b" + LExt, "c" + LExt, "d" + LExt}));
  }
  fs::remove_all(LFolder);
}

// Listed files: one that cannot be opened is logged with its path and the
// file-open error; one whose result cannot be written is logged with its bare
// name (the failure comes after the save began) and leaves no temporary file.
TEST(KvBatchThread, LogsOpenFailuresByPathAndWriteFailuresByName) {
  InitializeAppCore();
  const fs::path LFolder = fs::temp_directory_path() / ("kv_batch_failures_" + std::to_string(::getpid()));
  fs::remove_all(LFolder);
  fs::create_directories(LFolder / "in");
  fs::create_directories(LFolder / "out" / "blocked.bmp");  // a folder where the result should go
  std::vector<std::string> LFiles;
  for (const char* LName : {"missing", "good", "blocked"}) {
    LFiles.push_back((LFolder / "in" / (std::string(LName) + ".bmp")).string());
    if (LName[0] == 'm') continue;
    TBitmap32 LPicture(8, 8);
    LPicture.Clear(0xFF808080u);
    LPicture.SaveToFile(LFiles.back(), true);
  }

  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  TKvDest LDest(LTimers, LWorkers);
  LDest.SetEngine(DestEngineClass<TKvCustomBWEngine>());
  TKvBatchThread LBatch(LFiles, "-", (LFolder / "out").string(), LDest, 0, &LWorkers);
  LBatch.WaitFor();
  std::vector<std::string> LLog;
  for (std::string L = LBatch.TakeLogLine(); !L.empty(); L = LBatch.TakeLogLine()) LLog.push_back(L);
  ASSERT_EQ(LLog.size(), 3u);
  EXPECT_EQ(LLog[0], "missing.bmp: Cannot open file \"" + LFiles[0] + "\". No such file or directory");
  EXPECT_EQ(LLog[1], "good.bmp: OK, saved as good.bmp");
  EXPECT_EQ(LLog[2].rfind("blocked.bmp: Cannot create file ", 0), 0u) << LLog[2];
  EXPECT_EQ(Names(LFolder / "out"), (std::vector<std::string>{"blocked.bmp", "good.bmp"}));
  EXPECT_TRUE(fs::is_empty(LFolder / "out" / "blocked.bmp"));
  fs::remove_all(LFolder);
}

// A folder that holds pipes under the names of pictures, as an unpacked
// archive leaves them: each is logged by name with the reason, the rest
// converts, and the batch ends without waiting on any of them.
TEST(KvBatchThread, PipesInTheFolderAreLoggedAndTheRestConverts) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_pipes");
  const std::vector<fs::path> pipes = {folder / "in" / "x.bmp", folder / "in" / "shot.png"};
  for (const fs::path& pipe : pipes) MakePipeNamed(pipe);
  TBitmap32 bitmap(4, 4);
  bitmap.Clear(0xFF808080u);
  bitmap.SaveToFile((folder / "in" / "good.bmp").string(), true);
  std::vector<std::string> log;
  EXPECT_EQ(ErrorOfPromptCall(
                [&] {
                  TManualTimerFactory timers;
                  TManualLauncher workers{timers};
                  TKvDest dest(timers, workers);
                  dest.SetEngine(DestEngineClass<TKvCustomBWEngine>());
                  // On a thread of its own, as the batch dialog starts it.
                  TKvBatchThread batch({}, (folder / "in").string(), (folder / "out").string(), dest, 0);
                  batch.WaitFor();
                  log = TakeLog(batch);
                },
                pipes),
            "");
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "good.bmp: OK, saved as good.bmp",
                     "shot.png: Cannot open file \"" + pipes[1].string() + "\". It is a pipe, not a regular file.",
                     "x.bmp: Cannot open file \"" + pipes[0].string() + "\". It is a pipe, not a regular file.",
                 }));
  EXPECT_EQ(Names(folder / "out"), std::vector<std::string>{"good.bmp"});
  fs::remove_all(folder);
}

// A result of several files (picture and frames, native file and side file)
// with a directory in the way of any one of them leaves no file of that result,
// and an older file of the same name that was there stays as it was.
TEST(KvBatchThread, AResultIsWrittenWholeOrNotAtAll) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_whole");
  const std::string picture = (folder / "in" / "pic.bmp").string();
  TBitmap32 bitmap(8, 4);
  bitmap.Clear(0xFF00FF00u);
  bitmap.SaveToFile(picture, true);
  const struct {
    int format;
    std::vector<std::string> names;  // in the order they are written
  } cases[] = {{1, {"pic.png", "pic.0.png", "pic.1.png"}}, {3, {"pic.scr", "pic.att"}}};
  for (const auto& c : cases) {
    const fs::path out = folder / "out";
    fs::remove_all(out);
    std::string saved;
    for (const std::string& n : c.names) saved += (saved.empty() ? "" : ", ") + n;
    EXPECT_EQ(RunBatch({picture}, out, c.format), std::vector<std::string>{"pic.bmp: OK, saved as " + saved});
    std::vector<std::string> sorted = c.names;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(Names(out), sorted);
    for (const std::string& blocked : c.names) {
      SCOPED_TRACE(blocked);
      fs::remove_all(out);
      fs::create_directories(out / blocked);
      const bool older = blocked != c.names.front();
      if (older) PutBytes(out / c.names.front(), "older");
      // Told to replace the older file, so that the set is tried under its names.
      EXPECT_EQ(RunBatch({picture}, out, c.format, DestEngineClass<TTestFramesEngine>(),
                         [](const std::vector<std::string>&) { return rcReplace; }),
                std::vector<std::string>{"pic.bmp: Cannot create file \"" + (out / blocked).string() +
                                         "\". Is a directory"});
      EXPECT_EQ(Names(out), older ? (std::vector<std::string>{blocked, c.names.front()})
                                  : std::vector<std::string>{blocked});
      if (older) {
        EXPECT_EQ(ReadFileBytes((out / c.names.front()).string()).size(), 5u);
      }
    }
  }
  fs::remove_all(folder);
}

// Pictures of one stem all keep their results: the first gets the plain
// name, a later one keeps its source's extension in its stem and says so,
// and a number follows when even that name was written before.
TEST(KvBatchThread, PicturesOfOneStemKeepTheirResults) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_stems");
  std::vector<uint8_t> gray(8 * 8, 200);
  std::vector<uint8_t> rgb(8 * 8 * 3, 200);
  const std::map<std::string, std::string> pictures = {
      {"photo.bmp", fixtures::MakeBMP(8, 8, 8, {0x000000, 0xC8C8C8}, std::string(64, '\1'), 0, 2)},
      {"photo.png", fixtures::MakePNG(8, 8, PNG_COLOR_TYPE_GRAY, 8, std::string(gray.begin(), gray.end()))},
      {"photo.jpg", fixtures::MakeJPEG(8, 8, rgb)},
      {"photo.gif", fixtures::MakeGIF(8, 8, 0, 0, 8, 8, {0x000000, 0xC8C8C8}, std::vector<uint8_t>(64, 1))},
      {"photo.png.bmp", fixtures::MakeBMP(8, 8, 8, {0x000000, 0xC8C8C8}, std::string(64, '\1'), 0, 2)},
  };
  for (const auto& [name, bytes] : pictures) PutBytes(folder / "in" / name, bytes);
  auto paths = [&](std::vector<std::string> ANames) {
    for (std::string& n : ANames) n = (folder / "in" / n).string();
    return ANames;
  };

  EXPECT_EQ(RunBatch(paths({"photo.bmp", "photo.png", "photo.jpg", "photo.gif"}), folder / "out", 3),
            (std::vector<std::string>{"photo.bmp: OK, saved as photo.scr, photo.att",
                                      "photo.png: OK, saved as photo.png.scr, photo.png.att",
                                      "photo.jpg: OK, saved as photo.jpg.scr, photo.jpg.att",
                                      "photo.gif: OK, saved as photo.gif.scr, photo.gif.att"}));
  EXPECT_EQ(Names(folder / "out"),
            (std::vector<std::string>{"photo.att", "photo.gif.att", "photo.gif.scr", "photo.jpg.att", "photo.jpg.scr",
                                      "photo.png.att", "photo.png.scr", "photo.scr"}));

  EXPECT_EQ(RunBatch(paths({"photo.png.bmp", "photo.bmp", "photo.png"}), folder / "taken", 1),
            (std::vector<std::string>{"photo.png.bmp: OK, saved as photo.png.png, photo.png.0.png, photo.png.1.png",
                                      "photo.bmp: OK, saved as photo.png, photo.0.png, photo.1.png",
                                      "photo.png: OK, saved as photo.png_2.png, photo.png_2.0.png, photo.png_2.1.png"}));
  EXPECT_EQ(Names(folder / "taken"),
            (std::vector<std::string>{"photo.0.png", "photo.1.png", "photo.png", "photo.png.0.png", "photo.png.1.png",
                                      "photo.png.png", "photo.png_2.0.png", "photo.png_2.1.png", "photo.png_2.png"}));
  fs::remove_all(folder);
}

// A destination folder that cannot be made is logged once, with its own
// reason, and the batch ends: every file would fail the same way. What
// stands in the folder's place or in that of a folder above it (a file, a
// pipe an archive left) is named, stays as it was and is never waited on.
TEST(KvBatchThread, AFolderThatCannotBeMadeIsLoggedOnce) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_nofolder");
  std::vector<std::string> files;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    files.push_back((folder / "in" / name).string());
    TBitmap32 bitmap(4, 4);
    bitmap.SaveToFile(files.back(), true);
  }
  PutBytes(folder / "file", "not a folder");
  const fs::path pipe = folder / "pipe";
  MakePipeNamed(pipe);
  const struct {
    fs::path out;
    std::string reason;
  } cases[] = {
      {folder / "file" / "out", "\"" + (folder / "file").string() + "\" is a file, not a folder."},
      {pipe / "out" / "deeper", "\"" + pipe.string() + "\" is a pipe, not a folder."},
      {folder / "file", "It is a file, not a folder."},
      {pipe, "It is a pipe, not a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> log;
    EXPECT_EQ(ErrorOfPromptCall([&] { log = RunBatch(files, c.out, 0); }, {pipe}), "");
    EXPECT_EQ(log, std::vector<std::string>{"Cannot create folder \"" + c.out.string() + "/\". " + c.reason});
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(fs::file_size(folder / "file"), 12u);
  fs::remove_all(folder);
}

// A conversion that fails without a reason of its own is logged with its path
// and a default reason.
TEST(KvBatchThread, EveryFailureIsLoggedWithAReason) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_reasons");
  const std::string picture = (folder / "in" / "pic.bmp").string();
  TBitmap32 bitmap(4, 4);
  bitmap.SaveToFile(picture, true);
  const struct {
    const TKvDestEngineClass& Class;
    std::string Reason;
  } cases[] = {
      {DestEngineClass<TFailingEngine<fAllocator>>(), "Out of memory"},
      {DestEngineClass<TFailingEngine<fOutOfMemoryWithoutText>>(), "Out of memory"},
      {DestEngineClass<TFailingEngine<fWithoutText>>(), "Internal error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunBatch({picture}, folder / "out", 0, c.Class), std::vector<std::string>{"pic.bmp: " + c.Reason});
  EXPECT_FALSE(fs::exists(folder / "out"));
  fs::remove_all(folder);
}

namespace {

std::map<std::string, std::vector<uint8_t>> FolderBytes(const fs::path& AFolder) {
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const std::string& name : Names(AFolder)) bytes[name] = ReadFileBytes((AFolder / name).string());
  return bytes;
}

}  // namespace

// A batch whose destination is its own source folder replaces none of the
// pictures it reads, in any format: a result that would take a source's name
// gets the next free one and says so. A second batch there reads the first
// one's pictures as sources as well and replaces none of them either.
TEST(KvBatchThread, ResultsNeverReplaceTheirSources) {
  InitializeAppCore();
  std::vector<uint8_t> gray(8 * 8, 200);
  const std::map<std::string, std::string> pictures = {
      {"a.bmp", fixtures::MakeBMP(8, 8, 8, {0x000000, 0xC8C8C8}, std::string(64, '\1'), 0, 2)},
      {"b.png", fixtures::MakePNG(8, 8, PNG_COLOR_TYPE_GRAY, 8, std::string(gray.begin(), gray.end()))},
      {"c.gif", fixtures::MakeGIF(8, 8, 0, 0, 8, 8, {0x000000, 0xC8C8C8}, std::vector<uint8_t>(64, 1))},
  };
  // "B/W" writes no native file: "Native" saves BMP, as format 0 does.
  const struct {
    int Format;
    std::vector<std::string> Log;
  } cases[] = {
      {0, {"a.bmp: OK, saved as a.bmp.bmp", "b.png: OK, saved as b.bmp", "c.gif: OK, saved as c.bmp"}},
      {1, {"a.bmp: OK, saved as a.png", "b.png: OK, saved as b.png.png", "c.gif: OK, saved as c.png"}},
      {2, {"a.bmp: OK, saved as a.gif", "b.png: OK, saved as b.gif", "c.gif: OK, saved as c.gif.gif"}},
      {3, {"a.bmp: OK, saved as a.bmp.bmp", "b.png: OK, saved as b.bmp", "c.gif: OK, saved as c.bmp"}},
  };
  TManualTimerFactory timers;
  TManualLauncher workers{timers};
  TKvDest dest(timers, workers);
  dest.SetEngine(DestEngineClass<TKvCustomBWEngine>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const fs::path folder = FreshFolder("kv_batch_own_folder") / "in";
    for (const auto& [name, bytes] : pictures) PutBytes(folder / name, bytes);
    auto runBatch = [&](const fs::path& ADestFolder) {
      TKvBatchThread batch({}, folder.string(), ADestFolder.string(), dest, c.Format, &workers);
      batch.WaitFor();
      std::vector<std::string> log = TakeLog(batch);
      std::sort(log.begin(), log.end());
      return log;
    };

    const auto sources = FolderBytes(folder);
    EXPECT_EQ(runBatch(folder), c.Log);
    const auto first = FolderBytes(folder);
    for (const auto& [name, bytes] : sources) EXPECT_EQ(first.at(name), bytes) << name;
    EXPECT_EQ(first.size(), 6u);

    // Every picture of the folder is a source now, and each result is new;
    // the folder is the same however it is written.
    const std::vector<std::string> log = runBatch(folder / ".." / "in" / ".");
    EXPECT_EQ(log.size(), 6u);
    for (const std::string& line : log) EXPECT_NE(line.find(": OK, saved as "), std::string::npos) << line;
    const auto second = FolderBytes(folder);
    for (const auto& [name, bytes] : first) EXPECT_EQ(second.at(name), bytes) << name;
    EXPECT_EQ(second.size(), 12u);
    fs::remove_all(folder.parent_path());
  }
}

// The files a log line says its picture was saved as.
std::vector<std::string> SavedAs(const std::string& ALine) {
  const std::string mark = ": OK, saved as ";
  const size_t at = ALine.find(mark);
  std::vector<std::string> names;
  if (at == std::string::npos) return names;
  std::string rest = ALine.substr(at + mark.size());
  for (size_t comma; (comma = rest.find(", ")) != std::string::npos; rest = rest.substr(comma + 2))
    names.push_back(rest.substr(0, comma));
  names.push_back(rest);
  return names;
}

// A batch into a folder that holds the user's own game.scr and an unrelated
// .scr beside game.png asks once before a result would replace a file it did
// not write. Keep both leaves every file as it was and saves the result under
// the names its log line gives; replace changes exactly those files; cancel
// writes nothing and says so. Formats whose results replace nothing ask
// nothing.
TEST(KvBatchThread, AsksOnceBeforeReplacingAFileItDidNotWrite) {
  InitializeAppCore();
  const struct {
    TKvReplaceChoice Choice;
    const char* Title;
  } choices[] = {{rcKeepBoth, "keep both"}, {rcReplace, "replace"}, {rcCancel, "cancel"}};
  // Every format, and the names each result takes when nothing is in its way.
  const struct {
    int Format;
    std::vector<std::string> Plain;
  } formats[] = {{0, {"game.bmp", "game.0.bmp", "game.1.bmp"}},
                 {1, {"game.png.png", "game.png.0.png", "game.png.1.png"}},
                 {2, {"game.gif", "game.0.gif", "game.1.gif"}},
                 {3, {"game.scr", "game.att"}}};
  fs::path root;
  for (const auto& f : formats)
    for (const auto& c : choices) {
      SCOPED_TRACE(std::to_string(f.Format) + " " + c.Title);
      root = FreshFolder("kv_batch_replace");
      const fs::path folder = root / "in";
      TBitmap32 picture(8, 8);
      picture.Clear(0xFF00FF00u);
      // The batch reads pictures by their content, whatever their name.
      picture.SaveToFile((folder / "game.png").string(), true);
      PutBytes(folder / "game.scr", "the user's own screen");
      PutBytes(folder / "other.scr", "an unrelated screen");
      const auto before = FolderBytes(folder);
      std::vector<std::vector<std::string>> asked;
      const std::vector<std::string> log =
          RunBatch({(folder / "game.png").string()}, folder, f.Format, DestEngineClass<TTestFramesEngine>(),
                   [&](const std::vector<std::string>& AFiles) {
                     asked.push_back(AFiles);
                     return c.Choice;
                   });
      const auto after = FolderBytes(folder);
      const bool clash = f.Format == 3;
      const std::vector<std::vector<std::string>> once = {{"game.scr"}};
      EXPECT_EQ(asked, clash ? once : std::vector<std::vector<std::string>>());
      if (clash && c.Choice == rcCancel) {
        EXPECT_EQ(log, std::vector<std::string>{"game.png: Not saved, the batch was cancelled"});
        EXPECT_EQ(after, before);
        continue;
      }
      ASSERT_EQ(log.size(), 1u);
      const std::vector<std::string> saved = SavedAs(log[0]);
      const std::vector<std::string> keptBoth = {"game.png.scr", "game.png.att"};
      EXPECT_EQ(saved, clash && c.Choice == rcKeepBoth ? keptBoth : f.Plain);
      // Exactly the named files are new or changed; every other file is as it was.
      for (const std::string& name : saved) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_TRUE(!before.count(name) || before.at(name) != after.at(name)) << name;
      }
      for (const auto& [name, bytes] : after)
        if (std::find(saved.begin(), saved.end(), name) == saved.end()) {
          ASSERT_TRUE(before.count(name)) << name;
          EXPECT_EQ(bytes, before.at(name)) << name;
        }
    }
  fs::remove_all(root);
}

// Results over files this batch wrote itself ask nothing: pictures of one
// stem, and the folder emptied of everything but the pictures.
TEST(KvBatchThread, AsksNothingOverItsOwnResults) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_own_results");
  std::vector<std::string> files;
  for (const char* name : {"a.bmp", "a.png", "b.gif"}) {
    files.push_back((folder / "in" / name).string());
    TBitmap32 bitmap(4, 4);
    bitmap.SaveToFile(files.back(), true);
  }
  int asked = 0;
  const auto ask = [&](const std::vector<std::string>&) {
    ++asked;
    return rcReplace;
  };
  EXPECT_EQ(RunBatch(files, folder / "out", 3, DestEngineClass<TTestFramesEngine>(), ask),
            (std::vector<std::string>{"a.bmp: OK, saved as a.scr, a.att", "a.png: OK, saved as a.png.scr, a.png.att",
                                      "b.gif: OK, saved as b.scr, b.att"}));
  EXPECT_EQ(asked, 0);
  // A new batch did not write them: it asks, once, and replaces as told.
  EXPECT_EQ(RunBatch(files, folder / "out", 3, DestEngineClass<TTestFramesEngine>(), ask),
            (std::vector<std::string>{"a.bmp: OK, saved as a.scr, a.att", "a.png: OK, saved as a.png.scr, a.png.att",
                                      "b.gif: OK, saved as b.scr, b.att"}));
  EXPECT_EQ(asked, 1);
  fs::remove_all(folder);
}

// A source folder that cannot be listed is not an empty one: the batch logs
// the folder and the reason in one line and ends.
TEST(KvBatchThread, ASourceFolderThatCannotBeListedIsLogged) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_nosource");
  PutBytes(folder / "file", "not a folder");
  const struct {
    fs::path source;
    const char* reason;
  } cases[] = {{folder / "missing", "No such file or directory"}, {folder / "file", "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TManualTimerFactory timers;
    TManualLauncher workers{timers};
    TKvDest dest(timers, workers);
    dest.SetEngine(DestEngineClass<TTestFramesEngine>());
    TKvBatchThread batch({}, c.source.string(), (folder / "out").string(), dest, 3, &workers);
    batch.WaitFor();
    EXPECT_TRUE(batch.Finished());
    EXPECT_EQ(TakeLog(batch),
              std::vector<std::string>{"Cannot list folder \"" + c.source.string() + "/\". " + c.reason});
    EXPECT_FALSE(fs::exists(folder / "out"));
  }
  fs::remove_all(folder);
}

// A picture whose name is as long as the file system allows converts to
// results of names as long.
TEST(KvBatchThread, NamesAtTheFileSystemsLimitSave) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_longname");
  const std::string stem(251, 'p');
  const fs::path picture = folder / "in" / (stem + ".bmp");
  TBitmap32(4, 4).SaveToFile(picture.string(), true);
  EXPECT_EQ(RunBatch({picture.string()}, folder / "out", 3),
            std::vector<std::string>{stem + ".bmp: OK, saved as " + stem + ".scr, " + stem + ".att"});
  EXPECT_EQ(Names(folder / "out"), (std::vector<std::string>{stem + ".att", stem + ".scr"}));
  fs::remove_all(folder);
}

// Result names that lead to a picture the batch reads, through a symbolic or
// a hard link beside it or in another folder, are passed over even when the
// standing answer is to replace: every picture keeps its bytes, the links
// stay, and the result takes the next free names.
TEST(KvBatchThread, NoResultIsWrittenThroughALinkToItsSource) {
  InitializeAppCore();
  const struct {
    const char* Title;
    bool Elsewhere;  // the destination is another folder than the pictures'
    bool Hard;
    const char* Name;  // the link's name in the destination
  } links[] = {{"symbolic link beside", false, false, "x.scr"},
               {"hard link beside", false, true, "x.scr"},
               {"symbolic link elsewhere", true, false, "x.scr"},
               {"hard link elsewhere", true, true, "x.scr"},
               {"side file's name a link", true, false, "x.att"}};
  for (const auto& c : links) {
    SCOPED_TRACE(c.Title);
    const fs::path folder = FreshFolder("kv_batch_links");
    const fs::path out = c.Elsewhere ? folder / "out" : folder / "in";
    fs::create_directories(out);
    std::vector<std::string> files;
    for (const char* name : {"y.bmp", "x.bmp"}) {
      files.push_back((folder / "in" / name).string());
      TBitmap32 bitmap(8, 8);
      bitmap.Clear(0xFF00FF00u);
      bitmap.SaveToFile(files.back(), true);
    }
    // The user's own y.scr makes the batch ask; the answer is to replace.
    PutBytes(out / "y.scr", "the user's own");
    const fs::path source = folder / "in" / "x.bmp";
    if (c.Hard)
      fs::create_hard_link(source, out / c.Name);
    else
      fs::create_symlink(c.Elsewhere ? source : fs::path("x.bmp"), out / c.Name);
    const std::vector<uint8_t> before = ReadFileBytes(source.string());
    int asked = 0;
    EXPECT_EQ(RunBatch(files, out, 3, DestEngineClass<TTestFramesEngine>(),
                       [&](const std::vector<std::string>&) {
                         ++asked;
                         return rcReplace;
                       }),
              (std::vector<std::string>{"y.bmp: OK, saved as y.scr, y.att",
                                        "x.bmp: OK, saved as x.bmp.scr, x.bmp.att"}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFileBytes(source.string()), before);
    if (c.Hard)
      EXPECT_EQ(fs::hard_link_count(source), 2u);
    else
      EXPECT_TRUE(fs::is_symlink(out / c.Name));
    fs::remove_all(folder);
  }
}

// Two listed pictures of one name in different folders: each line gives its
// picture's full path, so the two can be told apart.
TEST(KvBatchThread, PicturesOfOneNameAreLoggedByTheirFolders) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_same_name");
  std::vector<std::string> files;
  for (const char* sub : {"a", "b"}) {
    fs::create_directories(folder / sub);
    files.push_back((folder / sub / "photo.bmp").string());
    TBitmap32(4, 4).SaveToFile(files.back(), true);
  }
  files.push_back((folder / "in" / "other.bmp").string());
  TBitmap32(4, 4).SaveToFile(files.back(), true);
  EXPECT_EQ(RunBatch(files, folder / "out", 3),
            (std::vector<std::string>{files[0] + ": OK, saved as photo.scr, photo.att",
                                      files[1] + ": OK, saved as photo.bmp.scr, photo.bmp.att",
                                      "other.bmp: OK, saved as other.scr, other.att"}));
  fs::remove_all(folder);
}

// A destination, or a source folder to list, that is not a folder's full
// path ends the batch before anything: an empty text would be the root of
// the file system, a relative one the folder the program runs in. The reason
// is the only log line, and no file or folder appears in either.
TEST(KvBatchThread, FoldersNotGivenByTheirFullPathAreRefused) {
  InitializeAppCore();
  const fs::path folder = FreshFolder("kv_batch_refused");
  // A name of its own, so a result written into the root would be seen.
  const std::string stem = "kv_batch_refused_" + std::to_string(::getpid());
  TBitmap32 picture(12, 8);
  picture.Clear(0xFF204060u);
  picture.SaveToFile((folder / "in" / (stem + ".bmp")).string(), true);
  const std::string source = (folder / "in").string(), out = (folder / "out").string();
  const std::vector<std::string> listed{(folder / "in" / (stem + ".bmp")).string()};
  const std::string fix = ": choose one with Select... or type its full path.";
  const struct {
    bool listedFiles;
    std::string source, dest, reason;
  } cases[] = {
      {true, "-", "", "No destination folder is chosen" + fix},
      {true, "-", "  ", "No destination folder is chosen" + fix},
      {true, "-", "out", "The destination \"out\" is not a folder's full path" + fix},
      {true, "-", " " + out, "The destination \" " + out + "\" is not a folder's full path" + fix},
      {false, "", out, "No source folder is chosen" + fix},
      {false, "in", out, "The source \"in\" is not a folder's full path" + fix},
      {false, source, "", "No destination folder is chosen" + fix},
  };
  const fs::path started = fs::current_path();
  fs::current_path(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE("source \"" + c.source + "\", dest \"" + c.dest + "\"");
    TManualTimerFactory timers;
    TManualLauncher workers{timers};
    TKvDest dest(timers, workers);
    dest.SetEngine(DestEngineClass<TTestFramesEngine>());
    TKvBatchThread batch(c.listedFiles ? listed : std::vector<std::string>(), c.source, c.dest, dest, 3, &workers);
    batch.WaitFor();
    EXPECT_TRUE(batch.Finished());
    EXPECT_EQ(TakeLog(batch), std::vector<std::string>{c.reason});
    int done = -1, total = -1, position = -1, max = -1;
    batch.GetCounters(done, total, position, max);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"in"});
    EXPECT_EQ(Names(folder / "in"), std::vector<std::string>{stem + ".bmp"});
    EXPECT_FALSE(fs::exists(fs::path("/") / (stem + ".scr")));
  }
  fs::current_path(started);
  fs::remove_all(folder);
}
