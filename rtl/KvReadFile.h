// Opening a file that the user named or that a folder listed, for reading
// or for writing. Such a name may lead to anything an archive or another
// program left there: a pipe, which would hold a plain open (and the thread
// that asked) until someone opens its other end, a device, a socket or a
// folder. Every such open goes through TKvReadFile or TKvWriteFile, which
// never wait and open nothing but a regular file: anything else is refused
// at once, by an error that names the file and says what it is. A folder
// the program makes is made by CreateFolders, which names alike what stands
// in its place. Qt-free.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

// What a name leads to, in the user's words: "a pipe", "a folder", "a
// socket", "a device", "a file" (a regular one) or "a special file".
std::string FileKindName(uint32_t AMode);

// Refuses to open AFileName, which is no regular file but the kind of thing
// AMode (a stat mode) tells: EFOpenError "Cannot open file "<name>". It is a
// pipe, not a regular file." (a folder, a device, a socket, a special file).
[[noreturn]] void RaiseNotARegularFile(const std::string& AFileName, uint32_t AMode);

// Makes the folder AFolder and the missing folders above it; a folder that
// is there already is left as it is. Raises EFCreateError "Cannot create
// folder "<AFolder>". It is a pipe, not a folder." when something else
// stands in its place (a file, a device, a socket), "Cannot create folder
// "<AFolder>". "<above>" is a file, not a folder." when it stands in the
// place of a folder above it, else "Cannot create folder "<AFolder>". <the
// system's reason>".
void CreateFolders(const std::string& AFolder);

// A regular file opened by name, by TKvReadFile or TKvWriteFile. The name is
// looked at first and opened only when it leads to a regular file (or to
// nothing, where the file is to be made); the open itself does not wait (a
// pipe put in the file's place meanwhile makes it return at once) and what
// it opened is checked again. The handle is closed with the object, and not
// inherited by programs started meanwhile. Never raises: IsOpen tells,
// GetReason and RaiseOpenError say why not.
class TKvRegularFile {
public:
  ~TKvRegularFile();
  TKvRegularFile(const TKvRegularFile&) = delete;
  TKvRegularFile& operator=(const TKvRegularFile&) = delete;

  bool IsOpen() const { return FHandle >= 0; }
  // The system's reason (an errno value) when the open failed, 0 when it
  // opened or when the name leads to no regular file (see GetMode).
  int GetError() const { return FError; }
  // The stat mode of what the name leads to, when it could be looked at.
  uint32_t GetMode() const { return FMode; }
  // The size the file had when it was opened.
  int64_t GetSize() const { return FSize; }
  int GetHandle() const { return FHandle; }
  const std::string& GetFileName() const { return FFileName; }
  // Hands the handle over to the caller, who closes it.
  int Release();
  // Why the file did not open, as the sentence that follows the file's name
  // in a message: "It is a pipe, not a regular file." or the system's reason.
  std::string GetReason() const;
  // Raises EFOpenError "Cannot open file "<name>". <GetReason>".
  [[noreturn]] void RaiseOpenError() const;

protected:
  // AFlags: O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT to make a missing
  // file and O_TRUNC to empty the regular file it opened.
  TKvRegularFile(const std::string& AFileName, int AFlags);

private:
  std::string FFileName;
  int FHandle = -1;
  int FError = 0;
  uint32_t FMode = 0;
  int64_t FSize = 0;
};

// A regular file opened for reading.
class TKvReadFile : public TKvRegularFile {
public:
  explicit TKvReadFile(const std::string& AFileName);
};

// How TKvWriteFile opens: for writing alone or for reading too, and a file
// that is there already as it is, or one made when missing and emptied
// when there.
enum TKvWriteAccess : uint8_t { waWrite, waReadWrite };
enum TKvWriteStart : uint8_t { wsExisting, wsEmpty };

// A regular file opened for writing. Only a regular file is emptied, after
// it was opened and found to be one.
class TKvWriteFile : public TKvRegularFile {
public:
  explicit TKvWriteFile(const std::string& AFileName, TKvWriteAccess AAccess = waWrite,
                        TKvWriteStart AStart = wsExisting);
};

// The handle of the regular file AFileName, opened for reading as TKvReadFile
// does; raises its error when it does not open. The caller closes it.
int OpenFileToRead(const std::string& AFileName);

// A buffered, seekable std::streambuf that reads a handle it owns.
class TKvHandleReadBuffer : public std::streambuf {
public:
  explicit TKvHandleReadBuffer(int AHandle);
  ~TKvHandleReadBuffer() override;
  TKvHandleReadBuffer(const TKvHandleReadBuffer&) = delete;
  TKvHandleReadBuffer& operator=(const TKvHandleReadBuffer&) = delete;

protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* AOut, std::streamsize ACount) override;
  pos_type seekoff(off_type AOffset, std::ios_base::seekdir ADir, std::ios_base::openmode AWhich) override;
  pos_type seekpos(pos_type APos, std::ios_base::openmode AWhich) override;

private:
  // Reads up to ACount bytes at the handle's position; fewer only at the end
  // or on an error.
  std::streamsize ReadHandle(char* AOut, std::streamsize ACount);

  int FHandle;
  // The file position just past what the buffer holds.
  int64_t FEnd = 0;
  std::unique_ptr<char[]> FBuffer;
};

// A regular file read as a std::istream, opened by OpenFileToRead: the
// constructor raises that error, so a stream that exists is open.
class TKvFileInStream : public std::istream {
public:
  explicit TKvFileInStream(const std::string& AFileName);
  ~TKvFileInStream() override;

  // The size the file had when it was opened.
  int64_t GetSize() const { return FSize; }
  const std::string& GetFileName() const { return FFileName; }

private:
  std::string FFileName;
  int64_t FSize = 0;
  std::unique_ptr<TKvHandleReadBuffer> FBuffer;
};
