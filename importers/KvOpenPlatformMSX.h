// Importers of MSX screen files: what they share (the V9938 palette entry
// and its colours, palette side files with their variants, the companion
// files of VRAM dumps, the acceptance rule of dumps behind a BSAVE header and
// the sprite overlay), and the VRAM dump importers of SCREEN 2 to 8.
//
// An importer keeps pointers into the load source's data and into the
// companion files it fetched; the load source outlives it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/KvSourceEngines.h"

class TKvBitmap;

// Base of the MSX screen importers.
class TKvBaseMSXEngine : public TKvSourceEngine {
public:
  explicit TKvBaseMSXEngine(TKvLoadSource& ASource);

  // Palette entries of the mode: 16 (4 in SCREEN 6).
  virtual int GetPaletteColorCount() const { return 16; }
  // The palette of the side file whose number variant AIndex names.
  void GetVariantPalette(int AIndex, TKvPalette256& APalette) override;

  // ACount two-byte entries (byte 0: 0RRR0BBB, byte 1: 00000GGG) that are
  // well formed and not all black.
  static bool IsValidMSXPalette(const TKvBytes& AEntries, int ACount);
  // The sRGB byte of a 3-bit level under the palette type: the V9958 scale
  // for ptMSX9958, the 8-level table otherwise.
  static uint8_t LevelToByte(int ALevel, TKvPaletteType AType);
  // APalette := ACount entries decoded under AType.
  static void FillMSXPalette(TKvPalette256& APalette, const TKvBytes& AEntries, int ACount, TKvPaletteType AType);

  // The palette side file AExt of the picture, with its variants when it
  // holds eight palettes.
  void LoadSidePalette(const std::string& AExt, int ACount);
  // The side palette chosen by VariantName, else the default MSX2 (or
  // SCREEN 6) palette.
  void SetupSidePalette(int ACount);
  void ApplyMSXPalette(const TKvBytes& AEntries, int ACount);
  // PaletteType := ptMSX9938, offering the V9938 and V9958 levels.
  void SetMSXPaletteTypes();

  // Default palettes as palette entries.
  static const uint8_t MSX2DefaultPalette[32];
  static const uint8_t Screen6DefaultPalette[8];

protected:
  // The companion with the picture's name and another extension.
  const TKvLoadSourceRec* GetCompanion(const std::string& AExt);
  // The side palette block VariantName selects; "Internal error" for a name
  // that is not in the list.
  TKvBytes SelectedSidePalette() const;

  TKvBytes SidePalette;             // the palette side file, or nothing
  std::vector<int> VariantNumbers;  // side-file palette number of each variant
};

// Where a screen mode keeps its tables in video memory: the sprites' (their
// line colours 512 bytes before the attributes from SCREEN 4 on) and, for a
// bitmap screen, the palette's (-1 for the pattern screens, whose palette
// block is any memory on an MSX1).
struct TKvMSXScreenTables {
  int Mode;  // the sprite rules of SCREEN Mode
  int SpriteAttributes;
  int SpritePatterns;
  int Palette;
};

// A VRAM dump behind a 7-byte BSAVE header.
class TKvSCEngine : public TKvBaseMSXEngine {
public:
  explicit TKvSCEngine(TKvLoadSource& ASource);

  // The acceptance rule: an own extension needs AMinSize bytes and 0xFE
  // first, or, for a dump of part of a bitmap screen, APartSize bytes (one
  // row) and a BSAVE header from address 0 that the file holds; any other
  // name needs one of the exact sizes and a BSAVE header of load and start
  // address 0.
  static TKvMatchFlags MatchDump(TKvLoadSource& ASource, std::initializer_list<const char*> AExts,
                                 std::initializer_list<int32_t> ASizes, int32_t AMinSize, int32_t APartSize = 0);
  // A bitmap screen's dump without the header, as tools other than BASIC
  // write it, under one of AExts but ".pic": whole rows of ARowBytes, at
  // most AMaxRows, perhaps with a palette of 15 or 16 entries after them,
  // the memory of one of the headed sizes ASizes, or all the memory below
  // the palette table at APaletteTable. A first byte of the header's marker
  // is taken for the header.
  static TKvMatchFlags MatchBareDump(TKvLoadSource& ASource, std::initializer_list<const char*> AExts,
                                     std::initializer_list<int32_t> ASizes, int ARowBytes, int AMaxRows,
                                     int32_t APaletteTable);

  // First source that applies: side palette, RGB palette file, the dump's
  // own palette at AOffset, the MSX2 default (AMSX2), the MSX1 colours.
  void SetupScreenPalette(int AOffset, bool AMSX2, int ACount);
  // The palette of a bitmap screen's dump at AOffset, when there is one:
  // ACount entries, with the bits the palette registers ignore masked, or,
  // right at the end of the data, the 15 entries of colours 1 to 15 that
  // some tools write after a part of the screen. False when the bytes there
  // are no palette.
  bool ApplyDumpPalette(int AOffset, int ACount);
  // The entries of that shorter palette.
  static constexpr int ShortPaletteCount = 15;
  void FindSecondPageByExt(const std::string& AExt, int32_t AMinSize);
  // The size of a second page that holds every row of this dump.
  int32_t SecondPageSize() const;
  // PIC0.EXT pairs with PIC1.EXT of exactly ASize bytes.
  void FindSecondPageByName(int32_t ASize);
  void FindRgbPaletteFile();
  // Looks for the sprites of the mode whose tables ATables gives: the dump
  // has sprite tables when it holds them (HasSpriteTables), and sprites to
  // draw (HasSprites) when the tables are plausible too: they lie in the
  // part of video memory its header says it holds, the palette table holds
  // no pixels, and the sprites shown on the picture's rows are not one
  // record repeated and set no colour bit the video chip leaves unused.
  void FindSprites(const TKvMSXScreenTables& ATables);
  // Overlays the sprites FindSprites found.
  void DrawSprites(TKvBitmap& ABitmap);

  // The fixed SCREEN 8 sprite colours as (R, G, B) levels.
  static const uint8_t Screen8SpriteLevels[16][3];

  TKvBytes Data;  // the dump after its header
  int32_t DataSize = 0;
  // A bitmap screen's whole rows in the dump, at most the screen's, and the
  // bytes of one.
  int Rows = 0;
  int RowBytes = 0;
  TKvBytes SecondPage;  // the second page's dump, or nothing
  TKvBytes RgbPalette;  // the levels of an RGB palette file, or nothing
  // The dump reaches its sprite tables, under its own extension.
  bool HasSpriteTables = false;
  // And they hold sprites, which are drawn.
  bool HasSprites = false;

protected:
  // Data and DataSize; ANeeded: the bytes the decoder reads (the constructor
  // refuses a shorter file).
  void SetUpDump(int32_t ANeeded);
  // Data, DataSize and Rows of a bitmap screen of AMaxRows rows of ARowBytes:
  // a dump saved from a part of the screen holds fewer, as many as its
  // header gives when it holds fewer than AWholeRows (the rows its size
  // alone is known by). The constructor refuses a dump without one row.
  void SetUpRows(int ARowBytes, int AMaxRows, int AWholeRows);
  // The palette block: at AFullOffset in a dump of the whole screen, right
  // after the last row in a shorter one.
  int PaletteOffset(int AFullOffset) const;
  // Width, Height (doubled with a second page), Bits, PixelAspect and
  // "<AMachine> WxHxB screen N[ interlaced] image".
  void Describe(const char* AMachine, int AWidth, int AHeight, int ABits, const char* AMode, TKvPixelAspect AAspect,
                TKvPixelAspect AInterlacedAspect);
  // The dump row (or second-page row) shown as picture row ARow.
  std::span<const uint8_t> PictureRow(int ARow, int ARowBytes) const;

private:
  // Whether the sprite tables of FTables hold sprites rather than pixels or
  // other bytes: see FindSprites.
  bool SpriteTablesPlausible() const;

  int FMaxRows = 0;
  int32_t FHeaderSize = 0;  // BsaveHeaderSize, or 0 for a dump without it
  TKvMSXScreenTables FTables{};
};

// SCREEN 2 and 4: 256x192 patterns with a colour byte per pattern line.
class TKvBaseSC24Engine : public TKvSCEngine {
public:
  using TKvSCEngine::TKvSCEngine;
  std::unique_ptr<TKvBitmap> Decode() override;
  void DecodePatterns(TKvBitmap& ABitmap);
  bool IsScreen4 = false;
  bool IsMSX2 = false;
};

struct TKvSC2Engine : TKvSourceEngineOf<TKvSC2Engine, TKvBaseSC24Engine> {
  explicit TKvSC2Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
};

struct TKvSC3Engine : TKvSourceEngineOf<TKvSC3Engine, TKvSCEngine> {
  explicit TKvSC3Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
  bool IsMSX2 = false;
};

struct TKvSC4Engine : TKvSourceEngineOf<TKvSC4Engine, TKvBaseSC24Engine> {
  explicit TKvSC4Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
};

// The bitmap screens: 212 rows (424 with a second page).
struct TKvSC5Engine : TKvSourceEngineOf<TKvSC5Engine, TKvSCEngine> {
  explicit TKvSC5Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvSC6Engine : TKvSourceEngineOf<TKvSC6Engine, TKvSCEngine> {
  explicit TKvSC6Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  int GetPaletteColorCount() const override { return 4; }
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvSC7Engine : TKvSourceEngineOf<TKvSC7Engine, TKvSCEngine> {
  explicit TKvSC7Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvSC8Engine : TKvSourceEngineOf<TKvSC8Engine, TKvSCEngine> {
  explicit TKvSC8Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ---------------------------------------------------------------------------
// SCREEN 5 to 8 pictures with a size header, run-length and packed files,
// 1-bit pictures and publisher pages; the SCREEN 10 to 12 (YJK) pictures.

// The run-length stream of the .srN files: 00 n v gives n copies of v (n = 0:
// 256), b v with b = 01..0F gives b copies of v, any other byte is itself.
class TKvMSXRunReader {
public:
  explicit TKvMSXRunReader(const TKvBytes& AData) : FData(AData) {}
  // The next byte; false at the end of the data.
  bool NextByte(uint8_t& AByte);

private:
  TKvDataReader FData;
  int FCount = 0;
  uint8_t FValue = 0;
};

// The zero-mask packing of .cmp pictures: groups of 64 bytes, each a control
// byte telling which of 8 mask bytes follow, each mask bit a data byte or 0.
class TKvZeroMaskReader {
public:
  explicit TKvZeroMaskReader(const TKvBytes& AData) : FData(AData) {}
  // False when the data ends before the byte.
  bool NextByte(uint8_t& AByte);
  int64_t GetLeft() const { return FData.GetRemaining(); }

private:
  bool Refill();
  TKvDataReader FData;
  uint8_t FMasks[8] = {};
  int FBit = 64;  // bits of the group used; 64: the next request refills
};

// Unpacks a .cmp picture: AWidth bytes per row, AHeight rows, the first
// APlainRows as they stand and the others XOR-ed with the row above. ATarget
// (nullptr: only checks) receives AWidth * AHeight bytes. True when all were
// produced and no data byte is left over.
bool UnpackCMP(const TKvBytes& AData, int AWidth, int AHeight, int APlainRows, uint8_t* ATarget);

// A picture with a 4-byte width/height header.
class TKvGLEngine : public TKvBaseMSXEngine {
public:
  explicit TKvGLEngine(TKvLoadSource& ASource);
  // File size > 4, CheckGlHeader, and the size AFileSize(w, h) gives.
  static TKvMatchFlags MatchGl(TKvLoadSource& ASource, std::initializer_list<const char*> AExts, int ABits);
  std::unique_ptr<TKvBitmap> Decode4Bit();
  std::unique_ptr<TKvBitmap> Decode2Bit();

  TKvBytes Data;  // the pixels after the header

protected:
  // Width, Height, Bits and Data from the header; ABits decides the size the
  // file must have. ASide: the palette side file (nullptr: none).
  void SetUp(int ABits, int AShownBits, const char* AMode, TKvPixelAspect AAspect, const char* ASide, int ASideCount,
             const char* AMachine = "MSX2");
};

struct TKvGL5Engine : TKvSourceEngineOf<TKvGL5Engine, TKvGLEngine> {
  explicit TKvGL5Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvGL7Engine : TKvSourceEngineOf<TKvGL7Engine, TKvGLEngine> {
  explicit TKvGL7Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvGL8Engine : TKvSourceEngineOf<TKvGL8Engine, TKvGLEngine> {
  explicit TKvGL8Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvGLAEngine : TKvSourceEngineOf<TKvGLAEngine, TKvGLEngine> {
  explicit TKvGLAEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvGLCEngine : TKvSourceEngineOf<TKvGLCEngine, TKvGLEngine> {
  explicit TKvGLCEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvGL6Engine : TKvSourceEngineOf<TKvGL6Engine, TKvGLEngine> {
  explicit TKvGL6Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  int GetPaletteColorCount() const override { return 4; }
  std::unique_ptr<TKvBitmap> Decode() override;
};

// A run-length picture behind a 7-byte header beginning with 0xFD.
class TKvSREngine : public TKvBaseMSXEngine {
public:
  explicit TKvSREngine(TKvLoadSource& ASource);
  static TKvMatchFlags MatchSr(TKvLoadSource& ASource, const char* AExt);
  std::unique_ptr<TKvBitmap> DecodeRun4Bit();
  std::unique_ptr<TKvBitmap> DecodeRun8Bit();

  TKvBytes Data;  // the runs after the header

protected:
  void SetUp(int AWidth, int ABits, const char* AMode, TKvPixelAspect AAspect, const char* ASide);
};

struct TKvSR5Engine : TKvSourceEngineOf<TKvSR5Engine, TKvSREngine> {
  explicit TKvSR5Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvSR7Engine : TKvSourceEngineOf<TKvSR7Engine, TKvSREngine> {
  explicit TKvSR7Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvSR8Engine : TKvSourceEngineOf<TKvSR8Engine, TKvSREngine> {
  explicit TKvSR8Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// A packed SCREEN 5 picture.
struct TKvCMPEngine : TKvSourceEngineOf<TKvCMPEngine, TKvBaseMSXEngine> {
  explicit TKvCMPEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  // The packed data unpacks to exactly the picture's bytes.
  static bool CheckData(const TKvBytes& AFile);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// A 1-bit picture with a size header, 2 bits per pixel of which the low one
// is shown.
struct TKvSTPEngine : TKvSourceEngineOf<TKvSTPEngine, TKvBaseMSXEngine> {
  explicit TKvSTPEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// A run-length 512x704 publisher page.
struct TKvPCTEngine : TKvSourceEngineOf<TKvPCTEngine, TKvBaseMSXEngine> {
  static const TKvSourceFormat Format;
  explicit TKvPCTEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The YJK VRAM dumps: SCREEN 10/11 (YJK with palette pixels) and SCREEN 12.
struct TKvSCAEngine : TKvSourceEngineOf<TKvSCAEngine, TKvSCEngine> {
  explicit TKvSCAEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvSCCEngine : TKvSourceEngineOf<TKvSCCEngine, TKvSCEngine> {
  explicit TKvSCCEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// ".g9b" pictures of the V9990 modes, raw or in LZ77 blocks.
struct TKvG9BEngine : TKvSourceEngineOf<TKvG9BEngine> {
  explicit TKvG9BEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

  // The raw size of the picture: rows of the mode's length (YJK and YUV
  // rows hold whole groups of 4 bytes).
  int64_t UnpackedSize() const;
  // The compressed data into Unpacked (zero-filled, UnpackedSize bytes); what
  // damaged data does not reach stays 0.
  void Unpack();
  // One block from AInput (at most AInputSize bytes) into AOutput from
  // AOutPos on; AUsed: the input bytes read. False when the block fails: its
  // input or the output runs out, or a match reaches before the block.
  static bool UnpackBlock(const TKvBytes& AInput, uint8_t* AOutput, int64_t AOutputSize, int64_t& AOutPos,
                          int64_t& AUsed);
  void LoadPalette(int ACount);

  TKvBytes Header;
  TKvBytes PaletteData;
  TKvBytes Data;  // the data after the palette; the unpacked data once unpacked
  std::vector<uint8_t> Unpacked;
  bool IsUnpacked = false;
};

// The importer classes of this unit in registration order.
const std::vector<const TKvSourceEngineClass*>& MSXSourceEngineClasses();
// Unit start-up: registers the classes above, in order.
void InitKvOpenPlatformMSX();
