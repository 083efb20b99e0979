// Tape images and snapshots built here from the formats' rules, around
// screens written by the standard converter, open through the probe as their
// screens do; damaged ones are not offered.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/KvAppUnits.h"
#include "core/KvBitmap.h"
#include "importers/ImporterRegistration.h"
#include "importers/ImporterTestFiles.h"
#include "importers/KvImporterUnits.h"
#include "importers/KvOpenPlatformZxSpectrum.h"
#include "importers/KvOpenPlatformZxSpectrumSnapshot.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "KvTestHarness.h"

namespace {


// Appends all of a to the end of b; every container builder below assembles its file piece by
// piece with it.
void Append(TKvTestBytes& b, const TKvTestBytes& a) { b.insert(b.end(), a.begin(), a.end()); }
// Appends the characters of s without the terminating zero, for signatures such as "ZXTape!" and
// "RZX!" and for fixed-width names.
void AppendText(TKvTestBytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// ---------------------------------------------------------------------------
// Screens from the standard converter.

TKvTestBytes ConvertScreen(uint32_t ASeed, bool ABlackAndWhite) {
  // Converts a 256x192 gradient through the ZX Spectrum destination engine; the first output
  // stream is the screen file, 6912 bytes in colour and 6144 in black and white, as the tests
  // assert.
  auto pic = GradientPicture(256, 192, ASeed);
  auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumEngine>(), *pic,
                          [&](TKvDestEngineOptions& o) { o.SetPaletteMode(ABlackAndWhite ? pmBlackWhite : pmColor); });
  return TKvTestBytes(r.Bytes(0), r.Bytes(0) + r.Size(0));
}
// Each screen is converted once per process and kept in a function-local static; the different
// seeds make ColorScr and OtherScr differ, so the paging tests can tell which page was picked.
const TKvTestBytes& ColorScr() {
  static const TKvTestBytes b = ConvertScreen(31, false);
  return b;
}
const TKvTestBytes& OtherScr() {
  static const TKvTestBytes b = ConvertScreen(32, false);
  return b;
}
const TKvTestBytes& BWScr() {
  static const TKvTestBytes b = ConvertScreen(33, true);
  return b;
}

// The 48K memory from 0x4000: the screen, then code-like filler with runs and
// 0xED bytes so that the run-length coder has work to do.
TKvTestBytes Memory48(const TKvTestBytes& AScr) {
  // Copies the screen to the start, then pads to 49152 bytes. Filler rule: each index divisible by
  // 7 is 0xED; otherwise 64-byte stretches whose number is a multiple of 3 are zero and the rest
  // hold the low byte of the index. For example, index 6916 is 0xED, 6912 lies in stretch 108 and
  // is 0, and 6976 lies in stretch 109 and is 0x40.
  TKvTestBytes m(AScr);
  m.resize(49152);
  for (size_t i = AScr.size(); i < m.size(); ++i) m[i] = (i % 7 == 0) ? 0xED : (i / 64) % 3 == 0 ? 0 : i & 0xFF;
  return m;
}

// ---------------------------------------------------------------------------
// Containers.

TKvTestBytes TapBlock(uint8_t AFlag, const TKvTestBytes& APayload) {
  // The checksum is the XOR of the flag and every payload byte, appended last; the length word
  // then counts flag, payload and checksum, so a 6912-byte screen gives 6914.
  TKvTestBytes block{AFlag};
  Append(block, APayload);
  uint8_t x = 0;
  for (uint8_t c : block) x ^= c;
  block.push_back(x);
  TKvTestBytes b;
  Put16(b, static_cast<uint32_t>(block.size()));
  Append(b, block);
  return b;
}

TKvTestBytes TapHeaderPayload(size_t ALength) {
  // A 17-byte header payload: type 3, a ten-character name, the data length, then 16384 and 32768
  // as the two remaining words.
  TKvTestBytes h{3};
  AppendText(h, "picture   ");
  Put16(h, static_cast<uint32_t>(ALength));
  Put16(h, 16384);
  Put16(h, 32768);
  return h;
}

TKvTestBytes Tap(const TKvTestBytes& AScr) {
  // A header block with flag 0, then a data block with flag 255 that holds the screen.
  TKvTestBytes t = TapBlock(0, TapHeaderPayload(AScr.size()));
  Append(t, TapBlock(255, AScr));
  return t;
}

// TZX signature, the end byte AEnd (0x1A by default; one test passes 0x00 and still expects the
// file to open), then version bytes 1 and 20.
TKvTestBytes TzxHeader(uint8_t AEnd = 0x1A) {
  TKvTestBytes t;
  AppendText(t, "ZXTape!");
  t.push_back(AEnd);
  t.push_back(1);
  t.push_back(20);
  return t;
}

// A standard-speed block holding a tape block (length word dropped).
TKvTestBytes TzxStandard(const TKvTestBytes& ATapBlock) {
  // Block id 0x10 and a pause word of 1000. The tape block follows whole, and its own length word
  // serves as this block's data length, so the header block takes 1 + 2 + 21 = 24 bytes.
  TKvTestBytes b{0x10};
  Put16(b, 1000);
  b.insert(b.end(), ATapBlock.begin(), ATapBlock.end());
  return b;
}

TKvTestBytes Tzx(const TKvTestBytes& AScr, const TKvTestBytes& ABefore = {}, uint8_t AEnd = 0x1A) {
  // Header, then any blocks in ABefore, then the header and data tape blocks; with nothing before
  // them, Samples finds the screen at 10 + 24 + 6.
  TKvTestBytes t = TzxHeader(AEnd);
  Append(t, ABefore);
  Append(t, TzxStandard(TapBlock(0, TapHeaderPayload(AScr.size()))));
  Append(t, TzxStandard(TapBlock(255, AScr)));
  return t;
}

TKvTestBytes Sp(const TKvTestBytes& AScr) {
  // Signature, a length of 0xC000 and a start of 0x4000, padding to a 38-byte header with two
  // arbitrary bytes, then the 48K memory, so the screen begins at offset 38.
  TKvTestBytes s;
  AppendText(s, "SP");
  Put16(s, 0xC000);
  Put16(s, 0x4000);
  s.resize(38, 0);
  s[6] = 0x12;  // a register or two, which the reader ignores
  s[36] = 0x80;
  Append(s, Memory48(AScr));
  return s;
}

TKvTestBytes Sna(const TKvTestBytes& AScr) {
  // A 27-byte register header (byte 25 is the interrupt mode and byte 26 the border, by the SNA
  // layout), then the 48K memory: 27 + 49152 = 49179 bytes, the size the nesting test expects.
  TKvTestBytes s(27, 0);
  s[0] = 0x3F;
  s[25] = 1;
  s[26] = 7;
  Append(s, Memory48(AScr));
  return s;
}

// The run-length code: runs of five or more, and any run of 0xED bytes of two
// or more, as 0xED 0xED count value; the byte after a lone 0xED is stored as
// it stands.
TKvTestBytes Z80Rle(const TKvTestBytes& AData) {
  TKvTestBytes out;
  size_t i = 0;
  while (i < AData.size()) {
    // n counts the bytes equal to AData[i], capped at 255 because the count is a single byte.
    size_t n = 1;
    while (i + n < AData.size() && AData[i + n] == AData[i] && n < 255) ++n;
    // For example, six zeros become ED ED 06 00, and two 0xED bytes become ED ED 02 ED, because a
    // literal pair would read as a marker.
    if (n >= 5 || (AData[i] == 0xED && n >= 2)) {
      out.insert(out.end(), {0xED, 0xED, static_cast<uint8_t>(n), AData[i]});
      i += n;
    } else if (AData[i] == 0xED) {
      // A lone 0xED is written with its follower copied literally, even when that follower starts
      // a run: ED and then five zeros gives ED 00 00 00 00 00, with the last four literal because
      // a run of four is below five.
      out.push_back(0xED);
      ++i;
      if (i < AData.size()) out.push_back(AData[i++]);
    } else {
      out.push_back(AData[i++]);
    }
  }
  return out;
}

TKvTestBytes Z80Header(uint16_t APc, uint8_t AFlags) {
  TKvTestBytes h(30, 0);
  // Bytes 6-7 hold the PC. A non-zero PC gives the version-1 layout, and a zero PC means an extra
  // header follows, as Z80v3 writes it. Byte 12 receives AFlags, where Z80v1 sets 0x20 to mark
  // coded memory.
  h[6] = APc & 0xFF;
  h[7] = APc >> 8;
  h[12] = AFlags;
  return h;
}

TKvTestBytes Z80v1(const TKvTestBytes& AScr, bool ACompressed) {
  // Coded memory ends with the four-byte mark 00 ED ED 00. Stored memory is exactly 49152 bytes,
  // and BadStructures holds that size to the byte.
  TKvTestBytes z = Z80Header(0x8000, ACompressed ? 0x20 | 0x0E : 0x0E);
  if (ACompressed) {
    Append(z, Z80Rle(Memory48(AScr)));
    z.insert(z.end(), {0x00, 0xED, 0xED, 0x00});
  } else {
    Append(z, Memory48(AScr));
  }
  return z;
}

TKvTestBytes Z80Page(uint8_t APage, const TKvTestBytes& AMemory, bool ACompressed) {
  // A length word, the page number, then the data. The length is the coded size, or 0xFFFF for a
  // page of 16384 stored bytes.
  TKvTestBytes b;
  const TKvTestBytes data = ACompressed ? Z80Rle(AMemory) : AMemory;
  Put16(b, ACompressed ? static_cast<uint32_t>(data.size()) : 0xFFFF);
  b.push_back(APage);
  Append(b, data);
  return b;
}

// A version-3 128K snapshot: page 8 (RAM page 5) holds AScr5 (stored), page
// 10 (RAM page 7) holds AScr7 (coded); APort is the last write to 0x7FFD.
TKvTestBytes Z80v3(const TKvTestBytes& AScr5, const TKvTestBytes& AScr7, uint8_t APort, uint8_t AMode = 4) {
  // PC 0 in the base header, then an extra-header length of 54. The extra header holds PC 0x8000
  // low byte first, the hardware mode and the last write to 0x7FFD. Tests show that port 0x18
  // picks the page 7 screen, 0x10 picks page 5, and mode 0 ignores the port.
  TKvTestBytes z = Z80Header(0, 0x0E);
  Put16(z, 54);
  TKvTestBytes extra(54, 0);
  extra[0] = 0x00;
  extra[1] = 0x80;  // PC
  extra[2] = AMode;
  extra[3] = APort;
  Append(z, extra);
  // A filler page 3 comes first so the reader must step over a coded page. Page 7 is coded from
  // Memory48, and page 5 is stored, padded with zeros.
  Append(z, Z80Page(3, TKvTestBytes(16384, 0x11), true));
  TKvTestBytes page7 = Memory48(AScr7);
  page7.resize(16384);
  Append(z, Z80Page(10, page7, true));
  TKvTestBytes page5 = AScr5;
  page5.resize(16384, 0);
  Append(z, Z80Page(8, page5, false));
  return z;
}

TKvTestBytes SzxBlock(const char* AId, const TKvTestBytes& ABody) {
  // Block layout: four-character id, 32-bit body length, then the body.
  TKvTestBytes b;
  AppendText(b, AId);
  Put32(b, static_cast<uint32_t>(ABody.size()));
  Append(b, ABody);
  return b;
}

TKvTestBytes SzxRamp(uint8_t APage, const TKvTestBytes& AScr, bool ACompressed) {
  // Body: a flags word (1 for a zlib-deflated page, 0 for stored), the page number, then the page
  // padded to 16384 bytes with 0x22.
  TKvTestBytes page = AScr;
  page.resize(16384, 0x22);
  TKvTestBytes body;
  Put16(body, ACompressed ? 1 : 0);
  body.push_back(APage);
  Append(body, ACompressed ? Deflate(page) : page);
  return SzxBlock("RAMP", body);
}

// The 0x7FFD value is the body's second byte; the tests show that 0x08 selects the page 7 screen.
TKvTestBytes SzxSpcr(uint8_t APort) { return SzxBlock("SPCR", {7, APort, 0, 0, 0, 0, 0, 0}); }

TKvTestBytes SzxHeader() {
  // "ZXST" followed by the four fixed header bytes these tests use.
  TKvTestBytes s;
  AppendText(s, "ZXST");
  s.insert(s.end(), {1, 4, 2, 0});
  return s;
}

// Pages 5 and 7 hold AScr5 and AScr7; the blocks in ABefore come first.
TKvTestBytes Szx(const TKvTestBytes& AScr5, const TKvTestBytes& AScr7, bool ACompressed, const TKvTestBytes& ABefore = {},
          const TKvTestBytes& AAfter = {}) {
  // CRTR takes 45 bytes with its block header, as Samples counts. Then come ABefore and pages 0, 5
  // and 7 in that order, then AAfter. An SPCR placed after the pages still decides the page.
  TKvTestBytes s = SzxHeader();
  Append(s, SzxBlock("CRTR", TKvTestBytes(37, 0x41)));
  Append(s, ABefore);
  Append(s, SzxRamp(0, TKvTestBytes(), ACompressed));
  Append(s, SzxRamp(5, AScr5, ACompressed));
  Append(s, SzxRamp(7, AScr7, ACompressed));
  Append(s, AAfter);
  return s;
}

TKvTestBytes RzxBlock(uint8_t AId, const TKvTestBytes& ABody) {
  // The block length counts the 5-byte id-and-length header as well as the body.
  TKvTestBytes b{AId};
  Put32(b, static_cast<uint32_t>(ABody.size() + 5));
  Append(b, ABody);
  return b;
}

TKvTestBytes RzxCreator() {
  // A 20-byte creator name padded with zeros and two version words: a 24-byte body, 29 bytes with
  // the block header.
  TKvTestBytes c;
  AppendText(c, "Test recorder");
  c.resize(20, 0);
  Put16(c, 1);
  Put16(c, 0);
  return RzxBlock(0x10, c);
}

TKvTestBytes RzxSnapshotBody(const char* AExt, const TKvTestBytes& ASnapshot, bool ACompressed, uint32_t AFlags = 0,
                      int64_t AUnpacked = -1) {
  // Flags word: value 2 marks a deflated snapshot, and AFlags can add others (BadStructures passes
  // 1 for an external snapshot). Then a zero-padded 4-byte extension and the unpacked length,
  // which AUnpacked overrides when it is not negative so tests can state a wrong length. These 12
  // bytes precede the snapshot.
  TKvTestBytes body;
  Put32(body, AFlags | (ACompressed ? 2 : 0));
  TKvTestBytes ext(4, 0);
  std::memcpy(ext.data(), AExt, std::min<size_t>(4, std::strlen(AExt)));
  Append(body, ext);
  Put32(body, static_cast<uint32_t>(AUnpacked >= 0 ? AUnpacked : static_cast<int64_t>(ASnapshot.size())));
  Append(body, ACompressed ? Deflate(ASnapshot) : ASnapshot);
  return body;
}

TKvTestBytes RzxHeader() {
  // "RZX!", version bytes 0 and 13, and a zero flags word: 10 bytes.
  TKvTestBytes r;
  AppendText(r, "RZX!");
  r.insert(r.end(), {0, 13});
  Put32(r, 0);
  return r;
}

TKvTestBytes Rzx(const TKvTestBytes& ASnapshotBody, const TKvTestBytes& ABefore = {}) {
  // Header, creator, ABefore, the snapshot block, then a trailing input-recording block that
  // readers must step over.
  TKvTestBytes r = RzxHeader();
  Append(r, RzxCreator());
  Append(r, ABefore);
  Append(r, RzxBlock(0x30, ASnapshotBody));
  Append(r, RzxBlock(0x80, TKvTestBytes(40, 0x5A)));  // an input recording
  return r;
}

// ---------------------------------------------------------------------------
// The probe over the ZX screen importers and this unit's, in unit order.

const std::vector<const TKvSourceEngineClass*>& ZxAndSnapshotClasses() {
  // Built once: the screen importers, then the snapshot ones, following the unit order so First()
  // ranks engines in that order.
  static const std::vector<const TKvSourceEngineClass*> all = [] {
    std::vector<const TKvSourceEngineClass*> v = ZxSpectrumSourceEngineClasses();
    for (const TKvSourceEngineClass* c : ZxSpectrumSnapshotSourceEngineClasses()) v.push_back(c);
    return v;
  }();
  return all;
}

// The ZX screen and container importers only, in unit order.
struct TZxSnapshotProbe : TKvProbe {
  TZxSnapshotProbe(const std::string& AName, TKvTestBytes ABytes) : TKvProbe(AName, std::move(ABytes), ZxAndSnapshotClasses()) {}
};

// Decodes both engines under the same palette type and compares pixels and
// palettes.
void ExpectSameDecode(TKvSourceEngine& AEngine, TKvSourceEngine& AReference, TKvPaletteType AType) {
  // The decoded bitmap's palette and the engines' own Palette fields are compared separately, then
  // pixel indices are compared one by one.
  SCOPED_TRACE(static_cast<int>(AType));
  AEngine.PaletteType = AType;
  AReference.PaletteType = AType;
  auto got = AEngine.Decode();
  auto want = AReference.Decode();
  ASSERT_TRUE(got && want);
  ASSERT_EQ(got->Width, want->Width);
  ASSERT_EQ(got->Height, want->Height);
  EXPECT_TRUE(got->Palette->SameColors(want->Palette.get()));
  EXPECT_TRUE(AEngine.Palette->SameColors(AReference.Palette.get()));
  EXPECT_EQ(CountIndexDiffs(*got, *want), 0);
}

// AContainer, named AName, is offered first by AClass with the flags AFlags
// and opens as the ".scr" file AScr does, under both palette types.
void ExpectOpensAs(const std::string& AName, const TKvTestBytes& AContainer, const std::string& AClass, const TKvTestBytes& AScr,
                   TKvMatchFlags AFlags = mfHeader | mfExtension | mfSize) {
  // The reference is the bare screen under a ".scr" name, so every descriptive field of the
  // container engine must match its inner screen. The decode is repeated under ptPulsar only when
  // the screen lists palette types.
  SCOPED_TRACE(AName);
  TZxSnapshotProbe p(AName, AContainer);
  TZxSnapshotProbe ref("picture.scr", AScr);
  ASSERT_NE(p.First(), nullptr);
  ASSERT_NE(ref.First(), nullptr);
  TKvSourceEngine& e = *p.First();
  TKvSourceEngine& r = *ref.First();
  EXPECT_EQ(e.ClassType().GetClassName(), AClass);
  EXPECT_EQ(e.MatchFlags, AFlags);
  EXPECT_EQ(e.Description, r.Description);
  EXPECT_EQ(e.Width, r.Width);
  EXPECT_EQ(e.Height, r.Height);
  EXPECT_EQ(e.Bits, r.Bits);
  EXPECT_EQ(e.PaletteTypes, r.PaletteTypes);
  EXPECT_EQ(e.PaletteType, r.PaletteType);
  EXPECT_EQ(e.ColorCount, r.ColorCount);
  ExpectSameDecode(e, r, r.PaletteType);
  if (!r.PaletteTypes.empty()) ExpectSameDecode(e, r, ptPulsar);
}

// In the version-3 Z80 and SZX cases the other screen sits in the unselected page, so picking the
// wrong page fails the pixel comparison.
TEST(KvOpenPlatformZxSpectrumSnapshot, ScreensOpenFromEveryContainer) {
  const TKvTestBytes& scr = ColorScr();
  const TKvTestBytes& other = OtherScr();
  ASSERT_EQ(scr.size(), 6912u);
  ASSERT_NE(scr, other);
  ExpectOpensAs("x.tap", Tap(scr), "TKvZxSpectrumTAPEngine", scr);
  ExpectOpensAs("x.tzx", Tzx(scr), "TKvZxSpectrumTZXEngine", scr);
  ExpectOpensAs("x.tzx", Tzx(scr, {}, 0x00), "TKvZxSpectrumTZXEngine", scr);
  // A select block of length 5 (one entry) before the screen.
  ExpectOpensAs("x.tzx", Tzx(scr, {0x28, 5, 0, 1, 1, 0, 1, 'A'}), "TKvZxSpectrumTZXEngine", scr);
  ExpectOpensAs("x.sp", Sp(scr), "TKvZxSpectrumSPEngine", scr);
  ExpectOpensAs("x.sna", Sna(scr), "TKvZxSpectrumSNAEngine", scr);
  TKvTestBytes sna128 = Sna(scr);
  // 131103 = 49179 + 4 bytes of paging state + 5 pages of 16384: the 128K SNA size.
  sna128.resize(131103, 0x33);
  ExpectOpensAs("x.sna", sna128, "TKvZxSpectrumSNAEngine", scr);
  ExpectOpensAs("x.z80", Z80v1(scr, false), "TKvZxSpectrumZ80Engine", scr);
  ExpectOpensAs("x.slt", Z80v1(scr, true), "TKvZxSpectrumZ80Engine", scr);
  ExpectOpensAs("x.z80", Z80v3(other, scr, 0x18), "TKvZxSpectrumZ80Engine", scr);
  ExpectOpensAs("x.z80", Z80v3(scr, other, 0x10), "TKvZxSpectrumZ80Engine", scr);
  // A 48K machine ignores the port.
  ExpectOpensAs("x.z80", Z80v3(scr, other, 0x18, 0), "TKvZxSpectrumZ80Engine", scr);
  ExpectOpensAs("x.szx", Szx(scr, other, true), "TKvZxSpectrumSZXEngine", scr);
  ExpectOpensAs("x.szx", Szx(scr, other, false), "TKvZxSpectrumSZXEngine", scr);
  // Here scr is in page 7, and an SPCR with 0x08 placed before the pages selects it.
  ExpectOpensAs("x.szx", Szx(other, scr, true, SzxSpcr(0x08)), "TKvZxSpectrumSZXEngine", scr);
  ExpectOpensAs("x.szx", Szx(scr, other, false, {}, SzxSpcr(0x08)), "TKvZxSpectrumSZXEngine", scr);
  ExpectOpensAs("x.rzx", Rzx(RzxSnapshotBody("z80", Z80v1(scr, true), true)), "TKvZxSpectrumRZXEngine", scr);
  ExpectOpensAs("x.rzx", Rzx(RzxSnapshotBody("SNA", Sna(scr), false), RzxBlock(0x80, TKvTestBytes(9, 1))),
                "TKvZxSpectrumRZXEngine", scr);
}

TEST(KvOpenPlatformZxSpectrumSnapshot, TapeBitmapOpensInBlackAndWhite) {
  const TKvTestBytes& bw = BWScr();
  // The black-and-white screen is the 6144-byte bitmap without attributes.
  ASSERT_EQ(bw.size(), 6144u);
  ExpectOpensAs("x.tap", Tap(bw), "TKvZxSpectrumTAPEngine", bw);
  TZxSnapshotProbe p("x.tap", Tap(bw));
  EXPECT_EQ(p.First()->Description, "ZX Spectrum 256x192x1 B/W image");
}

TEST(KvOpenPlatformZxSpectrumSnapshot, NestedSnapshotSeesItsOwnFile) {
  // Two levels of nesting: the RZX engine's inner source is the unpacked SNA of 49179 bytes, and
  // that engine's inner source is the screen taken from it.
  TZxSnapshotProbe p("x.rzx", Rzx(RzxSnapshotBody("sna", Sna(ColorScr()), false)));
  auto* e = dynamic_cast<TKvBaseZxSpectrumSnapshotEngine*>(p.First());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Description, "ZX Spectrum 256x192x4 image");
  ASSERT_NE(e->GetInnerSource(), nullptr);
  EXPECT_EQ(e->GetInnerSource()->GetFileName(), "Snapshot.sna");
  EXPECT_EQ(e->GetInnerSource()->GetSize(), 49179);
  EXPECT_EQ(e->GetInnerEngine()->ClassType().GetClassName(), "TKvZxSpectrumSNAEngine");
  auto* sna = dynamic_cast<TKvBaseZxSpectrumSnapshotEngine*>(e->GetInnerEngine());
  ASSERT_NE(sna, nullptr);
  EXPECT_EQ(sna->GetInnerSource()->GetFileName(), "screen.scr");
  EXPECT_EQ(sna->GetInnerEngine()->ClassType().GetClassName(), "TKvZxSpectrumColorEngine");
}

TEST(KvOpenPlatformZxSpectrumSnapshot, RunLengthCodeRepeatsAndPassesLoneMarkers) {
  TKvTestBytes mem = Memory48(ColorScr());
  TKvTestBytes z = Z80Header(0x8000, 0x20);
  // The hand-coded start: ED ED 05 AA gives five 0xAA; ED 00 is a lone 0xED followed by a literal
  // 00; ED ED 00 77 is a run of count zero and yields nothing; then 12. That makes eight bytes,
  // and the coded memory continues from index 8.
  z.insert(z.end(), {0xED, 0xED, 0x05, 0xAA, 0xED, 0x00, 0xED, 0xED, 0x00, 0x77, 0x12});
  TKvTestBytes rest(mem.begin() + 8, mem.end());
  Append(z, Z80Rle(rest));
  z.insert(z.end(), {0x00, 0xED, 0xED, 0x00});
  TZxSnapshotProbe p("x.z80", z);
  auto* e = dynamic_cast<TKvBaseZxSpectrumSnapshotEngine*>(p.First());
  ASSERT_NE(e, nullptr);
  const uint8_t* s = e->GetInnerSource()->GetData();
  EXPECT_EQ(TKvTestBytes(s, s + 8), (TKvTestBytes{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xED, 0x00, 0x12}));
  EXPECT_EQ(TKvTestBytes(s + 8, s + 6912), TKvTestBytes(mem.begin() + 8, mem.begin() + 6912));
  // Coded data that ends before the screen is complete.
  TKvTestBytes shortz = Z80Header(0x8000, 0x20);
  // ED ED FF 00 gives 255 zeros and ED ED 00 00 gives nothing. With 6656 bytes of 0x01 that makes
  // 6911, one short of a screen, and no end mark follows.
  shortz.insert(shortz.end(), {0xED, 0xED, 0xFF, 0x00, 0xED, 0xED, 0x00, 0x00});
  Append(shortz, TKvTestBytes(6912 - 256, 0x01));
  EXPECT_EQ(TZxSnapshotProbe("x.z80", shortz).Classes(), std::vector<std::string>{});
}

TEST(KvOpenPlatformZxSpectrumSnapshot, ProbeRanksContainers) {
  const TKvTestBytes& scr = ColorScr();
  using Names = std::vector<std::string>;
  TKvTestBytes badTap = Tap(scr);
  // Offset 2 + 18 is the header block's checksum: after the length word come the flag and 17
  // payload bytes.
  badTap[2 + 18] ^= 1;  // the header block's checksum
  // The screen only in a pure-data block.
  TKvTestBytes pure = TzxHeader();
  // Block 0x14 with its fixed fields, then a three-byte data length (16 bits plus a zero byte) and
  // the data block without its TAP length word.
  pure.insert(pure.end(), {0x14, 0, 8, 0, 0, 0, 0, 0});
  {
    TKvTestBytes data = TapBlock(255, scr);
    Put16(pure, static_cast<uint32_t>(data.size() - 2));
    pure.push_back(0);
    pure.insert(pure.end(), data.begin() + 2, data.end());
  }
  TKvTestBytes sna49180 = Sna(scr);
  // 49180 bytes is one more than a 48K SNA.
  sna49180.push_back(0);
  // The 128K forms: the 48K part, then the paging state and the other pages.
  TKvTestBytes sna128k = Sna(scr);
  sna128k.resize(131103, 0x33);
  TKvTestBytes sna128kPaged = Sna(scr);
  // 147487 is 131103 plus one more 16384-byte page.
  sna128kPaged.resize(147487, 0x44);
  TKvTestBytes sp16k = Sp(scr);
  // The SP file is cut to its header plus 16K, and byte 3 is rewritten so the length field reads
  // 0x4000 instead of 0xC000.
  sp16k.resize(38 + 0x4000);
  sp16k[3] = 0x40;
  struct Case {
    const char* Name;
    TKvTestBytes Data;
    Names Expected;
    TKvMatchFlags Flags;
  } cases[] = {
      {"x.tap", Tap(scr), {"TKvZxSpectrumTAPEngine"}, 11},
      {"x.bin", Tap(scr), {}, 0},
      {"x.tap", badTap, {}, 0},
      {"x.tzx", Tzx(scr), {"TKvZxSpectrumTZXEngine"}, 11},
      {"x.dat", Tzx(scr), {"TKvZxSpectrumTZXEngine"}, 9},
      {"x.tzx", pure, {}, 0},
      {"x.sna", Sna(scr), {"TKvZxSpectrumSNAEngine"}, 11},
      {"x.dat", Sna(scr), {}, 0},
      {"x.sna", sna49180, {}, 0},
      {"x.sna", sna128k, {"TKvZxSpectrumSNAEngine"}, 11},
      {"x.sna", sna128kPaged, {"TKvZxSpectrumSNAEngine"}, 11},
      {"x.z80", Z80v1(scr, true), {"TKvZxSpectrumZ80Engine"}, 11},
      {"x.slt", Z80v3(scr, scr, 0), {"TKvZxSpectrumZ80Engine"}, 11},
      {"x.dat", Z80v1(scr, false), {}, 0},
      {"x.sp", Sp(scr), {"TKvZxSpectrumSPEngine"}, 11},
      {"x.sp", sp16k, {"TKvZxSpectrumSPEngine"}, 11},
      {"x.dat", Sp(scr), {"TKvZxSpectrumSPEngine"}, 9},
      {"x.szx", Szx(scr, scr, true), {"TKvZxSpectrumSZXEngine"}, 11},
      {"x.dat", Szx(scr, scr, true), {"TKvZxSpectrumSZXEngine"}, 9},
      {"x.rzx", Rzx(RzxSnapshotBody("z80", Z80v1(scr, true), true)), {"TKvZxSpectrumRZXEngine"}, 11},
      {"x.dat", Rzx(RzxSnapshotBody("z80", Z80v1(scr, true), true)), {"TKvZxSpectrumRZXEngine"}, 9},
  };
  // Classes lists every offered engine in rank order; flags are checked only on the first.
  for (const Case& c : cases) {
    TZxSnapshotProbe p(c.Name, c.Data);
    EXPECT_EQ(p.Classes(), c.Expected) << c.Name << " " << c.Data.size();
    if (p.First()) {
      EXPECT_EQ(p.First()->MatchFlags, c.Flags) << c.Name;
    }
  }
}

// Each row: a container that must not be offered.
TEST(KvOpenPlatformZxSpectrumSnapshot, BadStructuresAreNotOffered) {
  const TKvTestBytes& scr = ColorScr();
  const TKvTestBytes z80 = Z80v1(scr, true);
  struct Case {
    const char* What;
    const char* Name;
    TKvTestBytes Data;
  };
  std::vector<Case> cases = {
      {"unknown TZX block", "x.tzx", Tzx(scr, {0x4B, 0, 0, 0, 0})},
      {"SZX without page 5", "x.szx", [&] {
         TKvTestBytes s = SzxHeader();
         Append(s, SzxRamp(7, scr, false));
         return s;
       }()},
      {"SZX page 7 wanted but absent", "x.szx", [&] {
         TKvTestBytes s = SzxHeader();
         Append(s, SzxSpcr(0x08));
         Append(s, SzxRamp(5, scr, true));
         return s;
       }()},
      {"SZX stored page too short", "x.szx", [&] {
         TKvTestBytes s = SzxHeader();
         // Flags 0 0 and page 5, then 6911 stored bytes, one short of a screen; a valid block
         // follows, so the file does not simply end at the cut.
         TKvTestBytes body{0, 0, 5};
         Append(body, TKvTestBytes(6911, 0));
         Append(s, SzxBlock("RAMP", body));
         Append(s, SzxBlock("CRTR", TKvTestBytes(37, 0)));
         return s;
       }()},
      {"SZX empty compressed page", "x.szx", [&] {
         TKvTestBytes s = SzxHeader();
         // Flags 1 (compressed) and page 5, with no data at all.
         Append(s, SzxBlock("RAMP", {1, 0, 5}));
         return s;
       }()},
      {"RZX external snapshot", "x.rzx", Rzx(RzxSnapshotBody("z80", z80, false, 1))},
      {"RZX unknown extension", "x.rzx", Rzx(RzxSnapshotBody("tap", Tap(scr), false))},
      {"RZX zero length", "x.rzx", Rzx(RzxSnapshotBody("z80", z80, true, 0, 0))},
      {"RZX short creator", "x.rzx", [&] {
         TKvTestBytes r = RzxHeader();
         // A 23-byte creator body, one short of the 24 that RzxCreator writes.
         Append(r, RzxBlock(0x10, TKvTestBytes(23, 0)));
         Append(r, RzxBlock(0x30, RzxSnapshotBody("z80", z80, true)));
         return r;
       }()},
      {"RZX SNA of the wrong size", "x.rzx", [&] {
         TKvTestBytes sna = Sna(scr);
         // 49178 bytes, one short of a 48K SNA.
         sna.pop_back();
         return Rzx(RzxSnapshotBody("sna", sna, false));
       }()},
      {"RZX wrong unpacked length", "x.rzx", Rzx(RzxSnapshotBody("z80", z80, true, 0, z80.size() + 1))},
      // A version-1 snapshot holds exactly the 48K memory.
      {"Z80 stored memory a byte short", "x.z80", [&] {
         TKvTestBytes z = Z80v1(scr, false);
         z.pop_back();
         return z;
       }()},
      {"Z80 stored memory and more", "x.z80", [&] {
         TKvTestBytes z = Z80v1(scr, false);
         z.push_back(0);
         return z;
       }()},
      {"Z80 coded memory without its end mark", "x.z80", TKvTestBytes(z80.begin(), z80.end() - 4)},
      {"Z80 coded memory short of 48K", "x.z80", [&] {
         TKvTestBytes z = Z80Header(0x8000, 0x20);
         TKvTestBytes mem = Memory48(scr);
         mem.resize(40000);
         Append(z, Z80Rle(mem));
         z.insert(z.end(), {0x00, 0xED, 0xED, 0x00});
         return z;
       }()},
      {"Z80 run across the end of the memory", "x.z80", [&] {
         TKvTestBytes z = Z80Header(0x8000, 0x20);
         TKvTestBytes mem = Memory48(scr);
         mem.resize(49152 - 10);
         Append(z, Z80Rle(mem));
         // A coded run of 20 starts 10 bytes before the end of the 48K, so it would overrun by 10;
         // the end mark follows it.
         z.insert(z.end(), {0xED, 0xED, 20, 0x00, 0x00, 0xED, 0xED, 0x00});
         return z;
       }()},
      {"Z80 interrupt mode 3", "x.z80", [&] {
         TKvTestBytes z = Z80v1(scr, false);
         // The low two bits of byte 29 hold the interrupt mode, and 3 is not a valid mode.
         z[29] |= 3;
         return z;
       }()},
      {"Z80 extra header of no version's length", "x.z80", [&] {
         TKvTestBytes z = Z80v3(scr, scr, 0);
         // 40 matches none of the extra-header lengths of versions 2 and 3 (23, 54 and 55).
         z[30] = 40;
         return z;
       }()},
      // Assembler source of a version-1 snapshot's size, its bytes 6-7 not
      // zero: text, not a snapshot.
      {"Z80 assembler source", "x.z80", [] {
         const std::string line = "loop:\tld a,(hl)\n\tdjnz loop\t; next\n";
         TKvTestBytes t;
         while (t.size() < 30 + 49152) t.insert(t.end(), line.begin(), line.end());
         t.resize(30 + 49152);
         return t;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(TZxSnapshotProbe(c.Name, c.Data).Classes(), std::vector<std::string>{}) << c.What;
}

// Lengths read from 32-bit fields are unsigned counts: one beyond the file,
// however large, ends the walk, and never steps backwards.
TEST(KvOpenPlatformZxSpectrumSnapshot, HugeLengthsEndTheWalk) {
  const TKvTestBytes& scr = ColorScr();
  // Each of these TZX ids is given a 32-bit length; id 0x35 carries 16 bytes before it. A length
  // of 0 skips an empty block and the screen after it is still found, while any other length runs
  // past the file.
  for (uint8_t id : {0x16, 0x17, 0x18, 0x19, 0x2A, 0x2B, 0x35}) {
    for (uint32_t length : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
      TKvTestBytes block{id};
      if (id == 0x35) Append(block, TKvTestBytes(16, 'x'));
      Put32(block, length);
      TZxSnapshotProbe p("x.tzx", Tzx(scr, block));
      EXPECT_EQ(p.Classes().size(), length == 0 ? 1u : 0u) << int(id) << " " << length;
    }
  }
  // Lengths at or near 2^31 and 2^32 would turn negative as signed values or wrap when added to
  // the offset; neither SZX nor RZX may accept them.
  for (uint32_t size : {0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    for (const char* id : {"CRTR", "SPCR", "RAMP"}) {
      TKvTestBytes s = SzxHeader();
      AppendText(s, id);
      Put32(s, size);
      TKvTestBytes body{0, 0, 0, 0};
      Append(s, body);
      Append(s, SzxRamp(5, scr, false));
      EXPECT_EQ(TZxSnapshotProbe("x.szx", s).Classes(), std::vector<std::string>{}) << id << " " << size;
    }
    TKvTestBytes r = RzxHeader();
    r.push_back(0x80);
    Put32(r, size);
    Append(r, TKvTestBytes(4, 0));
    Append(r, RzxBlock(0x30, RzxSnapshotBody("z80", Z80v1(scr, true), true)));
    EXPECT_EQ(TZxSnapshotProbe("x.rzx", r).Classes(), std::vector<std::string>{}) << size;
  }
  // A block length below its own header.
  TKvTestBytes r = RzxHeader();
  r.push_back(0x80);
  // 4 is below the 5-byte block header, so stepping by it would not pass the header.
  Put32(r, 4);
  Append(r, RzxBlock(0x30, RzxSnapshotBody("z80", Z80v1(scr, true), true)));
  EXPECT_EQ(TZxSnapshotProbe("x.rzx", r).Classes(), std::vector<std::string>{});
  // Unpacked lengths no file source could hold are refused before anything
  // is allocated.
  const TKvTestBytes z80 = Z80v1(scr, true);
  // The limit lies between these two sizes: a padded snapshot that unpacks to 0x9FFFFF bytes is
  // offered, and one of 0xA00000 is not.
  for (size_t u : {0x9FFFFFu, 0xA00000u}) {
    TKvTestBytes padded = Z80v3(scr, scr, 0);
    padded.resize(u, 0);
    EXPECT_EQ(TZxSnapshotProbe("x.rzx", Rzx(RzxSnapshotBody("z80", padded, true))).Classes().size(), u < 0xA00000 ? 1u : 0u);
  }
  // Unpacked lengths at or beyond the limit are refused although the data is a normal small
  // snapshot.
  for (uint32_t u : {0xA00000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    EXPECT_EQ(TZxSnapshotProbe("x.rzx", Rzx(RzxSnapshotBody("z80", z80, true, 0, u))).Classes(), std::vector<std::string>{})
        << u;
}

// One container per sample, with enough layout knowledge to cut it just before, at and after its
// screen.
struct TSample {
  const char* Name;
  TKvTestBytes Data;
  size_t ScreenAt;  // where the screen (or its packed stream) starts
  bool Plain;       // the screen lies there as it stands
};

std::vector<TSample> Samples() {
  const TKvTestBytes& scr = ColorScr();
  const TKvTestBytes z80 = Z80v1(scr, true);
  // 10-byte header + 29-byte creator block + 5-byte block header + 12 bytes of snapshot fields:
  // the packed stream starts at 56.
  const size_t rzxAt = RzxHeader().size() + RzxCreator().size() + 5 + 12;
  auto szxAt = [&](bool ACompressed) {
    // 8-byte ZXST header, 45-byte CRTR, the page 0 RAMP block, then page 5's 8-byte block header
    // and 3 bytes of flags and page number.
    return SzxHeader().size() + 45 + SzxRamp(0, TKvTestBytes(), ACompressed).size() + 8 + 3;
  };
  // TAP: 2 + 19 + 3 = 24. For the version-3 Z80, offset 86 is the first page block, not the screen
  // itself.
  return {
      {"x.tap", Tap(scr), 2 + 19 + 3, true},
      {"x.tzx", Tzx(scr), 10 + 24 + 6, true},
      {"x.sp", Sp(scr), 38, true},
      {"x.sna", Sna(scr), 27, true},
      {"x.z80", Z80v1(scr, false), 30, true},
      {"x.z80", z80, 30, false},
      {"x.z80", Z80v3(OtherScr(), scr, 0x18), 30 + 2 + 54, false},
      {"x.szx", Szx(scr, scr, true), szxAt(true), false},
      {"x.szx", Szx(scr, scr, false), szxAt(false), true},
      {"x.rzx", Rzx(RzxSnapshotBody("z80", z80, true)), rzxAt, false},
      {"x.rzx", Rzx(RzxSnapshotBody("sna", Sna(scr), false)), rzxAt + 27, true},
  };
}

// Offered engines must decode whatever they accepted.
void ProbeAndDecode(const std::string& AName, const TKvTestBytes& AData, size_t& AOffered) {
  // Only snapshot engines are counted, so screen engines that also accept the bytes leave the
  // counts unchanged; each one counted must decode.
  TZxSnapshotProbe p(AName, AData);
  for (int i = 0; i < p.List->GetCount(); ++i) {
    TKvSourceEngine* e = p.List->GetEngine(i);
    if (!dynamic_cast<TKvBaseZxSpectrumSnapshotEngine*>(e)) continue;
    ++AOffered;
    auto b = e->Decode();
    EXPECT_TRUE(b);
  }
}

TEST(KvOpenPlatformZxSpectrumSnapshot, TruncatedContainersAreNotOffered) {
  for (const TSample& s : Samples()) {
    SCOPED_TRACE(std::string(s.Name) + " " + std::to_string(s.Data.size()));
    // Every cut inside the structure before the screen, one byte into it,
    // one byte short of it, and cuts across the rest.
    const size_t needed = s.Plain ? s.ScreenAt + 6912 : s.ScreenAt + 2;
    std::vector<size_t> cuts;
    for (size_t n = 0; n <= s.ScreenAt + 1; ++n) cuts.push_back(n);
    cuts.push_back(s.ScreenAt + 6911);
    // Cuts every 509 bytes from one past ScreenAt; cuts at or past the full size are skipped in
    // the loop below.
    for (size_t n = s.ScreenAt + 1; n < s.Data.size(); n += 509) cuts.push_back(n);
    size_t whole = 0;
    ProbeAndDecode(s.Name, s.Data, whole);
    // The uncut sample must be offered by exactly one snapshot engine.
    EXPECT_EQ(whole, 1u);
    for (size_t n : cuts) {
      if (n >= s.Data.size()) continue;
      size_t offered = 0;
      ProbeAndDecode(s.Name, TKvTestBytes(s.Data.begin(), s.Data.begin() + static_cast<ptrdiff_t>(n)), offered);
      if (n < needed) {
        EXPECT_EQ(offered, 0u) << "cut at " << n;
      }
    }
  }
}

TEST(KvOpenPlatformZxSpectrumSnapshot, CorruptContainersNeverCrash) {
  uint32_t seed = 7;
  // A fixed-seed linear congruential generator, so each run damages the same bytes.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const TSample& s : Samples()) {
    SCOPED_TRACE(s.Name);
    size_t offered = 0;
    for (int round = 0; round < 60; ++round) {
      TKvTestBytes d = s.Data;
      // Damage a few bytes, mostly in the headers and block structure.
      for (int k = 0; k < 3; ++k) {
        // Even rounds damage only the first ScreenAt + 16 bytes, which hold the headers and block
        // structure, while odd rounds may hit any byte; std::min keeps short samples in range.
        // Offers are not counted: probing and decoding must simply not crash.
        const size_t at = (next() >> 8) % std::min<size_t>(d.size(), round % 2 ? d.size() : s.ScreenAt + 16);
        d[at] = static_cast<uint8_t>(next() >> 24);
      }
      ProbeAndDecode(s.Name, d, offered);
    }
    size_t unused = 0;
    ProbeAndDecode(s.Name, TKvTestBytes(), unused);
    // An empty file, and 200000 bytes of 0xED, which is nothing but run markers.
    ProbeAndDecode(s.Name, TKvTestBytes(200000, 0xED), unused);
  }
}

TEST(KvOpenPlatformZxSpectrumSnapshot, UnitRegistersAfterTheScreenUnit) {
  const auto& units = ImporterUnits().Units();
  auto at = [&](const char* name) {
    return std::find_if(units.begin(), units.end(), [&](const TKvUnitEntry& u) { return std::string(u.Name) == name; });
  };
  ASSERT_NE(at("KvOpenPlatformZxSpectrumSnapshot"), units.end());
  // The snapshot unit must sit later in the unit list than the screen unit.
  EXPECT_GT(at("KvOpenPlatformZxSpectrumSnapshot") - at("KvOpenPlatformZxSpectrum"), 0);

  InitializeAppCore();
  // restore puts the registry back when the scope ends; before is the class count it saved on
  // creation.
  const TKvImporterRegistryRestore restore;
  const size_t before = restore.SavedCount();
  InitKvOpenPlatformZxSpectrumSnapshot();
  const auto& all = SourceEngineClasses();
  const auto& mine = ZxSpectrumSnapshotSourceEngineClasses();
  // Registration appends exactly seven classes, in the order listed.
  ASSERT_EQ(all.size(), before + 7);
  const char* order[] = {"TKvZxSpectrumTAPEngine", "TKvZxSpectrumTZXEngine", "TKvZxSpectrumSZXEngine",
                         "TKvZxSpectrumRZXEngine", "TKvZxSpectrumSPEngine",  "TKvZxSpectrumSNAEngine",
                         "TKvZxSpectrumZ80Engine"};
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(all[before + i], mine[i]);
    EXPECT_EQ(mine[i]->GetClassName(), order[i]);
  }
}

}  // namespace
