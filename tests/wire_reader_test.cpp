// The one reader of received bytes: every read stays within what arrived,
// and what a short reply lacks reads as zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "wire.h"

namespace {

using tarnix::wire::Reader;
using Bytes = std::vector<uint8_t>;

// Six known bytes, so the expected value of every read can be worked out by hand.
const Bytes kFrame = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// One row: the length of kFrame the Reader sees, the offset to read at, and the expected result
// for each read width.
struct ReadCase {
  const char* name;
  size_t len;  // how much of kFrame arrived
  size_t off;
  uint16_t be16, le16;
  uint32_t be32, le32;
  uint8_t u8;
};

// In "value cut by the end" (offset 4 of 6), be32 reads 9A BC plus two missing bytes as zero,
// giving 0x9ABC0000, and le32 gives 0x0000BC9A; "far beyond" checks that an offset near SIZE_MAX
// does not wrap into the data.
TEST(WireReader, ValuesReadWithinWhatArrivedAndZeroBeyond) {
  const ReadCase cases[] = {
      {"whole values", 6, 0, 0x1234, 0x3412, 0x12345678, 0x78563412, 0x12},
      {"value at the end", 6, 2, 0x5678, 0x7856, 0x56789ABC, 0xBC9A7856, 0x56},
      {"value cut by the end", 6, 4, 0x9ABC, 0xBC9A, 0x9ABC0000, 0x0000BC9A, 0x9A},
      {"one byte left", 6, 5, 0xBC00, 0x00BC, 0xBC000000, 0x000000BC, 0xBC},
      {"at the end", 6, 6, 0, 0, 0, 0, 0},
      {"far beyond", 6, SIZE_MAX - 1, 0, 0, 0, 0, 0},
      {"short reply", 3, 2, 0x5600, 0x0056, 0x56000000, 0x00000056, 0x56},
      {"empty reply", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    const Reader r{kFrame.data(), c.len};
    EXPECT_EQ(r.be16(c.off), c.be16) << c.name;
    EXPECT_EQ(r.le16(c.off), c.le16) << c.name;
    EXPECT_EQ(r.be32(c.off), c.be32) << c.name;
    EXPECT_EQ(r.le32(c.off), c.le32) << c.name;
    EXPECT_EQ(r.u8(c.off), c.u8) << c.name;
  }
}

TEST(WireReader, CopyFillsWhatIsMissingWithZeros) {
  // The Reader sees only the first 4 bytes; copy from 2 gives 56 78 and then zeros over the 0xEE
  // fill, and copy from 9 gives all zeros.
  const Reader r{kFrame.data(), 4};
  Bytes out(5, 0xEE);
  r.copy(2, out.data(), out.size());
  EXPECT_EQ(out, (Bytes{0x56, 0x78, 0, 0, 0}));
  r.copy(9, out.data(), out.size());
  EXPECT_EQ(out, Bytes(5, 0));
}

TEST(WireReader, HoldsOnlyWhatArrivedInFull) {
  const Reader r{kFrame.data(), kFrame.size()};
  // holds(off, n) is true only when off + n fits within the size without overflow, so (6, 0) at
  // the very end passes.
  EXPECT_TRUE(r.holds(0, 6));
  EXPECT_TRUE(r.holds(6, 0));
  EXPECT_FALSE(r.holds(1, 6));
  EXPECT_FALSE(r.holds(7, 0));
  EXPECT_FALSE(r.holds(2, SIZE_MAX)) << "no wrap-around";
  EXPECT_FALSE(Reader(nullptr, 8).holds(0, 1)) << "no data, whatever length is claimed";
}

TEST(WireReader, TailAndTextsStayBounded) {
  const Bytes text = {'a', 'b', 'c', 0, 'd'};
  const Reader r{text.data(), text.size()};
  // text_length stops at the first NUL, at the end of the data, or at the limit, whichever comes
  // first.
  EXPECT_EQ(r.text_length(0, 10), 3u);
  EXPECT_EQ(r.text_length(4, 10), 1u) << "a text that runs into the end stops there";
  EXPECT_EQ(r.text_length(0, 2), 2u);
  const Reader tail = r.from(4);
  EXPECT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail.u8(0), 'd');
  // from(n) past the end gives an empty Reader, so u8(0) on it reads 0.
  EXPECT_EQ(r.from(5).size(), 0u);
  EXPECT_EQ(r.from(99).u8(0), 0);
}

}  // namespace
