#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vorlix {
namespace {

TEST(ByteBuffer, WritesAheadKeepsWhatIsSetAndGrowsWithoutLosingBytes) {
  ByteBuffer b;
  EXPECT_TRUE(b.empty());
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    // Room for more than is kept: only the bytes before setEnd count.
    char* p = b.room(40);
    std::memset(p, 'x', 40);
    std::string piece = std::to_string(i) + ",";
    std::memcpy(p, piece.data(), piece.size());
    b.setEnd(p + piece.size());
    want += piece;
  }
  b.append(std::string_view("tail"));
  b.append('!');
  want += "tail!";
  EXPECT_EQ(b.view(), want);
  EXPECT_GE(b.capacity(), b.size());

  b.dropFront(5);
  EXPECT_EQ(b.str(), want.substr(5));
  b.dropFront(b.size() + 10);
  EXPECT_TRUE(b.empty());
  size_t capacity = b.capacity();
  b.append(std::string_view("again"));
  b.clear();
  EXPECT_EQ(b.capacity(), capacity);  // memory is kept for the next use
}

TEST(ByteBuffer, ReserveAndRoomAtLeastWhatIsAsked) {
  ByteBuffer b;
  b.reserve(3 << 20);
  EXPECT_GE(b.capacity(), size_t{3} << 20);
  const char* before = b.data();
  b.room(1 << 20);
  EXPECT_EQ(b.data(), before);  // no growth within the capacity
  b.advance(1 << 20);
  b.room(5 << 20);
  EXPECT_GE(b.capacity(), (size_t{1} << 20) + (size_t{5} << 20));
  EXPECT_EQ(b.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace vorlix
