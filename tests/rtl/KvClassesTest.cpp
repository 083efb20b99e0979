#include "rtl/KvClasses.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KvTestFolders.h"

TEST(MemoryStream, GrowsWithZerosAndShortReadRaises) {
  TMemoryStream s;
  s.SetSize(3);
  EXPECT_EQ(s.GetMemory()[0], 0);
  s.Seek(0, soEnd);
  const uint8_t b[2] = {7, 8};
  s.WriteBuffer(b, 2);
  EXPECT_EQ(s.GetSize(), 5);
  s.SetPosition(4);
  uint8_t out[2] = {};
  EXPECT_EQ(s.Read(out, 2), 1);
  EXPECT_EQ(out[0], 8);
  s.SetPosition(4);
  EXPECT_THROW(s.ReadBuffer(out, 2), EReadError);
  // A position past the end reads nothing and writing there fills with zeros.
  s.SetPosition(8);
  EXPECT_EQ(s.Remaining(), 0);
  s.WriteBuffer(b, 1);
  EXPECT_EQ(s.GetSize(), 9);
  EXPECT_EQ(s.GetMemory()[6], 0);
}

TEST(FileStream, SaveLoadAndMissingFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("kv_classes_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "a.bin").string();
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SaveToFile(name);
  TMemoryStream t;
  t.LoadFromFile(name);
  ASSERT_EQ(t.GetSize(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.GetMemory()), 3), "abc");
  // Only the target is left behind, no temporary file.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1);
  EXPECT_THROW(TFileStream((dir / "missing").string(), fmOpenRead), EFOpenError);
  // A folder that does not exist: nothing is written and the error is clear.
  EXPECT_THROW(s.SaveToFile((dir / "no" / "x.bin").string()), EFCreateError);
  std::filesystem::remove_all(dir);
}

TEST(SaveBytesToFile, WritesWholeFileWithUsualPermissionsAndLeavesNoTemporary) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_save_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string name = (dir / "out.bin").string();
  const mode_t old = ::umask(022);
  const std::string data = "abcdef";
  SaveBytesToFile(name, data.data(), static_cast<int64_t>(data.size()));
  SaveBytesToFile(name, data.data(), 3);  // replaces the file whole
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A folder that does not exist: an error, and nothing is written.
  EXPECT_THROW(SaveBytesToFile((dir / "missing" / "x.bin").string(), data.data(), 1), EFCreateError);
  fs::remove_all(dir);
}

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Listing(const fs::path& ADir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(ADir))
    names.push_back(e.path().lexically_relative(ADir).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A set of three files of which one cannot be put in place: the folder is
// left exactly as it was, with the file the set would have replaced back in
// place and no temporary or backup file.
TEST(FileSetWriter, AFailedSetLeavesTheFolderAsItWas) {
  const struct {
    const char* obstacle;  // made a directory (or, with a slash, a path through a missing folder)
    bool failsAtAdd;
  } cases[] = {{"b.bin", false}, {"c.bin", false}, {"a.bin", false}, {"missing/c.bin", true}};
  const fs::path dir = MakeTempFolder("kv_file_set");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obstacle);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const bool missing = std::string(c.obstacle).find('/') != std::string::npos;
    std::vector<std::string> targets = {"a.bin", "b.bin", missing ? c.obstacle : "c.bin"};
    if (std::string(c.obstacle) != "a.bin") PutText(dir / "a.bin", "old a");
    if (!missing) fs::create_directories(dir / c.obstacle);
    const std::vector<std::string> before = Listing(dir);
    try {
      TFileSetWriter files;
      for (const std::string& t : targets) files.Add((dir / t).string(), "new " + t);
      EXPECT_FALSE(c.failsAtAdd);
      files.Commit();
      FAIL() << "no exception";
    } catch (const EFCreateError& e) {
      const std::string failed = (dir / c.obstacle).string();
      EXPECT_EQ(e.Message().rfind("Cannot create file \"" + failed + "\". ", 0), 0u) << e.Message();
    }
    EXPECT_EQ(Listing(dir), before);
    if (std::string(c.obstacle) != "a.bin") {
      EXPECT_EQ(FileText(dir / "a.bin"), "old a");
    }
  }
  fs::remove_all(dir);
}

// A complete set replaces what was there; a name given twice ends with its
// last content, and no backup stays behind.
TEST(FileSetWriter, ACompleteSetReplacesTheOldFiles) {
  const fs::path dir = MakeTempFolder("kv_file_set_ok");
  PutText(dir / "a.bin", "old a");
  PutText(dir / "b.bin", "old b");
  TFileSetWriter files;
  files.Add((dir / "a.bin").string(), "new a");
  files.Add((dir / "b.bin").string(), "first b");
  files.Add((dir / "b.bin").string(), "last b");
  files.Add((dir / "c.bin").string(), "");
  EXPECT_EQ(files.GetFileNames().size(), 4u);
  files.Commit();
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(FileText(dir / "a.bin"), "new a");
  EXPECT_EQ(FileText(dir / "b.bin"), "last b");
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 0u);
  fs::remove_all(dir);
}

// A write that the system refuses part-way (here the file-size limit, which
// fails a write the way a full disk does) names the file and the system's
// reason, and leaves the old file untouched.
TEST(SaveBytesToFile, AFailedWriteNamesTheFileAndTheReason) {
  const fs::path dir = MakeTempFolder("kv_save_full");
  const std::string name = (dir / "big.bin").string();
  PutText(name, "old");
  const std::string data(64 * 1024, 'x');
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit saved = limit;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message;
  try {
    SaveBytesToFile(name, data.data(), static_cast<int64_t>(data.size()));
  } catch (const EWriteError& e) {
    message = e.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(message, "Cannot write file \"" + name + "\". " + std::strerror(EFBIG));
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"big.bin"}));
  EXPECT_EQ(FileText(name), "old");
  fs::remove_all(dir);
}

// A name at the file system's limit saves, alone and in a set that replaces
// files; a replaced file keeps its permissions whatever the umask.
TEST(FileSetWriter, LongestNamesSaveAndReplacedFilesKeepTheirPermissions) {
  const fs::path dir = MakeTempFolder("kv_file_set_names");
  const std::string longName(255, 'n'), longSide = std::string(251, 's') + ".att";
  SaveBytesToFile((dir / longName).string(), "first", 5);
  PutText(dir / longSide, "old side");
  ASSERT_EQ(::chmod((dir / longName).c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / longSide).c_str(), 0640), 0);
  const mode_t old = ::umask(022);
  TFileSetWriter files;
  files.Add((dir / longName).string(), "second");
  files.Add((dir / longSide).string(), "new side");
  files.Commit();
  ::umask(old);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{longName, longSide}));
  EXPECT_EQ(FileText(dir / longName), "second");
  EXPECT_EQ(FileText(dir / longSide), "new side");
  struct stat st {};
  ASSERT_EQ(::stat((dir / longName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / longSide).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  fs::remove_all(dir);
}

namespace {

size_t CrashAfterRename = 0;

// Saves a set in a child process that dies at the given point: while the
// files are written (before the commit), or right after the file with that
// index was put in place.
void SaveAndDie(const std::vector<std::pair<fs::path, std::string>>& AFiles, int ADieAfterRename) {
  CrashAfterRename = static_cast<size_t>(ADieAfterRename);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFileSetWriter::AfterRenameHook = [](size_t AIndex) {
      if (AIndex == CrashAfterRename) ::_exit(0);
    };
    TFileSetWriter files;
    for (const auto& [file, text] : AFiles) files.Add(file.string(), text);
    if (ADieAfterRename >= 0) files.Commit();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
}

}  // namespace

// A save killed at any point leaves temporaries, backups and its journal;
// the next save of the name finds the set whole, old or new, and leaves no
// stray file. The next save here fails on a folder in its way, so the folder
// shows what the interrupted save was settled to; then a save succeeds.
TEST(FileSetWriter, AnInterruptedSaveIsSettledByTheNextSaveOfTheName) {
  const struct {
    int dieAfterRename;  // -1: while writing the files
    bool newSet;         // what the next save finds
  } cases[] = {{-1, false}, {0, false}, {1, false}, {2, true}};
  const fs::path dir = MakeTempFolder("kv_file_set_crash");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dieAfterRename);
    fs::remove_all(dir);
    fs::create_directories(dir);
    PutText(dir / "pic.scr", "old scr");
    PutText(dir / "pic.att", "old att");
    SaveAndDie({{dir / "pic.scr", "new scr"}, {dir / "pic.att", "new att"}, {dir / "pic.pal", "new pal"}},
               c.dieAfterRename);
    EXPECT_GT(Listing(dir).size(), 3u);  // the leftovers are there

    fs::create_directories(dir / "obstacle");
    try {
      TFileSetWriter files;
      files.Add((dir / "pic.scr").string(), "next scr");
      files.Add((dir / "obstacle").string(), "");
      files.Commit();
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError&) {
    }
    fs::remove(dir / "obstacle");
    if (c.newSet) {
      EXPECT_EQ(Listing(dir), (std::vector<std::string>{"pic.att", "pic.pal", "pic.scr"}));
      EXPECT_EQ(FileText(dir / "pic.scr") + FileText(dir / "pic.att") + FileText(dir / "pic.pal"),
                "new scrnew attnew pal");
    } else {
      EXPECT_EQ(Listing(dir), (std::vector<std::string>{"pic.att", "pic.scr"}));
      EXPECT_EQ(FileText(dir / "pic.scr") + FileText(dir / "pic.att"), "old scrold att");
    }

    SaveAndDie({{dir / "pic.scr", "new scr"}, {dir / "pic.att", "new att"}}, c.dieAfterRename < 1 ? 0 : -1);
    SaveBytesToFile((dir / "pic.scr").string(), "last", 4);
    EXPECT_EQ(FileText(dir / "pic.scr"), "last");
    const std::vector<std::string> left = Listing(dir);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }));
  }
  fs::remove_all(dir);
}

// A save through a symbolic link (one link, a chain, one that leads nowhere
// yet) writes the file it leads to, in that file's folder, and keeps the
// link; a file with two hard links is written in place, so both names show
// the new content, and a set that fails gives both the old one back.
TEST(FileSetWriter, SavesThroughLinksAndKeepsHardLinks) {
  const fs::path dir = MakeTempFolder("kv_file_set_links");
  fs::create_directories(dir / "real");
  PutText(dir / "real" / "pic.scr", "old scr");
  fs::create_symlink("real/pic.scr", dir / "link.scr");
  fs::create_symlink(dir / "link.scr", dir / "chain.scr");
  fs::create_symlink("real/none.scr", dir / "dangling.scr");
  const struct {
    const char* Link;
    fs::path Target;
  } cases[] = {{"link.scr", dir / "real" / "pic.scr"},
               {"chain.scr", dir / "real" / "pic.scr"},
               {"dangling.scr", dir / "real" / "none.scr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    const std::string text = std::string("new through ") + c.Link;
    TFileSetWriter files;
    files.Add((dir / c.Link).string(), text);
    EXPECT_EQ(files.GetFileNames(), std::vector<std::string>{(dir / c.Link).string()});
    files.Commit();
    EXPECT_TRUE(fs::is_symlink(dir / c.Link));
    EXPECT_EQ(FileText(c.Target), text);
    EXPECT_EQ(FileText(dir / c.Link), text);
  }
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"chain.scr", "dangling.scr", "link.scr", "real",
                                                    "real/none.scr", "real/pic.scr"}));

  PutText(dir / "hard.scr", "old hard");
  fs::create_hard_link(dir / "hard.scr", dir / "twin.scr");
  ::chmod((dir / "hard.scr").c_str(), 0640);
  fs::create_directories(dir / "obstacle");
  try {
    TFileSetWriter files;
    files.Add((dir / "hard.scr").string(), "new hard");
    files.Add((dir / "obstacle").string(), "");
    files.Commit();
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError&) {
  }
  EXPECT_EQ(FileText(dir / "twin.scr"), "old hard");
  EXPECT_TRUE(SameFile(dir / "hard.scr", dir / "twin.scr"));
  fs::remove(dir / "obstacle");
  SaveBytesToFile((dir / "hard.scr").string(), "new hard", 8);
  EXPECT_EQ(FileText(dir / "twin.scr"), "new hard");
  EXPECT_TRUE(SameFile(dir / "hard.scr", dir / "twin.scr"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "hard.scr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"chain.scr", "dangling.scr", "hard.scr", "link.scr", "real",
                                                    "real/none.scr", "real/pic.scr", "twin.scr"}));
  fs::remove_all(dir);
}

// A save killed at any point, of plain files or of a file with two hard
// links, is settled by anyone who settles its folder, as the next save of the
// name would settle it: the set is whole, old or new, and nothing is left.
TEST(FileSetWriter, SettlingAFolderFinishesOrUndoesAnInterruptedSave) {
  const struct {
    int dieAfterRename;  // -1: while writing the files
    bool newSet;
  } cases[] = {{-1, false}, {0, false}, {1, true}};
  const fs::path dir = MakeTempFolder("kv_file_set_settle");
  for (const bool hardLinked : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.dieAfterRename) + (hardLinked ? " hard-linked" : ""));
      fs::remove_all(dir);
      fs::create_directories(dir);
      PutText(dir / "pic.scr", "old scr");
      PutText(dir / "pic.att", "old att");
      if (hardLinked) fs::create_hard_link(dir / "pic.scr", dir / "twin.scr");
      SaveAndDie({{dir / "pic.scr", "new scr"}, {dir / "pic.att", "new att"}}, c.dieAfterRename);
      SettleInterruptedSaves(dir.string());
      std::vector<std::string> expected = {"pic.att", "pic.scr"};
      if (hardLinked) expected.push_back("twin.scr");
      EXPECT_EQ(Listing(dir), expected);
      EXPECT_EQ(FileText(dir / "pic.scr") + FileText(dir / "pic.att"), c.newSet ? "new scrnew att" : "old scrold att");
      if (hardLinked) {
        EXPECT_TRUE(SameFile(dir / "pic.scr", dir / "twin.scr"));
      }
    }
  fs::remove_all(dir);
}

// A save through a link writes only to a regular file: a link to a pipe, to
// a device, to a folder, a loop, a link to itself and a chain longer than
// the system follows are refused with the reason, and the link, what it
// leads to and the folder stay as they were. A chain the system does follow
// writes its file.
TEST(FileSetWriter, ASaveThroughALinkToNoFileFailsAndChangesNothing) {
  const fs::path dir = MakeTempFolder("kv_file_set_bad_links");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  fs::create_symlink("pipe", dir / "to_pipe.scr");
  fs::create_symlink("/dev/null", dir / "to_device.scr");
  fs::create_symlink("folder", dir / "to_folder.scr");
  fs::create_symlink("loop_b.scr", dir / "loop_a.scr");
  fs::create_symlink("loop_a.scr", dir / "loop_b.scr");
  fs::create_symlink("self.scr", dir / "self.scr");
  PutText(dir / "end.scr", "old end");
  for (int i = 0; i < 41; ++i)
    fs::create_symlink(i == 0 ? "end.scr" : "chain" + std::to_string(i - 1) + ".scr",
                       dir / ("chain" + std::to_string(i) + ".scr"));
  const std::string loop = std::strerror(ELOOP);
  const struct {
    const char* Link;
    std::string Reason;
  } cases[] = {{"to_pipe.scr", "It is a link to \"" + (dir / "pipe").string() + "\", which is not a regular file."},
               {"to_device.scr", "It is a link to \"/dev/null\", which is not a regular file."},
               {"to_folder.scr", "It is a link to \"" + (dir / "folder").string() + "\", which is not a regular file."},
               {"loop_a.scr", loop},
               {"self.scr", loop},
               {"chain40.scr", loop}};
  std::vector<std::string> before = Listing(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    const std::string name = (dir / c.Link).string();
    const std::string link = fs::read_symlink(name).string();
    std::string message;
    try {
      SaveBytesToFile(name, "new", 3);
    } catch (const EFCreateError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, "Cannot create file \"" + name + "\". " + c.Reason);
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(fs::read_symlink(name).string(), link);
    EXPECT_EQ(Listing(dir), before);
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(FileText(dir / "end.scr"), "old end");
  SaveBytesToFile((dir / "chain39.scr").string(), "new end", 7);
  EXPECT_EQ(FileText(dir / "end.scr"), "new end");
  EXPECT_EQ(Listing(dir), before);
  fs::remove_all(dir);
}
