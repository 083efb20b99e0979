// The program's settings store: string values of key paths kept in an INI
// file (by default Kovrel.ini in the user's configuration folder, under
// "Noxwell Software").
//
// The store never stops the program. A damaged file is read for what it
// holds (broken lines are skipped), an unreadable one reads as empty, and a
// value that cannot be written to the file still holds for this run.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <mutex>

#include "shell/noxShellBaseExtensionSystem.h"

class TnoxIniSettingsStore : public TnoxSettingsStore {
public:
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
  // The file's bytes with this run's values laid over what the file holds now.
  std::string Serialize();
  void WriteFile();

  std::mutex FLock;
  QString FFileName;
  std::map<QString, QVariant> FValues;   // read at start, and every value written since
  std::map<QString, QVariant> FWritten;  // the values this run has written
  bool FFailing = false;
};
