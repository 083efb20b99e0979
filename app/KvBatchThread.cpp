#include "app/KvBatchThread.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>

#include <sys/stat.h>

#include "app/KvControls.h"
#include "app/KvSaveFiles.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPalette.h"
#include "core/KvPictureDecoder.h"
#include "core/KvStream.h"
#include "rtl/KvClasses.h"
#include "rtl/KvReadFile.h"

namespace {

std::string WithDelimiter(const std::string& A) { return (!A.empty() && A.back() == '/') ? A : A + "/"; }

// Names compare in lower case: on a file system that ignores case,
// Photo.scr and photo.scr are one file.
std::string NameKey(const std::string& AFileName) {
  std::string key = ExtractFileName(AFileName);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The reason a log line gives, never blank: the allocator's own failure and an
// exception raised without a text get a default one.
std::string FailureReason(const std::exception& E) {
  if (dynamic_cast<const std::bad_alloc*>(&E)) return "Out of memory";
  if (*E.what() != 0) return E.what();
  return dynamic_cast<const EOutOfMemory*>(&E) ? "Out of memory" : "Internal error";
}

std::string JoinNames(const std::vector<std::string>& ANames) {
  std::string text;
  for (const std::string& n : ANames) text += (text.empty() ? "" : ", ") + ExtractFileName(n);
  return text;
}

}  // namespace

std::string RefuseBatchFolder(TKvBatchFolder AWhich, const std::string& AText) {
  const char* LWhat = AWhich == bfSource ? "source" : "destination";
  if (AText.find_first_not_of(" \t") == std::string::npos)
    return std::string("No ") + LWhat + " folder is chosen: choose one with Select... or type its full path.";
  if (AText.front() != '/')
    return std::string("The ") + LWhat + " \"" + AText +
           "\" is not a folder's full path: choose one with Select... or type its full path.";
  return std::string();
}

TKvReplaceChoice TKvBatchQuestion::Ask(const std::vector<std::string>& AFiles) {
  std::unique_lock<std::mutex> hold(FLock);
  if (FClosed) return rcCancel;
  FFiles = AFiles;
  FAsked = true;
  FAnswered = false;
  FChanged.wait(hold, [this] { return FAnswered || FClosed; });
  FAsked = false;
  return FAnswered ? FChoice : rcCancel;
}

bool TKvBatchQuestion::Waiting(std::vector<std::string>& AFiles) {
  std::lock_guard<std::mutex> hold(FLock);
  if (!FAsked || FAnswered || FClosed) return false;
  AFiles = FFiles;
  return true;
}

void TKvBatchQuestion::Answer(TKvReplaceChoice AChoice) {
  {
    std::lock_guard<std::mutex> hold(FLock);
    if (!FAsked) return;
    FChoice = AChoice;
    FAnswered = true;
  }
  FChanged.notify_all();
}

void TKvBatchQuestion::Close() {
  {
    std::lock_guard<std::mutex> hold(FLock);
    FClosed = true;
  }
  FChanged.notify_all();
}

TKvBatchThread::TKvBatchThread(const std::vector<std::string>& AFiles, const std::string& ASourceFolder,
                               const std::string& ADestFolder, TKvDest& ADest, int AFormat,
                               TKvWorkerLauncher* ALauncher, TKvReplaceAsk AAsk)
    : FSourceFolder(WithDelimiter(ASourceFolder)), FFiles(AFiles), FDestFolder(WithDelimiter(ADestFolder)),
      FRefusal(AFiles.empty() ? RefuseBatchFolder(bfSource, ASourceFolder) : std::string()), FAsk(std::move(AAsk)),
      FFormat(AFormat) {
  if (FRefusal.empty()) FRefusal = RefuseBatchFolder(bfDest, ADestFolder);
  if (!ADest.GetEngine() || !ADest.GetOptions()) throw Exception("Internal error");
  FEngineClass = &ADest.GetEngine()->ClassType();
  FEngine = FEngineClass->Create();
  FOptions = FEngine->CreateOptions();
  FOptions->Assign(ADest.GetOptions());
  static TKvThreadWorkerLauncher LThreads;
  FWorker = (ALauncher ? *ALauncher : LThreads).Launch([this] { Execute(); });
}

TKvBatchThread::~TKvBatchThread() {
  Cancel();
  WaitFor();
}

void TKvBatchThread::Cancel() {
  FTerminated = true;
  RequestAbort(&FAbort);
}

void TKvBatchThread::WaitFor() {
  if (FWorker) FWorker->WaitFor();
}

void TKvBatchThread::GetCounters(int& ADone, int& ATotal, int& APosition, int& AMax) {
  std::lock_guard<std::mutex> LGuard(FLock);
  ADone = FDone;
  ATotal = FTotal;
  int t = 0, d = 0;
  FProgress.GetProgress(t, d);
  // A converter that reports no total counts as no progress within the file.
  APosition = FDone * 100 + (t > 0 ? static_cast<int>(Round(d * 100.0 / t)) : 0);
  AMax = FTotal * 100;
}

void TKvBatchThread::AddLog(const std::string& ALine) {
  if (ALine.empty()) return;
  std::lock_guard<std::mutex> LGuard(FLock);
  FLog.push_back(ALine);
}

std::string TKvBatchThread::TakeLogLine() {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (FLog.empty()) return std::string();
  std::string LLine = FLog.front();
  FLog.erase(FLog.begin());
  return LLine;
}

void TKvBatchThread::Execute() {
  if (!FRefusal.empty()) {
    AddLog(FRefusal);
    FFinished = true;
    return;
  }
  try {
    // Interrupted saves in the folders the batch reads and writes are
    // settled first: the pictures it lists and the files it may replace are
    // whole. What the user must know of them goes to the log.
    std::vector<std::string> LNotices;
    SettleInterruptedSaves(FDestFolder, &LNotices);
    if (FFiles.empty()) SettleInterruptedSaves(FSourceFolder, &LNotices);
    for (const std::string& LNotice : LNotices) AddLog(LNotice);
    if (FFiles.empty()) {
      // A folder that cannot be listed is not an empty one: say why, and end.
      if (const std::error_code LError = ScanFolder(FSourceFolder, FFiles, false)) {
        AddLog("Cannot list folder \"" + FSourceFolder + "\". " + LError.message());
        FFiles.clear();
      }
    }
    TakeSourceNames();
    {
      std::lock_guard<std::mutex> LGuard(FLock);
      FDone = 0;
      FTotal = static_cast<int>(FFiles.size());
    }
    for (const std::string& LFile : FFiles) {
      const bool goOn = ConvertFile(LFile);
      if (FCancelled) {
        // Nothing more is done: the progress starts again from nothing.
        std::lock_guard<std::mutex> LGuard(FLock);
        FProgress.SetProgress(1, 0);
        FDone = 0;
        break;
      }
      {
        std::lock_guard<std::mutex> LGuard(FLock);
        FProgress.SetProgress(1, 0);
        ++FDone;
      }
      if (FTerminated || !goOn) break;
    }
  } catch (const std::exception& E) {
    AddLog(FailureReason(E));
  } catch (...) {
  }
  FFinished = true;
}

void TKvBatchThread::TakeSourceNames() {
  std::set<std::string> names;
  for (const std::string& f : FFiles) {
    std::filesystem::path folder = std::filesystem::path(f).parent_path();
    if (folder.empty()) folder = ".";
    // The same folder however it is written: another spelling, a link.
    std::error_code e;
    if (std::filesystem::equivalent(folder, FDestFolder, e)) FTaken.insert(NameKey(f));
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0)
      FSourceFiles.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    if (!names.insert(ExtractFileName(f)).second) FSharedNames.insert(ExtractFileName(f));
  }
}

bool TKvBatchThread::IsTaken(const std::string& AFileName) const {
  if (FTaken.count(NameKey(AFileName))) return true;
  // The file the name leads to, after every link.
  struct stat st {};
  return ::stat(AFileName.c_str(), &st) == 0 &&
         FSourceFiles.count({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}) != 0;
}

bool TKvBatchThread::ConvertFile(const std::string& F) {
  // Every line names its picture alike, whether it converted or failed; a
  // failure's own message gives the path where it matters.
  const std::string LLogName = FSharedNames.count(ExtractFileName(F)) ? F : ExtractFileName(F);
  try {
    {
      std::lock_guard<std::mutex> LGuard(FLock);
      FProgress.SetProgress(1, 0);
    }
    std::unique_ptr<TBitmap32> LPicture;
    std::unique_ptr<TKvPalette256> LPalette, LUsedColors;
    {
      // Opened as the window opens a picture: a listed name that leads to no
      // regular file (a pipe an archive left) is refused at once and logged.
      TKvFileInStream LStream(F);
      // The picture's own palettes go to every converter, as they do in the
      // interactive conversion (the source document decodes all three).
      DecodePicture(LStream, LPicture, LPalette, LUsedColors, kvdoAll);
    }
    if (!LPicture) throw Exception("Unknown image type");
    if (!FOptions->LockDimension) {
      const TKvSize LSize = SourceResultSize(*FOptions, LPicture->GetWidth(), LPicture->GetHeight());
      FOptions->SetWidth(LSize.Width);
      FOptions->SetHeight(LSize.Height);
    }
    TKvDestResizeJob LResize(*LPicture, FOptions->GetWidth(), FOptions->GetHeight(), FOptions->GetPixelAspectRatio(),
                             FOptions->Position, false);
    LResize.Run();
    if (FTerminated) return true;
    if (!LResize.Fitted) throw Exception("Internal error");
    FillOutsideRect(*LResize.Fitted, LResize.FittedRect, FOptions->BorderColor);
    std::unique_ptr<TKvDestEngineOptions> LOptions = FEngine->CreateOptions();
    LOptions->Assign(FOptions.get());
    std::unique_ptr<TKvStreamList> LStreams;
    TKvDestWorkJob LWork(*FEngineClass, {&FAbort, *LResize.Fitted, LPalette.get(), LUsedColors.get(), *LOptions,
                                         FProgress, LStreams});
    LWork.Run();
    if (FTerminated) return true;
    if (!LWork.Result) throw Exception("Internal error");
    // A folder that cannot be made is logged once with its own reason; every
    // later file would fail the same way, so the batch ends here.
    try {
      CreateFolders(FDestFolder);
    } catch (const EFCreateError& E) {
      AddLog(E.what());
      return false;
    }
    const std::vector<std::string> saved =
        SaveResult(*LWork.Result, LWork.Frames.get(), LStreams.get(), ExtractFileName(F));
    // Cancelled when asked: the batch ends here.
    if (saved.empty()) {
      AddLog(LLogName + ": Not saved, the batch was cancelled");
      FCancelled = true;
      return false;
    }
    AddLog(LLogName + ": OK, saved as " + JoinNames(saved));
  } catch (const EAbort&) {
    if (!FTerminated) AddLog(LLogName + ": " + "Operation aborted");
  } catch (const std::exception& E) {
    AddLog(LLogName + ": " + FailureReason(E));
  }
  return true;
}

std::vector<std::string> TKvBatchThread::SaveResult(TKvBitmap& AResult, TKvBitmapList* AFrames,
                                                    TKvStreamList* AStreams, const std::string& N) {
  // The first result of a stem keeps the plain name. A result whose names
  // are taken (written by this batch, or a picture it reads under that name
  // or through a link) keeps its source's extension in its stem
  // (photo.png.scr beside photo.scr), and a number is added in the rare case
  // that this is taken too, so no conversion is lost and no source replaced. Another file already in the
  // folder under one of the names is replaced only when the user said so;
  // else the result moves on to the next name the same way.
  for (int k = 0;; ++k) {
    const std::string stem = k == 0 ? ChangeFileExt(N, "") : k == 1 ? N : N + "_" + std::to_string(k);
    TFileSetWriter files;
    AddResultFiles(AResult, AFrames, AStreams, FDestFolder + stem, files);
    const std::vector<std::string> names = files.GetFileNames();
    if (std::any_of(names.begin(), names.end(), [this](const std::string& n) { return IsTaken(n); })) continue;
    // A folder in the way is no file to replace: the save reports it.
    std::vector<std::string> existing;
    for (const std::string& n : names) {
      std::error_code e;
      const std::filesystem::file_type type = std::filesystem::symlink_status(n, e).type();
      if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory)
        existing.push_back(ExtractFileName(n));
    }
    if (!existing.empty()) {
      if (!FAsked) {
        FChoice = FAsk ? FAsk(existing) : rcKeepBoth;
        FAsked = true;
      }
      if (FChoice == rcCancel) return {};
      if (FChoice == rcKeepBoth) continue;
    }
    files.Commit();
    for (const std::string& n : names) FTaken.insert(NameKey(n));
    return names;
  }
}

void TKvBatchThread::AddResultFiles(TKvBitmap& AResult, TKvBitmapList* AFrames, TKvStreamList* AStreams,
                                    const std::string& AStem, TFileSetWriter& AFiles) {
  auto bmp = [&](TKvBitmap& b, const std::string& name) { SaveKvBitmapBMP(b, name, AFiles); };
  auto png = [&](TKvBitmap& b, const std::string& name) { SaveKvBitmapPNG(b, name, AFiles); };
  // A picture of more colours than a GIF holds is written as a BMP instead.
  auto gif = [&](TKvBitmap& b, const std::string& name) {
    if (b.BitCount > 8)
      SaveKvBitmapBMP(b, ChangeFileExt(name, ".bmp"), AFiles);
    else
      SaveKvBitmapGIF(b, name, AFiles);
  };
  // The picture, then its frames named as the window names them.
  auto withFrames = [&](auto ASave, const char* AExt) {
    const std::string name = AStem + AExt;
    ASave(AResult, name);
    for (int i = 0; AFrames && i < AFrames->GetCount(); ++i) ASave(*AFrames->GetBitmap(i), KvFrameFileName(name, i));
  };
  switch (FFormat) {
    case 0: withFrames(bmp, ".bmp"); break;
    case 1: withFrames(png, ".png"); break;
    case 2: withFrames(gif, ".gif"); break;
    default:
      // Flicker frames are not written in native mode.
      if (AStreams && AStreams->GetCount() > 0) {
        for (int k = 0; k < AStreams->GetCount(); ++k) {
          TKvStream* stream = AStreams->GetStream(k);
          SaveKvStream(*stream, AStem + "." + stream->GetExtension(), AFiles);
        }
      } else {
        bmp(AResult, AStem + ".bmp");
      }
      break;
  }
}
