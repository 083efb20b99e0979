#include "shell/qt/noxShellSettingsStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KvHostileFolder.h"
#include "noxShellQtTestSupport.h"
#include "shell/qt/noxShellDialogs.h"

TEST(TnoxIniSettingsStore, RoundTripThroughTheFileWithMissingKeysEmpty) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("sub/Kovrel.ini");
  {
    TnoxIniSettingsStore store(file);
    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastMode"), "");
    EXPECT_FALSE(QFile::exists(file));  // reading creates nothing
    RegWriteString(&store, KovrelRegistryKey, "LastPlatform", "ZX Spectrum");
    RegWriteString(&store, KovrelRegistryKey, "PalettePath", "/home/u/Палитры");
  }
  EXPECT_TRUE(QFile::exists(file));
  TnoxIniSettingsStore again(file);
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "LastPlatform"), "ZX Spectrum");
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "PalettePath"), "/home/u/Палитры");
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "LastMode"), "");
  EXPECT_EQ(RegReadString(&again, "Software\\Noxwell Software\\Other", "LastPlatform"), "");
  EXPECT_TRUE(TnoxIniSettingsStore::DefaultFileName().endsWith("Noxwell Software/Kovrel.ini"));
}

namespace {

const char* const KPlatformLine = "[Software]\nNoxwell%20Software\\Kovrel\\LastPlatform=Timex\n";

void PutBytes(const QString& AFile, const QByteArray& ABytes) {
  QFile file(AFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ABytes);
}

// Pseudo-random bytes, kept off the two that could join them to the lines
// that follow (a section bracket, a line continuation), ending a line.
QByteArray Garbage() {
  QByteArray bytes;
  uint32_t state = 12345;
  for (int i = 0; i < 300; ++i) {
    state = state * 1103515245u + 12345u;
    char c = static_cast<char>(state >> 24);
    if (c == '[' || c == '\\') c = 'x';
    bytes.append(c);
  }
  return bytes + '\n';
}

}  // namespace

// A damaged file is read for the values it still holds, and the next write
// replaces it with a sound one holding the old values and the new.
TEST(TnoxIniSettingsStore, ADamagedFileIsReadForWhatItHolds) {
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"a line without a value", QByteArray(KPlatformLine) + "abc\n"},
      {"random bytes", Garbage() + KPlatformLine},
      {"NUL bytes", QByteArray("\0\0\0\n", 4) + KPlatformLine + QByteArray("x=\0y\n", 5)},
      {"invalid UTF-8", QByteArray("\xff\xfe\xc3(\n") + KPlatformLine + "\xed\xa0\x80=\xc0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString file = dir.filePath("Kovrel.ini");
    PutBytes(file, c.bytes);
    TnoxIniSettingsStore store(file);
    std::vector<std::string> reports;
    store.OnWriteError = [&](const std::string& AMessage) { reports.push_back(AMessage); };
    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastPlatform"), "Timex");
    RegWriteString(&store, KovrelRegistryKey, "LastMode", "Standard");
    EXPECT_TRUE(reports.empty());
    const QSettings again(file, QSettings::IniFormat);
    EXPECT_EQ(again.status(), QSettings::NoError);
    EXPECT_EQ(again.value("Software/Noxwell Software/Kovrel/LastPlatform").toString(), "Timex");
    EXPECT_EQ(again.value("Software/Noxwell Software/Kovrel/LastMode").toString(), "Standard");
  }
}

// A file that cannot be written: the value holds for the run, the failure is
// reported once with the file and the reason, and once the file can be
// written again everything written meanwhile reaches it.
TEST(TnoxIniSettingsStore, AFailedWriteIsReportedOnceAndDoesNotStickToLaterWrites) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Kovrel.ini");
  ASSERT_TRUE(QDir().mkpath(file));  // a directory in the file's place
  TnoxIniSettingsStore store(file);
  std::vector<std::string> reports;
  store.OnWriteError = [&](const std::string& AMessage) { reports.push_back(AMessage); };
  EXPECT_NO_THROW(RegWriteString(&store, KovrelRegistryKey, "LastPlatform", "Timex"));
  RegWriteString(&store, KovrelRegistryKey, "LastMode", "Standard");
  EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastPlatform"), "Timex");
  EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastMode"), "Standard");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Cannot write file \"" + file.toStdString() + "\". It is a folder, not a regular file.");

  ASSERT_TRUE(QDir(file).removeRecursively());
  RegWriteString(&store, KovrelRegistryKey, "Path", "/pictures");
  EXPECT_EQ(reports.size(), 1u);
  {
    const QSettings written(file, QSettings::IniFormat);
    EXPECT_EQ(written.value("Software/Noxwell Software/Kovrel/LastPlatform").toString(), "Timex");
    EXPECT_EQ(written.value("Software/Noxwell Software/Kovrel/Path").toString(), "/pictures");
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"Kovrel.ini"});

  // Failing again after a success is a new failure, reported again.
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file));
  RegWriteString(&store, KovrelRegistryKey, "Path", "/other");
  EXPECT_EQ(reports.size(), 2u);
}

// Permissions bind only other users than root: these cases need one.
TEST(TnoxIniSettingsStore, ReadOnlyAndUnreadableFilesAndFolders) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads and writes every file";
  const struct {
    const char* name;
    QFile::Permissions file, folder;
    bool readable;
  } cases[] = {
      {"read-only file", QFile::ReadOwner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, true},
      {"unreadable file", {}, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, false},
      {"read-only folder", QFile::ReadOwner | QFile::WriteOwner, QFile::ReadOwner | QFile::ExeOwner, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("config"), file = folder + "/Kovrel.ini";
    ASSERT_TRUE(QDir().mkpath(folder));
    PutBytes(file, KPlatformLine);
    ASSERT_TRUE(QFile::setPermissions(file, c.file));
    ASSERT_TRUE(QFile::setPermissions(folder, c.folder));
    {
      TnoxIniSettingsStore store(file);
      std::vector<std::string> reports;
      store.OnWriteError = [&](const std::string& AMessage) { reports.push_back(AMessage); };
      EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastPlatform"), c.readable ? "Timex" : "");
      RegWriteString(&store, KovrelRegistryKey, "LastMode", "Standard");
      EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastMode"), "Standard");
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports[0].find(file.toStdString()), std::string::npos) << reports[0];
      EXPECT_NE(reports[0].find(std::strerror(EACCES)), std::string::npos) << reports[0];
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  }
}

// Without a handler of its own the store shows the report in a warning box,
// once the event at hand is done.
TEST(TnoxIniSettingsStore, TheProgramSeesTheReportInABox) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Kovrel.ini");
  ASSERT_TRUE(QDir().mkpath(file));
  TTestPresenter presenter;
  QString text;
  presenter.Handler = [&](TnoxShellBaseUIForm& AForm) {
    text = dynamic_cast<TnoxShellMessageBoxForm&>(AForm).CopyAsText();
    return 1;
  };
  TnoxIniSettingsStore store(file);
  RegWriteString(&store, KovrelRegistryKey, "LastMode", "Standard");
  RegWriteString(&store, KovrelRegistryKey, "LastMode", "Other");
  EXPECT_EQ(presenter.Shown, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(presenter.Shown, 1);
  EXPECT_TRUE(text.contains(file)) << text.toStdString();
  EXPECT_TRUE(text.contains("It is a folder, not a regular file.")) << text.toStdString();
}

// A damaged group line does not hide the settings after it, and a file far
// larger than settings ever are (past a megabyte of damage) is still read
// whole: the next write keeps every key it holds.
TEST(TnoxIniSettingsStore, DamagedGroupLinesAndHugeFilesKeepEveryKey) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Kovrel.ini");
  std::string text = std::string(KPlatformLine) + "[[[\nNoxwell%20Software\\Kovrel\\Path=/pictures\n";
  while (text.size() < (size_t(3) << 19)) text += std::string(99, '~') + '\n';
  text += "Noxwell%20Software\\Kovrel\\LastMode=Cut\n";
  text += "Noxwell%20Software\\Kovrel\\BatchPath=/far\n";
  PutBytes(file, QByteArray::fromStdString(text));
  {
    TnoxIniSettingsStore store(file);
    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastPlatform"), "Timex");
    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "Path"), "/pictures");
    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastMode"), "Cut");
    RegWriteString(&store, KovrelRegistryKey, "LastMode", "Standard");
  }
  EXPECT_LT(QFileInfo(file).size(), 300);
  TnoxIniSettingsStore again(file);
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "LastPlatform"), "Timex");
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "Path"), "/pictures");
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "LastMode"), "Standard");
  EXPECT_EQ(RegReadString(&again, KovrelRegistryKey, "BatchPath"), "/far");
}

// A settings file that is none the program could have written, past the
// bound of what is read or a pipe in its place, is never written: the first
// write says so once, naming what is there, and the file stays as it was.
// So does a pipe in the place of the file's folder. None waits, neither to
// read nor to write.
TEST(TnoxIniSettingsStore, AFileThatCannotBeReadWholeIsLeftAsItIs) {
  QTemporaryDir dir;
  const std::string huge = dir.filePath("huge.ini").toStdString(), pipe = dir.filePath("pipe.ini").toStdString();
  const std::string inPipe = pipe + "/Kovrel.ini";
  {
    // Sparse: past the bound without a byte on the disk.
    QFile file(QString::fromStdString(huge));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(TnoxIniSettingsStore::MaxFileBytes + 1));
  }
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const std::string& file;
    std::string report;
  } cases[] = {
      {huge, "The file \"" + huge + "\" is larger than 64 MB, far more than any settings take, so it is left as it is."},
      {pipe, "Cannot write file \"" + pipe + "\". It is a pipe, not a regular file."},
      {inPipe, "Cannot create folder \"" + pipe + "\". It is a pipe, not a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> reports;
    EXPECT_EQ(ErrorOfPromptCall(
                  [&] {
                    TnoxIniSettingsStore store(QString::fromStdString(c.file));
                    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastPlatform"), "");
                    store.OnWriteError = [&](const std::string& AMessage) { reports.push_back(AMessage); };
                    RegWriteString(&store, KovrelRegistryKey, "LastMode", "Standard");
                    RegWriteString(&store, KovrelRegistryKey, "LastPlatform", "Timex");
                    EXPECT_EQ(RegReadString(&store, KovrelRegistryKey, "LastMode"), "Standard");
                  },
                  {pipe}),
              "");
    EXPECT_EQ(reports, std::vector<std::string>{c.report});
  }
  EXPECT_EQ(QFileInfo(QString::fromStdString(huge)).size(), TnoxIniSettingsStore::MaxFileBytes + 1);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{"huge.ini", "pipe.ini"}));
}

// Two copies of the program at once: a write keeps what the other copy
// wrote meanwhile, and brings back none of the copy's own older values.
TEST(TnoxIniSettingsStore, TheOtherCopysSettingsSurviveAWrite) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Kovrel.ini");
  TnoxIniSettingsStore first(file), second(file);
  RegWriteString(&first, KovrelRegistryKey, "LastPlatform", "Timex");
  RegWriteString(&second, KovrelRegistryKey, "LastMode", "Standard");
  EXPECT_EQ(RegReadString(&second, KovrelRegistryKey, "LastPlatform"), "Timex");
  RegWriteString(&second, KovrelRegistryKey, "LastPlatform", "ZX Spectrum");
  RegWriteString(&first, KovrelRegistryKey, "Path", "/first");
  TnoxIniSettingsStore third(file);
  EXPECT_EQ(RegReadString(&third, KovrelRegistryKey, "LastPlatform"), "ZX Spectrum");
  EXPECT_EQ(RegReadString(&third, KovrelRegistryKey, "LastMode"), "Standard");
  EXPECT_EQ(RegReadString(&third, KovrelRegistryKey, "Path"), "/first");
}

// Two copies of the program as two processes, writing at once: every key
// either wrote is kept, and the platform and its screen stay one copy's pair.
TEST(TnoxIniSettingsStore, TwoProcessesWritingAtOnceLoseNothing) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Kovrel.ini");
  constexpr int keys = 100;
  const std::string copies[] = {"first", "second"};
  // Both start when the pipe closes.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (const std::string& copy : copies) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(start[1]);
      char byte;
      if (::read(start[0], &byte, 1) != 0) ::_exit(2);
      TnoxIniSettingsStore store(file);
      bool failed = false;
      store.OnWriteError = [&](const std::string&) { failed = true; };
      for (int i = 0; i < keys; ++i) {
        RegWriteString(&store, KovrelRegistryKey, copy + std::to_string(i), std::to_string(i));
        const std::string screen = copy + " " + std::to_string(i);
        RegWriteStrings(&store, KovrelRegistryKey, {{"LastPlatform", screen}, {"LastMode", screen}});
      }
      ::_exit(failed ? 1 : 0);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  TnoxIniSettingsStore written(file);
  for (const std::string& copy : copies)
    for (int i = 0; i < keys; ++i)
      EXPECT_EQ(RegReadString(&written, KovrelRegistryKey, copy + std::to_string(i)), std::to_string(i))
          << copy << i;
  const std::string platform = RegReadString(&written, KovrelRegistryKey, "LastPlatform");
  EXPECT_EQ(RegReadString(&written, KovrelRegistryKey, "LastMode"), platform);
  EXPECT_NE(platform, "");
}
