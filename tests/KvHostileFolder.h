// A picture folder as a hostile archive may leave it, for the tests of
// whoever settles interrupted saves there: links out of the folder, leftovers
// holding someone else's bytes, pipes, and journals of saves that never
// happened, kept beside the pictures as an earlier version kept its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// Puts into AFolder the links evil.scr (relative) and abs.scr (absolute) to
// the file AOutside, a file notes.txt of the user's, leftovers with the
// attacker's bytes, a pipe as a leftover and one as a journal, and journals
// that would copy the leftovers through the links ("in place", finished and
// undone), delete notes.txt (a "new" file undone) and read the pipe.
inline void PlantHostileJournals(const std::filesystem::path& AFolder, const std::filesystem::path& AOutside) {
  namespace fs = std::filesystem;
  using namespace std::string_literals;
  auto put = [&](const char* AName, const std::string& ABytes) {
    std::ofstream(AFolder / AName, std::ios::binary) << ABytes;
  };
  put("notes.txt", "the user's notes");
  fs::create_symlink(fs::relative(AOutside, AFolder), AFolder / "evil.scr");
  fs::create_symlink(fs::absolute(AOutside), AFolder / "abs.scr");
  put(".kovrel-a-0.tmp", "the attacker's bytes");
  put(".kovrel-a-0.bak", "the attacker's bytes");
  ::mkfifo((AFolder / ".kovrel-f-0.tmp").c_str(), 0600);
  ::mkfifo((AFolder / ".kovrel-fifo.journal").c_str(), 0600);
  const std::string leftovers = ".kovrel-a-0.tmp\0.kovrel-a-0.bak\0I\0.kovrel-a-0.tmp\0K\0.kovrel-a-0.tmp\0"s;
  put(".kovrel-1.journal", "T\0evil.scr\0"s + leftovers + "D\0"s);  // the temporary into the link's target
  put(".kovrel-2.journal", "T\0evil.scr\0"s + leftovers);           // the backup into it
  put(".kovrel-3.journal", "T\0abs.scr\0"s + leftovers);
  put(".kovrel-4.journal", "T\0notes.txt\0.kovrel-n-0.tmp\0.kovrel-n-0.bak\0N\0.kovrel-n-0.tmp\0"s);
  put(".kovrel-5.journal", "T\0notes.txt\0.kovrel-f-0.tmp\0.kovrel-f-0.bak\0I\0.kovrel-f-0.tmp\0D\0"s);
}

// Ends the test program when a call that must return promptly hangs.
class THangGuard {
public:
  THangGuard() { ::alarm(60); }
  ~THangGuard() { ::alarm(0); }
  THangGuard(const THangGuard&) = delete;
  THangGuard& operator=(const THangGuard&) = delete;
};
