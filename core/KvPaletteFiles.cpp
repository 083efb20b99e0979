/*
 * Reads colour palettes from files and streams, and writes them as JASC-PAL text. LoadFromFile
 * sends files of 768 or 772 bytes with an .act extension straight to the binary table reader.
 * Everything else goes through LoadFromStream, which sniffs the first bytes with DetectFileType
 * and hands the stream to one reader per format. If no signature matches, it falls back to the
 * table reader when exactly 768 or 772 bytes remain. The text readers pull lines with
 * ReadPaletteLine and parse colours with the blank-separated number helpers, while the binary
 * readers use ReadStreamExact and StreamRemaining. Every reader that fills the palette holds a
 * TUpdateScope, so its changes are reported once.
 */
#include "core/KvPaletteFiles.h"

#include "bitmap/B32.h"
#include "core/KvBytes.h"
#include "core/KvPalette.h"
#include "rtl/KvClasses.h"
#include "rtl/KvReadFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <memory>

void RaiseInvalidPalette() { throw Exception("Invalid palette"); }

// A zero or negative count reads nothing; a short read throws rather than reporting how many bytes
// arrived.
void ReadStreamExact(std::istream& AStream, void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  AStream.read(static_cast<char*>(ABuffer), static_cast<std::streamsize>(ACount));
  if (AStream.gcount() != static_cast<std::streamsize>(ACount)) throw EReadError("Stream read error");
}

// Measures by seeking to the end and back; a stream that cannot report its position gives -1
// instead of a size.
int64_t StreamRemaining(std::istream& AStream) {
  const std::istream::pos_type pos = AStream.tellg();
  if (pos == std::istream::pos_type(-1)) return -1;
  AStream.seekg(0, std::ios::end);
  const std::istream::pos_type end = AStream.tellg();
  // Seeks back before checking the end position, so a failed measurement still leaves the position
  // where it was.
  AStream.seekg(pos);
  if (end == std::istream::pos_type(-1)) return -1;
  const int64_t rest = static_cast<int64_t>(end) - static_cast<int64_t>(pos);
  // A position past the end counts as 0 left, never as a negative size.
  return rest > 0 ? rest : 0;
}

namespace {

// ReadPaletteLine raises Invalid palette when a line would grow past this many bytes, so a single
// line cannot grow without limit.
constexpr size_t KvMaxPaletteLine = 1600;

// Text with its trailing control characters and blanks removed.
std::string TrimRight(const std::string& S) {
  size_t n = S.size();
  while (n > 0 && static_cast<unsigned char>(S[n - 1]) <= ' ') --n;
  return S.substr(0, n);
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// A decimal number 0..255 at APos; moves APos past it.
bool ParseByte(const std::string& S, size_t& APos, uint8_t& AValue) {
  if (APos >= S.size() || !IsDigit(S[APos])) return false;
  int v = 0;
  while (APos < S.size() && IsDigit(S[APos])) {
    v = v * 10 + (S[APos] - '0');
    // Checked on every digit, so no int overflow can happen: for example "0000300" runs 0, 3, 30,
    // 300 and fails at 300. Leading zeros pass, so "007" gives 7.
    if (v > 255) return false;
    ++APos;
  }
  AValue = static_cast<uint8_t>(v);
  return true;
}

// At least one blank; moves APos past all of them.
bool SkipBlanks(const std::string& S, size_t& APos) {
  const size_t start = APos;
  while (APos < S.size() && S[APos] == ' ') ++APos;
  // True only when one or more spaces were passed; tabs are not blanks here.
  return APos > start;
}

// "R G B" with blanks before, between and after, and nothing else.
bool ParseJASCColor(const std::string& S, uint8_t& R, uint8_t& G, uint8_t& B) {
  size_t p = 0;
  // Leading blanks are optional because this result is ignored, while the two separators between
  // the numbers must be present.
  SkipBlanks(S, p);
  if (!ParseByte(S, p, R) || !SkipBlanks(S, p) || !ParseByte(S, p, G) || !SkipBlanks(S, p) || !ParseByte(S, p, B))
    return false;
  SkipBlanks(S, p);
  // Only trailing spaces may follow B, so a tab, a fourth value or any other text makes the line
  // invalid.
  return p == S.size();
}

// "R G B", then optionally a blank or tab and a name. R and G end at a
// blank; B at a blank or a tab.
bool ParseGIMPColor(const std::string& S, uint8_t& R, uint8_t& G, uint8_t& B) {
  size_t p = 0;
  SkipBlanks(S, p);
  if (!ParseByte(S, p, R) || !SkipBlanks(S, p) || !ParseByte(S, p, G) || !SkipBlanks(S, p) || !ParseByte(S, p, B))
    return false;
  // Text after B is never read once a space or tab separates it, so a colour name is ignored: "255
  // 0 0\tRed" passes while "255 0 0x" fails.
  return p == S.size() || S[p] == ' ' || S[p] == '\t';
}

// Holds back change notifications while a reader fills the palette; the one
// notification comes at the end, also when the reader fails part-way.
struct TUpdateScope {
  explicit TUpdateScope(TKvPalette256& APalette) : Palette(APalette) { Palette.BeginUpdate(); }
  ~TUpdateScope() { Palette.EndUpdate(); }
  TKvPalette256& Palette;
};

std::string LowerExtension(const std::string& APath) {
  std::string ext = ExtractFileExt(APath);
  // Lowered so that ".ACT" and ".act" compare equal.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

uint8_t DetectFileType(std::istream& AStream) {
  const std::istream::pos_type pos = AStream.tellg();
  uint8_t b[12] = {};
  AStream.read(reinterpret_cast<char*>(b), 12);
  const std::streamsize got = AStream.gcount();
  // A short read sets failbit, which would make the following seekg do nothing, so the flags are
  // cleared first and the position can still be restored.
  AStream.clear();
  AStream.seekg(pos);
  // Raised only after the position is restored, so the stream is left where it was even on
  // failure.
  if (got < 8) throw EReadError("Stream read error");
  if (b[0] == 'B' && b[1] == 'M') return kvftBMP;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return kvftJPEG;
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return kvftPNG;
  if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0) return kvftGIF;
  if (std::memcmp(b, "JASC-PAL", 8) == 0) return kvftJASC;
  if (std::memcmp(b, "RIFF", 4) == 0) return kvftRIFF;
  // Only this test needs all 12 bytes; a stream of 8 to 11 bytes can still match any of the
  // shorter signatures.
  if (got >= 12 && std::memcmp(b, "GIMP Palette", 12) == 0) return kvftGIMP;
  return kvftUnknown;
}

bool ReadPaletteLine(std::istream& AStream, std::string& ALine) {
  ALine.clear();
  std::istream::int_type c;
  // Skip the line ends before the line.
  while ((c = AStream.get()) != std::istream::traits_type::eof() && (c == 13 || c == 10)) {
  }
  if (c == std::istream::traits_type::eof()) {
    // Only failbit is cleared; eofbit stays to mark the end, and later tellg or seekg calls still
    // work.
    AStream.clear(AStream.rdstate() & ~std::ios::failbit);
    return false;
  }
  while (c != std::istream::traits_type::eof() && c != 13 && c != 10) {
    // Checked before appending, so a line of exactly 1600 bytes is accepted and the 1601st byte
    // raises.
    if (ALine.size() >= KvMaxPaletteLine) RaiseInvalidPalette();
    ALine += static_cast<char>(c);
    c = AStream.get();
  }
  // The CR or LF that ended the line has been consumed; the LF of a CRLF pair is skipped by the
  // next call's first loop.
  if (c == std::istream::traits_type::eof()) AStream.clear(AStream.rdstate() & ~std::ios::failbit);
  return true;
}

// ---------------------------------------------------------------------------

void TKvPalette256::LoadFromFile(const std::string& AFileName) {
  // Set before the file is opened, so both names change even when opening or reading fails.
  FileName = AFileName;
  Name = ExtractFileName(AFileName);
  // A palette file is named by the user, dropped or listed in the palettes
  // folder: what is no regular file is refused at once.
  TKvFileInStream f(AFileName);
  const int64_t size = f.GetSize();
  // A headerless table has no signature, so size and extension both decide. Other files of these
  // sizes still reach LoadFromStream, whose unknown-type branch also accepts them.
  if ((size == 768 || size == 772) && LowerExtension(AFileName) == ".act") LoadFromACTStream(f);
  else LoadFromStream(f);
}

void TKvPalette256::LoadFromStream(std::istream& AStream) {
  // DetectFileType restores the position, so each reader starts at the signature bytes.
  switch (DetectFileType(AStream)) {
    case kvftBMP: LoadFromBMPStream(AStream); return;
    case kvftPNG: LoadFromPNGStream(AStream); return;
    case kvftGIF: LoadFromGIFStream(AStream); return;
    case kvftJASC: LoadFromJASCStream(AStream); return;
    case kvftGIMP: LoadFromGIMPStream(AStream); return;
    case kvftRIFF: LoadFromRIFFStream(AStream); return;
    case kvftUnknown: {
      const int64_t rest = StreamRemaining(AStream);
      // A stream that cannot tell its size returns -1 here and is never taken as a table.
      if (rest == 768 || rest == 772) {
        LoadFromACTStream(AStream);
        return;
      }
      break;
    }
    // JPEG and any other recognised kind without a reader end here and raise Unknown palette type.
    default: break;
  }
  throw Exception("Unknown palette type");
}

void TKvPalette256::LoadFromACTStream(std::istream& AStream) {
  TUpdateScope scope(*this);
  Count = 0;
  uint8_t rgb[768];
  // The first 768 bytes are 256 RGB triples; the 4-byte trailer after them is optional.
  ReadStreamExact(AStream, rgb, 768);
  int n = 256;
  uint8_t trailer[4];
  AStream.read(reinterpret_cast<char*>(trailer), 4);
  if (AStream.gcount() == 4) {
    const TKvBytes fields(trailer, 4);
    const int count = fields.Be16(0);
    const int transparent = fields.Be16(2);
    // The trailer count is used only when the second field is 0xFFFF and the count is at most 256.
    // For example, 00 10 FF FF keeps 16 colours, 00 10 00 05 keeps all 256, and a count of 0
    // leaves the palette empty.
    if (count <= 256 && transparent == 0xFFFF) n = count;
  } else {
    // A 768-byte stream has no trailer; the short read sets failbit and eofbit, and both are
    // cleared so the caller gets a usable stream.
    AStream.clear(AStream.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
  }
  for (int i = 0; i < n; ++i) AddRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void TKvPalette256::LoadFromJASCStream(std::istream& AStream) {
  std::string line;
  // TrimRight lets the header lines carry trailing blanks or other control characters.
  if (!ReadPaletteLine(AStream, line) || TrimRight(line) != "JASC-PAL") RaiseInvalidPalette();
  if (!ReadPaletteLine(AStream, line) || TrimRight(line) != "0100") RaiseInvalidPalette();
  if (!ReadPaletteLine(AStream, line)) RaiseInvalidPalette();
  line = TrimRight(line);
  size_t p = 0;
  SkipBlanks(line, p);
  int n = 0;
  if (p >= line.size()) RaiseInvalidPalette();
  // Only digits may follow the optional leading blanks, and trailing blanks were already trimmed:
  // "16 " passes while "1 6" fails.
  for (; p < line.size(); ++p) {
    if (!IsDigit(line[p])) RaiseInvalidPalette();
    n = n * 10 + (line[p] - '0');
    // Checked per digit, so "2570" fails at 257 before any overflow.
    if (n > 256) RaiseInvalidPalette();
  }
  if (n < 1) RaiseInvalidPalette();
  // The scope and the reset start only once the header is valid, so a bad header leaves the old
  // colours. A bad colour line leaves the colours read before it.
  TUpdateScope scope(*this);
  Count = 0;
  // Exactly n colour lines are read; empty lines between them are skipped by ReadPaletteLine, and
  // anything after them stays unread.
  for (int i = 0; i < n; ++i) {
    uint8_t r, g, b;
    if (!ReadPaletteLine(AStream, line) || !ParseJASCColor(line, r, g, b)) RaiseInvalidPalette();
    AddRGB(r, g, b);
  }
}

void TKvPalette256::LoadFromGIMPStream(std::istream& AStream) {
  std::string line;
  if (!ReadPaletteLine(AStream, line) || TrimRight(line) != "GIMP Palette") RaiseInvalidPalette();
  TUpdateScope scope(*this);
  Count = 0;
  bool colors = false;  // after the first comment line
  while (ReadPaletteLine(AStream, line)) {
    // ReadPaletteLine never returns an empty line, so line[0] exists. Lines before the first '#'
    // line are skipped, and after it every line not starting with '#' must parse as a colour.
    if (line[0] == '#') {
      colors = true;
      continue;
    }
    if (!colors) continue;
    uint8_t r, g, b;
    if (!ParseGIMPColor(line, r, g, b)) RaiseInvalidPalette();
    AddUniqueRGB(r, g, b);
  }
  // Raises for a file with no '#' line or no colour lines after it.
  if (Count == 0) RaiseInvalidPalette();
}

void TKvPalette256::LoadFromRIFFStream(std::istream& AStream) {
  uint8_t headBytes[12];
  ReadStreamExact(AStream, headBytes, 12);
  const TKvBytes head(headBytes, 12);
  // The RIFF size field may not exceed 2048, and the form type must be "PAL ".
  if (!head.Same(0, "RIFF", 4) || head.Le32(4) > 2048 || !head.Same(8, "PAL ", 4)) RaiseInvalidPalette();
  TUpdateScope scope(*this);
  Count = 0;
  // Leaves only by returning after the data chunk, or through a read error when the stream ends
  // before one is found.
  for (;;) {
    uint8_t chunkBytes[8];
    ReadStreamExact(AStream, chunkBytes, 8);
    const TKvBytes chunk(chunkBytes, 8);
    const uint32_t size = chunk.Le32(4);
    // Any other chunk is skipped whole. A chunk claiming more bytes than remain is refused before
    // seeking; when the stream cannot tell its size, the seek goes unchecked.
    if (!chunk.Same(0, "data", 4)) {
      const int64_t rest = StreamRemaining(AStream);
      if (rest >= 0 && size > rest) throw EReadError("Stream read error");
      AStream.seekg(static_cast<std::streamoff>(size), std::ios::cur);
      continue;
    }
    // Refused before reading the 4-byte header that a data chunk must hold ahead of at least one
    // entry.
    if (size < 5) RaiseInvalidPalette();
    uint8_t lpBytes[4];
    ReadStreamExact(AStream, lpBytes, 4);
    const TKvBytes lp(lpBytes, 4);
    const int count = lp.Le16(2);
    // The version field must be 0x0300, and the chunk size must match the count exactly: 16
    // entries need a size of 68.
    if (lp.Le16(0) != 0x0300 || count < 1 || count > 256 || size != static_cast<uint32_t>(count) * 4 + 4)
      RaiseInvalidPalette();
    uint8_t entries[256 * 4];
    // A count of at most 256 keeps this within the 1024-byte buffer; each entry holds R, G, B and
    // a fourth byte that is not used.
    ReadStreamExact(AStream, entries, count * 4);
    for (int i = 0; i < count; ++i) AddUniqueRGB(entries[4 * i], entries[4 * i + 1], entries[4 * i + 2]);
    return;
  }
}


void TKvPalette256::SaveToFile(const std::string& AFileName) const {
  // Writes the same header lines, count line and CRLF line ends that LoadFromJASCStream checks.
  std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(Count) + "\r\n";
  for (int i = 0; i < Count; ++i) {
    const TKvStdRGBColor c = GetStdRGB(i);
    text += std::to_string(c.R) + ' ' + std::to_string(c.G) + ' ' + std::to_string(c.B) + "\r\n";
  }
  // The whole text is built in memory and written in a single call.
  SaveBytesToFile(AFileName, text.data(), static_cast<int64_t>(text.size()));
}
