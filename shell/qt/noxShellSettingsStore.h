// The program's settings store: string values of key paths kept in an INI
// file (by default Kovrel.ini in the user's configuration folder, under
// "Noxwell Software").
//
// The store never stops the program. A damaged file is read for what it
// holds (broken lines are skipped), an unreadable one reads as empty, and a
// value that cannot be written to the file still holds for this run.
//
// The file is read when the store is made, and again by every write, which
// lays the values this store changed since its last write over what the
// file holds then, so that each copy of the program keeps its own changes
// and the other's. The reading and the write happen under a lock on the
// file's folder, which every copy takes, so that no copy writes between
// another's reading and its write.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/noxShellBaseExtensionSystem.h"
#include "shell/noxShellIniFile.h"

class TnoxIniSettingsStore : public TnoxSettingsStore {
public:
  // The largest file that is read. The settings are a few short lines, so a
  // file larger than this is none the program wrote: it is neither read nor
  // ever written, since a write made from part of it would lose the rest,
  // and the first write that meets it says so.
  static constexpr int64_t MaxFileBytes = int64_t(64) << 20;

  explicit TnoxIniSettingsStore(const QString& AFileName = DefaultFileName());
  ~TnoxIniSettingsStore() override;

  static QString DefaultFileName();
  QString GetFileName() const { return FFileName; }

  bool ReadString(const std::string& AKey, const std::string& AName, std::string& AValue) override;
  // Keeps the value and writes the file anew, whole or not at all. Never
  // raises: a file that cannot be written is reported to OnWriteError, with
  // the file's name and the system's reason, once until a write succeeds.
  void WriteString(const std::string& AKey, const std::string& AName, const std::string& AValue) override;
  void WriteStrings(const std::string& AKey,
                    const std::vector<std::pair<std::string, std::string>>& ANamesAndValues) override;

  // Called outside the store's lock, on the thread that wrote.
  std::function<void(const std::string& AMessage)> OnWriteError;

private:
  // What became of reading the file.
  enum TReadResult { rrRead, rrUnreadable, rrTooLarge };
  // The settings the file holds, read whole (a missing file holds none and
  // reads); none when it cannot be read or is larger than MaxFileBytes.
  TReadResult ReadFile(TnoxIniSettings& ASettings) const;
  // Takes the lock every copy writes under, on the folder AFolder, and
  // answers the handle that holds it: -1 when it cannot be had (no such
  // folder, a file system without locks), and the write goes on without it.
  static int LockFolder(const std::string& AFolder);
  void WriteFile();

  std::mutex FLock;
  QString FFileName;
  std::string FLocalName;  // the file's name for the system calls
  TnoxIniSettings FValues;     // every value known, as the file writes it
  std::set<std::string> FChanged;  // paths written since the last write that reached the file
  bool FFailing = false;
};
