#include "importers/KvOpenPlatformCommodore64.h"

#include <span>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformCommodore64.h"

namespace {

// A program whose name depends on the extension (nullptr: the row's name).
struct TKvC64Extension {
  const char* Ext;
  const char* Program;
};

// One kind of file: one or two sizes, one or two load addresses, its
// extensions, its program name and the offsets of its parts (-1: absent).
struct TKvC64Layout {
  int32_t Sizes[2] = {};
  int32_t Loads[2] = {};
  TKvC64Extension Exts[4] = {};
  const char* Program = nullptr;
  int32_t Background, Bitmap, Screen, Color;
  // Under one of its extensions, a file of its size whatever its load
  // address: files saved by other tools start with 0x0000.
  bool AnyLoad = false;
};

constexpr int32_t kNo = -1;

const TKvC64Layout kHiResBW[] = {
    {{8002, kNo}, {0x2000, kNo},
     {{".hbm", ""}, {".hir", " Art Studio"}, {".hpi", " Art Studio"}, {".fgs", " Fun Graphics Machine"}}, "",
     kNo, 2, kNo, kNo},
    {{8002, kNo}, {0x6000, kNo}, {{".gih", nullptr}}, " Gigapaint", kNo, 2, kNo, kNo},
    {{8194, kNo}, {0x2000, kNo}, {{".mon", " Mono Magic"}, {".gcd", " Gigacad"}}, "", kNo, 2, kNo, kNo},
};

const TKvC64Layout kLoRes[] = {
    {{10003, kNo}, {0x4000, kNo}, {{".ipt", nullptr}}, " Interpaint", 10002, 2, 8002, 9002},
    {{10003, kNo}, {0x6000, kNo}, {{".gig", " Gigapaint"}, {".kla", nullptr}, {".koa", nullptr}}, " Koala Painter",
     10002, 2, 8002, 9002, true},
    {{10004, kNo}, {0x4000, kNo}, {{".fpt", nullptr}}, " Face Painter", 10003, 2, 8002, 9002},
    {{10006, kNo}, {0x6000, kNo}, {{".rpm", nullptr}}, " Run Paint", 10002, 2, 8002, 9002},
    {{10007, kNo}, {0x8000, kNo}, {{".cwg", nullptr}}, " Create with Garfield", 10002, 2, 8002, 9002},
    {{10018, kNo}, {0x2000, kNo}, {{".ocp", nullptr}, {".mpi", nullptr}, {".mpic", nullptr}},
     " Advanced Art Studio", 9003, 2, 8002, 9018},
    {{10022, kNo}, {0x18DC, kNo}, {{".mil", nullptr}}, " Micro Illustrator", 8, 2022, 22, 1022},
    {{10050, kNo}, {0x1800, kNo}, {{".p64", nullptr}}, " Picasso 64", 2049, 2050, 1026, 2},
    {{10050, kNo}, {0x5800, kNo}, {{".vid", nullptr}}, " Vidcom 64", 2026, 2050, 1026, 2},
    {{10051, kNo}, {0x5800, kNo}, {{".drz", nullptr}}, " Drazpaint", 10050, 2050, 1026, 2},
    {{10218, kNo}, {0x3C00, kNo}, {{".ism", nullptr}, {".ims", nullptr}}, " Image System", 9217, 1026, 9218, 2},
    {{10219, kNo}, {0x7800, kNo}, {{".sar", nullptr}}, " Saracen Paint", 1010, 1026, 2, 9218},
    {{10242, kNo}, {0x4000, kNo}, {{".a64", nullptr}}, " Artist 64", 10241, 2, 8194, 9218},
    {{10242, kNo}, {0x5800, kNo}, {{".dol", nullptr}}, " Dolphin Ed", 2026, 2050, 1026, 2},
    // No background byte: colour 0.
    {{10242, kNo}, {0x5C00, kNo}, {{".rp", nullptr}}, " Rainbow Painter", kNo, 1026, 2, 9218},
    {{10242, kNo}, {0xA000, kNo}, {{".pi", nullptr}, {".blp", nullptr}}, " Blazing Paddles", 8066, 2, 8194, 9218},
    {{10277, kNo}, {0x7EEF, kNo}, {{".cdu", nullptr}}, " CDU-Paint", 10275, 275, 8275, 9275},
    {{20482, kNo}, {0x8000, kNo}, {{".che", nullptr}}, " Cheese", 20479, 2, 16898, 18434},
};

// One colour byte (at the colour offset) for every cell.
const TKvC64Layout kLoResPmg[] = {
    {{9332, kNo}, {0x3F8E, kNo}, {{".pmg", nullptr}}, " Paint Magic", 8116, 116, 8308, 8119},
};

// 9009-byte files carry 6 bytes after the screen that are not read.
const TKvC64Layout kHiRes[] = {
    {{9002, kNo}, {0x4000, kNo}, {{".ip64h", nullptr}, {".iph", nullptr}}, " Interpaint", kNo, 2, 8002, kNo},
    {{9003, 9009}, {0x2000, kNo}, {{".art", nullptr}, {".aas", nullptr}, {".hpi", nullptr}, {".pic", nullptr}},
     " Art Studio", kNo, 2, 8002, kNo},
    {{9003, 9009}, {0x6000, kNo}, {{".hpc", nullptr}}, "", kNo, 2, 8002, kNo},
    {{9194, kNo}, {0x4000, kNo}, {{".ish", nullptr}}, " Image System", kNo, 2, 8194, kNo},
    {{9217, kNo}, {0x5C00, kNo}, {{".het", nullptr}}, " Hires", kNo, 1026, 2, kNo},
    {{9218, kNo}, {0x2000, kNo}, {{".hed", nullptr}}, " Hi-Eddi", kNo, 2, 8194, kNo},
    {{9218, kNo}, {0x1C00, 0x5C00}, {{".dd", nullptr}, {".ddl", nullptr}}, " Doodle", kNo, 1026, 2, kNo},
};

// Frame A: bitmap at 2, screen at 10242; frame B: bitmap at 16386, screen at
// 9218 (fixed below).
const TKvC64Layout kHiResGigascreen[] = {
    {{24578, kNo}, {0x2000, kNo}, {{".hlf", nullptr}}, " Hires interlace", kNo, 2, 10242, kNo},
};

constexpr int kColumns = 40;
constexpr int kRows = 25;

const TKvC64Extension* FindExtension(const TKvC64Layout& ALayout, const std::string& AExt) {
  for (const TKvC64Extension& e : ALayout.Exts)
    if (e.Ext && AExt == e.Ext) return &e;
  return nullptr;
}

bool HasLoad(const TKvC64Layout& ALayout, int32_t ALoad) {
  return ALayout.Loads[0] == ALoad || ALayout.Loads[1] == ALoad;
}

// The row of the file: its size and load address, else its size under one
// of the extensions of a row that takes any load address.
const TKvC64Layout* FindLayout(std::span<const TKvC64Layout> ATable, const TKvLoadSource& ASource) {
  const int64_t LSize = ASource.GetBytes().Size();
  if (LSize < 2) return nullptr;
  const int32_t LLoad = ASource.GetBytes().Le16(0);
  auto sized = [LSize](const TKvC64Layout& r) { return r.Sizes[0] == LSize || r.Sizes[1] == LSize; };
  for (const TKvC64Layout& r : ATable)
    if (sized(r) && HasLoad(r, LLoad) && FindExtension(r, ASource.GetExtension())) return &r;
  for (const TKvC64Layout& r : ATable)
    if (sized(r) && r.AnyLoad && FindExtension(r, ASource.GetExtension())) return &r;
  for (const TKvC64Layout& r : ATable)
    if (sized(r) && HasLoad(r, LLoad)) return &r;
  return nullptr;
}

// Size and load address verified: 9; with one of the row's extensions: 11;
// the size under one of the row's extensions alone: 10.
TKvMatchFlags MatchLayout(std::span<const TKvC64Layout> ATable, const TKvLoadSource& ASource) {
  const TKvC64Layout* r = FindLayout(ATable, ASource);
  if (!r) return 0;
  TKvMatchFlags LFlags = mfSize;
  if (HasLoad(*r, ASource.GetBytes().Le16(0))) LFlags |= mfHeader;
  return FindExtension(*r, ASource.GetExtension()) ? LFlags | mfExtension : LFlags;
}

// The row of a file that Match offered; "Internal error" for any other.
const TKvC64Layout& LayoutOf(std::span<const TKvC64Layout> ATable, const TKvLoadSource& ASource) {
  const TKvC64Layout* r = FindLayout(ATable, ASource);
  if (!r) RaiseInternalError();
  return *r;
}

std::string ProgramOf(const TKvC64Layout& ALayout, const TKvLoadSource& ASource) {
  const TKvC64Extension* e = FindExtension(ALayout, ASource.GetExtension());
  return (e && e->Program) ? e->Program : ALayout.Program;
}

// Bitmap byte of line k of cell (r, c).
uint8_t CellByte(const TKvBytes& ABitmap, int r, int c, int k) { return ABitmap.U8(r * 320 + c * 8 + k); }

constexpr int kBitmapSize = 8000;
constexpr int kCellCount = 1000;

}  // namespace

// ---------------------------------------------------------------------------

TKvCommodore64CommonEngine::TKvCommodore64CommonEngine(TKvLoadSource& ASource)
    : TKvSourceEngine(ASource), FData(ASource.GetBytes()) {
  PaletteTypes = {ptCommandore64Dark, ptCommandore64Light};
  PaletteType = ptCommandore64Dark;
}

void TKvCommodore64CommonEngine::BuildPalette() { BuildC64Palette(*Palette, PaletteType); }

void TKvCommodore64CommonEngine::SetUp(int AWidth, int AHeight, int ABits, TKvPixelAspect APixelAspect,
                                       const std::string& AProgram) {
  SetFormat({.Platform = "Commodore 64", .Width = AWidth, .Height = AHeight, .Bits = ABits, .Kind = AProgram.c_str(),
             .PixelAspect = APixelAspect});
}

TKvCommodore64CommonHiResBWEngine::TKvCommodore64CommonHiResBWEngine(TKvLoadSource& ASource)
    : TKvCommodore64CommonEngine(ASource) {
  PaletteTypes = {ptBW, ptWB};
  PaletteType = ptBW;
}

std::unique_ptr<TKvBitmap> TKvCommodore64CommonHiResBWEngine::Decode() {
  SetMonoPalette(PaletteType == ptWB);
  auto LBitmap = std::make_unique<TKvBitmap1>(320, 200, Palette.get());
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      for (int k = 0; k < 8; ++k) PutInkPaperByte(LBitmap.get(), CellByte(FBitmap, r, c, k), 0, 1, c, r * 8 + k, 8);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvCommodore64CommonLoResEngine::Decode() {
  BuildPalette();
  auto LBitmap = std::make_unique<TKvBitmap4>(160, 200, Palette.get());
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const int LCell = r * kColumns + c;
      const uint8_t s = FScreen.U8(LCell);
      const int LColors[4] = {FBackground & 15, s >> 4, s & 15, FColor.U8(LCell * FColorStep) & 15};
      for (int k = 0; k < 8; ++k) {
        const uint8_t b = CellByte(FBitmap, r, c, k);
        for (int i = 0; i < 4; ++i) LBitmap->SetPixel(c * 4 + i, r * 8 + k, LColors[(b >> (6 - 2 * i)) & 3]);
      }
    }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvCommodore64CommonHiResEngine::Decode() {
  BuildPalette();
  auto LBitmap = std::make_unique<TKvBitmap4>(320, 200, Palette.get());
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t s = FScreen.U8(r * kColumns + c);
      for (int k = 0; k < 8; ++k)
        PutInkPaperByte(LBitmap.get(), CellByte(FBitmap, r, c, k), s & 15, s >> 4, c, r * 8 + k, 8);
    }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvCommodore64CommonHiResGigascreenEngine::Decode() {
  BuildPalette();
  MakeGigaScreenPalette();
  TKvBitmap *LFrameA, *LFrameB;
  auto LBitmap = NewFramePair(8, LFrameA, LFrameB);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t sa = FScreen.U8(r * kColumns + c), sb = FScreen2.U8(r * kColumns + c);
      for (int k = 0; k < 8; ++k)
        PutInkPaperPlanes(LBitmap.get(), LFrameA, LFrameB, CellByte(FBitmap, r, c, k), CellByte(FBitmap2, r, c, k),
                          sa & 15, sa >> 4, sb & 15, sb >> 4, c, r * 8 + k, 8);
    }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Unpacking.

namespace {

constexpr int32_t kUnpackLimit = 20000;

// The unpacked length of the data, or -1 past kUnpackLimit bytes.
template <class TReader>
int32_t UnpackedLength(const TKvLoadSource& ASource) {
  TReader LReader;
  LReader.Init(ASource.GetBytes());
  int32_t LLength = 0;
  uint8_t b;
  while (LReader.ReadByte(b))
    if (++LLength > kUnpackLimit) return -1;
  return LLength;
}

// The load address must match; the data must unpack to at least AMinimum
// and at most kUnpackLimit bytes. The own extension gives 3 (11 at exactly
// AExact bytes); otherwise only exactly AExact bytes give 9.
template <class TReader>
TKvMatchFlags MatchPacked(const TKvLoadSource& ASource, uint16_t ALoad, int32_t AMinimum, int32_t AExact,
                          const char* AExt) {
  if (ASource.GetBytes().Size() <= 2 || ASource.GetBytes().Le16(0) != ALoad) return 0;
  const int32_t LLength = UnpackedLength<TReader>(ASource);
  if (LLength < AMinimum) return 0;
  // Without the own extension only the exact length tells the format.
  const TKvMatchFlags f = WithOwnExtension(ASource, LLength == AExact ? mfHeader | mfSize : mfHeader, {AExt});
  return f == mfHeader ? 0 : f;
}

// Unpacks into a zero-filled buffer of ABufferSize bytes, from AOffset on,
// at most AMaximum bytes.
template <class TReader>
void Unpack(const TKvBytes& AFile, std::vector<uint8_t>& ABuffer, size_t ABufferSize, size_t AOffset, size_t AMaximum) {
  ABuffer.assign(ABufferSize, 0);
  TReader LReader;
  LReader.Init(AFile);
  uint8_t b;
  for (size_t i = 0; i < AMaximum && LReader.ReadByte(b); ++i) ABuffer[AOffset + i] = b;
}

}  // namespace

// ---------------------------------------------------------------------------
// The files by kind.

namespace {

// The parts of a packed file's unpacked data, placed as in the plain file
// of its program (the load-address gap included), or in a layout of its own.
const TKvC64Layout kAmicaParts = {.Background = 10000, .Bitmap = 0, .Screen = 8000, .Color = 9000};
const TKvC64Layout kKoalaParts = {.Background = 10002, .Bitmap = 2, .Screen = 8002, .Color = 9002};
const TKvC64Layout kDoodleParts = {.Background = kNo, .Bitmap = 1026, .Screen = 2, .Color = kNo};

// What a kind of file shows, and where its parts are: the rows of its plain
// files, or how its packed data unpack.
struct TKvC64FileKind {
  int Width, Bits;
  TKvPixelAspect Aspect;
  std::span<const TKvC64Layout> Rows = {};  // plain files
  // Packed files: the program, where the parts are and the unpacking.
  const char* Program = nullptr;
  const TKvC64Layout* Parts = nullptr;
  TKvMatchFlags (*Match)(const TKvLoadSource&) = nullptr;
  void (*Unpack)(const TKvBytes&, std::vector<uint8_t>&) = nullptr;
};

const TKvC64FileKind& KindOf(TKvC64File AFile) {
  static const TKvC64FileKind LKinds[] = {
      {.Width = 320, .Bits = 1, .Aspect = pa1_1, .Rows = kHiResBW},
      {.Width = 160, .Bits = 4, .Aspect = pa2_1, .Rows = kLoRes},
      {.Width = 160, .Bits = 4, .Aspect = pa2_1, .Rows = kLoResPmg},
      {.Width = 320, .Bits = 4, .Aspect = pa1_1, .Rows = kHiRes},
      {.Width = 320, .Bits = 8, .Aspect = pa1_1, .Rows = kHiResGigascreen},
      {.Width = 160, .Bits = 4, .Aspect = pa2_1, .Program = " Amica Paint", .Parts = &kAmicaParts,
       .Match = [](const TKvLoadSource& S) { return MatchPacked<TKvAmicaRunReader>(S, 0x4000, 10001, 10001, ".ami"); },
       .Unpack = [](const TKvBytes& F, std::vector<uint8_t>& B) { Unpack<TKvAmicaRunReader>(F, B, 10001, 0, 10001); }},
      {.Width = 160, .Bits = 4, .Aspect = pa2_1, .Program = " Koala Painter compressed", .Parts = &kKoalaParts,
       .Match = [](const TKvLoadSource& S) { return MatchPacked<TKvPackedRunReader>(S, 0x6000, 10001, 10001, ".gg"); },
       .Unpack = [](const TKvBytes& F, std::vector<uint8_t>& B) { Unpack<TKvPackedRunReader>(F, B, 10003, 2, 10001); }},
      {.Width = 320, .Bits = 4, .Aspect = pa1_1, .Program = " Doodle compressed", .Parts = &kDoodleParts,
       .Match = [](const TKvLoadSource& S) { return MatchPacked<TKvPackedRunReader>(S, 0x5C00, 9024, 9216, ".jj"); },
       .Unpack = [](const TKvBytes& F, std::vector<uint8_t>& B) { Unpack<TKvPackedRunReader>(F, B, 9218, 2, 9216); }},
  };
  return LKinds[AFile];
}

}  // namespace

TKvMatchFlags TKvCommodore64CommonEngine::MatchFile(TKvLoadSource& ASource, TKvC64File AFile) {
  const TKvC64FileKind& k = KindOf(AFile);
  return k.Match ? k.Match(ASource) : MatchLayout(k.Rows, ASource);
}

void TKvCommodore64CommonEngine::SetUpFile(TKvC64File AFile) {
  const TKvC64FileKind& k = KindOf(AFile);
  if (k.Match) {
    SetUp(k.Width, 200, k.Bits, k.Aspect, k.Program);
    return;
  }
  const TKvC64Layout& r = LayoutOf(k.Rows, *Source);
  if (r.Background != kNo) FBackground = FData.U8(r.Background);
  FBitmap = FData.Sub(r.Bitmap, kBitmapSize);
  if (r.Screen != kNo) FScreen = FData.Sub(r.Screen, kCellCount);
  // Paint Magic has one colour byte for every cell.
  if (r.Color != kNo) FColor = FData.Sub(r.Color, AFile == cfLoResPmg ? 1 : kCellCount);
  if (AFile == cfLoResPmg) FColorStep = 0;
  if (AFile == cfHiResGigascreen) {
    FBitmap2 = FData.Sub(16386, kBitmapSize);
    FScreen2 = FData.Sub(9218, kCellCount);
  }
  SetUp(k.Width, 200, k.Bits, k.Aspect, ProgramOf(r, *Source));
}

void TKvCommodore64CommonEngine::UnpackFile(TKvC64File AFile) {
  const TKvC64FileKind& k = KindOf(AFile);
  if (!k.Unpack) return;
  if (FBuffer.empty()) k.Unpack(FData, FBuffer);
  const TKvBytes LUnpacked(FBuffer);
  const TKvC64Layout& r = *k.Parts;
  if (r.Background != kNo) FBackground = LUnpacked.U8(r.Background);
  FBitmap = LUnpacked.Sub(r.Bitmap, kBitmapSize);
  FScreen = LUnpacked.Sub(r.Screen, kCellCount);
  if (r.Color != kNo) FColor = LUnpacked.Sub(r.Color, kCellCount);
}

// ---------------------------------------------------------------------------
// Character-set pictures.

const TKvSourceFormat TKvCommodore64Lp3Engine::Format{
    .Platform = "Commodore 64", .Width = 160, .Height = 400, .Bits = 4, .Kind = " Logo-Painter", .PixelAspect = pa2_1};

TKvCommodore64Lp3Engine::TKvCommodore64Lp3Engine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  if (!Match(ASource)) RaiseInternalError();
}

TKvMatchFlags TKvCommodore64Lp3Engine::Match(TKvLoadSource& ASource) {
  const int64_t LSize = ASource.GetBytes().Size();
  if ((LSize != 4098 && LSize != 4174) || ASource.GetBytes().Le16(0) != 0x1800) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".lp3", ".gfx"});
}

std::unique_ptr<TKvBitmap> TKvCommodore64Lp3Engine::Decode() {
  BuildPalette();
  int LColors[4] = {0, 10, 2, 1};
  if (FData.Size() == 4174) {
    LColors[0] = FData.U8(2045) & 15;
    LColors[3] = FData.U8(2046) & 7;
    LColors[1] = FData.U8(2047) & 15;
    LColors[2] = FData.U8(2048) & 15;
  }
  const TKvBytes LCodes = FData.Sub(2, 2000);
  const TKvBytes LCharset = FData.Sub(2050, 2048);
  auto LBitmap = std::make_unique<TKvBitmap4>(160, 400, Palette.get());
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 160; ++x) {
      const uint8_t LCode = LCodes.U8((y / 8) * 40 + x / 4);
      const uint8_t LPattern = LCharset.U8(LCode * 8 + y % 8);
      LBitmap->SetPixel(x, y, LColors[(LPattern >> (6 - 2 * (x % 4))) & 3]);
    }
  return LBitmap;
}

// ---------------------------------------------------------------------------

const std::vector<const TKvSourceEngineClass*>& Commodore64SourceEngineClasses() {
  return SourceEngineClassesOf<TKvCommodore64HiResBWEngine, TKvCommodore64LoResEngine, TKvCommodore64LoResPmgEngine,
                               TKvCommodore64LoResAmiEngine, TKvCommodore64LoResGgEngine, TKvCommodore64HiResEngine,
                               TKvCommodore64HiResJJEngine, TKvCommodore64HiResGigascreenEngine,
                               TKvCommodore64Lp3Engine>();
}

void InitKvOpenPlatformCommodore64() { RegisterSourceEngines(Commodore64SourceEngineClasses()); }
