#include "importers/KvOpenPlatformAmstradCPC.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <vector>

#include "app/KvReadingOrder.h"
#include "core/KvBitmap.h"
#include "core/KvColor.h"
#include "core/KvErrors.h"
#include "platforms/KvPlatformAmstradCPC.h"

namespace {

// AMSDOS keeps a file on disk in records of 128 bytes, its header the first
// one, in blocks of 1 KB. A file copied off a disk may keep more than its
// header tells: the rest of its last record, or of its last block.
constexpr int64_t AmsdosRecordSize = 128;
constexpr int64_t AmsdosBlockSize = 1024;

// The length of the body the valid AMSDOS header of AFile, of type AType,
// tells, where AFile holds that body: exactly, or followed by whole records
// up to the end of the disk block that holds the body's end (a file that
// runs on past it was not cut from that disk's file); else -1.
int64_t AmsdosBodyLength(const TKvBytes& AFile, uint8_t AType) {
  if (!AFile.Has(0, AmsdosHeaderSize)) return -1;
  const uint16_t length = AFile.Le16(24);
  if (!CheckAmsdosHeader(AFile, AType, length)) return -1;
  const int64_t end = AmsdosHeaderSize + length, size = AFile.Size();
  const int64_t blockEnd = (end + AmsdosBlockSize - 1) / AmsdosBlockSize * AmsdosBlockSize;
  return size == end || (size > end && size % AmsdosRecordSize == 0 && size <= blockEnd) ? length : -1;
}

// The body of AFile, whose header AmsdosBodyLength found telling ALength.
TKvBytes AmsdosBody(const TKvBytes& AFile, int64_t ALength) { return AFile.Sub(AmsdosHeaderSize, ALength); }

// An AMSDOS file with a header for ALength body bytes of type AType at the
// given addresses, holding them.
bool CheckCPCFile(const TKvBytes& AFile, uint8_t AType, int64_t ALength, uint16_t ALoad, uint16_t AExec) {
  return AmsdosBodyLength(AFile, AType) == ALength && AFile.Le16(19) == ALength && AFile.Le16(21) == ALoad &&
         AFile.Le16(26) == AExec;
}

// A ".pal" companion: 367 bytes whose body starts with the mode. Files saved
// on the machine itself leave the header's length field at 0 and load the
// palette elsewhere, and their second and third bytes hold the colour
// cycling settings, so only the size and the mode byte tell the file (or a
// valid header, for one copied off a disk with more than its body).
bool CheckCPCPalFile(const TKvLoadSourceRec* ARec) {
  return ARec &&
         (ARec->View().Size() == AmsdosHeaderSize + CPCPalBodySize ||
          AmsdosBodyLength(ARec->View(), 2) == CPCPalBodySize) &&
         ARec->View().U8(AmsdosHeaderSize) <= CPCMaxScreenMode;
}

// The ".pal" this program writes beside an overscan screen, header and all.
bool CheckCPCOverscanPalFile(const TKvLoadSourceRec* ARec, int AMode) {
  if (!ARec || !CheckCPCFile(ARec->View(), 2, CPCPalBodySize, 0x8809, 0x8809)) return false;
  const TKvBytes b = ARec->View().Sub(AmsdosHeaderSize);
  return b.U8(0) == AMode && b.U8(1) == 0 && b.U8(2) == 0;
}

bool CheckCPCKitFile(const TKvLoadSourceRec* ARec) {
  if (!ARec || !CheckCPCFile(ARec->View(), 2, CPCKitBodySize, 0x8809, 0x8809)) return false;
  const TKvBytes b = ARec->View().Sub(AmsdosHeaderSize);
  for (int i = 0; i < 16; ++i)
    if (b.Le16(2 * i) > 4095) return false;
  return true;
}

std::string CPCStem(const std::string& AName) {
  const size_t slash = AName.find_last_of("/\\");
  const size_t dot = AName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AName;
  return AName.substr(0, dot);
}

// The frames beside a ".pph": both of ALength body bytes with a header.
bool CheckCPCFramePair(TKvLoadSource& ASource, int64_t ALength) {
  for (const char* e : {".eve", ".odd"}) {
    const TKvLoadSourceRec* r = GetCPCCompanion(ASource, e);
    if (!r || AmsdosBodyLength(r->View(), 2) != ALength) return false;
  }
  return true;
}

}  // namespace

// The inks the firmware sets at start-up, the first colour of the two
// flashing ones.
const uint8_t CPCFirmwareDefaultInks[16] = {1, 24, 20, 6, 26, 0, 2, 8, 10, 12, 14, 16, 18, 22, 1, 16};

const TKvLoadSourceRec* GetCPCCompanion(TKvLoadSource& ASource, const std::string& AExt) {
  return ASource.GetFile(CPCStem(ASource.GetFileName()) + AExt);
}

namespace {

// The flags of a screen read in its own mode: what its header proves, or
// what its layout bears out where no name tells it; the size; the extension.
TKvMatchFlags CPCScreenFlags(const TKvLoadSource& ASource, bool AHeader, bool AByLayout) {
  return WithOwnExtension(ASource, AHeader ? mfHeader | mfSize : AByLayout ? mfLayout | mfSize : mfSize, {".scr"});
}

}  // namespace

// ---------------------------------------------------------------------------
// Screens

namespace {

int CPCPixelOfMode(int AMode, uint8_t AByte, int AIndex) {
  if (AMode == 0) return GetCPCMode0Pixel(AByte, AIndex);
  if (AMode == 1) return GetCPCMode1Pixel(AByte, AIndex);
  return (AByte >> (7 - (AIndex & 7))) & 1;
}

// The pens of the pixels of every byte in a mode, the leftmost first: the
// choice of the mode reads every pixel of the screen in every mode, a table
// look-up each.
using TKvCPCBytePens = std::array<std::array<uint8_t, 8>, 256>;
const TKvCPCBytePens& CPCBytePens(int AMode) {
  static const std::array<TKvCPCBytePens, CPCMaxScreenMode + 1> tables = [] {
    std::array<TKvCPCBytePens, CPCMaxScreenMode + 1> t{};
    for (int m = 0; m <= CPCMaxScreenMode; ++m)
      for (int v = 0; v < 256; ++v)
        for (int k = 0; k < (2 << m); ++k)
          t[static_cast<size_t>(m)][static_cast<size_t>(v)][static_cast<size_t>(k)] =
              static_cast<uint8_t>(CPCPixelOfMode(m, static_cast<uint8_t>(v), k));
    return t;
  }();
  return tables[static_cast<size_t>(AMode)];
}

// The rows of a screen body: how many, their width in bytes, where each one
// starts (its address), and the address of the body's first byte.
struct TKvCPCScreenRows {
  int Rows;
  int Bytes;
  int64_t (*Address)(int);
  int64_t Base = 0;
  int64_t Offset(int Y) const { return Address(Y) - Base; }
};
constexpr TKvCPCScreenRows CPCStandardRows{200, 80, CPCScrRowOffset};
// The rows of an overscan body loaded at ABase.
constexpr TKvCPCScreenRows CPCOverscanRows(int64_t ABase) { return {272, 96, CPCOverscanRowAddress, ABase}; }

// How far the picture read in AMode looks different at each place in a
// byte: the agreement of a pixel with the next one, and with the one after
// that, by the pixel's place in its byte, as far apart as those places lie
// on average. In the mode a screen was drawn in, nothing in the picture
// knows where a byte ends; read in another mode, the bits of one pixel land
// in several, and the picture shows stripes or scramble as wide as a byte.
double CPCBytePhaseSpread(const TKvBytes& ABody, const TKvCPCScreenRows& ARows, int AMode) {
  const int perByte = 2 << AMode, W = ARows.Bytes * perByte;
  // Pairs are taken where both lie in the row, whole bytes' worth of them
  // for every place in the byte.
  const int places = W - perByte;
  std::array<int64_t, 8> next{}, second{};
  const TKvCPCBytePens& pens = CPCBytePens(AMode);
  std::vector<uint8_t> row(static_cast<size_t>(W));
  for (int y = 0; y < ARows.Rows; ++y) {
    const std::span<const uint8_t> bytes = ABody.Row(ARows.Offset(y), ARows.Bytes);
    if (static_cast<int>(bytes.size()) < ARows.Bytes) continue;
    for (size_t i = 0; i < bytes.size(); ++i)
      std::copy_n(pens[bytes[i]].begin(), perByte, row.begin() + static_cast<std::ptrdiff_t>(i) * perByte);
    // The place in the byte counted per byte: perByte is a power of two.
    for (int x = 0; x < places; ++x) {
      next[static_cast<size_t>(x & (perByte - 1))] += row[static_cast<size_t>(x)] == row[static_cast<size_t>(x + 1)];
      second[static_cast<size_t>(x & (perByte - 1))] += row[static_cast<size_t>(x)] == row[static_cast<size_t>(x + 2)];
    }
  }
  // The mean distance of each place's share of agreeing pairs from the
  // share of all places.
  auto spread = [perByte, places, &ARows](const std::array<int64_t, 8>& ACounts) {
    int64_t all = 0;
    for (int j = 0; j < perByte; ++j) all += ACounts[static_cast<size_t>(j)];
    double d = 0;
    for (int j = 0; j < perByte; ++j)
      d += std::fabs(static_cast<double>(ACounts[static_cast<size_t>(j)] * perByte - all));
    return d / (static_cast<double>(ARows.Rows) * places * perByte);
  };
  return spread(next) + spread(second);
}

// Another mode is read before the machine's start-up mode only when its
// picture shows clearly less spread: half or less, and less by more than the
// measure varies between the places of a byte in a picture of the right
// mode.
constexpr double CPCClearlyLessSpread = 0.004;

bool ClearlyLessSpread(double A, double B) { return A * 2 <= B && A + CPCClearlyLessSpread < B; }

// How closely bits ABitA and ABitB of one byte go together over the bytes
// counted in AHistogram: the size of their correlation, 0 when either never
// changes.
double CPCBitDependence(const std::array<int64_t, 256>& AHistogram, int ABitA, int ABitB) {
  double n = 0, a = 0, b = 0, ab = 0;
  for (int v = 0; v < 256; ++v) {
    const double c = static_cast<double>(AHistogram[static_cast<size_t>(v)]);
    const int x = (v >> ABitA) & 1, y = (v >> ABitB) & 1;
    n += c;
    a += c * x;
    b += c * y;
    ab += c * (x & y);
  }
  if (n == 0) return 0;
  const double pa = a / n, pb = b / n, var = pa * (1 - pa) * pb * (1 - pb);
  return var > 1e-12 ? std::fabs(ab / n - pa * pb) / std::sqrt(var) : 0;
}

// Bits 4 and 3 of a byte are neighbouring pixels in mode 2, while in modes 0
// and 1 they belong to pixels apart and the bits that go together are those
// of one pixel's pen. Text in mode 2 shows little of the spread the byte
// places give pictures (its letters keep to the bytes), but its strokes keep
// those two bits together far more than any two bits of a pen of the other
// modes: this much more.
constexpr double CPCClearlyNeighbours = 0.25;

bool ReadsAsMode2Neighbours(const TKvBytes& ABody, const TKvCPCScreenRows& ARows) {
  std::array<int64_t, 256> histogram{};
  for (int y = 0; y < ARows.Rows; ++y)
    for (uint8_t b : ABody.Row(ARows.Offset(y), ARows.Bytes)) ++histogram[b];
  // The pen bits of the two pixels of a mode 0 byte, pen bit 0 first; the
  // first two of each are also those of two mode 1 pixels, the last two
  // those of the other two.
  static constexpr int pixels[2][4] = {{7, 3, 5, 1}, {6, 2, 4, 0}};
  double pen = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      pen = std::max(pen, (CPCBitDependence(histogram, pixels[0][i], pixels[0][j]) +
                           CPCBitDependence(histogram, pixels[1][i], pixels[1][j])) / 2);
  return CPCBitDependence(histogram, 4, 3) >= pen + CPCClearlyNeighbours;
}

// What the picture of ABody shows apart from its background. A fine dither
// of two pens repeats one byte along its rows (or two, row by row), and
// every mode may read such a byte as a fine dither: a picture made mostly of
// one tells its mode only by what is drawn over it, which the measure over
// the whole screen dilutes as much as the background is large.
struct TKvCPCFigure {
  // The share of the bytes that differ from a neighbour in their row (1 for
  // a screen of one byte throughout).
  double Share = 1;
  // The bytes inside runs of one byte (equal to both neighbours) that mode 0
  // shows as one pen and mode 1 as stripes two pixels wide: flat areas that
  // only a picture of mode 0 holds (mode 1 draws such stripes seldom).
  int64_t SplitFlats = 0;
};

TKvCPCFigure CPCFigure(const TKvBytes& ABody, const TKvCPCScreenRows& ARows) {
  int64_t all = 0, differing = 0;
  TKvCPCFigure figure;
  for (int y = 0; y < ARows.Rows; ++y) {
    const std::span<const uint8_t> bytes = ABody.Row(ARows.Offset(y), ARows.Bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint8_t b = bytes[i];
      const bool left = i > 0 && bytes[i - 1] == b, right = i + 1 < bytes.size() && bytes[i + 1] == b;
      ++all;
      differing += (i > 0 && !left) || (i + 1 < bytes.size() && !right);
      const int pen = GetCPCMode0Pixel(b, 0);
      figure.SplitFlats += left && right && GetCPCMode0Pixel(b, 1) == pen && (pen & 3) != pen >> 2;
    }
  }
  if (differing > 0) figure.Share = static_cast<double>(differing) / static_cast<double>(all);
  return figure;
}

// The colours of the pens at the firmware's start-up inks.
TKvPalette256* CPCStartUpColors() {
  static const std::unique_ptr<TKvPalette256> colors = [] {
    TKvPalette256 hardware;
    BuildCPCPalette(hardware, ptCPCGateArray);
    auto pens = std::make_unique<TKvPalette256>();
    for (uint8_t ink : CPCFirmwareDefaultInks) pens->AddStdRGB(hardware.GetStdRGB(ink));
    return pens;
  }();
  return colors.get();
}

// The pens each in a colour of its own: the start-up inks show two pairs of
// pens alike, which would read bytes that differ as one.
TKvPalette256* CPCPenColors() {
  static const std::unique_ptr<TKvPalette256> colors = [] {
    auto pens = std::make_unique<TKvPalette256>();
    for (int pen = 0; pen < 16; ++pen) pens->AddRGB(static_cast<uint8_t>(pen * 17), 0, static_cast<uint8_t>(255 - pen * 17));
    return pens;
  }();
  return colors.get();
}

// The pixels along a row the modes are weighed over: a whole number of
// bytes of each.
constexpr int CPCGridPixels = 16;

// A byte of a background of two bytes by turns along its row: the same as
// the byte two on, to one side, and unlike the one between.
bool InTwoByteBackground(std::span<const uint8_t> ARow, size_t AIndex) {
  const uint8_t b = ARow[AIndex];
  return (AIndex >= 2 && ARow[AIndex - 2] == b && ARow[AIndex - 1] != b) ||
         (AIndex + 2 < ARow.size() && ARow[AIndex + 2] == b && ARow[AIndex + 1] != b);
}

// The picture of ABody read in AMode over AColors (the start-up inks by
// default); AFigureOnly: a background of two bytes by turns shown as pen 0
// throughout, so that only what is drawn over it shows.
std::unique_ptr<TKvBitmap> CPCStartUpPicture(const TKvBytes& ABody, const TKvCPCScreenRows& ARows, int AMode,
                                             bool AFigureOnly = false, TKvPalette256* AColors = CPCStartUpColors()) {
  const int perByte = 2 << AMode;
  auto picture = std::make_unique<TKvBitmap8>(ARows.Bytes * perByte, ARows.Rows, AColors);
  for (int y = 0; y < ARows.Rows; ++y) {
    const std::span<const uint8_t> bytes = ABody.Row(ARows.Offset(y), ARows.Bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool background = AFigureOnly && InTwoByteBackground(bytes, i);
      for (int k = 0; k < perByte; ++k)
        picture->SetPixel(static_cast<int>(i) * perByte + k, y, background ? 0 : CPCPixelOfMode(AMode, bytes[i], k));
    }
  }
  return picture;
}

// The grid fit (MeasureGridFit) of the picture CPCStartUpPicture draws of
// ABody in AMode over AColors (of 16 pens), its rows made straight from the
// bytes: the choice of the mode weighs three or six of them.
TKvGridFit CPCGridFit(const TKvBytes& ABody, const TKvCPCScreenRows& ARows, int AMode, bool AFigureOnly,
                      const TKvPalette256& AColors) {
  const int perByte = 2 << AMode, W = ARows.Bytes * perByte;
  // The colours the picture's pens show, as the grid measure looks them up.
  std::array<uint32_t, 16> colours{};
  for (int pen = 0; pen < 16 && pen < AColors.GetCount(); ++pen)
    colours[static_cast<size_t>(pen)] = AColors.GetRGBQuad(pen);
  const TKvCPCBytePens& pens = CPCBytePens(AMode);
  return MeasureGridFit(W, ARows.Rows, CPCGridPixels, perByte, false, [&](int AY, uint32_t* ARow) {
    const std::span<const uint8_t> bytes = ABody.Row(ARows.Offset(AY), ARows.Bytes);
    // What a row cut short by the body's end leaves is pen 0.
    std::fill(ARow, ARow + W, colours[0]);
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint32_t* at = ARow + i * static_cast<size_t>(perByte);
      if (AFigureOnly && InTwoByteBackground(bytes, i)) continue;
      for (int k = 0; k < perByte; ++k) at[k] = colours[pens[bytes[i]][static_cast<size_t>(k)]];
    }
  });
}

// The share of ABody's bytes in a background of two bytes by turns.
double CPCTwoByteBackgroundShare(const TKvBytes& ABody, const TKvCPCScreenRows& ARows) {
  int64_t all = 0, background = 0;
  for (int y = 0; y < ARows.Rows; ++y) {
    const std::span<const uint8_t> bytes = ABody.Row(ARows.Offset(y), ARows.Bytes);
    for (size_t i = 0; i < bytes.size(); ++i) ++all, background += InTwoByteBackground(bytes, i);
  }
  return all ? static_cast<double>(background) / static_cast<double>(all) : 0;
}

// Past this share of the screen, a background of two bytes by turns is what
// the picture mostly shows.
constexpr double CPCMostlyBackground = 0.25;

// The one mode of ABody whose bit layout cuts what is drawn over a
// background of two bytes by turns clearly less than the others' do, by the
// probe's measure of the grid; -1 where there is none.
int CPCFigureModeUncut(const TKvBytes& ABody, const TKvCPCScreenRows& ARows) {
  TKvGridFit fits[CPCMaxScreenMode + 1];
  std::vector<const TKvGridFit*> weighed;
  for (int m = 0; m <= CPCMaxScreenMode; ++m) {
    fits[m] = CPCGridFit(ABody, ARows, m, true, *CPCStartUpColors());
    weighed.push_back(&fits[m]);
  }
  const std::vector<bool> cut = CutByTheGrid(weighed);
  if (std::count(cut.begin(), cut.end(), false) != 1) return -1;
  return static_cast<int>(std::find(cut.begin(), cut.end(), false) - cut.begin());
}

// The mode the picture of ABody reads in, by the rules a choice among the
// modes of a layout goes through (ChooseModeOfTheBytes): each mode weighed
// on the grid with each pen in a colour of its own, the start-up mode the
// commonest, and the CPC's own measures: the bits of mode 2's neighbouring
// pixels against a pen's (ReadsAsMode2Neighbours), a figure over a
// background of two bytes by turns (CPCFigureModeUncut, where the background
// fills a quarter of the screen or more), the runs of equal pixels across
// the bytes (CPCBytePhaseSpread) and those of the figure alone in mode 0
// (CPCFigure).
int ChooseCPCMode(const TKvBytes& ABody, const TKvCPCScreenRows& ARows) {
  TKvGridFit fits[CPCMaxScreenMode + 1];
  TKvModeEvidence evidence;
  for (int m = 0; m <= CPCMaxScreenMode; ++m) {
    fits[m] = CPCGridFit(ABody, ARows, m, false, *CPCPenColors());
    evidence.Fits.push_back(&fits[m]);
  }
  evidence.Commonest = CPCDefaultScreenMode;
  evidence.NeighboursGoTogether = [&] { return ReadsAsMode2Neighbours(ABody, ARows); };
  evidence.FigureOverTheBackground = [&] {
    return CPCTwoByteBackgroundShare(ABody, ARows) >= CPCMostlyBackground ? CPCFigureModeUncut(ABody, ARows) : -1;
  };
  evidence.RunsSpread = [&](size_t AMode) { return CPCBytePhaseSpread(ABody, ARows, static_cast<int>(AMode)); };
  evidence.ClearlyLessRuns = ClearlyLessSpread;
  // The spread of the figure alone: the background adds the same to every
  // place of a byte in the modes that read it as a fine dither.
  evidence.FigureRunsInTheFirst = [&](const std::vector<double>& ASpread) {
    const TKvCPCFigure figure = CPCFigure(ABody, ARows);
    return figure.SplitFlats > 0 && ClearlyLessSpread(ASpread[0] / figure.Share, ASpread[1] / figure.Share) &&
           ClearlyLessSpread(ASpread[0] / figure.Share, ASpread[2] / figure.Share);
  };
  return static_cast<int>(ChooseModeOfTheBytes(evidence));
}

// Whether ABody holds a picture laid out as the CPC lays out its screens:
// the parts of the memory that the screen does not show (AUnused: offset and
// length pairs) hold mostly one value, the picture shows something else in
// most eighths of its rows (the rows of one eighth lie in one block), and a
// byte agrees more often with the byte below it in the CPC's layout, or with
// the one two rows below (a picture dithered line by line agrees there, and
// with the same line of the next character row), than with the byte as many
// bytes on as a row of other machines' screens takes (32, 40, 64, 80 or 128),
// or two such rows (their screens dithered line by line). Pairs of bytes that
// both hold that one value are not counted: blank areas agree whatever the
// layout.
bool ReadsAsCPCLayout(const TKvBytes& ABody, const TKvCPCScreenRows& ARows,
                      std::span<const std::pair<int64_t, int64_t>> AUnused) {
  std::array<int64_t, 256> unused{};
  int64_t unusedCount = 0;
  for (const auto& [offset, length] : AUnused) {
    if (!ABody.Has(offset, length)) return false;
    for (uint8_t b : ABody.Row(offset, length)) ++unused[b];
    unusedCount += length;
  }
  const auto most = std::max_element(unused.begin(), unused.end());
  if (*most * 4 < unusedCount * 3) return false;
  const uint8_t blank = static_cast<uint8_t>(most - unused.begin());
  std::array<int64_t, 8> shown{};
  int64_t all = 0;
  for (int y = 0; y < ARows.Rows; ++y) {
    if (!ABody.Has(ARows.Offset(y), ARows.Bytes)) return false;
    for (uint8_t b : ABody.Row(ARows.Offset(y), ARows.Bytes)) shown[static_cast<size_t>(y % 8)] += b != blank;
  }
  int eighths = 0;
  for (int64_t n : shown) {
    all += n;
    eighths += n > 0;
  }
  if (eighths < 6 || all * 400 < static_cast<int64_t>(ARows.Rows) * ARows.Bytes) return false;
  // The agreeing pairs among those not both blank, and their count.
  struct TShare {
    int64_t Same = 0, Count = 0;
    bool Above(const TShare& AOther) const { return Same * AOther.Count > AOther.Same * Count; }
  };
  auto agreement = [&ABody, blank](int64_t AFrom, int64_t ATo, TShare& AShare) {
    const uint8_t a = ABody.U8(AFrom), b = ABody.U8(ATo);
    if (a == blank && b == blank) return;
    ++AShare.Count;
    AShare.Same += a == b;
  };
  static constexpr int strides[] = {32, 40, 64, 80, 128, 160, 256};
  TShare below, twoBelow;
  std::array<TShare, std::size(strides)> on{};
  for (int y = 0; y + 1 < ARows.Rows; ++y) {
    const int64_t row = ARows.Offset(y), next = ARows.Offset(y + 1);
    for (int x = 0; x < ARows.Bytes; ++x) {
      agreement(row + x, next + x, below);
      if (y + 2 < ARows.Rows) agreement(row + x, ARows.Offset(y + 2) + x, twoBelow);
      for (size_t k = 0; k < std::size(strides); ++k)
        if (ABody.Has(row + x + strides[k], 1)) agreement(row + x, row + x + strides[k], on[k]);
    }
  }
  const TShare& cpc = twoBelow.Above(below) ? twoBelow : below;
  for (const TShare& other : on)
    if (!cpc.Above(other)) return false;
  return true;
}

}  // namespace

int ChooseCPCScreenMode(const TKvBytes& ABody) { return ChooseCPCMode(ABody, CPCStandardRows); }

bool ReadsAsCPCScreen(const TKvBytes& ABody) {
  static constexpr std::pair<int64_t, int64_t> unused[] = {{2000, 48},  {4048, 48},  {6096, 48},  {8144, 48},
                                                           {10192, 48}, {12240, 48}, {14288, 48}, {16336, 48}};
  return ABody.Size() == CPCScrBodySize && ReadsAsCPCLayout(ABody, CPCStandardRows, unused);
}

namespace {

// The firmware colour of pen APen in the display block of the standard
// screen ABody; a number above 26 is colour 0.
int CPCScrPenColor(const TKvBytes& ABody, int APen) {
  const uint8_t k = ABody.U8(CPCScrPensOffset + APen);
  return k < CPCColorCount ? k : 0;
}

// The pens the pixels of ABody's rows take in AMode: bit n for pen n.
uint32_t CPCPensUsed(const TKvBytes& ABody, const TKvCPCScreenRows& ARows, int AMode) {
  std::array<bool, 256> seen{};
  for (int y = 0; y < ARows.Rows; ++y)
    for (uint8_t b : ABody.Row(ARows.Offset(y), ARows.Bytes)) seen[b] = true;
  uint32_t pens = 0;
  for (int v = 0; v < 256; ++v)
    if (seen[static_cast<size_t>(v)])
      for (int k = 0; k < (2 << AMode); ++k) pens |= 1u << CPCPixelOfMode(AMode, static_cast<uint8_t>(v), k);
  return pens;
}

// The display routine's instructions at its place in the standard screen
// ABody, whatever addresses they name: the converters that write the block
// share the instructions, not every address (one reads the border colour
// from pen 0's byte). The addresses are the operands of the loads, calls and
// the jump: the bytes at these places of the routine.
bool HoldsCPCDisplayRoutine(const TKvBytes& ABody) {
  static constexpr int addresses[] = {1, 2, 4, 5, 7, 8, 12, 13, 16, 17, 23, 24, 34, 35};
  if (!ABody.Has(CPCScrRoutineOffset, sizeof CPCScrDisplayRoutine)) return false;
  for (int i = 0; i < static_cast<int>(sizeof CPCScrDisplayRoutine); ++i)
    if (std::find(std::begin(addresses), std::end(addresses), i) == std::end(addresses) &&
        ABody.U8(CPCScrRoutineOffset + i) != CPCScrDisplayRoutine[i])
      return false;
  return true;
}

// The display block the converters write into the standard screen ABody:
// its routine, which the header runs, then the mode and the pens. It is
// taken only where the routine is there and its pens show the pens of the
// pixels in more than one colour (or the pixels take one pen alone): a file
// without the routine was not written with a display block, whatever its
// header's addresses, and pens of one colour would show a picture as a flat
// area.
bool HoldsCPCDisplayBlock(const TKvBytes& ABody) {
  if (!HoldsCPCDisplayRoutine(ABody)) return false;
  const int mode = ABody.U8(CPCScrModeOffset);
  if (mode > CPCMaxScreenMode) return false;
  const uint32_t used = CPCPensUsed(ABody, CPCStandardRows, mode);
  const int first = CPCScrPenColor(ABody, std::countr_zero(used));
  for (int pen = 0; pen < 16; ++pen)
    if (((used >> pen) & 1) && CPCScrPenColor(ABody, pen) != first) return true;
  return std::popcount(used) == 1;
}

// False when the file is no standard screen.
bool ReadCPCScreenLayout(TKvLoadSource& ASource, TKvCPCScreenLayout& ALayout) {
  const TKvBytes d = ASource.GetBytes();
  const int64_t body = AmsdosBodyLength(d, 2);
  // The whole screen memory, or all but the unused end of its last 2 KB
  // block: 48 bytes, or 32 (what loaders put on disk as loading screens).
  if (body == CPCScrBodySize || body == CPCScrBodySize - 48 || body == CPCScrBodySize - 32) {
    // Whatever the header's load and run addresses and its length field:
    // the machine writes them as the program saving the screen set them.
    ALayout.Header = true;
    ALayout.Body = AmsdosBody(d, body);
  } else if (d.Size() == CPCScrBodySize && ASource.GetExtension() == ".scr") {
    // A bare screen, as cross-development tools write it. Under its own
    // extension the size is enough.
    ALayout.Body = d;
  } else if (ReadsAsCPCScreen(d)) {
    // Under any other name (loading screens of game-making tools are
    // ".bin"), 16 KB alone tells nothing: the layout stands in for a header.
    ALayout.Body = d;
    ALayout.ByLayout = true;
  } else {
    return false;
  }
  const TKvLoadSourceRec* pal = GetCPCCompanion(ASource, ".pal");
  if (CheckCPCPalFile(pal)) {
    ALayout.Inks = ciPalFile;
    ALayout.Pal = AmsdosBody(pal->View(), CPCPalBodySize);
    ALayout.Mode = ALayout.Pal.U8(0);
  } else if (HoldsCPCDisplayBlock(ALayout.Body)) {
    ALayout.Inks = ciDisplayBlock;
    ALayout.Mode = ALayout.Body.U8(CPCScrModeOffset);
  } else {
    // Nothing tells the mode: the picture does.
    ALayout.Inks = ciFirmware;
    ALayout.Mode = ChooseCPCScreenMode(ALayout.Body);
    // A header that tells no more than a screen's length, on a file named
    // as no screen, is no screen where the bytes are like code or noise and
    // like no picture: a bank of code or a memory image loaded there.
    if (ALayout.Header && ASource.GetExtension() != ".scr" && LooksLikeCodeOrNoise(ALayout.Body) &&
        !LooksLikeAPicture(*CPCStartUpPicture(ALayout.Body, CPCStandardRows, ALayout.Mode)))
      return false;
  }
  return true;
}

}  // namespace

const TKvCPCScreenLayout& CPCScreenLayout(TKvLoadSource& ASource) {
  return ASource.Kept<TKvCPCScreenLayout>([&ASource] {
    TKvCPCScreenLayout LLayout;
    LLayout.Valid = ReadCPCScreenLayout(ASource, LLayout);
    return LLayout;
  });
}

TKvMatchFlags MatchCPCScreen(TKvLoadSource& ASource, int AMode) {
  const TKvCPCScreenLayout& LLayout = CPCScreenLayout(ASource);
  if (!LLayout.Valid) return 0;
  if (AMode == LLayout.Mode) return CPCScreenFlags(ASource, LLayout.Header, LLayout.ByLayout);
  if (LLayout.Inks != ciFirmware) return 0;
  // Nothing tells the mode of a screen without its palette file or display
  // block: the mode its picture reads best in comes first, the other two
  // follow it on the name or the size alone.
  return ASource.GetExtension() == ".scr" ? mfExtension : mfSize;
}

// ---------------------------------------------------------------------------
// Overscan screens

namespace {

// Overscan screens of other tools: an AMSDOS file whose body loads over the
// picture's rows, or a body alone. The furthest a body in use runs is the
// end of the common converters' 0x7F80 bytes from 0x0170; one that runs
// further is a program, not a picture.
constexpr int64_t CPCOverscanMemoryEnd = 0x80F0;

// The bodies in use, which a header's start and length prove and a body's
// length alone tells: this program's, the common converters', and the
// picture alone from its first row.
struct TKvCPCOverscanForm {
  int64_t Base, Length;
};
constexpr TKvCPCOverscanForm CPCOverscanForms[] = {
    {CPCOverscanLoadAddress, CPCOverscanBodySize},
    {CPCOverscanLoadAddress, CPCOverscanMemoryEnd - CPCOverscanLoadAddress},
    {CPCOverscanScreenAddress, CPCOverscanScreenEnd - CPCOverscanScreenAddress},
};

// The mode the BASIC program at the start of ABody sets with its first MODE
// statement (MODE followed by the number 0, 1 or 2), or -1. Only the program
// lines that lie before the screen rows are read.
int CPCBasicMode(const TKvBytes& ABody) {
  constexpr uint8_t LineEnd = 0x00, Quote = 0x22, Comment = 0xC0, Rem = 0xC5, Mode = 0xAD, Space = 0x20;
  int64_t line = 0;
  while (ABody.Has(line, 2) && line < CPCOverscanLoaderSize) {
    const int64_t length = ABody.Le16(line), end = line + length;
    if (length < 5 || end > CPCOverscanLoaderSize || ABody.U8(end - 1) != LineEnd) return -1;
    for (int64_t i = line + 4; i < end - 1;) {
      const uint8_t t = ABody.U8(i);
      if (t == Comment || t == Rem) break;
      if (t == Mode) {
        int64_t j = i + 1;
        while (j < end && ABody.U8(j) == Space) ++j;
        const uint8_t n = ABody.U8(j);
        if (n >= 0x0E && n <= 0x0E + CPCMaxScreenMode) return n - 0x0E;
        ++i;
      } else if (t == Quote) {
        ++i;
        while (i < end - 1 && ABody.U8(i) != Quote) ++i;
        ++i;
      } else if (t >= 0x02 && t <= 0x0D) {
        // A variable: an offset word, then the name, its last letter with
        // bit 7 set.
        i += 3;
        while (i < end - 1 && !(ABody.U8(i) & 0x80)) ++i;
        ++i;
      } else {
        // Numbers carry their value behind the token: one byte, a word or
        // five bytes; a function token its second byte.
        i += t == 0x19 || t == 0xFF ? 2 : t >= 0x1A && t <= 0x1E ? 3 : t == 0x1F ? 6 : 1;
      }
    }
    line = end;
  }
  return -1;
}

// The mode that the BASIC program of ABody, loaded at ABase, sets (the
// program starts at 0x0170), or -1.
int CPCBasicModeAt(const TKvBytes& ABody, int64_t ABase) {
  return ABase <= CPCOverscanLoadAddress ? CPCBasicMode(ABody.Sub(CPCOverscanLoadAddress - ABase)) : -1;
}

// Whether ABody, loaded at ABase, is laid out as the overscan picture: the
// parts of the memory that the screen does not show (the 512 bytes after
// the rows of each of the first seven 2 KB blocks, the last 320 of the
// blocks of the second 16 KB), those that the body holds, and the rows.
bool ReadsAsCPCOverscan(const TKvBytes& ABody, int64_t ABase) {
  std::vector<std::pair<int64_t, int64_t>> unused;
  auto add = [&](int64_t AAddress, int64_t ALength) {
    const int64_t from = std::max(AAddress, ABase), to = std::min(AAddress + ALength, ABase + ABody.Size());
    if (from < to) unused.emplace_back(from - ABase, to - from);
  };
  for (int k = 0; k < 7; ++k) add(0x0800 + 2048 * k, 512);
  for (int k = 0; k < 8; ++k) add(0x46C0 + 2048 * k, 320);
  return ReadsAsCPCLayout(ABody, CPCOverscanRows(ABase), unused);
}

// The first APens words at AOffset: CPC Plus colours (12 bits), not all
// black-and-unset zeros.
bool HoldsCPCPlusWords(const TKvBytes& ABody, int64_t AOffset, int APens) {
  bool any = false;
  for (int i = 0; i < APens; ++i) {
    if (!ABody.Has(AOffset + 2 * i, 2) || ABody.Le16(AOffset + 2 * i) > 0x0FFF) return false;
    any = any || ABody.Le16(AOffset + 2 * i) != 0;
  }
  return any;
}

// The first APens bytes at AOffset: gate-array colour bytes.
bool HoldsCPCHardwareColors(const TKvBytes& ABody, int64_t AOffset, int APens) {
  for (int i = 0; i < APens; ++i)
    if (!ABody.Has(AOffset + i, 1) || ABody.U8(AOffset + i) < 0x40 || ABody.U8(AOffset + i) > 0x5F) return false;
  return true;
}

// This program's own overscan file, with the companion beside it that gives
// its colours: a ".pal", else a ".kit", else the body's own colours. False
// when a companion is invalid or the loader tells no mode.
bool ReadOwnCPCOverscanLayout(TKvLoadSource& ASource, TKvCPCOverscanLayout& ALayout) {
  ALayout.Header = true;
  ALayout.ModeTold = true;
  ALayout.Body = AmsdosBody(ASource.GetBytes(), CPCOverscanBodySize);
  const uint8_t mode = ALayout.Body.U8(CPCOverscanModeOffset), flag = ALayout.Body.U8(CPCOverscanFlagOffset);
  const bool modeByte = mode >= 0x0E && mode <= 0x0E + CPCMaxScreenMode;
  ALayout.Mode = mode - 0x0E;
  ALayout.Inks = ciDisplayBlock;
  if (const TKvLoadSourceRec* LPal = GetCPCCompanion(ASource, ".pal")) {
    // The ".pal" tells the mode: the one it names must be what it holds.
    const int palMode = LPal->View().Size() > AmsdosHeaderSize ? LPal->View().U8(AmsdosHeaderSize) : -1;
    if (palMode < 0 || palMode > CPCMaxScreenMode || !CheckCPCOverscanPalFile(LPal, palMode)) return false;
    ALayout.Mode = palMode;
    ALayout.Inks = ciPalFile;
    ALayout.Pal = AmsdosBody(LPal->View(), CPCPalBodySize);
  } else if (const TKvLoadSourceRec* LKit = GetCPCCompanion(ASource, ".kit")) {
    if (!CheckCPCKitFile(LKit) || !modeByte || flag != 1) return false;
    ALayout.Plus = AmsdosBody(LKit->View(), CPCKitBodySize);
  } else {
    if (!modeByte || flag > 1) return false;
    if (flag == 1) ALayout.Plus = ALayout.Body.Sub(CPCOverscanPlusOffset, 32);
  }
  return true;
}

// False when the file is no overscan screen.
bool ReadCPCOverscanLayout(TKvLoadSource& ASource, TKvCPCOverscanLayout& ALayout) {
  const TKvBytes d = ASource.GetBytes();
  if (CheckCPCFile(d, 0, CPCOverscanBodySize, CPCOverscanLoadAddress, 0))
    return ReadOwnCPCOverscanLayout(ASource, ALayout);
  const int64_t length = AmsdosBodyLength(d, d.Has(18, 1) ? d.U8(18) : 0);
  auto isForm = [](int64_t ABase, int64_t ALength) {
    return std::any_of(std::begin(CPCOverscanForms), std::end(CPCOverscanForms),
                       [&](const TKvCPCOverscanForm& f) { return f.Base == ABase && f.Length == ALength; });
  };
  if (length > 0 && d.Le16(21) <= CPCOverscanScreenAddress && d.Le16(21) + length >= CPCOverscanScreenEnd &&
      d.Le16(21) + length <= CPCOverscanMemoryEnd) {
    // Any file type: the memory it loads into holds the rows. A start and
    // length of a form in use prove the picture; another one its layout
    // bears out.
    ALayout.Base = d.Le16(21);
    ALayout.Body = AmsdosBody(d, length);
    if (!isForm(ALayout.Base, length) && !ReadsAsCPCOverscan(ALayout.Body, ALayout.Base)) return false;
    ALayout.Header = true;
  } else {
    // Without a header, a body of a form's length, which its layout or the
    // BASIC program it starts with tells; under another name than its own
    // the layout stands in for a header.
    const auto form = std::find_if(std::begin(CPCOverscanForms), std::end(CPCOverscanForms),
                                   [&d](const TKvCPCOverscanForm& f) { return f.Length == d.Size(); });
    if (form == std::end(CPCOverscanForms)) return false;
    const bool laidOut = ReadsAsCPCOverscan(d, form->Base);
    if (!laidOut && CPCBasicModeAt(d, form->Base) < 0) return false;
    ALayout.Base = form->Base;
    ALayout.Body = d;
    ALayout.ByLayout = laidOut && ASource.GetExtension() != ".scr";
  }
  const TKvLoadSourceRec* pal = GetCPCCompanion(ASource, ".pal");
  if (CheckCPCPalFile(pal)) {
    ALayout.Inks = ciPalFile;
    ALayout.Pal = AmsdosBody(pal->View(), CPCPalBodySize);
    ALayout.Mode = ALayout.Pal.U8(0);
    ALayout.ModeTold = true;
  } else {
    const int told = CPCBasicModeAt(ALayout.Body, ALayout.Base);
    ALayout.ModeTold = told >= 0;
    ALayout.Mode = told >= 0 ? told : ChooseCPCMode(ALayout.Body, CPCOverscanRows(ALayout.Base));
    // The colours where this program's files keep them, where the body
    // holds them: the Plus palette words, else the gate-array bytes.
    const int pens = 16 >> (2 * ALayout.Mode);
    const int64_t plus = CPCOverscanPlusAddress - ALayout.Base, colors = CPCOverscanColorsAddress - ALayout.Base;
    if (HoldsCPCPlusWords(ALayout.Body, plus, pens)) ALayout.Plus = ALayout.Body.Sub(plus, 32);
    ALayout.Inks = !ALayout.Plus.Empty() || HoldsCPCHardwareColors(ALayout.Body, colors, pens) ? ciDisplayBlock
                                                                                                : ciFirmware;
  }
  return true;
}

}  // namespace

const TKvCPCOverscanLayout& CPCOverscanLayout(TKvLoadSource& ASource) {
  return ASource.Kept<TKvCPCOverscanLayout>([&ASource] {
    TKvCPCOverscanLayout LLayout;
    LLayout.Valid = ReadCPCOverscanLayout(ASource, LLayout);
    return LLayout;
  });
}

TKvMatchFlags MatchCPCOverscan(TKvLoadSource& ASource, int AMode) {
  const TKvCPCOverscanLayout& LLayout = CPCOverscanLayout(ASource);
  if (!LLayout.Valid) return 0;
  if (AMode == LLayout.Mode) return CPCScreenFlags(ASource, LLayout.Header, LLayout.ByLayout);
  if (LLayout.ModeTold) return 0;
  return ASource.GetExtension() == ".scr" ? mfExtension : mfSize;
}

void TKvBaseAmstradCPCSourceEngine::SetCPCPaletteTypes() {
  PaletteTypes = {ptCPCGateArray, ptCPCGateArrayRGB, ptCPCASIC, ptCPCASICRGB};
  PaletteType = ptCPCGateArray;
}

namespace {
constexpr const char* CPC = "Amstrad CPC";
// The screens of each mode: standard, then overscan.
const TKvSourceFormat CPCScreens[3][2] = {
    {{CPC, 160, 200, 4, " Mode 0", pa2_1}, {CPC, 192, 272, 4, " Mode 0 Overscan", pa2_1}},
    {{CPC, 320, 200, 2, " Mode 1", pa1_1}, {CPC, 384, 272, 2, " Mode 1 Overscan", pa1_1}},
    {{CPC, 640, 200, 1, " Mode 2", pa1_2}, {CPC, 768, 272, 1, " Mode 2 Overscan", pa1_2}},
};
}  // namespace

TKvAmstradCPCSourceEngine::TKvAmstradCPCSourceEngine(TKvLoadSource& ASource, int AMode, bool AOverscan)
    : TKvBaseAmstradCPCSourceEngine(ASource), FMode(AMode), FOverscan(AOverscan) {
  GridPeriod = 2 << AMode;  // the pixels of a byte
  // The file's own colours in its own mode; the start-up inks in the others.
  if (AOverscan) {
    const TKvCPCOverscanLayout& LLayout = CPCOverscanLayout(ASource);
    if (!LLayout.Valid) RaiseInternalError();
    FData = LLayout.Body;
    FBase = LLayout.Base;
    FInks = LLayout.Mode == AMode ? LLayout.Inks : ciFirmware;
    if (FInks == ciPalFile) FPal = LLayout.Pal;
    if (FInks == ciDisplayBlock) FPlus = LLayout.Plus;
  } else {
    const TKvCPCScreenLayout& LLayout = CPCScreenLayout(ASource);
    if (!LLayout.Valid) RaiseInternalError();
    FData = LLayout.Body;
    FInks = LLayout.Mode == AMode ? LLayout.Inks : ciFirmware;
    if (FInks == ciPalFile) FPal = LLayout.Pal;
  }
  SetFormat(CPCScreens[AMode][AOverscan ? 1 : 0]);
  if (FPlus.Empty()) SetCPCPaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCSourceEngine::Decode() {
  const int N = FMode == 0 ? 16 : FMode == 1 ? 4 : 2;
  Palette->Clear();
  if (!FPlus.Empty()) {
    for (int i = 0; i < N; ++i) Palette->AddStdRGB(CPCPlusWordColor(FPlus.Le16(2 * i)));
  } else {
    TKvPalette256 H;
    BuildCPCPalette(H, PaletteType);
    for (int i = 0; i < N; ++i) {
      int k;
      if (!FPal.Empty())
        k = CPCFirmwareOfHardware(FPal.U8(3 + 12 * i));
      else if (FOverscan && FInks != ciFirmware)
        k = CPCFirmwareOfHardware(FData.U8(CPCOverscanColorsAddress - FBase + i));
      else if (FInks == ciFirmware)
        k = CPCFirmwareDefaultInks[i];
      else
        k = CPCScrPenColor(FData, i);
      Palette->AddStdRGB(H.GetStdRGB(k));
    }
  }
  auto rowOffset = [this](int Y) { return FOverscan ? CPCOverscanRowAddress(Y) - FBase : CPCScrRowOffset(Y); };
  if (FMode == 2) {
    auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
    for (int y = 0; y < Height; ++y) FData.Read(rowOffset(y), LBitmap->GetScanline(y), Width / 8);
    return LBitmap;
  }
  // A byte at a time, its pixels' pens from the table: the probe decodes
  // every mode of a screen whose mode nothing names.
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const TKvCPCBytePens& LPens = CPCBytePens(FMode);
  const int LPerByte = 2 << FMode;
  for (int y = 0; y < Height; ++y) {
    const int64_t s = rowOffset(y);
    for (int i = 0; i < Width / LPerByte; ++i) {
      const uint8_t b = FData.U8(s + i);
      for (int k = 0; k < LPerByte; ++k) LBitmap->SetPixel(i * LPerByte + k, y, LPens[b][static_cast<size_t>(k)]);
    }
  }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// 512 x 256

TKvMatchFlags TKvAmstradCPCMode2HGBSourceEngine::Match(TKvLoadSource& ASource) {
  // Its size is that of every 16 KB screen, the standard CPC screen first:
  // only its own extension tells the file.
  if (ASource.GetExtension() != ".hgb") return 0;
  const TKvBytes d = ASource.GetBytes();
  TKvMatchFlags f;
  if (d.Size() == CPCHgbBodySize)
    f = mfSize;
  else if (AmsdosBodyLength(d, 2) == CPCHgbBodySize)
    f = mfHeader | mfSize;
  else
    return 0;
  return WithOwnExtension(ASource, f, {".hgb"});
}

const TKvSourceFormat TKvAmstradCPCMode2HGBSourceEngine::Format{
    .Platform = CPC, .Width = 512, .Height = 256, .Bits = 1, .Kind = " HGB", .PixelAspect = pa1_2};

TKvAmstradCPCMode2HGBSourceEngine::TKvAmstradCPCMode2HGBSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource) {
  const TKvBytes d = ASource.GetBytes();
  FData = d.Size() == CPCHgbBodySize ? d : AmsdosBody(d, CPCHgbBodySize);
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCMode2HGBSourceEngine::Decode() {
  Palette->Clear();
  Palette->AddLinRGB(LinRGBBlack);
  Palette->AddLinRGB(LinRGBWhite);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) FData.Read(CPCHgbRowOffset(y), LBitmap->GetScanline(y), 64);
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Mode 5

namespace {
constexpr int64_t CPCCm5Size = 2049;
constexpr int64_t CPCGfxSize = 18432;
}  // namespace

TKvMatchFlags TKvAmstradCPCMode5SourceEngine::Match(TKvLoadSource& ASource) {
  if (ASource.GetBytes().Size() != CPCCm5Size || ASource.GetExtension() != ".cm5") return 0;
  const TKvLoadSourceRec* LGfx = GetCPCCompanion(ASource, ".gfx");
  if (!LGfx || LGfx->View().Size() != CPCGfxSize) return 0;
  return mfExtension | mfSize;
}

const TKvSourceFormat TKvAmstradCPCMode5SourceEngine::Format{
    .Platform = CPC, .Width = 288, .Height = 256, .Bits = 2, .Kind = " Mode 5"};

TKvAmstradCPCMode5SourceEngine::TKvAmstradCPCMode5SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource) {
  FData = ASource.GetBytes().Sub(0, CPCCm5Size);
  const TKvLoadSourceRec* LGfx = GetCPCCompanion(ASource, ".gfx");
  if (LGfx && LGfx->Size == CPCGfxSize) FGfx = LGfx->View();
  SetCPCPaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCMode5SourceEngine::Decode() {
  BuildCPCPalette(*Palette, PaletteType);
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  if (FGfx.Empty()) return LBitmap;
  int c[4];
  c[3] = CPCFirmwareOfHardware(FData.U8(0));
  for (int y = 0; y < Height; ++y) {
    const int r = 1 + 8 * y;
    c[2] = CPCFirmwareOfHardware(FData.U8(r));
    c[1] = CPCFirmwareOfHardware(FData.U8(r + 1));
    const int g = 72 * y;
    for (int x = 0; x < Width; ++x) {
      c[0] = CPCFirmwareOfHardware(FData.U8(r + 2 + x / 48));
      LBitmap->SetPixel(x, y, c[GetCPCMode1Pixel(FGfx.U8(g + x / 4), x)]);
    }
  }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Two-frame pictures

TKvMatchFlags TKvBaseAmstradCPCModeBSourceEngine::MatchFrames(TKvLoadSource& ASource, uint8_t AType) {
  const TKvBytes d = ASource.GetBytes();
  const int64_t length = AType == 5 ? 10 : 22;
  if (AmsdosBodyLength(d, 2) != length) return 0;
  const TKvBytes b = AmsdosBody(d, length);
  const int W = b.Le16(1), H = b.Le16(3);
  if (b.U8(0) != AType || W < 1 || W > 384 || W % 4 != 0 || H < 1 || H > 272 || b.U8(5) != 1) return 0;
  if (!CheckCPCFramePair(ASource, static_cast<int64_t>(W) * H / 4)) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".pph"});
}

TKvBaseAmstradCPCModeBSourceEngine::TKvBaseAmstradCPCModeBSourceEngine(TKvLoadSource& ASource, uint8_t)
    : TKvBaseAmstradCPCSourceEngine(ASource) {
  FData = ASource.GetBytes().Sub(AmsdosHeaderSize);
  FStoredWidth = FData.Le16(1);
  Height = FData.Le16(3);
  // Match found both frames; a source asked without it gets empty frames.
  const int64_t LLength = static_cast<int64_t>(FStoredWidth) * Height / 4;
  if (!CheckCPCFramePair(ASource, LLength)) {
    FStoredWidth = 0;
    Height = 0;
  } else {
    FEve = AmsdosBody(GetCPCCompanion(ASource, ".eve")->View(), LLength);
    FOdd = AmsdosBody(GetCPCCompanion(ASource, ".odd")->View(), LLength);
  }
  SetCPCPaletteTypes();
}

void TKvBaseAmstradCPCModeBSourceEngine::BuildCPCFramePairPalette(int ACount) {
  NeedPalette2();
  Palette2->Clear();
  Palette->Clear();
  TKvPalette256 H;
  BuildCPCPalette(H, PaletteType);
  for (int i = 0; i < ACount; ++i) {
    const int k = FData.U8(6 + i);
    Palette2->AddStdRGB(H.GetStdRGB(k < H.Count ? k : 0));
  }
  Palette->FillMixtures(Palette2.get(), 100, 0);
  ColorCount = ACount;
}

TKvAmstradCPCModeB0SourceEngine::TKvAmstradCPCModeB0SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, 4) {
  SetFormat({.Platform = CPC, .Width = FStoredWidth / 2, .Height = Height, .Bits = 8, .Kind = " Mode B0",
             .PixelAspect = pa2_1});
}

TKvAmstradCPCModeB1SourceEngine::TKvAmstradCPCModeB1SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, 5) {
  SetFormat({.Platform = CPC, .Width = FStoredWidth, .Height = Height, .Bits = 4, .Kind = " Mode B1"});
}

TKvAmstradCPCModeRSourceEngine::TKvAmstradCPCModeRSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, 3) {
  SetFormat({.Platform = CPC, .Width = FStoredWidth + 1, .Height = Height, .Bits = 8, .Kind = " Mode R"});
}

namespace {
// B0 and B1: value e * n + f from the two frames, read straight through.
std::unique_ptr<TKvBitmap> DecodeCPCFramePair(int W, int H, int n, TKvPalette256& APalette, TKvPalette256& APens,
                                              const TKvBytes& E, const TKvBytes& O) {
  auto LBitmap = std::make_unique<TKvBitmap8>(W, H, &APalette);
  TKvBitmap* F1 = LBitmap->AddFrame(&APens);
  TKvBitmap* F2 = LBitmap->AddFrame(&APens);
  const int LPerByte = n == 16 ? 2 : 4;
  if (E.Empty() || O.Empty()) return LBitmap;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int64_t o = static_cast<int64_t>(y) * (W / LPerByte) + x / LPerByte;
      const int e = n == 16 ? GetCPCMode0Pixel(E.U8(o), x) : GetCPCMode1Pixel(E.U8(o), x);
      const int f = n == 16 ? GetCPCMode0Pixel(O.U8(o), x) : GetCPCMode1Pixel(O.U8(o), x);
      TKvSourceEngine::PutFramePixel(LBitmap.get(), F1, F2, x, y, e, f, n);
    }
  return LBitmap;
}

int RGBOf(const TKvStdRGBColor& c) { return (c.R << 16) | (c.G << 8) | c.B; }
}  // namespace

std::unique_ptr<TKvBitmap> TKvAmstradCPCModeB0SourceEngine::Decode() {
  BuildCPCFramePairPalette(16);
  return DecodeCPCFramePair(Width, Height, 16, *Palette, *Palette2, FEve, FOdd);
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCModeB1SourceEngine::Decode() {
  BuildCPCFramePairPalette(4);
  return DecodeCPCFramePair(Width, Height, 4, *Palette, *Palette2, FEve, FOdd);
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCModeRSourceEngine::Decode() {
  BuildCPCFramePairPalette(16);
  auto LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
  TKvBitmap* F[2] = {LBitmap->AddFrame(Palette2.get()), LBitmap->AddFrame(Palette2.get())};
  if (FEve.Empty() || FOdd.Empty()) return LBitmap;
  const int LBytes = Width / 4;
  const int64_t LStride = FStoredWidth / 4;
  int s[2] = {0, 1};
  for (int y = 0; y < Height; ++y) {
    for (int k = 0; k < LBytes; ++k) {
      const uint8_t b[2] = {FEve.U8(y * LStride + k), FOdd.U8(y * LStride + k)};
      for (int fr = 0; fr < 2; ++fr)
        for (int p = 0; p < 2; ++p) {
          const int v = GetCPCMode0Pixel(b[fr], p);
          F[fr]->SetPixel(4 * k + s[fr] + 2 * p, y, v);
          F[fr]->SetPixel(4 * k + s[fr] + 2 * p + 1, y, v);
        }
    }
    for (int x = 0; x < Width; ++x) {
      const int d = F[0]->GetPixel(x, y), e = F[1]->GetPixel(x, y);
      if (x == 0 || x == Width - 1) {
        // At the edges one frame shows nothing: black mixes with the other.
        TKvLinRGBColor c[2] = {Palette2->GetLinRGB(d), Palette2->GetLinRGB(e)};
        const int LShift = x == 0 ? 1 : 0;
        for (int fr = 0; fr < 2; ++fr)
          if (s[fr] == LShift) c[fr] = LinRGBBlack;
        TKvColor m;
        m.InitLinRGB(MiddleLinRGB(c[0], c[1]));
        LBitmap->SetPixel(x, y, RGBOf(m.GetStdRGB()));
      } else {
        LBitmap->SetPixel(x, y, RGBOf(Palette->GetStdRGB(d * 16 + e)));
      }
    }
    s[0] = 1 - s[0];
    s[1] = 1 - s[1];
  }
  return LBitmap;
}

void InitKvOpenPlatformAmstradCPC() {
  RegisterSourceEngines<TKvAmstradCPCMode0SourceEngine, TKvAmstradCPCMode0ExSourceEngine,
                        TKvAmstradCPCMode1SourceEngine, TKvAmstradCPCMode1ExSourceEngine,
                        TKvAmstradCPCMode2SourceEngine, TKvAmstradCPCMode2ExSourceEngine,
                        TKvAmstradCPCMode2HGBSourceEngine, TKvAmstradCPCMode5SourceEngine,
                        TKvAmstradCPCModeRSourceEngine, TKvAmstradCPCModeB0SourceEngine,
                        TKvAmstradCPCModeB1SourceEngine>();
}
