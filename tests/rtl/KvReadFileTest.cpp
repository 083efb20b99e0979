#include "rtl/KvReadFile.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KvHostileFolder.h"
#include "rtl/KvClasses.h"

namespace fs = std::filesystem;

namespace {

// A folder of this test process, made afresh and removed with the object.
struct TReadFileFolder {
  explicit TReadFileFolder(const std::string& AName)
      : Path(fs::temp_directory_path() / (AName + "_" + std::to_string(::getpid()))) {
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TReadFileFolder() { fs::remove_all(Path); }
  fs::path Path;
};

// A listening socket bound to AFile; closed at once, its name stays.
void MakeSocketNamed(const fs::path& AFile) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(AFile.string().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, AFile.c_str());
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(s);
}

}  // namespace

// A name that leads to no regular file is refused at once, by every opener
// that reads files by name, with an error that names the file and says what
// it is; a pipe is never waited on.
TEST(KvReadFile, WhatIsNoRegularFileIsRefusedAtOnce) {
  const TReadFileFolder folder("kv_read_file");
  const fs::path pipe = folder.Path / "x.bmp";
  MakePipeNamed(pipe);
  fs::create_directory(folder.Path / "album.png");
  MakeSocketNamed(folder.Path / "s.scr");
  fs::create_symlink(pipe, folder.Path / "colours.pal");
  const struct {
    std::string name;
    const char* is;
  } cases[] = {
      {pipe.string(), "a pipe"},
      {(folder.Path / "colours.pal").string(), "a pipe"},  // through a link
      {(folder.Path / "album.png").string(), "a folder"},
      {(folder.Path / "s.scr").string(), "a socket"},
      {"/dev/null", "a device"},
  };
  const std::function<void(const std::string&)> openers[] = {
      [](const std::string& AName) { TKvFileInStream stream(AName); },
      [](const std::string& AName) { TFileStream stream(AName, fmOpenRead); },
      [](const std::string& AName) { TFileStream stream(AName, fmOpenWrite); },
      [](const std::string& AName) { TFileStream stream(AName, fmOpenReadWrite); },
      [](const std::string& AName) { TMemoryStream().LoadFromFile(AName); },
  };
  for (const auto& c : cases)
    for (size_t k = 0; k < std::size(openers); ++k) {
      SCOPED_TRACE(c.name + ", opener " + std::to_string(k));
      EXPECT_EQ(ErrorOfPromptCall([&] { openers[k](c.name); }, {pipe}),
                "Cannot open file \"" + c.name + "\". It is " + c.is + ", not a regular file.");
    }
  const std::string missing = (folder.Path / "missing.bmp").string();
  EXPECT_EQ(ErrorOfPromptCall([&] { TKvFileInStream stream(missing); }, {}),
            "Cannot open file \"" + missing + "\". No such file or directory");
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// The writer's open makes a missing file or empties a regular one only when
// asked, and refuses at once, leaving it as it was, whatever is no regular
// file: a pipe is neither waited on nor replaced, a device is not emptied.
TEST(KvWriteFile, EmptiesOnlyARegularFileAndRefusesTheRestAtOnce) {
  const TReadFileFolder folder("kv_write_file");
  const std::string kept = (folder.Path / "kept.scr").string(), emptied = (folder.Path / "emptied.scr").string();
  const std::string made = (folder.Path / "made.scr").string(), missing = (folder.Path / "missing.scr").string();
  std::ofstream(kept, std::ios::binary) << "abc";
  std::ofstream(emptied, std::ios::binary) << "abc";
  {
    const TKvWriteFile file(kept, waReadWrite);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 3);
    const TKvWriteFile empty(emptied, waWrite, wsEmpty), fresh(made, waWrite, wsEmpty), none(missing);
    EXPECT_TRUE(empty.IsOpen() && fresh.IsOpen());
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.GetReason(), std::strerror(ENOENT));
  }
  EXPECT_EQ(fs::file_size(kept), 3u);
  EXPECT_EQ(fs::file_size(emptied), 0u);
  EXPECT_EQ(fs::file_size(made), 0u);
  EXPECT_FALSE(fs::exists(missing));

  const fs::path pipe = folder.Path / "x.scr";
  MakePipeNamed(pipe);
  for (const std::pair<std::string, const char*>& c : {std::pair{pipe.string(), "a pipe"}, {"/dev/null", "a device"}}) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ErrorOfPromptCall([&] { TFileStream stream(c.first, fmCreate); }, {pipe}),
              "Cannot create file \"" + c.first + "\". It is " + c.second + ", not a regular file.");
    EXPECT_EQ(ErrorOfPromptCall(
                  [&] {
                    const TKvWriteFile file(c.first, waWrite, wsEmpty);
                    if (!file.IsOpen()) file.RaiseOpenError();
                  },
                  {pipe}),
              "Cannot open file \"" + c.first + "\". It is " + c.second + ", not a regular file.");
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// The stream reads and seeks as a file stream of the library does, through
// reads within its buffer, across it and past the end.
TEST(KvFileInStream, ReadsAndSeeksAsTheLibrarysFileStream) {
  const TReadFileFolder folder("kv_file_in_stream");
  const std::string name = (folder.Path / "data.bin").string();
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::ofstream(name, std::ios::binary) << bytes;

  TKvFileInStream ours(name);
  std::ifstream theirs(name, std::ios::binary);
  EXPECT_EQ(ours.GetSize(), 200000);
  // Each step moves both streams alike and answers what it read and where
  // the stream stands.
  const std::function<std::string(std::istream&)> steps[] = {
      [](std::istream& s) { std::string b(10, '\0'); s.read(b.data(), 10); return b; },
      [](std::istream& s) { s.seekg(3); return std::string(1, static_cast<char>(s.get())); },
      [](std::istream& s) { s.seekg(100000); std::string b(70000, '\0'); s.read(b.data(), 70000); return b; },
      [](std::istream& s) { s.seekg(-5, std::ios::cur); std::string b(9, '\0'); s.read(b.data(), 9); return b; },
      [](std::istream& s) { s.seekg(65530); std::string b(12, '\0'); s.read(b.data(), 12); return b; },
      [](std::istream& s) { s.seekg(-3, std::ios::end); std::string b(10, '\0'); s.read(b.data(), 10);
                            return b.substr(0, static_cast<size_t>(s.gcount())) + (s.eof() ? " end" : ""); },
      [](std::istream& s) { s.clear(); s.seekg(0); return std::string(1, static_cast<char>(s.get())); },
      [](std::istream& s) { s.seekg(-1); return std::string(s.fail() ? "refused" : "moved"); },
  };
  for (size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(steps[k](ours), steps[k](theirs));
    EXPECT_EQ(static_cast<int64_t>(ours.tellg()), static_cast<int64_t>(theirs.tellg()));
  }
}
