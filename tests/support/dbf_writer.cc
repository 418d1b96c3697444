/*
 * Builds the bytes of a DBF table: a 32-byte header, one 32-byte descriptor per field, an optional
 * terminator, the records and an optional end mark. field(), record() and row() collect the parts
 * and return the writer, so calls can be chained. Fields must be added before row(), which pads
 * each value by the descriptors known at that moment. bytes() works everything out anew on each
 * call, and write() stores its result.
 */
#include "support/dbf_writer.h"

#include <stdexcept>

#include "support/files.h"

namespace vorlix::testing {

namespace {

// Low byte first, as DBF stores numbers: 0x1234 becomes 34 12. The string must already reach past
// at + 1.
void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}

}  // namespace

size_t DbfWriter::width(const DbfField& f) {
  // A C field with length 44 and decimals 1 is 44 + 256 = 300 bytes wide.
  return f.length + (f.type == 'C' ? 256u * f.decimals : 0u);
}

DbfWriter& DbfWriter::field(std::string name, uint8_t type, uint8_t length, uint8_t decimals,
                            uint8_t flags) {
  fields.push_back({std::move(name), type, length, decimals, flags});
  return *this;
}

DbfWriter& DbfWriter::record(std::string raw) {
  records.push_back(std::move(raw));
  return *this;
}

DbfWriter& DbfWriter::row(const std::vector<std::string>& values, char deletion) {
  std::string r(1, deletion);
  // Runs over the fields, not the values: missing values become blanks and surplus ones are
  // dropped.
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : std::string();
    v.resize(width(fields[i]), ' ');
    r += v;
  }
  records.push_back(std::move(r));
  return *this;
}

std::string DbfWriter::bytes() const {
  std::string head(32, '\0');
  head[0] = static_cast<char>(version);
  head[1] = 124;  // last update 2024-01-01
  head[2] = 1;
  head[3] = 1;
  // Starts at 1 for the deletion byte in front of each record.
  size_t recLen = 1;
  for (const DbfField& f : fields) recLen += width(f);
  // Two fields and the terminator give 32 + 64 + 1 = 97.
  size_t naturalHeader = 32 + 32 * fields.size() + (terminator ? 1 : 0);
  put32(head, 4, headerCount.value_or(static_cast<uint32_t>(records.size())));
  put16(head, 8, headerLength.value_or(static_cast<uint16_t>(naturalHeader)));
  put16(head, 10, recordLength.value_or(static_cast<uint16_t>(recLen)));
  head[28] = static_cast<char>(tableFlags);

  for (const DbfField& f : fields) {
    std::string d(32, '\0');
    // The name has bytes 0 to 10 of the descriptor; byte 11 is the type.
    if (f.name.size() > 11) throw std::invalid_argument("field name longer than 11 bytes");
    d.replace(0, f.name.size(), f.name);
    d[11] = static_cast<char>(f.type);
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    d[18] = static_cast<char>(f.flags);
    head += d;
  }
  if (terminator) head += '\x0D';
  size_t start = headerLength.value_or(static_cast<uint16_t>(naturalHeader));
  // Only ever grows the header, so a small headerLength cuts no descriptor.
  if (head.size() < start) head.resize(start, '\0');

  std::string out = head;
  for (const std::string& r : records) out += r;
  if (eofMark) out += '\x1A';
  return out;
}

void DbfWriter::write(const std::string& path, std::optional<size_t> size) const {
  std::string b = bytes();
  // A size beyond the end adds nothing.
  if (size && *size < b.size()) b.resize(*size);
  writeFile(path, b);
}

}  // namespace vorlix::testing
