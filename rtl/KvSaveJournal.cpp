#include "rtl/KvSaveJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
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
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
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
// target written in place, the second without what the files hold, the
// third without the record of a whole set) are still read; one of this form
// is refused by the versions that knew only the earlier ones, which would
// stop reading at a record they do not know.
constexpr char KJournalHeader[] = "kovrel save journal 4";
constexpr const char* KJournalHeaders[] = {"kovrel save journal 1", "kovrel save journal 2", "kovrel save journal 3",
                                           KJournalHeader};
// The first form that records what the files hold.
constexpr int KContentVersion = 3;
// No more of a target's other names are recorded: the journal stays small.
constexpr size_t KMaxLinks = 256;
// The journal of a save is never larger than this.
constexpr int64_t KMaxJournalSize = 1 << 20;
// The hidden files the user was told of, kept in the journal folder under
// this name, as many as this (a line of a folder and the keys of its files
// takes at most 34 bytes a file, well within the size the file is read up
// to).
constexpr char KToldName[] = "told";
constexpr size_t KMaxTold = 1 << 14;
constexpr int64_t KMaxToldSize = 1 << 20;
// The most hidden files one notice names.
constexpr size_t KMaxNamed = 10;
// How long a journal whose folders are all gone from their paths waits for a
// copy of one to be listed (a month).
constexpr int64_t KCopyWaitSeconds = 30 * 24 * 60 * 60;
// Bytes worth a thread of their own for their digest.
constexpr size_t KDigestBeside = 1 << 20;
// A large file is written in pieces of this size, each handed to the disk
// at once.
constexpr size_t KWritePiece = 4 << 20;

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
    try {
      std::random_device device;
      return (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
      return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }();
  static std::atomic<uint64_t> counter{0};
  return Hex64(seed ^ (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull));
}

// Runs a task on a thread of its own and waits for it when it goes; where no
// thread can be had, the task runs at once.
class TBeside {
public:
  explicit TBeside(std::function<void()> ATask) {
    try {
      FThread = std::thread(ATask);
    } catch (const std::system_error&) {
      ATask();
    }
  }
  ~TBeside() { Wait(); }
  TBeside(const TBeside&) = delete;
  TBeside& operator=(const TBeside&) = delete;
  void Wait() {
    if (FThread.joinable()) FThread.join();
  }

private:
  std::thread FThread;
};

// A handle closed when this goes.
class THandle {
public:
  explicit THandle(int AValue = -1) : FValue(AValue) {}
  THandle(THandle&& AOther) noexcept : FValue(AOther.Release()) {}
  THandle& operator=(THandle AOther) noexcept {
    std::swap(FValue, AOther.FValue);
    return *this;
  }
  ~THandle() {
    if (FValue >= 0) ::close(FValue);
  }
  int Get() const { return FValue; }
  int Release() { return std::exchange(FValue, -1); }

private:
  int FValue;
};

// Locks the open file AHandle (flock) as AHow asks; false, errno set, when
// it cannot.
bool Lock(int AHandle, int AHow) {
  while (::flock(AHandle, AHow) != 0)
    if (errno != EINTR) return false;
  return true;
}

// A lock of the open file AHandle held while this lives, as AHow asks; none
// where it cannot be taken.
class TLock {
public:
  TLock(int AHandle, int AHow) : FHandle(Lock(AHandle, AHow) ? AHandle : -1) {}
  ~TLock() {
    if (FHandle >= 0) ::flock(FHandle, LOCK_UN);
  }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  bool Held() const { return FHandle >= 0; }

private:
  int FHandle;
};

}  // namespace

bool WriteAll(int AHandle, const void* AData, size_t ACount) {
  const char* bytes = static_cast<const char*>(AData);
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::write(AHandle, bytes + done, std::min<size_t>(ACount - done, 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAndSyncWithContent(int AHandle, const void* AData, size_t ACount, TKvFileContent& AContent) {
  if (ACount < KDigestBeside) {
    AContent = TKvFileContent::Of(AData, ACount);
    return WriteAll(AHandle, AData, ACount) && ::fsync(AHandle) == 0;
  }
  // The digest takes about as long as the bytes take to reach the disk:
  // made beside the writing and the flush, it costs the save next to
  // nothing. The disk is set to work on each piece as soon as it is
  // written, so the flush finds most of it done.
  TBeside digest([&] { AContent = TKvFileContent::Of(AData, ACount); });
  const char* bytes = static_cast<const char*>(AData);
  bool written = true;
  for (size_t at = 0; written && at < ACount; at += KWritePiece) {
    const size_t count = std::min(KWritePiece, ACount - at);
    written = WriteAll(AHandle, bytes + at, count);
    if (written) ::sync_file_range(AHandle, static_cast<off_t>(at), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
  }
  written = written && ::fsync(AHandle) == 0;
  const int err = errno;
  digest.Wait();
  errno = err;
  return written;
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

// The hidden names of the file AIndex of the save ASetId, without extension.
std::string HiddenStem(const std::string& ASetId, size_t AIndex) {
  return KLeftoverPrefix + ASetId + "-" + std::to_string(AIndex);
}

// Whether AName is a hidden file of this program's naming: ".kovrel-", the
// save's 16 hexadecimal digits, "-", the file's number, ".tmp" or ".bak".
bool IsHiddenName(const std::string& AName) {
  const size_t prefix = std::strlen(KLeftoverPrefix);
  if (AName.size() < prefix + 16 + 2 + 4 || AName.compare(0, prefix, KLeftoverPrefix) != 0 ||
      !(HasExtension(AName, ".tmp") || HasExtension(AName, ".bak")) || AName[prefix + 16] != '-')
    return false;
  for (size_t i = prefix; i < prefix + 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(AName[i])) || std::isupper(static_cast<unsigned char>(AName[i])))
      return false;
  for (size_t i = prefix + 17; i < AName.size() - 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(AName[i]))) return false;
  return true;
}

// Whether AName of the folder AFolder is still the file open as AHandle.
bool StillNamed(int AFolder, const std::string& AName, int AHandle) {
  struct stat named {}, open {};
  return ::fstatat(AFolder, AName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(AHandle, &open) == 0 &&
         TKvFileIdentity::Of(named).SameFile(TKvFileIdentity::Of(open));
}

// The identity of AName of AFolder, not followed as a link.
std::optional<TKvFileIdentity> IdentityAt(int AFolder, const std::string& AName) {
  struct stat st {};
  if (::fstatat(AFolder, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return TKvFileIdentity::Of(st);
}

std::string InFolder(const std::string& AFolder, const std::string& AName) {
  return AFolder == "/" ? "/" + AName : AFolder + "/" + AName;
}

// The names of the folder open as AFolder that AWanted takes, as many as
// AMost, in the order the folder lists them.
std::vector<std::string> NamesIn(int AFolder, const std::function<bool(const dirent&)>& AWanted,
                                 size_t AMost = SIZE_MAX) {
  std::vector<std::string> names;
  const int listing = ::openat(AFolder, ".", KFolderOpen);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir && listing >= 0) ::close(listing);
  for (const dirent* entry; dir && names.size() < AMost && (entry = ::readdir(dir));)
    if (AWanted(*entry)) names.push_back(entry->d_name);
  if (dir) ::closedir(dir);
  return names;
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

// Makes the folder APath and every missing one above it, each private, and
// flushes the folder each is made in, so the journal folder is on the disk
// with the first journal.
void MakeFolders(const std::string& APath) {
  for (size_t slash = APath.find('/', 1);; slash = APath.find('/', slash + 1)) {
    const std::string folder = APath.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      const size_t up = folder.rfind('/');
      ::fsync(THandle(::open(up == 0 ? "/" : folder.substr(0, up).c_str(), KFolderOpen)).Get());
    }
    if (slash == std::string::npos) return;
  }
}

// A handle to the journal folder, made when missing and ACreate; -1 when
// there is none, or it is not a folder of this user closed to everyone else.
int OpenJournalFolder(bool ACreate) {
  const std::string path = JournalFolderPath();
  if (path.empty()) return -1;
  THandle handle(::open(path.c_str(), KFolderOpen));
  if (handle.Get() < 0 && errno == ENOENT && ACreate) {
    MakeFolders(path);
    handle = THandle(::open(path.c_str(), KFolderOpen));
  }
  struct stat st {};
  const bool own = ::fstat(handle.Get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                   (st.st_mode & 077) == 0;
  return own ? handle.Release() : -1;
}

// The bytes of the regular file of this user open as AHandle, when it holds
// no more than AMost.
std::optional<std::string> ReadOwnFile(int AHandle, int64_t AMost) {
  struct stat st {};
  if (::fstat(AHandle, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > AMost)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (::pread(AHandle, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  return bytes;
}

// Records ------------------------------------------------------------------
//
// A journal is a list of fields, each ending with a NUL (no file name holds
// one), numbers in decimal. After the header come the records:
//   F path device inode            a folder the save writes in, by index
//   T folder target temp backup    a file of the save, by index
//   H item <content>               what its temporary holds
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
//   E                              every file is in place: the set is whole
// where <identity> is device, inode, kind, size, seconds and nanoseconds,
// and <content> the size and the SHA-256 digest in hexadecimal digits.
//
// The save writes them in one order only, which KTransitions below holds.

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
  bool Whole = false;    // E: the set is whole, only hidden files are left
  bool Damaged = false;  // J2
  int Version = 0;
};

// The order a save writes its records in, as transitions. The journal is in
// one phase at a time and each file of it at one stage; a record is read
// only where a row of KTransitions allows it: in a form that writes it, in
// a phase it needs and, for a record of a file, with the file at a stage it
// needs; it leaves the phase and the stage of its row. A file leaves the
// stage sWritten (is put in place) only as the next after the last one put,
// and only once that one is whole in its place; a record of the set needs
// every file written at one of the stages of its row. A record no row
// allows was not written by a save: the journal is damaged (J2). In debug
// builds a save reads its own records by the same rows as it writes them
// (TKvSaveJournal::InOrder).
enum TPhase : uint8_t { pWriting = 1, pPutting = 2, pFinished = 4, pEnded = 8 };
enum TStage : uint16_t {
  sNamed = 1, sContent = 2, sWritten = 4, sOldContent = 8, sMoved = 16, sInPlace = 32, sLinks = 64, sKept = 128,
  sRewritten = 256
};
constexpr uint16_t KUnwritten = sNamed | sContent, KAnyStage = 0xffff;

struct TTransition {
  char Tag;
  int FirstForm, LastForm;
  uint8_t Phases;      // the phases it may come in
  uint8_t PhaseLeft;   // 0: the phase stays
  uint16_t Stages;     // a record of a file: the stages the file may be at
  uint16_t StageLeft;  // a record of a file: the stage the file is left at
  uint16_t Every;      // a record of the set: the stages every file written must be at
};

constexpr TTransition KTransitions[] = {
    // record, forms   phases needed          phase left  file's stage needed  stage left   every file written at
    {'F', 1, 4, pWriting, 0, 0, 0, KAnyStage},                                 // a folder
    {'T', 1, 4, pWriting, 0, 0, 0, KAnyStage},                                 // a new file, left at sNamed
    {'H', 3, 4, pWriting, 0, sNamed, sContent, 0},                             //
    {'W', 1, 2, pWriting, 0, sNamed, sWritten, 0},                             // before the digests
    {'W', 3, 4, pWriting, 0, sContent, sWritten, 0},                           //
    {'G', 3, 4, pWriting | pPutting, pPutting, sWritten, sOldContent, 0},      //
    {'O', 1, 4, pWriting | pPutting, pPutting, sWritten | sOldContent, sMoved, 0},
    {'N', 1, 4, pWriting | pPutting, pPutting, sWritten, sMoved, 0},           //
    {'I', 1, 4, pWriting | pPutting, pPutting, sWritten | sOldContent, sInPlace, 0},
    {'L', 2, 4, pPutting, 0, sInPlace | sLinks, sLinks, 0},                    //
    {'K', 1, 4, pPutting, 0, sInPlace | sLinks, sKept, 0},                     //
    {'R', 1, 4, pPutting | pFinished, 0, sKept, sRewritten, 0},                // after D too
    {'D', 1, 4, pPutting, pFinished, 0, 0, sMoved | sKept | sRewritten},       //
    {'U', 1, 4, pFinished, pEnded, 0, 0, KAnyStage},                           //
    {'E', 4, 4, pFinished, pEnded, 0, 0, sMoved | sRewritten},                 //
};

// Reads the records of a journal by the transitions above.
class TJournalReader {
public:
  TJournalReader(const std::string& ABytes, const std::string& ASetId, TJournalContent& AContent)
      : FBytes(ABytes), FSetId(ASetId), FContent(AContent) {}

  // False when the bytes are no journal of this program at all.
  bool Read() {
    if (!Header()) return false;
    size_t start = FPos;
    while (Record()) start = FPos;
    // J3: a record cut short at the end is one the disk did not keep, and so
    // are NULs a file the disk grew before its last bytes reached it shows.
    FContent.Damaged = !FOut && std::any_of(FBytes.begin() + static_cast<ptrdiff_t>(start), FBytes.end(),
                                            [](char AByte) { return AByte != '\0'; });
    return true;
  }

  // Reads the first field: false when it is of no form known.
  bool Header() {
    std::string header;
    if (!Text(header)) return false;
    const auto known = std::find(std::begin(KJournalHeaders), std::end(KJournalHeaders), header);
    if (known == std::end(KJournalHeaders)) return false;
    FContent.Version = static_cast<int>(known - std::begin(KJournalHeaders)) + 1;
    return true;
  }

  // Reads on, from the last record read: whether the bytes up to their end
  // are whole records that KTransitions allows.
  bool ReadOn() {
    while (FPos < FBytes.size())
      if (!Record()) return false;
    return true;
  }

private:
  bool Record() {
    std::string tag;
    if (!Text(tag) || tag.size() != 1) return false;
    const bool ofFile = std::string_view("HWGONILKR").find(tag[0]) != std::string_view::npos;
    size_t index = 0;
    if (ofFile && (!Number(index) || index >= FContent.Items.size())) return false;
    const TTransition* row = Allowed(tag[0], ofFile ? &index : nullptr);
    if (!row || !Take(tag[0], index)) return false;
    if (row->PhaseLeft) FPhase = row->PhaseLeft;
    if (ofFile && FStages[index] == sWritten) FPutting = static_cast<ptrdiff_t>(index);
    if (ofFile) FStages[index] = row->StageLeft;
    return true;
  }

  // The row that allows the record ATag (of the file AFile, where it is one).
  const TTransition* Allowed(char ATag, const size_t* AFile) const {
    for (const TTransition& row : KTransitions) {
      if (row.Tag != ATag || FContent.Version < row.FirstForm || FContent.Version > row.LastForm ||
          (row.Phases & FPhase) == 0)
        continue;
      if (!AFile && std::all_of(FStages.begin(), FStages.end(),
                                [&](uint16_t AStage) { return (AStage & (KUnwritten | row.Every)) != 0; }))
        return &row;
      if (AFile && (row.Stages & FStages[*AFile]) != 0 && (FStages[*AFile] != sWritten || PutNext(*AFile)))
        return &row;
    }
    return nullptr;
  }

  // Whether the file AFile is the next to be put in place.
  bool PutNext(size_t AFile) const {
    const ptrdiff_t at = static_cast<ptrdiff_t>(AFile);
    return at > FPutting && (FPutting < 0 || (FStages[static_cast<size_t>(FPutting)] & (sMoved | sRewritten)) != 0);
  }

  // Reads the fields of the record ATag (of the file AIndex) into the content.
  bool Take(char ATag, size_t AIndex) {
    if (ATag == 'F') return Folder();
    if (ATag == 'T') return Item();
    if (ATag == 'D' || ATag == 'U' || ATag == 'E') {
      FContent.Finish = ATag != 'U';
      FContent.Whole = ATag == 'E';
      return true;
    }
    TKvSaveItem& item = FContent.Items[AIndex];
    std::string name;
    switch (ATag) {
      case 'H': return Content(item.NewContent);
      case 'G': return Content(item.OldContent);
      case 'W': return Identity(item.Written);
      case 'O': return Identity(item.Old);
      case 'K': return Identity(item.BackupKept);
      case 'R': return Identity(item.Rewritten);
      case 'I':
        item.InPlace = Identity(item.Old);
        return item.InPlace;
      case 'N':
        item.New = true;
        return true;
      default:  // L
        if (item.Links.size() >= KMaxLinks || !Text(name) || !IsPlainName(name)) return false;
        item.Links.push_back(name);
        return true;
    }
  }

  bool Folder() {
    TJournalContent::TFolder folder;
    if (!Text(folder.Path) || folder.Path.empty() || folder.Path[0] != '/' || !Number(folder.Identity.Device) ||
        !Number(folder.Identity.Inode))
      return false;
    for (const TJournalContent::TFolder& other : FContent.Folders)
      if (other.Identity.SameFile(folder.Identity)) return false;
    FContent.Folders.push_back(folder);
    return true;
  }

  // A file of this save: its hidden names are the save's own, numbered.
  bool Item() {
    TKvSaveItem item;
    const std::string stem = HiddenStem(FSetId, FContent.Items.size());
    if (!Number(item.Folder) || item.Folder >= FContent.Folders.size() || !Text(item.Target) || !Text(item.Temp) ||
        !Text(item.Backup) || !IsPlainName(item.Target) || item.Temp != stem + ".tmp" || item.Backup != stem + ".bak")
      return false;
    FContent.Items.push_back(item);
    FStages.push_back(sNamed);
    return true;
  }

  // False when the bytes end before the field does (FOut tells it).
  bool Text(std::string& AText) {
    const size_t nul = FBytes.find('\0', FPos);
    FOut = nul == std::string::npos;
    if (FOut) return false;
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

  // Each sets its field only when the whole record of it is read.
  bool Identity(std::optional<TKvFileIdentity>& AFile) {
    TKvFileIdentity file;
    if (!Number(file.Device) || !Number(file.Inode) || !Number(file.Kind) || !Number(file.Size) ||
        !Number(file.Seconds) || !Number(file.Nanoseconds))
      return false;
    AFile = file;
    return true;
  }

  bool Content(std::optional<TKvFileContent>& AContent) {
    TKvFileContent content;
    std::string digest;
    if (!Number(content.Size) || content.Size < 0 || !Text(digest) || !KvDigestFromText(digest, content.Digest))
      return false;
    AContent = content;
    return true;
  }

  const std::string& FBytes;
  const std::string& FSetId;
  TJournalContent& FContent;
  size_t FPos = 0;
  bool FOut = false;
  std::vector<uint16_t> FStages;
  uint8_t FPhase = pWriting;
  ptrdiff_t FPutting = -1;  // the last file put in place
};

// Reads the journal AName open as AHandle; false when it is none to read
// (J6: no regular file of this user up to the size limit, or of a form not
// known). One holding part of its first field at most (a power cut before
// its first flush) names no file.
bool ReadJournal(int AHandle, const std::string& AName, TJournalContent& AContent) {
  AContent = TJournalContent();
  const std::optional<std::string> bytes = ReadOwnFile(AHandle, KMaxJournalSize);
  if (!bytes) return false;
  if (std::any_of(std::begin(KJournalHeaders), std::end(KJournalHeaders),
                  [&](const char* AHeader) { return std::string_view(AHeader).substr(0, bytes->size()) == *bytes; }))
    return true;
  return TJournalReader(*bytes, AName.substr(0, AName.size() - std::strlen(KJournalExtension)), AContent).Read();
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
  // What the journal proves it holds: a content of the save (its key), or
  // nothing anyone needs ("", a copy the save was still making); none: not
  // proven, someone's.
  std::optional<std::string> Proven;

  bool Is(const std::optional<TKvFileIdentity>& AFile) const {
    return Exists && Exact && AFile && Identity == *AFile;
  }
  // Whether what it holds is known (a name that cannot be looked at is not).
  bool Known() const { return !Exists || Exact; }
};

bool IsRegular(const TEntry& AEntry) { return AEntry.Exists && AEntry.Exact && AEntry.Identity.Kind == S_IFREG; }

// What names a content of a save, for the proof that settling keeps it: its
// size and digest where the journal has them, else the file that held it.
std::string ContentKey(const std::optional<TKvFileContent>& AContent, const std::optional<TKvFileIdentity>& AFile) {
  if (AContent) return std::to_string(AContent->Size) + ":" + KvDigestText(AContent->Digest);
  return AFile ? Hex64(AFile->Device) + ":" + Hex64(AFile->Inode) + ":" + std::to_string(AFile->Seconds) + "." +
                     std::to_string(AFile->Nanoseconds)
               : std::string();
}

// A regular file of a save's folder open for reading, while it is a given
// file; closed when this goes.
class TOpenFile {
public:
  static constexpr int64_t KPiece = 1 << 16;

  TOpenFile() = default;
  // AName of AFolder, when it is exactly AFile (or, with ASameFileOnly, the
  // same file whatever it holds now); errno EAGAIN when it is another.
  TOpenFile(int AFolder, const std::string& AName, const TKvFileIdentity& AFile, bool ASameFileOnly)
      : FHandle(::openat(AFolder, AName.c_str(), O_RDONLY | KNoFollowNoWait)) {
    struct stat st {};
    if (Open() && ::fstat(FHandle.Get(), &st) == 0 && S_ISREG(st.st_mode)) Identity = TKvFileIdentity::Of(st);
    if (Open() && !(ASameFileOnly ? Identity.SameFile(AFile) : Identity == AFile)) {
      FHandle = THandle();
      errno = EAGAIN;
    }
  }

  bool Open() const { return FHandle.Get() >= 0; }
  int64_t Size() const { return Identity.Size; }
  // Reads the piece of the file at AAt (KPiece bytes, or the rest of the
  // file) into APiece; false, errno set, when it cannot all be read.
  bool ReadPiece(int64_t AAt, std::vector<char>& APiece) const {
    APiece.resize(static_cast<size_t>(std::clamp<int64_t>(Size() - AAt, 0, KPiece)));
    for (size_t done = 0; done < APiece.size();) {
      const off_t at = static_cast<off_t>(AAt + static_cast<int64_t>(done));
      const ssize_t n = ::pread(FHandle.Get(), APiece.data() + done, APiece.size() - done, at);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  TKvFileIdentity Identity;

private:
  THandle FHandle;
};

// What the regular file AName of AFolder holds while it is exactly AFile;
// nullopt when it cannot be read.
std::optional<TKvFileContent> ReadContent(int AFolder, const std::string& AName, const TKvFileIdentity& AFile) {
  const TOpenFile file(AFolder, AName, AFile, false);
  if (!file.Open()) return std::nullopt;
  TKvSha256 sha;
  std::vector<char> piece;
  for (int64_t at = 0; at < file.Size(); at += TOpenFile::KPiece) {
    if (!file.ReadPiece(at, piece)) return std::nullopt;
    sha.Add(piece.data(), piece.size());
  }
  return TKvFileContent{file.Size(), sha.Finish()};
}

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
  bool Ours() const { return Old || New || CutShort; }
};

// Compares the file AName of AFolder (while it is the file AFile) with the
// old content AOld and the new content ANew, where known. Nullopt when a
// file cannot be read.
std::optional<TInPlaceContent> ReadInPlaceContent(int AFolder, const std::string& AName, const TKvFileIdentity& AFile,
                                                  const TOpenFile* AOld, const TOpenFile* ANew,
                                                  const std::optional<TKvFileIdentity>& ARewritten) {
  const TOpenFile file(AFolder, AName, AFile, true);
  if (!file.Open()) return std::nullopt;
  // The very file the save wrote whole needs no reading.
  if (ARewritten && file.Identity == *ARewritten) return TInPlaceContent{false, true, false};
  const int64_t size = file.Size(), oldSize = AOld ? AOld->Size() : -1, newSize = ANew ? ANew->Size() : -1;
  TInPlaceContent content{size == oldSize, size == newSize,
                          AOld && ANew && size >= std::min(oldSize, newSize) && size <= std::max(oldSize, newSize)};
  std::vector<char> now, old, fresh;
  for (int64_t at = 0; at < size && content.Ours(); at += TOpenFile::KPiece) {
    if (!file.ReadPiece(at, now) || (AOld && !AOld->ReadPiece(at, old)) || (ANew && !ANew->ReadPiece(at, fresh)))
      return std::nullopt;
    for (size_t i = 0; i < now.size(); ++i) {
      const bool isOld = i < old.size() && now[i] == old[i], isNew = i < fresh.size() && now[i] == fresh[i];
      content.Old = content.Old && isOld;
      content.New = content.New && isNew;
      content.CutShort = content.CutShort && (isOld || isNew);
    }
  }
  return content;
}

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
  TSettlePlan(const std::vector<int>& AFolders, bool AByContent) : FFolders(AFolders), FByContent(AByContent) {}

  // What AName holds as the steps planned so far leave it, or, once AsFound,
  // as settling found it before any.
  const TEntry& At(size_t AFolder, const std::string& AName);
  void AsFound() { FAsFound = true; }
  int Folder(size_t AFolder) const { return FFolders[AFolder]; }
  bool ByContent() const { return FByContent; }
  // Whether AName is the file a step of the save left (AFile, recorded when
  // the step was taken), holding AContent; so proven, it is noted.
  bool Holds(size_t AFolder, const std::string& AName, const std::optional<TKvFileIdentity>& AFile,
             const std::optional<TKvFileContent>& AContent);
  // Whether AName is a regular file holding AContent, whatever its identity.
  bool HoldsContent(size_t AFolder, const std::string& AName, const std::optional<TKvFileContent>& AContent);
  // Whether a temporary or a backup is what the save left there: with a
  // record of it (ARecorded), proven by Holds; without one, a copy the save
  // was still making: a regular file (no longer than AContent, where the
  // journal knows what it was to hold).
  bool IsOurs(size_t AFolder, const std::string& AName, const std::optional<TKvFileIdentity>& ARecorded,
              const std::optional<TKvFileContent>& AContent);
  // Notes what AName is proven to hold (see TEntry::Proven).
  void Proves(size_t AFolder, const std::string& AName, const std::string& AKey) {
    FEntries[{AFolder, AName}].Proven = AKey;
  }
  // Notes a content the save's decided end drops.
  void Drops(const std::string& AKey) { FDropped.insert(AKey); }
  void Unlink(size_t AFolder, const std::string& AName) { Step(TStepKind::Unlink, AFolder, std::string(), AName); }
  void Rename(size_t AFolder, const std::string& AFrom, const std::string& ATo) {
    Step(TStepKind::Rename, AFolder, AFrom, ATo);
  }
  void CopyIn(size_t AFolder, const std::string& AFrom, const std::string& ATo) {
    Step(TStepKind::CopyIn, AFolder, AFrom, ATo);
  }
  // Takes the steps, each only while its files are still as planned.
  bool Run() const;

private:
  void Step(TStepKind AKind, size_t AFolder, const std::string& AFrom, const std::string& ATo);
  bool Still(int AFolder, const std::string& AName, const TEntry& AWas) const;
  [[maybe_unused]] bool KeepsEveryContent() const;

  std::vector<int> FFolders;
  bool FByContent;
  bool FAsFound = false;
  std::map<std::pair<size_t, std::string>, TEntry> FEntries, FFound;
  std::map<std::pair<size_t, std::string>, std::optional<TKvFileContent>> FContents;
  std::vector<TStep> FSteps;
  std::set<std::string> FDropped;
};

const TEntry& TSettlePlan::At(size_t AFolder, const std::string& AName) {
  const auto [it, added] = FEntries.try_emplace({AFolder, AName});
  struct stat st {};
  if (added && ::fstatat(FFolders[AFolder], AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    it->second.Exists = it->second.Exact = true;
    it->second.Identity = TKvFileIdentity::Of(st);
  } else if (added) {
    // A name that cannot be looked at is taken as a file of no known kind.
    it->second.Exists = errno != ENOENT;
  }
  if (added) FFound[{AFolder, AName}] = it->second;
  return FAsFound ? FFound[{AFolder, AName}] : it->second;
}

bool TSettlePlan::Holds(size_t AFolder, const std::string& AName, const std::optional<TKvFileIdentity>& AFile,
                        const std::optional<TKvFileContent>& AContent) {
  const bool holds = FByContent ? AFile && HoldsContent(AFolder, AName, AContent) : At(AFolder, AName).Is(AFile);
  if (holds) Proves(AFolder, AName, ContentKey(AContent, AFile));
  return holds;
}

bool TSettlePlan::HoldsContent(size_t AFolder, const std::string& AName,
                               const std::optional<TKvFileContent>& AContent) {
  // The file is read only while the disk shows what the plan found, and only
  // when its size could match at all.
  const TEntry& entry = At(AFolder, AName);
  if (!AContent || !IsRegular(entry) || entry.Planned || entry.Identity.Size != AContent->Size) return false;
  auto [it, added] = FContents.try_emplace({AFolder, AName});
  if (added) it->second = ReadContent(FFolders[AFolder], AName, entry.Identity);
  return it->second == AContent;
}

bool TSettlePlan::IsOurs(size_t AFolder, const std::string& AName, const std::optional<TKvFileIdentity>& ARecorded,
                         const std::optional<TKvFileContent>& AContent) {
  if (ARecorded) return Holds(AFolder, AName, ARecorded, AContent);
  const TEntry& entry = At(AFolder, AName);
  const bool cut = IsRegular(entry) && !entry.Planned && (!AContent || entry.Identity.Size <= AContent->Size);
  if (cut) Proves(AFolder, AName, std::string());
  return cut;
}

void TSettlePlan::Step(TStepKind AKind, size_t AFolder, const std::string& AFrom, const std::string& ATo) {
  const TEntry from = AFrom.empty() ? TEntry() : At(AFolder, AFrom);
  FSteps.push_back({AKind, AFolder, AFrom, ATo, from, At(AFolder, ATo)});
  TEntry& to = FEntries[{AFolder, ATo}];
  if (AKind == TStepKind::CopyIn) {
    to.Exact = false;
    to.Proven = from.Proven;
  } else {
    to = from;  // unlinked: nothing
  }
  to.Planned = true;
  if (AKind == TStepKind::Rename) FEntries[{AFolder, AFrom}] = TEntry{false, false, true, {}, std::nullopt};
}

bool TSettlePlan::Still(int AFolder, const std::string& AName, const TEntry& AWas) const {
  struct stat st {};
  if (::fstatat(AFolder, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return !AWas.Exists && errno == ENOENT;
  const TKvFileIdentity now = TKvFileIdentity::Of(st);
  return AWas.Exists && (AWas.Exact ? now == AWas.Identity : now.SameFile(AWas.Identity));
}

// The rule every row of the table serves: a step deletes or overwrites a
// file only where the journal proves what it holds, and that content is one
// the save's end drops, or one another name still holds once the plan is
// done, or part of a copy the save never finished.
bool TSettlePlan::KeepsEveryContent() const {
  std::set<std::string> kept;
  for (const auto& [name, entry] : FEntries)
    if (entry.Exists && entry.Proven) kept.insert(*entry.Proven);
  return std::all_of(FSteps.begin(), FSteps.end(), [&](const TStep& AStep) {
    const std::optional<std::string>& held = AStep.ToWas.Proven;
    return !AStep.ToWas.Exists || (held && (held->empty() || FDropped.count(*held) != 0 || kept.count(*held) != 0));
  });
}

bool TSettlePlan::Run() const {
  assert(KeepsEveryContent());
  for (const TStep& step : FSteps) {
    const int folder = FFolders[step.Folder];
    const char* const to = step.To.c_str();
    TKvFileIdentity copied;
    const bool taken =
        step.Kind == TStepKind::CopyIn
            ? CopyFileAt(folder, step.From, step.FromWas.Identity, step.To, &step.ToWas.Identity, copied)
            : Still(folder, step.To, step.ToWas) &&
                  (step.Kind == TStepKind::Unlink ? ::unlinkat(folder, to, 0) == 0 || errno == ENOENT
                                                  : Still(folder, step.From, step.FromWas) &&
                                                        ::renameat(folder, step.From.c_str(), folder, to) == 0);
    if (!taken) return false;
  }
  return true;
}

// What a file of a save is, as the user is told of it.
enum class TTargetState {
  Whole,    // as the set's end wants it (a hidden file of it may still be told)
  Changed,  // the user's since
  Missing,  // no file under its name
  Earlier,  // its earlier content (told where the set is finished)
  Newer,    // its new content (told where the set is undone)
  Moved,    // in a copy that the journal cannot prove (G2 of an earlier form)
};

// What the user is told of a file of a save: the state of the file and its
// hidden files, each with whether the journal proves what it holds (else it
// may hold it, B2).
struct TKept {
  TTargetState Target = TTargetState::Whole;
  bool Backup = false, BackupProven = false;
  bool Temp = false, TempProven = false;
  bool Any() const { return Backup || Temp || (Target != TTargetState::Whole && Target != TTargetState::Changed); }
};

// How the row of a file settles it: it reaches the save's decided end (its
// steps planned), it cannot (S1: the set is left as it is), or what its names
// hold cannot be told now.
enum class TRow { Reached, Left, Unknown };

TRow Reached(bool AReached) { return AReached ? TRow::Reached : TRow::Left; }

// The rows U1-U7, F1-F4, B1 and B2: the steps that finish (AFinish) or undo
// a file that was moved into place, from what its names hold now. Each
// state the save or a settling cut short can leave leads on to the same end.
TRow PlanMoved(TSettlePlan& APlan, const TKvSaveItem& AItem, bool AFinish) {
  const size_t folder = AItem.Folder;
  const TEntry temp = APlan.At(folder, AItem.Temp);
  const TEntry target = APlan.At(folder, AItem.Target);
  const TEntry backup = APlan.At(folder, AItem.Backup);
  if (!temp.Known() || !target.Known() || !backup.Known()) return TRow::Unknown;
  const bool tempNew = APlan.Holds(folder, AItem.Temp, AItem.Written, AItem.NewContent);
  // A temporary the save was still writing holds part of a content it never
  // finished: no one's only copy of anything.
  const bool tempCut = !AItem.Written && APlan.IsOurs(folder, AItem.Temp, std::nullopt, AItem.NewContent);
  const bool targetNew = APlan.Holds(folder, AItem.Target, AItem.Written, AItem.NewContent);
  const bool targetOld = APlan.Holds(folder, AItem.Target, AItem.Old, AItem.OldContent);
  // A target is moved aside only once the journal holds what it was.
  const bool backupOld = APlan.Holds(folder, AItem.Backup, AItem.Old, AItem.OldContent);
  // U1; F1: in a copy of the folder, a second copy of the new content.
  if (tempCut || (tempNew && (!AFinish || targetNew))) APlan.Unlink(folder, AItem.Temp);
  if (!AFinish) {
    if (backupOld && (!target.Exists || targetNew)) APlan.Rename(folder, AItem.Backup, AItem.Target);  // U2
    if (backupOld) return Reached(!target.Exists || targetNew);                                        // U3
    if (AItem.New && targetNew) APlan.Unlink(folder, AItem.Target);                                     // U4
    if (targetNew) return Reached(AItem.New);                                                           // U5
    if (!AItem.Old) return Reached(!IsRegular(backup));                                                 // U7
    return Reached(target.Exists);                                                                      // U6
  }
  if (!targetNew && tempNew && (!target.Exists || targetOld)) APlan.Rename(folder, AItem.Temp, AItem.Target);  // F2
  else if (!targetNew) return TRow::Left;             // F3 (the temporary proven), F4
  if (backupOld) APlan.Unlink(folder, AItem.Backup);  // B1
  return TRow::Reached;                                // F1
}

// What a name written in place holds, for settling.
struct TInPlaceName {
  const std::string* Name = nullptr;  // none: no name holds the save's file
  TInPlaceContent Content;
};

// What the names of the file AItem written in place hold beside its old
// content AOld and its new content ANew, each noted as proven to hold it:
// the one name that still holds the save's file, or in a copy of its folder,
// where the names may no longer share one file, each holding either; one
// without a name when none does. Nullopt when that cannot be told now.
std::optional<std::vector<TInPlaceName>> InPlaceNames(TSettlePlan& APlan, const TKvSaveItem& AItem,
                                                      const TOpenFile* AOld, const TOpenFile* ANew) {
  const size_t folder = AItem.Folder;
  std::vector<TInPlaceName> names;
  std::vector<TKvFileIdentity> read;
  const auto look = [&](const std::string& AName) {
    const TEntry& entry = APlan.At(folder, AName);
    const bool seen = std::any_of(read.begin(), read.end(), [&](const TKvFileIdentity& AFile) {
      return AFile.SameFile(entry.Identity);
    });
    const bool other = APlan.ByContent() ? seen : !read.empty() || !entry.Identity.SameFile(*AItem.Old);
    if (!IsRegular(entry) || entry.Planned || other) return entry.Known();
    read.push_back(entry.Identity);
    std::optional<TInPlaceContent> content = ReadInPlaceContent(
        APlan.Folder(folder), AName, entry.Identity, AOld, ANew, APlan.ByContent() ? std::nullopt : AItem.Rewritten);
    // The old content whose copy is gone (a settling that undid the file
    // removes it, and may be cut short before the rest of the set) is told
    // by its digest; the new content the save wrote, by the identity R
    // recorded.
    if (content && !AOld) content->Old = content->Old || APlan.HoldsContent(folder, AName, AItem.OldContent);
    // In a copy, a name holding neither content is simply not the save's.
    if (!content || (APlan.ByContent() && !content->Ours())) return content.has_value();
    names.push_back({&AName, *content});
    APlan.Proves(folder, AName, content->New   ? ContentKey(AItem.NewContent, AItem.Written)
                                : content->Old ? ContentKey(AItem.OldContent, AItem.BackupKept)
                                               : std::string());
    return true;
  };
  if (!look(AItem.Target) || !std::all_of(AItem.Links.begin(), AItem.Links.end(), look)) return std::nullopt;
  // No name holding the save's file is as a file the user changed.
  if (names.empty()) names.push_back(TInPlaceName());
  return names;
}

// The rows I1-I4 and B2: the same for a file written in place. Its file is
// written through any of its names that still holds it, so all of them are
// settled together, even when the user has put a file of theirs under one
// of them.
TRow PlanInPlace(TSettlePlan& APlan, const TKvSaveItem& AItem, bool AFinish) {
  const size_t folder = AItem.Folder;
  const TEntry temp = APlan.At(folder, AItem.Temp);
  const TEntry backup = APlan.At(folder, AItem.Backup);
  if (!temp.Known() || !backup.Known() || !APlan.At(folder, AItem.Target).Known()) return TRow::Unknown;
  const bool tempOurs = APlan.IsOurs(folder, AItem.Temp, AItem.Written, AItem.NewContent);
  if (!AItem.BackupKept) {
    // I1: nothing is written into the file before its whole old content is
    // kept, and a finish is recorded only once it is (the reader sees to
    // it): the set is undone. A copy cut short goes while the target holds
    // it all.
    if (tempOurs) APlan.Unlink(folder, AItem.Temp);
    const bool cut = APlan.Holds(folder, AItem.Target, AItem.Old, AItem.OldContent) &&
                     APlan.IsOurs(folder, AItem.Backup, std::nullopt, AItem.OldContent);
    if (cut) APlan.Unlink(folder, AItem.Backup);
    return Reached(cut || !IsRegular(backup));  // else B2, and the set is left
  }
  const bool backupOurs = APlan.Holds(folder, AItem.Backup, AItem.BackupKept, AItem.OldContent);
  // The old and the new content are read only from the very files the save
  // kept.
  const int handle = APlan.Folder(folder);
  const bool tempNew = AItem.Written && tempOurs;
  const TOpenFile old = backupOurs ? TOpenFile(handle, AItem.Backup, backup.Identity, false) : TOpenFile();
  const TOpenFile fresh = tempNew ? TOpenFile(handle, AItem.Temp, temp.Identity, false) : TOpenFile();
  if (old.Open() != backupOurs || fresh.Open() != tempNew) return TRow::Unknown;  // changed meanwhile
  const std::optional<std::vector<TInPlaceName>> names =
      InPlaceNames(APlan, AItem, old.Open() ? &old : nullptr, fresh.Open() ? &fresh : nullptr);
  if (!names) return TRow::Unknown;
  // The end's content, and the copy that holds it.
  const bool TInPlaceContent::*end = AFinish ? &TInPlaceContent::New : &TInPlaceContent::Old;
  const TOpenFile& source = AFinish ? fresh : old;
  for (const TInPlaceName& one : *names)
    if (!(one.Content.*end) && (!one.Content.Ours() || !source.Open())) return TRow::Left;  // I4
  for (const TInPlaceName& one : *names)
    if (!(one.Content.*end)) APlan.CopyIn(folder, AFinish ? AItem.Temp : AItem.Backup, *one.Name);  // I2, I3
  // Undone, the new content goes before the old: while the old is there, the
  // file can still be told apart from the user's.
  if (tempOurs && !AFinish) APlan.Unlink(folder, AItem.Temp);
  if (backupOurs) APlan.Unlink(folder, AItem.Backup);
  if (tempOurs && AFinish) APlan.Unlink(folder, AItem.Temp);
  return TRow::Reached;
}

// What the user is told of a file of a save (AReached: settled, else left as
// it is, S1), from what its names hold as the rows see them. A settled file
// is whole; only a hidden file no step took is told, which no record proves
// (B2). A file left is told which content its name holds and what its hidden
// files hold; one as the end AFinish wants it, with nothing hidden beside
// it, is not told of.
TKept Told(TSettlePlan& APlan, const TKvSaveItem& AItem, bool AFinish, bool AReached) {
  const size_t folder = AItem.Folder;
  const TEntry& target = APlan.At(folder, AItem.Target);
  TKept kept;
  kept.Temp = IsRegular(APlan.At(folder, AItem.Temp));
  kept.Backup = IsRegular(APlan.At(folder, AItem.Backup));
  if (AReached) return kept;
  kept.TempProven = kept.Temp && APlan.Holds(folder, AItem.Temp, AItem.Written, AItem.NewContent);
  kept.BackupProven =
      kept.Backup && APlan.Holds(folder, AItem.Backup, AItem.InPlace ? AItem.BackupKept : AItem.Old, AItem.OldContent);
  // Written in place, the file is told by its bytes where its identity no
  // longer tells it; moved into place with no step recorded on it, by its
  // bytes too, and a target the save never came to still holds what it held.
  const bool targetNew =
      AItem.InPlace ? target.Is(AItem.Rewritten) || APlan.HoldsContent(folder, AItem.Target, AItem.NewContent)
                    : APlan.Holds(folder, AItem.Target, AItem.Written, AItem.NewContent) ||
                          (!AItem.Old && !AItem.New && APlan.HoldsContent(folder, AItem.Target, AItem.NewContent));
  const bool targetOld =
      AItem.InPlace ? target.Is(AItem.Old) || APlan.HoldsContent(folder, AItem.Target, AItem.OldContent)
      : AItem.Old   ? APlan.Holds(folder, AItem.Target, AItem.Old, AItem.OldContent)
                    : !AItem.New && target.Exists && !targetNew;
  const bool atEnd = AFinish ? targetNew : targetOld || (!AItem.Old && !target.Exists);
  kept.Target = atEnd && !kept.Temp && !kept.Backup ? TTargetState::Whole
                : targetNew                         ? TTargetState::Newer
                : targetOld                         ? TTargetState::Earlier
                : !target.Exists                    ? TTargetState::Missing
                                                    : TTargetState::Changed;
  return kept;
}

// How settling a save went: whether every step could be planned and was
// taken, and the files of it that are not whole, with what they keep.
struct TSettled {
  bool Done = false;
  std::vector<std::pair<size_t, TKept>> Kept;
};

// Finishes or undoes the files (undoing in reverse order, so a target named
// twice gets its first content back last) in the folders open as AFolders,
// copies of the folders the save wrote in where AByContent. The files of a
// folder that is not open (-1) are left as they are. Nothing is done when
// anything cannot be told now.
//
// S1: where the row of a file cannot reach the end, no step is taken for
// any file of the set: every content stays where it is, and each file is
// told as it is now.
TSettled SettleItems(const std::vector<TKvSaveItem>& AItems, const std::vector<int>& AFolders, bool AByContent,
                     bool AFinish) {
  TSettlePlan plan(AFolders, AByContent);
  TSettled settled;
  bool reached = true;
  const auto nth = [&](size_t AK, bool AReverse) { return AReverse ? AItems.size() - 1 - AK : AK; };
  for (size_t k = 0; k < AItems.size(); ++k) {
    const TKvSaveItem& item = AItems[nth(k, !AFinish)];
    if (AFolders[item.Folder] < 0) continue;
    const TRow row = item.InPlace ? PlanInPlace(plan, item, AFinish) : PlanMoved(plan, item, AFinish);
    if (row == TRow::Unknown) return settled;
    reached = reached && row == TRow::Reached;
    plan.Drops(AFinish ? ContentKey(item.OldContent, item.Old) : ContentKey(item.NewContent, item.Written));
    if (AFinish) plan.Drops(ContentKey(item.OldContent, item.BackupKept));
  }
  // A set settled tells its files in the order they were settled, one left
  // as settling found them.
  if (!reached) plan.AsFound();
  for (size_t k = 0; k < AItems.size(); ++k) {
    const size_t i = nth(k, !AFinish && reached);
    if (AFolders[AItems[i].Folder] >= 0)
      if (const TKept kept = Told(plan, AItems[i], AFinish, reached); kept.Any()) settled.Kept.push_back({i, kept});
  }
  settled.Done = !reached || plan.Run();
  for (const int folder : AFolders)
    if (reached && folder >= 0) ::fsync(folder);
  return settled;
}

// Notices ------------------------------------------------------------------

// What the user is told of a file of a save that settling left as AKept in
// the folder AFolder (its full path as it is now): what happened to it, which
// hidden file holds which of its contents, and that renaming that file to
// the file's name gets the content back.
std::string KeptNotice(const TKvSaveItem& AItem, const TKept& AKept, const std::string& AFolder) {
  static const char* const KWhy[] = {
      "a hidden file of it has changed since",                       // Whole
      "the file has changed since",                                  // Changed
      "the file is missing",                                         // Missing
      "the file still holds its earlier content, not the new one",  // Earlier
      "the file holds its new content, not the earlier one",         // Newer
      "the folder has moved since",                                  // Moved
  };
  std::string text = "The save of " + AItem.Target + " in " + AFolder + " was interrupted and " +
                     KWhy[static_cast<int>(AKept.Target)] + ".";
  const std::string backup = InFolder(AFolder, AItem.Backup), temp = InFolder(AFolder, AItem.Temp);
  if (AKept.BackupProven)
    text += " Its earlier content is kept in the hidden file " + backup +
            (AKept.TempProven ? ", its new content in the hidden file " + temp : std::string()) + ".";
  else if (AKept.TempProven)
    text += " Its new content is kept in the hidden file " + temp + ".";
  if (AKept.Backup && !AKept.BackupProven) text += " The hidden file " + backup + " may hold its earlier content.";
  if (AKept.Temp && !AKept.TempProven) text += " The hidden file " + temp + " may hold its new content.";
  if (AKept.Backup || AKept.Temp)
    text += std::string(AKept.Backup && AKept.Temp ? " Renaming one of them to " : " Renaming that file to ") +
            AItem.Target + " gets its content back.";
  else if (AKept.Target == TTargetState::Missing)
    text += " No copy of its content is left.";
  return text;
}

// What the user is told of the hidden files AFiles of the folder AFolder
// that no journal accounts for (O1), sorted by name: one by its name, more
// by the names of ten at most and how many more.
std::string UnaccountedNotice(const std::string& AFolder,
                              const std::vector<std::pair<std::string, TKvFileIdentity>>& AFiles) {
  const std::string& first = AFiles[0].first;
  if (AFiles.size() == 1)
    return "The hidden file " + InFolder(AFolder, first) +
           " was left by an interrupted save that no record of this program accounts for. It may hold the " +
           (HasExtension(first, ".bak") ? "earlier" : "new") +
           " content of a file of that save, and is left as it is: renaming it to that file's name gets that "
           "content back.";
  const size_t named = std::min(AFiles.size(), KMaxNamed);
  std::string names;
  for (size_t i = 0; i < named; ++i) {
    const bool last = i + 1 == AFiles.size();
    names += i == 0 ? "" : !last ? ", " : named > 2 ? ", and " : " and ";
    names += InFolder(AFolder, AFiles[i].first);
  }
  if (AFiles.size() > named) names += ", and " + std::to_string(AFiles.size() - named) + " more in " + AFolder;
  return "The hidden files " + names +
         " were left by interrupted saves that no record of this program accounts for. Each may hold the earlier "
         "(\".bak\") or the new (\".tmp\") content of a file of its save, and is left as it is: renaming it to that "
         "file's name gets that content back.";
}

// The hidden files of the file AItem that its folder, open as AHandle,
// holds: a folder the journal cannot prove (G2 of an earlier form).
TKept LeftIn(int AHandle, const TKvSaveItem& AItem) {
  const auto regular = [&](const std::string& AName) {
    const std::optional<TKvFileIdentity> file = IdentityAt(AHandle, AName);
    return file && file->Kind == S_IFREG;
  };
  TKept kept;
  kept.Temp = regular(AItem.Temp);
  kept.Backup = regular(AItem.Backup);
  kept.Target = kept.Temp || kept.Backup ? TTargetState::Moved : TTargetState::Whole;
  return kept;
}

// Journals ------------------------------------------------------------------

// A folder being settled, or saved into: open, which folder it is and its
// full path (empty when it cannot be told).
struct TListedFolder {
  THandle Handle;
  TKvFileIdentity Identity;
  std::string Path;

  // Opens APath ("" for the working folder); false, errno set, when it
  // cannot.
  bool Open(const std::string& APath) {
    const std::string path = APath.empty() ? std::string(".") : APath;
    Handle = THandle(::open(path.c_str(), KFolderOpen));
    struct stat st {};
    if (Handle.Get() < 0 || ::fstat(Handle.Get(), &st) != 0) return false;
    Identity = TKvFileIdentity::Of(st);
    char* real = ::realpath(path.c_str(), nullptr);
    Path = real ? real : "";
    std::free(real);
    return true;
  }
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
TFolderLook LookForFolder(const std::string& APath, const TKvFileIdentity& AIdentity, THandle& AHandle) {
  THandle handle(::open(APath.c_str(), KFolderOpen));
  if (handle.Get() < 0) return errno == ENOENT || errno == ENOTDIR ? TFolderLook::Gone : TFolderLook::Unknown;
  struct stat st {};
  if (::fstat(handle.Get(), &st) != 0) return TFolderLook::Unknown;
  if (!TKvFileIdentity::Of(st).SameFile(AIdentity)) return TFolderLook::Gone;
  AHandle = std::move(handle);
  return TFolderLook::Found;
}

// Looks for the folder AOne of a save where the journal says, or where it
// would be had it gone along with the listed folder (once at AListedWas, now
// at AListedNow). APath receives where it was found, else its recorded path.
TFolderLook FindFolder(const TJournalContent::TFolder& AOne, const std::string& AListedWas,
                       const std::string& AListedNow, THandle& AHandle, std::string& APath) {
  APath = AOne.Path;
  const TFolderLook look = LookForFolder(APath, AOne.Identity, AHandle);
  const std::string moved = MovedAlong(AOne.Path, AListedWas, AListedNow);
  if (look != TFolderLook::Gone || moved.empty() || moved == AOne.Path) return look;
  const TFolderLook along = LookForFolder(moved, AOne.Identity, AHandle);
  if (along == TFolderLook::Found) APath = moved;
  return along;
}

// The first folder of the save of AContent whose hidden files the folder open
// as AHandle holds: where it holds any, it may be a copy of that folder.
std::optional<size_t> FolderWithLeftoversIn(const TJournalContent& AContent, int AHandle) {
  for (const TKvSaveItem& item : AContent.Items)
    if (IdentityAt(AHandle, item.Temp) || IdentityAt(AHandle, item.Backup)) return item.Folder;
  return std::nullopt;
}

// J4: whether the journal AContent, last written at ALastWritten (seconds),
// can never settle anything more: every folder of it is gone from its path
// and no copy of one is to be settled by it (the set is whole, the journal
// proves nothing of what the files hold, or no copy was listed for a month:
// the hidden files of one listed later are told, O1).
bool NeverSettles(const TJournalContent& AContent, int64_t ALastWritten) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  if (!AContent.Whole && AContent.Version >= KContentVersion && now - ALastWritten < KCopyWaitSeconds) return false;
  return std::all_of(AContent.Folders.begin(), AContent.Folders.end(), [](const TJournalContent::TFolder& AOne) {
    THandle handle;
    return LookForFolder(AOne.Path, AOne.Identity, handle) == TFolderLook::Gone;
  });
}

// What the hidden files told of are remembered by: a key of which file it
// is, its kind, size and when its data last changed (so an edited one, or a
// copy, is told anew); of a folder, a key of which folder it is.
uint64_t KeyOf(const TKvFileIdentity& AFile) {
  const int64_t fields[] = {static_cast<int64_t>(AFile.Device), static_cast<int64_t>(AFile.Inode), AFile.Kind,
                            AFile.Size, AFile.Seconds, AFile.Nanoseconds};
  const TKvSha256Digest digest = KvSha256(fields, sizeof fields);
  uint64_t key = 0;
  std::memcpy(&key, digest.data(), sizeof key);
  return key;
}

uint64_t FolderKeyOf(const TKvFileIdentity& AFolder) { return KeyOf(TKvFileIdentity{AFolder.Device, AFolder.Inode}); }

// What settling tells and remembers as it goes: the notices, the hidden
// names the journals read account for, and the hidden files told of.
struct TTelling {
  std::vector<std::string> Notices;
  std::set<std::string> Accounted;
  std::vector<std::pair<uint64_t, uint64_t>> Told;  // the keys of a folder and of a file of it

  // Tells of the files AKept of AItems in the folders open as AFolders, at
  // the paths APaths.
  void Kept(const std::vector<TKvSaveItem>& AItems, const std::vector<std::pair<size_t, TKept>>& AKept,
            const std::vector<int>& AFolders, const std::vector<std::string>& APaths) {
    for (const auto& [index, kept] : AKept) {
      const TKvSaveItem& item = AItems[index];
      Notices.push_back(KeptNotice(item, kept, APaths[item.Folder]));
      const int folder = AFolders[item.Folder];
      for (const std::string* name : {kept.Backup ? &item.Backup : nullptr, kept.Temp ? &item.Temp : nullptr})
        if (name)
          if (const std::optional<TKvFileIdentity> file = IdentityAt(folder, *name))
            Told.push_back({FolderKeyOf(IdentityAt(folder, ".").value_or(TKvFileIdentity())), KeyOf(*file)});
    }
  }
};

// Settles the save of AContent in the folders it wrote in (G1: the listed
// one where it is now, every other where the journal says or where it went
// along with the listed one, G3 when it is gone) and, where the listed
// folder is a copy of its folder AFound (ACopy), there too, by what its
// files hold (G2). True once every file is settled, or left and told
// (without ACanTell only where there is nothing to tell).
bool SettleSave(const TJournalContent& AContent, size_t AFound, bool ACopy, const TListedFolder& AListed,
                TTelling& ATelling, bool ACanTell) {
  const size_t count = AContent.Folders.size();
  std::vector<THandle> opened(count);
  std::vector<std::string> paths(count), copyPaths(count, AListed.Path);
  for (size_t i = 0; i < count; ++i)
    if ((i != AFound || ACopy) && FindFolder(AContent.Folders[i], AContent.Folders[AFound].Path, AListed.Path,
                                             opened[i], paths[i]) == TFolderLook::Unknown)
      return false;  // G4: the journal waits for a later look
  std::vector<int> folders(count, -1), copy(count, -1);
  for (size_t i = 0; i < count; ++i) folders[i] = opened[i].Get();
  (ACopy ? copy : folders)[AFound] = AListed.Handle.Get();
  if (!ACopy) paths[AFound] = AListed.Path;
  TTelling telling;
  const TSettled settled = SettleItems(AContent.Items, folders, false, AContent.Finish);  // G1
  telling.Kept(AContent.Items, settled.Kept, folders, paths);
  bool done = settled.Done;
  if (ACopy && AContent.Version >= KContentVersion) {
    const TSettled copied = SettleItems(AContent.Items, copy, true, AContent.Finish);  // G2
    telling.Kept(AContent.Items, copied.Kept, copy, copyPaths);
    done = done && copied.Done;
  } else if (ACopy) {
    // G2 of an earlier form: nothing there can be told for the save's own.
    std::vector<std::pair<size_t, TKept>> left;
    for (size_t i = 0; i < AContent.Items.size(); ++i)
      if (AContent.Items[i].Folder == AFound)
        if (const TKept kept = LeftIn(copy[AFound], AContent.Items[i]); kept.Any()) left.push_back({i, kept});
    telling.Kept(AContent.Items, left, copy, copyPaths);
  }
  // A save with anything to tell goes only once it has been told.
  if (!done || (!telling.Notices.empty() && !ACanTell)) return false;
  ATelling.Notices.insert(ATelling.Notices.end(), telling.Notices.begin(), telling.Notices.end());
  ATelling.Told.insert(ATelling.Told.end(), telling.Told.begin(), telling.Told.end());
  return true;
}

// Settles the journal AName of the journal folder when it concerns the
// folder AListed (J1: one of its folders, or a copy of one) and no one holds
// it, and removes it once settled and told; removes it when it is damaged
// (J2) or can never settle anything more (J4). Only such journals are
// locked, so settling one folder never keeps another's from its journals.
void SettleJournal(int AJournals, const std::string& AName, const TListedFolder& AListed, TTelling& ATelling,
                   bool ACanTell) {
  enum class TEnd { Leave, Remove, Settle };
  const THandle journal(::openat(AJournals, AName.c_str(), O_RDONLY | KNoFollowNoWait));
  TJournalContent content;
  size_t found = 0;
  bool copy = false;
  const auto decide = [&] {
    if (!ReadJournal(journal.Get(), AName, content)) return TEnd::Leave;  // J6
    if (content.Damaged) return TEnd::Remove;                            // J2
    // J4, or J5: one that names no file may be a save's that has made it and
    // not yet locked it; no save is making one while the journal folder can
    // be locked alone.
    if (content.Items.empty()) return TLock(AJournals, LOCK_EX | LOCK_NB).Held() ? TEnd::Remove : TEnd::Leave;
    std::optional<size_t> at;
    for (size_t i = 0; i < content.Folders.size() && !at; ++i)
      if (content.Folders[i].Identity.SameFile(AListed.Identity)) at = i;
    copy = !at;
    if (copy) at = FolderWithLeftoversIn(content, AListed.Handle.Get());
    found = at.value_or(0);
    struct stat st {};
    if (at) return TEnd::Settle;
    return ::fstat(journal.Get(), &st) == 0 && NeverSettles(content, static_cast<int64_t>(st.st_mtim.tv_sec))
               ? TEnd::Remove  // J4
               : TEnd::Leave;  // a journal of other folders
  };
  TEnd end = decide();
  if (!content.Damaged)
    for (const TKvSaveItem& item : content.Items) {
      ATelling.Accounted.insert(item.Temp);
      ATelling.Accounted.insert(item.Backup);
    }
  // Read again under the lock: the first look may have caught a save half
  // way (J5: a save writing it holds the lock).
  if (end == TEnd::Leave || ::flock(journal.Get(), LOCK_EX | LOCK_NB) != 0 ||
      !StillNamed(AJournals, AName, journal.Get()))
    return;
  end = decide();
  if (end == TEnd::Remove || (end == TEnd::Settle && SettleSave(content, found, copy, AListed, ATelling, ACanTell)))
    ::unlinkat(AJournals, AName.c_str(), 0);
}

// The hidden files told of, remembered in the journal folder by their keys,
// folder by folder, the folder listed last at the end: a line of the
// folder's key and its files' keys, in hexadecimal digits. A listing of a
// folder forgets the files told there that it no longer holds as they were;
// past KMaxTold files, the folders listed longest ago are forgotten first.
class TToldFiles {
public:
  explicit TToldFiles(int AJournals) {
    const THandle handle(::openat(AJournals, KToldName, O_RDONLY | KNoFollowNoWait));
    std::istringstream lines(ReadOwnFile(handle.Get(), KMaxToldSize).value_or(std::string()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<uint64_t> keys;
      bool read = true;
      for (std::string key; read && fields >> key;) {
        uint64_t value = 0;
        read = key.size() == 16 && std::from_chars(key.data(), key.data() + 16, value, 16).ptr == key.data() + 16;
        keys.push_back(value);
      }
      read = read && keys.size() > 1;
      // A line of the earlier form, of a file's identity or a folder's, is
      // not read: what it told is told once more.
      if (read) FFolders.push_back({keys[0], std::set<uint64_t>(keys.begin() + 1, keys.end())});
    }
  }

  bool Has(uint64_t AFolder, uint64_t AFile) const {
    const auto folder = Find(AFolder);
    return folder != FFolders.end() && folder->second.count(AFile) != 0;
  }
  void Add(uint64_t AFolder, uint64_t AFile) {
    auto folder = Find(AFolder);
    if (folder == FFolders.end()) folder = FFolders.insert(folder, {AFolder, {}});
    FChanged = folder->second.insert(AFile).second || FChanged;
  }
  // The folder AFolder is listed and holds the hidden files AHere: only
  // those of its files told are still remembered, and it is the folder
  // listed last.
  void Listed(uint64_t AFolder, const std::set<uint64_t>& AHere) {
    const auto folder = Find(AFolder);
    if (folder == FFolders.end()) return;
    FChanged = std::erase_if(folder->second, [&](uint64_t AFile) { return AHere.count(AFile) == 0; }) != 0 ||
               std::next(folder) != FFolders.end() || FChanged;
    std::rotate(folder, std::next(folder), FFolders.end());
  }
  // Writes them down, past KMaxTold files those of the folders listed last.
  void Save() const {
    if (!FChanged) return;
    std::vector<std::string> kept;
    size_t count = 0;
    for (auto folder = FFolders.rbegin(); folder != FFolders.rend() && count < KMaxTold; ++folder) {
      if (folder->second.empty()) continue;
      std::string line = Hex64(folder->first);
      for (auto file = folder->second.begin(); file != folder->second.end() && count < KMaxTold; ++file, ++count)
        line.append(" ").append(Hex64(*file));
      kept.push_back(line + "\n");
    }
    std::string lines;
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) lines += *line;
    const THandle journals(OpenJournalFolder(true));
    const std::string fresh = std::string(KToldName) + ".new";
    ::unlinkat(journals.Get(), fresh.c_str(), 0);
    THandle handle(::openat(journals.Get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = handle.Get() >= 0 && WriteAll(handle.Get(), lines.data(), lines.size()) &&
                         ::close(handle.Release()) == 0;
    if (!written || ::renameat(journals.Get(), fresh.c_str(), journals.Get(), KToldName) != 0)
      ::unlinkat(journals.Get(), fresh.c_str(), 0);
  }

private:
  using TFolders = std::vector<std::pair<uint64_t, std::set<uint64_t>>>;
  TFolders::iterator Find(uint64_t AFolder) {
    return std::find_if(FFolders.begin(), FFolders.end(), [&](const auto& AOne) { return AOne.first == AFolder; });
  }
  TFolders::const_iterator Find(uint64_t AFolder) const {
    return std::find_if(FFolders.begin(), FFolders.end(), [&](const auto& AOne) { return AOne.first == AFolder; });
  }

  TFolders FFolders;
  bool FChanged = false;
};

// The regular files of this program's hidden naming in the folder open as
// AHandle, by name.
std::vector<std::pair<std::string, TKvFileIdentity>> HiddenFilesIn(int AHandle) {
  std::vector<std::pair<std::string, TKvFileIdentity>> found;
  for (const std::string& name : NamesIn(AHandle, [](const dirent& AEntry) { return IsHiddenName(AEntry.d_name); }))
    if (const std::optional<TKvFileIdentity> file = IdentityAt(AHandle, name); file && file->Kind == S_IFREG)
      found.push_back({name, *file});
  return found;
}

// O1: tells the hidden files AHidden of the folder AListed that no journal
// accounts for and that were not told before, each once, in one notice.
void TellUnaccounted(const TListedFolder& AListed, std::vector<std::pair<std::string, TKvFileIdentity>> AHidden,
                     int AJournals, TTelling& ATelling) {
  TToldFiles told(AJournals);
  const uint64_t folder = FolderKeyOf(AListed.Identity);
  std::set<uint64_t> here;
  for (const auto& [name, file] : AHidden) here.insert(KeyOf(file));
  told.Listed(folder, here);
  for (const auto& [where, file] : ATelling.Told) told.Add(where, file);
  std::erase_if(AHidden, [&](const std::pair<std::string, TKvFileIdentity>& AOne) {
    return ATelling.Accounted.count(AOne.first) != 0 || IdentityAt(AListed.Handle.Get(), AOne.first) != AOne.second ||
           told.Has(folder, KeyOf(AOne.second));
  });
  if (!AHidden.empty()) {
    std::sort(AHidden.begin(), AHidden.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    ATelling.Notices.push_back(UnaccountedNotice(AListed.Path, AHidden));
  }
  for (const auto& [name, file] : AHidden) told.Add(folder, KeyOf(file));
  told.Save();
}

// Settles the interrupted saves that wrote in the folder AListed, and with
// ANotices tells there what the user must know.
void SettleFolder(const TListedFolder& AListed, std::vector<std::string>* ANotices) {
  // Looked at before any journal is read: a save names its hidden files in
  // its journal before it makes them, and removes them before the journal.
  const std::vector<std::pair<std::string, TKvFileIdentity>> hidden =
      ANotices ? HiddenFilesIn(AListed.Handle.Get()) : std::vector<std::pair<std::string, TKvFileIdentity>>();
  TTelling telling;
  const THandle journals(OpenJournalFolder(false));
  const std::vector<std::string> names = NamesIn(journals.Get(), [](const dirent& AEntry) {
    return IsPlainName(AEntry.d_name) && HasExtension(AEntry.d_name, KJournalExtension);
  });
  for (const std::string& name : names) SettleJournal(journals.Get(), name, AListed, telling, ANotices != nullptr);
  if (!ANotices) return;
  TellUnaccounted(AListed, hidden, journals.Get(), telling);
  ANotices->insert(ANotices->end(), telling.Notices.begin(), telling.Notices.end());
}

// The other names of the regular file AFile in the folder AFolder, but
// AName, as many as the journal keeps.
std::vector<std::string> OtherNames(int AFolder, const std::string& AName, const TKvFileIdentity& AFile) {
  const auto other = [&](const dirent& AEntry) {
    const std::string name = AEntry.d_name;
    if (name == AName || !IsPlainName(name) || (AEntry.d_type != DT_REG && AEntry.d_type != DT_UNKNOWN)) return false;
    const std::optional<TKvFileIdentity> file = IdentityAt(AFolder, name);
    return file && file->Kind == S_IFREG && file->SameFile(AFile);
  };
  return NamesIn(AFolder, other, KMaxLinks);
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
  const TOpenFile in(AFolder, AFrom, AFromFile, false);
  if (!in.Open()) return false;
  THandle out(AIntoFile ? ::openat(AFolder, ATo.c_str(), O_WRONLY | KNoFollowNoWait)
                        : ::openat(AFolder, ATo.c_str(), O_WRONLY | O_CREAT | O_EXCL | KNoFollowNoWait, 0600));
  int err = out.Get() < 0 ? errno : 0;
  // Only the file itself is written, and only while it is a regular one:
  // the check comes before anything is written.
  struct stat st {};
  if (err == 0 && (::fstat(out.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
                   (AIntoFile && !TKvFileIdentity::Of(st).SameFile(*AIntoFile))))
    err = EAGAIN;
  std::vector<char> piece;
  for (int64_t at = 0; err == 0 && at < in.Size(); at += TOpenFile::KPiece)
    if (!in.ReadPiece(at, piece) || !WriteAll(out.Get(), piece.data(), piece.size())) err = errno;
  // Cut to length only now: a file emptied or shortened is never the work
  // of a copy, whenever it stopped.
  if (err == 0 && AIntoFile && ::ftruncate(out.Get(), static_cast<off_t>(in.Size())) != 0) err = errno;
  if (err == 0 && (::fsync(out.Get()) != 0 || ::fstat(out.Get(), &st) != 0)) err = errno;
  if (err == 0) AResult = TKvFileIdentity::Of(st);
  if (out.Get() >= 0 && ::close(out.Release()) != 0 && err == 0) err = errno;
  errno = err;
  return err == 0;
}

// TKvSaveJournal -----------------------------------------------------------

// What the target of a file of the save held when the save began, read on a
// thread of its own while the temporary is written: reading a large file
// back for its digest would otherwise cost the save as much again.
struct TKvSaveJournal::TOldRead {
  TKvFileIdentity Identity;
  std::optional<TKvFileContent> Content;
  std::unique_ptr<TBeside> Reading;
};

TKvSaveJournal::TKvSaveJournal() = default;

TKvSaveJournal::~TKvSaveJournal() { Close(false); }

bool TKvSaveJournal::Start() {
  FStarted = true;
  FSetId = NewSetId();
  FStateFolder = OpenJournalFolder(true);
  if (FStateFolder < 0) return false;
  // The journal is made and locked while the journal folder is locked
  // shared: a listing removes a journal that names no file only while it
  // can lock the folder alone, so never this one before it is held, however
  // long this takes.
  const TLock making(FStateFolder, LOCK_SH);
  for (int attempt = 0; attempt < 16; ++attempt, FSetId = NewSetId()) {
    const std::string name = FSetId + KJournalExtension;
    THandle handle(
        ::openat(FStateFolder, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (handle.Get() < 0 && errno == EEXIST) continue;
    if (handle.Get() < 0) break;
    if (MadeHook) MadeHook();
    // One removed by hand before this holds it is made again.
    const std::string header = Field(KJournalHeader);
    const bool mine = Lock(handle.Get(), LOCK_EX) && StillNamed(FStateFolder, name, handle.Get());
    if (mine && WriteAll(handle.Get(), header.data(), header.size())) {
      FFile = handle.Release();
      FName = name;
      FStateFolderSynced = false;
      return true;
    }
    if (mine) {
      ::unlinkat(FStateFolder, name.c_str(), 0);
      break;
    }
  }
  ::close(FStateFolder);
  FStateFolder = -1;
  return false;
}

// The records a save wrote so far, read as a listing reads them.
struct TKvSaveJournal::TOrder {
  explicit TOrder(const std::string& ASetId) : SetId(ASetId), Bytes(Field(KJournalHeader)) {}
  std::string SetId, Bytes;
  TJournalContent Content;
  TJournalReader Reader{Bytes, SetId, Content};
};

bool TKvSaveJournal::InOrder(const std::string& ARecord) {
  if (!FOrder) {
    FOrder = std::make_unique<TOrder>(FSetId);
    if (!FOrder->Reader.Header()) return false;
  }
  FOrder->Bytes += ARecord;
  return FOrder->Reader.ReadOn();
}

bool TKvSaveJournal::Append(const std::string& ARecord) {
  // The one table of transitions holds both sides: every record a save
  // writes is one the reader takes, where it takes it.
  assert(InOrder(ARecord));
  return FFile < 0 || WriteAll(FFile, ARecord.data(), ARecord.size());
}

bool TKvSaveJournal::Flush() {
  if (FFile < 0) return true;
  if (::fsync(FFile) != 0) return false;
  // The journal's own name is on the disk before the first file it guards.
  if (!FStateFolderSynced && ::fsync(FStateFolder) != 0) return false;
  FStateFolderSynced = true;
  return true;
}

int TKvSaveJournal::AddFolder(const std::string& APath) {
  TListedFolder listed;
  if (!listed.Open(APath)) return -1;
  for (size_t i = 0; i < FFolders.size(); ++i)
    if (FFolders[i].Identity.SameFile(listed.Identity)) return static_cast<int>(i);
  if (listed.Path.empty()) return -1;
  // An interrupted save that wrote here is settled first, so this one finds
  // its files whole. What it may not settle is left for a listing to tell.
  SettleFolder(listed, nullptr);
  if (!FStarted) Start();
  FFolders.push_back({listed.Identity, listed.Handle.Release()});
  if (!Append(Field("F") + Field(listed.Path) + Field(listed.Identity.Device) + Field(listed.Identity.Inode)))
    return -1;
  return static_cast<int>(FFolders.size() - 1);
}

bool TKvSaveJournal::AddItem(size_t AFolder, const std::string& ATarget) {
  const std::string stem = HiddenStem(FSetId, FItems.size());
  TKvSaveItem item;
  item.Folder = AFolder;
  item.Target = ATarget;
  item.Temp = stem + ".tmp";
  item.Backup = stem + ".bak";
  FItems.push_back(item);
  FOldReads.emplace_back();
  // A large file in the target's place is read for its digest while the
  // temporary is written.
  const int folder = FFolders[AFolder].Handle;
  if (const std::optional<TKvFileIdentity> target = IdentityAt(folder, ATarget);
      target && target->Kind == S_IFREG && static_cast<uint64_t>(target->Size) >= KDigestBeside) {
    auto read = std::make_unique<TOldRead>();
    read->Identity = *target;
    TOldRead* into = read.get();
    read->Reading = std::make_unique<TBeside>([into, folder, ATarget] {
      into->Content = ReadContent(folder, ATarget, into->Identity);
    });
    FOldReads.back() = std::move(read);
  }
  return Append(Field("T") + Field(AFolder) + Field(item.Target) + Field(item.Temp) + Field(item.Backup)) && Flush();
}

std::string TKvSaveJournal::OldContentRecord(size_t AItem, const TKvFileIdentity& ATarget) {
  TKvSaveItem& item = FItems[AItem];
  item.OldContent.reset();
  if (const std::unique_ptr<TOldRead>& read = FOldReads[AItem]) {
    read->Reading->Wait();
    if (read->Identity == ATarget) item.OldContent = read->Content;
  }
  if (!item.OldContent && ATarget.Kind == S_IFREG)
    item.OldContent = ReadContent(FFolders[item.Folder].Handle, item.Target, ATarget);
  return item.OldContent ? Field("G") + Field(AItem) + Fields(*item.OldContent) : std::string();
}

bool TKvSaveJournal::RecordWritten(size_t AItem, const TKvFileIdentity& ATemp, const TKvFileContent& AContent) {
  FItems[AItem].NewContent = AContent;
  FItems[AItem].Written = ATemp;
  const std::string index = Field(AItem);
  return Append(Field("H") + index + Fields(AContent) + Field("W") + index + Fields(ATemp));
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
  std::string record = OldContentRecord(AItem, ATarget) + Field("I") + Field(AItem) + Fields(ATarget);
  item.Old = ATarget;
  item.InPlace = true;
  item.Links = OtherNames(FFolders[item.Folder].Handle, item.Target, ATarget);
  for (const std::string& name : item.Links) record += Field("L") + Field(AItem) + Field(name);
  return Append(record);
}

bool TKvSaveJournal::RecordBackupKept(size_t AItem, const TKvFileIdentity& ABackup) {
  FItems[AItem].BackupKept = ABackup;
  return Append(Field("K") + Field(AItem) + Fields(ABackup)) && Flush();
}

bool TKvSaveJournal::RecordRewritten(size_t AItem, const TKvFileIdentity& ATarget) {
  FItems[AItem].Rewritten = ATarget;
  return Append(Field("R") + Field(AItem) + Fields(ATarget));
}

bool TKvSaveJournal::RecordFinish() { return Append(Field("D")); }

bool TKvSaveJournal::RecordUndo() { return Append(Field("U")) && Flush(); }

bool TKvSaveJournal::RecordWhole() { return Append(Field("E")); }

void TKvSaveJournal::SyncFolders() {
  for (const TFolder& folder : FFolders) ::fsync(folder.Handle);
}

bool TKvSaveJournal::Undo() {
  std::vector<int> folders;
  for (const TFolder& folder : FFolders) folders.push_back(folder.Handle);
  const TSettled settled = SettleItems(FItems, folders, false, false);
  return settled.Done && settled.Kept.empty();
}

void TKvSaveJournal::Close(bool ADone) {
  // The reads beside the writing end before the folders they read in close.
  FOldReads.clear();
  for (const TFolder& folder : FFolders) ::close(folder.Handle);
  FFolders.clear();
  FItems.clear();
  FOrder.reset();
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
  TListedFolder listed;
  if (!listed.Open(AFolder)) return;
  // The user is told of the folder by its full path.
  if (listed.Path.empty()) listed.Path = AFolder.empty() ? std::string(".") : AFolder;
  SettleFolder(listed, ANotices);
}

TKvSaveJournalFolderOverride::TKvSaveJournalFolderOverride(const std::string& AFolder)
    : FSaved(OverriddenJournalFolder()) {
  OverriddenJournalFolder() = AFolder;
}

TKvSaveJournalFolderOverride::~TKvSaveJournalFolderOverride() { OverriddenJournalFolder() = FSaved; }
