// A writer of memo files for tests: DBT, FPT and SMT files with any header and
// any block contents, including the damaged ones a reader must survive.
//
// The image is built in memory; `put` writes raw bytes anywhere, the `add`
// calls append whole blocks at the next free block and return its number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::testing {

// Binary spellings of numbers, for building fields, references and blocks.
std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string be32(uint32_t v);
std::string f64le(double v);

// A 10-byte ASCII reference: the block number right-aligned after blanks.
std::string asciiReference(uint32_t block);
// A 10-byte SMT reference: item type, length, block number.
std::string smtReference(uint16_t itemType, uint32_t length, uint32_t block);

class MemoWriter {
 public:
  // A DBT file: 512-byte blocks, block 0 the header.
  static MemoWriter dbt();
  // An FPT or SMT file whose header holds `blockSize` (big-endian for FPT,
  // little-endian for SMT) at offset 4. The header is 512 bytes; blocks start
  // at the first block boundary after it.
  static MemoWriter fpt(uint32_t blockSize);
  static MemoWriter smt(uint32_t blockSize);

  // Raw bytes at an offset; the file grows with zero bytes as needed.
  MemoWriter& put(uint64_t offset, std::string_view bytes);
  // Cuts or extends (with zeros) the file to n bytes.
  MemoWriter& resize(uint64_t n);

  // DBT text followed by the two end bytes 0x1A 0x1A.
  uint32_t addDbtText(std::string_view text);
  // An FPT block: big-endian type and length, then the data.
  uint32_t addFptBlock(uint32_t type, std::string_view data);
  // An FPT block whose header claims `length` whatever the data holds.
  uint32_t addFptBlock(uint32_t type, uint32_t length, std::string_view data);
  // Bytes at the next free block without any header (SMT blocks, variant fields).
  uint32_t addRaw(std::string_view data);

  uint32_t blockSize() const { return blockSize_; }
  const std::string& bytes() const { return bytes_; }
  // Writes the image; false when the file cannot be written.
  bool write(const std::string& path) const;

 private:
  enum class Kind { Dbt, Fpt, Smt };
  MemoWriter(Kind kind, uint32_t blockSize);
  uint32_t nextBlock() const;
  uint32_t append(std::string_view bytes);

  Kind kind_;
  uint32_t blockSize_;
  std::string bytes_;
};

// Typed contents in the 14-byte item form of FPT files.
namespace item14 {
std::string none();
std::string integer(int32_t v);
std::string floating(uint16_t width, uint16_t decimals, double v);
std::string date(uint32_t julianDay);
std::string logical(bool v);
std::string text(std::string_view s);
std::string array(const std::vector<std::string>& items);
// A header of any item type and 12 bytes of body.
std::string raw(uint16_t type, std::string_view body12);
}  // namespace item14

}  // namespace vorlix::testing
