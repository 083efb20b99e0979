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
#include <functional>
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
// Journals of the earlier forms (the first without the other names of a
// target written in place, the second without what the files hold) are
// still read; one of this form is refused by the versions that knew only the
// earlier ones, which would stop reading at a record they do not know.
constexpr char KJournalHeader[] = "kovrel save journal 3";
constexpr const char* KJournalHeaders[] = {"kovrel save journal 1", "kovrel save journal 2", KJournalHeader};
// The first form that records what the files hold.
constexpr int KContentVersion = 3;
// No more of a target's other names are recorded: the journal stays small.
constexpr size_t KMaxLinks = 256;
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
//   H item <content>               what its temporary is to hold
//   W item <identity>              its temporary, written whole
//   G item <content>               what its target held before the save
//   O item <identity>              its target before the save
//   N item                         no target before the save
//   I item <identity>              the target (before) is written in place
//   L item name                    in place: another name of that file in its folder
//   K item <identity>              in place: the backup holds the old content
//   R item <identity>              in place: the target holds the new content
//   D                              from here on the save is finished
//   U                              the save is undone after all
// where <identity> is device, inode, kind, size, seconds and nanoseconds,
// and <content> the size and the SHA-256 digest in hexadecimal digits. What a
// file holds is recorded before the step that makes or moves it.

std::string Field(const std::string& AText) { return AText + '\0'; }

std::string Field(uint64_t AValue) { return Field(std::to_string(AValue)); }

std::string Fields(const TKvFileIdentity& AFile) {
  return Field(AFile.Device) + Field(AFile.Inode) + Field(AFile.Kind) + Field(std::to_string(AFile.Size)) +
         Field(std::to_string(AFile.Seconds)) + Field(std::to_string(AFile.Nanoseconds));
}

std::string Fields(const TKvFileContent& AContent) {
  return Field(std::to_string(AContent.Size)) + Field(KvDigestText(AContent.Digest));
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
  int Version = 0;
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

  bool Content(TKvFileContent& AContent) {
    std::string digest;
    return Number(AContent.Size) && AContent.Size >= 0 && Text(digest) && KvDigestFromText(digest, AContent.Digest);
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
  if (tag.size() != 1 || std::strchr("WONIKRLHG", tag[0]) == nullptr || !AReader.Item(AContent, index)) return false;
  TKvSaveItem& item = AContent.Items[index];
  if (tag == "H" || tag == "G") {
    TKvFileContent content;
    if (!AReader.Content(content)) return false;
    (tag == "H" ? item.NewContent : item.OldContent) = content;
    return true;
  }
  if (tag == "N") {
    item.New = true;
    return true;
  }
  if (tag == "L") {
    std::string name;
    if (!AReader.Text(name) || !IsPlainName(name) || item.Links.size() >= KMaxLinks) return false;
    item.Links.push_back(name);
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
  if (!reader.Text(header)) return false;
  const auto known = std::find(std::begin(KJournalHeaders), std::end(KJournalHeaders), header);
  if (known == std::end(KJournalHeaders)) return false;
  AContent.Version = static_cast<int>(known - std::begin(KJournalHeaders)) + 1;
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
  // Whether what it holds is known (a name that cannot be looked at is not).
  bool Known() const { return !Exists || Exact; }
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
// before any is taken. In a folder that is not the one the save wrote in but
// a copy of it (ByContent), a file is the save's only while it holds the
// very bytes the journal recorded for it.
class TSettlePlan {
public:
  TSettlePlan(const std::vector<int>& AFolders, const std::vector<bool>& AByContent)
      : FFolders(AFolders), FByContent(AByContent) {}

  const TEntry& At(size_t AFolder, const std::string& AName);
  int Folder(size_t AFolder) const { return FFolders[AFolder]; }
  bool ByContent(size_t AFolder) const { return FByContent[AFolder]; }
  // Whether AEntry, found at AName, is the file a step of the save left
  // (AFile, recorded when the step was taken), holding AContent.
  bool Holds(size_t AFolder, const std::string& AName, const TEntry& AEntry, const std::optional<TKvFileIdentity>& AFile,
             const std::optional<TKvFileContent>& AContent);
  // Whether a temporary or a backup is what the save left there: with a
  // record of it (ARecorded), exactly that file; without one, the start of a
  // copy the save was making (anything but a folder; by content, a regular
  // file no longer than AContent).
  bool IsOurs(size_t AFolder, const std::string& AName, const TEntry& AEntry,
              const std::optional<TKvFileIdentity>& ARecorded, const std::optional<TKvFileContent>& AContent);
  void Unlink(size_t AFolder, const std::string& AName);
  void Rename(size_t AFolder, const std::string& AFrom, const std::string& ATo);
  void CopyIn(size_t AFolder, const std::string& AFrom, const std::string& ATo);
  // Takes the steps, each only while its files are still as planned.
  bool Run() const;

private:
  bool Still(int AFolder, const std::string& AName, const TEntry& AWas) const;

  std::vector<int> FFolders;
  std::vector<bool> FByContent;
  std::map<std::pair<size_t, std::string>, TEntry> FEntries;
  std::map<std::pair<size_t, std::string>, std::optional<TKvFileContent>> FContents;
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

// A regular file of a save's folder open for reading, while it is a given
// file; closed when this goes.
class TOpenFile {
public:
  TOpenFile() = default;
  // AName of AFolder, when it is exactly AFile (or, with ASameFileOnly, the
  // same file whatever it holds now).
  TOpenFile(int AFolder, const std::string& AName, const TKvFileIdentity& AFile, bool ASameFileOnly) {
    FHandle = OpenRegular(AFolder, AName);
    struct stat st {};
    if (FHandle >= 0 && ::fstat(FHandle, &st) == 0) {
      const TKvFileIdentity now = TKvFileIdentity::Of(st);
      if (ASameFileOnly ? now.SameFile(AFile) : now == AFile) {
        Identity = now;
        return;
      }
    }
    Close();
  }
  ~TOpenFile() { Close(); }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  bool Open() const { return FHandle >= 0; }
  int64_t Size() const { return Identity.Size; }
  // Reads ACount bytes at AOffset; false when they cannot all be read.
  bool ReadAt(int64_t AOffset, char* ABuffer, size_t ACount) const {
    size_t done = 0;
    while (done < ACount) {
      const ssize_t n = ::pread(FHandle, ABuffer + done, ACount - done, static_cast<off_t>(AOffset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  TKvFileIdentity Identity;

private:
  void Close() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
  }
  int FHandle = -1;
};

// What a file written in place holds, as its old content (the backup's) and
// its new content (the temporary's) tell: the one or the other whole, or a
// copy of either cut short. Every write into it (the save's and settling's)
// goes from the first byte on and cuts to length last, so a copy cut short
// leaves each byte the old or the new one, and a length between theirs. A
// file emptied, shortened or edited since is none of these: the user's.
struct TInPlaceContent {
  bool Old = false;
  bool New = false;
  bool CutShort = false;
};

// Compares the file AName of AFolder (while it is the file AFile) with the
// old content AOld and the new content ANew, where known. Nullopt when a
// file cannot be read.
std::optional<TInPlaceContent> ReadInPlaceContent(int AFolder, const std::string& AName, const TKvFileIdentity& AFile,
                                                  const TOpenFile* AOld, const TOpenFile* ANew,
                                                  const std::optional<TKvFileIdentity>& ARewritten) {
  const TOpenFile file(AFolder, AName, AFile, true);
  if (!file.Open()) return std::nullopt;
  TInPlaceContent content;
  // The very file the save wrote whole needs no reading.
  if (ARewritten && file.Identity == *ARewritten) {
    content.New = true;
    return content;
  }
  const int64_t size = file.Size();
  const int64_t oldSize = AOld ? AOld->Size() : -1, newSize = ANew ? ANew->Size() : -1;
  content.Old = size == oldSize;
  content.New = size == newSize;
  content.CutShort = AOld && ANew && size >= std::min(oldSize, newSize) && size <= std::max(oldSize, newSize);
  static constexpr int64_t KChunk = 1 << 16;
  std::vector<char> now, old, fresh;
  for (int64_t at = 0; at < size && (content.Old || content.New || content.CutShort); at += KChunk) {
    const size_t count = static_cast<size_t>(std::min(KChunk, size - at));
    const size_t oldCount = static_cast<size_t>(std::clamp<int64_t>(oldSize - at, 0, static_cast<int64_t>(count)));
    const size_t newCount = static_cast<size_t>(std::clamp<int64_t>(newSize - at, 0, static_cast<int64_t>(count)));
    now.resize(count);
    old.resize(oldCount);
    fresh.resize(newCount);
    if (!file.ReadAt(at, now.data(), count) || (oldCount > 0 && !AOld->ReadAt(at, old.data(), oldCount)) ||
        (newCount > 0 && !ANew->ReadAt(at, fresh.data(), newCount)))
      return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      const bool isOld = i < oldCount && now[i] == old[i], isNew = i < newCount && now[i] == fresh[i];
      content.Old = content.Old && isOld;
      content.New = content.New && isNew;
      content.CutShort = content.CutShort && (isOld || isNew);
    }
  }
  return content;
}

// What settling leaves of an item that it may not settle, since a file of it
// changed after the save: the hidden files that may hold the only copy of
// its old or its new content.
struct TKept {
  bool Backup = false;
  bool Temp = false;
  bool Any() const { return Backup || Temp; }
};

// What the regular file AName of AFolder holds while it is exactly AFile;
// nullopt when it cannot be read.
std::optional<TKvFileContent> ReadContent(int AFolder, const std::string& AName, const TKvFileIdentity& AFile) {
  const TOpenFile file(AFolder, AName, AFile, false);
  if (!file.Open()) return std::nullopt;
  TKvSha256 sha;
  std::vector<char> chunk(1 << 16);
  for (int64_t at = 0; at < file.Size(); at += static_cast<int64_t>(chunk.size())) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), file.Size() - at));
    if (!file.ReadAt(at, chunk.data(), count)) return std::nullopt;
    sha.Add(chunk.data(), count);
  }
  return TKvFileContent{file.Size(), sha.Finish()};
}

bool TSettlePlan::Holds(size_t AFolder, const std::string& AName, const TEntry& AEntry,
                        const std::optional<TKvFileIdentity>& AFile, const std::optional<TKvFileContent>& AContent) {
  if (!ByContent(AFolder)) return AEntry.Is(AFile);
  // The file is read only while the disk shows what the plan found, and only
  // when its size could match at all.
  if (!AFile || !AContent || !AEntry.Exists || !AEntry.Exact || AEntry.Planned || AEntry.Identity.Kind != S_IFREG ||
      AEntry.Identity.Size != AContent->Size)
    return false;
  auto [it, added] = FContents.try_emplace({AFolder, AName});
  if (added) it->second = ReadContent(FFolders[AFolder], AName, AEntry.Identity);
  return it->second == AContent;
}

bool TSettlePlan::IsOurs(size_t AFolder, const std::string& AName, const TEntry& AEntry,
                         const std::optional<TKvFileIdentity>& ARecorded,
                         const std::optional<TKvFileContent>& AContent) {
  if (!AEntry.Exists || !AEntry.Exact) return false;
  if (ARecorded) return Holds(AFolder, AName, AEntry, ARecorded, AContent);
  if (!ByContent(AFolder)) return AEntry.Identity.Kind != S_IFDIR;
  return AContent && AEntry.Identity.Kind == S_IFREG && AEntry.Identity.Size <= AContent->Size;
}

// The steps that finish (AFinish) or undo an item that was moved into place,
// from what its names hold now; nullopt when that cannot be told now. Each
// state the save or a settling cut short can leave leads on to the same end.
std::optional<TKept> PlanMoved(TSettlePlan& APlan, const TKvSaveItem& AItem, bool AFinish) {
  const size_t folder = AItem.Folder;
  const TEntry temp = APlan.At(folder, AItem.Temp);
  const TEntry target = APlan.At(folder, AItem.Target);
  const TEntry backup = APlan.At(folder, AItem.Backup);
  if (!temp.Known() || !target.Known() || !backup.Known()) return std::nullopt;
  const auto tempHolds = [&](const std::optional<TKvFileIdentity>& AFile, const std::optional<TKvFileContent>& AContent) {
    return APlan.Holds(folder, AItem.Temp, temp, AFile, AContent);
  };
  const auto targetHolds = [&](const std::optional<TKvFileIdentity>& AFile,
                               const std::optional<TKvFileContent>& AContent) {
    return APlan.Holds(folder, AItem.Target, target, AFile, AContent);
  };
  const bool tempOurs = APlan.IsOurs(folder, AItem.Temp, temp, AItem.Written, AItem.NewContent);
  // A target is moved aside only once the journal holds what it was.
  const bool backupOurs =
      AItem.Old && !AItem.New && APlan.Holds(folder, AItem.Backup, backup, AItem.Old, AItem.OldContent);
  if (!AFinish) {
    if (tempOurs) APlan.Unlink(folder, AItem.Temp);
    if (backupOurs) {
      // The old file goes back over the save's own new one, or where none is.
      if (target.Exists && !targetHolds(AItem.Written, AItem.NewContent)) return TKept{true, false};
      APlan.Rename(folder, AItem.Backup, AItem.Target);
    } else if (AItem.New && targetHolds(AItem.Written, AItem.NewContent)) {
      APlan.Unlink(folder, AItem.Target);
    }
    return TKept();
  }
  if (temp.Exists) {
    // The new file waits: it goes where the old one was, or nothing is.
    if (!tempHolds(AItem.Written, AItem.NewContent)) return TKept{backupOurs, false};
    const bool free = AItem.New                               ? !target.Exists
                      : targetHolds(AItem.Old, AItem.OldContent) ? !backup.Exists
                                                                : !target.Exists && backupOurs;
    if (!free) return TKept{backupOurs, true};
    APlan.Rename(folder, AItem.Temp, AItem.Target);
  }
  if (backupOurs) APlan.Unlink(folder, AItem.Backup);
  return TKept();
}

// What a name written in place holds, for settling.
struct TInPlaceName {
  const std::string* Name = nullptr;  // none: no name holds the save's file
  TInPlaceContent Content;
};

// The same for an item written in place. Its file is written through any of
// its names that still holds it, so all of them are settled together, even
// when the user has put a file of theirs under one of them. In a copy of
// its folder the names may no longer share one file: each that holds the
// save's content is written.
std::optional<TKept> PlanInPlace(TSettlePlan& APlan, const TKvSaveItem& AItem, bool AFinish) {
  const size_t folder = AItem.Folder;
  const bool byContent = APlan.ByContent(folder);
  const TEntry temp = APlan.At(folder, AItem.Temp);
  const TEntry backup = APlan.At(folder, AItem.Backup);
  if (!temp.Known() || !backup.Known()) return std::nullopt;
  const bool tempOurs = APlan.IsOurs(folder, AItem.Temp, temp, AItem.Written, AItem.NewContent);
  const bool backupOurs = APlan.IsOurs(folder, AItem.Backup, backup, AItem.BackupKept, AItem.OldContent);
  if (!AItem.BackupKept) {
    // Nothing is written into the file before its whole old content is kept.
    if (AFinish) return TKept{false, AItem.Written && tempOurs};
    if (tempOurs) APlan.Unlink(folder, AItem.Temp);
    if (backupOurs) APlan.Unlink(folder, AItem.Backup);
    return TKept();
  }
  std::vector<std::string> names = {AItem.Target};
  names.insert(names.end(), AItem.Links.begin(), AItem.Links.end());
  std::vector<std::pair<const std::string*, TKvFileIdentity>> files;
  for (const std::string& one : names) {
    const TEntry& entry = APlan.At(folder, one);
    if (!entry.Known()) return std::nullopt;
    if (!entry.Exists || entry.Planned || entry.Identity.Kind != S_IFREG) continue;
    const bool seen = std::any_of(files.begin(), files.end(), [&](const auto& AFile) {
      return AFile.second.SameFile(entry.Identity);
    });
    if (byContent ? !seen : files.empty() && AItem.Old && entry.Identity.SameFile(*AItem.Old))
      files.push_back({&one, entry.Identity});
  }
  // The old and the new content are read only from the very files the save
  // kept, and only where the plan changes neither first.
  const int handle = APlan.Folder(folder);
  const bool haveOld = backupOurs && !backup.Planned, haveNew = AItem.Written && tempOurs && !temp.Planned;
  const TOpenFile old =
      haveOld ? TOpenFile(handle, AItem.Backup, byContent ? backup.Identity : *AItem.BackupKept, false) : TOpenFile();
  const TOpenFile fresh =
      haveNew ? TOpenFile(handle, AItem.Temp, byContent ? temp.Identity : *AItem.Written, false) : TOpenFile();
  if (old.Open() != haveOld || fresh.Open() != haveNew) return std::nullopt;  // changed meanwhile
  std::vector<TInPlaceName> targets;
  for (const auto& [name, identity] : files) {
    const std::optional<TInPlaceContent> read =
        ReadInPlaceContent(handle, *name, identity, haveOld ? &old : nullptr, haveNew ? &fresh : nullptr,
                           byContent ? std::nullopt : AItem.Rewritten);
    if (!read) return std::nullopt;
    // In a copy, a name holding neither content is simply not the save's.
    if (!byContent || read->Old || read->New || read->CutShort) targets.push_back({name, *read});
  }
  // No name holding the save's file is as a file the user changed.
  if (targets.empty()) targets.push_back(TInPlaceName());
  if (!AFinish) {
    for (const TInPlaceName& one : targets)
      if (!one.Content.Old && (!(one.Content.New || one.Content.CutShort) || !haveOld)) {
        if (tempOurs) APlan.Unlink(folder, AItem.Temp);
        return TKept{haveOld, false};
      }
    for (const TInPlaceName& one : targets)
      if (!one.Content.Old) APlan.CopyIn(folder, AItem.Backup, *one.Name);
    // The new content goes before the old: while the old is there, the file
    // can still be told apart from the user's.
    if (tempOurs) APlan.Unlink(folder, AItem.Temp);
    if (backupOurs) APlan.Unlink(folder, AItem.Backup);
    return TKept();
  }
  for (const TInPlaceName& one : targets)
    if (!one.Content.New && (!(one.Content.Old || one.Content.CutShort) || !haveNew))
      return TKept{haveOld, haveNew};
  for (const TInPlaceName& one : targets)
    if (!one.Content.New) APlan.CopyIn(folder, AItem.Temp, *one.Name);
  if (backupOurs) APlan.Unlink(folder, AItem.Backup);
  if (tempOurs) APlan.Unlink(folder, AItem.Temp);
  return TKept();
}

// How settling a save went: whether every step could be planned and was
// taken, and the items it may not settle, with what they keep.
struct TSettled {
  bool Done = false;
  std::vector<std::pair<size_t, TKept>> Kept;
};

// Finishes or undoes the items (undoing in reverse order, so a target named
// twice gets its first content back last) in the folders open as AFolders,
// those of AByContent copies of the folders the save wrote in. The items of a
// folder that is not open (-1) are left as they are. Nothing is done when
// anything cannot be told now.
TSettled SettleItems(const std::vector<TKvSaveItem>& AItems, const std::vector<int>& AFolders,
                     const std::vector<bool>& AByContent, bool AFinish) {
  TSettlePlan plan(AFolders, AByContent);
  TSettled settled;
  for (size_t k = 0; k < AItems.size(); ++k) {
    const size_t i = AFinish ? k : AItems.size() - 1 - k;
    const TKvSaveItem& item = AItems[i];
    if (AFolders[item.Folder] < 0) continue;
    const std::optional<TKept> kept = item.InPlace ? PlanInPlace(plan, item, AFinish) : PlanMoved(plan, item, AFinish);
    if (!kept) return settled;
    if (kept->Any()) settled.Kept.push_back({i, *kept});
  }
  settled.Done = plan.Run();
  for (const int folder : AFolders)
    if (folder >= 0) ::fsync(folder);
  return settled;
}

// What the user is told of an item whose hidden files stay: why, and which
// holds its earlier content and which its new (AKept), each named as AWhere
// gives it. AKeptIn says where each is kept ("is kept in ", or with a name
// that cannot be checked, "may be kept in that folder as "), AThen the same
// for the second.
std::string LeftoverNotice(const TKvSaveItem& AItem, const TKept& AKept, const std::string& AFolder,
                           const std::string& AWhy, const std::function<std::string(const std::string&)>& AWhere,
                           const std::string& AKeptIn, const std::string& AThen) {
  std::string text = "The save of " + AItem.Target + " in " + AFolder + " was interrupted and " + AWhy + ". ";
  if (AKept.Backup && AKept.Temp)
    text += "Its earlier content " + AKeptIn + AWhere(AItem.Backup) + ", its new content " + AThen + AWhere(AItem.Temp) + ".";
  else if (AKept.Backup)
    text += "Its earlier content " + AKeptIn + AWhere(AItem.Backup) + ".";
  else
    text += "Its new content " + AKeptIn + AWhere(AItem.Temp) + ".";
  return text;
}

std::string InFolder(const std::string& AFolder, const std::string& AName) {
  return AFolder == "/" ? "/" + AName : AFolder + "/" + AName;
}

// What the user is told of an item that settling left since a file of it
// changed, or since its folder moved where its files cannot be told for the
// save's own (AMoved), its hidden files being in AFolder as it is now.
std::string KeptNotice(const TKvSaveItem& AItem, const TKept& AKept, const std::string& AFolder, bool AMoved = false) {
  return LeftoverNotice(
      AItem, AKept, AFolder, AMoved ? "the folder has moved since" : "the file has changed since",
      [&](const std::string& AName) { return InFolder(AFolder, AName); }, "is kept in ", "in ");
}

// What the user is told of an item in a folder of the save that is no longer
// at the path AFolder, where its hidden files cannot be looked at.
std::string GoneNotice(const TKvSaveItem& AItem, const TKept& AKept, const std::string& AFolder) {
  return LeftoverNotice(
      AItem, AKept, AFolder, "that folder is no longer there", [](const std::string& AName) { return AName; },
      "may be kept in that folder as ", "as ");
}

// The hidden files that the item AIndex of a save may have left in its
// folder, as the journal alone tells: a temporary written whole, until it
// was moved into place, and a backup of its old content.
TKept MayHaveLeft(const std::vector<TKvSaveItem>& AItems, size_t AIndex) {
  const TKvSaveItem& item = AItems[AIndex];
  // Files are put in place in order, so one that a later file followed was
  // moved into place whole; only the last file of a set gets no backup.
  const bool followed = std::any_of(AItems.begin() + static_cast<ptrdiff_t>(AIndex) + 1, AItems.end(),
                                    [](const TKvSaveItem& ALater) { return ALater.Old || ALater.New; });
  const bool last = AIndex + 1 == AItems.size();
  TKept kept;
  kept.Temp = item.Written && (item.InPlace || !followed);
  kept.Backup = item.InPlace ? item.BackupKept.has_value() : item.Old && !item.New && !last;
  return kept;
}

// The hidden files of the item AItem that its folder, open as AHandle,
// holds, where they may hold the item's content.
TKept LeftIn(int AHandle, const TKvSaveItem& AItem) {
  const auto regular = [&](const std::string& AName) {
    struct stat st {};
    return ::fstatat(AHandle, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  };
  TKept kept;
  kept.Temp = AItem.Written && regular(AItem.Temp);
  kept.Backup = (AItem.InPlace ? AItem.BackupKept.has_value() : AItem.Old && !AItem.New) && regular(AItem.Backup);
  return kept;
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

// A folder being settled: open, which folder it is and the path it was
// reached by.
struct TListedFolder {
  int Handle = -1;
  TKvFileIdentity Identity;
  std::string Path;
};

std::vector<std::string> PathParts(const std::string& APath) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < APath.size();) {
    const size_t slash = std::min(APath.find('/', at), APath.size());
    if (slash > at) parts.push_back(APath.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Where the folder once at APath is, when the folder once at AWas is now at
// ANow and both went along with a folder above them: the parts past the
// common ending of AWas and ANow are taken over. Empty when APath was not
// under that folder.
std::string MovedAlong(const std::string& APath, const std::string& AWas, const std::string& ANow) {
  const std::vector<std::string> was = PathParts(AWas), now = PathParts(ANow), path = PathParts(APath);
  size_t common = 0;
  while (common < was.size() && common < now.size() && was[was.size() - 1 - common] == now[now.size() - 1 - common])
    ++common;
  const size_t from = was.size() - common;
  if (common == 0 || path.size() <= from ||
      !std::equal(was.begin(), was.begin() + static_cast<ptrdiff_t>(from), path.begin()))
    return std::string();
  std::string moved;
  for (size_t i = 0; i < now.size() - common; ++i) moved += "/" + now[i];
  for (size_t i = from; i < path.size(); ++i) moved += "/" + path[i];
  return moved;
}

// Where a folder of a save was looked for.
enum class TFolderLook { Found, Gone, Unknown };

// Looks for the folder AIdentity at APath: Found (AHandle open on it), Gone
// when nothing, or anything but that folder, is there now, Unknown when the
// path cannot be looked at now.
TFolderLook LookForFolder(const std::string& APath, const TKvFileIdentity& AIdentity, int& AHandle) {
  AHandle = -1;
  if (APath.empty()) return TFolderLook::Gone;
  const int handle = ::open(APath.c_str(), KFolderOpen);
  if (handle < 0) return errno == ENOENT || errno == ENOTDIR ? TFolderLook::Gone : TFolderLook::Unknown;
  struct stat st {};
  const bool looked = ::fstat(handle, &st) == 0;
  if (looked && TKvFileIdentity::Of(st).SameFile(AIdentity)) {
    AHandle = handle;
    return TFolderLook::Found;
  }
  ::close(handle);
  return looked ? TFolderLook::Gone : TFolderLook::Unknown;
}

// Looks for the folder AOne of a save where the journal says, or where it
// would be had it gone along with the listed folder (once at AListedWas, now
// at AListedNow). APath receives where it was found, else its recorded path.
TFolderLook FindFolder(const TJournalContent::TFolder& AOne, const std::string& AListedWas,
                       const std::string& AListedNow, int& AHandle, std::string& APath) {
  APath = AOne.Path;
  const TFolderLook look = LookForFolder(APath, AOne.Identity, AHandle);
  if (look != TFolderLook::Gone) return look;
  const std::string moved = MovedAlong(AOne.Path, AListedWas, AListedNow);
  if (moved.empty() || moved == AOne.Path) return look;
  const TFolderLook along = LookForFolder(moved, AOne.Identity, AHandle);
  if (along == TFolderLook::Found) APath = moved;
  return along;
}

// The first folder of the save of AContent whose hidden files the folder open
// as AHandle holds: where it holds any, it may be a copy of that folder.
std::optional<size_t> FolderWithLeftoversIn(const TJournalContent& AContent, int AHandle) {
  for (const TKvSaveItem& item : AContent.Items)
    for (const std::string* name : {&item.Temp, &item.Backup}) {
      struct stat st {};
      if (::fstatat(AHandle, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return item.Folder;
    }
  return std::nullopt;
}

// Settles the journal AName of the journal folder when it lists the folder
// AListed and no one holds it, in every folder it lists, and removes it once
// settled. A journal of a save that wrote nothing goes. Only such journals
// are locked, so settling one folder never keeps another's from its journals.
//
// A listed folder that is none of the save's but holds its hidden files is
// taken for a copy of the save's folder when that one is gone from its place
// (copied, or moved to another file system, and the original removed): it is
// settled by what its files hold. The folders of the save gone from their
// places are told of, and the rest settled. A folder that cannot be looked at
// now leaves the journal whole for a later look.
void SettleJournal(int AJournals, const std::string& AName, const TListedFolder& AListed,
                   std::vector<std::string>* ANotices) {
  const int handle = ::openat(AJournals, AName.c_str(), O_RDONLY | KNoFollowNoWait);
  if (handle < 0) return;
  TJournalContent content;
  bool empty = false;
  const auto listed = [&]() -> std::optional<size_t> {
    for (size_t i = 0; i < content.Folders.size(); ++i)
      if (content.Folders[i].Identity.SameFile(AListed.Identity)) return i;
    return std::nullopt;
  };
  const auto concerned = [&] { return empty || listed() || FolderWithLeftoversIn(content, AListed.Handle); };
  // Read again under the lock: the first look may have caught a save half way.
  if (ReadJournal(handle, content, empty) && concerned() && ::flock(handle, LOCK_EX | LOCK_NB) == 0 &&
      StillNamed(AJournals, AName, handle) && ReadJournal(handle, content, empty) && concerned()) {
    const std::optional<size_t> same = empty ? std::nullopt : listed();
    const bool copy = !empty && !same;
    const size_t found = same ? *same : copy ? FolderWithLeftoversIn(content, AListed.Handle).value_or(0) : 0;
    bool settle = !empty;
    if (copy) {
      // A copy is settled only when the folder it copies is gone from its
      // place: otherwise the save is settled there.
      int original = -1;
      const TJournalContent::TFolder& folder = content.Folders[found];
      settle = LookForFolder(folder.Path, folder.Identity, original) == TFolderLook::Gone;
      if (original >= 0) ::close(original);
    }
    if (empty) {
      ::unlinkat(AJournals, AName.c_str(), 0);
    } else if (settle) {
      // The listed folder is taken where it is now; every other one where
      // the journal says, or where it went along with the listed one, and
      // only when it is the very folder the save wrote in.
      const size_t count = content.Folders.size();
      std::vector<int> folders(count, -1);
      std::vector<bool> byContent(count, false), gone(count, false);
      std::vector<std::string> paths(count);
      bool wait = false;
      for (size_t i = 0; i < count; ++i) {
        if (i == found) {
          folders[i] = ::fcntl(AListed.Handle, F_DUPFD_CLOEXEC, 0);
          paths[i] = AListed.Path;
          byContent[i] = copy;
          wait = wait || folders[i] < 0;
          continue;
        }
        const TFolderLook look =
            FindFolder(content.Folders[i], content.Folders[found].Path, AListed.Path, folders[i], paths[i]);
        wait = wait || look == TFolderLook::Unknown;
        gone[i] = look == TFolderLook::Gone;
      }
      if (!wait) {
        // A copy whose journal does not record what the files hold cannot
        // tell the save's files from others: its hidden files are told of.
        const bool unproven = copy && content.Version < KContentVersion;
        std::vector<int> settling = folders;
        if (unproven) settling[found] = -1;
        const TSettled settled = SettleItems(content.Items, settling, byContent, content.Finish);
        std::vector<std::string> notices;
        for (const auto& [item, kept] : settled.Kept)
          notices.push_back(KeptNotice(content.Items[item], kept, paths[content.Items[item].Folder]));
        for (size_t i = 0; i < content.Items.size(); ++i) {
          const TKvSaveItem& item = content.Items[i];
          const TKept kept = gone[item.Folder] ? MayHaveLeft(content.Items, i)
                             : unproven && item.Folder == found ? LeftIn(folders[item.Folder], item)
                                                                 : TKept();
          if (kept.Any() && gone[item.Folder])
            notices.push_back(GoneNotice(item, kept, content.Folders[item.Folder].Path));
          else if (kept.Any())
            notices.push_back(KeptNotice(item, kept, paths[item.Folder], true));
        }
        // A save with anything to tell goes only once it has been told.
        if (settled.Done && (notices.empty() || ANotices)) {
          ::unlinkat(AJournals, AName.c_str(), 0);
          if (ANotices) ANotices->insert(ANotices->end(), notices.begin(), notices.end());
        }
      }
      CloseAll(folders);
    }
  }
  ::close(handle);
}

// Settles the interrupted saves that wrote in the folder AListed.
void SettleFolder(const TListedFolder& AListed, std::vector<std::string>* ANotices) {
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
  for (const std::string& name : names) SettleJournal(journals, name, AListed, ANotices);
  ::close(journals);
}

// The other names of the regular file AFile in the folder AFolder, but
// AName, as many as the journal keeps.
std::vector<std::string> OtherNames(int AFolder, const std::string& AName, const TKvFileIdentity& AFile) {
  std::vector<std::string> names;
  const int listing = ::openat(AFolder, ".", KFolderOpen);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (names.size() == KMaxLinks) break;
    const std::string name = entry->d_name;
    if (name == AName || !IsPlainName(name) || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
    struct stat st {};
    if (::fstatat(AFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        TKvFileIdentity::Of(st).SameFile(AFile))
      names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

TKvFileContent TKvFileContent::Of(const void* AData, size_t ACount) {
  return {static_cast<int64_t>(ACount), KvSha256(AData, ACount)};
}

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
  // the check comes before anything is written.
  if (err == 0 && (::fstat(out, &st) != 0 || !S_ISREG(st.st_mode) ||
                   (AIntoFile && !TKvFileIdentity::Of(st).SameFile(*AIntoFile))))
    err = EAGAIN;
  std::vector<char> buffer(err == 0 ? 1 << 16 : 0);
  off_t copied = 0;
  while (err == 0) {
    const ssize_t n = ReadUpTo(in, buffer.data(), buffer.size());
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) err = errno;
    copied += n;
  }
  // Cut to length only now: a file emptied or shortened is never the work
  // of a copy, whenever it stopped.
  if (err == 0 && AIntoFile && ::ftruncate(out, copied) != 0) err = errno;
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
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    const int err = errno;
    ::close(handle);
    errno = err;
    return -1;
  }
  TFolder added{real, folder, handle};
  std::free(real);
  // An interrupted save that wrote here is settled first, so this one finds
  // its files whole. What it may not settle is left for a listing to tell.
  SettleFolder({handle, folder, added.Path}, nullptr);
  if (!FStarted) Start();
  FFolders.push_back(added);
  if (!Append(Field("F") + Field(added.Path) + Field(folder.Device) + Field(folder.Inode))) return -1;
  return static_cast<int>(FFolders.size() - 1);
}

bool TKvSaveJournal::AddItem(size_t AFolder, const std::string& ATarget, const TKvFileContent& ANew) {
  const std::string stem = KLeftoverPrefix + FSetId + "-" + std::to_string(FItems.size());
  TKvSaveItem item;
  item.Folder = AFolder;
  item.Target = ATarget;
  item.Temp = stem + ".tmp";
  item.Backup = stem + ".bak";
  item.NewContent = ANew;
  FItems.push_back(item);
  const std::string index = Field(FItems.size() - 1);
  return Append(Field("T") + Field(AFolder) + Field(item.Target) + Field(item.Temp) + Field(item.Backup) + Field("H") +
                index + Fields(ANew));
}

std::string TKvSaveJournal::OldContentRecord(size_t AItem, const TKvFileIdentity& ATarget) {
  TKvSaveItem& item = FItems[AItem];
  if (ATarget.Kind == S_IFREG)
    item.OldContent = ReadContent(FFolders[item.Folder].Handle, item.Target, ATarget);
  return item.OldContent ? Field("G") + Field(AItem) + Fields(*item.OldContent) : std::string();
}

bool TKvSaveJournal::RecordWritten(size_t AItem, const TKvFileIdentity& ATemp) {
  FItems[AItem].Written = ATemp;
  return Append(Field("W") + Field(AItem) + Fields(ATemp));
}

bool TKvSaveJournal::RecordOld(size_t AItem, const TKvFileIdentity& ATarget) {
  const std::string content = OldContentRecord(AItem, ATarget);
  FItems[AItem].Old = ATarget;
  return Append(content + Field("O") + Field(AItem) + Fields(ATarget));
}

bool TKvSaveJournal::RecordNew(size_t AItem) {
  FItems[AItem].New = true;
  return Append(Field("N") + Field(AItem));
}

bool TKvSaveJournal::RecordInPlace(size_t AItem, const TKvFileIdentity& ATarget) {
  TKvSaveItem& item = FItems[AItem];
  item.Old = ATarget;
  item.InPlace = true;
  item.Links = OtherNames(FFolders[item.Folder].Handle, item.Target, ATarget);
  std::string record = OldContentRecord(AItem, ATarget) + Field("I") + Field(AItem) + Fields(ATarget);
  for (const std::string& name : item.Links) record += Field("L") + Field(AItem) + Field(name);
  return Append(record);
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
  const TSettled settled = SettleItems(FItems, folders, std::vector<bool>(folders.size(), false), false);
  return settled.Done && settled.Kept.empty();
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

void SettleInterruptedSaves(const std::string& AFolder, std::vector<std::string>* ANotices) {
  const std::string path = AFolder.empty() ? std::string(".") : AFolder;
  TListedFolder listed;
  listed.Handle = ::open(path.c_str(), KFolderOpen);
  if (listed.Handle < 0) return;
  struct stat st {};
  if (::fstat(listed.Handle, &st) == 0) {
    listed.Identity = TKvFileIdentity::Of(st);
    // The user is told of the folder by its full path.
    char* real = ::realpath(path.c_str(), nullptr);
    listed.Path = real ? real : path;
    std::free(real);
    SettleFolder(listed, ANotices);
  }
  ::close(listed.Handle);
}

TKvSaveJournalFolderOverride::TKvSaveJournalFolderOverride(const std::string& AFolder)
    : FSaved(OverriddenJournalFolder()) {
  OverriddenJournalFolder() = AFolder;
}

TKvSaveJournalFolderOverride::~TKvSaveJournalFolderOverride() { OverriddenJournalFolder() = FSaved; }
