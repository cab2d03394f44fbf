// Writes the bundled sample table (customers.dbf) with the engine itself:
// the header by hand, every record through TxbFoxFile.
//   kelmora-make-sample OUTPUT.dbf
#include <cstdio>
#include <string>
#include <vector>

#include "engine/file/byte_order.h"
#include "engine/file/file.h"
#include "engine/table/dbf_version.h"
#include "engine/table/fox_file.h"
#include "engine/values/dbf_date.h"

using namespace kelmora;

namespace {

// One column of the header: a name of up to 10 bytes, a one-letter type, and width and decimals
// each stored as a single byte.
struct FieldDef {
  const char* name;
  char type;
  int length;
  int decimals;
};

// Builds the whole header in memory and writes it in one call: a 32-byte table header, 32 bytes
// per field descriptor, a 0x0D terminator, then one 0x1A byte, with no records after them. For the
// six sample fields the header is 32 + 6*32 + 1 = 225 bytes and a record is 1 + 6+30+20+12+8+1 =
// 78 bytes.
void WriteEmptyTable(const std::string& path, const std::vector<FieldDef>& fields) {
  const int headerLength = 32 + 32 * static_cast<int>(fields.size()) + 1;
  int recordLength = 1;
  for (const auto& f : fields) recordLength += f.length;
  std::vector<uint8_t> h(static_cast<size_t>(headerLength) + 1, 0);
  h[0] = 0x03;
  PutLE16(&h[8], static_cast<uint16_t>(headerLength));
  PutLE16(&h[10], static_cast<uint16_t>(recordLength));
  h[29] = LanguageDriverFor(0x03, 1252);
  // Field offsets start at 1, matching recordLength, which reserves byte 0 of each record for the
  // deletion flag.
  uint32_t offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &h[32 + 32 * i];
    // Names longer than 10 bytes are cut; shorter ones stay zero-padded from the vector's zero
    // fill.
    for (int k = 0; k < 10 && fields[i].name[k]; ++k) d[k] = static_cast<uint8_t>(fields[i].name[k]);
    d[11] = static_cast<uint8_t>(fields[i].type);
    PutLE32(d + 12, offset);
    d[16] = static_cast<uint8_t>(fields[i].length);
    d[17] = static_cast<uint8_t>(fields[i].decimals);
    offset += static_cast<uint32_t>(fields[i].length);
  }
  h[static_cast<size_t>(headerLength) - 1] = 0x0D;
  h[static_cast<size_t>(headerLength)] = 0x1A;
  TxbFile f(path, false, true);
  f.Create();
  f.WriteAt(0, h.data(), static_cast<int64_t>(h.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelmora-make-sample OUTPUT.dbf\n");
    return 2;
  }
  try {
    WriteEmptyTable(argv[1], {{"ID", 'N', 6, 0},
                              {"NAME", 'C', 30, 0},
                              {"CITY", 'C', 20, 0},
                              {"AMOUNT", 'N', 12, 2},
                              {"BORN", 'D', 8, 0},
                              {"ACTIVE", 'L', 1, 0}});
    TxbFoxFile t(argv[1], false, true);
    const char* names[] = {"Ada Lovelace", "Blaise Pascal", "Charles Babbage", "Dorothy Vaughan", "Edsger Dijkstra",
                           "Frances Allen", "Grace Hopper", "Herman Hollerith", "Ivan Sutherland", "Joan Clarke",
                           "Katherine Johnson", "Leslie Lamport", "Margaret Hamilton", "Niklaus Wirth",
                           "Ole-Johan Dahl", "Peter Naur", "Radia Perlman", "S\xF8ren Kierkegaard",
                           "Tony Hoare", "Ursula Franklin"};
    const char* cities[] = {"London", "Paris", "Z\xFCrich", "Hampton", "Austin", "New York", "Oslo", "Boston"};
    // The 40 records cycle through the names and cities (i % 20, i % 8); AMOUNT spreads cents,
    // e.g. i = 1 gives 7919 / 100.0 = 79.19 and i = 13 gives 102947 % 100000 = 2947, so 29.47.
    for (int i = 0; i < 40; ++i) {
      t.BlankRecord();
      t.SetNumber(1, i + 1);
      t.SetText(2, names[i % 20]);
      t.SetText(3, cities[i % 8]);
      t.SetNumber(4, (i * 7919 % 100000) / 100.0);
      // BORN runs from 1940 to 1979, with the month cycling 1..12 and the day 1..28, so every date
      // exists.
      t.SetDate(5, TxbDBFDate::FromYmd(1940 + i, 1 + i % 12, 1 + i % 28));
      t.SetLogical(6, i % 3 != 0);
      t.AppendRecord();
      // Deletes the record just appended when i is 12, 25 or 38, so three of the 40 end up marked
      // deleted.
      if (i % 13 == 12) t.DeleteRecord();
    }
    t.Flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
