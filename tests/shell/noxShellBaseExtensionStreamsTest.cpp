/*
 * Exercises the file stream, the adapters that present streams as IStream, the chunked read of the
 * shell stream base, the stream that wraps an IStream and may cache it, and a read-only stream
 * over caller memory. The two test streams stand in for an IStream source and record every count
 * they are asked for. That lets tests check how reads were split and whether the source was
 * touched again.
 */
#include "shell/noxShellBaseExtensionStreams.h"

#include <gtest/gtest.h>

#include "KvHostileFolder.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The i / 251 term stops the bytes repeating every 256. v[0] is 0 and v[256] is (1792 + 1) mod 256
// = 1, so data read at a shift of 256 still compares unequal.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

struct TTempFile {
  explicit TTempFile(const std::vector<uint8_t>& data) {
    // The process id and the per-process counter keep two test processes, and two files in one
    // process, from sharing a name.
    Path = (fs::temp_directory_path() / ("kv_streams_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(Counter++)))
               .string();
    // The writing stream is a local, so it is gone before the constructor returns and before a
    // test opens the path itself.
    TnoxFileStream f(Path, nfmCreate | nfmWrite);
    f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  ~TTempFile() { fs::remove(Path); }
  std::string Path;
  static inline int Counter = 0;
};

// A forward-only IStream: it reads and nothing else (Seek is not implemented),
// optionally failing after some bytes.
class TForwardStream : public TnoxShellStream {
public:
  TForwardStream(std::vector<uint8_t> data, int64_t failAfter = -1) : Data(std::move(data)), FailAfter(failAfter) {}
  std::vector<uint8_t> Data;
  int64_t FailAfter;
  size_t Pos = 0;
  std::vector<uint32_t> Asks;
  using TnoxShellStream::ReadChunked;

protected:
  // Each call is recorded first, even one that throws. Once Pos reaches FailAfter, every read
  // throws; a negative FailAfter never fails. Otherwise it hands over what remains, up to ACount,
  // and answers S_FALSE when short. For example, 150000 bytes asked for in 61440s give two full
  // reads and then 27120 bytes with S_FALSE.
  HRESULT DoRead(void* ABuffer, int32_t ACount, uint32_t& ARead) override {
    Asks.push_back(static_cast<uint32_t>(ACount));
    if (FailAfter >= 0 && static_cast<int64_t>(Pos) >= FailAfter) throw EOSError(5, "gone");
    ARead = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(ACount), Data.size() - Pos));
    if (ABuffer && ARead) std::memcpy(ABuffer, Data.data() + Pos, ARead);
    Pos += ARead;
    return ARead == static_cast<uint32_t>(ACount) ? S_OK : S_FALSE;
  }
};

// Reports the counts asked for without touching memory.
class TCountingStream : public TnoxShellStream {
public:
  std::vector<int32_t> Asks;
  using TnoxShellStream::ReadChunked;

protected:
  // Claims every byte was read, so ReadChunked can be asked for more than 2 GiB with a one-byte
  // buffer.
  HRESULT DoRead(void*, int32_t ACount, uint32_t& ARead) override {
    Asks.push_back(ACount);
    ARead = static_cast<uint32_t>(ACount);
    return S_OK;
  }
};

}  // namespace

// The access, share and create fields are each checked on their own, and the message starts with
// the file name. A path that cannot be opened raises EOSError instead.
TEST(TnoxFileStream, RejectsBadModeFieldsWithTheFileName) {
  const struct { uint32_t mode; const char* msg; } cases[] = {
      {3, "f.bin: Invalid access mode"}, {0x50, "f.bin: Invalid share mode"}, {0x2000, "f.bin: Invalid create mode"}};
  for (const auto& c : cases) {
    try {
      TnoxFileStream s("f.bin", c.mode);
      FAIL() << c.mode;
    } catch (const EFileStreamError& e) {
      EXPECT_EQ(e.Message(), c.msg);
    }
  }
  try {
    TnoxFileStream s("/nonexistent-dir/x.bin", nfmRead);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, 2u);
  }
}

// A pipe under the name is refused at once in every mode and stays a pipe;
// a folder is refused as the system refuses to open one for a file.
TEST(TnoxFileStream, RefusesAPipeAtOnceInEveryMode) {
  // The folder is cleared first so that leftovers of an earlier run with the same process id do
  // not change what is found.
  const fs::path folder = fs::temp_directory_path() / ("kv_streams_pipe_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "album.png");
  const fs::path pipe = folder / "icon.ico";
  MakePipeNamed(pipe);
  for (const uint32_t mode : std::initializer_list<uint32_t>{nfmRead, nfmWrite, nfmReadWrite, nfmCreate | nfmWrite,
                                                             nfmCreate | nfmReadWrite}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(ErrorOfPromptCall([&] { TnoxFileStream s(pipe.string(), mode); }, {pipe}),
              "Cannot open file \"" + pipe.string() + "\". It is a pipe, not a regular file.");
    EXPECT_EQ(ErrorOfPromptCall([&] { TnoxFileStream s((folder / "album.png").string(), mode); }, {}),
              OSErrorMessage(ERROR_ACCESS_DENIED));
  }
  // Even the creating modes left the pipe in place rather than replacing it with a file.
  EXPECT_TRUE(fs::is_fifo(pipe));
  fs::remove_all(folder);
}

TEST(TnoxFileStream, ReadsWhileOthersReadAndWrite) {
  const auto data = Pattern(1000);
  TTempFile file(data);
  TnoxFileStream reader(file.Path, nfmRead);
  TnoxFileStream writer(file.Path, nfmReadWrite | nfmShareDenyNone);
  EXPECT_EQ(reader.GetSize(), 1000);
  std::vector<uint8_t> back(1000);
  reader.ReadBuffer(back.data(), 1000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(reader.Write("x", 1), 0);  // opened for reading only
}

TEST(TnoxStreamAdapter, ReadsWritesAndRefusesByAccessMode) {
  TMemoryStream mem;
  const auto data = Pattern(100);
  mem.WriteBuffer(data.data(), 100);
  mem.SetPosition(0);
  // Both adapters work on one TMemoryStream and share its position. The reader starts at 0 only
  // because the write-only adapter wrote zero bytes.
  TnoxComPtr<TnoxStreamAdapter> writeOnly(new TnoxStreamAdapter(&mem, nfmWrite, TnoxOwnership::Reference));
  uint8_t buf[200];
  uint32_t n = 99;
  EXPECT_EQ(writeOnly->Read(buf, 10, &n), E_ACCESSDENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(writeOnly->Write(buf, 0, &n), S_OK);
  TnoxComPtr<TnoxStreamAdapter> reader(new TnoxStreamAdapter(&mem, nfmRead, TnoxOwnership::Reference));
  EXPECT_EQ(reader->Read(buf, 60, &n), S_OK);
  EXPECT_EQ(n, 60u);
  EXPECT_EQ(reader->Read(buf, 60, &n), S_FALSE);  // short at the end
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(reader->Read(nullptr, 1, &n), E_POINTER);
  EXPECT_EQ(reader->Write(buf, 1, &n), E_ACCESSDENIED);
  EXPECT_EQ(reader->SetSize(5), E_ACCESSDENIED);
  uint64_t pos = 77;
  // An unknown origin is refused before anything moves: pos keeps 77 and the memory stream stays
  // at 100.
  EXPECT_EQ(reader->Seek(0, 3, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(pos, 77u);
  EXPECT_EQ(mem.GetPosition(), 100);  // untouched
  EXPECT_EQ(reader->Seek(-10, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 90u);
  STATSTG st;
  EXPECT_EQ(reader->Stat(&st, 2), STG_E_INVALIDFLAG);
  EXPECT_EQ(reader->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize, 100u);
  EXPECT_EQ(st.pwcsName, "");
  // A non-null start value lets the test see it cleared to null on refusal.
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(reader->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(reader->Revert(), STG_E_REVERTED);
  void* async = nullptr;
  EXPECT_EQ(reader->QueryInterface(&IID_IStreamAsync, &async), E_NOINTERFACE);
}

TEST(TnoxStreamAdapter, SetSizeKeepsThePositionWithinTheNewSize) {
  auto* mem = new TMemoryStream;
  mem->SetSize(50);
  mem->SetPosition(40);
  // Owned: the adapter takes over the heap stream, so the test never deletes it.
  TnoxComPtr<TnoxStreamAdapter> rw(new TnoxStreamAdapter(mem, nfmReadWrite, TnoxOwnership::Owned));
  // Cutting 50 bytes to 30 moves the position from 40 to the new end, 30.
  EXPECT_EQ(rw->SetSize(30), S_OK);
  EXPECT_EQ(mem->GetSize(), 30);
  EXPECT_EQ(mem->GetPosition(), 30);
}

TEST(TnoxStreamAdapter, CopyToCopiesWhatThereIs) {
  TMemoryStream src, dst;
  const auto data = Pattern(3000);
  src.WriteBuffer(data.data(), 3000);
  src.SetPosition(0);
  TnoxComPtr<TnoxStreamAdapter> from(new TnoxStreamAdapter(&src, nfmRead, TnoxOwnership::Reference));
  TnoxComPtr<TnoxStreamAdapter> to(new TnoxStreamAdapter(&dst, nfmWrite, TnoxOwnership::Reference));
  uint64_t r = 0, w = 0;
  // The limit of 1u << 30 is far above the 3000 bytes there, so the copy stops at the source's
  // end.
  EXPECT_EQ(from->CopyTo(to.Get(), 1u << 30, &r, &w), S_OK);
  EXPECT_EQ(r, 3000u);
  EXPECT_EQ(w, 3000u);
  ASSERT_EQ(dst.GetSize(), 3000);
  EXPECT_EQ(std::memcmp(dst.GetMemory(), data.data(), 3000), 0);
  EXPECT_EQ(from->CopyTo(nullptr, 1, &r, &w), E_POINTER);
  // A target that refuses: its error comes back.
  src.SetPosition(0);
  // A read-only adapter on dst: 100 bytes are read from the source and none are written.
  TnoxComPtr<TnoxStreamAdapter> refusing(new TnoxStreamAdapter(&dst, nfmRead, TnoxOwnership::Reference));
  EXPECT_EQ(from->CopyTo(refusing.Get(), 100, &r, &w), E_ACCESSDENIED);
  EXPECT_EQ(r, 100u);
  EXPECT_EQ(w, 0u);
}

TEST(TnoxShellStream, ReadChunkedSplitsCountsAbove2GiB) {
  TnoxComPtr<TCountingStream> s(new TCountingStream);
  uint8_t dummy = 0;
  uint32_t n = 0;
  // 0x80000005 does not fit one int32_t count, so it goes out as 0x7FFFFFFF and then the rest,
  // 0x80000005 - 0x7FFFFFFF = 6. n adds the two.
  EXPECT_EQ(s->ReadChunked(&dummy, 0x80000005u, n), S_OK);
  ASSERT_EQ(s->Asks.size(), 2u);
  EXPECT_EQ(s->Asks[0], 0x7FFFFFFF);
  EXPECT_EQ(s->Asks[1], 6);
  EXPECT_EQ(n, 0x80000005u);
}

TEST(TnoxFileStreamAdapter, StatGivesTheNameOnlyWhenAskedAndTheFileTimes) {
  TTempFile file(Pattern(10));
  TnoxComPtr<TnoxFileStreamAdapter> a(new TnoxFileStreamAdapter(file.Path, nfmRead));
  STATSTG st;
  EXPECT_EQ(a->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, "");
  EXPECT_GT(st.mtime, 0u);
  EXPECT_EQ(st.cbSize, 10u);
  EXPECT_EQ(a->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // The default flag gives the file name alone, without its folder.
  EXPECT_EQ(st.pwcsName, fs::path(file.Path).filename().string());
  void* fh = nullptr;
  ASSERT_EQ(a->QueryInterface(&IID_IFileHandle, &fh), S_OK);
  int handle = -1;
  EXPECT_EQ(static_cast<IFileHandle*>(fh)->GetHandle(&handle), S_OK);
  EXPECT_GE(handle, 0);
  static_cast<IFileHandle*>(fh)->Release();
}

TEST(TnoxOleStream, CachesAForwardOnlyStreamInBlocks) {
  const auto data = Pattern(150000);
  TnoxComPtr<TForwardStream> src(new TForwardStream(data));
  // With -1 as the size, the whole source is copied in at construction, first asking for 61440
  // bytes. 150000 bytes take at least three asks.
  TnoxOleStream s(src.Get(), true, -1);
  ASSERT_TRUE(s.IsCached());
  ASSERT_GE(src->Asks.size(), 3u);
  EXPECT_EQ(src->Asks[0], 61440u);
  EXPECT_EQ(s.GetSize(), 150000);
  const size_t asks = src->Asks.size();
  std::vector<uint8_t> back(150000);
  s.ReadBuffer(back.data(), 150000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(src->Asks.size(), asks);  // reads never touch the IStream again
}

TEST(TnoxOleStream, KnownSizeIsReadWholeAndSeekableStreamsAreUsedDirectly) {
  const auto data = Pattern(1000);
  TnoxComPtr<TForwardStream> src(new TForwardStream(data));
  TnoxOleStream cached(src.Get(), true, 1000);
  EXPECT_EQ(cached.GetSize(), 1000);
  TMemoryStream mem;
  mem.WriteBuffer(data.data(), 1000);
  TnoxComPtr<TnoxStreamAdapter> seekable(new TnoxStreamAdapter(&mem, nfmRead, TnoxOwnership::Reference));
  // A source that can seek is wrapped without a copy. The size of 0 passed in is reported as
  // given, though the reads still reach the 1000 bytes.
  TnoxOleStream direct(seekable.Get(), true, 0);
  EXPECT_FALSE(direct.IsCached());
  EXPECT_EQ(direct.GetSize(), 0);  // the known size is trusted
  EXPECT_EQ(direct.GetPosition(), 0);
  uint8_t b[4];
  EXPECT_EQ(direct.Read(b, 4), 4);
  EXPECT_EQ(b[1], data[1]);
  TnoxOleStream unknown(seekable.Get(), false, -1);
  EXPECT_EQ(unknown.GetSize(), 1000);
}

TEST(TnoxOleStream, ACopyErrorIsRaisedNotSwallowed) {
  // The source fails once 61440 bytes are read, so the constructor's second ask throws EOSError.
  TnoxComPtr<TForwardStream> src(new TForwardStream(Pattern(200000), 61440));
  try {
    TnoxOleStream s(src.Get(), true, -1);
    FAIL() << "the failed copy was swallowed";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode, E_ACCESSDENIED);
  }
  EXPECT_EQ(src->GetRefCount(), 1);  // the failed stream let go of its reference
}

TEST(TMyMemoryStream, ReadsCallerMemoryAndWritesNothing) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  TMyMemoryStream s(data, 5);
  uint8_t b[8] = {};
  EXPECT_EQ(s.Write(b, 3), 0);
  s.Seek(3, soBeginning);
  // From position 3 of 5, only bytes 4 and 5 remain. The next read returns 0 at the end.
  EXPECT_EQ(s.Read(b, 8), 2);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(s.Read(b, 8), 0);
}
