// Files and folders the tests make on disk: an empty folder of the test
// process, a file's text read or written whole, and whether two names are one
// file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The folders this test process made, removed when it ends.
struct TTempFolders {
  std::vector<std::filesystem::path> Paths;
  ~TTempFolders() {
    std::error_code LIgnored;
    for (const std::filesystem::path& LPath : Paths) std::filesystem::remove_all(LPath, LIgnored);
  }
};

// An empty folder named for AName and for this process (tests run as
// parallel processes, each with folders of its own), removed when the
// process ends.
inline std::filesystem::path MakeTempFolder(const std::string& AName) {
  static TTempFolders LMade;
  const std::filesystem::path LPath =
      std::filesystem::temp_directory_path() / ("kovrel_test_" + std::to_string(::getpid()) + "_" + AName);
  std::filesystem::remove_all(LPath);
  std::filesystem::create_directories(LPath);
  LMade.Paths.push_back(LPath);
  return LPath;
}

// The whole content of AFile; empty when it cannot be read.
inline std::string FileText(const std::filesystem::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// AFile made (or replaced) with the content AText.
inline void PutText(const std::filesystem::path& AFile, const std::string& AText) {
  std::ofstream(AFile, std::ios::binary) << AText;
}

// A and B name the same file (through links, or as two hard links).
inline bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B) {
  struct stat a {}, b {};
  return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
