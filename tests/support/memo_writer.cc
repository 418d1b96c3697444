/*
 * Builds memo file images in a byte string and writes them out in one go. Blocks pass through
 * append, which places them at the next free block, pads to a block boundary and rewrites the next
 * free block number at offset 0. That number comes from the image size, so growing or cutting the
 * image by hand moves the next block.
 */
#include "support/memo_writer.h"

#include <cstring>
#include <fstream>

namespace vorlix::testing {

std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Reverses the little-endian bytes: 512 is 00 02 00 00 there and 00 00 02 00 here.
std::string be32(uint32_t v) {
  std::string s = le32(v);
  return std::string(s.rbegin(), s.rend());
}

std::string f64le(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
}

// A 32-bit number has at most 10 digits, so the padding count cannot go below zero; 42 gives eight
// blanks and 42.
std::string asciiReference(uint32_t block) {
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), ' ') + digits;
}

std::string smtReference(uint16_t itemType, uint32_t length, uint32_t block) {
  return le16(itemType) + le32(length) + le32(block);
}

MemoWriter::MemoWriter(Kind kind, uint32_t blockSize)
    : kind_(kind), blockSize_(blockSize), bytes_(512, '\0') {
  if (kind_ == Kind::Fpt) put(4, be32(blockSize));
  if (kind_ == Kind::Smt) put(4, le32(blockSize));
  // The image already has its 512 header bytes, so this records the first block after them: 8 for
  // 64-byte blocks, 1 for 1024.
  put(0, kind_ == Kind::Fpt ? be32(nextBlock()) : le32(nextBlock()));
}

MemoWriter MemoWriter::dbt() { return MemoWriter(Kind::Dbt, 512); }
MemoWriter MemoWriter::fpt(uint32_t blockSize) { return MemoWriter(Kind::Fpt, blockSize); }
MemoWriter MemoWriter::smt(uint32_t blockSize) { return MemoWriter(Kind::Smt, blockSize); }

MemoWriter& MemoWriter::put(uint64_t offset, std::string_view bytes) {
  if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), '\0');
  bytes_.replace(offset, bytes.size(), bytes);
  return *this;
}

MemoWriter& MemoWriter::resize(uint64_t n) {
  bytes_.resize(n, '\0');
  return *this;
}

uint32_t MemoWriter::nextBlock() const {
  // A header may hold block size 0; this avoids dividing by it.
  if (blockSize_ == 0) return 0;
  return static_cast<uint32_t>((bytes_.size() + blockSize_ - 1) / blockSize_);
}

// With 64-byte blocks, 70 bytes appended to a new file start at block 8, offset 512, and end at
// 582; padding brings the image to 640 and the header to 10.
uint32_t MemoWriter::append(std::string_view bytes) {
  uint32_t block = nextBlock();
  put(static_cast<uint64_t>(block) * blockSize_, bytes);
  // Pad to the block boundary, as writers do, and record the next free block.
  resize(static_cast<uint64_t>(nextBlock()) * blockSize_);
  put(0, kind_ == Kind::Fpt ? be32(nextBlock()) : le32(nextBlock()));
  return block;
}

uint32_t MemoWriter::addDbtText(std::string_view text) {
  return append(std::string(text) + "\x1A\x1A");
}

uint32_t MemoWriter::addFptBlock(uint32_t type, std::string_view data) {
  return addFptBlock(type, static_cast<uint32_t>(data.size()), data);
}

uint32_t MemoWriter::addFptBlock(uint32_t type, uint32_t length, std::string_view data) {
  return append(be32(type) + be32(length) + std::string(data));
}

uint32_t MemoWriter::addRaw(std::string_view data) { return append(data); }

bool MemoWriter::write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  return static_cast<bool>(out);
}

namespace item14 {

// The body is cut or zero-filled to 12 bytes, so with its type an item has 14.
std::string raw(uint16_t type, std::string_view body12) {
  std::string body(body12);
  body.resize(12, '\0');
  return le16(type) + body;
}

std::string none() { return raw(0, ""); }
std::string integer(int32_t v) {
  return raw(2, std::string(4, '\0') + le32(static_cast<uint32_t>(v)));
}
std::string floating(uint16_t width, uint16_t decimals, double v) {
  return raw(8, le16(width) + le16(decimals) + f64le(v));
}
std::string date(uint32_t julianDay) { return raw(32, std::string(4, '\0') + le32(julianDay)); }
std::string logical(bool v) { return raw(128, std::string(4, '\0') + le16(v ? 1 : 0)); }
std::string text(std::string_view s) {
  return raw(1024, le32(static_cast<uint32_t>(s.size()))) + std::string(s);
}
// The header holds the item count, not a byte length; the items follow whole, so arrays can nest.
std::string array(const std::vector<std::string>& items) {
  std::string out = raw(32768, le32(static_cast<uint32_t>(items.size())));
  for (const auto& item : items) out += item;
  return out;
}

}  // namespace item14

}  // namespace vorlix::testing
