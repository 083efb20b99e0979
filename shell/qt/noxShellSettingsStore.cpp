#include "shell/qt/noxShellSettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "rtl/KvClasses.h"
#include "rtl/KvReadFile.h"
#include "shell/noxShellDialogs.h"
#include "shell/qt/noxShellDialogs.h"

namespace {

// "Software\Noxwell Software\Kovrel" + "Path" -> "Software/Noxwell Software/Kovrel/Path".
std::string SettingsPath(const std::string& AKey, const std::string& AName) {
  const std::string key = NormalizeIniPath(AKey);
  return key.empty() ? AName : key + '/' + AName;
}

// Shown when the event at hand is done, over the window then active: a write
// may fail in the middle of building a window.
void ShowWriteError(const std::string& AMessage) {
  if (!QCoreApplication::instance()) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [AMessage] {
        bool checked = false;
        ShowShellMessageBox(QApplication::activeWindow(), QStringLiteral("The settings cannot be saved"),
                            QString::fromStdString(AMessage) +
                                QStringLiteral("\n\nThey stay in effect until the program is closed."),
                            QString(), QString(), MB_OK | MB_ICONWARNING, &checked);
      },
      Qt::QueuedConnection);
}

}  // namespace

TnoxIniSettingsStore::TnoxIniSettingsStore(const QString& AFileName)
    : OnWriteError(ShowWriteError), FFileName(AFileName), FLocalName(QFile::encodeName(AFileName).toStdString()) {
  ReadFile(FValues);
}

TnoxIniSettingsStore::~TnoxIniSettingsStore() = default;

QString TnoxIniSettingsStore::DefaultFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Noxwell Software/Kovrel.ini");
}

TnoxIniSettingsStore::TReadResult TnoxIniSettingsStore::ReadFile(TnoxIniSettings& ASettings) const {
  ASettings.clear();
  // Opened without waiting, and only as a regular file.
  const TKvReadFile file(FLocalName);
  if (!file.IsOpen()) return file.GetError() == ENOENT ? rrRead : rrUnreadable;
  if (file.GetSize() > MaxFileBytes) return rrTooLarge;
  // One byte more than the bound tells whether the file grew beyond it.
  std::string text(static_cast<size_t>(file.GetSize()) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > static_cast<size_t>(MaxFileBytes)) return rrTooLarge;
      text.resize(std::min(text.size() * 2, static_cast<size_t>(MaxFileBytes) + 1));
    }
    const ssize_t n = ::read(file.GetHandle(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return rrUnreadable;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  ASettings = ParseIniSettings(text);
  return rrRead;
}

bool TnoxIniSettingsStore::ReadString(const std::string& AKey, const std::string& AName, std::string& AValue) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto it = FValues.find(SettingsPath(AKey, AName));
  return it != FValues.end() && UnescapeIniValue(it->second, AValue);
}

void TnoxIniSettingsStore::WriteString(const std::string& AKey, const std::string& AName,
                                       const std::string& AValue) {
  WriteStrings(AKey, {{AName, AValue}});
}

void TnoxIniSettingsStore::WriteStrings(const std::string& AKey,
                                        const std::vector<std::pair<std::string, std::string>>& ANamesAndValues) {
  std::string report;
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& [name, value] : ANamesAndValues) {
      const std::string path = SettingsPath(AKey, name);
      FValues[path] = EscapeIniValue(value);
      FChanged.insert(path);
    }
    try {
      WriteFile();
      FFailing = false;
    } catch (const std::exception& E) {
      if (!FFailing) report = E.what();
      FFailing = true;
    }
  }
  if (!report.empty() && OnWriteError) OnWriteError(report);
}

int TnoxIniSettingsStore::LockFolder(const std::string& AFolder) {
  const int handle = ::open(AFolder.empty() ? "." : AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (handle < 0) return -1;
  // Another copy holds the lock only while it reads and writes the file.
  // The wait is the system's, which hands the lock on when it comes free: a
  // wait by polling could miss every moment between two writes of a copy
  // that writes one setting after another.
  int result;
  while ((result = ::flock(handle, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

void TnoxIniSettingsStore::WriteFile() {
  const std::filesystem::path folder = std::filesystem::path(FLocalName).parent_path();
  if (!folder.empty()) CreateFolders(folder.string());
  // Closing the handle lets the lock go, however the write ends.
  struct TLock {
    int Handle;
    ~TLock() {
      if (Handle >= 0) ::close(Handle);
    }
  } lock{LockFolder(folder.string())};
  // Another copy of the program may have written the file meanwhile: its
  // values are taken, with this store's own changes over them. The file is
  // read every time: its size, times and inode may all be as they were
  // after another copy's quick writes (times are kept in clock ticks, and a
  // replaced file's inode comes free for the next).
  TnoxIniSettings current;
  const TReadResult read = ReadFile(current);
  if (read == rrTooLarge)
    throw Exception("The file \"" + FLocalName + "\" is larger than " + std::to_string(MaxFileBytes >> 20) +
                    " MB, far more than any settings take, so it is left as it is.");
  if (read == rrRead) {
    for (const std::string& path : FChanged) current[path] = FValues[path];
    FValues = std::move(current);
  }
  const std::string bytes = FormatIniSettings(FValues);
  // A file the user made read-only stays as it is, though its folder would
  // let a new file take its place; so does a pipe, a socket, a device or a
  // folder in the file's place, which is named as what it is.
  const TKvWriteFile file(FLocalName);
  if (!file.IsOpen() && file.GetError() != ENOENT)
    throw Exception("Cannot write file \"" + FLocalName + "\". " + file.GetReason());
  SaveBytesToFile(FLocalName, bytes.data(), static_cast<int64_t>(bytes.size()));
  FChanged.clear();
}
