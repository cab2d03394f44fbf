// Memo files against independent readers and writers from Debian:
// python3-dbfread reads what the engine writes, python3-dbf (dBase III,
// FoxPro 2, Visual FoxPro) and Perl's XBase (dBase IV) write what the engine
// reads. Each test skips with a message when its peer is not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/file/byte_order.h"
#include "engine/table/fox_file.h"
#include "engine/table/memo_file.h"
#include "engine/table/table_builder.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::PythonHas;
using test::RunCommand;
using test::TempDir;

constexpr const char* kPython = "/usr/bin/python3";

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Row {
  std::string name, notes, pic;
};

// The rows every test writes: an empty memo, text in code page 1252,
// memos that grow and shrink, binary bytes including 0x1A.
std::vector<Row> SampleRows(bool binary) {
  std::string big(3000, 'x');
  for (size_t i = 0; i < big.size(); i += 61) big[i] = '\n';
  std::string pic = binary ? std::string("\x00\x01\x1a\xff\x80 end", 9) : "";
  return {{"alice", "hello world", pic},
          {"bob", "", ""},
          {"carl", "caf\xe9 cr\xe8me br\xfb" "l\xe9" "e", binary ? std::string(700, '\x1a') : ""},
          {"dora", big, pic}};
}

class MemoCompatTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale(TxbLocaleSettings{}); }
  TempDir dir_;
};

// Each family writes the same sample rows through the engine, then dbfread prints every record
// back as hex, one line per record, in file order.
TEST_F(MemoCompatTest, EngineTablesReadByDbfread) {
  if (!PythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed for /usr/bin/python3";
  // The script encodes text values back to cp1252, so each field is compared as raw bytes. The `or
  // ''` turns a missing memo (None) into an empty value, so an empty memo prints as an empty hex
  // string.
  const std::string script = dir_.File("read.py");
  std::ofstream(script) << "import sys, dbfread\n"
                           "t = dbfread.DBF(sys.argv[1], encoding='cp1252', raw=False)\n"
                           "for r in t:\n"
                           "    out = []\n"
                           "    for k in ('NAME', 'NOTES', 'PIC'):\n"
                           "        v = r.get(k) or ''\n"
                           "        if isinstance(v, str): v = v.encode('cp1252')\n"
                           "        out.append(v.hex())\n"
                           "    print(' '.join(out))\n";
  // The four families the engine can create. For each one, the test expects dbfread to return what
  // was written.
  const struct {
    TCreateDbfType type;
    const char* label;
  } kFamilies[] = {{TCreateDbfType::DbaseIII, "dbase3"},
                   {TCreateDbfType::DbaseIV, "dbase4"},
                   {TCreateDbfType::FoxPro2, "foxpro2"},
                   {TCreateDbfType::VFP3, "vfp3"}};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.label);
    // dBase III tables get no binary field here, so their sample rows carry an empty pic.
    const bool binary = family.type != TCreateDbfType::DbaseIII;
    std::vector<std::string> fields = {"NAME;C;10;0", "NOTES;M;10;0"};
    if (binary) fields.push_back("PIC;G;10;0");
    // The table is created with code page 1252, which matches the encoding the script passes to
    // dbfread.
    const std::string path = CreateDbfTable(dir_.File(std::string(family.label) + ".dbf"), family.type, fields, 1252);
    const auto rows = SampleRows(binary);
    {
      // The braces close the table before the peer reads the file.
      TxbFoxFile t(path, false, true);
      for (const auto& row : rows) {
        t.BlankRecord();
        t.SetText(1, row.name);
        // Write a different memo first, so that the final one is a rewrite.
        t.WriteMemo(2, std::string(row.notes.size() / 2 + 1, 'q'));
        t.WriteMemo(2, row.notes);
        if (binary) t.WriteMemo(3, row.pic);
        t.AppendRecord();
      }
    }
    std::string out;
    // A nonzero exit from the script fails this family, and the script's output is shown with the
    // failure.
    ASSERT_EQ(RunCommand(std::string(kPython) + " " + script + " " + path, &out), 0) << out;
    std::istringstream lines(out);
    for (const auto& row : rows) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      if (family.type == TCreateDbfType::DbaseIV) {
        // dbfread takes a dBase IV block's length as the text length alone
        // (dBase IV and Perl's XBase count the 8 header bytes too), so it
        // returns the 8 zero bytes that pad the block after the text.
        std::string padded = Hex(row.name) + " " + Hex(row.notes + std::string(row.notes.empty() ? 0 : 8, '\0')) +
                             " " + Hex(row.pic + std::string(row.pic.empty() ? 0 : 8, '\0'));
        EXPECT_EQ(line, padded) << row.name;
        continue;
      }
      EXPECT_EQ(line, Hex(row.name) + " " + Hex(row.notes) + " " + Hex(row.pic)) << row.name;
    }
  }
}

TEST_F(MemoCompatTest, DbfPackageTablesReadByEngine) {
  if (!PythonHas("dbf")) GTEST_SKIP() << "python3-dbf is not installed for /usr/bin/python3";
  const std::string script = dir_.File("write.py");
  // The script builds the same rows as SampleRows in Python: 3000 characters with a newline at
  // every 61st position, the same picture bytes, and 700 bytes of 0x1A. For db3 only the name and
  // notes columns are appended.
  std::ofstream(script) << "import sys, dbf\n"
                           "kind, path = sys.argv[1], sys.argv[2]\n"
                           "binary = kind != 'db3'\n"
                           "layout = 'name C(10); notes M' + ('; pic G' if binary else '')\n"
                           "t = dbf.Table(path, layout, dbf_type=kind, codepage='cp1252')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "big = ''.join('\\n' if i % 61 == 0 else 'x' for i in range(3000))\n"
                           "pic = b'\\x00\\x01\\x1a\\xff\\x80 end'\n"
                           "rows = [('alice', 'hello world', pic), ('bob', '', b''),\n"
                           "        ('carl', 'caf\\xe9 cr\\xe8me br\\xfbl\\xe9e', b'\\x1a' * 700), ('dora', big, pic)]\n"
                           "for r in rows:\n"
                           "    t.append(r if binary else r[:2])\n"
                           "t.close()\n";
  // These are python3-dbf's own dbf_type names for dBase III, FoxPro and Visual FoxPro.
  for (const char* kind : {"db3", "fp", "vfp"}) {
    SCOPED_TRACE(kind);
    const std::string path = dir_.File(std::string("peer_") + kind + ".dbf");
    std::string out;
    // Redirecting stderr into the captured output makes a Python traceback show up in the failure
    // message.
    ASSERT_EQ(RunCommand(std::string(kPython) + " " + script + " " + kind + " " + path + " 2>&1", &out), 0) << out;
    const bool binary = std::string(kind) != "db3";
    if (std::string(kind) == "vfp") {
      // The peer leaves the VFP memo flag (header byte 28, bit 1) clear.
      auto bytes = test::ReadFileBytes(path);
      bytes[28] |= 0x02;
      test::WriteFileBytes(path, bytes);
    }
    TxbFoxFile t(path, false, false);
    const auto rows = SampleRows(binary);
    ASSERT_EQ(t.RecordCount(), static_cast<int32_t>(rows.size()));
    // Fields are looked up by name. The pic number is used only when the table has a binary field.
    const int notes = t.FieldNumber("NOTES"), pic = t.FieldNumber("PIC");
    for (int r = 1; r <= t.RecordCount(); ++r) {
      t.GotoRecord(r);
      const Row& row = rows[static_cast<size_t>(r - 1)];
      // Character fields are padded with spaces to their width, so the name is trimmed before it
      // is compared.
      EXPECT_EQ(std::string(TrimRight(t.GetText(1))), row.name);
      EXPECT_EQ(Hex(t.ReadMemo(notes)), Hex(row.notes)) << row.name;
      if (binary) {
        EXPECT_EQ(Hex(t.ReadMemo(pic)), Hex(row.pic)) << row.name;
      }
    }
  }
}

TEST_F(MemoCompatTest, PictureFieldsOffsetsAndBlankBlocksWithPeers) {
  if (!PythonHas("dbf") || !PythonHas("dbfread"))
    GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed for /usr/bin/python3";
  // python3-dbf writes P (picture) fields in FoxPro 2 and VFP tables; the
  // engine reads their memos, and its VFP descriptors hold the same offsets.
  const std::string write = dir_.File("write.py");
  std::ofstream(write) << "import sys, dbf\n"
                          "vfp = sys.argv[1] == 'vfp'\n"
                          "layout = 'name C(200); amount N(8,2); pic P; notes M' + ('; qty I' if vfp else '')\n"
                          "t = dbf.Table(sys.argv[2], layout, dbf_type=sys.argv[1], codepage='cp1252')\n"
                          "t.open(dbf.READ_WRITE)\n"
                          "t.append(('a', 1.5, b'\\x01\\x1a\\xff', 'hello') + ((3,) if vfp else ()))\n"
                          "t.close()\n";
  std::string out;
  ASSERT_EQ(RunCommand(std::string(kPython) + " " + write + " vfp " + dir_.File("peer.dbf") + " 2>&1", &out), 0)
      << out;
  {
    auto bytes = test::ReadFileBytes(dir_.File("peer.dbf"));
    bytes[28] |= 0x02;  // the peer leaves the VFP memo flag clear
    test::WriteFileBytes(dir_.File("peer.dbf"), bytes);
    TxbFoxFile peer(dir_.File("peer.dbf"), false, false);
    peer.GotoRecord(1);
    // Fields are numbered from 1, so field 3 is the peer's picture field.
    EXPECT_EQ(peer.FieldType(3), 'P');
    EXPECT_EQ(peer.ReadMemo(3), "\x01\x1a\xff");
    EXPECT_EQ(peer.ReadMemo(4), "hello");
    // An engine table with the peer's VFP layout. Its field descriptors must place every field at
    // the same record offset as the peer's.
    const std::string ours = CreateDbfTable(dir_.File("ours.dbf"), TCreateDbfType::VFP3,
                                            {"NAME;C;200;0", "AMOUNT;N;8;2", "PIC;P;4;0", "NOTES;M;4;0", "QTY;I;4;0"});
    const auto peerBytes = test::ReadFileBytes(dir_.File("peer.dbf"));
    const auto ourBytes = test::ReadFileBytes(ours);
    for (size_t f = 1; f <= 5; ++f) {
      // Descriptor f starts at byte 32 × f, and its offset word is the little-endian value 12
      // bytes in. For f = 1 that is byte 44.
      EXPECT_EQ(GetLE32(ourBytes.data() + 32 * f + 12), GetLE32(peerBytes.data() + 32 * f + 12)) << f;
      EXPECT_EQ(GetLE32(ourBytes.data() + 32 * f + 12), peer.FieldOffset(static_cast<int>(f))) << f;
    }
  }
  // The FoxPro 2 variant needs no patch to the flag byte, and only its picture memo is checked.
  ASSERT_EQ(RunCommand(std::string(kPython) + " " + write + " fp " + dir_.File("peerfp.dbf") + " 2>&1", &out), 0)
      << out;
  {
    TxbFoxFile peer(dir_.File("peerfp.dbf"), false, false);
    peer.GotoRecord(1);
    EXPECT_EQ(peer.ReadMemo(3), "\x01\x1a\xff");
  }

  // Both peers read the engine's blank memo blocks as "no memo", and its
  // picture fields as bytes.
  const std::string read = dir_.File("read.py");
  // The script prints the records as dbfread sees them, then the same records as python3-dbf sees
  // them.
  std::ofstream(read) << "import sys, dbf, dbfread\n"
                         "for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):\n"
                         "    print(repr(r['NOTES']), repr(r.get('PIC')))\n"
                         "t = dbf.Table(sys.argv[1])\n"
                         "t.open()\n"
                         "for r in t:\n"
                         "    print(repr(r.notes), repr(r.pic) if sys.argv[2] == 'vfp3' else None)\n"
                         "t.close()\n";
  const struct {
    TCreateDbfType type;
    const char* label;
    bool picture;
  } kFamilies[] = {{TCreateDbfType::DbaseIII, "dbase3", false},
                   {TCreateDbfType::FoxPro2, "foxpro2", true},
                   {TCreateDbfType::VFP3, "vfp3", true}};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.label);
    std::vector<std::string> fields = {"NAME;C;10;0", "NOTES;M;10;0"};
    if (family.picture) fields.push_back("PIC;P;10;0");
    const std::string path = CreateDbfTable(dir_.File(std::string(family.label) + ".dbf"), family.type, fields, 1252);
    {
      TxbFoxFile t(path, false, true);
      t.BlankRecord();
      t.SetText(1, "empty");
      t.AppendRecord();
      t.BlankRecord();
      t.SetText(1, "full");
      t.WriteMemo(2, "text");
      if (family.picture) t.WriteMemo(3, std::string("\x00\x01", 2));
      t.AppendRecord();
    }
    ASSERT_EQ(RunCommand(std::string(kPython) + " " + read + " " + path + " " + family.label + " 2>&1", &out), 0)
        << out;
    // dbfread gives None for no memo, python3-dbf an empty value. python3-dbf
    // reads a picture only with the binary field flag, which VFP tables have.
    const std::string pic = family.picture ? "b'\\x00\\x01'" : "None";
    const bool vfp = family.type == TCreateDbfType::VFP3;
    // The first two lines come from dbfread (records "empty" and "full"), the last two from
    // python3-dbf. For foxpro2 the expected output is "None None", then "'text' b'\x00\x01'", then
    // "'' None", then "'text' None".
    EXPECT_EQ(out, "None None\n'text' " + pic + "\n'' " + (vfp ? "b''" : "None") + "\n'text' " +
                       (vfp ? pic : "None") + "\n");
  }
}

TEST_F(MemoCompatTest, PerlXBaseDbaseIVMemosReadAndExtendedByEngine) {
  if (RunCommand("perl -MXBase -e1 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Perl's XBase (libdbd-xbase-perl) is not installed";
  const std::string path = dir_.File("p4.dbf");
  // XBase creates a dBase IV table with two records. Bob's 1500-byte memo spans several blocks, so
  // shrinking it later leaves blocks free.
  const std::string cmd =
      "cd " + dir_.path() +
      " && perl -MXBase -e '"
      "my $t = XBase->create(name => \"p4.dbf\", field_names => [\"NAME\",\"NOTES\"], field_types => [\"C\",\"M\"],"
      " field_lengths => [10,10], field_decimals => [0,0], version => 4) or die XBase->errstr;"
      " $t->set_record(0, \"alice\", \"hello dbase four\") or die;"
      " $t->set_record(1, \"bob\", \"y\" x 1500) or die;"
      " $t->close;' 2>&1";
  std::string out;
  ASSERT_EQ(RunCommand(cmd, &out), 0) << out;
  // The peer marks its dBase IV memo tables 0x84; dBase IV itself writes 0x8B.
  auto bytes = test::ReadFileBytes(path);
  // The peer's byte is asserted before it is rewritten, so a peer that starts writing a different
  // mark shows up as a failure here.
  ASSERT_EQ(bytes[0], 0x84);
  bytes[0] = 0x8B;
  test::WriteFileBytes(path, bytes);
  {
    TxbFoxFile t(path, false, true);
    t.GotoRecord(1);
    EXPECT_EQ(t.ReadMemo(2), "hello dbase four");
    t.GotoRecord(2);
    EXPECT_EQ(t.ReadMemo(2), std::string(1500, 'y'));
    // Shrinking frees blocks on the peer's file; a new memo takes them.
    t.WriteMemo(2, "short");
    t.WriteRecord(2);
    // This is the memo file size after the shrink. The 900-byte memo written next must fit in the
    // freed blocks without growing the file.
    const auto size = test::ReadFileBytes(t.MemoPath()).size();
    t.GotoRecord(1);
    t.WriteMemo(2, std::string(900, 'z'));
    t.WriteRecord(1);
    EXPECT_EQ(test::ReadFileBytes(t.MemoPath()).size(), size);
  }
  bytes = test::ReadFileBytes(path);
  // The peer's own mark is restored so that XBase opens the table again.
  bytes[0] = 0x84;
  test::WriteFileBytes(path, bytes);
  // Perl prints the length and the first five characters of each record's memo. XBase's get_record
  // returns the deletion flag first, so $r[2] is NOTES.
  ASSERT_EQ(RunCommand("perl -MXBase -e '"
                       "my $t = XBase->new(\"" + path + "\") or die XBase->errstr;"
                       " for my $i (0..1) { my @r = $t->get_record($i); print length($r[2]), \":\", substr($r[2],0,5), \"\\n\"; }' 2>&1",
                       &out),
            0)
      << out;
  // Record 0 now holds alice's 900 'z' memo and record 1 holds bob's shrunken "short".
  EXPECT_EQ(out, "900:zzzzz\n5:short\n");
}

}  // namespace
}  // namespace kelmora
