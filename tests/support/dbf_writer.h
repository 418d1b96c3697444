// DbfWriter: builds DBF table files for tests, valid or deliberately not.
//
// Everything the reader validates can be set by hand: the version byte, the
// table flags, each descriptor's raw name bytes, type, length, decimals and
// flags, the header length, the header's record count, the records as raw
// bytes. The header's record length is computed from the descriptors (length,
// plus 256 x decimals for C) unless given. Nothing here checks that the result
// makes sense.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix::testing {

struct DbfField {
  std::string name;  // raw name bytes, at most 11; NUL padded
  uint8_t type = 'C';
  uint8_t length = 0;
  uint8_t decimals = 0;
  uint8_t flags = 0;
};

class DbfWriter {
 public:
  uint8_t version = 0x03;
  uint8_t tableFlags = 0;
  std::optional<uint16_t> headerLength;  // default 32 + 32 x fields + 1
  std::optional<uint16_t> recordLength;  // default from the descriptors
  std::optional<uint32_t> headerCount;   // default the number of records
  bool terminator = true;                // the 0x0D after the descriptors
  bool eofMark = true;                   // the 0x1A after the last record
  std::vector<DbfField> fields;
  std::vector<std::string> records;  // raw record bytes, deletion byte first

  DbfWriter& field(std::string name, uint8_t type, uint8_t length, uint8_t decimals = 0,
                   uint8_t flags = 0);
  // A raw record: the deletion byte and the field bytes, as given.
  DbfWriter& record(std::string raw);
  // A live record of these field texts, each padded with blanks (or cut) to
  // its field's width.
  DbfWriter& row(const std::vector<std::string>& values, char deletion = ' ');

  // The file bytes. With a header length longer than the descriptors, the
  // gap is filled with zero bytes; with a shorter one the header and the
  // descriptors are still written in full and the records follow them.
  std::string bytes() const;
  // Writes bytes(), cut to `size` bytes when given.
  void write(const std::string& path, std::optional<size_t> size = std::nullopt) const;

  // The width a field takes in row(): length, plus 256 x decimals for C.
  static size_t width(const DbfField& f);
};

}  // namespace vorlix::testing
