/*
 * Writes TI-99 picture files, each a TIFILES header followed by data padded to whole sectors. The
 * TMS9918A and F18A engines create their pattern, colour and palette tables as streams up front
 * (colour and palette tables as sub-streams of the pattern file, named with the letters P, C and
 * M) and convert straight into them through screens that map pixels to table bits or nibbles. The
 * V9938 engines first convert to a preview bitmap, then run-length write it into a G6 or G7 file,
 * plus a "yapp" copy unless interlaced. ConvertTiTables keeps the result palette and pads every TI
 * stream once the conversion ends.
 */
#include "platforms/KvSavePlatformTI99.h"

#include <cstring>

#include "core/KvClock.h"
#include "core/KvDestProgress.h"
#include "core/KvErrors.h"
#include "core/KvFlicker.h"
#include "platforms/KvPlatformMSX.h"
#include "platforms/KvPlatformTI99.h"
#include "rtl/KvSysUtils.h"
#include "rtl/KvUtf8.h"
#include "shell/noxShellBaseExtension.h"
#include "shell/noxSwap.h"

namespace {

// High byte first.
void PutBE16(uint8_t* AP, uint16_t AValue) {
  AP[0] = static_cast<uint8_t>(AValue >> 8);
  AP[1] = static_cast<uint8_t>(AValue);
}

}  // namespace

// ---------------------------------------------------------------------------
// TIFILES header

void InitTiFilesHeader(TKvTiFilesHeader& AHeader) {
  // Every field starts at zero, so a program header keeps RecordsPerSector at 0.
  std::memset(&AHeader, 0, sizeof AHeader);
  AHeader.MagicLength = 7;
  std::memcpy(AHeader.Magic, "TIFILES", 7);
  AHeader.ExtendedFlags[0] = 0xFF;
  AHeader.ExtendedFlags[1] = 0xFF;
  const TKvDateTime t = KvClockNow();
  // The year fits in 7 bits: 2024 is stored as 24, 1999 as 99.
  const int LYear7 = t.Year >= 2000 ? t.Year - 2000 : t.Year - 1900;
  // Hours in bits 11-15, minutes in 5-10, seconds halved in 0-4: 13:45:31 packs to (13 << 11) |
  // (45 << 5) | 15 = 0x6DAF.
  PutBE16(AHeader.CreationTime,
          static_cast<uint16_t>(((t.Hour & 31) << 11) | ((t.Minute & 63) << 5) | ((t.Second >> 1) & 31)));
  // Year in bits 9-15, month in 5-8, day in 0-4.
  PutBE16(AHeader.CreationDate, static_cast<uint16_t>(((LYear7 & 127) << 9) | ((t.Month & 15) << 5) | (t.Day & 31)));
}

void InitTiFilesProgramHeader(TKvTiFilesHeader& AHeader, uint32_t ADataSize) {
  InitTiFilesHeader(AHeader);
  // A program header sets no record fields, so SetTiFilesDataSize writes no record count for it.
  AHeader.Flags = 1;
  SetTiFilesDataSize(AHeader, ADataSize);
}

void InitTiFilesDataHeader(TKvTiFilesHeader& AHeader, uint32_t ADataSize) {
  InitTiFilesHeader(AHeader);
  AHeader.Flags = 0;
  // Two records of half a sector each.
  AHeader.RecordsPerSector = 2;
  AHeader.RecordLength = TiSectorSize / 2;
  SetTiFilesDataSize(AHeader, ADataSize);
}

void SetTiFilesDataSize(TKvTiFilesHeader& AHeader, uint32_t ADataSize) {
  // Sectors of 256 bytes rounded up: 6144 bytes take 24 sectors, 6145 take 25; the count is cut to
  // 16 bits.
  const uint16_t LSectors = static_cast<uint16_t>((ADataSize + 255) / 256);
  // The big-endian word, as the machine stores it.
  const uint16_t LStored = Swap16(LSectors);
  AHeader.SectorCount[0] = static_cast<uint8_t>(LStored);
  AHeader.SectorCount[1] = static_cast<uint8_t>(LStored >> 8);
  // The bytes used in the last sector, 0 when it is full: 6144 gives 0, 6145 gives 1.
  AHeader.EofOffset = static_cast<uint8_t>(ADataSize % 256);
  // Only record-based headers get a record count, in 128-byte records rounded up (6144 bytes give
  // 48), stored low byte first.
  if (AHeader.RecordsPerSector > 0) {
    const uint32_t LRecords = (ADataSize + 127) / 128;
    AHeader.RecordCount[0] = static_cast<uint8_t>(LRecords);
    AHeader.RecordCount[1] = static_cast<uint8_t>(LRecords >> 8);
  }
}

// The length never changes: control bytes, non-ASCII bytes and dots each become '_', so "a.b"
// becomes "a_b".
std::string MakeTiFileName(const std::string& AName) {
  std::string r = AName;
  for (char& c : r) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 32 || b >= 128 || c == '.') c = '_';
  }
  return r;
}

void SetTiFilesName(TKvTiFilesHeader& AHeader, const std::string& AName) {
  std::memset(AHeader.FileName, ' ', sizeof AHeader.FileName);
  const std::string LName = MakeTiFileName(AName);
  // The field is space-filled first, so a short name keeps trailing spaces; a longer one keeps its
  // first 10 characters.
  std::memcpy(AHeader.FileName, LName.data(), LName.size() < 10 ? LName.size() : 10);
}

std::string TiAnsiName(const std::string& AName) {
  std::string r;
  for (size_t i = 0; i < AName.size();) {
    char32_t c = 0;
    // Each character NextUtf8 reads is kept if ASCII; a non-ASCII or unreadable one becomes one
    // '_'.
    r += NextUtf8(AName, i, c) && c < 0x80 ? static_cast<char>(c) : '_';
  }
  return r;
}

// ---------------------------------------------------------------------------
// Streams

const char TiPCMLetters[3] = {'P', 'C', 'M'};

TKvTiStream::TKvTiStream(const std::string& AExtension, int ASize, uint8_t AFill, bool AProgram)
    : TKvStream(AExtension) {
  // A negative size counts as zero.
  const int LSize = ASize > 0 ? ASize : 0;
  SetSize(TiFilesHeaderSize + LSize);
  // Only the data part is filled with AFill; the header is initialised next.
  if (LSize > 0) std::memset(GetData(), AFill, static_cast<size_t>(LSize));
  if (AProgram)
    InitTiFilesProgramHeader(*GetHeader(), static_cast<uint32_t>(LSize));
  else
    InitTiFilesDataHeader(*GetHeader(), static_cast<uint32_t>(LSize));
  // Later writes go to the data part, just past the header.
  SetPosition(TiFilesHeaderSize);
}

void TKvTiStream::PadToSector() {
  const int64_t D = GetDataSize();
  // Rounds the data part up to whole sectors; an empty one stays empty. Only the size changes: the
  // header keeps the sizes set before, so callers set the header from the real length first.
  const int64_t P = (D + TiSectorSize - 1) / TiSectorSize * TiSectorSize;
  if (P != D) SetSize(TiFilesHeaderSize + P);
}

void TKvTiStream::StoreFileName(const std::string& AFileName) {
  SetTiFilesName(*GetHeader(), TiAnsiName(AFileName));
}

TKvTiPCMStream::TKvTiPCMStream(uint8_t AIndex, int ASize, uint8_t AFill)
    : TKvTiStream(std::string("TIA") + TiPCMLetters[AIndex], ASize, AFill, true), Index(AIndex) {}

void TKvTiPCMStream::StoreFileName(const std::string& AFileName) {
  std::string LBase = MakeTiFileName(TiAnsiName(ChangeFileExt(AFileName, "")));
  const char L = TiPCMLetters[Index];
  // A base that already ends in "_P" gets its last letter swapped, so "PIC_P" becomes "PIC_C" for
  // the colour table.
  if (LBase.size() >= 2 && LBase[LBase.size() - 2] == '_' && LBase.back() == 'P') {
    LBase.back() = L;
  } else {
    // Otherwise the base is cut to 8 characters and "_" plus the letter appended, so "MYPICTURE1"
    // becomes "MYPICTUR_P", at most 10 characters in all.
    if (LBase.size() > 8) LBase.resize(8);
    LBase += '_';
    LBase += L;
  }
  SetTiFilesName(*GetHeader(), LBase);
}

void TKvTiGStream::StoreFileName(const std::string& AFileName) {
  // Only the extension is dropped; SetTiFilesName cuts the rest to 10 characters.
  SetTiFilesName(*GetHeader(), TiAnsiName(ChangeFileExt(AFileName, "")));
}

void TKvTiGStream::SetFormatByte(uint8_t AValue) {
  // The format byte is data byte 1; a stream with fewer than two data bytes is left as it is.
  if (GetDataSize() > 1) GetData()[1] = AValue;
}

// ---------------------------------------------------------------------------
// Screens

int TKvTiBWScreen::GetPixel(int X, int Y) {
  X = MX(X);
  // The leftmost pixel is bit 7; the bit is inverted, so a clear bit reads as 1.
  return ((Data[TiTableOffset(X >> 3, Y)] >> (7 - (X & 7))) & 1) ^ 1;
}

void TKvTiBWScreen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  uint8_t& b = Data[TiTableOffset(X >> 3, Y)];
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (X & 7));
  // Nonzero clears the bit and zero sets it, the inverse of TKvTiColorScreen.
  b = AColor != 0 ? (b & static_cast<uint8_t>(~mask)) : (b | mask);
}

int TKvTiColorScreen::GetPixel(int X, int Y) {
  X = MX(X);
  return (Data[TiTableOffset(X >> 3, Y)] >> (7 - (X & 7))) & 1;
}

void TKvTiColorScreen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  uint8_t& b = Data[TiTableOffset(X >> 3, Y)];
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (X & 7));
  b = AColor != 0 ? (b | mask) : (b & static_cast<uint8_t>(~mask));
}

int TKvTiColorScreen::GetAttr(int CellX, int CellY) {
  // Mirroring works on cells: with 32 cells across, cell 0 maps to cell 31.
  return Colors[TiTableOffset(MirrorX ? 31 - CellX : CellX, CellY)];
}

void TKvTiColorScreen::SetAttr(int CellX, int CellY, int AAttr) {
  Colors[TiTableOffset(MirrorX ? 31 - CellX : CellX, CellY)] = static_cast<uint8_t>(AAttr);
}

namespace {

void PutNibble(uint8_t* AData, int X, int Y, int ACode) {
  // Two pixels per byte: even X in the high nibble, odd X in the low one, so X = 5 goes to the low
  // nibble of byte column 2. The code is cut to 4 bits.
  uint8_t& b = AData[TiTableOffset(X >> 1, Y)];
  const auto v = static_cast<uint8_t>(ACode & 15);
  b = (X & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

}  // namespace

// Colour index 0 is stored as code 1, so indexes 0..14 become codes 1..15.
void TKvTi9918A64Screen::SetPixel(int X, int Y, int AColor) { PutNibble(Data, MX(X), Y, AColor + 1); }

void TKvTi9918A6448GigaScreen::SetPixel(int X, int Y, int AColor) {
  X = MX(X);
  // A mixture index is split over the two frames: index 17 writes code 17 / 15 + 1 = 2 to the
  // first frame and 17 % 15 + 1 = 3 to the second.
  PutNibble(Data, X, Y, AColor / 15 + 1);
  PutNibble(Data2, X, Y, AColor % 15 + 1);
}

TKvCellPaletteList* TKvTi9918AImage::CreatePaletteList() {
  // Both lists share FPalette; GrayMode only picks which candidates are built from it.
  if (GrayMode) return new TKvTiGrayPaletteList(*FPalette);
  return new TKvTiColorPaletteList(*FPalette);
}

// ---------------------------------------------------------------------------
// Options and panels

TKvTi9918AEngineOptions::TKvTi9918AEngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetPaletteType(ptTI99Convert9918);
  SetPaletteMode(pmColor);
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
  SetErrorDiffusion(90);
}

void TKvTi9918AEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  TKvPalette256& result = *GetPalette();
  result.Clear();
  // Black and white builds its own palette; the gray checkbox takes the colour palette, grays it
  // and drops entry 0; otherwise the mode's palette is used, dropping entry 0 only in colour mode.
  if (PaletteMode == pmBlackWhite) {
    BuildTI99Palette(result, PaletteType, pmBlackWhite);
  } else if (UseAsGrayPalette) {
    BuildTI99Palette(result, PaletteType, pmColor);
    result.MakeGray();
    result.Delete(0);
  } else {
    BuildTI99Palette(result, PaletteType, PaletteMode);
    if (PaletteMode == pmColor) result.Delete(0);
  }
}

TKvTi9918A64EngineOptions::TKvTi9918A64EngineOptions() {
  SetPixelAspect(pa4p552_1);
  SetDitherMethod(dmFloydSteinberg);
}

TKvTi9918A6448EngineOptions::TKvTi9918A6448EngineOptions() { SetDitherMethod(dmNone); }

void TKvTi9918A6448GigaEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  TKvPalette256 base;
  BuildTI99Palette(base, PaletteType, PaletteMode);
  if (PaletteMode == pmColor) base.Delete(0);
  // The result palette holds the mixtures of the 15 base colours, up to MaxFlickering.
  GetPalette()->FillMixtures(&base, MaxFlickering, 15);
}

namespace {

// The TMS9918A palette kinds of the panels.
void AddTI99PaletteTypes(TKvDestEngineUIEx& APanel) {
  const int types = APanel.AddCustomPaletteComboBox();
  // The three TMS9918A palette kinds offered by both TMS9918A panels.
  for (int t : {ptTI99MSX, ptTI99Adam, ptTI99Convert9918}) APanel.AddSectionItem(types, t);
}

// Item 0 of the mode list disables both block limits, whichever mode it is.
void DisableBlockLimitsOnFirstMode(TKvDestEngineUIEx& APanel) {
  APanel.AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
  APanel.AddRelated(pcModeCombo, 0, pcLimitBoundaryCheckBox, true);
}

}  // namespace

TKvTi9918AEngineUI::TKvTi9918AEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddTI99PaletteTypes(*this);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDestPalette(15, 1, true);
  AddGrayPaletteCheckBox();
  AddDitheringSection(true);
  DisableBlockLimitsOnFirstMode(*this);
}

TKvTi9918A6448GigaEngineUI::TKvTi9918A6448GigaEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddTI99PaletteTypes(*this);
  AddPaletteModeSection(PaletteModes(pmGray, pmColor));
  AddDestPalette(15, 15, true);
  AddMaxFlickeringSection();
  AddDitheringSection(true);
  DisableBlockLimitsOnFirstMode(*this);
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// Keeps a copy of the options' result palette and puts it back when the
// conversion ends, so the panel keeps showing its own palette.
class TKvTiPaletteKeeper {
public:
  explicit TKvTiPaletteKeeper(TKvDestEngineOptions& AOptions) : FOptions(AOptions) {
    // The saved copy is taken at construction, before the conversion rebuilds the palette.
    FSaved.Assign(AOptions.GetPalette());
  }
  ~TKvTiPaletteKeeper() {
    // A destructor must not let an exception escape, so a failed restore is dropped.
    try {
      FOptions.GetPalette()->Assign(&FSaved);
    } catch (...) {
    }
  }

private:
  TKvDestEngineOptions& FOptions;
  TKvPalette256 FSaved;
};

// A new table stream of the list (AParent nil) or a sub-stream of AParent.
TKvTiPCMStream* AddTable(TKvStreamList& AList, TKvTiStream* AParent, uint8_t AIndex, int ASize, uint8_t AFill) {
  // The returned pointer stays valid while the list or the parent owns the stream.
  auto s = std::make_unique<TKvTiPCMStream>(AIndex, ASize, AFill);
  TKvTiPCMStream* r = s.get();
  if (AParent)
    AParent->AddSubStream(std::move(s));
  else
    AList.Add(std::move(s));
  return r;
}

// Every TI stream of the list and its sub-streams padded to whole sectors.
void PadTiStreams(TKvStreamList& AList) {
  // Only the list's streams and their direct sub-streams are padded; streams of other kinds are
  // skipped.
  for (int i = 0; i < AList.GetCount(); ++i) {
    TKvStream* s = AList.GetStream(i);
    if (auto* t = dynamic_cast<TKvTiStream*>(s)) t->PadToSector();
    for (int j = 0; j < s->GetSubStreamCount(); ++j)
      if (auto* t = dynamic_cast<TKvTiStream*>(s->GetSubStream(j))) t->PadToSector();
  }
}

// The 15 colours of codes 1..15 (index i = code i + 1) as the options'
// fixed palette.
TKvPalette256& BuildTI99FixedPalette(TKvDestEngineOptions& AOptions) {
  // Rebuilt on every call in the options' own fixed palette; the reference returned points into
  // the options.
  TKvPalette256& fixed = *AOptions.GetFixedPalette();
  BuildTI99Palette(fixed, AOptions.PaletteType, pmColor);
  fixed.Delete(0);
  return fixed;
}

// AConvert() with the options' result palette kept, then the files padded.
template <class TConvert>
std::unique_ptr<TKvBitmap> ConvertTiTables(TKvConvertArgs& AArgs, TConvert AConvert) {
  std::unique_ptr<TKvBitmap> result;
  {
    TKvTiPaletteKeeper keeper(AArgs.Options);
    result = AConvert();
  }
  // Padding comes after AConvert, once the screens built on the streams' data are gone.
  PadTiStreams(*AArgs.Streams);
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvTi9918AEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor));
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // The pattern table is always written, zero-filled; the colour table is added as its sub-stream
  // only outside black and white.
  TKvTiPCMStream* patterns = AddTable(*AArgs.Streams, nullptr, 0, 6144, 0);
  TKvTiPCMStream* colors = mode != pmBlackWhite ? AddTable(*AArgs.Streams, patterns, 1, 6144, 0) : nullptr;
  return ConvertTiTables(AArgs, [&]() -> std::unique_ptr<TKvBitmap> {
    TKvPalette256& palette = *options.GetPalette();
    if (mode == pmBlackWhite) {
      BuildTI99Palette(palette, options.PaletteType, pmBlackWhite);
      // The black and white screen writes inverted bits into the pattern table only.
      TKvTiBWScreen screen(patterns->GetData());
      TKvImage image(AArgs.Bitmap);
      return image.ConvertBW(AArgs.Abort, options, &screen, &palette, 0, 1);
    }
    // Gray and colour both start from the full colour palette.
    BuildTI99Palette(palette, options.PaletteType, pmColor);
    if (options.UseAsGrayPalette) palette.MakeGray();
    TKvTiColorScreen screen(patterns->GetData(), colors->GetData());
    TKvTi9918AImage image(8, 1, AArgs.Bitmap);
    // Gray without the checkbox turns the flag on and has the image use the gray candidate list.
    if (mode == pmGray && !options.UseAsGrayPalette) {
      options.SetUseAsGrayPalette(true);
      image.GrayMode = true;
    }
    AdjustOnce(image, options);
    image.FitToPaletteGray(palette);
    return image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
  });
}

namespace {

// Shared by the 64 and 6448 engines, converting pixel by pixel into the screen with the fixed
// palette of codes 1..15.
std::unique_ptr<TKvBitmap> ConvertHalfChar(TKvConvertArgs& AArgs, TKvData& AScreen) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = options.PaletteMode;
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256& fixed = BuildTI99FixedPalette(options);
  if (mode != pmBlackWhite) image.FitToPaletteGray(fixed);
  // Indexes 0 and 14 of the fixed palette are codes 1 and 15.
  if (mode == pmBlackWhite) return image.ConvertBW(AArgs.Abort, options, &AScreen, &fixed, 0, 14);
  // Colour, or gray with the checkbox, converts to the fixed palette itself, grayed when the
  // checkbox is on.
  if (mode == pmColor || (mode == pmGray && options.UseAsGrayPalette)) {
    if (options.UseAsGrayPalette) fixed.MakeGray();
    return image.ConvertIndexed(AArgs.Abort, options, &AScreen, fixed, nullptr);
  }
  // Gray without the checkbox converts to the TI gray set, with the fixed palette passed as the
  // second palette.
  if (mode == pmGray) {
    TKvPalette256& result = *options.GetPalette();
    BuildTI99Palette(result, options.PaletteType, pmGray);
    options.SetUseAsGrayPalette(true);
    return image.ConvertIndexed(AArgs.Abort, options, &AScreen, result, &fixed);
  }
  // Any other mode raises.
  RaiseUnsupportedOption();
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvTi9918A64Engine::Convert(TKvConvertArgs& AArgs) {
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // Every pattern byte is prefilled with 0xF0; the screen below writes nibbles into the colour
  // table only.
  TKvTiPCMStream* patterns = AddTable(*AArgs.Streams, nullptr, 0, 6144, 0xF0);
  TKvTiPCMStream* colors = AddTable(*AArgs.Streams, patterns, 1, 6144, 0);
  return ConvertTiTables(AArgs, [&] {
    TKvTi9918A64Screen screen(192, colors->GetData());
    return ConvertHalfChar(AArgs, screen);
  });
}

std::unique_ptr<TKvBitmap> TKvTi9918A6448Engine::Convert(TKvConvertArgs& AArgs) {
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // One 1536-byte table holds the whole picture.
  TKvTiPCMStream* patterns = AddTable(*AArgs.Streams, nullptr, 0, 1536, 0);
  return ConvertTiTables(AArgs, [&] {
    TKvTi9918A6448Screen screen(48, patterns->GetData());
    return ConvertHalfChar(AArgs, screen);
  });
}

std::unique_ptr<TKvBitmap> TKvTi9918A6448GigaEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // Two 1536-byte frames, the second a sub-stream of the first with the letter C.
  TKvTiPCMStream* frame1 = AddTable(*AArgs.Streams, nullptr, 0, 1536, 0);
  TKvTiPCMStream* frame2 = AddTable(*AArgs.Streams, frame1, 1, 1536, 0);
  return ConvertTiTables(AArgs, [&] {
    TKvTi9918A6448GigaScreen screen(frame1->GetData(), frame2->GetData());
    TKvImage image(AArgs.Bitmap);
    AdjustOnce(image, options);
    TKvPalette256& fixed = BuildTI99FixedPalette(options);
    image.FitToPaletteGray(fixed);
    TKvPalette256& mix = *options.GetPalette();
    // Gray mixes the TI gray set and passes the 15 fixed colours as the second palette.
    if (options.PaletteMode == pmGray) {
      options.SetUseAsGrayPalette(true);
      TKvPalette256 grays;
      BuildTI99Palette(grays, options.PaletteType, pmGray);
      mix.FillMixtures(&grays, options.MaxFlickering, 0);
      return ConvertFlicker(image, AArgs.Abort, options, &screen, mix, &fixed);
    }
    // Modes other than gray and colour raise.
    if (options.PaletteMode != pmColor) RaiseUnsupportedOption();
    mix.FillMixtures(&fixed, options.MaxFlickering, 0);
    return ConvertFlicker(image, AArgs.Abort, options, &screen, mix, nullptr);
  });
}

// ---------------------------------------------------------------------------
// F18A

void WriteF18APaletteWords(uint8_t* AWords, const TKvPalette256& APalette, const TKvPaletteRGB& ALevelPalette) {
  // More than 16 colours raises. Each colour becomes one big-endian word of 4-bit level indexes
  // 0RGB: levels 15, 8, 0 give 0x0F80, bytes 0x0F and 0x80.
  if (APalette.Count > 16) RaiseColorCountOutOfRange();
  for (int i = 0; i < APalette.Count; ++i) {
    uint8_t r, g, b;
    ALevelPalette.GetLevelIndexes(APalette.GetStdRGB(i), r, g, b);
    PutBE16(AWords + 2 * i, static_cast<uint16_t>((r << 8) | (g << 4) | b));
  }
}

TKvCellPaletteList* TKvTiF18AImage::CreatePaletteList() {
  // In fixed pair mode the candidate list also gets the fixed palette.
  return new TKvTiColorPaletteListEx(*FPalette, FixedPairMode ? FFixedPalette : nullptr);
}

std::unique_ptr<TKvBitmap> TKvTiF18AImage::CreateResult() {
  // The preview is a 4-bit bitmap over the fixed palette in fixed pair mode, otherwise over the
  // result palette.
  return std::make_unique<TKvBitmap4>(GetWidth(), GetHeight(), FixedPairMode ? FFixedPalette : FPalette);
}

void TKvTiF18AImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY, TKvCellPalette* ACellPalette) {
  // IndexB goes in the high nibble and IndexA in the low one, both shifted by one with CodeOffset:
  // A = 0, B = 3 gives 0x41.
  const int d = CodeOffset ? 1 : 0;
  if (ATarget) ATarget->SetAttr(ACellX, ACellY, ((ACellPalette->IndexB + d) << 4) | (ACellPalette->IndexA + d));
}

namespace {

// Defaults shared by both F18A option classes.
void SetF18ADefaults(TKvDestEngineOptions& AOptions) {
  AOptions.SetPixelAspect(pa1p138_1);
  AOptions.SetPaletteUsage(puBlackAndColors15);
  AOptions.SetPaletteMode(pmColor);
  AOptions.SetLimitErrorInsideBlock(false);
  AOptions.SetLimitErrorAtBlockBoundary(false);
  AOptions.SetDitherMethod(dmJarvisJudiceNinke);
  AOptions.SetErrorDiffusion(90);
}

}  // namespace

TKvTiF18AEngineOptions::TKvTiF18AEngineOptions() { SetF18ADefaults(*this); }

void TKvTiF18AEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // The hardware palette is the 4-bit-per-channel RGB set, not rebuilt while updates are batched.
  HardwarePalette = TKvPaletteRGB::CreateType(ptRGB444, false);
}

TKvTiF18AScanlineEngineOptions::TKvTiF18AScanlineEngineOptions() { SetF18ADefaults(*this); }

TKvTiF18AEngineUI::TKvTiF18AEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteUsageSection(PaletteUsages(puColors15, puBlackAndColors15, puColors16));
  AddPaletteModeSection(PaletteModes(pmGray, pmColor));
  AddDestPalette(16, 1, true);
  AddFilteredFixedPaletteSection(16, 1);
  AddDitheringSection(true);
  DisableBlockLimitsOnFirstMode(*this);
}

bool TKvTiF18AEngineUI::AcceptFixedPalette(const TKvPalette256& APalette) {
  // Only with puBlackAndColors15 must the fixed palette be non-empty and start with black; every
  // other usage accepts any palette.
  if (GetOptions()->PaletteUsage != puBlackAndColors15) return true;
  return APalette.Count > 0 && APalette.GetStdRGB(0) == StdRGBColor(0, 0, 0);
}

TKvTiF18AScanlineEngineUI::TKvTiF18AScanlineEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteUsageSection(PaletteUsages(puColors15, puBlackAndColors15, puColors16));
  // The scanline panel has no palette mode or fixed palette sections, since each row gets its own
  // palette.
  AddDitheringSection(true);
}

namespace {

// The F18A table streams: the patterns, with the colours and the palettes
// (APaletteSize bytes) beside them.
struct TKvF18AStreams {
  TKvTiPCMStream* Patterns;
  TKvTiPCMStream* Colors;
  TKvTiPCMStream* Palettes;
};

TKvF18AStreams AddF18AStreams(std::unique_ptr<TKvStreamList>& AStreams, int APaletteSize) {
  // Replaces any previous list. APaletteSize is 32 (16 words) for one palette, or 6144 for 192
  // cell rows of 32 bytes each.
  AStreams = std::make_unique<TKvStreamList>();
  TKvTiPCMStream* patterns = AddTable(*AStreams, nullptr, 0, 6144, 0);
  TKvTiPCMStream* colors = AddTable(*AStreams, patterns, 1, 6144, 0);
  return {patterns, colors, AddTable(*AStreams, patterns, 2, APaletteSize, 0)};
}

std::unique_ptr<TKvBitmap> ConvertF18ACells(TKvConvertArgs& AArgs, bool AFixedPairs, TKvF18AStreams& AFiles) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvTiColorScreen screen(AFiles.Patterns->GetData(), AFiles.Colors->GetData());
  TKvTiF18AImage image(8, 1, AArgs.Bitmap);
  image.FixedPairMode = AFixedPairs;
  // With puColors15 the cell codes start at 1, in step with the palette words written from word 1.
  image.CodeOffset = options.PaletteUsage == puColors15;
  AdjustOnce(image, options);
  image.FitToPaletteGray(*options.GetPalette());
  return image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
}

// The colours the picture uses after a dither to APalette, sorted by gray
// after the fixed ones; any failure, the abort included, leaves AResult empty.
void CollectDitheredColors(bool* AAbort, TBitmap32& ABitmap, TKvDestEngineOptions& AOptions, TKvPalette& APalette,
                           bool AGray, TKvPalette256& AResult, TKvPalette256& AFixed) {
  // Cleared first, so a failure before collecting also leaves it empty.
  AResult.Clear();
  try {
    TKvImage image(ABitmap);
    image.Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
    if (AGray) image.MakeGray();
    image.DitherToPalette(AAbort, AOptions, APalette, false);
    // Outside gray the fixed colours come first, and SortByGray leaves those AFixed.Count entries
    // in place.
    if (!AGray) AResult.AddColors(&AFixed);
    image.CollectColors(AResult, 0, 0);
    AResult.SortByGray(AFixed.Count);
  } catch (...) {
    AResult.Clear();
  }
}

void QuantizeF18A(bool* AAbort, TBitmap32& ABitmap, TKvDestEngineOptions& AOptions, int ACount, bool AGray,
                  TKvPalette& AAllowed, TKvPalette256& AResult, TKvPalette256& AFixed) {
  TKvImage image(ABitmap);
  image.Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  if (AGray) image.MakeGray();
  TKvQuantization quantization;
  quantization.Quantize(AAbort, image, ACount, AGray, AResult, &AFixed, &AAllowed);
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvTiF18AEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  bool* abort = AArgs.Abort;
  TBitmap32& bitmap = AArgs.Bitmap;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmGray, pmColor));
  const TKvPaletteUsage usage = options.PaletteUsage;
  // Usages beyond puColors16 raise.
  if (usage > puColors16) RaiseUnsupportedOption();
  const int count = usage == puColors15 ? 15 : 16;
  // With 15 colours the words start at byte 2, so word 0 stays zero and words 1..15 match codes
  // 1..15.
  const int wordOffset = usage == puColors15 ? 2 : 0;
  TKvF18AStreams files = AddF18AStreams(AArgs.Streams, 32);
  uint8_t* words = files.Palettes->GetData() + wordOffset;
  // The gray variant of the level palette in gray mode.
  auto levels = TKvPaletteRGB::CreateType(ptRGB444, mode == pmGray);
  TKvPalette256& result = *options.GetPalette();
  TKvPalette256& fixed = *options.GetFixedPalette();
  std::unique_ptr<TKvBitmap> preview;
  if (mode == pmGray) {
    options.SetUseAsGrayPalette(true);
    TKvPalette256& grays = *levels->GrayPalette;
    grays.UpdateCache();
    // No fixed colours and 15 of them: the grays the dither uses, quantized to 15 when there are
    // none or too many.
    if (fixed.Count == 0 && usage == puColors15) {
      CollectDitheredColors(abort, bitmap, options, grays, true, result, fixed);
      if (result.Count == 0 || result.Count > 15) QuantizeF18A(abort, bitmap, options, 15, true, grays, result, fixed);
      preview = ConvertF18ACells(AArgs, false, files);
      WriteF18APaletteWords(words, result, *levels);
    } else if (fixed.Count == 0) {
      result.AssignColors(&grays);
      preview = ConvertF18ACells(AArgs, false, files);
      WriteF18APaletteWords(words, result, *levels);
    } else {
      result.AssignColors(&grays);
      int dark = 0, bright = 0;
      // If the grays can be merged into the fixed colours, the cells are converted in fixed pair
      // mode.
      if (fixed.MergeColors(&result, count, dark, bright)) {
        preview = ConvertF18ACells(AArgs, true, files);
      } else {
        const int d = usage == puColors15 ? 1 : 0;
        // Otherwise every colour byte gets one attribute: dark 0 and bright 3 with puColors15 give
        // ((3 + 1) << 4) | (0 + 1) = 0x41 across the 6144-byte table, and the picture is converted
        // to bits alone.
        std::memset(files.Colors->GetData(), ((bright + d) << 4) | (dark + d), 6144);
        TKvTiColorScreen screen(files.Patterns->GetData(), files.Colors->GetData());
        TKvTiF18AImage image(8, 1, bitmap);
        AdjustOnce(image, options);
        image.MakeGray();
        preview = image.ConvertBWBits(abort, options, &screen, &fixed, dark, bright);
      }
      // With fixed colours the palette written is the fixed palette.
      result.Assign(&fixed);
      WriteF18APaletteWords(words, result, *levels);
    }
  } else {
    // Black with 15 colours adds black as the first fixed colour when none is given.
    if (usage == puBlackAndColors15 && fixed.Count == 0) fixed.AddUniqueLinRGB(LinRGBColor(0, 0, 0));
    CollectDitheredColors(abort, bitmap, options, *levels, false, result, fixed);
    // The dithered colours are kept when there are some and no more than count; otherwise the
    // picture is quantized.
    if (result.Count == 0 || result.Count > count)
      QuantizeF18A(abort, bitmap, options, count, false, *levels, result, fixed);
    preview = ConvertF18ACells(AArgs, false, files);
    WriteF18APaletteWords(words, result, *levels);
  }
  PadTiStreams(*AArgs.Streams);
  return preview;
}

std::unique_ptr<TKvBitmap> TKvTiF18AScanlineImage::CreateResult() {
  // A 24-bit preview, since every row has its own palette.
  return std::make_unique<TKvBitmap24>(GetWidth(), GetHeight());
}

void TKvTiF18AScanlineImage::SetCellAttr(TKvCellScreen* ATarget, int ACellX, int ACellY,
                                         TKvCellPalette* ACellPalette) {
  const int d = Usage == puColors15 ? 1 : 0;
  if (ATarget) ATarget->SetAttr(ACellX, ACellY, ((ACellPalette->IndexB + d) << 4) | (ACellPalette->IndexA + d));
}

void TKvTiF18AScanlineImage::SetResultPixel(TKvBitmap* AResult, int X, int Y, TKvCellPalette* ACellPalette,
                                            int AIndex) {
  // Index 0 takes entry 0 of the cell palette, any other index entry 1.
  AResult->SetPixel(X, Y, static_cast<int>(ACellPalette->Palette->GetRGBQuad(AIndex != 0 ? 1 : 0)));
}

void TKvTiF18AScanlineImage::PrepareScanlinePalette(int ARow, uint8_t* AWords) {
  const int W = GetWidth();
  // A two-row image of the row above and this row; the first row uses itself twice.
  const int above = ARow > 0 ? ARow - 1 : ARow;
  for (int x = 0; x < W; ++x) {
    FRowImage->GetPixels(x, 0)->InitLinRGB(GetPixels(x, above)->GetLinRGB());
    FRowImage->GetPixels(x, 1)->InitLinRGB(GetPixels(x, ARow)->GetLinRGB());
  }
  FRowImage->CacheColors();
  if (FFixedPalette->Count > 0) FFixedPalette->Colors[0].Skip = false;
  TKvQuantization quantizer;
  quantizer.Quantize(FAbort, *FRowImage, ColorCount, FGrayMode, *FPalette, FFixedPalette, FLevelPalette.get());
  FPalette->UpdateCache();
  FPaletteList->Clear();
  // Candidates are each single colour (i, i) and each pair i < j: 16 colours give 16 + 120 = 136.
  for (int i = 0; i < FPalette->Count; ++i) FPaletteList->Add(std::make_unique<TKvCellPaperIncPalette>(*FPalette, i, i));
  for (int i = 0; i < FPalette->Count; ++i)
    for (int j = i + 1; j < FPalette->Count; ++j)
      FPaletteList->Add(std::make_unique<TKvCellPaperIncPalette>(*FPalette, i, j));
  TKvPalette256 words;
  words.AssignColors(FPalette);
  // Same word offset as TKvTiF18AEngine: 2 bytes with puColors15.
  WriteF18APaletteWords(AWords + (Usage == puColors15 ? 2 : 0), words, *FLevelPalette);
}

std::unique_ptr<TKvBitmap> TKvTiF18AScanlineImage::ConvertScanline(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                   TKvDestProgress* AProgress,
                                                                   TKvTiColorScreen* AScreen, uint8_t* APaletteWords) {
  // Progress counts cells.
  const int total = FCellsAcross * FCellsDown;
  if (AProgress) AProgress->SetProgress(total, 0);
  Usage = AOptions.PaletteUsage;
  AOptions.GetPalette()->Clear();
  AOptions.GetFixedPalette()->Clear();
  // 16 colours by default, 15 with puColors15; black plus 15 fixes black; other usages raise.
  ColorCount = 16;
  if (Usage == puColors15)
    ColorCount = 15;
  else if (Usage == puBlackAndColors15)
    AOptions.GetFixedPalette()->AddUniqueLinRGB(LinRGBColor(0, 0, 0));
  else if (Usage != puColors16)
    RaiseUnsupportedOption();
  // The per-conversion objects are freed on every exit, exceptions included.
  struct TGuard {
    TKvTiF18AScanlineImage* Image;
    ~TGuard() {
      delete Image->FPaletteList;
      Image->FPaletteList = nullptr;
      Image->FWorkOptions.reset();
      Image->FRowImage.reset();
      Image->FLevelPalette.reset();
    }
  } guard{this};
  // PrepareConversion runs before the working objects are created.
  PrepareConversion(AAbort, AOptions, AProgress, true);
  FPaletteList = new TKvCellPaletteList();
  FRowImage = std::make_unique<TKvImage>(GetWidth(), 2);
  FLevelPalette = TKvPaletteRGB::CreateType(ptRGB444, FGrayMode);
  std::unique_ptr<TKvBitmap> result = CreateResult();
  int done = 0;
  FMirror = false;
  uint8_t* words = APaletteWords;
  for (int j = 0; j < FCellsDown; ++j) {
    FCellY = j;
    BeginCellRow(result.get(), AScreen);
    DropRowLookahead();
    // The row's palette is chosen before its cells are solved; row j's words start at byte 32 * j.
    PrepareScanlinePalette(j, words);
    words += 32;
    SolveCellRow(result.get(), AScreen, j, total, done);
    // Serpentine dithering flips the direction after each row.
    if (FSerpentine) FMirror = !FMirror;
  }
  DropRowLookahead();
  // Mirroring is cleared so later readers see the columns in order.
  result->MirrorX = false;
  if (AScreen) AScreen->MirrorX = false;
  return result;
}

std::unique_ptr<TKvBitmap> TKvTiF18AScanlineEngine::Convert(TKvConvertArgs& AArgs) {
  TKvF18AStreams files = AddF18AStreams(AArgs.Streams, 6144);
  TKvTiColorScreen screen(files.Patterns->GetData(), files.Colors->GetData());
  TKvTiF18AScanlineImage image(8, 1, AArgs.Bitmap);
  // Each cell row writes its own 32-byte palette into the 6144-byte palette table.
  auto preview = image.ConvertScanline(AArgs.Abort, AArgs.Options, &AArgs.Progress, &screen, files.Palettes->GetData());
  PadTiStreams(*AArgs.Streams);
  return preview;
}

// ---------------------------------------------------------------------------
// V9938

TKvTiV9938G6_512x212EngineOptions::TKvTiV9938G6_512x212EngineOptions() {
  SetPixelAspect(pa1p138_2);
  SetErrorDiffusion(90);
  SetPaletteMode(pmColor);
}

void TKvTiV9938G6_512x212EngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // The hardware palette is the 3-bit-per-channel RGB set, not rebuilt while updates are batched.
  HardwarePalette = TKvPaletteRGB::CreateType(ptRGB333, false);
}

TKvTiV9938G7_256x212EngineOptions::TKvTiV9938G7_256x212EngineOptions() {
  SetPixelAspect(pa1p138_1);
  SetDitherMethod(dmFloydSteinberg);
  SetErrorDiffusion(90);
  SetPaletteMode(pmColor);
}

TKvTiV9938G6_512x212EngineUI::TKvTiV9938G6_512x212EngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  AddDestPalette(16, 1, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(false);
}

TKvPalette* TKvTiV9938G6_512x212EngineUI::GetEditedPalette(TKvPalette256&, int& AColumns) {
  // The hardware palette is shown for editing in 32 columns.
  AColumns = 32;
  return GetOptions()->GetHardwarePalette();
}

TKvTiV9938G7_256x212EngineUI::TKvTiV9938G7_256x212EngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDitheringSection(false);
}

namespace {

// A picture file of the list: the data written from byte 128.
TKvTiGStream* AddPictureFile(TKvStreamList& AList, const char* AExtension) {
  // Created empty; WriteBuffer appends to the data part from the position the stream constructor
  // sets.
  auto s = std::make_unique<TKvTiGStream>(AExtension, 0, 0);
  TKvTiGStream* r = s.get();
  AList.Add(std::move(s));
  return r;
}

// The "yapp" copy of AFile's data with another format byte.
void AddYappCopy(TKvStreamList& AList, TKvTiGStream& AFile, uint8_t AFormat) {
  // The copy takes the data bytes as they are now, then its own format byte and padding.
  const int64_t size = AFile.GetDataSize();
  auto y = std::make_unique<TKvTiGStream>("yapp", static_cast<int>(size), 0);
  if (size > 0) std::memcpy(y->GetData(), AFile.GetData(), static_cast<size_t>(size));
  y->SetFormatByte(AFormat);
  y->PadToSector();
  AList.Add(std::move(y));
}

template <class TWriter>
void WriteRuns(TKvStream& AStream, TKvBitmap& AResult) {
  // The run limit is the picture width and each row is flushed, so no run spans two rows.
  TWriter w;
  w.Stream = &AStream;
  w.MaxRun = AResult.Width;
  for (int y = 0; y < AResult.Height; ++y) {
    for (int x = 0; x < AResult.Width; ++x) w.Put(static_cast<uint8_t>(AResult.GetPixel(x, y)));
    w.Flush();
  }
}

}  // namespace

void WriteV9938G6Files(TKvDestEngineOptions& AOptions, const TKvPaletteRGB& APalette,
                       std::unique_ptr<TKvStreamList>& AStreams, TKvBitmap& AResult, bool AInterlaced) {
  auto list = std::make_unique<TKvStreamList>();
  // An interlaced picture writes only the "yapp" file; otherwise a "MyArtG6FA" file plus a "yapp"
  // copy with format byte 250.
  TKvTiGStream* file = AddPictureFile(*list, AInterlaced ? "yapp" : "MyArtG6FA");
  TKvPalette256& result = *AOptions.GetPalette();
  uint8_t head[34] = {};
  // The header is 34 bytes: the index of the result colour nearest the border, the format byte,
  // then 16 palette words.
  head[0] = static_cast<uint8_t>(result.FindNearestStdRGB(AOptions.GetBorderStdRGB()));
  head[1] = AInterlaced ? 122 : 250;
  if (result.Count > 16) RaiseColorCountOutOfRange();
  for (int i = 0; i < result.Count; ++i) {
    uint8_t r, g, b;
    APalette.GetLevelIndexes(result.GetStdRGB(i), r, g, b);
    // Red in the high nibble of the first byte, blue in its low nibble, green in the second byte:
    // r = 7, g = 5, b = 3 give 0x7305.
    PutBE16(head + 2 + 2 * i, static_cast<uint16_t>((r << 12) | (b << 8) | g));
  }
  file->WriteBuffer(head, sizeof head);
  WriteRuns<TKvG6RunWriter>(*file, AResult);
  // The header gets the real data length before padding, so its sizes describe the data.
  SetTiFilesDataSize(*file->GetHeader(), static_cast<uint32_t>(file->GetDataSize()));
  // The copy is made before the original is padded.
  if (!AInterlaced) AddYappCopy(*list, *file, 250);
  file->PadToSector();
  AStreams = std::move(list);
}

void WriteV9938G7Files(TKvDestEngineOptions& AOptions, const TKvPalette256& APalette,
                       std::unique_ptr<TKvStreamList>& AStreams, TKvBitmap& AResult, bool AInterlaced) {
  auto list = std::make_unique<TKvStreamList>();
  TKvTiGStream* file = AddPictureFile(*list, AInterlaced ? "yapp" : "MyArtG700");
  // Two bytes: the index of the full colour nearest the border, and the format byte.
  const uint8_t head[2] = {static_cast<uint8_t>(APalette.FindNearestStdRGB(AOptions.GetBorderStdRGB())),
                           static_cast<uint8_t>(AInterlaced ? 126 : 0)};
  file->WriteBuffer(head, 2);
  WriteRuns<TKvG7RunWriter>(*file, AResult);
  SetTiFilesDataSize(*file->GetHeader(), static_cast<uint32_t>(file->GetDataSize()));
  // The non-interlaced copy gets format byte 254.
  if (!AInterlaced) AddYappCopy(*list, *file, 254);
  file->PadToSector();
  AStreams = std::move(list);
}

std::unique_ptr<TKvBitmap> ConvertV9938G6(TKvConvertArgs& AArgs, bool AInterlaced) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  // The 3-bit-per-channel level palette, its gray variant in gray mode.
  auto levels = TKvPaletteRGB::CreateType(ptRGB333, mode == pmGray);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  auto preview =
      TKvDestEngine::ConvertChosenColors(AArgs.Abort, image, nullptr, levels->GrayPalette.get(), *levels, 16, options);
  // Mirroring is cleared before the run writer reads the pixels.
  preview->MirrorX = false;
  WriteV9938G6Files(options, *levels, AArgs.Streams, *preview, AInterlaced);
  return preview;
}

std::unique_ptr<TKvBitmap> ConvertV9938G7(TKvConvertArgs& AArgs, bool AInterlaced) {
  TKvDestEngineOptions& options = AArgs.Options;
  const TKvPaletteMode mode = CheckMSXPaletteMode(options, PaletteModes(pmBlackWhite, pmGray, pmColor));
  TKvPalette256 colors;
  // The fixed 256-colour palette of MSX screen 8.
  BuildMSXScreen8Palette(colors, false);
  TKvImage image(AArgs.Bitmap);
  TKvPalette256& result = *options.GetPalette();
  std::unique_ptr<TKvBitmap> preview;
  if (mode == pmBlackWhite) {
    // Indexes 0 and 255 of that palette.
    preview = image.ConvertBW(AArgs.Abort, options, nullptr, &colors, 0, 255);
  } else if (mode == pmGray) {
    result.Clear();
    // Four grays: each of the first four colours takes its blue value on all channels, then the
    // nearest real colour.
    for (int i = 0; i < 4; ++i) {
      TKvStdRGBColor c = colors.GetStdRGB(i);
      c.R = c.G = c.B;
      result.AddStdRGB(colors.GetStdRGB(colors.FindNearestStdRGB(c)));
    }
    options.SetUseAsGrayPalette(true);
    preview = image.ConvertIndexed(AArgs.Abort, options, nullptr, result, &colors);
  } else {
    result.Assign(&colors);
    preview = image.ConvertIndexed(AArgs.Abort, options, nullptr, result, nullptr);
  }
  preview->MirrorX = false;
  WriteV9938G7Files(options, colors, AArgs.Streams, *preview, AInterlaced);
  return preview;
}

// ---------------------------------------------------------------------------
// Registration

const std::vector<const TKvDestEngineClass*>& TI99DestEngineClasses() {
  // The twelve TI-99 modes, in the order they are registered.
  return DestEngineClasses<TKvTi9918AEngine, TKvTi9918A64Engine, TKvTi9918A6448Engine, TKvTi9918A6448GigaEngine,
                           TKvTiF18AEngine, TKvTiF18AScanlineEngine, TKvTiV9938G6_512x192Engine,
                           TKvTiV9938G6_512x212Engine, TKvTiV9938G6_512x424Engine, TKvTiV9938G7_256x192Engine,
                           TKvTiV9938G7_256x212Engine, TKvTiV9938G7_256x424Engine>();
}

void InitKvSavePlatformTI99() { RegisterDestEngines(TI99DestEngineClasses()); }
