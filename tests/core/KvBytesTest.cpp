/*
 * Tests a bounds-checked, read-only byte view and a sequential reader over it. Has, the reads, Row
 * and Sub all test offset and count without letting their sum wrap. Reads outside the view raise
 * the same code and message as RaiseOSError(87), while Row and Sub clip to what lies inside. The
 * named Raise functions are pinned to their OS codes and texts. TKvDataReader returns false on any
 * read, skip or block that does not fit, and leaves its position unchanged.
 */
#include "core/KvBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// An offset or count near kMax would overflow if simply added to the other.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const std::vector<uint8_t> kEight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// The code and message a raise leaves, "" when nothing is raised.
template <class TWork>
std::pair<uint32_t, std::string> Raised(TWork AWork) {
  try {
    AWork();
  } catch (const EOSError& e) {
    // Only EOSError is caught; any other exception escapes and fails the test.
    return {e.ErrorCode, e.Message()};
  }
  return {0, ""};
}

TEST(KvBytes, HasNeverWrapsAround) {
  const TKvBytes b(kEight);
  struct {
    int64_t Offset, Count;
    bool Inside;
  } cases[] = {
      {0, 0, true},        {0, 8, true},         {8, 0, true},   {7, 1, true},     {8, 1, false},
      {0, 9, false},       {-1, 1, false},       {1, -1, false}, {kMax, 1, false}, {1, kMax, false},
      {kMax, kMax, false}, {4, kMax - 3, false}, {9, 0, false},
  };
  // An empty range ending at the view's end (8, 0) is inside, but one starting past it (9, 0) is
  // not.
  for (const auto& c : cases) EXPECT_EQ(b.Has(c.Offset, c.Count), c.Inside) << c.Offset << " " << c.Count;
  EXPECT_TRUE(TKvBytes().Has(0, 0));
  EXPECT_FALSE(TKvBytes().Has(0, 1));
  // A null pointer or a negative size is an empty view.
  EXPECT_EQ(TKvBytes(nullptr, 8).Size(), 0);
  EXPECT_EQ(TKvBytes(kEight.data(), -8).Size(), 0);
}

TEST(KvBytes, ReadsBothByteOrders) {
  const TKvBytes b(kEight);
  EXPECT_EQ(b.U8(7), 0x08);
  // Le16(1) reads bytes 1 and 2 (0x02, 0x03) as 0x0302; Le24(5) reads bytes 5 to 7 as 0x080706.
  EXPECT_EQ(b.Le16(1), 0x0302);
  EXPECT_EQ(b.Be16(1), 0x0203);
  EXPECT_EQ(b.Le24(5), 0x080706u);
  EXPECT_EQ(b.Le32(4), 0x08070605u);
  EXPECT_EQ(b.Be32(4), 0x05060708u);
  uint8_t two[2] = {};
  b.Read(6, two, 2);
  EXPECT_EQ(two[0], 7);
  EXPECT_EQ(two[1], 8);
  EXPECT_TRUE(b.Same(2, "\x03\x04", 2));
  // A compare running past the end returns false rather than raising.
  EXPECT_FALSE(b.Same(7, "\x08\x09", 2));
}

TEST(KvBytes, ReadsOutsideRaiseTheTruncatedDataError) {
  const TKvBytes b(kEight);
  // The reference each failing read must match, both code and message.
  const auto truncated = Raised([] { RaiseOSError(87); });
  uint8_t buffer[4];
  const std::function<void()> reads[] = {
      [&] { b.U8(8); },          [&] { b.U8(-1); },  [&] { b.Le16(7); },  [&] { b.Be16(kMax); },
      [&] { b.Le32(5); },        [&] { b.Le24(6); }, [&] { b.Be32(-4); }, [&] { b.Read(6, buffer, 4); },
      [&] { TKvBytes().U8(0); },
  };
  for (size_t i = 0; i < std::size(reads); ++i) EXPECT_EQ(Raised(reads[i]), truncated) << i;
}

TEST(KvBytes, RowAndSubGiveOnlyWhatLiesInside) {
  const TKvBytes b(kEight);
  struct {
    int64_t Offset, Count;
    int64_t Size;   // of what is given
    uint8_t First;  // its first byte when not empty
  } cases[] = {
      {0, 8, 8, 1},  {2, 3, 3, 3},    {6, 5, 2, 7}, {6, kMax, 2, 7}, {8, 1, 0, 0},
      {-1, 4, 0, 0}, {kMax, 2, 0, 0}, {3, 0, 0, 0}, {3, -2, 0, 0},
  };
  for (const auto& c : cases) {
    // A range running past the end is clipped, as (6, 5) gives the two bytes from 7; a negative
    // offset or count gives nothing.
    const auto row = b.Row(c.Offset, c.Count);
    const TKvBytes sub = b.Sub(c.Offset, c.Count);
    EXPECT_EQ(static_cast<int64_t>(row.size()), c.Size) << c.Offset << " " << c.Count;
    EXPECT_EQ(sub.Size(), c.Size) << c.Offset << " " << c.Count;
    if (c.Size == 0) continue;
    EXPECT_EQ(row[0], c.First);
    EXPECT_EQ(sub.U8(0), c.First);
  }
  // A window reads its own offsets and nothing beyond its end.
  const TKvBytes w = b.Sub(2, 3);
  // The window covers bytes 2 to 4 of the data, so its offsets 1 and 2 read 0x04 and 0x05; offsets
  // 2 and 3 run past its 3 bytes.
  EXPECT_EQ(w.Le16(1), 0x0504);
  EXPECT_FALSE(w.Has(2, 2));
  // With no count, Sub takes the rest: 8 - 5 = 3 bytes.
  EXPECT_EQ(b.Sub(5).Size(), 3);
}

TEST(KvBytes, NamedErrorsKeepThePinnedCodesAndTexts) {
  struct {
    void (*Raise)();
    uint32_t Code;
  } cases[] = {
      {RaiseTruncatedData, 87}, {RaiseBadHeader, 87},         {RaiseSizeOutOfRange, 87},     {RaiseScreenMismatch, 86},
      {RaiseCorruptData, 13},   {RaiseUnsupportedOption, 87}, {RaiseUnsupportedPalette, 86},
      {RaisePictureDoesNotFit, 87}, {RaiseColorCountOutOfRange, 87}, {RaiseLevelOutOfRange, 87},
      {RaiseUnencodableColors, 87}, {RaiseUnencodableAttribute, 13}, {RaiseHeaderPaletteTooLarge, 13},
  };
  for (const auto& c : cases) {
    const auto got = Raised(c.Raise);
    EXPECT_EQ(got.first, c.Code);
    EXPECT_EQ(got.second, OSErrorMessage(c.Code));
    // Each named raise must leave exactly what RaiseOSError gives for its code.
    EXPECT_EQ(got, Raised([&] { RaiseOSError(c.Code); }));
  }
}

TEST(KvDataReader, ChecksEveryReadCopyAndSkip) {
  // The layout is byte 0x01, little-endian word 0x1234, little-endian long word 0x12345678, then
  // 0xAA.
  const uint8_t data[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};
  TKvDataReader reader(TKvBytes(data, sizeof(data)));
  uint8_t byte = 0;
  uint16_t word = 0;
  uint32_t dword = 0;
  ASSERT_TRUE(reader.ReadByte(byte));
  EXPECT_EQ(byte, 1);
  ASSERT_TRUE(reader.ReadWord(word));
  EXPECT_EQ(word, 0x1234);
  ASSERT_TRUE(reader.ReadLongWord(dword));
  EXPECT_EQ(dword, 0x12345678u);
  // 1 + 2 + 4 bytes are read, leaving 1.
  EXPECT_EQ(reader.GetRemaining(), 1);
  EXPECT_FALSE(reader.ReadWord(word));
  EXPECT_FALSE(reader.ReadLongWord(dword));
  EXPECT_FALSE(reader.Skip(2));
  EXPECT_FALSE(reader.Skip(-1));
  uint8_t buffer[4] = {};
  EXPECT_FALSE(reader.Read(buffer, 2));
  EXPECT_FALSE(reader.Read(buffer, -1));
  TKvBytes block(data, 1);
  EXPECT_FALSE(reader.ReadBlock(block, 2));
  // A failed ReadBlock empties the block it was given.
  EXPECT_TRUE(block.Empty());
  EXPECT_EQ(reader.GetRemaining(), 1);  // failures move nothing
  ASSERT_TRUE(reader.ReadBlock(block, 1));
  EXPECT_EQ(block.U8(0), 0xAA);
  EXPECT_FALSE(reader.ReadByte(byte));
  // Skipping zero bytes succeeds even at the end.
  EXPECT_TRUE(reader.Skip(0));
}

}  // namespace
