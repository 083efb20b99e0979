#include "rtl/KvClasses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>

namespace {

std::string OSErrorText(int AErr) { return std::strerror(AErr); }

}  // namespace

int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

int64_t TStream::Remaining() {
  const int64_t rest = GetSize() - GetPosition();
  return rest > 0 ? rest : 0;
}

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  if (Read(ABuffer, ACount) != ACount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  if (Write(ABuffer, ACount) != ACount) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.GetSize();
  }
  const int64_t total = ACount;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(ACount, 1 << 16)));
  while (ACount > 0) {
    const int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(buf.size()));
    ASource.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    ACount -= n;
  }
  return total;
}

// ---------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  const int64_t size = GetSize();
  if (ACount <= 0 || FPosition >= size) return 0;
  const int64_t n = std::min(ACount, size - FPosition);
  std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t end = FPosition + ACount;
  if (end > GetSize()) SetSize(end);
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  if (AOrigin == soCurrent) base = FPosition;
  else if (AOrigin == soEnd) base = GetSize();
  const int64_t pos = base + AOffset;
  if (pos < 0) throw EStreamError("Invalid stream position");
  FPosition = pos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) ANewSize = 0;
  try {
    FData.resize(static_cast<size_t>(ANewSize), 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  } catch (const std::length_error&) {
    throw EOutOfMemory("Out of memory");
  }
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
  AStream.SetPosition(0);
  const int64_t size = AStream.GetSize();
  SetSize(size);
  if (size > 0) AStream.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  TFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& AStream) {
  if (!FData.empty()) AStream.WriteBuffer(FData.data(), GetSize());
}

void TMemoryStream::SaveToFile(const std::string& AFileName) {
  SaveBytesToFile(AFileName, GetMemory(), GetSize());
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& AFileName, uint32_t AMode) : FFileName(AFileName) {
  if (AMode == fmCreate || (AMode & 0xFF00) == fmCreate) {
    FHandle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + AFileName + "\". " + OSErrorText(errno));
    return;
  }
  int flags = O_RDONLY;
  if ((AMode & 3) == fmOpenWrite) flags = O_WRONLY;
  else if ((AMode & 3) == fmOpenReadWrite) flags = O_RDWR;
  FHandle = ::open(AFileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0)
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + OSErrorText(errno));
  struct stat st {};
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + OSErrorText(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (done < ACount) {
    const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(ACount - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  while (done < ACount) {
    const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(ACount - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int whence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  if (r < 0) throw EStreamError("Invalid stream position");
  return static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t ANewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0)
    throw EWriteError("Stream write error");
  if (GetPosition() > ANewSize) Seek(ANewSize, soBeginning);
}

// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseCreateError(const std::string& AFileName, int AErr) {
  throw EFCreateError("Cannot create file \"" + AFileName + "\". " + OSErrorText(AErr));
}

[[noreturn]] void RaiseWriteError(const std::string& AFileName, int AErr) {
  throw EWriteError("Cannot write file \"" + AFileName + "\". " + OSErrorText(AErr));
}

std::string FolderOf(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : AFileName.substr(0, slash);
}

std::string NameOf(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  return slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
}

std::string InFolder(const std::string& AFolder, const std::string& AName) {
  return AFolder == "/" ? "/" + AName : AFolder + "/" + AName;
}

// Every file a set leaves beside its targets starts so; the names are short
// whatever the target's, so a name at the file system's limit saves too.
constexpr char KLeftoverPrefix[] = ".kovrel-";

std::string Hex64(uint64_t AValue) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(AValue));
  return text;
}

// The journal of a name: saves of the same name meet at the same journal.
std::string JournalName(const std::string& ATarget) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : NameOf(ATarget)) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return InFolder(FolderOf(ATarget), KLeftoverPrefix + Hex64(hash) + ".journal");
}

// A name no other set uses, in this process or any other.
std::string NewSetId() {
  static const uint64_t seed = [] {
    uint64_t s = static_cast<uint64_t>(::getpid()) << 32;
    try {
      std::random_device device;
      s ^= (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
      s ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return s;
  }();
  static std::atomic<uint64_t> counter{0};
  return Hex64(seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull));
}

bool WriteAll(int AHandle, const char* AData, size_t ACount) {
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::write(AHandle, AData + done, std::min<size_t>(ACount - done, 1 << 30));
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

void SyncFolder(const std::string& AFolder) {
  const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool IsPlainName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos;
}

bool IsLeftoverName(const std::string& AName, const char* AExtension) {
  return IsPlainName(AName) && AName.rfind(KLeftoverPrefix, 0) == 0 && AName.size() > std::strlen(AExtension) &&
         AName.compare(AName.size() - std::strlen(AExtension), std::string::npos, AExtension) == 0;
}

// Copies the whole content of AFrom into ATo (created, and never over an
// existing file, when ACreate) and flushes it to disk; false, errno set, when
// it cannot. Writing into the target keeps the file itself, so all its hard
// links see the new content.
bool CopyInto(const std::string& AFrom, const std::string& ATo, bool ACreate) {
  const int in = ::open(AFrom.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(ATo.c_str(), O_WRONLY | O_CLOEXEC | (ACreate ? O_CREAT | O_EXCL : O_TRUNC), 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  int err = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      err = errno;
      break;
    }
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  errno = err;
  return err == 0;
}

bool Exists(const std::string& AFileName) {
  struct stat st {};
  return ::lstat(AFileName.c_str(), &st) == 0;
}

// Puts the old content of an item back: its backup renamed over the target,
// or copied into it when the target is written in place. A backup that
// cannot be put back stays under its own name: the old content is never
// deleted by a failed save.
void PutBackup(const TFileSetItem& AItem) {
  if (AItem.InPlace) {
    // A backup that is not known to be whole was never used: the target
    // was not touched yet.
    if (!AItem.BackupKept || CopyInto(AItem.Backup, AItem.Target, false)) ::unlink(AItem.Backup.c_str());
    return;
  }
  if (::rename(AItem.Backup.c_str(), AItem.Target.c_str()) == 0 || errno != ENOENT) return;
  if (AItem.New) ::unlink(AItem.Target.c_str());
}

// Finishes an interrupted set (puts what is left in place, drops the backups)
// or undoes it (drops the temporaries, puts the backups back, removes targets
// that did not exist), in reverse order so that a target named twice gets
// its first content back last. Missing files are skipped, so doing it twice
// is harmless.
void SettleSet(const std::vector<TFileSetItem>& AItems, bool AFinish) {
  if (AFinish) {
    for (const TFileSetItem& item : AItems) {
      if (item.InPlace) {
        // A temporary that is left was not yet (or not wholly) copied in.
        if (Exists(item.Temp) && !CopyInto(item.Temp, item.Target, false)) {
          ::unlink(item.Temp.c_str());
          PutBackup(item);
          continue;
        }
      } else if (::rename(item.Temp.c_str(), item.Target.c_str()) != 0) {
        ::unlink(item.Temp.c_str());
      }
      ::unlink(item.Temp.c_str());
      ::unlink(item.Backup.c_str());
    }
    return;
  }
  for (auto it = AItems.rbegin(); it != AItems.rend(); ++it) {
    ::unlink(it->Temp.c_str());
    PutBackup(*it);
  }
}

// The journal holds, for every file of the set in the journal's folder, the
// record "T" with the names of the target, the temporary and the backup; "N"
// with a temporary's name when its target did not exist before; "I" with a
// temporary's name when its target is written in place, and "K" when that
// target's backup copy is whole; "D" before the last file is put in place
// (from there on an interrupted set is finished, not undone) and "U" when
// that failed after all. Fields end with a NUL, as no file name holds one.
//
// The files of a journal in AFolder, and whether the set was to be finished.
// A record cut short, or one whose names are not plain names of this kind,
// ends the list: the journal is a file in the user's folder like any other.
std::vector<TFileSetItem> ParseJournal(const std::string& ABytes, const std::string& AFolder, bool& AFinish) {
  std::vector<std::string> fields;
  for (size_t from = 0, nul; (nul = ABytes.find('\0', from)) != std::string::npos; from = nul + 1)
    fields.push_back(ABytes.substr(from, nul - from));
  std::vector<TFileSetItem> items;
  AFinish = false;
  for (size_t i = 0; i < fields.size();) {
    const std::string& tag = fields[i];
    if (tag == "T" && i + 3 < fields.size()) {
      if (!IsPlainName(fields[i + 1]) || !IsLeftoverName(fields[i + 2], ".tmp") ||
          !IsLeftoverName(fields[i + 3], ".bak"))
        break;
      TFileSetItem item;
      item.Target = InFolder(AFolder, fields[i + 1]);
      item.Temp = InFolder(AFolder, fields[i + 2]);
      item.Backup = InFolder(AFolder, fields[i + 3]);
      items.push_back(item);
      i += 4;
    } else if ((tag == "N" || tag == "I" || tag == "K") && i + 1 < fields.size()) {
      const std::string temp = InFolder(AFolder, fields[i + 1]);
      for (TFileSetItem& item : items)
        if (item.Temp == temp) (tag == "N" ? item.New : tag == "I" ? item.InPlace : item.BackupKept) = true;
      i += 2;
    } else if (tag == "D" || tag == "U") {
      AFinish = tag == "D";
      ++i;
    } else {
      break;
    }
  }
  return items;
}

// The journal of an interrupted save is never larger than this.
constexpr int64_t KMaxJournalSize = 16 << 20;

// Settles what the journal open as AHandle (locked, of the file AStat)
// lists, unless it is not the user's own. False when it is not.
bool SettleJournal(int AHandle, const struct stat& AStat, const std::string& AName) {
  if (!S_ISREG(AStat.st_mode) || AStat.st_uid != ::geteuid()) return false;
  if (AStat.st_size > 0) {
    std::string bytes(static_cast<size_t>(std::min<int64_t>(AStat.st_size, KMaxJournalSize)), '\0');
    const ssize_t n = ::pread(AHandle, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    bool finish = false;
    const std::vector<TFileSetItem> items = ParseJournal(bytes, FolderOf(AName), finish);
    SettleSet(items, finish);
    SyncFolder(FolderOf(AName));
  }
  return true;
}

// Opens and locks the journal AName without waiting; -1 when it is not
// there, is being written, or was removed meanwhile.
int LockJournal(const std::string& AName, bool ACreate, bool AWait, struct stat& AStat, int& AErr) {
  AErr = 0;
  for (int waited = 0;;) {
    const int fd = ::open(AName.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (ACreate ? O_CREAT : 0), 0600);
    if (fd < 0) {
      AErr = errno;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (!AWait || (err != EWOULDBLOCK && err != EINTR)) return -1;
      // Another save of this name is under way; it takes milliseconds.
      if (++waited > 1000) {
        AErr = err;
        return -1;
      }
      ::usleep(10000);
      continue;
    }
    // The journal may have been finished and removed while this waited.
    struct stat now {};
    if (::fstat(fd, &AStat) == 0 && ::stat(AName.c_str(), &now) == 0 && AStat.st_dev == now.st_dev &&
        AStat.st_ino == now.st_ino)
      return fd;
    ::close(fd);
    if (!ACreate) return -1;
  }
}

}  // namespace

std::string FollowFileLinks(const std::string& AFileName) {
  std::string name = AFileName;
  // As many links as the system itself follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return name;
    link.resize(static_cast<size_t>(n));
    name = link[0] == '/' ? link : InFolder(FolderOf(name), link);
  }
  return name;
}

void SettleInterruptedSaves(const std::string& AFolder) {
  std::vector<std::string> journals;
  if (DIR* dir = ::opendir(AFolder.empty() ? "." : AFolder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (IsLeftoverName(entry->d_name, ".journal")) journals.push_back(InFolder(AFolder, entry->d_name));
    ::closedir(dir);
  }
  for (const std::string& name : journals) {
    struct stat st {};
    int err = 0;
    const int fd = LockJournal(name, false, false, st, err);
    if (fd < 0) continue;
    if (SettleJournal(fd, st, name)) ::unlink(name.c_str());
    ::close(fd);
  }
}

TFileSetWriter::~TFileSetWriter() {
  Rollback();
  CloseJournal();
}

// Takes the journal of the first target's name, waiting while another save
// of that name holds it, and settles what an interrupted save left there.
// Where files cannot be locked, or the journal is not the user's own, the set
// goes without one.
void TFileSetWriter::OpenJournal(const std::string& AFirstTarget) {
  FJournalOpened = true;
  const std::string name = JournalName(AFirstTarget);
  struct stat st {};
  int err = 0;
  const int fd = LockJournal(name, true, true, st, err);
  if (fd < 0) {
    // A folder that takes no new file refuses the temporary just the same.
    if (err != 0) RaiseCreateError(AFirstTarget, err);
    return;
  }
  if (!SettleJournal(fd, st, name) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  FJournal = fd;
  FJournalName = name;
  FJournalFolder = FolderOf(name);
}

void TFileSetWriter::CloseJournal() {
  if (FJournal >= 0) {
    ::unlink(FJournalName.c_str());
    ::close(FJournal);
    FJournal = -1;
  }
  FJournalOpened = false;
  FFinishRecorded = false;
}

bool TFileSetWriter::Record(const std::string& ARecord) {
  return FJournal < 0 || WriteAll(FJournal, ARecord.data(), ARecord.size());
}

void TFileSetWriter::Add(const std::string& AFileName, const void* AData, int64_t ACount) {
  TFileSetItem item;
  item.Name = AFileName;
  item.Target = FollowFileLinks(AFileName);
  if (!FJournalOpened) OpenJournal(item.Target);
  if (FSetId.empty()) FSetId = NewSetId();
  const std::string folder = FolderOf(item.Target);
  const std::string stem = KLeftoverPrefix + FSetId + "-" + std::to_string(FItems.size());
  item.Temp = InFolder(folder, stem + ".tmp");
  item.Backup = InFolder(folder, stem + ".bak");
  const bool journaled = FJournal >= 0 && folder == FJournalFolder;
  using namespace std::string_literals;
  if (journaled &&
      !Record("T\0"s + NameOf(item.Target) + '\0' + NameOf(item.Temp) + '\0' + NameOf(item.Backup) + '\0'))
    RaiseWriteError(AFileName, errno);
  const int fd = ::open(item.Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) RaiseCreateError(AFileName, errno);
  // A file that is replaced keeps its permissions; a new one gets the usual
  // ones (0666 less the umask) from open.
  struct stat old {};
  if (::stat(item.Target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
  int err = WriteAll(fd, static_cast<const char*>(AData), static_cast<size_t>(std::max<int64_t>(ACount, 0))) ? 0 : errno;
  // The data is on the disk before any rename can make it the target.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // A full disk may show only when the data is flushed at close.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    try {
      FItems.push_back(item);
      return;
    } catch (const std::bad_alloc&) {
      err = ENOMEM;
    }
  }
  ::unlink(item.Temp.c_str());
  RaiseWriteError(AFileName, err);
}

void TFileSetWriter::Commit() {
  using namespace std::string_literals;
  if (FJournal >= 0) ::fsync(FJournal);
  for (size_t i = 0; i < FItems.size(); ++i) {
    TFileSetItem& item = FItems[i];
    const bool last = i + 1 == FItems.size();
    const bool journaled = FolderOf(item.Target) == FJournalFolder;
    struct stat st {};
    const bool exists = ::lstat(item.Target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
      // Left for the rename to report.
    } else if (!exists) {
      item.New = true;
      if (journaled && !Record("N\0"s + NameOf(item.Temp) + '\0')) Fail(item.Name, errno);
    } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
      // A file with other names is written in place, so they all show the
      // new content. Writing in place is not atomic, so even the last file
      // keeps a whole copy of its old content until the set is complete.
      item.InPlace = true;
      if (journaled && !Record("I\0"s + NameOf(item.Temp) + '\0')) Fail(item.Name, errno);
      if (!CopyInto(item.Target, item.Backup, true)) Fail(item.Name, errno);
      if (journaled && (!Record("K\0"s + NameOf(item.Temp) + '\0') || ::fsync(FJournal) != 0)) Fail(item.Name, errno);
      item.BackupKept = true;
    }
    if (last) {
      if (!Record("D\0"s)) Fail(item.Name, errno);
      FFinishRecorded = true;
    }
    if (item.InPlace) {
      if (!CopyInto(item.Temp, item.Target, false)) Fail(item.Name, errno);
      ::unlink(item.Temp.c_str());
    } else {
      // A file that is there already is moved aside first, so it can be put
      // back when a later file fails. The last file needs no backup: once it
      // is in place nothing can fail any more, and a failed rename leaves the
      // old file untouched. A directory in the way is left for the rename to
      // refuse.
      if (exists && !last && !S_ISDIR(st.st_mode) && ::rename(item.Target.c_str(), item.Backup.c_str()) != 0)
        Fail(item.Name, errno);
      if (::rename(item.Temp.c_str(), item.Target.c_str()) != 0) Fail(item.Name, errno);
    }
    if (AfterRenameHook) AfterRenameHook(i);
  }
  std::vector<std::string> folders;
  for (const TFileSetItem& item : FItems)
    if (std::find(folders.begin(), folders.end(), FolderOf(item.Target)) == folders.end())
      folders.push_back(FolderOf(item.Target));
  for (const std::string& folder : folders) SyncFolder(folder);
  for (const TFileSetItem& item : FItems) ::unlink(item.Backup.c_str());
  FItems.clear();
  CloseJournal();
}

void TFileSetWriter::Fail(std::string AFileName, int AErr) {
  // The set is undone after all, even where the journal said it would be finished.
  if (FFinishRecorded) Record(std::string("U\0", 2));
  Rollback();
  CloseJournal();
  RaiseCreateError(AFileName, AErr);
}

void TFileSetWriter::Rollback() {
  SettleSet(FItems, false);
  FItems.clear();
}

std::vector<std::string> TFileSetWriter::GetFileNames() const {
  std::vector<std::string> names;
  for (const TFileSetItem& item : FItems) names.push_back(item.Name);
  return names;
}

void SaveBytesToFile(const std::string& AFileName, const void* AData, int64_t ACount) {
  TFileSetWriter files;
  files.Add(AFileName, AData, ACount);
  files.Commit();
}
