// A save of a set cut short as if the program were killed, for the tests of
// whoever settles interrupted saves.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "rtl/KvClasses.h"

// Saves AFiles (name and content) as one set in a child process that ends
// at once, as if killed, when the file AAfter of the set is in place: its
// temporaries, backups and journal stay. False when the child did not get
// there.
inline bool SaveKilledAfterPut(const std::vector<std::pair<std::string, std::string>>& AFiles, size_t AAfter) {
  static size_t LAfter = 0;
  LAfter = AAfter;
  const pid_t LChild = ::fork();
  if (LChild < 0) return false;
  if (LChild == 0) {
    TFileSetWriter::AfterRenameHook = [](size_t AIndex) {
      if (AIndex == LAfter) ::_exit(0);
    };
    try {
      TFileSetWriter LSet;
      for (const auto& [LName, LContent] : AFiles) LSet.Add(LName, LContent);
      LSet.Commit();
    } catch (...) {
    }
    ::_exit(1);
  }
  int LStatus = 0;
  return ::waitpid(LChild, &LStatus, 0) == LChild && WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0;
}

// The folder AFrom copied with its hidden files to ATo, where it is another
// folder (as a move to another file system leaves it), and the original
// removed.
inline void CopyFolderAway(const std::filesystem::path& AFrom, const std::filesystem::path& ATo) {
  std::filesystem::create_directories(ATo.parent_path());
  std::filesystem::copy(AFrom, ATo,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::filesystem::remove_all(AFrom);
}
