// A picture folder as a hostile archive may leave it, for the tests of
// whoever settles interrupted saves there: links out of the folder, leftovers
// holding someone else's bytes, pipes, and journals of saves that never
// happened, kept beside the pictures as an earlier version kept its own; and
// for the tests of whoever opens what such a folder lists, pipes under the
// names of pictures and a guard that keeps a call stuck on one from hanging
// the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// A pipe named like a picture or a palette, as an unpacked archive leaves one.
inline void MakePipeNamed(const std::filesystem::path& AFile) {
  ASSERT_EQ(::mkfifo(AFile.c_str(), 0600), 0) << AFile;
}

// What ACall raised ("" when it returned), run on a thread of its own. A call
// that has not returned within two seconds fails the test; it is then freed
// from any of the pipes APipes it waits on, by opening and closing their
// writing ends, so that the test program never hangs.
inline std::string ErrorOfPromptCall(const std::function<void()>& ACall,
                                     const std::vector<std::filesystem::path>& APipes) {
  std::string message;
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread caller([&] {
    try {
      ACall();
    } catch (const std::exception& E) {
      message = *E.what() ? E.what() : "(an exception without a message)";
    } catch (...) {
      message = "(an unknown exception)";
    }
    done.set_value();
  });
  if (returned.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the call still waits after two seconds";
    for (int tries = 0; returned.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++tries) {
      if (tries == 300) {
        std::fputs("a call waits on something other than the test's pipes\n", stderr);
        std::abort();
      }
      for (const std::filesystem::path& pipe : APipes) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
    }
  }
  caller.join();
  return message;
}
