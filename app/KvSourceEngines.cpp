#include "app/KvSourceEngines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/KvReadingOrder.h"
#include "core/KvBitmap.h"
#include "rtl/KvReadFile.h"
#include "rtl/KvSysUtils.h"
#include "rtl/KvUtf8.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<std::vector<const TKvSourceEngineClass*>> GSourceEngines;

// Files are read whole only below this size.
constexpr int64_t MaxLoadSourceSize = 0xA00000;

std::string LowerAscii(std::string A) {
  for (char& c : A) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return A;
}

// File names match without regard to ASCII case, as on the files' home systems.
bool SameFileName(const std::string& A, const std::string& B) { return LowerAscii(A) == LowerAscii(B); }

// The payload behind a +3DOS header: a 128-byte header whose length field
// gives the whole file size and whose last byte sums the others.
bool FindPlus3DosPayload(const TKvBytes& AData, TKvBytes& APayload) {
  if (AData.Size() <= 128) return false;
  if (!AData.Same(0, "PLUS3DOS\x1A", 9)) return false;
  if (AData.Le32(11) != static_cast<uint64_t>(AData.Size())) return false;
  unsigned sum = 0;
  for (uint8_t b : AData.Row(0, 127)) sum += b;
  if ((sum & 0xFF) != AData.U8(127)) return false;
  APayload = AData.Sub(128);
  return true;
}

// The payload behind a Hobeta header: 17 bytes with the data length, the
// sector-rounded length and a weighted sum of the first 15 bytes.
bool FindHobetaPayload(const TKvBytes& AData, TKvBytes& APayload) {
  if (AData.Size() < 18) return false;
  const int64_t length = AData.Le16(11);
  const int64_t sectors = AData.Le16(13);
  if (length == 0) return false;
  if (sectors < 256 || sectors % 256 != 0) return false;
  if (sectors != 256 * ((length + 255) / 256)) return false;
  if (AData.Size() != sectors + 17) return false;
  unsigned sum = 0;
  for (unsigned i = 0; i <= 14; ++i) sum += AData.U8(i) * 257u + i;
  if ((sum & 0xFFFF) != AData.Le16(15)) return false;
  APayload = AData.Sub(17, length);
  return true;
}

// A companion file name must name a file of the picture's own folder.
bool IsPlainFileName(const std::string& AName) {
  if (AName.empty() || AName == "." || AName == "..") return false;
  return AName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The colour pixels of ABitmap show, for comparing them: indexes through the
// palette (two entries of one colour are one colour), true colour as it
// stands.
class TKvShownColors {
public:
  explicit TKvShownColors(TKvBitmap& ABitmap)
      : FBitmap(ABitmap), FIndexed(ABitmap.BitCount <= 8), FLayout(LayoutOf(ABitmap)) {
    if (FIndexed)
      for (int i = 0; i < 256; ++i)
        FShown[static_cast<size_t>(i)] =
            ABitmap.Palette->GetCount() >= 2 ? (i < ABitmap.Palette->GetCount() ? ABitmap.Palette->GetRGBQuad(i) : 0)
                                             : static_cast<uint32_t>(i);
  }
  uint32_t operator()(int X, int Y) const {
    const int v = FBitmap.GetPixel(X, Y);
    return FIndexed ? FShown[static_cast<uint8_t>(v)] : static_cast<uint32_t>(v);
  }
  bool Indexed() const { return FIndexed; }
  // The colour index AIndex shows, of an indexed bitmap.
  uint32_t Shown(uint8_t AIndex) const { return FShown[AIndex]; }
  // The values of the AWidth pixels of row AY of an indexed bitmap, as
  // GetPixel gives them (cut to a byte, as the colours are looked up).
  void Indexes(int AY, uint8_t* ARow) const {
    Unpack(AY, ARow, [](uint8_t AIndex) { return AIndex; });
  }
  // The AWidth shown colours of row AY.
  void Row(int AY, uint32_t* ARow) const {
    const int W = FBitmap.Width;
    if (FIndexed) {
      Unpack(AY, ARow, [this](uint8_t AIndex) { return FShown[AIndex]; });
    } else if (FLayout == TLayout::Bits24) {
      const uint8_t* p = FBitmap.GetScanline(AY);
      for (int x = 0; x < W; ++x, p += 3) ARow[x] = p[0] | (p[1] << 8) | (p[2] << 16);
    } else {
      for (int x = 0; x < W; ++x) ARow[x] = static_cast<uint32_t>(FBitmap.GetPixel(x, AY));
    }
  }

private:
  enum class TLayout { ByPixel, Bits1, Bits4, Bits8, Bits24 };
  // The layout of the rows in memory where it is one of the plain bitmap
  // classes', not mirrored; else ByPixel (GetPixel).
  static TLayout LayoutOf(TKvBitmap& ABitmap) {
    if (ABitmap.MirrorX) return TLayout::ByPixel;
    const std::type_info& t = typeid(ABitmap);
    if (t == typeid(TKvBitmap1)) return TLayout::Bits1;
    if (t == typeid(TKvBitmap4)) return TLayout::Bits4;
    if (t == typeid(TKvBitmap8)) return TLayout::Bits8;
    if (t == typeid(TKvBitmap24)) return TLayout::Bits24;
    return TLayout::ByPixel;
  }
  // ARow[x] := AMap(the value of pixel x of row AY of an indexed bitmap).
  // The measures read hundreds of thousands of pixels, so the plain layouts
  // are read from the bitmap's memory a byte at a time.
  template <class T, class TMap>
  void Unpack(int AY, T* ARow, TMap AMap) const {
    const int W = FBitmap.Width;
    const uint8_t* line = FLayout != TLayout::ByPixel ? FBitmap.GetScanline(AY) : nullptr;
    int x = 0;
    switch (FLayout) {
      case TLayout::Bits1:
        for (; x + 8 <= W; x += 8)
          for (int k = 0, b = line[x >> 3]; k < 8; ++k) ARow[x + k] = AMap(static_cast<uint8_t>((b >> (7 - k)) & 1));
        for (; x < W; ++x) ARow[x] = AMap(static_cast<uint8_t>((line[x >> 3] >> (7 - (x & 7))) & 1));
        break;
      case TLayout::Bits4:
        for (; x + 2 <= W; x += 2) {
          const uint8_t b = line[x >> 1];
          ARow[x] = AMap(static_cast<uint8_t>(b >> 4));
          ARow[x + 1] = AMap(static_cast<uint8_t>(b & 0x0F));
        }
        if (x < W) ARow[x] = AMap(static_cast<uint8_t>(line[x >> 1] >> 4));
        break;
      case TLayout::Bits8:
        for (; x < W; ++x) ARow[x] = AMap(line[x]);
        break;
      default:
        for (; x < W; ++x) ARow[x] = AMap(static_cast<uint8_t>(FBitmap.GetPixel(x, AY)));
    }
  }
  TKvBitmap& FBitmap;
  bool FIndexed;
  TLayout FLayout;
  std::array<uint32_t, 256> FShown{};
};

// The brightness of a shown colour (red, green and blue in bits 16, 8, 0),
// 0..255.
int ShownBrightness(uint32_t AColor) {
  return static_cast<int>((((AColor >> 16) & 0xFF) * 77 + ((AColor >> 8) & 0xFF) * 150 + (AColor & 0xFF) * 29) >> 8);
}

// How far the edges counted at each place of a unit gather at some of them:
// the distance of their shares from even shares, 0..1.
double EdgeSpread(const std::vector<int64_t>& AEdges) {
  const double places = static_cast<double>(AEdges.size());
  int64_t all = 0;
  for (int64_t e : AEdges) all += e;
  if (all < MinGridEdges || AEdges.size() < 2) return -1;
  double d = 0;
  for (int64_t e : AEdges) d += std::fabs(static_cast<double>(e) / static_cast<double>(all) - 1 / places);
  return d / 2 / (1 - 1 / places);
}

// The correlation of neighbouring values of a grid of AColumns x ARows block
// brightnesses: 1 where they do not vary, or too few tell.
double BlockCoherence(const std::vector<double>& ABlocks, int AColumns, int ARows) {
  if (AColumns * ARows < 16) return 1;
  double mean = 0;
  for (double v : ABlocks) mean += v;
  mean /= static_cast<double>(ABlocks.size());
  double var = 0;
  for (double v : ABlocks) var += (v - mean) * (v - mean);
  var /= static_cast<double>(ABlocks.size());
  if (var < 0.25) return 1;
  double together = 0;
  int64_t pairs = 0;
  auto at = [&](int c, int r) {
    return ABlocks[static_cast<size_t>(r) * static_cast<size_t>(AColumns) + static_cast<size_t>(c)] - mean;
  };
  for (int r = 0; r < ARows; ++r)
    for (int c = 0; c < AColumns; ++c) {
      if (c + 1 < AColumns) together += at(c, r) * at(c + 1, r), ++pairs;
      if (r + 1 < ARows) together += at(c, r) * at(c, r + 1), ++pairs;
    }
  return together / static_cast<double>(pairs) / var;
}

// The last three rows of a picture fetched, by their row numbers: the rows
// around each row measured, each fetched once where they follow one another.
class TKvRowWindow {
public:
  TKvRowWindow(int AWidth, const TKvPictureRows& ARows) : FRows(ARows) {
    for (auto& r : FRow) r.resize(static_cast<size_t>(AWidth));
  }
  const uint32_t* operator()(int AY) {
    const size_t slot = static_cast<size_t>(AY % 3);
    if (FHeld[slot] != AY) {
      FRows(AY, FRow[slot].data());
      FHeld[slot] = AY;
    }
    return FRow[slot].data();
  }

private:
  const TKvPictureRows& FRows;
  std::array<std::vector<uint32_t>, 3> FRow;
  std::array<int, 3> FHeld{-1, -1, -1};
};

bool OneColour(const uint32_t* A, int ACount) {
  return std::all_of(A, A + ACount, [A](uint32_t v) { return v == A[0]; });
}

// The units of the middle row of ARows inside a flat area: a 3 x 3 block
// of one unit that shows one colour, or a 5 x 3 block of two such units by
// turns along the rows (a dither of whole units, each of one colour: a
// mode's pens drawn a unit at a time, which a mode of more pixels a unit
// shows as stripes inside the units).
int64_t CountFlatAreaUnits(const std::array<const uint32_t*, 3>& ARows, int AUnits, int AUnit) {
  int64_t count = 0;
  // Only a unit of one colour down the three rows counts towards a block,
  // so such a unit is told by its colour: units of blocks are alike along
  // the middle row where their colours are.
  const size_t units = static_cast<size_t>(AUnits), unit = static_cast<size_t>(AUnit);
  std::vector<uint8_t> flat(units);
  std::vector<uint32_t> colour(units);
  for (size_t c = 0; c < units; ++c) {
    const uint32_t v = ARows[1][c * unit];
    const auto ofColour = [v, unit](const uint32_t* A) {
      return std::all_of(A, A + unit, [v](uint32_t p) { return p == v; });
    };
    colour[c] = v;
    flat[c] = ofColour(ARows[1] + c * unit) && ofColour(ARows[0] + c * unit) && ofColour(ARows[2] + c * unit);
  }
  auto block = [&](size_t AFrom, size_t ATo) {
    for (size_t c = AFrom; c <= ATo; ++c)
      if (!flat[c]) return false;
    return true;
  };
  for (size_t i = 1; i + 1 < units; ++i)
    count += (block(i - 1, i + 1) && colour[i - 1] == colour[i] && colour[i] == colour[i + 1]) ||
             (i >= 2 && i + 2 < units && block(i - 2, i + 2) && colour[i - 2] == colour[i] &&
              colour[i - 1] == colour[i + 1] && colour[i] == colour[i + 2]);
  return count;
}

// How the two halves of the units of a row of 8 pixel rows go together:
// whether in every unit but those of one colour, of a fine pattern (one or
// two pixels repeated in each half: a dither, alike in every mode) or of a
// single change of colour (the side of an area, which leaves one half of one
// colour in every mode) they show the same pixels, or the left half is of
// one colour, or the right half is.
struct TKvHalvesOfARow {
  bool Alike = true, LeftFlat = true, RightFlat = true;
  int64_t Units = 0;
  void Add(const uint32_t* AUnit, int AWidth) {
    const int h = AWidth / 2;
    auto fine = [h](const uint32_t* A) {
      for (int i = 2; i < h; ++i)
        if (A[i] != A[i % 2]) return false;
      return true;
    };
    int changes = 0;
    for (int i = 1; i < AWidth; ++i) changes += AUnit[i] != AUnit[i - 1];
    if (changes <= 1 || (fine(AUnit) && fine(AUnit + h))) return;
    ++Units;
    Alike = Alike && std::equal(AUnit, AUnit + h, AUnit + h);
    LeftFlat = LeftFlat && OneColour(AUnit, h);
    RightFlat = RightFlat && OneColour(AUnit + h, h);
  }
  // Enough units to tell, all of them alike one way.
  bool Told() const { return Units >= 16; }
  bool OneWay() const { return Alike || LeftFlat || RightFlat; }
};

}  // namespace

namespace {

// The cells of a unit by 8 rows (TKvGridFit::Repeats), as their pixels'
// hashes, of the rows read one after another.
class TKvCellRepeats {
public:
  TKvCellRepeats(int AUnits, int AUnit, bool AMeasured)
      : FUnit(AUnit), FHashes(AMeasured ? static_cast<size_t>(AUnits) : 0), FFine(FHashes.size()) {}
  void Add(const uint32_t* ARow, int AY) {
    if (FHashes.empty()) return;
    for (size_t c = 0; c < FHashes.size(); ++c) {
      const uint32_t* u = ARow + c * static_cast<size_t>(FUnit);
      if (AY % 8 == 0) FHashes[c] = 1469598103934665603ull, FFine[c] = 1;
      for (int i = 0; i < FUnit; ++i) FHashes[c] = (FHashes[c] ^ u[i]) * 1099511628211ull;
      // A row of one or two pixels repeated: a flat area or a fine dither.
      bool fine = true;
      for (int i = 2; i < FUnit && fine; ++i) fine = u[i] == u[i % 2];
      FFine[c] = FFine[c] && fine;
    }
    // A cell like its neighbour along the row is part of a pattern repeated,
    // not a letter or tile among others.
    if (AY % 8 == 7)
      for (size_t c = 0; c < FHashes.size(); ++c)
        if (!FFine[c] && (c == 0 || FHashes[c - 1] != FHashes[c]) &&
            (c + 1 == FHashes.size() || FHashes[c + 1] != FHashes[c]))
          FCells.push_back(FHashes[c]);
  }
  double Share() {
    if (FCells.empty()) return -1;
    std::sort(FCells.begin(), FCells.end());
    int64_t repeated = 0;
    for (size_t i = 0; i < FCells.size(); ++i)
      repeated += (i > 0 && FCells[i - 1] == FCells[i]) || (i + 1 < FCells.size() && FCells[i + 1] == FCells[i]);
    return static_cast<double>(repeated) / static_cast<double>(FCells.size());
  }

private:
  int FUnit;
  std::vector<uint64_t> FHashes;
  std::vector<uint8_t> FFine;
  std::vector<uint64_t> FCells;
};

// Pixels half a unit apart, inside the units and across their boundaries
// (TKvGridFit::HalvesAgree), in units not of one colour (a block a unit wide
// agrees inside itself in every mode).
class TKvHalfAgreement {
public:
  TKvHalfAgreement(int AWidth, int AUnits, int AUnit, bool AMeasured)
      : FWidth(AWidth), FUnit(AUnit), FMeasured(AMeasured), FFlat(static_cast<size_t>(AUnits) + 1, 1) {}
  void Add(const uint32_t* ARow) {
    if (!FMeasured) return;
    for (size_t c = 0; c + 1 < FFlat.size(); ++c) FFlat[c] = OneColour(ARow + c * static_cast<size_t>(FUnit), FUnit);
    // Unit by unit, not a division per pixel: a division costs more than
    // the comparison it serves.
    const int h = FUnit / 2;
    for (int from = 0, c = 0; from + h < FWidth; from += FUnit, ++c) {
      if (FFlat[static_cast<size_t>(c)]) continue;
      const bool across = !(static_cast<size_t>(c) + 1 >= FFlat.size() || FFlat[static_cast<size_t>(c) + 1]);
      for (int x = from; x < from + FUnit && x + h < FWidth; ++x) {
        if (x - from >= h && !across) break;
        const bool agree = ARow[x] == ARow[x + h];
        if (x - from < h)
          FAgreeIn += agree, ++FPairsIn;
        else
          FAgreeAcross += agree, ++FPairsAcross;
      }
    }
  }
  double Difference() const {
    if (FPairsIn == 0 || FPairsAcross == 0) return -2;
    return static_cast<double>(FAgreeIn) / static_cast<double>(FPairsIn) -
           static_cast<double>(FAgreeAcross) / static_cast<double>(FPairsAcross);
  }

private:
  int FWidth, FUnit;
  bool FMeasured;
  std::vector<uint8_t> FFlat;
  int64_t FAgreeIn = 0, FPairsIn = 0, FAgreeAcross = 0, FPairsAcross = 0;
};

// The edges between neighbours along the rows at each place of a unit of
// APeriod pixels (TKvGridFit::Spread): all of them, and the figure's.
class TKvEdgePlaces {
public:
  TKvEdgePlaces(int AWidth, int APeriod)
      : FWidth(AWidth), FPeriod(APeriod), FAll(static_cast<size_t>(APeriod)), FFigure(FAll.size()) {}
  void Add(const uint32_t* ARow) {
    const int L = 2 * FPeriod;
    // Unit by unit, so that the place of each pixel is no division.
    for (int from = 0; from + 1 < FWidth; from += FPeriod)
      for (int x = from; x < from + FPeriod && x + 1 < FWidth; ++x) {
        const uint32_t a = ARow[x], b = ARow[x + 1];
        if (a == b) continue;
        const size_t j = static_cast<size_t>(x - from);
        ++FAll[j];
        // An edge of the background repeats two units on, on either side the
        // row reaches.
        const bool hasLeft = x >= L, hasRight = x + 1 + L < FWidth;
        const bool left = hasLeft && ARow[x - L] == a && ARow[x + 1 - L] == b;
        const bool right = hasRight && ARow[x + L] == a && ARow[x + 1 + L] == b;
        if (!((left || !hasLeft) && (right || !hasRight) && (hasLeft || hasRight))) ++FFigure[j];
      }
  }
  void Fill(TKvGridFit& AFit) const {
    AFit.Spread = EdgeSpread(FAll);
    AFit.FigureSpread = EdgeSpread(FFigure);
    AFit.Edges = std::accumulate(FAll.begin(), FAll.end(), int64_t{0});
    AFit.FigureEdges = std::accumulate(FFigure.begin(), FFigure.end(), int64_t{0});
  }

private:
  int FWidth, FPeriod;
  std::vector<int64_t> FAll, FFigure;
};

// Blocks of 2 x 2 pixels of the rows looked at (TKvGridFit::Grain): their
// brightness, and whether they show one colour.
class TKvGrainBlocks {
public:
  TKvGrainBlocks(int AWidth, int ARows)
      : FColumns(std::max(AWidth / 2, 0)), FRows(std::max(ARows / 2, 0)), FBrightness(Index(0, FRows)),
        FColour(FBrightness.size()), FMixed(FBrightness.size()) {}
  // Row ARow of the rows looked at, and the brightness of its pixels.
  void Add(const uint32_t* APixels, const int* ABrightness, int ARow) {
    if (ARow / 2 >= FRows) return;
    const size_t row = Index(0, ARow / 2);
    for (int c = 0; c < FColumns; ++c) {
      const size_t at = row + static_cast<size_t>(c);
      const uint32_t left = APixels[2 * c], right = APixels[2 * c + 1];
      if (ARow % 2 == 0)
        FColour[at] = left;
      else
        FMixed[at] = FMixed[at] || left != FColour[at];
      FMixed[at] = FMixed[at] || right != FColour[at];
      FBrightness[at] += ABrightness[2 * c] + ABrightness[2 * c + 1];
    }
  }
  // The lower of the correlations along the rows and down the columns of
  // neighbouring blocks that both show more than one colour, the higher of
  // the blocks of 2 and of 4 pixels square; -1 where too few pairs tell.
  double Coherence() const { return std::max(Coherence(1), Coherence(2)); }

private:
  size_t Index(int AColumn, int ARow, int AColumns = -1) const {
    return static_cast<size_t>(ARow) * static_cast<size_t>(AColumns < 0 ? FColumns : AColumns) +
           static_cast<size_t>(AColumn);
  }
  // Over blocks of AFactor x AFactor of the 2 x 2 ones.
  double Coherence(int AFactor) const {
    const int columns = FColumns / AFactor, rows = FRows / AFactor;
    std::vector<int64_t> brightness(Index(0, rows, columns));
    std::vector<uint8_t> mixed(brightness.size());
    // Block by block along each row, not two divisions per block.
    for (int r = 0; r < rows * AFactor; ++r)
      for (int to = 0; to < columns; ++to) {
        const size_t at = Index(to, r / AFactor, columns), first = Index(to * AFactor, r / AFactor * AFactor);
        for (int c = to * AFactor; c < (to + 1) * AFactor; ++c) {
          const size_t from = Index(c, r);
          brightness[at] += FBrightness[from];
          mixed[at] = mixed[at] || FMixed[from] || FColour[from] != FColour[first];
        }
      }
    double lower = 1;
    for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
      double sum = 0, squares = 0, together = 0;
      int64_t pairs = 0;
      for (int r = 0; r + dy < rows; ++r)
        for (int c = 0; c + dx < columns; ++c) {
          const size_t a = Index(c, r, columns), b = Index(c + dx, r + dy, columns);
          if (!mixed[a] || !mixed[b]) continue;
          const double u = static_cast<double>(brightness[a]), v = static_cast<double>(brightness[b]);
          sum += u + v;
          squares += u * u + v * v;
          together += u * v;
          ++pairs;
        }
      if (pairs < MinGrainPairs) return -1;
      const double n = static_cast<double>(pairs), mean = sum / (2 * n), var = squares / (2 * n) - mean * mean;
      if (var <= 0) return -1;
      lower = std::min(lower, (together / n - mean * mean) / var);
    }
    return lower;
  }
  // Fewer pairs of blocks tell nothing.
  static constexpr int64_t MinGrainPairs = 64;
  int FColumns, FRows;
  std::vector<int64_t> FBrightness;
  std::vector<uint32_t> FColour;
  std::vector<uint8_t> FMixed;
};

// The colours shown at each place of a unit (TKvGridFit::PlacesDiffer),
// counted by the colour's index among those seen (a small table: a screen
// shows few colours).
class TKvPlaceColours {
public:
  TKvPlaceColours(int AUnit, bool AMeasured) : FUnit(AMeasured && AUnit >= 2 ? AUnit : 0) {}
  void Add(const uint32_t* ARow, int AWidth) {
    if (FUnit == 0) return;
    const int width = AWidth / FUnit * FUnit;
    // Unit by unit, so that the place of each pixel is no division.
    for (int from = 0; from < width; from += FUnit)
      for (int place = 0; place < FUnit; ++place) {
        const int k = Index(ARow[from + place]);
        if (k < 0) {
          FUnit = 0;
          return;
        }
        ++FCounts[static_cast<size_t>(k) * static_cast<size_t>(FUnit) + static_cast<size_t>(place)];
      }
    FPixels += width;
  }
  void Fill(TKvGridFit& AFit) const {
    if (FUnit == 0 || FPixels == 0) return;
    const size_t unit = static_cast<size_t>(FUnit);
    const double perPlace = static_cast<double>(FPixels) / FUnit;
    double d = 0;
    for (size_t k = 0; k < FColours.size(); ++k) {
      const int64_t* at = FCounts.data() + k * unit;
      const double all = static_cast<double>(std::accumulate(at, at + unit, int64_t{0}));
      const double share = all / static_cast<double>(FPixels);
      for (size_t p = 0; p < unit; ++p) d += std::fabs(static_cast<double>(at[p]) / perPlace - share);
    }
    AFit.PlacesDiffer = d / 2 / FUnit;
    AFit.PlacePixels = FPixels;
    AFit.PlaceColours = static_cast<int>(FColours.size());
  }

private:
  static constexpr size_t MaxColours = 256, Slots = 1024;
  // The index of AColour, added where it is new; -1 past MaxColours.
  int Index(uint32_t AColour) {
    if (AColour == FLast && FLastIndex >= 0) return FLastIndex;
    size_t slot = (AColour * 2654435761u) % Slots;
    while (FSlots[slot] >= 0 && FColours[static_cast<size_t>(FSlots[slot])] != AColour) slot = (slot + 1) % Slots;
    if (FSlots[slot] < 0) {
      if (FColours.size() >= MaxColours) return -1;
      FSlots[slot] = static_cast<int>(FColours.size());
      FColours.push_back(AColour);
      FCounts.resize(FColours.size() * static_cast<size_t>(FUnit));
    }
    FLast = AColour;
    FLastIndex = FSlots[slot];
    return FLastIndex;
  }
  int FUnit;
  std::array<int, Slots> FSlots = [] {
    std::array<int, Slots> a;
    a.fill(-1);
    return a;
  }();
  std::vector<uint32_t> FColours;
  std::vector<int64_t> FCounts;
  uint32_t FLast = 0;
  int FLastIndex = -1;
  int64_t FPixels = 0;
};

}  // namespace

TKvGridFit MeasureGridFit(int AWidth, int AHeight, int APeriod, int AUnit, bool ACells,
                          const TKvPictureRows& ARows) {
  TKvGridFit fit;
  const int W = AWidth, H = AHeight;
  if (W < 2 || H < 1) return fit;
  const int P = std::clamp(APeriod, 1, 64), U = std::clamp(AUnit, 1, 64), units = W / U;
  // Every row up to about 2^18 pixels; past that, rows at even steps.
  const int step = static_cast<int>(std::max<int64_t>(1, (static_cast<int64_t>(W) * H + (1 << 18) - 1) >> 18));
  TKvRowWindow window(W, ARows);
  TKvEdgePlaces edges(W, P);
  const int columns = W / 8, rows = (H + step - 1) / step / 8;
  std::vector<double> blocks(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  int64_t unitsSeen = 0, flatUnits = 0, halvesTold = 0, halvesOneWay = 0;
  TKvHalvesOfARow halves;
  TKvCellRepeats repeats(units, U, step == 1 && !ACells && U >= 4);
  TKvHalfAgreement agreement(W, units, U, !ACells && U >= 4 && U % 2 == 0);
  TKvPlaceColours places(U, !ACells);
  // Cells of their own colours go together within a cell whatever the bytes.
  TKvGrainBlocks grain(ACells ? 0 : W, (H + step - 1) / step);
  const bool halvesMeasured = step == 1 && !ACells && U >= 8 && U % 2 == 0;
  uint32_t firstColour = 0;
  std::vector<int> brightness(static_cast<size_t>(W));
  for (int y = 0, k = 0; y < H; y += step, ++k) {
    const uint32_t* row = window(y);
    // The brightness of each pixel, which the blocks and the grain both sum.
    for (int x = 0; x < W; ++x) brightness[static_cast<size_t>(x)] = ShownBrightness(row[x]);
    repeats.Add(row, y);
    agreement.Add(row);
    places.Add(row, W);
    grain.Add(row, brightness.data(), k);
    if (halvesMeasured) {
      for (int c = 0; c < units; ++c) halves.Add(row + static_cast<size_t>(c) * static_cast<size_t>(U), U);
      if (y % 8 == 7) {
        halvesTold += halves.Told();
        halvesOneWay += halves.Told() && halves.OneWay();
        halves = TKvHalvesOfARow();
      }
    }
    if (k == 0) firstColour = row[0];
    fit.OneColour = fit.OneColour && row[0] == firstColour && OneColour(row, W);
    edges.Add(row);
    // Each block's eight pixels of the row summed first: the sums are whole
    // 64ths far below 2^52 however they are added up, so the block's sum is
    // the same, without a chain of floating-point additions per pixel.
    if (k / 8 < rows)
      for (int c = 0; c < columns; ++c) {
        int sum = 0;
        for (int x = 8 * c; x < 8 * c + 8; ++x) sum += brightness[static_cast<size_t>(x)];
        blocks[static_cast<size_t>(k / 8) * static_cast<size_t>(columns) + static_cast<size_t>(c)] += sum / 64.0;
      }
    if (!ACells && y >= 1 && y + 1 < H && units >= 3) {
      flatUnits += CountFlatAreaUnits({window(y - 1), row, window(y + 1)}, units, U);
      unitsSeen += units;
    }
  }
  edges.Fill(fit);
  places.Fill(fit);
  if (unitsSeen > 0) fit.FlatAreas = static_cast<double>(flatUnits) / static_cast<double>(unitsSeen);
  fit.HalvesAgree = agreement.Difference();
  if (halvesTold > 0) fit.HalvesOneWay = static_cast<double>(halvesOneWay) / static_cast<double>(halvesTold);
  fit.Unit = U;
  fit.Cells = ACells;
  fit.Repeats = repeats.Share();
  fit.Coherence = BlockCoherence(blocks, columns, rows);
  fit.Grain = grain.Coherence();
  return fit;
}

TKvGridFit MeasureGridFit(TKvBitmap& ABitmap, int APeriod, int AUnit, bool ACells) {
  const TKvShownColors shown(ABitmap);
  return MeasureGridFit(ABitmap.Width, ABitmap.Height, APeriod, AUnit, ACells,
                        [&shown](int AY, uint32_t* ARow) { shown.Row(AY, ARow); });
}

bool LooksLikeAPicture(TKvBitmap& ABitmap) {
  if (PicturePlausibility(ABitmap) >= ClearPicturePlausibility) return true;
  const TKvGridFit fit = MeasureGridFit(ABitmap, 8, 0, false);
  return fit.Coherence >= MinPictureCoherence || fit.Grain >= MinPictureCoherence;
}

double ByteEntropy(const TKvBytes& AData) {
  const int64_t size = std::min<int64_t>(AData.Size(), 0x10000);
  if (size <= 0) return 0;
  std::array<int64_t, 256> counts{};
  for (uint8_t b : AData.Row(0, size)) ++counts[b];
  double bits = 0;
  for (int64_t c : counts)
    if (c > 0) {
      const double p = static_cast<double>(c) / static_cast<double>(size);
      bits -= p * std::log2(p);
    }
  return bits;
}

bool LooksLikeCodeOrNoise(const TKvBytes& AData) { return ByteEntropy(AData) >= MinCodeEntropy; }

double PicturePlausibility(TKvBitmap& ABitmap) {
  const int W = ABitmap.Width, H = ABitmap.Height;
  if (W < 2 || H < 2) return 1;
  const TKvShownColors at(ABitmap);
  // Row pairs spread evenly over the picture, about 2^17 pixels in all.
  const int pairs = std::max(1, std::min(H - 1, (1 << 17) / W));
  // How often each colour occurs: a picture shows few colours, so counting
  // them costs far less than sorting every pixel. An indexed picture's
  // pixels are counted by index, and the indexes gathered by their colours
  // after; true colours are counted a run of one colour at a time.
  std::unordered_map<uint32_t, int64_t> counts;
  // Four tables of counts by turns: a run of one index would otherwise
  // wait on each count's last increment.
  std::array<std::array<int64_t, 256>, 4> indexCounts{};
  const size_t width = static_cast<size_t>(W);
  // The rows of a pair, as the colours shown and, in an indexed picture, as
  // indexes. Where the pairs follow one another, a pair's lower row is the
  // next one's upper row, read once.
  std::vector<uint32_t> upper(width), lower(width);
  std::vector<uint8_t> upperIndexes(at.Indexed() ? width : 0), lowerIndexes(upperIndexes.size());
  auto read = [&at, width](int AY, std::vector<uint32_t>& AShown, std::vector<uint8_t>& AIndexes) {
    if (at.Indexed()) {
      at.Indexes(AY, AIndexes.data());
      for (size_t x = 0; x < width; ++x) AShown[x] = at.Shown(AIndexes[x]);
    } else {
      at.Row(AY, AShown.data());
    }
  };
  int lowerRow = -1;
  int64_t pixels = 0;
  int64_t right = 0, below = 0, diagonal = 0, both = 0;
  for (int p = 0; p < pairs; ++p) {
    const int y = static_cast<int>(static_cast<int64_t>(p) * (H - 1) / pairs);
    if (y == lowerRow) {
      std::swap(upper, lower);
      std::swap(upperIndexes, lowerIndexes);
    } else {
      read(y, upper, upperIndexes);
    }
    read(y + 1, lower, lowerIndexes);
    lowerRow = y + 1;
    // The pixels counted are those with a right neighbour.
    if (at.Indexed()) {
      size_t x = 0;
      for (; x + 4 < width; x += 4)
        for (size_t k = 0; k < 4; ++k) ++indexCounts[k][upperIndexes[x + k]];
      for (; x + 1 < width; ++x) ++indexCounts[0][upperIndexes[x]];
    } else {
      for (size_t x = 0; x + 1 < width;) {
        const uint32_t c = upper[x];
        const size_t from = x;
        while (x + 1 < width && upper[x] == c) ++x;
        counts[c] += static_cast<int64_t>(x - from);
      }
    }
    pixels += W - 1;
    for (size_t x = 0; x + 1 < width; ++x) {
      const uint32_t c = upper[x], d = lower[x], r = upper[x + 1], rd = lower[x + 1];
      const bool h = c == r, v = c == d;
      right += h;
      below += v;
      diagonal += c == rd;
      both += h && v;
    }
  }
  if (at.Indexed())
    for (size_t i = 0; i < 256; ++i) {
      const int64_t n = indexCounts[0][i] + indexCounts[1][i] + indexCounts[2][i] + indexCounts[3][i];
      if (n > 0) counts[at.Shown(static_cast<uint8_t>(i))] += n;
    }
  // The chance that two pixels agree, from how often each colour occurs,
  // summed in the order of the colours' values.
  std::vector<std::pair<uint32_t, int64_t>> byColor(counts.begin(), counts.end());
  std::sort(byColor.begin(), byColor.end());
  const double n = static_cast<double>(pixels);
  double chance = 0;
  for (const auto& [color, count] : byColor) {
    const double share = static_cast<double>(count) / n;
    chance += share * share;
  }
  if (chance > 1 - 1e-9) return 1;
  const double ph = right / n, pv = below / n, pd = diagonal / n;
  const double agreement = ((ph + pv + pd) / 3 - chance) / (1 - chance);
  // The correlation of agreeing to the right and agreeing below; a regular
  // pattern in either (all flat, all alternating) is structure too.
  const double spread = ph * (1 - ph) * pv * (1 - pv);
  const double together = spread > 1e-12 ? (both / n - ph * pv) / std::sqrt(spread) : 1;
  return std::min(agreement, together);
}

bool LooksLikeText(const TKvBytes& AData) {
  const int64_t size = std::min<int64_t>(AData.Size(), 0x10000);
  if (size == 0) return false;
  const std::span<const uint8_t> bytes = AData.Row(0, size);
  const std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int64_t text = 0;
  for (size_t i = 0; i < chars.size();) {
    const uint8_t b = bytes[i];
    if (b == 0) return false;
    if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) {
      ++text;
      ++i;
      continue;
    }
    // Past ASCII only a well-formed UTF-8 character is text, by the
    // program's one rule for bad bytes; other control characters are not.
    const size_t start = i;
    char32_t code = 0;
    if (NextUtf8(chars, i, code) && code >= 0x80) text += static_cast<int64_t>(i - start);
  }
  return text * 20 >= size * 19;
}

int MatchFlagsRank(TKvMatchFlags AFlags) {
  int LRank = 0;
  if (AFlags & mfHeader) LRank += 8;
  if (AFlags & mfExtension) LRank += 4;
  if (AFlags & mfLayout) LRank += 4;
  if (AFlags & mfName) LRank += 2;
  if (AFlags & mfSize) LRank += 1;
  return LRank;
}

TKvMatchFlags WithOwnExtension(const TKvLoadSource& ASource, TKvMatchFlags AFlags,
                               std::initializer_list<const char*> AExts) {
  for (const char* e : AExts)
    if (e && ASource.GetExtension() == e) return AFlags | mfExtension;
  return AFlags;
}

TKvMatchFlags MatchExactSize(const TKvLoadSource& ASource, int64_t ASize, std::initializer_list<const char*> AExts) {
  if (ASource.GetBytes().Size() != ASize) return 0;
  return WithOwnExtension(ASource, mfSize, AExts);
}

TKvMatchFlags MatchFormat(const TKvLoadSource& ASource, const TKvSourceFormat& AFormat) {
  if (AFormat.Size <= 0) return 0;
  return MatchExactSize(ASource, AFormat.Size, {AFormat.Extensions[0], AFormat.Extensions[1]});
}

std::string LowerFileExt(const std::string& AFileName) {
  const size_t LDot = AFileName.find_last_of(".\\/");
  if (LDot == std::string::npos || AFileName[LDot] != '.') return std::string();
  return LowerAscii(AFileName.substr(LDot));
}

// TKvLoadSource

TKvLoadSource::~TKvLoadSource() = default;

const TKvLoadSourceRec* TKvLoadSource::GetFile(const std::string&) { return nullptr; }

std::unique_ptr<TKvSourceEngineList> TKvLoadSource::MatchEngines(
    const std::vector<const TKvSourceEngineClass*>& AClasses) {
  auto LList = std::make_unique<TKvSourceEngineList>();
  for (const TKvSourceEngineClass* LClass : AClasses) {
    try {
      const TKvMatchFlags LFlags = LClass->Match(*this);
      if (LFlags == 0) continue;
      std::unique_ptr<TKvSourceEngine> LEngine = LClass->Create(*this);
      LEngine->MatchFlags = LFlags;
      LEngine->Rank = MatchFlagsRank(LFlags);
      LList->Add(std::move(LEngine));
    } catch (...) {
      // A class that fails to probe or to construct is simply not offered.
    }
  }
  LList->Sort();
  return LList;
}

std::unique_ptr<TKvSourceEngineList> TKvLoadSource::FindEngines() { return FindEngines(SourceEngineClasses()); }

std::unique_ptr<TKvSourceEngineList> TKvLoadSource::FindEngines(
    const std::vector<const TKvSourceEngineClass*>& AClasses) {
  auto LList = MatchEngines(AClasses);
  if (LList->GetCount() > 0 || FInner) {
    LList->OrderByContent();
    return LList;
  }
  const TKvBytes data(FData, FSize);
  TKvBytes payload;
  if (!FindPlus3DosPayload(data, payload) && !FindHobetaPayload(data, payload)) return LList;
  LList.reset();
  FInner =
      std::make_unique<TKvMemoryLoadSource>("file.dat", payload.Data(), static_cast<int32_t>(payload.Size()), false);
  LList = FInner->MatchEngines(AClasses);
  LList->OrderByContent();
  return LList;
}

// TKvFileLoadSource

namespace {

// The bytes of the opened file AFile as the record of AName, when the file is
// below the size limit and reads whole.
bool ReadLoadSourceRec(TKvFileInStream& AFile, const std::string& AName, TKvLoadSourceRec& ARec) {
  const int64_t LSize = AFile.GetSize();
  if (LSize < 0 || LSize >= MaxLoadSourceSize) return false;
  AFile.clear();
  if (!AFile.seekg(0, std::ios::beg)) return false;
  ARec.Name = AName;
  ARec.Ext = LowerFileExt(AName);
  ARec.Bytes.resize(static_cast<size_t>(LSize));
  if (LSize > 0 && !AFile.read(reinterpret_cast<char*>(ARec.Bytes.data()), LSize)) return false;
  ARec.Data = ARec.Bytes.data();
  ARec.Size = static_cast<int32_t>(LSize);
  return true;
}

std::string FolderWithDelimiter(const fs::path& AFile) {
  std::string LFolder = AFile.parent_path().string();
  if (!LFolder.empty() && LFolder.back() != '/') LFolder += '/';
  return LFolder;
}

}  // namespace

TKvFileLoadSource::TKvFileLoadSource(const std::string& AFileName) {
  const fs::path LPath(AFileName);
  FFolder = FolderWithDelimiter(LPath);
  UseRec(GetFile(LPath.filename().string()));
}

TKvFileLoadSource::TKvFileLoadSource(const std::string& AFileName, TKvFileInStream& AFile) {
  const fs::path LPath(AFileName);
  FFolder = FolderWithDelimiter(LPath);
  try {
    TKvLoadSourceRec LRec;
    if (ReadLoadSourceRec(AFile, LPath.filename().string(), LRec)) {
      FFiles.push_back(std::move(LRec));
      UseRec(&FFiles.back());
    }
  } catch (...) {
    // A file that cannot be read whole is no file to import: its size stays 0.
  }
}

void TKvFileLoadSource::UseRec(const TKvLoadSourceRec* ARec) {
  if (!ARec) return;
  FFileName = ARec->Name;
  FExtension = ARec->Ext;
  FData = ARec->Data;
  FSize = ARec->Size;
}

const TKvLoadSourceRec* TKvFileLoadSource::GetFile(const std::string& AName) {
  for (const TKvLoadSourceRec& LRec : FFiles)
    if (SameFileName(LRec.Name, AName)) return &LRec;
  if (!IsPlainFileName(AName)) return nullptr;
  try {
    const fs::path LFolder = FFolder.empty() ? fs::path(".") : fs::path(FFolder);
    fs::path LFile = LFolder / AName;
    std::error_code LError;
    if (!fs::is_regular_file(LFile, LError)) {
      // Names are matched without regard to case, as the files' home systems do.
      LFile.clear();
      for (const fs::directory_entry& LEntry : fs::directory_iterator(LFolder, LError)) {
        if (SameFileName(LEntry.path().filename().string(), AName) && LEntry.is_regular_file(LError)) {
          LFile = LEntry.path();
          break;
        }
      }
      if (LFile.empty()) return nullptr;
    }
    // A companion the folder offers may be anything by now: one that is no
    // regular file is refused at once, as a file that is not there.
    TKvFileInStream LStream(LFile.string());
    TKvLoadSourceRec LRec;
    if (!ReadLoadSourceRec(LStream, AName, LRec)) return nullptr;
    FFiles.push_back(std::move(LRec));
    return &FFiles.back();
  } catch (...) {
    return nullptr;
  }
}

// TKvMemoryLoadSource

TKvMemoryLoadSource::TKvMemoryLoadSource(const std::string& AName, const uint8_t* AData, int32_t ASize,
                                         bool AOwnsData)
    : FOwnsData(AOwnsData) {
  FFileName = AName;
  FExtension = LowerFileExt(AName);
  FData = AData;
  FSize = ASize;
}

TKvMemoryLoadSource::~TKvMemoryLoadSource() {
  if (FOwnsData) delete[] FData;
}

// TKvSourceEngine

TKvSourceEngine::TKvSourceEngine(TKvLoadSource& ASource)
    : Source(&ASource), FileName(ASource.GetFileName()), Palette(std::make_unique<TKvPalette256>()) {}

TKvSourceEngine::~TKvSourceEngine() = default;

std::unique_ptr<TKvBitmap> TKvSourceEngine::Decode() { return nullptr; }

void TKvSourceEngine::GetVariantPalette(int, TKvPalette256&) {}

namespace {
// The readings of the same bytes are weighed over this many pixels along a
// row, a whole number of units of each: a reading of few pixels to a unit
// would otherwise show less gathering for the fewer places it has.
constexpr int GridMeasurePixels = 16;
}  // namespace

void TKvSourceEngine::MeasurePicture() {
  if (FMeasured) return;
  FMeasured = true;
  try {
    const std::unique_ptr<TKvBitmap> LPicture = Decode();
    if (!LPicture) return;
    FPicture = PicturePlausibility(*LPicture);
    const TKvShownColors shown(*LPicture);
    FOneColour = true;
    if (LPicture->Width > 0 && LPicture->Height > 0) {
      const uint32_t first = shown(0, 0);
      std::vector<uint32_t> row(static_cast<size_t>(LPicture->Width));
      for (int y = 0; y < LPicture->Height && FOneColour; ++y) {
        shown.Row(y, row.data());
        FOneColour = std::all_of(row.begin(), row.end(), [first](uint32_t c) { return c == first; });
      }
    }
    // Only a layout with a grid is weighed on it.
    if (GridPeriod > 0) {
      const std::unique_ptr<TKvBitmap> LGrid = GridPicture();
      FGrid = MeasureGridFit(LGrid ? *LGrid : *LPicture, std::lcm(GridPeriod, GridMeasurePixels), GridPeriod, GridCells);
      FGrid.Packed = GridPacked;
    }
  } catch (...) {
    // A reading that does not decode is no picture.
  }
}

double TKvSourceEngine::Plausibility() {
  if (LooksLikeText(GetBytes())) return NotAPictureScore;
  MeasurePicture();
  return FPicture;
}

const TKvGridFit& TKvSourceEngine::GridFit() {
  MeasurePicture();
  return FGrid;
}

std::unique_ptr<TKvBitmap> TKvSourceEngine::GridPicture() { return nullptr; }

bool TKvSourceEngine::ShowsOneColour() {
  MeasurePicture();
  return FOneColour;
}

void TKvSourceEngine::NeedPalette2() {
  if (!Palette2) Palette2 = std::make_unique<TKvPalette256>();
}

void TKvSourceEngine::MakeGigaScreenPalette() {
  NeedPalette2();
  Palette2->Assign(Palette.get());
  Palette->Clear();
  Palette->FillMixtures(Palette2.get(), 100, 0);
  ColorCount = Palette2->Count;
}

void TKvSourceEngine::SetMonoPalette(bool AInverted) {
  Palette->Clear();
  const TKvLinRGBColor LBlack = LinRGBColor(0, 0, 0);
  const TKvLinRGBColor LWhite = LinRGBColor(1, 1, 1);
  Palette->AddLinRGB(AInverted ? LWhite : LBlack);
  Palette->AddLinRGB(AInverted ? LBlack : LWhite);
  ColorCount = 2;
}

void TKvSourceEngine::SetMonoGigaScreenPalette() {
  SetMonoPalette(false);
  MakeGigaScreenPalette();
}

void TKvSourceEngine::SetZxSpectrumPalette(uint8_t ALevel) {
  Palette->Clear();
  for (const uint8_t LLevel : {ALevel, uint8_t(255)})
    for (int i = 0; i < 8; ++i)
      Palette->AddRGB((i & 2) ? LLevel : 0, (i & 4) ? LLevel : 0, (i & 1) ? LLevel : 0);
}

std::string TKvSourceEngine::GetSizeText() const {
  char LText[48];
  std::snprintf(LText, sizeof(LText), " %dx%dx%d", Width, Height, Bits);
  return LText;
}

void TKvSourceEngine::SetFormat(const TKvSourceFormat& AFormat) {
  Width = AFormat.Width;
  Height = AFormat.Height;
  Bits = AFormat.Bits;
  PixelAspect = AFormat.PixelAspect;
  Description = std::string(AFormat.Platform ? AFormat.Platform : "") + GetSizeText() + AFormat.Kind + " image";
}

int TKvSourceEngine::AddPaletteType(TKvPaletteType AType) {
  PaletteTypes.push_back(AType);
  return static_cast<int>(PaletteTypes.size());
}

void TKvSourceEngine::SetZxPaletteTypes() { PaletteTypes = {ptPulsar, ptColoredLinear, ptAlone}; }

namespace {

void PutPixel(TKvData* ABitmap, int X, int Y, int AValue) {
  if (ABitmap && X >= 0 && Y >= 0 && X < ABitmap->Width && Y < ABitmap->Height) ABitmap->SetPixel(X, Y, AValue);
}

int CapCount(int ACount, int APerByte) { return ACount < APerByte ? ACount : APerByte; }

}  // namespace

void TKvSourceEngine::PutFramePixel(TKvData* ABitmap, TKvData* AFrame1, TKvData* AFrame2, int X, int Y, int AValueA,
                                    int AValueB, int AScale) {
  PutPixel(AFrame1, X, Y, AValueA);
  PutPixel(AFrame2, X, Y, AValueB);
  PutPixel(ABitmap, X, Y, AScale * AValueA + AValueB);
}

std::unique_ptr<TKvBitmap> TKvSourceEngine::NewFramePair(int ABits, TKvBitmap*& AFrame1, TKvBitmap*& AFrame2) {
  std::unique_ptr<TKvBitmap> LBitmap;
  if (ABits == 4)
    LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  else
    LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  AFrame1 = LBitmap->AddFrame(Palette2.get());
  AFrame2 = LBitmap->AddFrame(Palette2.get());
  return LBitmap;
}

void TKvSourceEngine::PutPlanes2x1Lsb(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B,
                                      int ACol, int Y, int ACount) {
  const int LCount = CapCount(ACount, 8);
  for (int i = 0; i < LCount; ++i) {
    const int LA = (A >> i) & 1;
    const int LB = (B >> i) & 1;
    PutFramePixel(ABitmap1, ABitmap2, ABitmap3, ACol * 8 + i, Y, LA, LB, 2);
  }
}

void TKvSourceEngine::PutPlanes2x1(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B,
                                   int ACol, int Y, int ACount) {
  const int LCount = CapCount(ACount, 8);
  for (int i = 0; i < LCount; ++i) {
    const int LA = (A >> (7 - i)) & 1;
    const int LB = (B >> (7 - i)) & 1;
    PutFramePixel(ABitmap1, ABitmap2, ABitmap3, ACol * 8 + i, Y, LA, LB, 2);
  }
}

void TKvSourceEngine::PutPixels2Bit(TKvData* ABitmap, uint8_t A, int ACol, int Y, int ACount) {
  const int LCount = CapCount(ACount, 4);
  for (int i = 0; i < LCount; ++i) PutPixel(ABitmap, ACol * 4 + i, Y, (A >> (6 - 2 * i)) & 3);
}

void TKvSourceEngine::PutPlanes2x2(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B,
                                   int ACol, int Y, int ACount) {
  const int LCount = CapCount(ACount, 4);
  for (int i = 0; i < LCount; ++i) {
    const int LA = (A >> (6 - 2 * i)) & 3;
    const int LB = (B >> (6 - 2 * i)) & 3;
    PutFramePixel(ABitmap1, ABitmap2, ABitmap3, ACol * 4 + i, Y, LA, LB, 4);
  }
}

void TKvSourceEngine::PutPixels4Bit(TKvData* ABitmap, uint8_t A, int ACol, int Y, int ACount) {
  const int LCount = CapCount(ACount, 2);
  for (int i = 0; i < LCount; ++i) PutPixel(ABitmap, ACol * 2 + i, Y, i == 0 ? (A & 15) : (A >> 4));
}

void TKvSourceEngine::PutInkPaperByte(TKvData* ABitmap, uint8_t A, int APaper, int AInk, int ACol, int Y,
                                      int ACount) {
  const int LCount = CapCount(ACount, 8);
  for (int i = 0; i < LCount; ++i) PutPixel(ABitmap, ACol * 8 + i, Y, ((A >> (7 - i)) & 1) ? AInk : APaper);
}

void TKvSourceEngine::PutInkPaperPlanes(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A,
                                        uint8_t B, int APaperA, int AInkA, int APaperB, int AInkB, int ACol, int Y,
                                        int ACount) {
  const int LCount = CapCount(ACount, 8);
  for (int i = 0; i < LCount; ++i) {
    const int LA = ((A >> (7 - i)) & 1) ? AInkA : APaperA;
    const int LB = ((B >> (7 - i)) & 1) ? AInkB : APaperB;
    PutFramePixel(ABitmap1, ABitmap2, ABitmap3, ACol * 8 + i, Y, LA, LB, 16);
  }
}

void TKvSourceEngine::PutInkPaperNibble(TKvData* ABitmap, uint8_t A, int APaper, int AInk, int ACol, int Y,
                                        int ACount) {
  const int LCount = CapCount(ACount, 4);
  for (int i = 0; i < LCount; ++i) PutPixel(ABitmap, ACol * 4 + i, Y, ((A >> (7 - i)) & 1) ? AInk : APaper);
}

void TKvSourceEngine::DecodeZxAttribute(uint8_t AAttr, int& APaper, int& AInk) {
  AInk = AAttr & 7;
  APaper = (AAttr >> 3) & 7;
  if (AAttr & 0x40) {
    AInk += 8;
    APaper += 8;
  }
}

void TKvSourceEngine::ReadBytes(void* ADest, std::span<const uint8_t> ARow) {
  if (!ARow.empty()) std::memcpy(ADest, ARow.data(), ARow.size());
}

void TKvSourceEngine::ReadBytesReversed(void* ADest, std::span<const uint8_t> ARow) {
  static const auto Reversed = [] {
    std::array<uint8_t, 256> LTable{};
    for (int i = 0; i < 256; ++i) {
      int LValue = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) LValue |= 0x80 >> b;
      LTable[static_cast<size_t>(i)] = static_cast<uint8_t>(LValue);
    }
    return LTable;
  }();
  uint8_t* LDest = static_cast<uint8_t*>(ADest);
  for (size_t i = 0; i < ARow.size(); ++i) LDest[i] = Reversed[ARow[i]];
}

void TKvSourceEngine::PutPlanes2x1Row(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3,
                                      std::span<const uint8_t> ARowA, std::span<const uint8_t> ARowB, int ACol, int Y) {
  const size_t count = std::min(ARowA.size(), ARowB.size());
  for (size_t i = 0; i < count; ++i)
    PutPlanes2x1(ABitmap1, ABitmap2, ABitmap3, ARowA[i], ARowB[i], ACol + static_cast<int>(i), Y, 8);
}

void TKvSourceEngine::PutPixels2BitRow(TKvData* ABitmap, std::span<const uint8_t> ARow, int ACol, int Y) {
  for (size_t i = 0; i < ARow.size(); ++i) PutPixels2Bit(ABitmap, ARow[i], ACol + static_cast<int>(i), Y, 4);
}

void TKvSourceEngine::PutPlanes2x2Row(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3,
                                      std::span<const uint8_t> ARowA, std::span<const uint8_t> ARowB, int ACol, int Y) {
  const size_t count = std::min(ARowA.size(), ARowB.size());
  for (size_t i = 0; i < count; ++i)
    PutPlanes2x2(ABitmap1, ABitmap2, ABitmap3, ARowA[i], ARowB[i], ACol + static_cast<int>(i), Y, 4);
}

// TKvSourceEngineList

TKvSourceEngineList::~TKvSourceEngineList() {
  while (!FItems.empty()) FItems.pop_back();
}

int TKvSourceEngineList::Add(std::unique_ptr<TKvSourceEngine> AEngine) {
  FItems.push_back(std::move(AEngine));
  return static_cast<int>(FItems.size()) - 1;
}

std::vector<int> TKvSourceEngineList::SortKeys() const {
  // Ranks doubled, so that a foreign size match can sit just below the
  // lowest reader of the file's own extension: many formats share a size and
  // a generic load header, and the extension the file was saved under is the
  // better witness then.
  int ownLowest = -1;
  for (const auto& e : FItems)
    if ((e->MatchFlags & mfExtension) && (ownLowest < 0 || e->Rank < ownLowest)) ownLowest = e->Rank;
  std::vector<int> keys;
  for (const auto& e : FItems) {
    const int k = 2 * e->Rank;
    keys.push_back(ownLowest >= 0 && IsForeignSizeMatch(e->MatchFlags) ? std::min(k, 2 * ownLowest - 1) : k);
  }
  return keys;
}

void TKvSourceEngineList::Sort() {
  const std::vector<int> keys = SortKeys();
  std::vector<size_t> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&keys](size_t A, size_t B) { return keys[A] > keys[B]; });
  Reorder(order);
}

void TKvSourceEngineList::Reorder(const std::vector<size_t>& AOrder) {
  std::vector<std::unique_ptr<TKvSourceEngine>> items;
  for (size_t i : AOrder) items.push_back(std::move(FItems[i]));
  FItems = std::move(items);
}

namespace {

// The readings AEngine and AOther show the same pixels in the same places,
// in other colours: the same size and grid, both in cells. The cells'
// shapes may differ: an attribute of half a byte's pixels colours the same
// bits as one of a whole byte, only other pixels of them.
bool SameBitmap(const TKvSourceEngine& AEngine, const TKvSourceEngine& AOther) {
  return AEngine.GridPeriod > 0 && AEngine.GridCells && AOther.GridCells && AEngine.GridCellWidth > 0 &&
         AOther.GridCellWidth > 0 && AEngine.Width == AOther.Width && AEngine.Height == AOther.Height &&
         AEngine.GridPeriod == AOther.GridPeriod;
}

// How well ALater reads as a picture where each unit of a cell's width that
// AFirst, a reading of the same bitmap, shows in one colour shows as AFirst
// shows it: the cells one colouring hides weigh alike in both, and only the
// colours of what both show tell them apart.
double PlausibilityShownAs(TKvSourceEngine& ALater, TKvSourceEngine& AFirst) {
  try {
    const std::unique_ptr<TKvBitmap> later = ALater.Decode(), first = AFirst.Decode();
    if (!later || !first || later->Width != first->Width || later->Height != first->Height) return NotAPictureScore;
    const TKvShownColors shownLater(*later), shownFirst(*first);
    const int W = later->Width, U = std::max(1, AFirst.GridCellWidth);
    std::vector<uint32_t> row(static_cast<size_t>(W)), firstRow(row.size());
    TKvBitmap24 shown(W, later->Height);
    for (int y = 0; y < later->Height; ++y) {
      shownLater.Row(y, row.data());
      shownFirst.Row(y, firstRow.data());
      for (int x0 = 0; x0 < W; x0 += U) {
        const int n = std::min(U, W - x0);
        if (OneColour(firstRow.data() + x0, n)) std::fill_n(row.begin() + x0, n, firstRow[static_cast<size_t>(x0)]);
      }
      for (int x = 0; x < W; ++x) shown.SetPixel(x, y, static_cast<int>(row[static_cast<size_t>(x)] & 0xFFFFFF));
    }
    return PicturePlausibility(shown);
  } catch (...) {
    return NotAPictureScore;
  }
}

}  // namespace

void TKvSourceEngineList::OrderByContent() {
  const std::vector<int> keys = SortKeys();
  const size_t n = FItems.size();
  std::vector<TKvReading> readings(n);
  for (size_t i = 0; i < n; ++i) {
    TKvSourceEngine& e = *FItems[i];
    TKvReading& r = readings[i];
    r.Key = keys[i];
    r.Flags = e.MatchFlags;
    r.Grid = e.GridPeriod > 0;
    // Only a reading that ties with another, or rests on its size alone, is
    // decoded and measured.
    const bool ties = std::count(keys.begin(), keys.end(), keys[i]) > 1;
    if (!ties && !IsForeignSizeMatch(e.MatchFlags)) continue;
    r.Score = e.Plausibility();
    if (r.Score <= NotAPictureScore) continue;
    r.OneColour = e.ShowsOneColour();
    if (r.Grid) r.Fit = &e.GridFit();
    for (size_t j = 0; j < i && r.Bitmap < 0; ++j)
      if (keys[j] == keys[i] && SameBitmap(e, *FItems[j])) {
        if (readings[j].Bitmap < 0) readings[j].Bitmap = static_cast<int>(j);
        r.Bitmap = readings[j].Bitmap;
      }
  }
  Reorder(OrderReadings(
      readings, [this] { return !FItems.empty() && LooksLikeCodeOrNoise(FItems[0]->GetBytes()); },
      [this](size_t ALater, size_t AFirst) { return PlausibilityShownAs(*FItems[ALater], *FItems[AFirst]); }));
}

// Registry

const std::vector<const TKvSourceEngineClass*>& SourceEngineClasses() {
  if (!GSourceEngines) throw Exception("Internal error");
  return *GSourceEngines;
}

void RegisterSourceEngine(const TKvSourceEngineClass& AClass) {
  if (!GSourceEngines) throw Exception("Internal error");
  GSourceEngines->push_back(&AClass);
}

void RegisterSourceEngines(const std::vector<const TKvSourceEngineClass*>& AClasses) {
  for (const TKvSourceEngineClass* c : AClasses) RegisterSourceEngine(*c);
}

void InitKvSourceEngines() { GSourceEngines = std::make_unique<std::vector<const TKvSourceEngineClass*>>(); }

void DoneKvSourceEngines() { GSourceEngines.reset(); }
