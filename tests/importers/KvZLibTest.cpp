/*
 * Tests InflateBuffer, which decompresses a zlib stream into a fixed-size destination, against
 * data packed by the harness's Deflate. The first test shows that success means the destination
 * was filled exactly: a full-size or shorter destination receives the matching prefix, and asking
 * for one byte more than the stream holds fails. The second test expects false for truncated,
 * header-damaged, headerless, garbage and body-corrupted streams, a zero-size destination and a
 * null source.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "KvTestHarness.h"
#include "importers/ImporterTestFiles.h"
#include "importers/KvZLib.h"

namespace {


// Byte i is the low 8 bits of (i*7) xor (i>>5), so i=40 gives 280 xor 1 = 281, stored as 25; the
// data is deterministic, compressible and not one repeated byte.
TKvTestBytes Sample(size_t ASize) {
  TKvTestBytes d(ASize);
  for (size_t i = 0; i < ASize; ++i) d[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  return d;
}

TEST(KvZLib, InflatesUntilTheDestinationIsFull) {
  const TKvTestBytes data = Sample(20000);
  const TKvTestBytes packed = Deflate(data);
  // Pre-filled with 0xCC rather than zeros, so the comparison rests on bytes the inflater wrote.
  TKvTestBytes out(data.size(), 0xCC);
  ASSERT_TRUE(InflateBuffer(packed.data(), out.data(), packed.size(), out.size()));
  EXPECT_EQ(out, data);
  // A stream longer than the destination fills it and succeeds.
  TKvTestBytes head(6912);
  ASSERT_TRUE(InflateBuffer(packed.data(), head.data(), packed.size(), head.size()));
  EXPECT_EQ(head, TKvTestBytes(data.begin(), data.begin() + 6912));
  // A stream shorter than the destination does not.
  TKvTestBytes more(data.size() + 1);
  // One byte more than the stream holds makes it fail, so a true result promises a completely
  // filled destination.
  EXPECT_FALSE(InflateBuffer(packed.data(), more.data(), packed.size(), more.size()));
}

TEST(KvZLib, BadStreamsGiveFalse) {
  const TKvTestBytes data = Sample(20000);
  const TKvTestBytes packed = Deflate(data);
  TKvTestBytes out(data.size());
  // Cut anywhere before its end.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{10}, packed.size() / 2, packed.size() - 40})
    EXPECT_FALSE(InflateBuffer(packed.data(), out.data(), n, out.size())) << n;
  // A damaged header, a raw deflate stream without one, and garbage.
  TKvTestBytes header = packed;
  // Flipping the low nibble of the first zlib byte changes its compression-method field away from
  // deflate.
  header[0] ^= 0x0F;
  EXPECT_FALSE(InflateBuffer(header.data(), out.data(), header.size(), out.size()));
  // Dropping the two zlib header bytes leaves a raw deflate stream, which must be refused, so the
  // wrapper is required.
  TKvTestBytes raw(packed.begin() + 2, packed.end());
  EXPECT_FALSE(InflateBuffer(raw.data(), out.data(), raw.size(), out.size()));
  const TKvTestBytes garbage(5000, 0xFF);
  EXPECT_FALSE(InflateBuffer(garbage.data(), out.data(), garbage.size(), out.size()));
  // Damage inside the compressed blocks.
  TKvTestBytes body = packed;
  // Every third byte from offset 4 is flipped, leaving the header intact and damaging only the
  // blocks.
  for (size_t i = 4; i < body.size(); i += 3) body[i] ^= 0x55;
  EXPECT_FALSE(InflateBuffer(body.data(), out.data(), body.size(), out.size()));
  EXPECT_FALSE(InflateBuffer(packed.data(), out.data(), packed.size(), 0));
  EXPECT_FALSE(InflateBuffer(nullptr, out.data(), packed.size(), out.size()));
}

}  // namespace
