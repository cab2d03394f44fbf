// kelmora-cli dump reads every field through the dataset's field codec.
// This test keeps the command's former field encoder as the reference and
// checks, on tables of every family and field type (nulls, zeros, blanks,
// odd numbers, memos, binary fields, VFP null flags, level 7 encodings,
// code pages), that dump --format jsonl and csv still write exactly the
// same bytes (but for numbers stored in exponent form, below).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "cli/cli_common.h"
#include "engine/file/byte_order.h"
#include "engine/table/fox_file.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"
#include "tests/support/memo_image.h"

namespace kelmora {
namespace {

using test::DbfImage;
using test::MemoFormat;
using test::MemoImage;
using test::TempDir;

// ---- The reference: dump's field encoder as it was before the codec ----
namespace reference {

using cli::AppendJsonDouble;
using cli::AppendJsonString;
using cli::Base64Encode;

// Trims the text and turns it into JSON. If ParseDecimal rejects it, the cell is null. Otherwise
// the loop below checks the whole text against JSON number grammar: optional '-', then a lone '0'
// or a 1-9 digit run, an optional fraction and an optional exponent. A match is copied as stored;
// anything else is written from its parsed value. For example, "-12.50" and "-0" pass unchanged,
// while "007", ".5" and "+3" fail and go through AppendJsonDouble.
void AppendStoredNumber(std::string& out, std::string_view text) {
  text = Trim(text);
  bool ok;
  double v = ParseDecimal(text, &ok);
  if (!ok) {
    out += "null";
    return;
  }
  size_t i = 0;
  bool json = true;
  if (i < text.size() && text[i] == '-') ++i;
  // A leading '0' ends the integer part, so "007" stops at position 1 with digits still left. It
  // then fails the whole-text check below.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (i < text.size() && text[i] >= '1' && text[i] <= '9') {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  } else {
    json = false;
  }
  if (json && i < text.size() && text[i] == '.') {
    ++i;
    size_t d = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // A dot needs at least one digit after it, so text such as "5." is not JSON.
    if (i == d) json = false;
  }
  if (json && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t d = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // An exponent marker needs digits after its optional sign. "1e5" matches here, which is why
    // the reference copies it verbatim.
    if (i == d) json = false;
  }
  // Only a scan that consumed every character counts as JSON. A partial match falls back to the
  // parsed value.
  if (json && i == text.size())
    out.append(text);
  else
    AppendJsonDouble(out, v);
}

// GetTimestamp fills day and milliseconds. Its false result gives an empty string, which the JSON
// encoder writes as null and the CSV encoder as an empty cell.
std::string DateTimeText(const TxbFoxFile& t, int n) {
  int32_t day, ms;
  return t.GetTimestamp(n, day, ms) ? TxbDBFDate::DayTimeToIso(day, ms) : std::string();
}

// Groups field types by how their value is encoded, so the JSON and CSV encoders can share one
// switch.
enum class Shape {
  kText, kVarText, kNumber, kDate, kLogical, kInteger, kDouble, kCurrency, kDateTime, kBlock, kBinary, kVarBinary
};

// Level 7 binary fields are classified before the type letter, because their letters would
// otherwise fall into other cases. 'O' becomes a double, '@' a date-time, and every other binary
// level 7 type an integer. After that, 'V', 'Q' and 'B' change meaning only on VFP tables. Unknown
// letters are treated as text.
Shape ShapeOf(const TxbFoxFile& t, int n) {
  if (t.IsLevel7Binary(n)) {
    switch (t.FieldType(n)) {
      case 'O': return Shape::kDouble;
      case '@': return Shape::kDateTime;
      default: return Shape::kInteger;
    }
  }
  switch (t.FieldType(n)) {
    case 'C': return Shape::kText;
    case 'V': return t.IsVfp() ? Shape::kVarText : Shape::kText;
    case 'Q': return t.IsVfp() ? Shape::kVarBinary : Shape::kText;
    case 'N':
    case 'F': return Shape::kNumber;
    case 'D': return Shape::kDate;
    case 'L': return Shape::kLogical;
    case 'I': return Shape::kInteger;
    case 'B': return t.IsVfp() ? Shape::kDouble : Shape::kBlock;
    case 'Y': return Shape::kCurrency;
    case 'T': return Shape::kDateTime;
    case 'M':
    case 'G':
    case 'P':
    case 'W': return Shape::kBlock;
    case '0': return Shape::kBinary;
    default: return Shape::kText;
  }
}

// A logical field holding only blanks or "?" after trimming is null. The dBase III table feeds it
// both "?" and " ".
bool LogicalIsNull(std::string_view raw) {
  raw = Trim(raw);
  return raw.empty() || raw == "?";
}

// The null flag is checked before the shape, so a VFP field flagged null is null whatever bytes it
// holds. Plain text keeps its leading blanks and loses only trailing ones. Varchar goes through
// ValueBytes instead of the full field width.
void AppendFieldJson(std::string& out, TxbFoxFile& t, int n, int codePage) {
  if (t.IsNull(n)) {
    out += "null";
    return;
  }
  switch (ShapeOf(t, n)) {
    case Shape::kText: AppendJsonString(out, ToUtf8(TrimRight(t.FieldBytes(n)), codePage)); return;
    case Shape::kVarText: AppendJsonString(out, ToUtf8(t.ValueBytes(n), codePage)); return;
    case Shape::kNumber: {
      std::string_view raw = Trim(t.FieldBytes(n));
      // A number field of only blanks is null rather than zero.
      if (raw.empty()) out += "null";
      else AppendStoredNumber(out, raw);
      return;
    }
    case Shape::kDate: {
      int32_t day = t.GetDate(n);
      // A day count of zero or less is written as null. This covers an empty date and any date
      // GetDate cannot place.
      if (day <= 0) out += "null";
      else AppendJsonString(out, TxbDBFDate::DayToIso(day));
      return;
    }
    case Shape::kLogical:
      if (LogicalIsNull(t.FieldBytes(n))) out += "null";
      else out += t.GetLogical(n) ? "true" : "false";
      return;
    // Integer-shaped values are cast to int64_t and printed without a fraction.
    case Shape::kInteger: out += std::to_string(static_cast<int64_t>(t.GetNumber(n))); return;
    case Shape::kDouble: AppendJsonDouble(out, t.GetNumber(n)); return;
    case Shape::kCurrency: {
      // Currency is read straight from the record buffer as a signed little-endian 64-bit count of
      // ten-thousandths. For example, -123456 prints as "-12.3456" and 99990000 as "9999.0000".
      int64_t v = static_cast<int64_t>(GetLE64(t.RecordBuffer() + t.FieldOffset(n)));
      char buf[48];
      // The magnitude is taken in unsigned arithmetic, so even the most negative int64 value
      // negates without signed overflow.
      uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                    static_cast<unsigned long long>(a % 10000));
      out += buf;
      return;
    }
    case Shape::kDateTime: {
      std::string s = DateTimeText(t, n);
      if (s.empty()) out += "null";
      else AppendJsonString(out, s);
      return;
    }
    case Shape::kBlock: {
      // Block number 0 means no memo, which is written as null. Only 'M' memos are text in the
      // code page. Every other block type becomes a {"base64": ...} object.
      if (t.MemoBlock(n) == 0) {
        out += "null";
        return;
      }
      std::string content = t.ReadMemo(n);
      if (t.FieldType(n) == 'M') {
        AppendJsonString(out, ToUtf8(content, codePage));
      } else {
        out += "{\"base64\":";
        AppendJsonString(out, Base64Encode(content));
        out += "}";
      }
      return;
    }
    case Shape::kBinary:
    case Shape::kVarBinary:
      out += "{\"base64\":";
      AppendJsonString(out, Base64Encode(t.ValueBytes(n)));
      out += "}";
      return;
  }
}

// Builds the CSV form of one field. A null becomes an empty cell, and strings are returned
// unquoted for AppendCsvCell. Dates go to DayToIso without the JSON path's zero check. Number,
// integer, double and currency shapes fall to the default, which reuses the JSON text and turns
// "null" into an empty cell.
std::string FieldCsvText(TxbFoxFile& t, int n, int codePage) {
  if (t.IsNull(n)) return {};
  switch (ShapeOf(t, n)) {
    case Shape::kText: return ToUtf8(TrimRight(t.FieldBytes(n)), codePage);
    case Shape::kVarText: return ToUtf8(t.ValueBytes(n), codePage);
    case Shape::kDate: return TxbDBFDate::DayToIso(t.GetDate(n));
    case Shape::kLogical:
      if (LogicalIsNull(t.FieldBytes(n))) return {};
      return t.GetLogical(n) ? "true" : "false";
    case Shape::kDateTime: return DateTimeText(t, n);
    case Shape::kBinary:
    case Shape::kVarBinary: return Base64Encode(t.ValueBytes(n));
    case Shape::kBlock:
      if (t.MemoBlock(n) == 0) return {};
      return t.FieldType(n) == 'M' ? ToUtf8(t.ReadMemo(n), codePage) : Base64Encode(t.ReadMemo(n));
    default: {
      std::string out;
      AppendFieldJson(out, t, n, codePage);
      return out == "null" ? std::string() : out;
    }
  }
}

// dump's output for the whole table, field by field through the reference.
std::string Dump(const std::string& path, bool csv, int codePage) {
  // Builds the reference dump of the whole table. An explicit code page wins, then the table's
  // own, then the locale's ANSI code page. System fields such as _NullFlags are left out of both
  // formats. CSV gets a header of field names, and every CSV line ends in CRLF. Each JSONL line
  // starts with the 1-based _recno and _deleted.
  TxbFoxFile t(path, true, false);
  if (codePage == 0) codePage = t.CodePage() ? t.CodePage() : EngineLocale().ansiCodePage;
  std::vector<int> fields;
  for (int f = 1; f <= t.FieldCount(); ++f)
    if (!t.IsSystemField(f)) fields.push_back(f);
  std::string out;
  if (csv) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      cli::AppendCsvCell(out, t.FieldName(fields[i]));
    }
    out += "\r\n";
  }
  for (int r = 1; r <= t.RecordCount(); ++r) {
    t.GotoRecord(r);
    if (csv) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        cli::AppendCsvCell(out, FieldCsvText(t, fields[i], codePage));
      }
      out += "\r\n";
    } else {
      out += "{\"_recno\":" + std::to_string(r) + ",\"_deleted\":";
      out += t.IsDeleted() ? "true" : "false";
      for (int f : fields) {
        out += ',';
        AppendJsonString(out, t.FieldName(f));
        out += ':';
        AppendFieldJson(out, t, f, codePage);
      }
      out += "}\n";
    }
  }
  return out;
}

}  // namespace reference

// Le32, Le64 and Double build raw little-endian field bytes for the hand-made table images.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  PutLE32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Le64(uint64_t v) {
  std::string s(8, '\0');
  PutLE64(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Double(double v) {
  std::string s(8, '\0');
  PutLEDouble(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
// Writes a memo block number as decimal text right-aligned in ten characters, the width of the
// text-pointer memo fields below.
std::string TextBlock(uint32_t block) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10u", block);
  return buf;
}

// One parameter case: a name for the test, a writer that builds the table in the temp folder, and
// the --code-page value.
struct GoldenTable {
  const char* name;
  // Writes the table (and its memo file) into the folder; returns its path.
  std::function<std::string(const TempDir&)> write;
  int codePage;  // --code-page, 0 for the table's own
};

// Covers the awkward inputs: leading blanks, quotes and commas that CSV must escape, a tab, and a
// fully blank row. It also has "-0", "007", non-numeric "abc", exponent forms, impossible and zero
// dates, several logical letters, and a deleted third record.
std::string DbaseIII(const TempDir& dir) {
  MemoImage dbt(MemoFormat::kDbaseIII);
  const std::string memo1 = TextBlock(dbt.Memo("first memo\r\nwith \"quotes\", commas"));
  const std::string memo2 = TextBlock(dbt.Memo(" leading and trailing "));
  dir.Write("d3.dbt", dbt.Build());
  return dir.Write("d3.dbf", DbfImage(0x83)
                                 .Field("NAME", 'C', 12)
                                 .Field("QTY", 'N', 5)
                                 .Field("PRICE", 'N', 8, 2)
                                 .Field("RATE", 'F', 10, 3)
                                 .Field("DAY", 'D', 8)
                                 .Field("OK", 'L', 1)
                                 .Field("NOTES", 'M', 10)
                                 .LanguageDriver(0x03)
                                 .Record({"  lead", "0", "0.00", "1e5", "20240229", "T", memo1})
                                 .Record({"", "", "", "", "", "?", ""})
                                 .Record({"a,b\"c", "-0", "-12.50", ".5", "00000000", "f", memo2}, true)
                                 .Record({"tab\there", "007", "abc", "+3", "20241341", " ", ""})
                                 .Record({"x", "12345", "99999.99", "-1.2E-3", "19000101", "y", ""})
                                 .Build());
}

// On a non-VFP table 'B' is a memo block, so BIN comes out as base64 of bytes that include a zero
// byte. A blank pointer gives null.
std::string DbaseIV(const TempDir& dir) {
  MemoImage dbt(MemoFormat::kDbaseIV);
  const std::string blob = TextBlock(dbt.Memo(std::string("\0\x01\x02\xFF", 4)));
  dir.Write("d4.dbt", dbt.Build());
  return dir.Write("d4.dbf", DbfImage(0x8B)
                                 .Field("NAME", 'C', 10)
                                 .Field("AMOUNT", 'F', 12, 4)
                                 .Field("BIN", 'B', 10)
                                 .Field("PIC", 'G', 10)
                                 .LanguageDriver(0x03)
                                 .Record({"one", "1.2500", blob, ""})
                                 .Record({"", "", "", blob})
                                 .Build());
}

// A text memo, a general memo and a picture memo share one FPT file. The second record has its
// pointers set in different fields than the first.
std::string FoxPro2(const TempDir& dir) {
  MemoImage fpt(MemoFormat::kFpt);
  const std::string text = TextBlock(fpt.Memo("fox memo"));
  const std::string pic = TextBlock(fpt.Memo(std::string("\x89PNG\0", 5), 0));
  dir.Write("f2.fpt", fpt.Build());
  return dir.Write("f2.dbf", DbfImage(0xF5)
                                 .Field("NAME", 'C', 8)
                                 .Field("N", 'N', 4, 1)
                                 .Field("NOTES", 'M', 10)
                                 .Field("GEN", 'G', 10)
                                 .Field("PICT", 'P', 10)
                                 .LanguageDriver(0x03)
                                 .Record({"fox", "-1.5", text, pic, ""})
                                 .Record({"", "", "", "", pic})
                                 .Build());
}

// Visual FoxPro: binary numbers, date-times, varchar and varbinary, null
// flags. _NullFlags bits: VC length 0, VC null 1, QTY null 2, VB length 3,
// NOTES null 4, STAMP null 5.
std::string Vfp(const TempDir& dir) {
  // VFP memo pointers are 4-byte little-endian block numbers, not ten-character text. The flag
  // bytes map through the bit list above. Record 1 uses 0x09 (bits 0 and 3, the VC and VB length
  // bits). Record 2 uses 0x36 (bits 1, 2, 4 and 5, so VC, QTY, NOTES and STAMP are null). Record 3
  // has no flags, a blank integer, a huge double, and zero memo blocks.
  MemoImage fpt(MemoFormat::kFpt);
  const std::string memo = Le32(fpt.Memo("vfp memo"));
  const std::string gen = Le32(fpt.Memo(std::string("\x01\x02\x03", 3), 0));
  dir.Write("v.fpt", fpt.Build());
  const std::string none(8, '\0');
  return dir.Write("v.dbf",
                   DbfImage(0x30)
                       .Field("ID", 'I', 4, 0, 0x0C)
                       .Field("VC", 'V', 8, 0, 0x02)
                       .Field("QTY", 'N', 6, 2, 0x02)
                       .Field("VB", 'Q', 4)
                       .Field("DBL", 'B', 8, 3)
                       .Field("PRICE", 'Y', 8)
                       .Field("STAMP", 'T', 8, 0, 0x02)
                       .Field("NOTES", 'M', 4, 0, 0x02)
                       .Field("GEN", 'G', 4)
                       .Field("OK", 'L', 1)
                       .Field("_NullFlags", '0', 1, 0, 0x05)
                       .Flags(0x02)
                       .LanguageDriver(0x03)
                       .Record({Le32(1), std::string("ab \0\0\0\0\x03", 8), "0", std::string("\x01\x02\0\x02", 4),
                                Double(2.5), Le64(static_cast<uint64_t>(-123456)),
                                Le32(static_cast<uint32_t>(TxbDBFDate::FromYmd(2020, 5, 17))) + Le32(45296789), memo,
                                gen, "T", std::string("\x09", 1)})
                       .Record({Le32(static_cast<uint32_t>(-7)), "fullname", "", "wxyz", Double(-0.1),
                                Le64(0), none, std::string(4, '\0'), std::string(4, '\0'), "F",
                                std::string("\x36", 1)})
                       .Record({"    ", "", "", "", Double(1e300), Le64(99990000), std::string(8, ' '), Le32(0),
                                Le32(0), "", std::string("\x00", 1)})
                       .Build());
}

// dBase level 7: sortable binary encodings, written through the engine;
// a record left all zero holds no values.
std::string Level7(const TempDir& dir) {
  // Both records start all zero. Record 2 is then set through the engine, so its sortable
  // encodings are the engine's own, while record 1 shows how all-zero bytes read back.
  const std::string path = dir.Write("l7.dbf", DbfImage(0x04)
                                                   .Field("AUTO", '+', 4)
                                                   .Field("I", 'I', 4)
                                                   .Field("O", 'O', 8)
                                                   .Field("AT", '@', 8)
                                                   .Field("NAME", 'C', 6)
                                                   .Record({std::string(4, '\0'), std::string(4, '\0'),
                                                            std::string(8, '\0'), std::string(8, '\0'), "zero"})
                                                   .Record({std::string(4, '\0'), std::string(4, '\0'),
                                                            std::string(8, '\0'), std::string(8, '\0'), "set"})
                                                   .Build());
  // Opened writable, because the values are set by field number (AUTO 1, I 2, O 3, AT 4).
  // WriteRecord must run before the file closes for them to reach disk.
  TxbFoxFile t(path, false, true);
  t.GotoRecord(2);
  t.SetNumber(1, 5);
  t.SetNumber(2, -42);
  t.SetNumber(3, -3.75);
  t.SetValueText(4, "1999-12-31T23:59:59.999");
  t.WriteRecord(2);
  return path;
}

// A one-field table with the given language driver byte and raw name bytes. A blank second record
// is added.
std::string CodePageTable(const TempDir& dir, const char* name, uint8_t driver, const std::string& bytes) {
  return dir.Write(name,
                   DbfImage(0x03).Field("NAME", 'C', 10).LanguageDriver(driver).Record({bytes}).Record({""}).Build());
}

// The only places where dump's output differs from the reference: exponent-form stored numbers
// from the dBase III table, paired with the shortest text of their value.
const std::pair<std::string, std::string> kExponentForms[] = {{"1e5", "1e+05"}, {"-1.2E-3", "-0.0012"}};

class CliDumpGoldenTest : public ::testing::TestWithParam<GoldenTable> {
 protected:
  // The reference's code page fallback reads EngineLocale, so each case starts from default locale
  // settings.
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  TempDir dir_;
};

// Runs the command in both formats and builds the reference from the same file. The two must match
// byte for byte once the exponent forms are rewritten.
TEST_P(CliDumpGoldenTest, DumpWritesWhatTheFormerEncoderWrote) {
  const GoldenTable& g = GetParam();
  const std::string path = g.write(dir_);
  const std::string cp = g.codePage ? " --code-page " + std::to_string(g.codePage) : "";
  for (bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "csv" : "jsonl");
    test::Result r = test::Cli("dump " + path + cp + (csv ? " --format csv" : ""));
    ASSERT_EQ(r.code, 0);
    std::string expected = reference::Dump(path, csv, g.codePage);
    // The one change: a number stored in exponent form ("1e5") is no
    // decimal text, so it is read as its value and written in the shortest
    // form of that value, as any other number that is not already JSON's.
    for (const auto& [stored, written] : kExponentForms)
      for (size_t at = 0; (at = expected.find(stored, at)) != std::string::npos; at += written.size())
        expected.replace(at, stored.size(), written);
    EXPECT_EQ(r.out, expected);
  }
}

// Each case's name becomes the test's suffix. Only Cp437Given passes --code-page; the others rely
// on the table's language driver.
INSTANTIATE_TEST_SUITE_P(
    Families, CliDumpGoldenTest,
    ::testing::Values(GoldenTable{"dBaseIII", DbaseIII, 0}, GoldenTable{"dBaseIV", DbaseIV, 0},
                      GoldenTable{"FoxPro2", FoxPro2, 0}, GoldenTable{"VisualFoxPro", Vfp, 0},
                      GoldenTable{"Level7", Level7, 0},
                      GoldenTable{"Cp866",
                                  [](const TempDir& d) {
                                    return CodePageTable(d, "c866.dbf", 0x65, "\x8F\xE0\xA8\xA2\xA5\xE2");
                                  },
                                  0},
                      GoldenTable{"Cp1251",
                                  [](const TempDir& d) {
                                    return CodePageTable(d, "c1251.dbf", 0xC9, "\xCF\xF0\xE8\xE2\xE5\xF2");
                                  },
                                  0},
                      GoldenTable{"Cp437Given",
                                  [](const TempDir& d) { return CodePageTable(d, "c437.dbf", 0x00, "Gr\x94\xE1" "e"); },
                                  437}),
    [](const ::testing::TestParamInfo<GoldenTable>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmora
