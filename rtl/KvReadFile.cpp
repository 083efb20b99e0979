#include "rtl/KvReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "rtl/KvSysUtils.h"

namespace {

constexpr std::streamsize KBufferSize = 1 << 16;

// The sentence that tells what stands in the place of a file or a folder.
std::string ItIsNot(uint32_t AMode, const char* AWanted) {
  return "It is " + FileKindName(AMode) + ", not " + AWanted + ".";
}

}  // namespace

std::string FileKindName(uint32_t AMode) {
  switch (AMode & S_IFMT) {
    case S_IFREG: return "a file";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a pipe";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    default: return "a special file";
  }
}

void RaiseNotARegularFile(const std::string& AFileName, uint32_t AMode) {
  throw EFOpenError("Cannot open file \"" + AFileName + "\". " + ItIsNot(AMode, "a regular file"));
}

void CreateFolders(const std::string& AFolder) {
  std::error_code error;
  std::filesystem::create_directories(AFolder, error);
  if (!error) return;
  // Looked at without the trailing delimiters, with which a name that leads
  // to no folder cannot be looked at. What stands in the way may be the
  // folder's own place or that of a folder above it: the system only says
  // "Not a directory", which names neither, so the one in the way is named.
  std::string name = AFolder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    throw EFCreateError("Cannot create folder \"" + AFolder + "\". " + ItIsNot(static_cast<uint32_t>(st.st_mode), "a folder"));
  for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0; slash = name.rfind('/', slash - 1)) {
    const std::string above = name.substr(0, slash);
    if (::stat(above.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode))
      throw EFCreateError("Cannot create folder \"" + AFolder + "\". \"" + above + "\" is " +
                          FileKindName(static_cast<uint32_t>(st.st_mode)) + ", not a folder.");
    break;
  }
  throw EFCreateError("Cannot create folder \"" + AFolder + "\". " + error.message());
}

TKvRegularFile::TKvRegularFile(const std::string& AFileName, int AFlags) : FFileName(AFileName) {
  // Looked at before it is opened, so that a device or a pipe is not even
  // opened (opening some devices does something by itself).
  struct stat st {};
  if (::stat(AFileName.c_str(), &st) == 0) {
    FMode = static_cast<uint32_t>(st.st_mode);
    if (!S_ISREG(st.st_mode)) return;
  } else if (errno != ENOENT || !(AFlags & O_CREAT)) {
    FError = errno;
    return;
  }
  // The name may lead elsewhere by the time it is opened: the open must not
  // wait whatever it meets, and what it opened is looked at again. It empties
  // nothing itself: only a file found to be a regular one is emptied.
  const int handle =
      ::open(AFileName.c_str(), (AFlags & (O_ACCMODE | O_CREAT)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (handle < 0) {
    FError = errno;
    // A pipe put in the file's place meanwhile refuses a write at once
    // ("No such device or address"): it is named as what it is.
    if (::stat(AFileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      FMode = static_cast<uint32_t>(st.st_mode);
      FError = 0;
    }
    return;
  }
  if (::fstat(handle, &st) != 0) {
    FError = errno;
    ::close(handle);
    return;
  }
  FMode = static_cast<uint32_t>(st.st_mode);
  if (!S_ISREG(st.st_mode)) {
    ::close(handle);
    return;
  }
  // A regular file: reads and writes may wait for the disk as usual.
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ((AFlags & O_TRUNC) && ::ftruncate(handle, 0) != 0)) {
    FError = errno;
    ::close(handle);
    return;
  }
  FHandle = handle;
  FSize = (AFlags & O_TRUNC) ? 0 : static_cast<int64_t>(st.st_size);
}

TKvRegularFile::~TKvRegularFile() {
  if (FHandle >= 0) ::close(FHandle);
}

int TKvRegularFile::Release() {
  const int handle = FHandle;
  FHandle = -1;
  return handle;
}

std::string TKvRegularFile::GetReason() const {
  return FError == 0 ? ItIsNot(FMode, "a regular file") : std::strerror(FError);
}

void TKvRegularFile::RaiseOpenError() const {
  throw EFOpenError("Cannot open file \"" + FFileName + "\". " + GetReason());
}

TKvReadFile::TKvReadFile(const std::string& AFileName) : TKvRegularFile(AFileName, O_RDONLY) {}

TKvWriteFile::TKvWriteFile(const std::string& AFileName, TKvWriteAccess AAccess, TKvWriteStart AStart)
    : TKvRegularFile(AFileName,
                     (AAccess == waReadWrite ? O_RDWR : O_WRONLY) | (AStart == wsEmpty ? O_CREAT | O_TRUNC : 0)) {}

int OpenFileToRead(const std::string& AFileName) {
  TKvReadFile file(AFileName);
  if (!file.IsOpen()) file.RaiseOpenError();
  return file.Release();
}

// TKvHandleReadBuffer

TKvHandleReadBuffer::TKvHandleReadBuffer(int AHandle)
    : FHandle(AHandle), FBuffer(std::make_unique<char[]>(static_cast<size_t>(KBufferSize))) {
  setg(FBuffer.get(), FBuffer.get(), FBuffer.get());
}

TKvHandleReadBuffer::~TKvHandleReadBuffer() {
  if (FHandle >= 0) ::close(FHandle);
}

std::streamsize TKvHandleReadBuffer::ReadHandle(char* AOut, std::streamsize ACount) {
  std::streamsize done = 0;
  while (done < ACount) {
    const ssize_t n = ::read(FHandle, AOut + done, static_cast<size_t>(std::min<std::streamsize>(ACount - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  FEnd += done;
  return done;
}

TKvHandleReadBuffer::int_type TKvHandleReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::streamsize n = ReadHandle(FBuffer.get(), KBufferSize);
  setg(FBuffer.get(), FBuffer.get(), FBuffer.get() + n);
  return n > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

std::streamsize TKvHandleReadBuffer::xsgetn(char* AOut, std::streamsize ACount) {
  // What the buffer holds first; a large rest goes straight from the file.
  const std::streamsize held = std::min<std::streamsize>(ACount, egptr() - gptr());
  if (held > 0) {
    std::memcpy(AOut, gptr(), static_cast<size_t>(held));
    gbump(static_cast<int>(held));
  }
  std::streamsize done = held;
  if (done < ACount && ACount - done >= KBufferSize) {
    setg(FBuffer.get(), FBuffer.get(), FBuffer.get());
    done += ReadHandle(AOut + done, ACount - done);
  }
  while (done < ACount && underflow() != traits_type::eof()) {
    const std::streamsize n = std::min<std::streamsize>(ACount - done, egptr() - gptr());
    std::memcpy(AOut + done, gptr(), static_cast<size_t>(n));
    gbump(static_cast<int>(n));
    done += n;
  }
  return done;
}

TKvHandleReadBuffer::pos_type TKvHandleReadBuffer::seekoff(off_type AOffset, std::ios_base::seekdir ADir,
                                                           std::ios_base::openmode AWhich) {
  if (!(AWhich & std::ios_base::in)) return pos_type(off_type(-1));
  const int64_t here = FEnd - (egptr() - gptr());
  int64_t target;
  if (ADir == std::ios_base::beg) {
    target = AOffset;
  } else if (ADir == std::ios_base::cur) {
    if (AOffset == 0) return pos_type(here);
    target = here + AOffset;
  } else {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) return pos_type(off_type(-1));
    target = static_cast<int64_t>(st.st_size) + AOffset;
  }
  if (target < 0) return pos_type(off_type(-1));
  // Within what the buffer holds, the buffer stays.
  const int64_t start = FEnd - (egptr() - eback());
  if (target >= start && target <= FEnd) {
    setg(eback(), eback() + (target - start), egptr());
    return pos_type(target);
  }
  if (::lseek(FHandle, static_cast<off_t>(target), SEEK_SET) < 0) return pos_type(off_type(-1));
  FEnd = target;
  setg(FBuffer.get(), FBuffer.get(), FBuffer.get());
  return pos_type(target);
}

TKvHandleReadBuffer::pos_type TKvHandleReadBuffer::seekpos(pos_type APos, std::ios_base::openmode AWhich) {
  return seekoff(off_type(APos), std::ios_base::beg, AWhich);
}

// TKvFileInStream

TKvFileInStream::TKvFileInStream(const std::string& AFileName) : std::istream(nullptr), FFileName(AFileName) {
  TKvReadFile file(AFileName);
  if (!file.IsOpen()) file.RaiseOpenError();
  FSize = file.GetSize();
  FBuffer = std::make_unique<TKvHandleReadBuffer>(file.GetHandle());
  file.Release();
  rdbuf(FBuffer.get());
}

TKvFileInStream::~TKvFileInStream() { rdbuf(nullptr); }
