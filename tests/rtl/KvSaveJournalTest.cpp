#include "rtl/KvSaveJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvHostileFolder.h"
#include "KvKilledSave.h"
#include "KvTestFolders.h"
#include "rtl/KvClasses.h"

namespace {

namespace fs = std::filesystem;

fs::path FreshFolder(const fs::path& AParent, const std::string& AName) {
  const fs::path dir = AParent / AName;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// What a name holds, never following a link: "missing", "fifo", "dir",
// "link to X" or the text of the file.
std::string Holds(const fs::path& AName) {
  struct stat st {};
  if (::lstat(AName.c_str(), &st) != 0) return "missing";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "dir";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(AName).string();
  return FileText(AName);
}

// Every name of a folder and what it holds.
std::map<std::string, std::string> Contents(const fs::path& ADir) {
  std::map<std::string, std::string> names;
  for (const auto& e : fs::directory_iterator(ADir)) names[e.path().filename().string()] = Holds(e.path());
  return names;
}

bool HasLeftovers(const fs::path& ADir) {
  for (const auto& e : fs::directory_iterator(ADir))
    if (e.path().filename().string().rfind(".kovrel-", 0) == 0) return true;
  return false;
}

// Whether the journal folder AJournals holds no journal (the hidden files
// told of are remembered there too).
bool NoJournals(const fs::path& AJournals) {
  for (const auto& e : fs::directory_iterator(AJournals))
    if (e.path().extension() == ".journal") return false;
  return true;
}

// A scratch folder of this test process holding the journal folder (mode
// 0700, as the program makes it), which journals go to while it lives.
class TJournalScratch {
public:
  explicit TJournalScratch(const std::string& AName)
      : Root(fs::temp_directory_path() / (AName + "_" + std::to_string(::getpid()))),
        Journals(FreshFolder(Root, "state")),
        FOverride(Journals.string()) {
    fs::permissions(Journals, fs::perms::owner_all);
  }
  ~TJournalScratch() { fs::remove_all(Root); }

  // Empties the journal folder.
  void ForgetJournals() const {
    for (const auto& e : fs::directory_iterator(Journals)) fs::remove_all(e.path());
  }

  const fs::path Root;
  const fs::path Journals;

private:
  TKvSaveJournalFolderOverride FOverride;
};

enum class TRunEnd { Killed, Finished, Untraceable };

// The system calls that may change what a folder holds, and the flushes: a
// run stops at these alone. A kill at any other call leaves what a kill at
// the next one that may change something leaves, so killing at these alone
// reaches every state that killing at all of them reaches, in far fewer
// runs, and a run that stops nowhere else costs little more than a plain one.
const long KChangingCalls[] = {
    SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_ftruncate, SYS_truncate, SYS_fallocate,
    SYS_renameat, SYS_unlinkat, SYS_mkdirat, SYS_linkat, SYS_symlinkat, SYS_fchmod, SYS_fchmodat,
    SYS_copy_file_range, SYS_sendfile,
#ifdef SYS_renameat2
    SYS_renameat2,
#endif
#ifdef SYS_open
    SYS_open, SYS_creat, SYS_rename, SYS_unlink, SYS_mkdir, SYS_rmdir, SYS_link, SYS_symlink, SYS_chmod,
#endif
};

#if defined(__x86_64__)
constexpr uint32_t KAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t KAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Has the kernel stop this process for its tracer at every call of
// KChangingCalls, every open that creates or truncates, and every flush;
// false when it cannot.
bool TraceChangingCalls() {
  const auto load = [](uint32_t AOffset) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AOffset); };
  const auto ret = [](uint32_t AAction) { return sock_filter BPF_STMT(BPF_RET | BPF_K, AAction); };
  const long flushes[] = {SYS_fsync, SYS_fdatasync};
  const size_t listed = std::size(KChangingCalls) + std::size(flushes);
  std::vector<sock_filter> filter = {
      load(offsetof(seccomp_data, arch)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KAuditArch, 1, 0), ret(SECCOMP_RET_ALLOW),
      load(offsetof(seccomp_data, nr)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
      // The flags, in the low half of the third argument.
      load(offsetof(seccomp_data, args) + 2 * sizeof(uint64_t)), BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT | O_TRUNC, 0, 1),
      ret(SECCOMP_RET_TRACE), ret(SECCOMP_RET_ALLOW)};
  for (size_t i = 0; i < listed; ++i) {
    const long nr = i < std::size(KChangingCalls) ? KChangingCalls[i] : flushes[i - std::size(KChangingCalls)];
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), static_cast<uint8_t>(listed - i), 0));
  }
  filter.push_back(ret(SECCOMP_RET_ALLOW));
  filter.push_back(ret(SECCOMP_RET_TRACE));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// What a power cut keeps of the journals a traced save writes: each as it
// was at its last flush, and only those whose name was flushed with the
// journal folder since it was made. The tracer notes every flush.
struct TFlushes {
  explicit TFlushes(const fs::path& AJournals) : Journals(fs::canonical(AJournals)) {}

  void Flushed(const fs::path& AFile) {
    std::error_code error;
    if (AFile == Journals) {
      for (const auto& e : fs::directory_iterator(Journals))
        if (e.path().extension() == ".journal") Named.insert(e.path());
    } else if (AFile.parent_path() == Journals && AFile.extension() == ".journal") {
      Sizes[AFile] = fs::file_size(AFile, error);
    }
  }
  // Cuts every journal back to what the disk held at its last flush; the
  // folders of the pictures keep every rename done so far.
  void PowerCut() const {
    for (const auto& e : fs::directory_iterator(Journals)) {
      if (e.path().extension() != ".journal") continue;
      const auto size = Sizes.find(e.path());
      if (Named.count(e.path()) == 0) fs::remove(e.path());
      else fs::resize_file(e.path(), size == Sizes.end() ? 0 : size->second);
    }
  }
  void Clear() {
    Sizes.clear();
    Named.clear();
  }

  const fs::path Journals;
  std::map<fs::path, uintmax_t> Sizes;
  std::set<fs::path> Named;
};

// Runs AWork in a child process that is killed as it enters its system call
// number AKill (from 0, counted from the start of AWork, of those that may
// change files), or that ends first. AFlushes, where given, notes the
// flushes: each as it starts, which for the kills is as it ends, since no
// call of those counted comes between.
TRunEnd RunKilledAtSystemCall(const std::function<void()>& AWork, int AKill, TFlushes* AFlushes = nullptr) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
    ::raise(SIGSTOP);
    if (!TraceChangingCalls()) ::_exit(77);
    try {
      AWork();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return TRunEnd::Untraceable;
  if (WIFEXITED(status)) return TRunEnd::Untraceable;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));
  int calls = 0, signal = 0;
  for (;;) {
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    signal = 0;
    if (::waitpid(child, &status, 0) != child) return TRunEnd::Untraceable;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77 && calls == 0) return TRunEnd::Untraceable;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save itself failed";
      return TRunEnd::Finished;
    }
    if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP)
      return TRunEnd::Untraceable;
    if (info.seccomp.nr == SYS_fsync || info.seccomp.nr == SYS_fdatasync) {
      std::error_code error;
      const fs::path file = fs::read_symlink(
          "/proc/" + std::to_string(child) + "/fd/" + std::to_string(info.seccomp.args[0]), error);
      if (AFlushes && !error) AFlushes->Flushed(file);
    } else if (calls++ == AKill) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return TRunEnd::Killed;
    }
  }
}

// Kills AWork at each of its system calls that may change files in turn,
// each time after AReset, and hands the kill's number to ACheck; the last
// run is the one that ends, after at least AAtLeast such calls.
void KillAtEverySystemCall(const std::function<void()>& AReset, const std::function<void()>& AWork,
                           const std::function<void(int)>& ACheck, int AAtLeast = 5, TFlushes* AFlushes = nullptr) {
  for (int kill = 0;; ++kill) {
    AReset();
    if (AFlushes) AFlushes->Clear();
    if (::testing::Test::HasFailure()) return;
    const TRunEnd end = RunKilledAtSystemCall(AWork, kill, AFlushes);
    if (end == TRunEnd::Untraceable) GTEST_SKIP() << "system calls cannot be traced here";
    ACheck(kill);
    if (::testing::Test::HasFailure()) return;
    if (end == TRunEnd::Finished) {
      EXPECT_GE(kill, AAtLeast) << "the work was not traced";
      return;
    }
  }
}

void SaveSet(const std::vector<std::pair<fs::path, std::string>>& AFiles) {
  TFileSetWriter files;
  for (const auto& [name, text] : AFiles) files.Add(name.string(), text);
  files.Commit();
}

// What the folder APath holds before a save of cpc.scr and cpc.pal into it.
struct TCpcScenario {
  const char* Name;
  std::function<void()> Prepare;
};

std::vector<TCpcScenario> CpcScenarios(const fs::path& APath) {
  return {{"an older set",
           [=] {
             PutText(APath / "cpc.scr", "old scr");
             PutText(APath / "cpc.pal", "old pal");
           }},
          {"no older set", [] {}},
          {"hard-linked", [=] {
             PutText(APath / "cpc.scr", "old scr");
             fs::create_hard_link(APath / "cpc.scr", APath / "twin.scr");
           }},
          // Written in place after the finish is recorded.
          {"the last file hard-linked", [=] {
             PutText(APath / "cpc.scr", "old scr");
             PutText(APath / "cpc.pal", "old pal");
             fs::create_hard_link(APath / "cpc.pal", APath / "twin.pal");
           }}};
}

// Fresh folders "pics" (as APrepare fills it) and "outside" (holding only
// the user's profile), and no journal.
void ResetCpcFolders(const TJournalScratch& AScratch, const std::function<void()>& APrepare) {
  AScratch.ForgetJournals();
  FreshFolder(AScratch.Root, "pics");
  FreshFolder(AScratch.Root, "outside");
  PutText(AScratch.Root / "outside" / "profile", "the user's profile");
  APrepare();
}

void SaveCpc(const TJournalScratch& AScratch) {
  const fs::path p = AScratch.Root / "pics";
  SaveSet({{p / "cpc.scr", "new scr"}, {p / "cpc.pal", "new pal"}});
}

// Saves cpc.scr and cpc.pal into ADir in a child killed once the file
// AAfter of the set is in place (see SaveKilledAfterPut).
bool SaveCpcKilledAfterPut(const fs::path& ADir, size_t AAfter) {
  return SaveKilledAfterPut({{(ADir / "cpc.scr").string(), "new scr"}, {(ADir / "cpc.pal").string(), "new pal"}},
                            AAfter);
}

// Kills a save of cpc.scr and cpc.pal into the folder "pics" at each of its
// system calls in turn (of those ACalls counts), each time from fresh folders.
void KillCpcSaveAtEverySystemCall(const TJournalScratch& AScratch, const std::function<void()>& APrepare,
                                  const std::function<void(int)>& ACheck, TFlushes* AFlushes = nullptr) {
  KillAtEverySystemCall([&] { ResetCpcFolders(AScratch, APrepare); }, [&] { SaveCpc(AScratch); }, ACheck,
                        5, AFlushes);
}

// What the names of a CPC set hold, in one line.
std::string CpcSet(const fs::path& ADir) {
  std::string set;
  for (const char* name : {"cpc.scr", "cpc.pal", "twin.scr", "twin.pal"}) set += Holds(ADir / name) + "|";
  return set;
}

// What the set of a CPC scenario holds when whole, old and new.
std::pair<std::string, std::string> WholeCpcSets(const fs::path& ADir) {
  return {CpcSet(ADir), "new scr|new pal|" + std::string(fs::exists(ADir / "twin.scr") ? "new scr|" : "missing|") +
                            (fs::exists(ADir / "twin.pal") ? "new pal|" : "missing|")};
}

// Each other name of a file of a CPC set in ADir is still a name of that file.
void ExpectTwinsStayLinked(const fs::path& ADir) {
  for (const char* kind : {"scr", "pal"})
    if (fs::exists(ADir / ("twin." + std::string(kind)))) {
      EXPECT_TRUE(SameFile(ADir / ("cpc." + std::string(kind)), ADir / ("twin." + std::string(kind)))) << kind;
    }
}

// The leftovers of ADir by name.
std::vector<fs::path> Leftovers(const fs::path& ADir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(ADir))
    if (e.path().filename().string().rfind(".kovrel-", 0) == 0) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// What a folder and the journal folder hold, a leftover shown without the
// name of its save, which differs from run to run.
std::string SaveState(const fs::path& ADir, const fs::path& AJournals) {
  std::string state;
  for (const auto& [name, holds] : Contents(ADir))
    state += (name.rfind(".kovrel-", 0) == 0 ? name.substr(name.rfind('-')) : name) + "=" + holds + "|";
  for (const auto& e : fs::directory_iterator(AJournals))
    if (e.path().extension() == ".journal") state += "journal of " + std::to_string(fs::file_size(e.path()));
  return state;
}

std::vector<std::string> SettleTelling(const fs::path& ADir) {
  std::vector<std::string> notices;
  SettleInterruptedSaves(ADir.string(), &notices);
  return notices;
}

// A file of the user's, holding AText, moved over AName as a whole.
void PutUsersFileOver(const fs::path& AName, const std::string& AText) {
  PutText(AName.string() + ".mine", AText);
  fs::rename(AName.string() + ".mine", AName);
}

// A change made to a name of a folder, by what it does.
struct TPathChange {
  const char* Name;
  std::function<void(const fs::path&)> Make;
};

// A listing of ADir after one that told what it had to: nothing more is told
// and nothing changes.
void ExpectNothingMoreToTell(const fs::path& ADir) {
  const auto before = Contents(ADir);
  EXPECT_EQ(SettleTelling(ADir), std::vector<std::string>());
  EXPECT_EQ(Contents(ADir), before);
}

// Every hidden file of a CPC set in ADir that ANotices name holds what their
// words say: one kept with the earlier content of its file holds the old
// content, one kept with its new content the new, and one that may hold
// either the start of it (the file's index in the set, 0 for cpc.scr and 1
// for cpc.pal, ends its name). With AAll every hidden file left is told of.
void ExpectToldFilesHoldWhatTheWordsSay(const fs::path& ADir, const std::vector<std::string>& ANotices,
                                        bool AAll = false, bool AEdited = false) {
  std::string told;
  for (const std::string& notice : ANotices) told += notice + "\n";
  for (const fs::path& left : Leftovers(ADir)) {
    const std::string name = left.filename().string(), path = left.string();
    if (!fs::is_regular_file(fs::symlink_status(left))) continue;  // holds no content
    if (told.find(path) == std::string::npos) {
      if (AAll) ADD_FAILURE() << name << " is not told of";
      continue;
    }
    const std::string kind = name[name.rfind('.') - 1] == '0' ? "scr" : "pal";
    const std::string content = (left.extension() == ".bak" ? "old " : "new ") + kind, holds = Holds(left);
    if (told.find("kept in the hidden file " + path) != std::string::npos ||
        told.find("content in the hidden file " + path) != std::string::npos) {
      EXPECT_EQ(holds, content) << name << " in " << told;
    } else if (!AEdited) {
      EXPECT_EQ(content.substr(0, holds.size()), holds) << name << " may hold " << content;
    }
  }
}

// Every hidden file left in ADir is named once in ANotices, all together.
void ExpectEachLeftoverToldOnce(const fs::path& ADir, const std::vector<std::string>& ANotices) {
  for (const fs::path& left : Leftovers(ADir)) {
    size_t told = 0;
    for (const std::string& notice : ANotices)
      for (size_t at = notice.find(left.string()); at != std::string::npos; at = notice.find(left.string(), at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << left.filename();
  }
}


}  // namespace

// A set killed at any system call, then settled through any folder it wrote
// in (J1, G1; U1-U4, F1, F2, B1, I1-I3), is whole in every folder: every name shows the old content or every
// name the new, links stay links, a hard-linked target keeps its other name,
// and no leftover or journal stays behind.
TEST(SaveJournal, ASetKilledAtAnySystemCallIsSettledWholeInEveryFolder) {
  TJournalScratch scratch("kv_journal_kill");
  const fs::path p = scratch.Root / "pics", q = scratch.Root / "other";
  struct TName {
    fs::path Path;
    std::string Old, New;  // "missing" where there was no file
  };
  const struct {
    const char* Scenario;
    std::vector<TName> Names;  // what a whole set shows; the first ones are saved
    size_t Saved;
    std::function<void()> Prepare;
    std::vector<fs::path> Settled;  // each settled alone, after its own kill
  } cases[] = {
      {"one folder",
       {{p / "pic.scr", "old scr", "new scr"}, {p / "pic.att", "old att", "new att"}, {p / "pic.pal", "missing", "new pal"}},
       3,
       [&] {
         PutText(p / "pic.scr", "old scr");
         PutText(p / "pic.att", "old att");
       },
       {p}},
      {"hard-linked",
       {{p / "pic.scr", "old scr", "new scr longer"}, {p / "pic.pal", "old pal", "new pal"}, {p / "twin.scr", "old scr", "new scr longer"}},
       2,
       [&] {
         PutText(p / "pic.scr", "old scr");
         PutText(p / "pic.pal", "old pal");
         fs::create_hard_link(p / "pic.scr", p / "twin.scr");
       },
       {p}},
      {"two folders through links",
       {{p / "pic.scr", "old scr", "new scr"}, {p / "pic.pal", "old pal", "new pal"}, {p / "pic.att", "missing", "new att"},
        {q / "pic.pal", "old pal", "new pal"}, {q / "pic.att", "missing", "new att"}},
       3,
       [&] {
         PutText(p / "pic.scr", "old scr");
         PutText(q / "pic.pal", "old pal");
         fs::create_symlink("../other/pic.pal", p / "pic.pal");
         fs::create_symlink(q / "pic.att", p / "pic.att");
       },
       {p, q}},
  };
  for (const auto& c : cases)
    for (const fs::path& settled : c.Settled) {
      SCOPED_TRACE(std::string(c.Scenario) + ", settled through " + settled.filename().string());
      std::vector<std::pair<fs::path, std::string>> files;
      for (size_t i = 0; i < c.Saved; ++i) files.push_back({c.Names[i].Path, c.Names[i].New});
      KillAtEverySystemCall(
          [&] {
            scratch.ForgetJournals();
            FreshFolder(scratch.Root, "pics");
            FreshFolder(scratch.Root, "other");
            c.Prepare();
          },
          [&] { SaveSet(files); },
          [&](int AKill) {
            SCOPED_TRACE("killed at system call " + std::to_string(AKill));
            SettleInterruptedSaves(settled.string());
            std::string old, now, fresh;
            for (const TName& name : c.Names) {
              old += name.Old + "|";
              fresh += name.New + "|";
              now += (fs::exists(name.Path) ? FileText(name.Path) : "missing") + "|";
            }
            for (const char* link : {"pic.pal", "pic.att"})
              if (c.Settled.size() > 1) {
                EXPECT_TRUE(fs::is_symlink(p / link)) << link;
              }
            EXPECT_TRUE(now == old || now == fresh) << now;
            // A kill before the save reached the other folder leaves what it
            // did for the settling of the folder it wrote in.
            for (const fs::path& other : c.Settled) SettleInterruptedSaves(other.string());
            std::string again;
            for (const TName& name : c.Names) again += (fs::exists(name.Path) ? FileText(name.Path) : "missing") + "|";
            EXPECT_EQ(again, now);
            EXPECT_FALSE(HasLeftovers(p));
            EXPECT_FALSE(HasLeftovers(q));
            EXPECT_TRUE(NoJournals(scratch.Journals));
            if (fs::exists(p / "twin.scr")) {
              EXPECT_TRUE(SameFile(p / "pic.scr", p / "twin.scr"));
            }
          });
    }
}

// A save killed at any system call, then a change the user makes to one of
// its names (U3, F3, I4, S1) (an edit, a file moved over it, a link out of the folder or a
// pipe put in its place), then the folder settled: the change survives,
// nothing outside the folder is written, and settling returns.
TEST(SaveJournal, AChangeMadeAfterAnInterruptedSaveSurvivesSettling) {
  TJournalScratch scratch("kv_journal_edit");
  const fs::path p = scratch.Root / "pics", outside = scratch.Root / "outside";
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::string Holds;  // what cpc.scr holds after it
  } changes[] = {
      {"edited", [&] { std::ofstream(p / "cpc.scr", std::ios::binary | std::ios::app) << " and the user's edit"; }, ""},
      {"moved over",
       [&] {
         PutUsersFileOver(p / "cpc.scr", "the user's file");
       },
       "the user's file"},
      {"a link out",
       [&] {
         fs::remove(p / "cpc.scr");
         fs::create_symlink("../outside/profile", p / "cpc.scr");
       },
       "link to ../outside/profile"},
      {"a pipe",
       [&] {
         fs::remove(p / "cpc.scr");
         ASSERT_EQ(::mkfifo((p / "cpc.scr").c_str(), 0600), 0);
       },
       "fifo"},
  };
  for (const TCpcScenario& s : CpcScenarios(p))
    for (const auto& change : changes) {
    SCOPED_TRACE(std::string(s.Name) + ", then " + change.Name);
    KillCpcSaveAtEverySystemCall(
        scratch, s.Prepare,
        [&](int AKill) {
          SCOPED_TRACE("killed at system call " + std::to_string(AKill));
          const std::string unchanged = Holds(p / "cpc.scr");
          change.Make();
          const std::string expected = change.Holds.empty() ? Holds(p / "cpc.scr") : change.Holds;
          {
            THangGuard guard;
            SettleInterruptedSaves(p.string());
          }
          EXPECT_EQ(Holds(p / "cpc.scr"), expected) << "before the change: " << unchanged;
          EXPECT_EQ(Contents(outside), (std::map<std::string, std::string>{{"profile", "the user's profile"}}));
        });
  }
}

// A save killed at any system call, then each of its leftovers in the folder
// replaced by someone else's link out of it, pipe or file (B2): settling follows
// no link, waits on no pipe and puts none of them under the save's names.
TEST(SaveJournal, LeftoversReplacedAfterAnInterruptedSaveAreNeverPutInPlace) {
  TJournalScratch scratch("kv_journal_leftovers");
  const fs::path p = scratch.Root / "pics", outside = scratch.Root / "outside";
  const TPathChange replacements[] = {
      {"a link out", [](const fs::path& ALeftover) { fs::create_symlink("../outside/profile", ALeftover); }},
      {"a pipe", [](const fs::path& ALeftover) { ASSERT_EQ(::mkfifo(ALeftover.c_str(), 0600), 0); }},
      {"another file", [](const fs::path& ALeftover) { PutText(ALeftover, "someone else's bytes"); }},
  };
  for (const TCpcScenario& s : CpcScenarios(p))
    for (const auto& r : replacements) {
      SCOPED_TRACE(std::string(s.Name) + ", leftovers replaced by " + r.Name);
      KillCpcSaveAtEverySystemCall(
          scratch, s.Prepare,
          [&](int AKill) {
            SCOPED_TRACE("killed at system call " + std::to_string(AKill));
            for (const auto& e : fs::directory_iterator(p))
              if (e.path().filename().string().rfind(".kovrel-", 0) == 0) {
                fs::remove(e.path());
                r.Make(e.path());
              }
            const std::vector<std::string> names = {"cpc.scr", "cpc.pal", "twin.scr", "twin.pal"};
            std::vector<std::string> before;
            for (const std::string& name : names) before.push_back(Holds(p / name));
            {
              THangGuard guard;
              SettleInterruptedSaves(p.string());
            }
            // Each name holds what it held, or the old or the new content, or
            // nothing, as before the save.
            for (size_t i = 0; i < names.size(); ++i) {
              const std::string kind = names[i].substr(names[i].find('.') + 1), now = Holds(p / names[i]);
              EXPECT_TRUE(now == before[i] || now == "old " + kind || now == "new " + kind || now == "missing")
                  << names[i] << ": " << now;
            }
            EXPECT_EQ(Contents(outside), (std::map<std::string, std::string>{{"profile", "the user's profile"}}));
          });
    }
}

// Journals in a picture folder (an earlier version's, or planted by an
// archive) are not this user's own journals (J6), nor is anything but a regular
// file in the journal folder: settling the folder, or saving into it, changes
// nothing there or outside it, and returns.
TEST(SaveJournal, JournalsInAPictureFolderAreNotTrusted) {
  TJournalScratch scratch("kv_journal_planted");
  const fs::path p = FreshFolder(scratch.Root, "pics"), outside = FreshFolder(scratch.Root, "outside");
  PutText(outside / "profile", "the user's profile");
  PutText(p / "title.bmp", "the user's picture");
  PlantHostileJournals(p, outside / "profile");
  ASSERT_EQ(::mkfifo((scratch.Journals / "pipe.journal").c_str(), 0600), 0);
  fs::create_symlink(p / ".kovrel-1.journal", scratch.Journals / "link.journal");
  const auto before = Contents(p);
  const auto journals = Contents(scratch.Journals);
  {
    THangGuard guard;
    SettleInterruptedSaves(p.string());
    SaveBytesToFile((p / "saved.scr").string(), "saved", 5);
  }
  auto after = Contents(p);
  EXPECT_EQ(after["saved.scr"], "saved");
  after.erase("saved.scr");
  EXPECT_EQ(after, before);
  EXPECT_EQ(Contents(scratch.Journals), journals);
  EXPECT_EQ(Contents(outside), (std::map<std::string, std::string>{{"profile", "the user's profile"}}));
}

// A save killed at a system call (once for each state it can leave), then the
// listing that settles it killed at each of its own system calls in turn,
// then a plain listing (J1): every set ends whole, old or new, with no leftover,
// no journal and nothing to tell.
TEST(SaveJournal, SettlingKilledAtAnySystemCallIsFinishedByTheNextListing) {
  TJournalScratch scratch("kv_journal_settle_kill");
  const fs::path p = scratch.Root / "pics";
  for (const TCpcScenario& s : CpcScenarios(p)) {
    SCOPED_TRACE(s.Name);
    std::string old, last;
    std::vector<int> cuts;
    KillCpcSaveAtEverySystemCall(
        scratch, [&] { s.Prepare(), old = CpcSet(p); },
        [&](int AKill) {
          const std::string state = SaveState(p, scratch.Journals);
          if (state != last && !NoJournals(scratch.Journals)) cuts.push_back(AKill);
          last = state;
        });
    const std::string fresh = WholeCpcSets(p).second;
    for (const int cut : cuts) {
      SCOPED_TRACE("the save killed at system call " + std::to_string(cut));
      KillAtEverySystemCall(
          [&] {
            ResetCpcFolders(scratch, s.Prepare);
            ASSERT_EQ(RunKilledAtSystemCall([&] { SaveCpc(scratch); }, cut), TRunEnd::Killed);
          },
          [&] { SettleInterruptedSaves(p.string()); },
          [&](int AKill) {
            SCOPED_TRACE("its settling killed at system call " + std::to_string(AKill));
            EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
            const std::string now = CpcSet(p);
            EXPECT_TRUE(now == old || now == fresh) << now;
            EXPECT_FALSE(HasLeftovers(p));
            EXPECT_TRUE(NoJournals(scratch.Journals));
            ExpectTwinsStayLinked(p);
          },
          0);
    }
  }
}

// A save killed at any system call, then the folders it wrote in moved as a
// user tidies up (renamed into another folder, or along with the folder
// beside it that a link led the save to), then listed where they are now (G1):
// the set is whole there, with no leftover and no journal.
TEST(SaveJournal, AFolderMovedAfterAKilledSaveIsSettledWhereItIsNow) {
  TJournalScratch scratch("kv_journal_moved");
  const fs::path tree = scratch.Root / "tree", p = tree / "pics", q = tree / "other";
  const fs::path moved = scratch.Root / "moved";
  const struct {
    const char* Name;
    std::function<void()> Prepare;
    fs::path From, To, Listed;
  } cases[] = {
      {"a folder renamed into another",
       [&] {
         PutText(p / "cpc.scr", "old scr");
         PutText(p / "cpc.pal", "old pal");
       },
       p, moved / "renamed", moved / "renamed"},
      {"two folders moved along",
       [&] {
         PutText(p / "cpc.scr", "old scr");
         PutText(q / "cpc.pal", "old pal");
         fs::create_symlink("../other/cpc.pal", p / "cpc.pal");
       },
       tree, moved / "tree", moved / "tree" / "pics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    KillAtEverySystemCall(
        [&] {
          scratch.ForgetJournals();
          fs::remove_all(moved);
          FreshFolder(scratch.Root, "tree");
          fs::create_directories(p);
          fs::create_directories(q);
          c.Prepare();
        },
        [&] { SaveSet({{p / "cpc.scr", "new scr"}, {p / "cpc.pal", "new pal"}}); },
        [&](int AKill) {
          SCOPED_TRACE("killed at system call " + std::to_string(AKill));
          fs::create_directories(moved);
          fs::rename(c.From, c.To);
          EXPECT_EQ(SettleTelling(c.Listed), std::vector<std::string>());
          const std::string now = FileText(c.Listed / "cpc.scr") + "|" + FileText(c.Listed / "cpc.pal");
          EXPECT_TRUE(now == "old scr|old pal" || now == "new scr|new pal") << now;
          for (const auto& e : fs::recursive_directory_iterator(moved))
            EXPECT_NE(e.path().filename().string().rfind(".kovrel-", 0), 0u) << e.path();
          EXPECT_TRUE(NoJournals(scratch.Journals));
        });
  }
}

// A hard-linked target, the first file of its set or the last (written in
// place after the finish is recorded), emptied in place or replaced by a
// file of the user's after a save was killed at any system call (I1, I4,
// S1): settling leaves it as the user left it, never filling it again, and
// settles the set's other names together or leaves the set as it is. Every
// leftover that stays (the old content, or the new) is told, once, and the
// journal goes.
TEST(SaveJournal, AHardLinkedTargetTheUserChangedStaysAsTheUserLeftIt) {
  TJournalScratch scratch("kv_journal_in_place");
  const fs::path p = scratch.Root / "pics";
  const auto scenarios = CpcScenarios(p);
  const struct {
    const TCpcScenario& Scenario;
    const char* Target;    // the file written in place
    const char* Twin;      // its other name
    const char* Other;     // the other file of the set
    std::string Old, New;  // what the twin and the other file hold when the set is whole
  } cases[] = {{scenarios[2], "cpc.scr", "twin.scr", "cpc.pal", "old scr|missing", "new scr|new pal"},
               {scenarios[3], "cpc.pal", "twin.pal", "cpc.scr", "old pal|old scr", "new pal|new scr"}};
  for (const auto& c : cases)
    for (const bool emptied : {true, false}) {
      SCOPED_TRACE(std::string(c.Scenario.Name) + (emptied ? ", emptied" : ", replaced"));
      KillCpcSaveAtEverySystemCall(scratch, c.Scenario.Prepare, [&](int AKill) {
        SCOPED_TRACE("killed at system call " + std::to_string(AKill));
        if (emptied) {
          fs::resize_file(p / c.Target, 0);
        } else {
          PutUsersFileOver(p / c.Target, "the user's file");
        }
        const std::string before = Holds(p / c.Twin) + "|" + Holds(p / c.Other);
        const std::vector<std::string> notices = SettleTelling(p);
        if (emptied) {
          EXPECT_EQ(Holds(p / c.Target), "");
          EXPECT_TRUE(SameFile(p / c.Target, p / c.Twin));
        } else {
          // Settled whole, or left as it is and told (S1).
          EXPECT_EQ(Holds(p / c.Target), "the user's file");
          const std::string rest = Holds(p / c.Twin) + "|" + Holds(p / c.Other);
          EXPECT_TRUE(rest == c.Old || rest == c.New || (rest == before && !notices.empty())) << rest;
        }
        // What stays is told, and holds what the words say.
        ExpectToldFilesHoldWhatTheWordsSay(p, notices, true);
        EXPECT_TRUE(NoJournals(scratch.Journals));
        ExpectNothingMoreToTell(p);
      });
    }
}

namespace {

// The texts of the regular files of ADir.
std::set<std::string> Texts(const fs::path& ADir) {
  std::set<std::string> texts;
  for (const auto& e : fs::directory_iterator(ADir))
    if (fs::is_regular_file(fs::symlink_status(e.path()))) texts.insert(FileText(e.path()));
  return texts;
}

// After a settling of the CPC set of ADir that told ANotices: the set is
// whole (AOld or AFresh, as CpcSet shows them) or told, every hidden file
// left is told and holds what the words say, and no content the folder held
// before (ABefore) is gone but those the set's end drops (the new ones of a
// set undone, the old ones of a set finished). AEdited: hidden files were
// edited, so one that may hold a content may hold anything.
void ExpectWholeOrTold(const fs::path& ADir, const std::set<std::string>& ABefore, const std::string& AOld,
                       const std::string& AFresh, const std::vector<std::string>& ANotices, bool AEdited = false) {
  const std::string now = CpcSet(ADir);
  const bool old = now == AOld, fresh = now == AFresh;
  if (!old && !fresh) {
    EXPECT_FALSE(ANotices.empty()) << "a set neither whole nor told: " << now;
  }
  const std::set<std::string> after = Texts(ADir);
  for (const std::string& text : ABefore) {
    const bool dropped = (fresh && text.rfind("old ", 0) == 0) || (old && text.rfind("new ", 0) == 0);
    if (!dropped && (text.rfind("old ", 0) == 0 || text.rfind("new ", 0) == 0)) {
      EXPECT_EQ(after.count(text), 1u) << "the last copy of \"" << text << "\" is gone; the set is " << now;
    }
  }
  ExpectToldFilesHoldWhatTheWordsSay(ADir, ANotices, true, AEdited);
}

// Kills a save of the CPC set into "pics" in each scenario at every system
// call that may change files, handing ACheck the kill's number and what the
// set holds when whole, old and new.
void KillCpcSaveInEveryScenario(const TJournalScratch& AScratch,
                                const std::function<void(int, const std::string&, const std::string&)>& ACheck,
                                TFlushes* AFlushes = nullptr) {
  const fs::path p = AScratch.Root / "pics";
  for (const TCpcScenario& s : CpcScenarios(p)) {
    SCOPED_TRACE(s.Name);
    std::string old, fresh;
    KillCpcSaveAtEverySystemCall(
        AScratch, [&] { s.Prepare(), std::tie(old, fresh) = WholeCpcSets(p); },
        [&](int AKill) { ACheck(AKill, old, fresh); }, AFlushes);
  }
}

// The one journal of AJournals.
fs::path TheJournal(const fs::path& AJournals) {
  for (const auto& e : fs::directory_iterator(AJournals))
    if (e.path().extension() == ".journal") return e.path();
  ADD_FAILURE() << "no journal";
  return fs::path();
}

std::string Fields(const std::vector<std::string>& AFields) {
  std::string bytes;
  for (const std::string& field : AFields) bytes += field + '\0';
  return bytes;
}

// The fields of a journal record of what AFile is, as a save writes it.
std::vector<std::string> IdentityFields(const fs::path& AFile) {
  struct stat st {};
  EXPECT_EQ(::lstat(AFile.c_str(), &st), 0) << AFile;
  return {std::to_string(st.st_dev), std::to_string(st.st_ino), std::to_string(st.st_mode & S_IFMT),
          std::to_string(st.st_size), std::to_string(st.st_mtim.tv_sec), std::to_string(st.st_mtim.tv_nsec)};
}

}  // namespace

// The words the user is told of a killed save whose set settling leaves as
// it is (S1) or beside a hidden file it cannot prove (B2): which file is
// changed, missing or holds which content, which hidden file holds what,
// and that renaming it gets the content back. Told once; what is told stays.
TEST(SaveJournal, TheUserIsToldInWordsWhatIsLeftAndWhatToDo) {
  TJournalScratch scratch("kv_journal_told");
  const fs::path p = scratch.Root / "pics";
  const auto scenarios = CpcScenarios(p);
  using namespace std::string_literals;
  // The hidden file of the file AIndex of the save, by its full path.
  std::string id, folder;
  const auto hidden = [&](int AIndex, const char* AExtension) {
    return folder + "/.kovrel-" + id + "-" + std::to_string(AIndex) + AExtension;
  };
  const auto save = [&](const char* AFile) { return "The save of "s + AFile + " in " + folder + " was interrupted and "; };
  const auto back = [](const char* AFile, bool ATwo) {
    return ATwo ? " Renaming one of them to "s + AFile + " gets its content back."
                : " Renaming that file to "s + AFile + " gets its content back.";
  };
  const auto palOld = [&] {
    return save("cpc.pal") + "the file still holds its earlier content, not the new one. Its new content is kept in "
                             "the hidden file " + hidden(1, ".tmp") + "." + back("cpc.pal", false);
  };
  // The journal as it would be had the save been killed after recording the
  // finish, before it put the last file in place.
  const auto finishedBeforeTheLastPut = [&] {
    const fs::path journal = TheJournal(scratch.Journals);
    std::vector<std::string> put = {"O", "1"};
    for (const std::string& field : IdentityFields(p / "cpc.pal")) put.push_back(field);
    PutText(journal, FileText(journal) + Fields(put) + "D" + '\0');
  };
  // The journal cut after the first AKeep bytes of the last AAt in it.
  const auto cutJournal = [&](const std::string& AAt, size_t AKeep) {
    const fs::path journal = TheJournal(scratch.Journals);
    const std::string bytes = FileText(journal);
    PutText(journal, bytes.substr(0, bytes.rfind(AAt) + AKeep));
  };
  const auto scrNew = [&] {
    return save("cpc.scr") + "the file holds its new content, not the earlier one. Its earlier content is kept in the "
                             "hidden file " + hidden(0, ".bak") + "." + back("cpc.scr", false);
  };
  const struct {
    const char* Name;
    const TCpcScenario& Scenario;
    size_t KillAfterPut;  // the file of the set the save is killed after putting in place
    std::function<void()> Change;
    std::function<std::vector<std::string>()> Told;
  } cases[] = {
      {"U3: replaced by the user's file", scenarios[0], 0,
       [&] {
         PutUsersFileOver(p / "cpc.scr", "the user's file");
       },
       [&] {
         return std::vector<std::string>{save("cpc.scr") + "the file has changed since. Its earlier content is kept in "
                                                          "the hidden file " + hidden(0, ".bak") + "." + back("cpc.scr", false),
                                         palOld()};
       }},
      {"I4: emptied in place, undone", scenarios[2], 0, [&] { fs::resize_file(p / "cpc.scr", 0); },
       [&] {
         return std::vector<std::string>{
             save("cpc.scr") + "the file has changed since. Its earlier content is kept in the hidden file " +
                 hidden(0, ".bak") + ", its new content in the hidden file " + hidden(0, ".tmp") + "." + back("cpc.scr", true),
             save("cpc.pal") + "the file is missing. Its new content is kept in the hidden file " + hidden(1, ".tmp") + "." +
                 back("cpc.pal", false)};
       }},
      {"I4: emptied in place, finished", scenarios[2], 1, [&] { fs::resize_file(p / "cpc.scr", 0); },
       [&] {
         return std::vector<std::string>{save("cpc.scr") + "the file has changed since. Its earlier content is kept in "
                                                          "the hidden file " + hidden(0, ".bak") + ", its new content in the hidden file " +
                                         hidden(0, ".tmp") + "." + back("cpc.scr", true)};
       }},
      {"U5: its backup removed", scenarios[0], 0, [&] { fs::remove(hidden(0, ".bak")); },
       [&] {
         return std::vector<std::string>{save("cpc.scr") + "the file holds its new content, not the earlier one.", palOld()};
       }},
      {"U6: missing, its backup edited", scenarios[0], 0,
       [&] {
         fs::remove(p / "cpc.scr");
         std::ofstream(hidden(0, ".bak"), std::ios::app) << " edited";
       },
       [&] {
         return std::vector<std::string>{save("cpc.scr") + "the file is missing. The hidden file " + hidden(0, ".bak") +
                                             " may hold its earlier content." + back("cpc.scr", false),
                                         palOld()};
       }},
      {"B2: a hidden file edited after the last file", scenarios[0], 1,
       [&] { std::ofstream(hidden(0, ".bak"), std::ios::app) << " edited"; },
       [&] {
         return std::vector<std::string>{save("cpc.scr") + "a hidden file of it has changed since. The hidden file " +
                                         hidden(0, ".bak") + " may hold its earlier content." + back("cpc.scr", false)};
       }},
      {"F4: the new content edited before the last file was put", scenarios[0], 0,
       [&] {
         finishedBeforeTheLastPut();
         std::ofstream(hidden(1, ".tmp"), std::ios::app) << " edited";
       },
       [&] {
         return std::vector<std::string>{
             scrNew(), save("cpc.pal") + "the file still holds its earlier content, not the new one. The hidden file " +
                           hidden(1, ".tmp") + " may hold its new content." + back("cpc.pal", false)};
       }},
      {"F3: the user's file put in place before the last file was", scenarios[0], 0,
       [&] {
         finishedBeforeTheLastPut();
         PutUsersFileOver(p / "cpc.pal", "the user's palette");
       },
       [&] {
         return std::vector<std::string>{scrNew(), save("cpc.pal") + "the file has changed since. Its new content is kept "
                                                                      "in the hidden file " + hidden(1, ".tmp") + "." +
                                                       back("cpc.pal", false)};
       }},
      {"U7: a backup the journal never came to (cut before it), its file changed", scenarios[0], 0,
       [&] {
         cutJournal("H"s + '\0', 2);
         PutUsersFileOver(p / "cpc.scr", "the user's file");
       },
       [&] {
         return std::vector<std::string>{
             save("cpc.scr") + "the file still holds its earlier content, not the new one. The hidden file " +
                 hidden(0, ".bak") + " may hold its earlier content." + back("cpc.scr", false),
             save("cpc.pal") + "the file still holds its earlier content, not the new one. The hidden file " +
                 hidden(1, ".tmp") + " may hold its new content." + back("cpc.pal", false)};
       }},
      {"I1: the last file, written in place, replaced while its backup was made", scenarios[3], 1,
       [&] {
         // Killed before the backup was recorded kept: nothing was written into the file yet.
         cutJournal("\0K\0"s + "1\0", 1);
         PutText(p / "twin.pal", "old pal");
         PutUsersFileOver(p / "cpc.pal", "the user's palette");
       },
       [&] {
         return std::vector<std::string>{
             scrNew(), save("cpc.pal") + "the file has changed since. Its new content is kept in the hidden file " +
                           hidden(1, ".tmp") + ". The hidden file " + hidden(1, ".bak") +
                           " may hold its earlier content." + back("cpc.pal", true)};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetCpcFolders(scratch, c.Scenario.Prepare);
    ASSERT_TRUE(SaveCpcKilledAfterPut(p, c.KillAfterPut));
    id = TheJournal(scratch.Journals).stem().string();
    folder = fs::canonical(p).string();
    c.Change();
    const auto contents = Contents(p);
    const std::vector<std::string> notices = SettleTelling(p);
    EXPECT_EQ(notices, c.Told());
    if (std::string(c.Name).rfind("B2", 0) != 0) {
      EXPECT_EQ(Contents(p), contents);
    }
    ExpectToldFilesHoldWhatTheWordsSay(p, notices, true, true);
    EXPECT_TRUE(NoJournals(scratch.Journals));
    ExpectNothingMoreToTell(p);
  }
}

namespace {

// The records of a journal, each its fields, the first the header alone.
using TRecords = std::vector<std::vector<std::string>>;

TRecords RecordsOf(const std::string& ABytes) {
  std::vector<std::string> fields;
  for (size_t at = 0, nul; (nul = ABytes.find('\0', at)) != std::string::npos; at = nul + 1)
    fields.push_back(ABytes.substr(at, nul - at));
  TRecords records;
  if (!fields.empty()) records.push_back({fields[0]});
  for (size_t i = 1; i < fields.size();) {
    const std::string& tag = fields[i];
    const size_t count = tag == "F" || tag == "H" || tag == "G"   ? 4
                         : tag == "T"                             ? 5
                         : tag == "N"                             ? 2
                         : tag == "L"                             ? 3
                         : tag == "D" || tag == "U" || tag == "E" ? 1
                                                                  : 8;
    if (i + count <= fields.size()) records.emplace_back(fields.begin() + i, fields.begin() + i + count);
    i += count;
  }
  return records;
}

std::string BytesOf(const TRecords& ARecords) {
  std::string bytes;
  for (const auto& record : ARecords)
    for (const std::string& field : record) bytes += field + '\0';
  return bytes;
}

// A journal of the form AVersion (1 to 3) as the version that wrote that
// form wrote it: the third with what a temporary holds right after its
// file's names and no record of a whole set, the second without what the
// files hold, the first without a target's other names either.
std::string EarlierForm(const std::string& ABytes, int AVersion) {
  const TRecords records = RecordsOf(ABytes);
  std::map<std::string, std::vector<std::string>> contentOf;
  for (const auto& record : records)
    if (record[0] == "H") contentOf[record[1]] = record;
  TRecords earlier = {{"kovrel save journal " + std::to_string(AVersion)}};
  size_t items = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    const std::string& tag = records[i][0];
    if (tag == "E" || tag == "H" || (tag == "G" && AVersion < 3) || (tag == "L" && AVersion < 2)) continue;
    earlier.push_back(records[i]);
    if (tag == "T" && AVersion == 3 && contentOf.count(std::to_string(items))) earlier.push_back(contentOf[std::to_string(items)]);
    if (tag == "T") ++items;
  }
  return BytesOf(earlier);
}

// Rewrites every journal of AJournals in the form AVersion (1 to 3).
void ToEarlierFormJournals(const fs::path& AJournals, int AVersion) {
  for (const auto& e : fs::directory_iterator(AJournals))
    if (e.path().extension() == ".journal") PutText(e.path(), EarlierForm(FileText(e.path()), AVersion));
}

void ToSecondFormJournals(const fs::path& AJournals) { ToEarlierFormJournals(AJournals, 2); }

}  // namespace

// A save killed at any system call, then its folder copied with its hidden
// files to another place, where device and inode are new (as a move to
// another file system leaves it), and the original removed, then the copy
// listed (G2). The journal's record of what the files hold proves them the save's
// own: the set is whole there, old or new, with no leftover and nothing told.
// A journal of the form before, which records nothing of it, proves nothing:
// the copy is left as it is, and a set that is not whole is told of, the
// hidden files holding what the words say. Either way it is told once. A
// copy that holds a file's new content twice leaves it once (F1).
TEST(SaveJournal, AFolderCopiedAwayAfterAKilledSaveIsSettledByWhatItHoldsOrTold) {
  TJournalScratch scratch("kv_journal_copied");
  const fs::path p = scratch.Root / "pics", copy = scratch.Root / "elsewhere" / "pics";
  for (const bool recorded : {true, false})
    for (const TCpcScenario& s : CpcScenarios(p)) {
      SCOPED_TRACE(std::string(s.Name) + (recorded ? "" : ", a journal of the second form"));
      std::string old, fresh;
      KillCpcSaveAtEverySystemCall(
          scratch,
          [&] {
            fs::remove_all(scratch.Root / "elsewhere");
            s.Prepare();
            old = CpcSet(p);
            fresh = WholeCpcSets(p).second;
          },
          [&](int AKill) {
            SCOPED_TRACE("killed at system call " + std::to_string(AKill));
            if (!recorded) ToSecondFormJournals(scratch.Journals);
            CopyFolderAway(p, copy);
            const bool hadLeftovers = HasLeftovers(copy);
            const auto before = Contents(copy);
            std::vector<std::string> notices;
            {
              THangGuard guard;
              notices = SettleTelling(copy);
            }
            const std::string now = CpcSet(copy);
            if (recorded) {
              EXPECT_EQ(notices, std::vector<std::string>());
              EXPECT_TRUE(now == old || now == fresh) << now;
              EXPECT_FALSE(HasLeftovers(copy));
            } else {
              EXPECT_EQ(Contents(copy), before);
              EXPECT_TRUE(now == old || now == fresh || !notices.empty()) << now;
              ExpectToldFilesHoldWhatTheWordsSay(copy, notices);
            }
            if (hadLeftovers) {
              EXPECT_TRUE(NoJournals(scratch.Journals));
            }
            ExpectNothingMoreToTell(copy);
          });
    }
  // A copy that caught each file both before and after its rename holds its
  // new content twice, under its name and its temporary's (F1): the
  // temporaries go.
  fs::remove_all(scratch.Root / "elsewhere");
  ResetCpcFolders(scratch, CpcScenarios(p)[0].Prepare);
  ASSERT_TRUE(SaveCpcKilledAfterPut(p, 1));
  const std::string set = TheJournal(scratch.Journals).stem().string();
  CopyFolderAway(p, copy);
  fs::copy_file(copy / "cpc.scr", copy / (".kovrel-" + set + "-0.tmp"));
  fs::copy_file(copy / "cpc.pal", copy / (".kovrel-" + set + "-1.tmp"));
  EXPECT_EQ(SettleTelling(copy), std::vector<std::string>());
  EXPECT_EQ(CpcSet(copy), "new scr|new pal|missing|missing|");
  EXPECT_FALSE(HasLeftovers(copy));
}

// A save into two folders (the second through a link) killed at any system
// call, then the second folder renamed away and a new folder made at its
// path, then the first folder listed: the first is settled, the new folder
// stays as it is, and nothing is told of the folder that went, whose files
// cannot be looked at (G3). Listed where it is now, its hidden files are
// told of, once, as no journal accounts for them any more (O1).
TEST(SaveJournal, AFolderGoneFromItsPathIsToldOfWhereItIsAndTheFolderMadeThereLeftAlone) {
  TJournalScratch scratch("kv_journal_gone");
  const fs::path p = scratch.Root / "pics", q = scratch.Root / "other", away = scratch.Root / "renamed";
  KillAtEverySystemCall(
      [&] {
        scratch.ForgetJournals();
        fs::remove_all(away);
        FreshFolder(scratch.Root, "pics");
        FreshFolder(scratch.Root, "other");
        PutText(p / "cpc.scr", "old scr");
        PutText(q / "cpc.pal", "old pal");
        fs::create_symlink("../other/cpc.pal", p / "cpc.pal");
      },
      [&] { SaveSet({{p / "cpc.scr", "new scr"}, {p / "cpc.pal", "new pal"}}); },
      [&](int AKill) {
        SCOPED_TRACE("killed at system call " + std::to_string(AKill));
        fs::rename(q, away);
        fs::create_directories(q);
        PutText(q / "cpc.pal", "the user's new palette");
        const auto made = Contents(q);
        EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
        EXPECT_EQ(Contents(q), made);
        EXPECT_FALSE(HasLeftovers(p));
        EXPECT_TRUE(NoJournals(scratch.Journals));
        const std::string scr = Holds(p / "cpc.scr");
        EXPECT_TRUE(scr == "old scr" || scr == "new scr") << scr;
        const auto before = Contents(away);
        const std::vector<std::string> notices = SettleTelling(away);
        EXPECT_EQ(Contents(away), before);
        ExpectEachLeftoverToldOnce(away, notices);
        ExpectToldFilesHoldWhatTheWordsSay(away, notices, true);
        EXPECT_EQ(SettleTelling(away), std::vector<std::string>());
        EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
        EXPECT_EQ(Contents(q), made);
      });
}

// The words the user is told of a killed save whose folder has moved where
// its files cannot be proven the save's (a journal of the second form), and
// of the hidden files of one whose other folder is no longer at its path,
// told where that folder is now.
TEST(SaveJournal, TheUserIsToldInWordsOfAFolderMovedOrGone) {
  TJournalScratch scratch("kv_journal_told_moved");
  const fs::path p = scratch.Root / "pics", q = scratch.Root / "other", copy = scratch.Root / "elsewhere" / "pics";
  {
    SCOPED_TRACE("moved");
    ResetCpcFolders(scratch, CpcScenarios(p)[0].Prepare);
    ASSERT_TRUE(SaveCpcKilledAfterPut(p, 0));
    ToSecondFormJournals(scratch.Journals);
    CopyFolderAway(p, copy);
    const std::vector<fs::path> left = Leftovers(copy);
    ASSERT_EQ(left.size(), 2u);
    const std::string folder = fs::canonical(copy).string();
    const std::string start = "The save of ", moved = " in " + folder + " was interrupted and the folder has moved since. ";
    EXPECT_EQ(SettleTelling(copy),
              (std::vector<std::string>{start + "cpc.scr" + moved + "The hidden file " + left[0].string() +
                                            " may hold its earlier content. Renaming that file to cpc.scr gets its "
                                            "content back.",
                                        start + "cpc.pal" + moved + "The hidden file " + left[1].string() +
                                            " may hold its new content. Renaming that file to cpc.pal gets its "
                                            "content back."}));
    EXPECT_EQ(Holds(left[0]), "old scr");
    EXPECT_EQ(Holds(left[1]), "new pal");
    EXPECT_TRUE(NoJournals(scratch.Journals));
    EXPECT_EQ(SettleTelling(copy), std::vector<std::string>());
  }
  {
    SCOPED_TRACE("gone");
    ResetCpcFolders(scratch, [&] {
      FreshFolder(scratch.Root, "other");
      PutText(p / "cpc.scr", "old scr");
      fs::create_symlink("../other/cpc.pal", p / "cpc.pal");
    });
    ASSERT_TRUE(SaveCpcKilledAfterPut(p, 0));
    const std::string folder = fs::canonical(q).string();
    fs::rename(q, scratch.Root / "renamed");
    const std::vector<fs::path> left = Leftovers(scratch.Root / "renamed");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
    EXPECT_EQ(Holds(p / "cpc.scr"), "old scr");
    EXPECT_FALSE(HasLeftovers(p));
    EXPECT_TRUE(NoJournals(scratch.Journals));
    EXPECT_EQ(SettleTelling(scratch.Root / "renamed"),
              std::vector<std::string>{"The hidden file " + fs::canonical(left[0]).string() +
                                       " was left by an interrupted save that no record of this program accounts "
                                       "for. It may hold the new content of a file of that save, and is left as it "
                                       "is: renaming it to that file's name gets that content back."});
    EXPECT_EQ(Holds(left[0]), "new pal");
    EXPECT_EQ(SettleTelling(scratch.Root / "renamed"), std::vector<std::string>());
  }
}


// A save killed at any step by a power cut: the folders keep every rename
// done so far and the journal only what it held at its last flush (J3). The
// journal being written ahead, the next listing makes every set whole, with
// no leftover, no journal and nothing to tell.
TEST(SaveJournal, ASaveCutByAPowerCutAtAnyStepIsSettledWhole) {
  TJournalScratch scratch("kv_journal_power");
  const fs::path p = scratch.Root / "pics";
  TFlushes flushes(scratch.Journals);
  KillCpcSaveInEveryScenario(
      scratch,
      [&](int AKill, const std::string& old, const std::string& fresh) {
        SCOPED_TRACE("the power cut at system call " + std::to_string(AKill));
        flushes.PowerCut();
        const std::set<std::string> before = Texts(p);
        const std::vector<std::string> notices = SettleTelling(p);
        EXPECT_EQ(notices, std::vector<std::string>());
        const std::string now = CpcSet(p);
        EXPECT_TRUE(now == old || now == fresh) << now;
        ExpectWholeOrTold(p, before, old, fresh, notices);
        EXPECT_FALSE(HasLeftovers(p));
        EXPECT_TRUE(NoJournals(scratch.Journals));
      },
      &flushes);
}

namespace {

// A crafting of the records of a journal: false where the journal has no
// record it needs.
using TCraft = std::function<bool(TRecords&)>;

// The index of the record ATag of the file AItem ("" for one of the set)
// in ARecords, the last such; 0 where there is none. The names of a file
// (T) are its by their order.
size_t RecordAt(const TRecords& ARecords, const std::string& ATag, const std::string& AItem = "") {
  size_t named = 0;
  for (size_t i = 1; i < ARecords.size(); ++i)
    if (ARecords[i][0] == "T" && ATag == "T" && std::to_string(named++) == AItem) return i;
  for (size_t i = ARecords.size(); i-- > 1;)
    if (ATag != "T" && ARecords[i][0] == ATag && (AItem.empty() || ARecords[i][1] == AItem)) return i;
  return 0;
}

// The record ATag of the file AItem recorded twice in a row.
TCraft Twice(const std::string& ATag, const std::string& AItem = "") {
  return [=](TRecords& ARecords) {
    const size_t at = RecordAt(ARecords, ATag, AItem);
    if (at) ARecords.insert(ARecords.begin() + static_cast<ptrdiff_t>(at), ARecords[at]);
    return at != 0;
  };
}

// The record ATag of the file AItem left out, or in the place of ARecord.
TCraft Without(const std::string& ATag, const std::string& AItem = "", const std::vector<std::string>& ARecord = {}) {
  return [=](TRecords& ARecords) {
    const size_t at = RecordAt(ARecords, ATag, AItem);
    if (at && ARecord.empty()) ARecords.erase(ARecords.begin() + static_cast<ptrdiff_t>(at));
    if (at && !ARecord.empty()) ARecords[at] = ARecord;
    return at != 0;
  };
}

// The records AAdded after the last.
TCraft Then(const TRecords& AAdded) {
  return [=](TRecords& ARecords) {
    ARecords.insert(ARecords.end(), AAdded.begin(), AAdded.end());
    return true;
  };
}

// ACrafts one after the other.
TCraft Both(const TCraft& AFirst, const TCraft& ASecond) {
  return [=](TRecords& ARecords) { return AFirst(ARecords) && ASecond(ARecords); };
}

// The bytes of a journal crafted by ACraft; "" where it cannot be.
std::function<std::string(const std::string&)> Crafted(const TCraft& ACraft) {
  return [=](const std::string& ABytes) {
    TRecords records = RecordsOf(ABytes);
    return ACraft(records) ? BytesOf(records) : std::string();
  };
}

}  // namespace

// A save killed after putting its first or its last file in place, its
// journal then damaged or crafted (rows J2, J3, J6), in every scenario: a
// journal out of a save's order is damaged and settles nothing, its hidden
// files are told (O1) and it goes; one cut short, or grown with bytes the
// disk never wrote, is read up to its last whole record and settles the set
// whole, as one of the records a save writes does (J1). Either way no last
// copy goes. Each row of the order of records (KTransitions) refuses here a
// record it does not allow.
TEST(SaveJournal, ADamagedOrCraftedJournalNeverCostsTheLastCopy) {
  TJournalScratch scratch("kv_journal_crafted");
  const fs::path p = scratch.Root / "pics";
  using namespace std::string_literals;
  const std::vector<std::string> zero = {"0", "0", "0", "0", "0", "0"};
  // The record ATag of the file AItem, of a file that is no file.
  const auto ofNoFile = [&](const std::string& ATag, const std::string& AItem) {
    std::vector<std::string> record = {ATag, AItem};
    record.insert(record.end(), zero.begin(), zero.end());
    return record;
  };
  // The journal in the form AForm, with the record ATag of the file AItem
  // that the form never wrote put back after the record AAfter of the file
  // AAfterItem, the rest cut after it where ACut.
  const auto inForm = [](int AForm, const std::string& ATag, const std::string& AItem, const std::string& AAfter,
                         const std::string& AAfterItem, bool ACut = false) {
    return [=](TRecords& ARecords) {
      const size_t at = RecordAt(ARecords, ATag, AItem);
      if (!at) return false;
      const std::vector<std::string> record = ARecords[at];
      ARecords = RecordsOf(EarlierForm(BytesOf(ARecords), AForm));
      const size_t after = RecordAt(ARecords, AAfter, AAfterItem) + 1;
      if (ACut) ARecords.resize(after);
      ARecords.insert(ARecords.begin() + static_cast<ptrdiff_t>(after), record);
      return true;
    };
  };
  std::string set;  // the name of the save
  const struct {
    const char* Name;
    size_t After;  // the file of the set the save is killed after putting in place
    std::function<std::string(const std::string&)> Craft;  // "" where the scenario has no such journal
    const char* Row;  // J2 damaged, J3 read up to its last whole record, J6 not read, S1 left and told, J1 read whole
  } cases[] = {
      {"the old file of the first written in place too", 0, [&](const std::string& A) { return A + "I\0"s + "0\0"s + Fields(zero); }, "J2"},
      {"the finish with a file not put in place", 0, [](const std::string& A) { return A + "D\0"s; }, "J2"},
      {"an undo without a finish", 0, [](const std::string& A) { return A + "U\0"s; }, "J2"},
      {"a record of a file past its count", 0, [&](const std::string& A) { return A + "W\0"s + "4294967296\0"s + Fields(zero); }, "J2"},
      {"a record repeated", 0, [&](const std::string& A) { return A + "W\0"s + "1\0"s + Fields(zero); }, "J2"},
      {"a file of another save", 0, [](const std::string& A) { return A + Fields({"T", "0", "cpc.bin", ".kovrel-0000000000000000-2.tmp", ".kovrel-0000000000000000-2.bak"}); }, "J2"},
      {"garbage", 0, [](const std::string& A) { return A + "garbage\0more"s; }, "J2"},
      {"cut in a digest before the record of a file put in place",
       0, [](const std::string& A) { return A.substr(0, A.rfind("H\0"s) + 2 + 2 + 3 + 20); }, "S1"},
      {"NULs the disk never wrote", 0, [](const std::string& A) { return A + std::string(300, '\0'); }, "J3"},
      {"the next record a save could write", 0, [](const std::string& A) { return A + "N\0"s + "1\0"s; }, "J3"},
      {"a form not known", 0, [](const std::string& A) { return "kovrel save journal 9"s + A.substr(A.find('\0')); }, "J6"},
      // A record of the set, or of a file, after the files began to be put in place.
      {"a folder after a file is put in place", 0, Crafted(Then({{"F", "/nowhere", "0", "0"}})), "J2"},
      {"a file named once the first is being put in place", 0,
       [&](const std::string& A) {
         return Crafted([&](TRecords& R) {
           const size_t put = RecordAt(R, "W", "1") + 1;  // what its target held, or what it was
           R.insert(R.begin() + static_cast<ptrdiff_t>(put) + 1,
                    {"T", "0", "cpc.bin", ".kovrel-" + set + "-2.tmp", ".kovrel-" + set + "-2.bak"});
           return true;
         })(A);
       },
       "J2"},
      {"the next file put while the one before is not rewritten", 0, Crafted(Both(Without("R", "0"), Then({{"N", "1"}}))), "J2"},
      // Records of a file out of its order.
      {"what a temporary holds recorded twice", 0, Crafted(Twice("H", "1")), "J2"},
      {"a temporary written with no record of what it holds", 0, Crafted(Without("H", "1")), "J2"},
      {"what a target held recorded twice", 0, Crafted(Twice("G", "0")), "J2"},
      {"a target recorded twice", 0, Crafted(Twice("O", "0")), "J2"},
      {"no target where what it held is recorded", 0, Crafted(Without("O", "0", {"N", "0"})), "J2"},
      {"another name after the backup is kept", 0, Crafted(Both(Without("R", "0"), Then({{"L", "0", "other.scr"}}))), "J2"},
      {"the backup kept twice", 0, Crafted(Twice("K", "0")), "J2"},
      {"the backup of a file moved into place kept", 0, Crafted(Then({ofNoFile("K", "0")})), "J2"},
      {"rewritten twice", 0, Crafted(Twice("R", "0")), "J2"},
      {"a file moved into place rewritten", 0, Crafted(Then({ofNoFile("R", "0")})), "J2"},
      {"the finish before any file is written", 0, Crafted([](TRecords& R) {
         R.resize(RecordAt(R, "T", "0") + 1);
         R.push_back({"D"});
         return true;
       }), "J2"},
      // Records of the set out of its order.
      {"finished twice", 1, Crafted(Then({{"D"}})), "J2"},
      {"undone twice", 1, Crafted(Then({{"U"}, {"U"}})), "J2"},
      {"a record after the set is whole", 1, Crafted(Then({{"E"}, {"U"}})), "J2"},
      {"whole before the finish", 1, Crafted(Both(Without("D"), Then({{"E"}}))), "J2"},
      {"whole with the last file not rewritten", 1, Crafted(Both(Without("R", "1"), Then({{"E"}}))), "J2"},
      {"rewritten after an undo", 1, Crafted([](TRecords& R) {
         const size_t at = RecordAt(R, "R", "1");
         if (!at) return false;
         const std::vector<std::string> rewritten = R[at];
         R.erase(R.begin() + static_cast<ptrdiff_t>(at));
         R.push_back({"U"});
         R.push_back(rewritten);
         return true;
       }), "J2"},
      // Records of a form that never wrote them.
      {"what a temporary holds in the second form", 0, Crafted(inForm(2, "H", "1", "T", "1", true)), "J2"},
      {"what a target held in the second form", 0, Crafted(inForm(2, "G", "0", "W", "1")), "J2"},
      {"another name in the first form", 0, Crafted(inForm(1, "L", "0", "I", "0")), "J2"},
      {"whole in the third form", 1, Crafted([](TRecords& R) {
         R[0] = {"kovrel save journal 3"};  // which wrote what the fourth does, but this
         R.push_back({"E"});
         return true;
       }), "J2"},
      // What a save writes where its last file, written in place, fails after the finish.
      {"undone after the finish, the last file not rewritten", 1, Crafted(Both(Without("R", "1"), Then({{"U"}}))), "J1"},
  };
  for (const TCpcScenario& s : CpcScenarios(p))
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(s.Name) + ", " + c.Name);
      ResetCpcFolders(scratch, s.Prepare);
      const auto [old, fresh] = WholeCpcSets(p);
      ASSERT_TRUE(SaveCpcKilledAfterPut(p, c.After));
      const fs::path journal = TheJournal(scratch.Journals);
      set = journal.stem().string();
      const std::string crafted = c.Craft(FileText(journal));
      if (crafted.empty()) continue;
      PutText(journal, crafted);
      const auto contents = Contents(p);
      const std::set<std::string> before = Texts(p);
      const std::vector<std::string> notices = SettleTelling(p);
      ExpectWholeOrTold(p, before, old, fresh, notices);
      ExpectEachLeftoverToldOnce(p, notices);
      const std::string row = c.Row;
      if (row == "J3" || row == "J1") {
        EXPECT_EQ(notices, std::vector<std::string>());
        EXPECT_EQ(CpcSet(p), old);
        EXPECT_FALSE(HasLeftovers(p));
      } else {
        EXPECT_EQ(Contents(p), contents);
        EXPECT_EQ(notices.empty(), Leftovers(p).empty());
        // Told as the hidden files of no journal, or as the files of a set left.
        const std::string told = row == "S1" ? "The save of " : "The hidden file";
        for (const std::string& notice : notices) EXPECT_EQ(notice.rfind(told, 0), 0u) << notice;
      }
      EXPECT_EQ(fs::exists(journal), row == "J6");
      EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
    }
}

// A save killed after putting its first file in place, its journal then
// replaced by a link to it, a pipe, a folder or a file past 1 MB (J6):
// settling waits on none, reads none, changes nothing and tells the hidden
// files no journal accounts for (O1), once.
TEST(SaveJournal, AJournalThatIsNoJournalFileIsNeverRead) {
  TJournalScratch scratch("kv_journal_no_file");
  const fs::path p = scratch.Root / "pics", kept = scratch.Root / "kept.journal";
  const TPathChange cases[] = {
      {"a link", [&](const fs::path& AJournal) { fs::create_symlink(kept, AJournal); }},
      {"a pipe", [](const fs::path& AJournal) { ASSERT_EQ(::mkfifo(AJournal.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& AJournal) { fs::create_directory(AJournal); }},
      // Read, it would settle: what follows its records is NULs.
      {"a file one byte past 1 MB",
       [&](const fs::path& AJournal) {
         fs::copy_file(kept, AJournal);
         fs::resize_file(AJournal, (uintmax_t(1) << 20) + 1);
       }},
      {"a sparse file of 4 GB",
       [&](const fs::path& AJournal) {
         fs::copy_file(kept, AJournal);
         fs::resize_file(AJournal, uintmax_t(4) << 30);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetCpcFolders(scratch, CpcScenarios(p)[0].Prepare);
    ASSERT_TRUE(SaveCpcKilledAfterPut(p, 0));
    const fs::path journal = TheJournal(scratch.Journals);
    fs::remove(kept);
    fs::rename(journal, kept);
    c.Make(journal);
    const auto contents = Contents(p);
    std::vector<std::string> notices;
    {
      THangGuard guard;
      notices = SettleTelling(p);
    }
    EXPECT_EQ(Contents(p), contents);
    ExpectEachLeftoverToldOnce(p, notices);
    ExpectToldFilesHoldWhatTheWordsSay(p, notices, true);
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
    EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
    fs::remove_all(journal);
  }
}

// A save killed at any system call, then each hidden file it left edited,
// removed or replaced by a link out of the folder (in turn, kill by kill):
// settling touches no file it cannot prove (B2), so the set is whole or
// told, no last copy goes, and nothing outside the folder changes.
TEST(SaveJournal, HiddenFilesChangedAfterACrashAreKeptAndTold) {
  TJournalScratch scratch("kv_journal_hidden_changed");
  const fs::path p = scratch.Root / "pics", outside = scratch.Root / "outside";
  const TPathChange changes[] = {
      {"edited", [](const fs::path& AFile) { std::ofstream(AFile, std::ios::binary | std::ios::app) << " edited"; }},
      {"removed", [](const fs::path& AFile) { fs::remove(AFile); }},
      {"a link out",
       [](const fs::path& AFile) {
         fs::remove(AFile);
         fs::create_symlink("../outside/profile", AFile);
       }},
  };
  KillCpcSaveInEveryScenario(
      scratch, [&](int AKill, const std::string& old, const std::string& fresh) {
        const auto& change = changes[static_cast<size_t>(AKill) % std::size(changes)];
        SCOPED_TRACE("killed at system call " + std::to_string(AKill) + ", the hidden files " + change.Name);
        for (const fs::path& left : Leftovers(p)) change.Make(left);
        const std::set<std::string> before = Texts(p);
        const std::vector<std::string> notices = SettleTelling(p);
        ExpectWholeOrTold(p, before, old, fresh, notices, true);
        EXPECT_EQ(Contents(outside), (std::map<std::string, std::string>{{"profile", "the user's profile"}}));
        ExpectNothingMoreToTell(p);
      });
}

// Journals that can never settle anything more go at the next listing of
// any folder (J4): one that names no file, and one of a whole set whose
// folder is no longer at its path. One whose folder went but that may still
// settle a copy waits a month for it.
TEST(SaveJournal, AJournalThatCanNeverSettleAnythingMoreEnds) {
  TJournalScratch scratch("kv_journal_never");
  const fs::path p = scratch.Root / "pics", unrelated = FreshFolder(scratch.Root, "unrelated");
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Cut;  // the journal as the save left it
    bool Waits;                                // a copy may still be settled by it
  } cases[] = {
      {"named no file", [](const fs::path& AJournal) { fs::resize_file(AJournal, FileText(AJournal).find("T") ); }, false},
      {"a whole set", [](const fs::path& AJournal) { PutText(AJournal, FileText(AJournal) + "E" + '\0'); }, false},
      {"a set not whole", [](const fs::path&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetCpcFolders(scratch, CpcScenarios(p)[1].Prepare);
    ASSERT_TRUE(SaveCpcKilledAfterPut(p, 1));
    const fs::path journal = TheJournal(scratch.Journals);
    c.Cut(journal);
    fs::remove_all(p);
    EXPECT_EQ(SettleTelling(unrelated), std::vector<std::string>());
    EXPECT_EQ(fs::exists(journal), c.Waits);
    if (c.Waits) {
      fs::last_write_time(journal, fs::last_write_time(journal) - std::chrono::hours(24 * 31));
      EXPECT_EQ(SettleTelling(unrelated), std::vector<std::string>());
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

// Journals of the earlier forms, of a save killed after putting its first
// or its last file in place, still settle the set whole; the third form's
// digests (SHA-256) still prove a folder copied away.
TEST(SaveJournal, JournalsOfTheEarlierFormsStillSettle) {
  TJournalScratch scratch("kv_journal_forms");
  const fs::path p = scratch.Root / "pics", copy = scratch.Root / "elsewhere" / "pics";
  for (const int form : {1, 2, 3})
    for (const TCpcScenario& s : CpcScenarios(p))
      for (const size_t after : {0u, 1u})
        for (const bool copied : {false, true}) {
          if (copied && form < 3) continue;
          SCOPED_TRACE("form " + std::to_string(form) + ", " + s.Name + ", killed after file " + std::to_string(after) +
                       (copied ? ", copied away" : ""));
          fs::remove_all(scratch.Root / "elsewhere");
          ResetCpcFolders(scratch, s.Prepare);
          const auto [old, fresh] = WholeCpcSets(p);
          ASSERT_TRUE(SaveCpcKilledAfterPut(p, after));
          ToEarlierFormJournals(scratch.Journals, form);
          if (copied) CopyFolderAway(p, copy);
          const fs::path listed = copied ? copy : p;
          const bool left = HasLeftovers(listed);
          EXPECT_EQ(SettleTelling(listed), std::vector<std::string>());
          EXPECT_EQ(CpcSet(listed), after == 0 ? old : fresh);
          EXPECT_FALSE(HasLeftovers(listed));
          // A copy with nothing of the save in it cannot be told for one: the
          // journal waits for one a month (J4).
          EXPECT_EQ(NoJournals(scratch.Journals), !copied || left);
        }
}

// Listings that tell what they find, racing saves of a set into the same
// folder: a save's journal names its hidden files before it makes them and
// is locked while it writes (J5), so no listing tells of a hidden file, or
// touches one, while its save goes on (O1 never mistakes it).
TEST(SaveJournal, ListingsRacingSavesTellNothingAndTouchNothing) {
  TJournalScratch scratch("kv_journal_live");
  const fs::path p = FreshFolder(scratch.Root, "pics");
  std::atomic<bool> saving{true};
  std::atomic<int> listings{0};
  std::vector<std::string> told;
  std::thread lister([&] {
    while (saving) {
      const std::vector<std::string> notices = SettleTelling(p);
      told.insert(told.end(), notices.begin(), notices.end());
      ++listings;
    }
  });
  const int saves = 60;
  for (int i = 0; i < saves; ++i)
    SaveSet({{p / "cpc.scr", "scr " + std::to_string(i)}, {p / "cpc.pal", "pal " + std::to_string(i)}});
  saving = false;
  lister.join();
  EXPECT_EQ(told, std::vector<std::string>());
  EXPECT_GT(listings, 0);
  EXPECT_EQ(CpcSet(p), "scr " + std::to_string(saves - 1) + "|pal " + std::to_string(saves - 1) + "|missing|missing|");
  EXPECT_FALSE(HasLeftovers(p));
  EXPECT_TRUE(NoJournals(scratch.Journals));
}

// A save into two folders (the second through a link) killed after its
// first file, then the second folder's path made one that cannot be looked
// at (a loop of links, which no permission lifts, not even the superuser's)
// (G4): the listing of the first settles nothing, tells nothing and keeps
// the journal; once the path leads to the folder again, the set is settled
// whole.
TEST(SaveJournal, AFolderThatCannotBeLookedAtNowLeavesTheJournalForALaterLook) {
  TJournalScratch scratch("kv_journal_unreachable");
  const fs::path p = scratch.Root / "pics", q = scratch.Root / "other", away = scratch.Root / "away";
  ResetCpcFolders(scratch, [&] {
    FreshFolder(scratch.Root, "other");
    PutText(p / "cpc.scr", "old scr");
    PutText(q / "cpc.pal", "old pal");
    fs::create_symlink("../other/cpc.pal", p / "cpc.pal");
  });
  ASSERT_TRUE(SaveCpcKilledAfterPut(p, 0));
  fs::rename(q, away);
  fs::create_symlink("loop", q);
  fs::create_symlink("other", scratch.Root / "loop");
  const auto before = Contents(p);
  EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
  EXPECT_EQ(Contents(p), before);
  EXPECT_FALSE(NoJournals(scratch.Journals));
  fs::remove(q);
  fs::rename(away, q);
  EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
  EXPECT_EQ(Holds(p / "cpc.scr") + "|" + Holds(q / "cpc.pal"), "old scr|old pal");
  EXPECT_FALSE(HasLeftovers(p));
  EXPECT_FALSE(HasLeftovers(q));
  EXPECT_TRUE(NoJournals(scratch.Journals));
}

namespace {

// Puts ACount hidden files of the program's naming that no journal accounts
// for into ADir, numbered from AFirst, and gives their full paths, sorted.
std::vector<std::string> PutUnaccounted(const fs::path& ADir, int ACount, int AFirst = 0) {
  const std::string folder = fs::canonical(ADir).string();
  std::vector<std::string> paths;
  for (int i = AFirst; i < AFirst + ACount; ++i) {
    const std::string name =
        ".kovrel-00000000000000a" + std::to_string(i % 10) + "-" + std::to_string(i) + (i % 2 ? ".bak" : ".tmp");
    PutText(ADir / name, "someone's bytes");
    paths.push_back(folder + "/" + name);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// ANotices are one notice of the hidden files APaths (full, sorted) of the
// folder AFolder: each of the first ten named once, in order, and how many
// more in the folder.
void ExpectOneNoticeNaming(const std::vector<std::string>& ANotices, const std::vector<std::string>& APaths,
                           const std::string& AFolder) {
  ASSERT_EQ(ANotices.size(), 1u);
  const std::string& notice = ANotices[0];
  size_t last = 0;
  for (size_t i = 0; i < APaths.size(); ++i) {
    const size_t at = notice.find(APaths[i]);
    if (i >= 10) {
      EXPECT_EQ(at, std::string::npos) << APaths[i];
      continue;
    }
    ASSERT_NE(at, std::string::npos) << APaths[i] << " in " << notice;
    EXPECT_GE(at, last) << APaths[i] << " out of order in " << notice;
    EXPECT_EQ(notice.find(APaths[i], at + 1), std::string::npos) << APaths[i] << " named twice in " << notice;
    last = at;
  }
  const size_t named = std::min<size_t>(APaths.size(), 10);
  const std::string end = APaths.size() == 1 ? " was left by an interrupted save"
                          : named == APaths.size()
                              ? " were left by interrupted saves"
                              : ", and " + std::to_string(APaths.size() - named) + " more in " + AFolder +
                                    " were left by interrupted saves";
  EXPECT_NE(notice.find(APaths[named - 1] + end), std::string::npos) << notice;
}

}  // namespace

// Hidden files of the program's naming that no journal accounts for, as an
// unpacked archive or a copied folder leaves them (O1): told in one notice of
// bounded length, by their names sorted, ten at most and how many more in
// which folder. They are told once and never touched; hidden files that
// come later are told once too, whatever their times (an unpacked archive
// and a copy keep them).
TEST(SaveJournal, HiddenFilesNoJournalAccountsForAreToldOnceHoweverMany) {
  TJournalScratch scratch("kv_journal_unaccounted");
  for (const int count : {1, 2, 10, 11, 3000}) {
    SCOPED_TRACE(count);
    const fs::path p = FreshFolder(scratch.Root, "pics");
    const std::string folder = fs::canonical(p).string();
    const std::vector<std::string> paths = PutUnaccounted(p, count);
    const auto before = Contents(p);
    const std::vector<std::string> notices = SettleTelling(p);
    ExpectOneNoticeNaming(notices, paths, folder);
    if (count == 2) {
      EXPECT_EQ(notices[0], "The hidden files " + paths[0] + " and " + paths[1] +
                                " were left by interrupted saves that no record of this program accounts for. Each may "
                                "hold the earlier (\".bak\") or the new (\".tmp\") content of a file of its save, and is "
                                "left as it is: renaming it to that file's name gets that content back.");
    }
    if (!notices.empty()) {
      EXPECT_LT(notices[0].size(), 10 * (folder.size() + 40) + 400) << notices[0];
    }
    EXPECT_EQ(Contents(p), before);
    EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
    EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
    std::vector<std::string> later = PutUnaccounted(p, 5, count);
    for (const std::string& one : later)
      fs::last_write_time(one, fs::last_write_time(one) - std::chrono::hours(3 * 24));
    ExpectOneNoticeNaming(SettleTelling(p), later, folder);
    EXPECT_EQ(SettleTelling(p), std::vector<std::string>());
  }
}

// Hidden files no journal accounts for in many folders listed in turn, over
// and over (O1): each folder's are told once. What is remembered of them
// stays bounded: a folder's files that are gone are forgotten when it is
// listed, and past the bound the files of the folders listed longest ago are
// forgotten first.
TEST(SaveJournal, HiddenFilesInManyFoldersAreToldOnceAndWhatIsRememberedStaysBounded) {
  TJournalScratch scratch("kv_journal_many_folders");
  const auto remembered = [&] {
    uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(scratch.Journals)) size += fs::file_size(e.path());
    return size;
  };
  std::vector<fs::path> folders;
  for (int i = 0; i < 70; ++i) {
    folders.push_back(FreshFolder(scratch.Root, "pics" + std::to_string(i)));
    PutUnaccounted(folders.back(), 20);
  }
  for (const int round : {0, 1, 2})
    for (const fs::path& folder : folders)
      EXPECT_EQ(SettleTelling(folder).size(), round == 0 ? 1u : 0u) << folder << ", round " << round;
  EXPECT_GT(remembered(), 0u);
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    EXPECT_EQ(SettleTelling(folder), std::vector<std::string>());
  }
  EXPECT_EQ(remembered(), 0u);
  // 20,000 files in 20 folders, more than are remembered; the first folder
  // listed again half way.
  folders.resize(20);
  for (const fs::path& folder : folders) PutUnaccounted(folder, 1000);
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(SettleTelling(folders[i]).size(), 1u) << folders[i];
    if (i == 10) {
      EXPECT_EQ(SettleTelling(folders[0]), std::vector<std::string>());
    }
  }
  EXPECT_LT(remembered(), uintmax_t(20000 * 17));
  for (const size_t i : {size_t(19), size_t(0)}) EXPECT_EQ(SettleTelling(folders[i]), std::vector<std::string>()) << i;
  EXPECT_EQ(SettleTelling(folders[1]).size(), 1u);
  EXPECT_EQ(SettleTelling(folders[1]), std::vector<std::string>());
}

// A journal cut by a power cut inside its first field, before its first
// flush (J4): it holds no record, and goes at the next listing of any folder;
// one a save is writing (locked), or may be one a save has made and does not
// hold yet (J5: a save is making one), is never touched.
TEST(SaveJournal, AJournalCutInItsFirstFieldGoesUnlessASaveWritesIt) {
  TJournalScratch scratch("kv_journal_cut_header");
  const fs::path unrelated = FreshFolder(scratch.Root, "unrelated");
  const std::string header = "kovrel save journal 4";
  enum TBy { nobody, aSaveWriting, aSaveMaking };
  for (size_t size = 1; size <= header.size(); ++size)
    for (const TBy by : {nobody, aSaveWriting, aSaveMaking}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, held by " + std::to_string(by));
      const fs::path journal = scratch.Journals / "0123456789abcdef.journal";
      PutText(journal, header.substr(0, size));
      const int handle = ::open((by == aSaveMaking ? scratch.Journals : journal).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(handle, 0);
      if (by != nobody) {
        ASSERT_EQ(::flock(handle, by == aSaveMaking ? LOCK_SH : LOCK_EX), 0);
      }
      EXPECT_EQ(SettleTelling(unrelated), std::vector<std::string>());
      EXPECT_EQ(fs::exists(journal), by != nobody);
      ::close(handle);
      fs::remove(journal);
    }
}

// A listing that comes while a save has made its journal and does not hold
// it yet (J5), as long as the save takes there, leaves the journal to the
// save, which goes on with it: killed at any system call after, its set is
// settled whole.
TEST(SaveJournal, AListingWhileASaveMakesItsJournalLeavesItTheJournal) {
  TJournalScratch scratch("kv_journal_made");
  static fs::path listed, journals;
  listed = scratch.Root / "pics";
  journals = scratch.Journals;
  struct TRace {
    TRace() {
      TKvSaveJournal::MadeHook = [] {
        SettleTelling(listed);
        if (NoJournals(journals)) ::_exit(3);  // taken from the save
      };
    }
    ~TRace() { TKvSaveJournal::MadeHook = nullptr; }
  } race;
  std::string old;
  KillCpcSaveAtEverySystemCall(
      scratch, [&] { CpcScenarios(listed)[0].Prepare(), old = CpcSet(listed); },
      [&](int AKill) {
        SCOPED_TRACE("killed at system call " + std::to_string(AKill));
        EXPECT_EQ(SettleTelling(listed), std::vector<std::string>());
        const std::string now = CpcSet(listed);
        EXPECT_TRUE(now == old || now == WholeCpcSets(listed).second) << now;
        EXPECT_FALSE(HasLeftovers(listed));
        EXPECT_TRUE(NoJournals(scratch.Journals));
      });
}
