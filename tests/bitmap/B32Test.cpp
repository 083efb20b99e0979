/*
 * Checks the 32-bit bitmap class through its public calls and its protected backend hooks:
 * defaults, sizing, fills, clipping, measuring mode, wrapped and interpolated pixel reads, BMP and
 * raw-data streaming, Assign, resamplers and backend switching. LoggedBitmap records the backend
 * hooks and the OnChange, OnResize and OnAreaChanged events in firing order, so a test can compare
 * whole event sequences. The byte helpers read and patch little-endian BMP header fields and feed
 * the result back through a rewound TMemoryStream. This lets malformed files be built from the one
 * valid 2 x 2 file that SmallBmp saves.
 */
#include "bitmap/B32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "B32TestSupport.h"
#include "bitmap/B32_Backends.h"
#include "bitmap/B32_Resamplers.h"
#include "rtl/KvClasses.h"

namespace {

// A bitmap that also logs its backend hooks.
class LoggedBitmap : public TBitmap32 {
public:
  // Log in firing order; tests clear it before the calls whose sequence they compare, because the
  // overridden hooks log even before Attach.
  std::vector<std::string> Events;
  // Kept apart from construction so a test can size the bitmap first and leave those events out of
  // the log.
  void Attach() {
    SetOnChange([this](TObject*) { Events.push_back("change"); });
    SetOnResize([this](TObject*) { Events.push_back("resize"); });
    SetOnAreaChanged([this](TObject*, const TRect& R, uint32_t Info) {
      // An info other than AREA_INFO_RECT gets a trailing " ?", so an unexpected kind of report
      // shows up in the compared strings.
      Events.push_back("area " + RectStr(R) + (Info == AREA_INFO_RECT ? "" : " ?"));
    });
  }

protected:
  // Fires before the backend is replaced, so "changing" always comes first in a resize log.
  void BackendChangingHook() override { Events.push_back("changing"); }
  void BackendChanged() override {
    // The base runs before the log line; the tests expect the clip already to equal the new bounds
    // at that point.
    TBitmap32::BackendChanged();
    Events.push_back("backend " + std::string(GetBits() ? "bits" : "nil") + " clip " + RectStr(GetClipRect()));
  }
};

// Writes the colours in row-major order from the first pixel; nothing checks the count, so the
// caller must pass no more colours than the bitmap holds.
void Fill(TCustomBitmap32& B, std::initializer_list<TColor32> Px) {
  TColor32* P = B.GetBits();
  for (TColor32 C : Px) *P++ = C;
}

// Copies the whole content regardless of the stream's position.
std::vector<uint8_t> Bytes(TMemoryStream& M) {
  return std::vector<uint8_t>(M.GetMemory(), M.GetMemory() + M.GetSize());
}

// BMP header fields are little-endian, lowest byte first.
uint32_t LE32(const std::vector<uint8_t>& B, size_t Off) {
  return uint32_t(B[Off]) | uint32_t(B[Off + 1]) << 8 | uint32_t(B[Off + 2]) << 16 | uint32_t(B[Off + 3]) << 24;
}

// Off + 3 must lie inside B.
void PutLE32(std::vector<uint8_t>& B, size_t Off, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[Off + I] = uint8_t(V >> (8 * I));
}

// Rewinds to 0 so a load starts at the first byte; an empty vector skips WriteBuffer and gives an
// empty stream.
TMemoryStream StreamOf(const std::vector<uint8_t>& B) {
  TMemoryStream M;
  if (!B.empty()) M.WriteBuffer(B.data(), static_cast<int64_t>(B.size()));
  M.SetPosition(0);
  return M;
}

// A valid 2 x 2 top-down file.
std::vector<uint8_t> SmallBmp() {
  TBitmap32 B(2, 2);
  Fill(B, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
  TMemoryStream M;
  // false asks for top-down rows, which BMP marks with a negative height.
  B.SaveToStream(M, false);
  return Bytes(M);
}

}  // namespace

TEST(B32Test, NewBitmapDefaultsAndClearedMemory) {
  TBitmap32 B;
  EXPECT_TRUE(B.Empty());
  EXPECT_EQ(B.GetBits(), nullptr);
  EXPECT_EQ(B.GetDrawMode(), dmOpaque);
  EXPECT_EQ(B.GetCombineMode(), cmBlend);
  EXPECT_EQ(B.GetWrapMode(), wmClamp);
  EXPECT_EQ(B.GetMasterAlpha(), 255u);
  EXPECT_EQ(B.GetOuterColor(), 0u);
  EXPECT_EQ(B.GetResamplerClassName(), "TNearestResampler");
  // A new bitmap holds the only reference to its backend.
  EXPECT_EQ(B.GetBackend()->GetRefCount(), 1);

  TCustomBitmap32 C(2, 2);
  // A size given to the constructor clears the pixels to opaque black.
  for (int I = 0; I < 4; ++I) EXPECT_EQ(C.GetBits()[I], 0xFF000000u);
}

TEST(B32Test, NegativeSizeGivesEmptyBitmapAndRepeatIsSilent) {
  LoggedBitmap B;
  B.Attach();
  // SetSize returns true on a change; the negative width is stored as 0 while the height keeps 10,
  // and a zero side leaves no pixel memory.
  EXPECT_TRUE(B.SetSize(-5, 10));
  EXPECT_EQ(B.GetWidth(), 0);
  EXPECT_EQ(B.GetHeight(), 10);
  EXPECT_TRUE(B.Empty());
  EXPECT_EQ(B.GetBits(), nullptr);
  B.Events.clear();
  // The same request again changes nothing, returns false and fires neither hooks nor events.
  EXPECT_FALSE(B.SetSize(-5, 10));
  EXPECT_TRUE(B.Events.empty());
}

TEST(B32Test, SetSizeEventOrder) {
  LoggedBitmap B;
  B.Attach();
  B.SetSize(3, 2);
  // Without an update lock the order is: backend hooks, the whole new area, OnChange, then
  // OnResize.
  EXPECT_EQ(B.Events, (std::vector<std::string>{"changing", "backend bits clip 0,0,3,2", "area 0,0,3,2", "change",
                                                "resize"}));
  B.Events.clear();
  B.BeginUpdate();
  B.SetSize(4, 4);
  B.EndUpdate();
  // Inside BeginUpdate/EndUpdate the area report and OnChange are held back, and EndUpdate adds no
  // change event here, but the backend hooks and OnResize still fire.
  EXPECT_EQ(B.Events, (std::vector<std::string>{"changing", "backend bits clip 0,0,4,4", "resize"}));
}

TEST(B32Test, FillRectSClipsAndReportsTwice) {
  LoggedBitmap B;
  B.SetSize(4, 4);
  B.Events.clear();
  B.Attach();
  // The rectangle reaching past every edge is clipped to 0,0,4,4, and the log holds the area
  // report and change twice for this one call.
  B.FillRectS(-10, -10, 5, 5, 0xFF123456);
  for (int I = 0; I < 16; ++I) EXPECT_EQ(B.GetBits()[I], 0xFF123456u);
  EXPECT_EQ(B.Events, (std::vector<std::string>{"area 0,0,4,4", "change", "area 0,0,4,4", "change"}));

  B.Events.clear();
  // A rectangle wholly outside draws nothing, yet its unclipped area is still reported once.
  B.FillRectS(5, 5, 1, 1, 0);
  EXPECT_EQ(B.Events, (std::vector<std::string>{"area 5,5,1,1", "change"}));
  EXPECT_EQ(B.GetPixel(0, 0), 0xFF123456u);

  // A clip limits Clear.
  B.SetClipRect(TRect{1, 1, 3, 3});
  // Clear fills only the clip rect, whose right and bottom are exclusive, so 1,1 and 2,2 change
  // while 0,0 and 3,3 keep the old colour.
  B.Clear(0xFF000001);
  EXPECT_EQ(B.GetPixel(0, 0), 0xFF123456u);
  EXPECT_EQ(B.GetPixel(1, 1), 0xFF000001u);
  EXPECT_EQ(B.GetPixel(2, 2), 0xFF000001u);
  EXPECT_EQ(B.GetPixel(3, 3), 0xFF123456u);
}

TEST(B32Test, ClearOnEmptyBitmapIsSilentAndResetAlphaKeepsColours) {
  LoggedBitmap B;
  B.Attach();
  // On a bitmap with no pixels Clear fires nothing.
  B.Clear(0xFFFFFFFF);
  EXPECT_TRUE(B.Events.empty());

  B.SetSize(5, 4);  // 20 pixels: one 16-pixel step and a remainder
  // Clear stores alpha 0 as given; ResetAlpha(0x80) then replaces only the alpha byte, leaving
  // A0B0C0 in every one of the 20 pixels.
  B.Clear(0x00A0B0C0);
  B.ResetAlpha(0x80);
  for (int I = 0; I < 20; ++I) EXPECT_EQ(B.GetBits()[I], 0x80A0B0C0u);
  // The default argument sets alpha to 0xFF.
  B.ResetAlpha();
  EXPECT_EQ(B.GetPixel(4, 3), 0xFFA0B0C0u);
}

TEST(B32Test, MeasuringModeReportsAreasWithoutDrawing) {
  LoggedBitmap B;
  B.SetSize(4, 4);
  B.Clear(0xFF010203);
  B.Events.clear();
  B.Attach();
  std::vector<std::string> Measured;
  // Installs the given handler in place of OnAreaChanged; until StopMeasuring the drawing calls
  // only report their areas.
  B.StartMeasuring([&](TObject*, const TRect& R, uint32_t) { Measured.push_back(RectStr(R)); });
  B.Clear(0xFFFFFFFF);
  B.FillRectS(1, 1, 3, 3, 0xFFFFFFFF);
  B.FillRectSR(TRect{0, 0, 2, 2}, 0xFFFFFFFF);
  // ResetAlpha reports the whole bitmap.
  B.ResetAlpha(0);
  B.StopMeasuring();
  for (int I = 0; I < 16; ++I) EXPECT_EQ(B.GetBits()[I], 0xFF010203u);
  EXPECT_EQ(B.Events, std::vector<std::string>{});  // no OnChange, and OnAreaChanged was swapped out
  EXPECT_EQ(Measured, (std::vector<std::string>{"0,0,4,4", "1,1,3,3", "0,0,2,2", "0,0,4,4"}));
  // The saved event is back.
  B.Clear(0);
  EXPECT_EQ(B.Events, (std::vector<std::string>{"area 0,0,4,4", "change"}));
}

TEST(B32Test, ClippedAndWrappedReads) {
  TBitmap32 B(4, 1);
  Fill(B, {10, 11, 12, 13});
  B.SetOuterColor(0x12345678);
  EXPECT_EQ(B.GetPixelS(-1, 0), 0x12345678u);
  EXPECT_EQ(B.GetPixelS(4, 0), 0x12345678u);
  EXPECT_EQ(B.GetPixelS(2, 0), 12u);
  struct Case {
    TWrapMode Mode;
    int32_t X;
    TColor32 Expected;
  };
  // Row 10,11,12,13 with width 4: wmRepeat takes -1 to column 3 (13) and 5 to 5 mod 4 = 1 (11);
  // wmMirror reflects -1 to column 0 (10) and 5 to column 2 (12); wmClamp pins -1 to 0 and 9 to 3.
  for (const Case& C : {Case{wmRepeat, -1, 13}, Case{wmMirror, -1, 10}, Case{wmClamp, -1, 10},
                        Case{wmRepeat, 5, 11}, Case{wmMirror, 5, 12}, Case{wmClamp, 9, 13}}) {
    B.SetWrapMode(C.Mode);
    EXPECT_EQ(B.GetPixelW(C.X, 0), C.Expected) << int(C.Mode) << " " << C.X;
  }
}

// With an empty clip there is nothing to wrap into: the wrapped reads give
// OuterColor in every mode, on a bitmap with pixels and on one without.
TEST(B32Test, WrappedReadsOfAnEmptyClipGiveOuterColor) {
  TBitmap32 B(4, 4);
  B.Clear(0xFF000000);
  B.SetOuterColor(0x12345678);
  // The clip 6..9 lies wholly outside the 4 x 4 bitmap, so it holds no pixel.
  B.SetClipRect(TRect{6, 6, 9, 9});
  TBitmap32 E;
  E.SetOuterColor(0x12345678);
  for (TWrapMode Mode : {wmClamp, wmRepeat, wmMirror}) {
    for (TBitmap32* P : {&B, &E}) {
      P->SetWrapMode(Mode);
      EXPECT_EQ(P->GetPixelW(-1, 0), 0x12345678u) << int(Mode);
      EXPECT_EQ(P->GetPixelW(5, 2), 0x12345678u) << int(Mode);
      // Fixed point with 16 fraction bits: this reads x = 1, y = 0.5.
      EXPECT_EQ(P->GetPixelXW(Fixed(1), 0x8000), 0x12345678u) << int(Mode);
    }
  }
}

TEST(B32Test, InterpolatingReads) {
  TBitmap32 B(2, 2);
  Fill(B, {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF});
  // On a pixel centre the read is the pixel itself.
  EXPECT_EQ(B.GetPixelXS(Fixed(0), Fixed(0)), 0xFF000000u);
  // The last column and row are read directly, beyond them lies OuterColor.
  EXPECT_EQ(B.GetPixelXS(Fixed(1), Fixed(0)), 0xFFFFFFFFu);
  // Column 2 lies past the last column, so the read gives the outer colour, 0 by default.
  EXPECT_EQ(B.GetPixelXS(Fixed(2), Fixed(0)), 0u);
  EXPECT_EQ(B.GetPixelXS(-Fixed(1), Fixed(0)), 0u);
  // Half way between black and white (the weights pass through the gamma table).
  const TColor32 Mid = B.GetPixelXS(0x8000, 0);
  EXPECT_GT(Mid & 255, 0x10u);
  EXPECT_LT(Mid & 255, 0xF0u);
  // Wrapped: a quarter into the repeated left neighbour of column 0.
  B.SetWrapMode(wmRepeat);
  // With wmRepeat, x = -1 wraps to column 1 (white) and x = 2 to column 0 (black).
  EXPECT_EQ(B.GetPixelXW(-Fixed(1), 0), 0xFFFFFFFFu);
  EXPECT_EQ(B.GetPixelXW(Fixed(2), 0), 0xFF000000u);
}

TEST(B32Test, BmpRoundTripTopDownAndBottomUp) {
  TBitmap32 B(2, 2);
  Fill(B, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
  for (bool BottomUp : {false, true}) {
    TMemoryStream M;
    B.SaveToStream(M, BottomUp);
    const std::vector<uint8_t> D = Bytes(M);
    // 14 bytes of file header, 40 of information header and 4 pixels of 4 bytes: 14 + 40 + 16 =
    // 70.
    ASSERT_EQ(D.size(), 70u);
    EXPECT_EQ(D[0], 'B');
    EXPECT_EQ(D[1], 'M');
    EXPECT_EQ(LE32(D, 2), 70u);
    // Pixels start right after the two headers, at 14 + 40 = 54.
    EXPECT_EQ(LE32(D, 10), 54u);
    EXPECT_EQ(LE32(D, 14), 40u);
    EXPECT_EQ(LE32(D, 18), 2u);
    // A negative height marks top-down rows.
    EXPECT_EQ(static_cast<int32_t>(LE32(D, 22)), BottomUp ? 2 : -2);
    // One plane in the low half and 32 bits per pixel in the high half.
    EXPECT_EQ(LE32(D, 26), 32u << 16 | 1u);
    // The image-size field holds the 16 pixel bytes.
    EXPECT_EQ(LE32(D, 34), 16u);
    // The first stored pixel is row 0 for top-down and the last row (0x99AABBCC) for bottom-up.
    EXPECT_EQ(LE32(D, 54), BottomUp ? 0x99AABBCCu : 0x11223344u);

    TBitmap32 L;
    M.SetPosition(0);
    L.LoadFromStream(M);
    ASSERT_EQ(L.GetWidth(), 2);
    ASSERT_EQ(L.GetHeight(), 2);
    EXPECT_EQ(std::memcmp(L.GetBits(), B.GetBits(), 16), 0);
    EXPECT_TRUE(L.SameAs(&B));
  }
}

TEST(B32Test, BmpLoadHonoursPixelDataOffset) {
  // A file with a larger information header: pixels start at offset 138.
  std::vector<uint8_t> D = SmallBmp();
  // Keeps the 54 header bytes, pads with zeros to 138, points offset 10 at 138 and declares a
  // 124-byte information header, then appends the pixels and fixes the file size at offset 2.
  std::vector<uint8_t> F(D.begin(), D.begin() + 54);
  F.resize(138, 0);
  PutLE32(F, 10, 138);
  PutLE32(F, 14, 124);
  F.insert(F.end(), D.begin() + 54, D.end());
  PutLE32(F, 2, static_cast<uint32_t>(F.size()));
  TMemoryStream M = StreamOf(F);
  TBitmap32 B;
  B.LoadFromStream(M);
  ASSERT_EQ(B.GetWidth(), 2);
  // Correct pixels show the load seeks to 138 rather than reading the zero padding after byte 54.
  EXPECT_EQ(B.GetPixel(0, 0), 0x11223344u);
  EXPECT_EQ(B.GetPixel(1, 1), 0xDDEEFF00u);
}

TEST(B32Test, BmpLoadIgnoresTheStoredFileSize) {
  for (uint32_t Size : {0u, 1u, 5000u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> D = SmallBmp();
    // Offset 2 is the file-size field; the load must succeed whatever it holds.
    PutLE32(D, 2, Size);
    TMemoryStream M = StreamOf(D);
    TBitmap32 B;
    B.LoadFromStream(M);
    EXPECT_EQ(B.GetWidth(), 2) << Size;
    EXPECT_EQ(B.GetPixel(1, 1), 0xDDEEFF00u) << Size;
  }
}

namespace {
// A source whose copy fails after the pixels were taken.
class FailingCopyBitmap : public TBitmap32 {
public:
  using TBitmap32::TBitmap32;
  // Every call throws, so Assign fails after it has taken the pixels.
  void CopyPropertiesTo(TCustomBitmap32*) const override { throw Exception("copy failed"); }
};
}  // namespace

TEST(B32Test, AssignReportsOneChangeInEveryCase) {
  TBitmap32 Full(2, 2);
  FailingCopyBitmap Failing(3, 1);
  TPersistent Other;
  const struct {
    const char* Name;
    int W, H;  // the destination before
    const TPersistent* Source;
    bool Throws;
  } Cases[] = {
      {"nil onto empty", 0, 0, nullptr, false},
      {"nil onto a picture", 2, 2, nullptr, false},
      {"bitmap", 0, 0, &Full, false},
      {"failing bitmap copy", 1, 1, &Failing, true},
      {"unknown source", 1, 1, &Other, true},
  };
  for (const auto& C : Cases) {
    TBitmap32 B(C.W, C.H);
    int Changes = 0;
    B.SetOnChange([&](TObject*) { ++Changes; });
    if (C.Throws)
      EXPECT_THROW(B.Assign(C.Source), Exception) << C.Name;
    else
      B.Assign(C.Source);
    // OnChange fires exactly once per Assign, whether it returns or throws.
    EXPECT_EQ(Changes, 1) << C.Name;
  }
}

TEST(B32Test, BadBmpFilesRaiseClearErrors) {
  const std::vector<uint8_t> Good = SmallBmp();
  struct Case {
    const char* Name;
    size_t Off;  // field to patch, or SIZE_MAX to truncate
    uint32_t Value;
  };
  // SIZE_MAX marks the truncating cases, since no real field lies there.
  const size_t Trunc = SIZE_MAX;
  const Case Cases[] = {
      {"truncated header", Trunc, 30},
      {"truncated pixels", Trunc, 60},
      {"offset past the end", 10, 1000},
      {"offset into the header", 10, 20},
      {"offset overflow", 10, 0xFFFFFFF0u},
      {"huge width", 18, 0x7FFFFFFF},
      {"huge height", 22, 0x40000000},
      {"huge both", 18, 100000},
      {"negative width", 18, 0xFFFFFFFEu},
      {"minimal height", 22, 0x80000000u},
      {"small info header", 14, 12},
      {"image size too small", 34, 4},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> D = Good;
    if (C.Off == Trunc)
      D.resize(C.Value);
    else
      PutLE32(D, C.Off, C.Value);
    // The only case that patches two fields: width and height both become 100000.
    if (std::string(C.Name) == "huge both") PutLE32(D, 22, 100000);
    TMemoryStream M = StreamOf(D);
    TBitmap32 B(1, 1);
    try {
      B.LoadFromStream(M);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const EBitmapException& E) {
      // Each case must raise EBitmapException carrying that text; any other exception type counts
      // as a failure.
      EXPECT_NE(E.Message().find("Invalid bitmap file"), std::string::npos) << C.Name << ": " << E.Message();
    } catch (const std::exception& E) {
      ADD_FAILURE() << C.Name << ": unexpected " << E.what();
    }
  }
  // Not a 32-bit BMP, and nothing installed to read other pictures.
  std::vector<uint8_t> D = Good;
  // Offset 28 is the bits-per-pixel field; 24 makes a file that is not 32-bit.
  D[28] = 24;
  TMemoryStream M = StreamOf(D);
  TBitmap32 B;
  EXPECT_THROW(B.LoadFromStream(M), EBitmapException);
  TMemoryStream Empty;
  EXPECT_THROW(B.LoadFromStream(Empty), EBitmapException);
}

TEST(B32Test, RawDataRoundTripAndShortStreams) {
  TBitmap32 B(3, 2);
  for (int I = 0; I < 6; ++I) B.GetBits()[I] = 0x01020300u + I;
  TMemoryStream M;
  B.WriteData(M);
  // Raw data is 8 bytes of width and height, then 3 x 2 pixels of 4 bytes each.
  ASSERT_EQ(M.GetSize(), 8 + 24);
  TBitmap32 L;
  int Changes = 0;
  L.SetOnChange([&](TObject*) { ++Changes; });
  M.SetPosition(0);
  L.ReadData(M);
  EXPECT_TRUE(L.SameAs(&B));
  EXPECT_GE(Changes, 1);

  // A size the stream cannot hold is refused before allocating; Changed still runs.
  std::vector<uint8_t> D(8, 0);
  // 60000 x 60000 x 4 bytes is far beyond what the 8-byte stream holds.
  PutLE32(D, 0, 60000);
  PutLE32(D, 4, 60000);
  TMemoryStream S = StreamOf(D);
  Changes = 0;
  EXPECT_THROW(L.ReadData(S), EReadError);
  EXPECT_EQ(Changes, 1);
  // The largest sides too: their byte count needs the full 64 bits.
  PutLE32(D, 0, 0x7FFFFFFF);
  PutLE32(D, 4, 0x7FFFFFFF);
  TMemoryStream Huge = StreamOf(D);
  EXPECT_THROW(L.ReadData(Huge), EReadError);

  // For the cases shown, ShouldStoreData is false when the other bitmap has the same content,
  // false for an empty bitmap with no other, and true otherwise.
  EXPECT_FALSE(B.ShouldStoreData(&L));
  TBitmap32 E;
  EXPECT_FALSE(E.ShouldStoreData(nullptr));
  EXPECT_TRUE(B.ShouldStoreData(nullptr));
}

TEST(B32Test, FileRoundTrip) {
  const std::string Name = ::testing::TempDir() + "/b32test_roundtrip.bmp";
  TBitmap32 B(3, 3);
  B.Clear(0x80402010);
  // true stores bottom-up rows; the reload must still give the same pixels.
  B.SaveToFile(Name, true);
  TBitmap32 L;
  L.LoadFromFile(Name);
  EXPECT_TRUE(L.SameAs(&B));
  std::remove(Name.c_str());
}

TEST(B32Test, ResamplerClassNameAndAssign) {
  TBitmap32 A(2, 1);
  Fill(A, {0xFF102030, 0x80405060});
  TCustomResampler* R = A.GetResampler();
  // Naming the current class keeps the resampler object; an unknown name and a wrongly cased name
  // are ignored and keep it as well.
  A.SetResamplerClassName("TNearestResampler");
  EXPECT_EQ(A.GetResampler(), R);
  A.SetResamplerClassName("TNoSuchResampler");
  EXPECT_EQ(A.GetResampler(), R);
  A.SetResamplerClassName("tkernelresampler");  // names are case-sensitive
  EXPECT_EQ(A.GetResampler(), R);

  A.SetResamplerClassName("TKernelResampler");
  auto* K = dynamic_cast<TKernelResampler*>(A.GetResampler());
  ASSERT_NE(K, nullptr);
  K->SetKernelClassName("TLanczosKernel");
  static_cast<TLanczosKernel*>(K->GetKernel())->SetWidth(2);
  K->SetKernelMode(kmTableLinear);
  K->SetPixelAccessMode(pamWrap);
  A.SetDrawMode(dmBlend);
  A.SetCombineMode(cmMerge);
  A.SetWrapMode(wmMirror);
  A.SetMasterAlpha(100);
  A.SetOuterColor(0x01020304);

  TBitmap32 B;
  // Assign copies the pixels, the draw settings and a resampler of the same class with its kernel
  // settings, and the copied resampler is bound to B, not A.
  B.Assign(&A);
  EXPECT_TRUE(B.SameAs(&A));
  EXPECT_EQ(B.GetDrawMode(), dmBlend);
  EXPECT_EQ(B.GetCombineMode(), cmMerge);
  EXPECT_EQ(B.GetWrapMode(), wmMirror);
  EXPECT_EQ(B.GetMasterAlpha(), 100u);
  EXPECT_EQ(B.GetOuterColor(), 0x01020304u);
  auto* KB = dynamic_cast<TKernelResampler*>(B.GetResampler());
  ASSERT_NE(KB, nullptr);
  EXPECT_EQ(KB->GetBitmap(), &B);
  EXPECT_EQ(KB->GetKernelClassName(), "TLanczosKernel");
  EXPECT_EQ(static_cast<TLanczosKernel*>(KB->GetKernel())->Width(), 2.0f);
  EXPECT_EQ(KB->GetKernelMode(), kmTableLinear);
  EXPECT_EQ(KB->GetPixelAccessMode(), pamWrap);

  // Assign(nullptr) empties the bitmap.
  B.Assign(nullptr);
  EXPECT_TRUE(B.Empty());
}

TEST(B32Test, ResamplerBaseBoundsAndNotification) {
  TBitmap32 B(4, 3);
  TCustomResampler* R = B.GetResampler();
  EXPECT_EQ(R->GetPixelAccessMode(), pamSafe);
  EXPECT_TRUE(R->HasBounds());
  // Under pamSafe the sample bounds equal the bitmap, 4 x 3.
  EXPECT_EQ(R->GetSampleBounds(), (TFloatRect{0, 0, 4, 3}));
  int Changes = 0;
  std::vector<std::string> Areas;
  B.SetOnChange([&](TObject*) { ++Changes; });
  B.SetOnAreaChanged([&](TObject*, const TRect& A, uint32_t) { Areas.push_back(RectStr(A)); });
  // A new access mode notifies the bitmap once with its whole area; pamTransparentEdge widens the
  // bounds by one pixel on every side.
  R->SetPixelAccessMode(pamTransparentEdge);
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Areas, std::vector<std::string>{"0,0,4,3"});
  EXPECT_EQ(R->GetSampleBounds(), (TFloatRect{-1, -1, 5, 4}));
  // Setting the same mode again fires nothing.
  R->SetPixelAccessMode(pamTransparentEdge);
  EXPECT_EQ(Changes, 1);
  R->SetPixelAccessMode(pamWrap);
  // pamWrap leaves no bounds.
  EXPECT_FALSE(R->HasBounds());

  // A second resampler for the same bitmap replaces (and frees) the first.
  TCustomResampler* K = TKernelResampler::Class().CreateForBitmap(&B);
  EXPECT_EQ(B.GetResampler(), K);
  EXPECT_EQ(K->GetBitmap(), &B);
}

TEST(B32Test, BackendSwitchKeepsSizeAndPixels) {
  TBitmap32 B(2, 2);
  Fill(B, {1, 2, 3, 4});
  // The new backend takes over B's size and pixels.
  TMemoryBackend::Class().Create(&B);
  EXPECT_EQ(B.GetBackend()->GetRefCount(), 1);
  EXPECT_EQ(B.GetWidth(), 2);
  EXPECT_EQ(B.GetBits()[3], 4u);
  // TakeBackendRef adds a reference that the caller must Release.
  TCustomBackend* Ref = B.TakeBackendRef();
  EXPECT_EQ(Ref->GetRefCount(), 2);
  Ref->Release();
}
