// Batch conversion without a window: every picture of a folder, or every
// file of a list, converted with the current converter and options on a
// worker, written as BMP, PNG, GIF or native files. Every log line starts with
// the picture's name; a converted one names the files it was saved as, one
// that fails gives the reason and leaves no file behind, and the others go on.
// Pictures of the same stem (photo.bmp, photo.png) never overwrite each
// other's results, and no result replaces a picture the batch reads, whatever
// answer was given: not under the picture's own name, nor through a name that
// leads to the same file (a symbolic or a hard link). A result that would
// replace another file already in the destination folder asks, once per
// batch, whether to replace such files or keep both; cancelling there ends
// the batch with a line that says so. Two listed pictures of one name are
// logged by their full paths.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/KvAppServices.h"
#include "app/KvDest.h"
#include "core/KvDestProgress.h"

class TFileSetWriter;

// What becomes of a result that would replace a file the batch did not write:
// it takes the next free name (keep both), it replaces the file, or the batch
// ends before writing it.
enum TKvReplaceChoice : uint8_t { rcKeepBoth, rcReplace, rcCancel };

// Asked on the batch's worker, at most once per batch, with the names of the
// files in the destination folder that the first such result would replace.
using TKvReplaceAsk = std::function<TKvReplaceChoice(const std::vector<std::string>& AFiles)>;

// Hands that question from the batch's worker to a window that polls for it:
// the worker waits until the window answers or closes.
class TKvBatchQuestion {
public:
  // On the worker: the answer; rcCancel once the question is closed.
  TKvReplaceChoice Ask(const std::vector<std::string>& AFiles);
  // On the window: true, with the files, while a question waits for its answer.
  bool Waiting(std::vector<std::string>& AFiles);
  void Answer(TKvReplaceChoice AChoice);
  // No answer will come: a waiting Ask and every later one answer rcCancel.
  void Close();

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FAsked = false;
  bool FAnswered = false;
  bool FClosed = false;
  TKvReplaceChoice FChoice = rcKeepBoth;
  std::vector<std::string> FFiles;
};

// Why a batch cannot take AText as its source or destination folder, or
// empty when it can. A folder must be given by its full path: an empty text
// would name the root of the file system, and a relative one whatever
// folder the program was started from. The text is judged as it goes to the
// batch, untrimmed: a stray space before the delimiter makes it relative.
enum TKvBatchFolder : uint8_t { bfSource, bfDest };
std::string RefuseBatchFolder(TKvBatchFolder AWhich, const std::string& AText);

class TKvBatchThread {
public:
  // AFiles empty: the pictures of ASourceFolder. AFormat: 0 BMP, 1 PNG,
  // 2 GIF, 3 native. The work starts at once on a worker of ALauncher (a
  // thread of its own when nil); it owns copies of the converter and options.
  // Without AAsk a result that would replace a file keeps both. A folder
  // that RefuseBatchFolder refuses (the source only without files) ends the
  // batch at once with the reason as its only log line: nothing is read,
  // settled or written.
  TKvBatchThread(const std::vector<std::string>& AFiles, const std::string& ASourceFolder,
                 const std::string& ADestFolder, TKvDest& ADest, int AFormat,
                 TKvWorkerLauncher* ALauncher = nullptr, TKvReplaceAsk AAsk = nullptr);
  ~TKvBatchThread();

  void Cancel();
  void WaitFor();
  bool Finished() const { return FFinished; }
  // The batch ended at the replace question's "Cancel".
  bool Cancelled() const { return FCancelled; }
  void GetCounters(int& ADone, int& ATotal, int& APosition, int& AMax);
  std::string TakeLogLine();
  int GetTotalUnlocked() const { return FTotal; }

private:
  void Execute();
  // False when the batch cannot go on: the destination folder cannot be made.
  bool ConvertFile(const std::string& AFileName);
  void AddLog(const std::string& ALine);
  // The batch's inputs that lie in the destination folder become taken
  // names, and every input's file is known by its identity.
  void TakeSourceNames();
  // True when no result may take the name AFileName: the batch wrote it or
  // reads a picture of that name there, or the name leads to a picture the
  // batch reads.
  bool IsTaken(const std::string& AFileName) const;
  // Writes the result of the picture AName as one set of files and returns
  // the names of its files; none when the batch was cancelled instead.
  std::vector<std::string> SaveResult(TKvBitmap& AResult, TKvBitmapList* AFrames, TKvStreamList* AStreams,
                         const std::string& AName);
  void AddResultFiles(TKvBitmap& AResult, TKvBitmapList* AFrames, TKvStreamList* AStreams, const std::string& AStem,
                      TFileSetWriter& AFiles);

  bool FAbort = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FCancelled{false};
  std::string FSourceFolder;
  std::vector<std::string> FFiles;
  std::string FDestFolder;
  // Why the batch does not start; empty when it does.
  std::string FRefusal;
  // The answer that holds for the rest of the batch once asked.
  TKvReplaceAsk FAsk;
  bool FAsked = false;
  TKvReplaceChoice FChoice = rcKeepBoth;
  const TKvDestEngineClass* FEngineClass = nullptr;
  std::unique_ptr<TKvDestEngine> FEngine;
  int FFormat = 3;
  std::unique_ptr<TKvDestEngineOptions> FOptions;
  std::mutex FLock;
  int FDone = 0;
  std::atomic<int> FTotal{0};
  TKvDestProgress FProgress;
  std::vector<std::string> FLog;
  // The names in the destination folder that no result may take, in lower
  // case: the batch's own inputs there and the files it has written.
  std::set<std::string> FTaken;
  // The files the batch reads, by device and inode.
  std::set<std::pair<uint64_t, uint64_t>> FSourceFiles;
  // The names that more than one listed picture has: their lines give the
  // full path.
  std::set<std::string> FSharedNames;
  std::unique_ptr<TKvWorker> FWorker;
};
