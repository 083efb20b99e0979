#include "shell/qt/noxShellSettingsStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "rtl/KvClasses.h"
#include "shell/noxShellDialogs.h"
#include "shell/qt/noxShellDialogs.h"

namespace {

// "Software\Noxwell Software\Kovrel" + "Path" -> "Software/Noxwell Software/Kovrel/Path".
QString SettingsPath(const std::string& AKey, const std::string& AName) {
  QString key = QString::fromStdString(AKey);
  key.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (key.endsWith(QLatin1Char('/'))) key.chop(1);
  const QString name = QString::fromStdString(AName);
  return key.isEmpty() ? name : key + QLatin1Char('/') + name;
}

// Whatever the file holds that reads as settings. Broken lines are skipped;
// a file that is missing or cannot be read holds nothing.
std::map<QString, QVariant> ReadSettingsFile(const QString& AFileName) {
  std::map<QString, QVariant> values;
  const QSettings file(AFileName, QSettings::IniFormat);
  for (const QString& key : file.allKeys()) values[key] = file.value(key);
  return values;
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
    : OnWriteError(ShowWriteError), FFileName(AFileName), FValues(ReadSettingsFile(AFileName)) {}

TnoxIniSettingsStore::~TnoxIniSettingsStore() = default;

QString TnoxIniSettingsStore::DefaultFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Noxwell Software/Kovrel.ini");
}

bool TnoxIniSettingsStore::ReadString(const std::string& AKey, const std::string& AName, std::string& AValue) {
  std::lock_guard<std::mutex> LGuard(FLock);
  const auto it = FValues.find(SettingsPath(AKey, AName));
  if (it == FValues.end()) return false;
  AValue = it->second.toString().toStdString();
  return true;
}

void TnoxIniSettingsStore::WriteString(const std::string& AKey, const std::string& AName,
                                       const std::string& AValue) {
  std::string LReport;
  {
    std::lock_guard<std::mutex> LGuard(FLock);
    const QString LPath = SettingsPath(AKey, AName);
    const QVariant LValue(QString::fromStdString(AValue));
    FValues[LPath] = LValue;
    FWritten[LPath] = LValue;
    try {
      WriteFile();
      FFailing = false;
    } catch (const std::exception& E) {
      if (!FFailing) LReport = E.what();
      FFailing = true;
    }
  }
  if (!LReport.empty() && OnWriteError) OnWriteError(LReport);
}

std::string TnoxIniSettingsStore::Serialize() {
  // Another copy of the program may have changed other values meanwhile.
  std::map<QString, QVariant> LValues = ReadSettingsFile(FFileName);
  for (const auto& [LKey, LValue] : FWritten) LValues[LKey] = LValue;
  // The INI form of the values comes from the settings class itself, written
  // to a scratch file; only the finished bytes go to the real file.
  const QTemporaryDir LScratch;
  const std::string LTarget = QFile::encodeName(FFileName).toStdString();
  if (!LScratch.isValid())
    throw Exception("Cannot write file \"" + LTarget + "\". " + LScratch.errorString().toStdString());
  const QString LScratchFile = LScratch.filePath(QStringLiteral("settings.ini"));
  {
    QSettings LOut(LScratchFile, QSettings::IniFormat);
    for (const auto& [LKey, LValue] : LValues) LOut.setValue(LKey, LValue);
    LOut.sync();
    if (LOut.status() != QSettings::NoError)
      throw Exception("Cannot write file \"" + LTarget + "\". Its new content could not be written to \"" +
                      QFile::encodeName(LScratchFile).toStdString() + "\".");
  }
  QFile LIn(LScratchFile);
  if (!LIn.open(QIODevice::ReadOnly))
    throw Exception("Cannot write file \"" + LTarget + "\". " + LIn.errorString().toStdString());
  return LIn.readAll().toStdString();
}

void TnoxIniSettingsStore::WriteFile() {
  const std::string LBytes = Serialize();
  const std::string LFile = QFile::encodeName(FFileName).toStdString();
  const std::filesystem::path LFolder = std::filesystem::path(LFile).parent_path();
  std::error_code LError;
  if (!LFolder.empty()) std::filesystem::create_directories(LFolder, LError);
  if (LError) throw Exception("Cannot create folder \"" + LFolder.string() + "\". " + LError.message());
  // A file the user made read-only stays as it is, though its folder would
  // let a new file take its place.
  const int LHandle = ::open(LFile.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (LHandle >= 0) ::close(LHandle);
  else if (errno != ENOENT) throw Exception("Cannot write file \"" + LFile + "\". " + std::strerror(errno));
  SaveBytesToFile(LFile, LBytes.data(), static_cast<int64_t>(LBytes.size()));
}
