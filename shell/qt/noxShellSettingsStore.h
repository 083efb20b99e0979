// The program's settings store: string values of key paths kept in an INI
// file (by default Kovrel.ini in the user's configuration folder, under
// "Noxwell Software").
//
// The store never stops the program. A damaged file is read for what it
// holds (broken lines are skipped), an unreadable one reads as empty, and a
// value that cannot be written to the file still holds for this run.
//
// The file is read once when the store is made. A write puts the values held
// into the file at once, without reading it again, unless the file changed
// since this store last read or wrote it (another copy of the program wrote
// it): then the file is read again and the values this store changed since
// are laid over it, so that each copy's own changes survive the other's
// writes.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "shell/noxShellBaseExtensionSystem.h"
#include "shell/noxShellIniFile.h"

class TnoxIniSettingsStore : public TnoxSettingsStore {
public:
  // The most of the file that is read. The settings are a few short lines;
  // a file larger than this is damaged, and what lies beyond the last whole
  // line within it is treated as damage.
  static constexpr int64_t MaxFileBytes = 1 << 20;

  explicit TnoxIniSettingsStore(const QString& AFileName = DefaultFileName());
  ~TnoxIniSettingsStore() override;

  static QString DefaultFileName();
  QString GetFileName() const { return FFileName; }

  bool ReadString(const std::string& AKey, const std::string& AName, std::string& AValue) override;
  // Keeps the value and writes the file anew, whole or not at all. Never
  // raises: a file that cannot be written is reported to OnWriteError, with
  // the file's name and the system's reason, once until a write succeeds.
  void WriteString(const std::string& AKey, const std::string& AName, const std::string& AValue) override;

  // Called outside the store's lock, on the thread that wrote.
  std::function<void(const std::string& AMessage)> OnWriteError;

private:
  // What tells one state of the file from another without reading it.
  struct TFileStamp {
    bool Exists = false;
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
    bool operator==(const TFileStamp&) const = default;
  };
  TFileStamp StampOfFile() const;
  // The settings the file holds; false when it cannot be read (a missing
  // file holds none and reads).
  bool ReadFile(TnoxIniSettings& ASettings) const;
  void WriteFile();

  std::mutex FLock;
  QString FFileName;
  std::string FLocalName;  // the file's name for the system calls
  TnoxIniSettings FValues;     // every value known, as the file writes it
  std::set<std::string> FChanged;  // paths written since the file was last in step with FValues
  TFileStamp FStamp;           // the file as this store last read or wrote it
  bool FFailing = false;
};
