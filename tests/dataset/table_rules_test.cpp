// The standalone rules of tables: automatic keys, the VFP auto-increment
// counter shared by processes, zero-padded codes, the index list file,
// index definitions and version names.
#include "dataset/table_rules.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "engine/file/byte_order.h"
#include "engine/table/dbf_file.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

// Tests that every character of text appears in allowed; an empty text passes, since std::all_of
// over no elements yields true.
bool AllOf(const std::string& text, const char* allowed) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return std::strchr(allowed, c) != nullptr; });
}

TEST(AutoKeys, LengthsAndDigitsByFieldLength) {
  // The field length alone picks the kind of key: 32 gives a hexadecimal GUID text, 12 a count of
  // milliseconds and 10 a decimal CRC text, each exactly that long.
  const std::string guid = AutoKeyValue(32), ms = AutoKeyValue(12), crc = AutoKeyValue(10);
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_TRUE(AllOf(guid, "0123456789ABCDEF")) << guid;
  // The version nibble of a v4 GUID (third group's first digit) lands at
  // position 12 - 8 once the first eight digits moved to the end.
  EXPECT_EQ(guid[4], '4') << guid;
  EXPECT_EQ(ms.size(), 12u);
  EXPECT_TRUE(AllOf(ms, "0123456789")) << ms;
  // The bound is 22 × 365 × 24 × 3600 × 1000 = 693,792,000,000, itself twelve digits, so a key
  // that passes fills its twelve places with no leading zero.
  EXPECT_GT(std::stoll(ms), 22LL * 365 * 24 * 3600 * 1000) << "more than 22 years after 2002";
  EXPECT_EQ(crc.size(), 10u);
  EXPECT_TRUE(AllOf(crc, "0123456789")) << crc;
  // Any other length, shorter or longer, yields an empty string rather than a key.
  for (int other : {0, 1, 11, 31, 33, 254}) EXPECT_EQ(AutoKeyValue(other), "") << other;
  EXPECT_NE(AutoKeyValue(32), guid);
  // Keys taken one after the other never repeat.
  std::set<std::string> seen;
  // The five calls run back to back, so several can fall in one millisecond and the texts must
  // still differ; set::insert reports false on a repeat.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(seen.insert(MillisecondKeyText()).second);
}

TEST(AutoKeys, CrcIsTheStandardCrcWithoutItsFinalInversion) {
  // The standard CRC-32 of "123456789" is 0xCBF43926; without the final
  // inversion it is 0x340BC6D9 = 873187033.
  EXPECT_EQ(KeyCrc32("123456789"), 0x340BC6D9u);
  // With no input bytes the register keeps its starting value of all ones, because the final
  // inversion is skipped.
  EXPECT_EQ(KeyCrc32(""), 0xFFFFFFFFu);
  // And for a GUID text, against python3's zlib where it is present.
  const std::string text = GuidKeyText();
  std::string out;
  const std::string command = "/usr/bin/python3 -c 'import zlib,sys; print(zlib.crc32(sys.argv[1].encode()))' ";
  // RunCommand gives a non-zero result when python3 cannot run, and the test is then skipped
  // rather than failed.
  if (test::RunCommand(command + text, &out) != 0) GTEST_SKIP() << "python3 is not available";
  // zlib.crc32 applies the final inversion, so the complement of its result must equal KeyCrc32 of
  // the same text.
  EXPECT_EQ(KeyCrc32(text), ~static_cast<uint32_t>(std::stoul(out)));
}

TEST(AutoKeys, TakeAutoKeyChecksTheFieldType) {
  TempDir dir;
  const std::string path = dir.Write("keys.dbf", test::DbfImage(0x03)
                                                     .Field("CODE", 'C', 10)
                                                     .Field("GUID", 'C', 32)
                                                     .Field("NUM", 'N', 10)
                                                     .Field("OTHER", 'C', 20)
                                                     .Build());
  TxbDbfFile table(path, true, true);
  // The field lookup ignores case: "code" finds CODE, and its length 10 gives a CRC key.
  EXPECT_EQ(TakeAutoKey(table, "code").size(), 10u);
  EXPECT_EQ(TakeAutoKey(table, "GUID").size(), 32u);
  // A character field of a length with no key kind, 20 here, gives an empty key, not an error.
  EXPECT_EQ(TakeAutoKey(table, "OTHER"), "");
  try {
    TakeAutoKey(table, "NUM");
    FAIL() << "a numeric automatic key field";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Type AutoKeyField NUM must be is Character.");
  }
  // Only the numeric type and the missing field raise; the lock count is checked after both
  // raised, so the table lock is given back on the error path too.
  EXPECT_THROW(TakeAutoKey(table, "MISSING"), ExbDataSetError);
  EXPECT_EQ(table.LockCount(), 0) << "the table lock is given back";
}

// A VFP table with an auto-increment integer field ID (next value, step)
// and a plain integer field N.
std::string VfpCounterTable(const TempDir& dir, uint32_t next, uint8_t step) {
  // ID carries flag 0x0C and HALF only 0x04, which makes HALF the negative case of the flag check
  // below.
  std::vector<uint8_t> bytes =
      test::DbfImage(0x30).Field("ID", 'I', 4, 0, 0x0C).Field("N", 'I', 4).Field("HALF", 'I', 4, 0, 0x04).Build();
  // The first field descriptor starts at header byte 32; its bytes 19 to 22 hold the next value,
  // little-endian, and byte 23 the step.
  PutLE32(&bytes[32 + 19], next);
  bytes[32 + 23] = step;
  return dir.Write("counter.dbf", bytes);
}

// Reads the counter straight from the file bytes, not through a table handle, so it shows what any
// other process would see.
uint32_t StoredNext(const std::string& path) { return GetLE32(&test::ReadFileBytes(path)[32 + 19]); }

TEST(VfpAutoIncrement, TakesNextAndAdvancesByStep) {
  TempDir dir;
  const std::string path = VfpCounterTable(dir, 100, 5);
  TxbDbfFile table(path, true, true);
  EXPECT_TRUE(IsVfpAutoIncrementField(table, 1));
  EXPECT_FALSE(IsVfpAutoIncrementField(table, 2));
  EXPECT_FALSE(IsVfpAutoIncrementField(table, 3)) << "both flag bits are needed";
  // Trace with next 100 and step 5: the first take returns 100 and stores 105, the second returns
  // 105 and stores 110.
  EXPECT_EQ(TakeVfpAutoIncrement(table, 1), 100);
  EXPECT_EQ(TakeVfpAutoIncrement(table, 1), 105);
  EXPECT_EQ(StoredNext(path), 110u);
  EXPECT_EQ(table.Descriptor(1)[23], 5) << "the step stays";
  // Another handle's values are read from the file, not from memory.
  {
    TxbDbfFile other(path, true, true);
    // A fresh handle takes the stored 110 and leaves 115 in the file.
    EXPECT_EQ(TakeVfpAutoIncrement(other, 1), 110);
  }
  // The first handle then gets 115, not a value carried over from its own earlier takes.
  EXPECT_EQ(TakeVfpAutoIncrement(table, 1), 115);
  // A plain dBase table has no such fields.
  const std::string plain = dir.Write("plain.dbf", test::DbfImage(0x03).Field("ID", 'N', 4, 0, 0x0C).Build());
  TxbDbfFile dbase(plain, true, true);
  // The same flag bits on a table with version byte 0x03 do not count.
  EXPECT_FALSE(IsVfpAutoIncrementField(dbase, 1));
}

TEST(VfpAutoIncrement, LockedCounterIsAViolation) {
  TempDir dir;
  const std::string path = VfpCounterTable(dir, 1, 1);
  TxbDbfFile holder(path, true, true);
  // The five locked bytes cover the four counter bytes and the step byte at descriptor offset 19.
  ASSERT_TRUE(holder.Lock(32 + 19, 5));
  TxbDbfFile table(path, true, true);
  try {
    TakeVfpAutoIncrement(table, 1);
    FAIL() << "the counter is locked elsewhere";
  } catch (const ExbDataSetError& e) {
    // The message names the file by its base name, not its full path.
    EXPECT_STREQ(e.what(), "File counter.dbf lock violated for autoincrement");
  }
  holder.Unlock();
  // After the unlock the first value taken is still 1, so the failed attempt left the counter
  // unchanged.
  EXPECT_EQ(TakeVfpAutoIncrement(table, 1), 1);
}

// Takes n values, retrying while another process holds the counter.
std::vector<int32_t> TakeMany(const std::string& path, int n) {
  // Each call opens its own handle on the path, so the two processes in the forked test never
  // share one.
  TxbDbfFile table(path, true, true);
  std::vector<int32_t> values;
  while (static_cast<int>(values.size()) < n) {
    try {
      values.push_back(TakeVfpAutoIncrement(table, 1));
    } catch (const ExbDataSetError&) {
      usleep(50);
    }
  }
  return values;
}

TEST(VfpAutoIncrement, TwoProcessesNeverGetTheSameValue) {
  TempDir dir;
  const std::string path = VfpCounterTable(dir, 1000, 3);
  const int kEach = 400;
  const std::string childOut = dir.File("child.txt");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      // The stream goes out of scope at the end of the try block, so its values are written before
      // _exit ends the child; returning instead would let the child run on through the rest of the
      // tests.
      std::ofstream out(childOut);
      for (int32_t v : TakeMany(path, kEach)) out << v << "\n";
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  std::vector<int32_t> all = TakeMany(path, kEach);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that threw exits with status 2 and fails this check.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(childOut);
  for (int32_t v; in >> v;) all.push_back(v);
  ASSERT_EQ(all.size(), 2u * kEach);
  std::sort(all.begin(), all.end());
  // With start 1000 and step 3, the 800 sorted values must be exactly 1000, 1003, … 3397, so a
  // duplicate or a gap fails at its index.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 1000 + 3 * static_cast<int32_t>(i)) << "at " << i;
  // 1000 + 3 × 800 = 3400 is the value left for the next take.
  EXPECT_EQ(StoredNext(path), 1000u + 3 * 2 * kEach);
}

TEST(ZeroPad, PadsDigitsAndRefusesTheRest) {
  // Digits are padded on the left with zeros up to the field length, 6 here.
  EXPECT_EQ(ZeroPadValue("CODE", 'C', 6, "42", ""), "000042");
  // Surrounding spaces are trimmed first, and an automatic key on a different field, KEY, is no
  // conflict.
  EXPECT_EQ(ZeroPadValue("CODE", 'C', 6, " 42  ", "KEY"), "000042");
  // A value longer than the field comes back unchanged, not cut.
  EXPECT_EQ(ZeroPadValue("CODE", 'C', 3, "12345", ""), "12345");
  // An empty value becomes all zeros.
  EXPECT_EQ(ZeroPadValue("CODE", 'C', 4, "", ""), "0000");
  struct Case {
    char type;
    const char* value;
    const char* autoKey;
    const char* message;
  } cases[] = {
      {'N', "42", "", "Type ZeroPadField CODE must be is Character."},
      {'C', "42", "code", "ZeroPadField CODE to same on AutoKeyField."},
      {'C', "4a2", "", "Value of Code Field CODE must be is integer."},
      {'C', "-42", "", "Value of Code Field CODE must be is integer."},
      {'C', "4 2", "", "Value of Code Field CODE must be is integer."},
  };
  // Each case must raise: a non-character type, an automatic key naming the same field in another
  // case, or any character but a digit, a sign and an inner space included.
  for (const auto& c : cases) {
    try {
      ZeroPadValue("CODE", c.type, 6, c.value, c.autoKey);
      ADD_FAILURE() << c.value;
    } catch (const ExbDataSetError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(IndexList, LoadCleansAndWritesBack) {
  TempDir dir;
  const std::string table = dir.File("people.dbf");
  // The list sits beside the table with the extension replaced by _id, in the case of the table's
  // own extension.
  EXPECT_EQ(IndexListFileName(table), dir.File("people._id"));
  EXPECT_EQ(IndexListFileName(dir.File("PEOPLE.DBF")), dir.File("PEOPLE._ID"));
  // With no list file the list is empty.
  EXPECT_TRUE(LoadIndexList(table).empty());
  // Written elsewhere in another case, with paths and blank lines.
  std::ofstream(dir.File("People._Id")) << "\r\nc:\\data\\name.ndx\r\n  /tmp/x/City.NTX \n\n zip.idx\n";
  // An existing list whose name differs only in case is found and used.
  EXPECT_EQ(IndexListFileName(table), dir.File("People._Id"));
  const std::vector<std::string> expected = {"NAME.NDX", "CITY.NTX", "ZIP.IDX"};
  // Loading drops blank lines, strips backslash or slash directories and surrounding spaces, and
  // upper-cases each name.
  EXPECT_EQ(LoadIndexList(table), expected);
  std::ifstream in(dir.File("People._Id"));
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Loading also writes the cleaned list back, one name per line with CRLF ends.
  EXPECT_EQ(written, "NAME.NDX\r\nCITY.NTX\r\nZIP.IDX\r\n");
}

TEST(IndexList, SaveDeletesWhenEmptyAndLimitsTheCount) {
  TempDir dir;
  const std::string table = dir.File("T.DBF");
  // Saving cleans the same way: the blank entry is dropped, the directory removed and the names
  // upper-cased.
  SaveIndexList(table, {"", dir.File("a.ndx"), "b.ntx"});
  EXPECT_EQ(LoadIndexList(table), (std::vector<std::string>{"A.NDX", "B.NTX"}));
  EXPECT_FALSE(test::ReadFileBytes(dir.File("T._ID")).empty());
  // A list of only blank entries deletes the file.
  SaveIndexList(table, {"", "  "});
  EXPECT_EQ(access(dir.File("T._ID").c_str(), F_OK), -1) << "an empty list leaves no file";
  std::vector<std::string> many;
  for (int i = 0; i < 129; ++i) many.push_back("I" + std::to_string(i) + ".NDX");
  try {
    // The limit is 128 names; one more raises.
    SaveIndexList(table, many);
    FAIL() << "129 index files";
  } catch (const ExbDataSetError& e) {
    EXPECT_STREQ(e.what(), "Number of indexes must be <= 128.");
  }
  many.pop_back();
  SaveIndexList(table, many);
  EXPECT_EQ(LoadIndexList(table).size(), 128u);
  // Appending a line to a file of 128 names makes loading raise as well.
  std::ofstream(dir.File("T._ID"), std::ios::app) << "ONE_MORE.NDX\n";
  EXPECT_THROW(LoadIndexList(table), ExbDataSetError);
  RemoveIndexList(table);
  EXPECT_EQ(access(dir.File("T._ID").c_str(), F_OK), -1);
}

TEST(IndexDefs, FieldsOrWholeExpression) {
  struct Case {
    const char* expression;
    const char* fields;
    bool isExpression;
  } cases[] = {
      {"NAME", "NAME", false},
      {"LAST + FIRST", "LAST;FIRST", false},
      {"CITY-ZIP+ NAME", "CITY;ZIP;NAME", false},
      {"UPPER(NAME)", "UPPER(NAME)", true},
      {"DTOS(D) + NAME", "DTOS(D) + NAME", true},
  };
  // Names joined by + or - become a semicolon list of fields; a function call keeps the whole text
  // and marks it an expression.
  for (const auto& c : cases) {
    TkmIndexDef def = MakeIndexDef("TAG", c.expression);
    EXPECT_EQ(def.name, "TAG");
    EXPECT_EQ(def.fields, c.fields) << c.expression;
    EXPECT_EQ(def.expression, c.isExpression) << c.expression;
  }
}

TEST(VersionNames, ByVersionByteAndDialect) {
  struct Case {
    uint8_t version;
    bool open;
    int dialect;
    bool dbc;
    const char* name;
  } cases[] = {
      {0x00, true, 1, false, "Unknown"}, {0x30, true, 1, false, "VFP"}, {0x30, true, 1, true, "VFP (DBC)"},
      {0x31, true, 0, false, "VFP8"}, {0x32, false, 0, true, "VFP9 (DBC)"}, {0xF5, true, 1, false, "FoxPro2"},
      {0xFB, true, 0, false, "FoxBase2"}, {0x04, true, 3, false, "Visual dBase"},
      {0x8C, false, 0, false, "Visual dBase"},
      {0x05, true, 0, false, "dBase5"}, {0x8B, true, 1, false, "dBase4"}, {0xCB, false, 0, false, "dBase4"},
      {0x03, true, 1, false, "FoxPro"}, {0x03, true, 2, false, "FoxPro"}, {0x03, true, 3, false, "dBase4"},
      {0x83, true, 4, false, "dBase3"}, {0x03, true, 5, false, "Clipper"}, {0x03, true, 0, false, "dBase3+"},
      {0x83, false, 5, false, "dBase3+"}, {0x02, true, 0, false, "dBase2"}, {0x77, true, 0, false, "Unknown"},
      {0x77, false, 0, false, "Closed"}, {0x77, true, 5, false, "Clipper"},
  };
  // Traced from the cases: 0x03 reads FoxPro under dialects 1 and 2, dBase4 under 3, Clipper under
  // 5 and dBase3+ under 0; the byte 0x77 reads Unknown when open, Closed when not, and Clipper
  // under dialect 5; dbc appends " (DBC)".
  for (const auto& c : cases)
    EXPECT_EQ(VersionName(c.version, c.open, c.dialect, c.dbc), c.name) << int(c.version) << " " << c.dialect;
}

}  // namespace
}  // namespace kelmora
