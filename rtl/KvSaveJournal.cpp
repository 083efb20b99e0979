#include "rtl/KvSaveJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <random>
#include <utility>

namespace {

std::optional<std::string>& OverriddenJournalFolder() {
  static std::optional<std::string> folder;
  return folder;
}

// Every file a save leaves beside its targets starts so.
constexpr char KLeftoverPrefix[] = ".kovrel-";
constexpr char KJournalExtension[] = ".journal";
// The first field of every journal: what it is, and the form of its records.
constexpr char KJournalHeader[] = "kovrel save journal 1";
// The journal of a save is never larger than this.
constexpr int64_t KMaxJournalSize = 1 << 20;

// Opens that neither follow a link nor wait on a pipe or a device.
constexpr int KNoFollowNoWait = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int KFolderOpen = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

std::string Hex64(uint64_t AValue) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(AValue));
  return text;
}

// A name no other save uses, in this process or any other (a forked child
// included, so the process id is taken each time).
std::string NewSetId() {
  static const uint64_t seed = [] {
    uint64_t s = 0;
    try {
      std::random_device device;
      s = (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
      s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return s;
  }();
  static std::atomic<uint64_t> counter{0};
  return Hex64(seed ^ (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull));
}

}  // namespace

bool WriteAll(int AHandle, const void* AData, size_t ACount) {
  const char* bytes = static_cast<const char*>(AData);
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::write(AHandle, bytes + done, std::min<size_t>(ACount - done, 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool IsPlainName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos &&
         AName.find('\0') == std::string::npos;
}

bool HasExtension(const std::string& AName, const char* AExtension) {
  const size_t extension = std::strlen(AExtension);
  return AName.size() > extension && AName.compare(AName.size() - extension, std::string::npos, AExtension) == 0;
}

bool IsLeftoverName(const std::string& AName, const char* AExtension) {
  return IsPlainName(AName) && AName.rfind(KLeftoverPrefix, 0) == 0 && HasExtension(AName, AExtension);
}

// Whether AName of the folder AFolder is still the file open as AHandle.
bool StillNamed(int AFolder, const std::string& AName, int AHandle) {
  struct stat named {}, open {};
  return ::fstatat(AFolder, AName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(AHandle, &open) == 0 &&
         TKvFileIdentity::Of(named).SameFile(TKvFileIdentity::Of(open));
}

// The journal folder ------------------------------------------------------

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(1 << 14, '\0');
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

std::string JournalFolderPath() {
  if (OverriddenJournalFolder()) return *OverriddenJournalFolder();
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return std::string(state) + "/kovrel";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/state/kovrel";
}

// Makes the folder APath and every missing one above it, each private.
void MakeFolders(const std::string& APath) {
  for (size_t slash = APath.find('/', 1);; slash = APath.find('/', slash + 1)) {
    ::mkdir(APath.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

// A handle to the journal folder, made when missing and ACreate; -1 when
// there is none, or it is not a folder of this user closed to everyone else.
int OpenJournalFolder(bool ACreate) {
  const std::string path = JournalFolderPath();
  if (path.empty()) return -1;
  int handle = ::open(path.c_str(), KFolderOpen);
  if (handle < 0 && errno == ENOENT && ACreate) {
    MakeFolders(path);
    handle = ::open(path.c_str(), KFolderOpen);
  }
  if (handle < 0) return -1;
  struct stat st {};
  if (::fstat(handle, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

// Records ------------------------------------------------------------------
//
// A journal is a list of fields, each ending with a NUL (no file name holds
// one), numbers in decimal. After the header come the records:
//   F path device inode            a folder the save writes in, by index
//   T folder target temp backup    a file of the save, by index
//   W item <identity>              its temporary, written whole
//   O item <identity>              its target before the save
//   N item                         no target before the save
//   I item <identity>              the target (before) is written in place
//   K item <identity>              in place: the backup holds the old content
//   R item <identity>              in place: the target holds the new content
//   D                              from here on the save is finished
//   U                              the save is undone after all
// where <identity> is device, inode, kind, size, seconds and nanoseconds.

std::string Field(const std::string& AText) { return AText + '\0'; }

std::string Field(uint64_t AValue) { return Field(std::to_string(AValue)); }

std::string Fields(const TKvFileIdentity& AFile) {
  return Field(AFile.Device) + Field(AFile.Inode) + Field(AFile.Kind) + Field(std::to_string(AFile.Size)) +
         Field(std::to_string(AFile.Seconds)) + Field(std::to_string(AFile.Nanoseconds));
}

// What a journal file holds.
struct TJournalContent {
  struct TFolder {
    std::string Path;
    TKvFileIdentity Identity;
  };
  std::vector<TFolder> Folders;
  std::vector<TKvSaveItem> Items;
  bool Finish = false;
};

class TFieldReader {
public:
  explicit TFieldReader(const std::string& ABytes) : FBytes(ABytes) {}

  bool Text(std::string& AText) {
    const size_t nul = FBytes.find('\0', FPos);
    if (nul == std::string::npos) return false;
    AText = FBytes.substr(FPos, nul - FPos);
    FPos = nul + 1;
    return true;
  }

  template <typename T>
  bool Number(T& AValue) {
    std::string text;
    if (!Text(text) || text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), AValue);
    return error == std::errc() && end == text.data() + text.size();
  }

  bool Identity(TKvFileIdentity& AFile) {
    return Number(AFile.Device) && Number(AFile.Inode) && Number(AFile.Kind) && Number(AFile.Size) &&
           Number(AFile.Seconds) && Number(AFile.Nanoseconds);
  }

  bool Item(const TJournalContent& AContent, size_t& AIndex) {
    return Number(AIndex) && AIndex < AContent.Items.size();
  }

private:
  const std::string& FBytes;
  size_t FPos = 0;
};

// Reads one record into AContent; false at the end or at a record cut short.
bool ReadRecord(TFieldReader& AReader, TJournalContent& AContent) {
  std::string tag;
  if (!AReader.Text(tag)) return false;
  if (tag == "F") {
    TJournalContent::TFolder folder;
    if (!AReader.Text(folder.Path) || folder.Path.empty() || folder.Path[0] != '/' ||
        !AReader.Number(folder.Identity.Device) || !AReader.Number(folder.Identity.Inode))
      return false;
    AContent.Folders.push_back(folder);
    return true;
  }
  if (tag == "T") {
    TKvSaveItem item;
    if (!AReader.Number(item.Folder) || item.Folder >= AContent.Folders.size() || !AReader.Text(item.Target) ||
        !AReader.Text(item.Temp) || !AReader.Text(item.Backup) || !IsPlainName(item.Target) ||
        !IsLeftoverName(item.Temp, ".tmp") || !IsLeftoverName(item.Backup, ".bak"))
      return false;
    AContent.Items.push_back(item);
    return true;
  }
  if (tag == "D" || tag == "U") {
    AContent.Finish = tag == "D";
    return true;
  }
  size_t index = 0;
  if (tag.size() != 1 || std::strchr("WONIKR", tag[0]) == nullptr || !AReader.Item(AContent, index)) return false;
  TKvSaveItem& item = AContent.Items[index];
  if (tag == "N") {
    item.New = true;
    return true;
  }
  TKvFileIdentity file;
  if (!AReader.Identity(file)) return false;
  switch (tag[0]) {
    case 'W': item.Written = file; break;
    case 'O': item.Old = file; break;
    case 'I':
      item.Old = file;
      item.InPlace = true;
      break;
    case 'K': item.BackupKept = file; break;
    default: item.Rewritten = file; break;
  }
  return true;
}

// False when ABytes is not a journal of this program.
bool ParseJournal(const std::string& ABytes, TJournalContent& AContent) {
  TFieldReader reader(ABytes);
  std::string header;
  if (!reader.Text(header) || header != KJournalHeader) return false;
  while (ReadRecord(reader, AContent)) {
  }
  return true;
}

// Settling -----------------------------------------------------------------

// What a name of a save's folder holds as settling sees it: nothing, or a
// file of known identity, or (when it cannot be told, or settling will have
// written into it) a file known only by which one it is.
struct TEntry {
  bool Exists = false;
  bool Exact = false;
  bool Planned = false;  // a step of the plan changes it: the disk does not show it yet
  TKvFileIdentity Identity;

  bool Is(const std::optional<TKvFileIdentity>& AFile) const {
    return Exists && Exact && AFile && Identity == *AFile;
  }
};

enum class TStepKind { Unlink, Rename, CopyIn };

struct TStep {
  TStepKind Kind;
  size_t Folder;
  std::string From;
  std::string To;
  TEntry FromWas;  // the file moved or copied, when the plan found it
  TEntry ToWas;    // what the name it goes to held then
};

// The steps that settle a save, each with what it expects to find, made
// before any is taken: a save that cannot be settled whole is not touched.
class TSettlePlan {
public:
  explicit TSettlePlan(const std::vector<int>& AFolders) : FFolders(AFolders) {}

  const TEntry& At(size_t AFolder, const std::string& AName);
  int Folder(size_t AFolder) const { return FFolders[AFolder]; }
  void Unlink(size_t AFolder, const std::string& AName);
  void Rename(size_t AFolder, const std::string& AFrom, const std::string& ATo);
  void CopyIn(size_t AFolder, const std::string& AFrom, const std::string& ATo);
  // Takes the steps, each only while its files are still as planned.
  bool Run() const;

private:
  bool Still(int AFolder, const std::string& AName, const TEntry& AWas) const;

  std::vector<int> FFolders;
  std::map<std::pair<size_t, std::string>, TEntry> FEntries;
  std::vector<TStep> FSteps;
};

const TEntry& TSettlePlan::At(size_t AFolder, const std::string& AName) {
  const auto [it, added] = FEntries.try_emplace({AFolder, AName});
  if (added) {
    struct stat st {};
    if (::fstatat(FFolders[AFolder], AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      it->second.Exists = it->second.Exact = true;
      it->second.Identity = TKvFileIdentity::Of(st);
    } else {
      // A name that cannot be looked at is taken as a file of no known kind.
      it->second.Exists = errno != ENOENT;
    }
  }
  return it->second;
}

void TSettlePlan::Unlink(size_t AFolder, const std::string& AName) {
  FSteps.push_back({TStepKind::Unlink, AFolder, std::string(), AName, TEntry(), At(AFolder, AName)});
  TEntry& gone = FEntries[{AFolder, AName}];
  gone = TEntry();
  gone.Planned = true;
}

void TSettlePlan::Rename(size_t AFolder, const std::string& AFrom, const std::string& ATo) {
  const TEntry from = At(AFolder, AFrom);
  FSteps.push_back({TStepKind::Rename, AFolder, AFrom, ATo, from, At(AFolder, ATo)});
  TEntry& moved = FEntries[{AFolder, ATo}];
  moved = from;
  moved.Planned = true;
  TEntry& gone = FEntries[{AFolder, AFrom}];
  gone = TEntry();
  gone.Planned = true;
}

void TSettlePlan::CopyIn(size_t AFolder, const std::string& AFrom, const std::string& ATo) {
  FSteps.push_back({TStepKind::CopyIn, AFolder, AFrom, ATo, At(AFolder, AFrom), At(AFolder, ATo)});
  TEntry& written = FEntries[{AFolder, ATo}];
  written.Exact = false;
  written.Planned = true;
}

bool TSettlePlan::Still(int AFolder, const std::string& AName, const TEntry& AWas) const {
  struct stat st {};
  if (::fstatat(AFolder, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return !AWas.Exists && errno == ENOENT;
  const TKvFileIdentity now = TKvFileIdentity::Of(st);
  return AWas.Exists && (AWas.Exact ? now == AWas.Identity : now.SameFile(AWas.Identity));
}

bool TSettlePlan::Run() const {
  for (const TStep& step : FSteps) {
    const int folder = FFolders[step.Folder];
    switch (step.Kind) {
      case TStepKind::Unlink:
        if (!Still(folder, step.To, step.ToWas) || (::unlinkat(folder, step.To.c_str(), 0) != 0 && errno != ENOENT))
          return false;
        break;
      case TStepKind::Rename:
        if (!Still(folder, step.From, step.FromWas) || !Still(folder, step.To, step.ToWas) ||
            ::renameat(folder, step.From.c_str(), folder, step.To.c_str()) != 0)
          return false;
        break;
      case TStepKind::CopyIn: {
        TKvFileIdentity written;
        if (!CopyFileAt(folder, step.From, step.FromWas.Identity, step.To, &step.ToWas.Identity, written))
          return false;
        break;
      }
    }
  }
  return true;
}

// AName of AFolder open for reading when it is a regular file, else -1.
int OpenRegular(int AFolder, const std::string& AName) {
  const int handle = ::openat(AFolder, AName.c_str(), O_RDONLY | KNoFollowNoWait);
  if (handle < 0) return -1;
  struct stat st {};
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(handle);
    return -1;
  }
  return handle;
}

// Reads up to ACount bytes (fewer only at the end); -1 on an error.
ssize_t ReadUpTo(int AHandle, char* ABuffer, size_t ACount) {
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::read(AHandle, ABuffer + done, ACount - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Whether the bytes of the regular file APart are the first bytes of the
// regular file AWhole (all of them when AAll).
bool StartsWith(int AFolder, const std::string& AWhole, const std::string& APart, bool AAll) {
  const int whole = OpenRegular(AFolder, AWhole);
  const int part = OpenRegular(AFolder, APart);
  bool same = whole >= 0 && part >= 0;
  static constexpr size_t KChunk = 1 << 16;
  std::vector<char> a(same ? KChunk : 0), b(same ? KChunk : 0);
  while (same) {
    const ssize_t n = ReadUpTo(part, a.data(), KChunk);
    const ssize_t m = n < 0 ? -1 : ReadUpTo(whole, b.data(), static_cast<size_t>(n));
    same = n >= 0 && m == n && std::equal(a.begin(), a.begin() + n, b.begin());
    if (n < static_cast<ssize_t>(KChunk)) break;
  }
  if (same && AAll) same = ReadUpTo(whole, b.data(), 1) == 0;
  if (whole >= 0) ::close(whole);
  if (part >= 0) ::close(part);
  return same;
}

// Whether an "in place" target holds what the save left there: its old
// content (the whole backup's) or the new content, whole or the first part
// of it (the save writes it from the start). Only the file itself counts,
// and the content is read only where the plan changes nothing first.
enum class TInPlace { Old, New, Foreign };

TInPlace InPlaceState(TSettlePlan& APlan, const TKvSaveItem& AItem) {
  const TEntry& target = APlan.At(AItem.Folder, AItem.Target);
  if (!target.Exists || !target.Exact || target.Planned || target.Identity.Kind != S_IFREG || !AItem.Old ||
      !target.Identity.SameFile(*AItem.Old))
    return TInPlace::Foreign;
  if (target.Is(AItem.Rewritten)) return TInPlace::New;
  const int folder = APlan.Folder(AItem.Folder);
  const TEntry& backup = APlan.At(AItem.Folder, AItem.Backup);
  if (backup.Is(AItem.BackupKept) && !backup.Planned && StartsWith(folder, AItem.Target, AItem.Backup, true))
    return TInPlace::Old;
  const TEntry& temp = APlan.At(AItem.Folder, AItem.Temp);
  if (temp.Is(AItem.Written) && !temp.Planned && StartsWith(folder, AItem.Temp, AItem.Target, false))
    return TInPlace::New;
  return TInPlace::Foreign;
}

// Removes a temporary or backup name of the save (only that name goes).
bool PlanRemove(TSettlePlan& APlan, size_t AFolder, const std::string& AName) {
  const TEntry& entry = APlan.At(AFolder, AName);
  if (!entry.Exists) return true;
  if (!entry.Exact || entry.Identity.Kind == S_IFDIR) return false;
  APlan.Unlink(AFolder, AName);
  return true;
}

// Puts back what an item replaced; false when a file it would act on is
// not what the save left.
bool PlanUndo(TSettlePlan& APlan, const TKvSaveItem& AItem) {
  const size_t folder = AItem.Folder;
  if (AItem.InPlace) {
    // Nothing is written into the target before its whole old content is kept.
    if (AItem.BackupKept) {
      const TInPlace state = InPlaceState(APlan, AItem);
      if (state == TInPlace::Foreign) return false;
      // The old content comes back only from the very copy the save kept:
      // a target rewritten whole tells nothing of what the backup holds now.
      if (state == TInPlace::New) {
        const TEntry& backup = APlan.At(folder, AItem.Backup);
        if (!backup.Is(AItem.BackupKept) || backup.Planned) return false;
        APlan.CopyIn(folder, AItem.Backup, AItem.Target);
      }
    }
    return PlanRemove(APlan, folder, AItem.Temp) && PlanRemove(APlan, folder, AItem.Backup);
  }
  const TEntry temp = APlan.At(folder, AItem.Temp);
  const TEntry target = APlan.At(folder, AItem.Target);
  const TEntry backup = APlan.At(folder, AItem.Backup);
  if (temp.Exists || !AItem.Written) {
    // Not put in place: the target is untouched, or was just moved aside.
    if (!PlanRemove(APlan, folder, AItem.Temp)) return false;
    if (!backup.Exists) return true;
    if (!backup.Is(AItem.Old) || target.Exists) return false;
    APlan.Rename(folder, AItem.Backup, AItem.Target);
    return true;
  }
  if (!target.Is(AItem.Written)) return false;
  if (AItem.New) {
    APlan.Unlink(folder, AItem.Target);
    return true;
  }
  if (!backup.Is(AItem.Old)) return false;
  APlan.Rename(folder, AItem.Backup, AItem.Target);
  return true;
}

// Puts an item's new file in place and drops the old one; false when a file
// it would act on is not what the save left.
bool PlanFinish(TSettlePlan& APlan, const TKvSaveItem& AItem) {
  const size_t folder = AItem.Folder;
  const TEntry temp = APlan.At(folder, AItem.Temp);
  if (AItem.InPlace) {
    if (!AItem.Rewritten) {
      if (!AItem.BackupKept || !temp.Is(AItem.Written) || InPlaceState(APlan, AItem) == TInPlace::Foreign)
        return false;
      APlan.CopyIn(folder, AItem.Temp, AItem.Target);
    }
    return PlanRemove(APlan, folder, AItem.Temp) && PlanRemove(APlan, folder, AItem.Backup);
  }
  const TEntry backup = APlan.At(folder, AItem.Backup);
  if (temp.Exists) {
    if (!temp.Is(AItem.Written)) return false;
    const TEntry target = APlan.At(folder, AItem.Target);
    const bool free = AItem.New ? !target.Exists
                                : target.Is(AItem.Old) ? !backup.Exists : !target.Exists && backup.Is(AItem.Old);
    if (!free) return false;
    APlan.Rename(folder, AItem.Temp, AItem.Target);
  }
  if (!backup.Exists) return true;
  if (!backup.Is(AItem.Old)) return false;
  APlan.Unlink(folder, AItem.Backup);
  return true;
}

// Finishes or undoes the items (undoing in reverse order, so a target named
// twice gets its first content back last) in the folders open as AFolders.
bool SettleItems(const std::vector<TKvSaveItem>& AItems, const std::vector<int>& AFolders, bool AFinish) {
  TSettlePlan plan(AFolders);
  if (AFinish) {
    for (const TKvSaveItem& item : AItems)
      if (!PlanFinish(plan, item)) return false;
  } else {
    for (auto it = AItems.rbegin(); it != AItems.rend(); ++it)
      if (!PlanUndo(plan, *it)) return false;
  }
  const bool done = plan.Run();
  for (const int folder : AFolders) ::fsync(folder);
  return done;
}

void CloseAll(const std::vector<int>& AHandles) {
  for (const int handle : AHandles)
    if (handle >= 0) ::close(handle);
}

// Reads the journal open as AHandle (of this user, and not too large);
// false when it cannot. AEmpty tells a journal of a save that wrote nothing:
// the file is empty, or names no folder.
bool ReadJournal(int AHandle, TJournalContent& AContent, bool& AEmpty) {
  struct stat st {};
  if (::fstat(AHandle, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > KMaxJournalSize)
    return false;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (::pread(AHandle, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
  AContent = TJournalContent();
  AEmpty = bytes.empty() || (ParseJournal(bytes, AContent) && AContent.Folders.empty());
  return true;
}

bool ListsFolder(const TJournalContent& AContent, const TKvFileIdentity& AFolder) {
  return std::any_of(AContent.Folders.begin(), AContent.Folders.end(),
                     [&](const TJournalContent::TFolder& AOne) { return AOne.Identity.SameFile(AFolder); });
}

// Settles the journal AName of the journal folder when it lists the folder
// AFolder and no one holds it, in every folder it lists, and removes it once
// settled. A journal of a save that wrote nothing goes. Only such journals
// are locked, so settling one folder never keeps another's from its journals.
void SettleJournal(int AJournals, const std::string& AName, const TKvFileIdentity& AFolder) {
  const int handle = ::openat(AJournals, AName.c_str(), O_RDONLY | KNoFollowNoWait);
  if (handle < 0) return;
  TJournalContent content;
  bool empty = false;
  // Read again under the lock: the first look may have caught a save half way.
  if (ReadJournal(handle, content, empty) && (empty || ListsFolder(content, AFolder)) &&
      ::flock(handle, LOCK_EX | LOCK_NB) == 0 && StillNamed(AJournals, AName, handle) &&
      ReadJournal(handle, content, empty)) {
    if (empty) {
      ::unlinkat(AJournals, AName.c_str(), 0);
    } else if (ListsFolder(content, AFolder)) {
      // Each folder is opened by its path and taken only when it is the very
      // folder the save wrote in; the save is settled in all of them or none.
      std::vector<int> folders;
      bool all = true;
      for (const TJournalContent::TFolder& one : content.Folders) {
        const int folder = ::open(one.Path.c_str(), KFolderOpen);
        struct stat at {};
        folders.push_back(folder);
        all = all && folder >= 0 && ::fstat(folder, &at) == 0 && TKvFileIdentity::Of(at).SameFile(one.Identity);
      }
      if (all && SettleItems(content.Items, folders, content.Finish)) ::unlinkat(AJournals, AName.c_str(), 0);
      CloseAll(folders);
    }
  }
  ::close(handle);
}

// Settles the interrupted saves that wrote in the folder AFolder.
void SettleFolder(const TKvFileIdentity& AFolder) {
  const int journals = OpenJournalFolder(false);
  if (journals < 0) return;
  std::vector<std::string> names;
  const int listing = ::openat(journals, ".", KFolderOpen);
  if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
    while (const dirent* entry = ::readdir(dir))
      if (IsPlainName(entry->d_name) && HasExtension(entry->d_name, KJournalExtension)) names.push_back(entry->d_name);
    ::closedir(dir);
  } else if (listing >= 0) {
    ::close(listing);
  }
  for (const std::string& name : names) SettleJournal(journals, name, AFolder);
  ::close(journals);
}

}  // namespace

TKvFileIdentity TKvFileIdentity::Of(const struct stat& AStat) {
  TKvFileIdentity file;
  file.Device = static_cast<uint64_t>(AStat.st_dev);
  file.Inode = static_cast<uint64_t>(AStat.st_ino);
  file.Kind = static_cast<uint32_t>(AStat.st_mode & S_IFMT);
  file.Size = static_cast<int64_t>(AStat.st_size);
  file.Seconds = static_cast<int64_t>(AStat.st_mtim.tv_sec);
  file.Nanoseconds = static_cast<int64_t>(AStat.st_mtim.tv_nsec);
  return file;
}

bool CopyFileAt(int AFolder, const std::string& AFrom, const TKvFileIdentity& AFromFile, const std::string& ATo,
                const TKvFileIdentity* AIntoFile, TKvFileIdentity& AResult) {
  const int in = ::openat(AFolder, AFrom.c_str(), O_RDONLY | KNoFollowNoWait);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || TKvFileIdentity::Of(st) != AFromFile || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EAGAIN;  // changed meanwhile
    return false;
  }
  const int out = AIntoFile ? ::openat(AFolder, ATo.c_str(), O_WRONLY | KNoFollowNoWait)
                            : ::openat(AFolder, ATo.c_str(), O_WRONLY | O_CREAT | O_EXCL | KNoFollowNoWait, 0600);
  int err = out < 0 ? errno : 0;
  // Only the file itself is written, and only while it is a regular one:
  // the check comes before anything is cut.
  if (err == 0 && (::fstat(out, &st) != 0 || !S_ISREG(st.st_mode) ||
                   (AIntoFile && !TKvFileIdentity::Of(st).SameFile(*AIntoFile))))
    err = EAGAIN;
  if (err == 0 && AIntoFile && ::ftruncate(out, 0) != 0) err = errno;
  std::vector<char> buffer(err == 0 ? 1 << 16 : 0);
  while (err == 0) {
    const ssize_t n = ReadUpTo(in, buffer.data(), buffer.size());
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) err = errno;
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (err == 0 && ::fstat(out, &st) != 0) err = errno;
  if (err == 0) AResult = TKvFileIdentity::Of(st);
  if (out >= 0 && ::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  errno = err;
  return err == 0;
}

// TKvSaveJournal -----------------------------------------------------------

TKvSaveJournal::~TKvSaveJournal() { Close(false); }

bool TKvSaveJournal::Start() {
  FStarted = true;
  FSetId = NewSetId();
  FStateFolder = OpenJournalFolder(true);
  if (FStateFolder < 0) return false;
  for (int attempt = 0; attempt < 16; ++attempt, FSetId = NewSetId()) {
    const std::string name = FSetId + KJournalExtension;
    const int handle =
        ::openat(FStateFolder, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0 && errno == EEXIST) continue;
    if (handle < 0) break;
    // Someone settling may find the new journal empty and remove it before
    // this takes the lock; it is then made again.
    const std::string header = Field(KJournalHeader);
    const bool mine = ::flock(handle, LOCK_EX) == 0 && StillNamed(FStateFolder, name, handle);
    if (mine && WriteAll(handle, header.data(), header.size())) {
      FFile = handle;
      FName = name;
      return true;
    }
    if (mine) ::unlinkat(FStateFolder, name.c_str(), 0);
    ::close(handle);
    if (mine) break;
  }
  ::close(FStateFolder);
  FStateFolder = -1;
  return false;
}

bool TKvSaveJournal::Append(const std::string& ARecord) {
  return FFile < 0 || WriteAll(FFile, ARecord.data(), ARecord.size());
}

int TKvSaveJournal::AddFolder(const std::string& APath) {
  const std::string path = APath.empty() ? std::string(".") : APath;
  const int handle = ::open(path.c_str(), KFolderOpen);
  if (handle < 0) return -1;
  struct stat st {};
  if (::fstat(handle, &st) != 0) {
    const int err = errno;
    ::close(handle);
    errno = err;
    return -1;
  }
  const TKvFileIdentity folder = TKvFileIdentity::Of(st);
  for (size_t i = 0; i < FFolders.size(); ++i)
    if (FFolders[i].Identity.SameFile(folder)) {
      ::close(handle);
      return static_cast<int>(i);
    }
  // An interrupted save that wrote here is settled first, so this one finds
  // its files whole.
  SettleFolder(folder);
  if (!FStarted) Start();
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    const int err = errno;
    ::close(handle);
    errno = err;
    return -1;
  }
  TFolder added{real, folder, handle};
  std::free(real);
  FFolders.push_back(added);
  if (!Append(Field("F") + Field(added.Path) + Field(folder.Device) + Field(folder.Inode))) return -1;
  return static_cast<int>(FFolders.size() - 1);
}

bool TKvSaveJournal::AddItem(size_t AFolder, const std::string& ATarget) {
  const std::string stem = KLeftoverPrefix + FSetId + "-" + std::to_string(FItems.size());
  TKvSaveItem item;
  item.Folder = AFolder;
  item.Target = ATarget;
  item.Temp = stem + ".tmp";
  item.Backup = stem + ".bak";
  FItems.push_back(item);
  return Append(Field("T") + Field(AFolder) + Field(item.Target) + Field(item.Temp) + Field(item.Backup));
}

bool TKvSaveJournal::RecordWritten(size_t AItem, const TKvFileIdentity& ATemp) {
  FItems[AItem].Written = ATemp;
  return Append(Field("W") + Field(AItem) + Fields(ATemp));
}

bool TKvSaveJournal::RecordOld(size_t AItem, const TKvFileIdentity& ATarget) {
  FItems[AItem].Old = ATarget;
  return Append(Field("O") + Field(AItem) + Fields(ATarget));
}

bool TKvSaveJournal::RecordNew(size_t AItem) {
  FItems[AItem].New = true;
  return Append(Field("N") + Field(AItem));
}

bool TKvSaveJournal::RecordInPlace(size_t AItem, const TKvFileIdentity& ATarget) {
  FItems[AItem].Old = ATarget;
  FItems[AItem].InPlace = true;
  return Append(Field("I") + Field(AItem) + Fields(ATarget));
}

bool TKvSaveJournal::RecordBackupKept(size_t AItem, const TKvFileIdentity& ABackup) {
  FItems[AItem].BackupKept = ABackup;
  return Append(Field("K") + Field(AItem) + Fields(ABackup)) && (FFile < 0 || ::fsync(FFile) == 0);
}

bool TKvSaveJournal::RecordRewritten(size_t AItem, const TKvFileIdentity& ATarget) {
  FItems[AItem].Rewritten = ATarget;
  return Append(Field("R") + Field(AItem) + Fields(ATarget));
}

bool TKvSaveJournal::RecordFinish() { return Append(Field("D")); }

bool TKvSaveJournal::RecordUndo() { return Append(Field("U")); }

void TKvSaveJournal::Sync() {
  if (FFile >= 0) ::fsync(FFile);
}

void TKvSaveJournal::SyncFolders() {
  for (const TFolder& folder : FFolders) ::fsync(folder.Handle);
}

bool TKvSaveJournal::Undo() {
  std::vector<int> folders;
  for (const TFolder& folder : FFolders) folders.push_back(folder.Handle);
  return SettleItems(FItems, folders, false);
}

void TKvSaveJournal::Close(bool ADone) {
  for (const TFolder& folder : FFolders) ::close(folder.Handle);
  FFolders.clear();
  FItems.clear();
  if (FFile >= 0) {
    if (ADone) ::unlinkat(FStateFolder, FName.c_str(), 0);
    ::close(FFile);
    FFile = -1;
  }
  if (FStateFolder >= 0) ::close(FStateFolder);
  FStateFolder = -1;
  FName.clear();
  FSetId.clear();
  FStarted = false;
}

// ---------------------------------------------------------------------------

void SettleInterruptedSaves(const std::string& AFolder) {
  const int handle = ::open(AFolder.empty() ? "." : AFolder.c_str(), KFolderOpen);
  if (handle < 0) return;
  struct stat st {};
  const bool known = ::fstat(handle, &st) == 0;
  ::close(handle);
  if (known) SettleFolder(TKvFileIdentity::Of(st));
}

TKvSaveJournalFolderOverride::TKvSaveJournalFolderOverride(const std::string& AFolder)
    : FSaved(OverriddenJournalFolder()) {
  OverriddenJournalFolder() = AFolder;
}

TKvSaveJournalFolderOverride::~TKvSaveJournalFolderOverride() { OverriddenJournalFolder() = FSaved; }
