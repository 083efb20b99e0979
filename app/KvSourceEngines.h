// Reading native screen files back: the file under examination
// (TKvLoadSource), the importer contract (TKvSourceEngine with its class
// descriptor), the registry of importer classes, the probe that ranks the
// importers that recognise a file, and a bounds-checked byte reader.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/KvAppServices.h"
#include "core/KvBytes.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvPalette.h"
#include "core/KvPaletteRGB.h"

class TKvBitmap;
class TKvData;
class TKvLoadSource;
class TKvSourceEngine;
class TKvSourceEngineClass;
class TKvSourceEngineList;
class TKvMemoryLoadSource;
class TKvFileInStream;

// Match flags of TKvSourceEngineClass::Match, with their rank weights.
using TKvMatchFlags = uint8_t;
constexpr TKvMatchFlags mfHeader = 1;     // a header or internal structure was verified (8)
constexpr TKvMatchFlags mfExtension = 2;  // the format's own extension (4)
constexpr TKvMatchFlags mfName = 4;       // a name prefix or a companion file (2)
constexpr TKvMatchFlags mfSize = 8;       // exactly the format's size (1)
// The bytes are laid out as the format lays out its pictures, by a test of
// their statistics where nothing in the file names the format: evidence, not
// proof (4).
constexpr TKvMatchFlags mfLayout = 16;

// The rank of a set of match flags: a verified header outranks everything
// else, an exact size alone ranks lowest.
int MatchFlagsRank(TKvMatchFlags AFlags);
// The file's bytes bear the reading out (a verified header, a layout test),
// not only its size, name or extension.
constexpr bool HasFileEvidence(TKvMatchFlags AFlags) { return (AFlags & (mfHeader | mfLayout)) != 0; }
// A match on the size (and perhaps a generic load header or a layout test)
// alone, under an extension the format does not own.
constexpr bool IsForeignSizeMatch(TKvMatchFlags AFlags) {
  return (AFlags & mfSize) && !(AFlags & (mfExtension | mfName));
}

// What a reading that cannot be a picture scores (Plausibility).
constexpr double NotAPictureScore = -1;
// Below this, a decoded picture reads as noise rather than as a picture (see
// PicturePlausibility).
constexpr double MinPicturePlausibility = 0.1;
// A reading that scores this much is clearly a picture: another reading of
// the same bytes that scores more is a real tie of layouts (the same bitmap
// in other colours reads flatter, say), which the order of registration
// decides.
constexpr double ClearPicturePlausibility = 0.3;

// How far ABitmap reads as a picture rather than as noise, about -1..1: the
// lower of two measures over neighbouring pixels (by shown colour). One is
// how much more often a pixel agrees with its right, lower and diagonal
// neighbours than pixels of its colours would by chance; the other, how
// much more often a pixel agrees with both its right and its lower
// neighbour than with one alone, which flat areas and edges make common
// and scattered bits do not (attribute cells of random bytes agree often,
// but in no shape). A picture of one colour, or too small to tell, counts
// as a picture (1). Bounded: at most about 2^17 pixels are looked at, in
// rows spread over the picture.
double PicturePlausibility(TKvBitmap& ABitmap);

// How a picture sits on the grid of the bytes it was read from, in a
// reading whose layout gives APeriod pixels along a row for each unit of the
// file (a byte, or a byte and its attribute). In the mode a picture was drawn
// in, its areas and edges run on across the units' boundaries as they run
// inside a unit, and a dither's pattern sits on the pixel grid; read in
// another mode, the bit layout cuts areas into fine stripes and colours that
// repeat with the unit, so the edges between neighbouring pixels gather at a
// few places of the unit.
struct TKvGridFit {
  // How far the edges between neighbours along the rows gather at some
  // places of the unit rather than spreading evenly over them: 0 evenly, 1
  // all at one place; -1 where too few edges tell.
  double Spread = -1;
  // The same over what is drawn apart from a background that repeats a
  // pattern of one or two units along its rows (a fine dither, which the
  // readings of several modes all show as some fine pattern): only the figure
  // drawn over it tells the mode.
  double FigureSpread = -1;
  // The edges counted, all and the figure's: the more, the less the
  // measures above vary by chance.
  int64_t Edges = 0, FigureEdges = 0;
  // The share of the units inside a flat area, a 3 x 3 block of one unit
  // that shows one colour, or a 5 x 3 block of two such units by turns (a
  // dither of whole units, each of one pen): what a picture is drawn with in
  // its mode, and another mode shows as stripes repeating with the unit (a
  // mode of more pixels a unit shows such a unit in several colours, a
  // mode of fewer shows it flat too). -1 where it is not
  // measured (a reading in cells of their own colours may show a unit of
  // any bits in one colour).
  double FlatAreas = -1;
  // The share of the rows of 8 pixel rows (from the top) in whose units of
  // 8 pixels or more, all those not of one colour, the two halves go
  // together one way: the same pixels in every one, or the left half of one
  // colour in every one, or the right half. A picture of two bits a pixel
  // read one bit a pixel shows each pixel's two bits in the two halves of a
  // unit, so that a row drawn in one colour (a line of text) shows its
  // pixels in both halves alike, or in one of them only; a row drawn one bit
  // a pixel mixes all three, and more. -1 where it is not measured (smaller
  // units, cells, rows looked at apart, rows of fewer than 16 such units).
  double HalvesOneWay = -1;
  // How much more often pixels half a unit apart (of 4 pixels or more) agree
  // inside a unit than across the units' boundary, -1..1: a picture of two
  // bits a pixel read one bit a pixel shows each pixel's two bits half a unit
  // apart, alike wherever its colour has both bits or neither. -2 where it
  // is not measured.
  double HalvesAgree = -2;
  // The share of the cells of a unit by a row of 8 (from the top) whose
  // pixels another such cell repeats, of those unlike the cells beside them
  // with a row that is not one or two pixels repeated (not part of a flat
  // area or a dither, which repeat their cells anyhow): a picture laid out on
  // the bytes, letters or tiles, repeats most of them, and its edges gather
  // at a few places of a unit in its own mode as much as in another. -1 where
  // it is not measured (units of fewer than 4 pixels, rows looked at apart,
  // cells of their own colours).
  double Repeats = -1;
  // How far the colours shown at each place of a unit differ from those
  // shown at every place: the mean over the places of the distance of a
  // place's shares of the colours from the shares of all pixels (half the
  // sum of the differences), 0..1. In the mode a picture was drawn in,
  // every place of a unit shows the same picture; read in a mode of more
  // pixels a unit, each place shows some bits of the pixels of the mode it
  // was drawn in (the high bits of a colour change slowly, the low ones
  // fast), and the places show other colours. -1 where it is not measured
  // (cells of their own colours, units of one pixel, more than 256 colours).
  double PlacesDiffer = -1;
  // The pixels it was counted over and the colours they show: the measure
  // varies by chance with the colours a place shows over the pixels a place
  // holds.
  int64_t PlacePixels = 0;
  int PlaceColours = 0;
  // The pixels of a unit along a row, and whether it is a cell of colours
  // of its own.
  int Unit = 0;
  bool Cells = false;
  // The layout keeps the bits of each pixel side by side in a unit, not
  // spread over both halves of it: read with more pixels a unit, each of its
  // pixels shows as neighbouring pixels, never as pixels half a unit apart.
  bool Packed = false;
  // Every pixel looked at shows one colour: a picture of rows of one colour
  // each (bands, a sky) has no edges along its rows, yet shows what its
  // bytes hold.
  bool OneColour = true;
  // The correlation of the brightness of neighbouring 8 x 8 blocks, about
  // -1..1: what every picture has, smooth photographs and dithered ones, text
  // and blocks alike, and bytes of code or noise lack. 1 for a picture of one
  // brightness.
  double Coherence = 1;
  // How the tone of a dither goes on: the correlation of the brightness of
  // neighbouring blocks of 2 x 2 (or 4 x 4) pixels, of those that show more
  // than one colour, the lower of along the rows and down the columns. A
  // dither's pixels agree little, and a picture dithered all over may vary
  // faster than blocks of 8 pixels, but the share of light pixels it sets
  // follows the picture's tone from block to block both ways; bytes of code
  // or noise, wherever they are not one value, set their bits with no regard
  // to the blocks beside, at least one way. -1 where too few blocks tell,
  // and in cells of their own colours (which go together within a cell
  // whatever the bytes).
  double Grain = -1;
};
// Too few edges tell nothing of where they gather.
constexpr int64_t MinGridEdges = 64;
// Fills ARow with the AWidth shown colours of row AY.
using TKvPictureRows = std::function<void(int AY, uint32_t* ARow)>;
// The grid fit of a picture of AWidth x AHeight given row by row, weighed
// over APeriod pixels along a row (a whole number of units of AUnit pixels
// of the readings compared); ACells: each unit is a cell of colours of its
// own (an attribute), whose flat areas are not measured. Bounded: at most
// about 2^18 pixels are looked at, in rows spread over the picture.
TKvGridFit MeasureGridFit(int AWidth, int AHeight, int APeriod, int AUnit, bool ACells, const TKvPictureRows& ARows);
TKvGridFit MeasureGridFit(TKvBitmap& ABitmap, int APeriod, int AUnit, bool ACells);
// Below this coherence and grain in every reading of the same bytes, and no
// clear picture by PicturePlausibility either, bytes of code or noise
// (LooksLikeCodeOrNoise) are no screen.
constexpr double MinPictureCoherence = 0.4;
// ABitmap is like a picture by any measure: its neighbouring pixels agree
// clearly as a picture's do (PicturePlausibility), or its neighbouring blocks
// go together (a finely dithered photograph, whose pixels agree little), or
// the tone of its dither does (a picture dithered all over, busier than
// blocks of 8 pixels).
bool LooksLikeAPicture(TKvBitmap& ABitmap);
// The bits of information a byte of AData carries by how often each value
// occurs (0..8); at most the first 64 KB are looked at.
double ByteEntropy(const TKvBytes& AData);
// Bytes of code or noise use nearly every value, evenly: more bits a byte
// than this. A screen repeats a few bytes, its areas, its dithers' patterns,
// the rows of its letters, far more; a finely dithered photograph that uses
// as many values goes together in blocks (LooksLikeAPicture).
constexpr double MinCodeEntropy = 6.0;
bool LooksLikeCodeOrNoise(const TKvBytes& AData);

// AData is text (program source, a document): no zero byte, and nearly all
// bytes printable ASCII, line ends, tabs or well-formed UTF-8. Only the
// first 64 KB are looked at.
bool LooksLikeText(const TKvBytes& AData);

// AFlags, with mfExtension added when the source's extension is one of the
// format's own AExts (null entries name none).
TKvMatchFlags WithOwnExtension(const TKvLoadSource& ASource, TKvMatchFlags AFlags,
                               std::initializer_list<const char*> AExts);
// A file of exactly ASize bytes: mfSize, with mfExtension for one of AExts;
// 0 for any other size.
TKvMatchFlags MatchExactSize(const TKvLoadSource& ASource, int64_t ASize, std::initializer_list<const char*> AExts);

// What an importer declares about its files where the format fixes it: the
// picture (its size, depth and pixel aspect, and the description
// "<Platform> WxHxBits<Kind> image") and the file (an exact size and the
// extensions that raise the rank).
struct TKvSourceFormat {
  const char* Platform = nullptr;  // nullptr: the importer describes the picture itself
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bits = 0;
  const char* Kind = "";  // the words after the size, with their blank: " B/W"
  TKvPixelAspect PixelAspect = pa1_1;
  int64_t Size = 0;                          // 0: the importer recognises its files itself
  std::array<const char*, 2> Extensions{};  // the format's own, with their dot
};

// The files of AFormat: MatchExactSize over its Size and Extensions; 0 when
// it names no size.
TKvMatchFlags MatchFormat(const TKvLoadSource& ASource, const TKvSourceFormat& AFormat);

// A file read into memory: the opened file itself or a companion file.
struct TKvLoadSourceRec {
  std::string Name;  // as asked for
  std::string Ext;   // lower case with its dot
  const uint8_t* Data = nullptr;
  int32_t Size = 0;
  std::vector<uint8_t> Bytes;  // owns what Data points to
  TKvBytes View() const { return TKvBytes(Data, Size); }
};

// The file an importer reads.
class TKvLoadSource {
public:
  virtual ~TKvLoadSource();

  // A companion file of the source by name, or nullptr.
  virtual const TKvLoadSourceRec* GetFile(const std::string& AName);

  // Asks every class, in list order, about this source; the candidates that
  // answer with a non-empty set are ranked best first.
  std::unique_ptr<TKvSourceEngineList> MatchEngines(const std::vector<const TKvSourceEngineClass*>& AClasses);
  // The probe over the registry: MatchEngines, then the content's order
  // (TKvSourceEngineList::OrderByContent); unwraps a +3DOS or Hobeta header
  // when no importer recognises the file itself.
  std::unique_ptr<TKvSourceEngineList> FindEngines();
  std::unique_ptr<TKvSourceEngineList> FindEngines(const std::vector<const TKvSourceEngineClass*>& AClasses);

  TKvMemoryLoadSource* GetInner() const { return FInner.get(); }
  const std::string& GetFileName() const { return FFileName; }
  const std::string& GetExtension() const { return FExtension; }
  const uint8_t* GetData() const { return FData; }
  int32_t GetSize() const { return FSize; }
  // The file's bytes, the view every importer reads them through.
  TKvBytes GetBytes() const { return TKvBytes(FData, FSize); }

  // What an importer unit works out about the file for all its classes (a
  // layout read from the bytes and the companion files): AWorkOut() makes it
  // at the first call for T, and the later ones, from the probe's other
  // classes and the engines made of the file, find it kept. The file and its
  // companions stay as they are while the source lives.
  template <class T, class TWorkOut>
  const T& Kept(TWorkOut&& AWorkOut) {
    for (const auto& [type, item] : FKept)
      if (*type == typeid(T)) return *static_cast<const T*>(item.get());
    auto item = std::make_shared<const T>(AWorkOut());
    FKept.emplace_back(&typeid(T), item);
    return *item;
  }

protected:
  std::unique_ptr<TKvMemoryLoadSource> FInner;
  std::string FFileName;
  std::string FExtension;
  const uint8_t* FData = nullptr;
  int32_t FSize = 0;

private:
  std::vector<std::pair<const std::type_info*, std::shared_ptr<const void>>> FKept;
};

// A disk file with access to the files beside it. Every file is opened
// through TKvFileInStream: one that is no regular file reads as missing.
class TKvFileLoadSource : public TKvLoadSource {
public:
  explicit TKvFileLoadSource(const std::string& AFileName);
  // The file AFile, opened already as AFileName, read from that opening.
  TKvFileLoadSource(const std::string& AFileName, TKvFileInStream& AFile);

  // Files of 0xA00000 bytes or more, unreadable ones and names that would
  // leave the folder give nullptr. Records stay valid while more are added.
  const TKvLoadSourceRec* GetFile(const std::string& AName) override;
  const std::string& GetFolder() const { return FFolder; }

private:
  // The source's own file becomes ARec, when there is one.
  void UseRec(const TKvLoadSourceRec* ARec);

  std::string FFolder;
  std::deque<TKvLoadSourceRec> FFiles;
};

// A block of memory, usually cut out of a container.
class TKvMemoryLoadSource : public TKvLoadSource {
public:
  TKvMemoryLoadSource(const std::string& AName, const uint8_t* AData, int32_t ASize, bool AOwnsData);
  ~TKvMemoryLoadSource() override;

private:
  bool FOwnsData;
};

// The lower-cased extension of a file name with its dot, empty without one.
std::string LowerFileExt(const std::string& AFileName);

// Base of every importer.
class TKvSourceEngine {
public:
  explicit TKvSourceEngine(TKvLoadSource& ASource);
  virtual ~TKvSourceEngine();

  virtual const TKvSourceEngineClass& ClassType() const = 0;
  // Decodes the file into a new native bitmap and fills Palette; nullptr in
  // the base.
  virtual std::unique_ptr<TKvBitmap> Decode();
  // Fills APalette with palette variant AIndex; nothing in the base.
  virtual void GetVariantPalette(int AIndex, TKvPalette256& APalette);
  // How well the file's content supports this reading (see
  // PicturePlausibility); the probe orders readings that tie by it. Text is
  // never a picture, nor is a reading that does not decode (-1). An importer
  // that knows more of its layout than the picture shows refines it.
  virtual double Plausibility();
  // How the picture of this reading sits on the grid of its layout (see
  // MeasureGridFit, over GridPeriod; nothing measured without one);
  // measured once, with the plausibility.
  const TKvGridFit& GridFit();
  // The picture of this reading shows a single colour (measured with the
  // plausibility).
  bool ShowsOneColour();
  // The picture the grid is weighed on where the decoded one leaves some
  // bits of the layout out (a colour bit the reading does not show): every
  // bit of the bytes shows in it, so that bytes that differ do not look
  // alike. nullptr in the base: the decoded picture.
  virtual std::unique_ptr<TKvBitmap> GridPicture();

  int GetPaletteVariantCount() const { return static_cast<int>(Variants.size()); }
  const std::string& GetPaletteVariant(int AIndex) const { return Variants.at(static_cast<size_t>(AIndex)); }
  // Creates Palette2 when it is missing.
  void NeedPalette2();
  // Palette2 := the base colours, Palette := all their pairwise mixtures.
  void MakeGigaScreenPalette();
  // Black then white (white then black when inverted), as exact linear colours.
  void SetMonoPalette(bool AInverted);
  void SetMonoGigaScreenPalette();
  // The 16 ZX Spectrum colours: the eight at ALevel, then the eight at 255.
  void SetZxSpectrumPalette(uint8_t ALevel);
  // " WxHxBits", for descriptions.
  std::string GetSizeText() const;
  // Width, Height, Bits, PixelAspect and the description of AFormat's picture.
  void SetFormat(const TKvSourceFormat& AFormat);
  // The bytes of the file being read.
  TKvBytes GetBytes() const { return Source->GetBytes(); }

  // Appends a palette kind the import dialog offers; returns the new count.
  int AddPaletteType(TKvPaletteType AType);
  // The three ZX Spectrum palette models.
  void SetZxPaletteTypes();
  int GetPaletteTypeCount() const { return static_cast<int>(PaletteTypes.size()); }
  TKvPaletteType GetPaletteType(int AIndex) const { return PaletteTypes.at(static_cast<size_t>(AIndex)); }

  static void DecodeZxAttribute(uint8_t AAttr, int& APaper, int& AInk);

  // Pixel writers. ACol counts whole source bytes, so the first pixel's x is
  // ACol times the pixels per byte; ACount pixels are written, at most a
  // byte's worth. Pixels outside a bitmap, and bitmaps not given, are
  // skipped.
  static void PutPlanes2x1Lsb(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B,
                              int ACol, int Y, int ACount);
  static void PutPlanes2x1(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B, int ACol,
                           int Y, int ACount);
  static void PutPixels2Bit(TKvData* ABitmap, uint8_t A, int ACol, int Y, int ACount);
  static void PutPlanes2x2(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B, int ACol,
                           int Y, int ACount);
  static void PutPixels4Bit(TKvData* ABitmap, uint8_t A, int ACol, int Y, int ACount);
  static void PutInkPaperByte(TKvData* ABitmap, uint8_t A, int APaper, int AInk, int ACol, int Y, int ACount);
  static void PutInkPaperPlanes(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, uint8_t A, uint8_t B,
                                int APaperA, int AInkA, int APaperB, int AInkB, int ACol, int Y, int ACount);
  static void PutInkPaperNibble(TKvData* ABitmap, uint8_t A, int APaper, int AInk, int ACol, int Y, int ACount);
  // One pixel of a two-frame picture: AValueA in AFrame1, AValueB in AFrame2
  // and AScale x AValueA + AValueB in ABitmap.
  static void PutFramePixel(TKvData* ABitmap, TKvData* AFrame1, TKvData* AFrame2, int X, int Y, int AValueA,
                            int AValueB, int AScale);
  // A Width x Height picture of ABits (4 or 8) over Palette with its two
  // frames over Palette2, given in AFrame1 and AFrame2.
  std::unique_ptr<TKvBitmap> NewFramePair(int ABits, TKvBitmap*& AFrame1, TKvBitmap*& AFrame2);
  // The writers over a row of a byte view (TKvBytes::Row): they take what
  // the row holds, so a row cut short by the data's end writes only its
  // part. ReadBytes copies the row, ReadBytesReversed with the bit order of
  // every byte reversed; the others write a byte (or a byte pair) at a time
  // from column ACol on.
  static void ReadBytes(void* ADest, std::span<const uint8_t> ARow);
  static void ReadBytesReversed(void* ADest, std::span<const uint8_t> ARow);
  static void PutPlanes2x1Row(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, std::span<const uint8_t> ARowA,
                              std::span<const uint8_t> ARowB, int ACol, int Y);
  static void PutPixels2BitRow(TKvData* ABitmap, std::span<const uint8_t> ARow, int ACol, int Y);
  static void PutPlanes2x2Row(TKvData* ABitmap1, TKvData* ABitmap2, TKvData* ABitmap3, std::span<const uint8_t> ARowA,
                              std::span<const uint8_t> ARowB, int ACol, int Y);

  TKvLoadSource* Source;
  TKvMatchFlags MatchFlags = 0;
  int32_t Rank = 0;
  std::string FileName;
  std::string Description;
  std::string Comment;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bits = 0;
  std::unique_ptr<TKvPalette256> Palette;
  std::unique_ptr<TKvPalette256> Palette2;
  int32_t ColorCount = 16;   // colours per row of the import dialog's strip
  TKvPixelAspect PixelAspect = pa1_1;
  std::vector<TKvPaletteType> PaletteTypes;
  TKvPaletteType PaletteType = ptRGB888;
  std::vector<std::string> Variants;
  std::string VariantName;
  uint8_t MixModes = 0;  // the calculations of mixed colours offered: bit c for TKvGigaCalculation c
  TKvGigaCalculation MixMode = gcLinear;
  // The pixels along a row that one unit of the file's layout gives (a byte,
  // or a byte and its attribute): the grid the probe weighs the readings of
  // the same bytes on. 0 where the layout has none to go by.
  int32_t GridPeriod = 0;
  // Each unit of the grid is a cell with colours of its own (an attribute).
  bool GridCells = false;
  // The pixels one attribute colours, where the layout declares them: two
  // readings of the same size and grid that both declare their cells show
  // the same pixels in the same places, in other colours
  // (TKvReading::Bitmap). The layouts that declare them keep their pixels as
  // the ZX Spectrum screen does, or are alone at their size.
  int32_t GridCellWidth = 0, GridCellHeight = 0;
  // Each pixel's bits lie side by side in a unit (TKvGridFit::Packed).
  bool GridPacked = false;

private:
  // Decodes the file once for the probe's measures.
  void MeasurePicture();
  bool FMeasured = false;
  bool FOneColour = false;
  double FPicture = -1;
  TKvGridFit FGrid;
};

// The class of an importer: the probe and the virtual constructor.
class TKvSourceEngineClass {
public:
  virtual ~TKvSourceEngineClass() = default;
  virtual std::string GetClassName() const = 0;
  // Never throws by contract; the probe guards it all the same.
  virtual TKvMatchFlags Match(TKvLoadSource& ASource) const = 0;
  virtual std::unique_ptr<TKvSourceEngine> Create(TKvLoadSource& ASource) const = 0;
};

// The descriptor of importer class T, built from T's static members:
//   static TKvMatchFlags Match(TKvLoadSource&);   (optional: T::Format's
//   MatchFormat, or the empty set)
// and a constructor taking the load source. Description starts as the class
// name unless the constructor set one.
template <class T>
class TKvSourceEngineClassOf final : public TKvSourceEngineClass {
public:
  std::string GetClassName() const override { return KvDemangledName(typeid(T)); }
  TKvMatchFlags Match(TKvLoadSource& ASource) const override {
    if constexpr (requires { T::Match(ASource); })
      return T::Match(ASource);
    else if constexpr (requires { T::Format; })
      return MatchFormat(ASource, T::Format);
    else
      return 0;
  }
  std::unique_ptr<TKvSourceEngine> Create(TKvLoadSource& ASource) const override {
    auto LEngine = std::make_unique<T>(ASource);
    if (LEngine->Description.empty()) LEngine->Description = GetClassName();
    return LEngine;
  }
};

template <class T>
const TKvSourceEngineClass& SourceEngineClass() {
  static const TKvSourceEngineClassOf<T> LClass;
  return LClass;
}

// Base of concrete importers: answers ClassType() with T's descriptor. An
// importer is declared as
//   struct TKvFooEngine : TKvSourceEngineOf<TKvFooEngine> {
//     static const TKvSourceFormat Format;
//     using TKvSourceEngineOf::TKvSourceEngineOf;
//     std::unique_ptr<TKvBitmap> Decode() override;
//   };
// A Format naming a Platform sets the picture's geometry and description when
// the engine is made; one with a Size recognises the files by it (the
// descriptor's Match is then MatchFormat). An importer that reads more from
// the file writes its constructor, one that recognises its files otherwise
// its own static Match; TBase is the family base when several importers share
// one, taking the load source and what else the constructor passes on.
template <class T, class TBase = TKvSourceEngine>
class TKvSourceEngineOf : public TBase {
public:
  template <class... TArgs>
  explicit TKvSourceEngineOf(TKvLoadSource& ASource, TArgs&&... AArgs)
      : TBase(ASource, std::forward<TArgs>(AArgs)...) {
    if constexpr (requires { T::Format; })
      if (T::Format.Platform) this->SetFormat(T::Format);
  }
  const TKvSourceEngineClass& ClassType() const override { return SourceEngineClass<T>(); }
};

// The candidates of a probe; owns the engines.
class TKvSourceEngineList {
public:
  ~TKvSourceEngineList();
  int Add(std::unique_ptr<TKvSourceEngine> AEngine);
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TKvSourceEngine* GetEngine(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
  // Highest rank first; equal ranks keep their order.
  void Sort();
  // After Sort, the content decides where the ranks leave a choice, by the
  // rules of OrderReadings (app/KvReadingOrder.h) over what each reading
  // shows. The readings whose place no tie or doubt leaves open are not
  // decoded.
  void OrderByContent();

private:
  // The key Sort orders by, per item.
  std::vector<int> SortKeys() const;
  // FItems := the items at the indexes of AOrder, in that order.
  void Reorder(const std::vector<size_t>& AOrder);

  std::vector<std::unique_ptr<TKvSourceEngine>> FItems;
};

// The registry of importer classes, in registration order.
const std::vector<const TKvSourceEngineClass*>& SourceEngineClasses();
void RegisterSourceEngine(const TKvSourceEngineClass& AClass);

// The descriptors of the importer classes T..., in that order: a unit's
// list of importers.
template <class... T>
const std::vector<const TKvSourceEngineClass*>& SourceEngineClassesOf() {
  static const std::vector<const TKvSourceEngineClass*> classes{&SourceEngineClass<T>()...};
  return classes;
}
// Registers the classes in order; a unit's start-up.
void RegisterSourceEngines(const std::vector<const TKvSourceEngineClass*>& AClasses);
template <class... T>
void RegisterSourceEngines() {
  RegisterSourceEngines(SourceEngineClassesOf<T...>());
}

void InitKvSourceEngines();
void DoneKvSourceEngines();
