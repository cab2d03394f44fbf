// Free Pascal's TDbf as an outside reader and writer of NDX and MDX files.
// A small Pascal program, compiled once per run, walks a tag or an NDX file
// from First to EOF and prints record numbers, or builds tables of its own;
// kelmora-cli must see the same order. Skipped when fpc or its dbf unit is
// missing.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/json.h"
#include "engine/handler/fox.h"
#include "indexes/index_tag.h"
#include "tests/cli/cli_run.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::Cli;
using test::Lines;
using test::TempDir;

const char kPeerSource[] = R"PAS(program tdbfpeer;
{$mode objfpc}{$H+}
uses SysUtils, db, dbf, dbf_fields, dbf_common;

var seed: LongWord = 12345;
function Rnd(n: Integer): Integer;
begin
  seed := seed * 1103515245 + 12345;
  Result := (seed shr 8) mod LongWord(n);
end;

{ walk DIR TABLE INDEX: an .ndx name is opened as a file, anything else is an MDX tag. }
procedure Walk(const dir, table, index: string);
var t: TDbf;
begin
  t := TDbf.Create(nil);
  t.FilePathFull := dir;
  t.TableName := table;
  t.ShowDeleted := true;
  t.ReadOnly := true;
  t.Open;
  if LowerCase(ExtractFileExt(index)) = '.ndx' then t.OpenIndexFile(index);
  t.IndexName := index;
  t.First;
  while not t.EOF do
  begin
    writeln(t.PhysicalRecNo);
    t.Next;
  end;
  t.Close;
  t.Free;
end;

{ count records with repeated and blank names, negative amounts and dates on both sides of 1900. }
procedure AddRecords(t: TDbf; count: Integer; const prefix: string);
var i: Integer;
begin
  for i := 1 to count do
  begin
    t.Append;
    if i mod 9 <> 0 then t.FieldByName('NAME').AsString := prefix + IntToStr(Rnd(30));
    t.FieldByName('AMT').AsFloat := (Rnd(2000) - 1000) / 4;
    t.FieldByName('DAY').AsDateTime := EncodeDate(1890 + Rnd(150), 1 + Rnd(12), 1 + Rnd(28));
    t.Post;
  end;
end;

{ count edits of one field each, in records anywhere in the table. }
procedure EditRecords(t: TDbf; count: Integer);
var i: Integer;
begin
  for i := 1 to count do
  begin
    t.PhysicalRecNo := 1 + Rnd(t.PhysicalRecordCount);
    t.Edit;
    case Rnd(3) of
      0: t.FieldByName('NAME').AsString := 'e' + IntToStr(Rnd(30));
      1: t.FieldByName('AMT').AsFloat := Rnd(100) - 50;
      2: t.FieldByName('DAY').AsDateTime := EncodeDate(1950 + Rnd(80), 1 + Rnd(12), 1 + Rnd(28));
    end;
    t.Post;
  end;
end;

{ make DIR LEVEL: p4.dbf with a production MDX (level 4) or p3.dbf with p3name.ndx and p3amt.ndx
  (level 3),
  50 records, then edits and deletions with the indexes open. }
procedure Make(const dir: string; level: Integer);
var t: TDbf; i: Integer;
begin
  t := TDbf.Create(nil);
  t.FilePathFull := dir;
  t.TableLevel := level;
  if level = 4 then t.TableName := 'p4.dbf' else t.TableName := 'p3.dbf';
  t.FieldDefs.Add('NAME', ftString, 12);
  t.FieldDefs.Add('AMT', ftFloat, 0);
  t.FieldDefs.Add('DAY', ftDate, 0);
  t.CreateTable;
  t.Exclusive := true;
  t.Open;
  if level = 4 then
  begin
    t.AddIndex('NAME', 'NAME', []);
    t.AddIndex('AMT', 'AMT', []);
    t.AddIndex('SDAY', 'DTOS(DAY)', [ixExpression]);
    t.AddIndex('NAMED', 'NAME', [ixDescending]);
    t.AddIndex('UNAME', 'UPPER(NAME)', [ixExpression]);
  end
  else
  begin
    t.AddIndex('p3name.ndx', 'NAME', []);
    t.AddIndex('p3amt.ndx', 'AMT', []);
  end;
  t.ShowDeleted := true;
  AddRecords(t, 50, 'n');
  EditRecords(t, 25);
  for i := 1 to 6 do
  begin
    t.PhysicalRecNo := 1 + Rnd(50);
    if not t.IsDeleted then t.Delete;
  end;
  t.Close;
  t.Free;
end;

{ append DIR TABLE NDXLIST: 40 records appended and 10 edited with the NDX files of the
  comma-separated list open, so that TDbf inserts into them. }
procedure AppendThrough(const dir, table, list: string);
var t: TDbf; names: TStringArray; n: string;
begin
  t := TDbf.Create(nil);
  t.FilePathFull := dir;
  t.TableName := table;
  t.Exclusive := true;
  t.Open;
  names := list.Split(',');
  { TDbf keeps an NDX file up to date only once it has been the index in use. }
  for n in names do
  begin
    t.OpenIndexFile(n);
    t.IndexName := n;
  end;
  AddRecords(t, 40, 't');
  EditRecords(t, 10);
  t.Close;
  t.Free;
end;

{ make7 DIR: l7.dbf, a level 7 table with O, @, + and I fields: three records with values, one left empty. }
procedure Make7(const dir: string);
var t: TDbf; defs: TDbfFieldDefs;
  procedure Def(const n: string; ty: Char; size: Integer);
  var d: TDbfFieldDef;
  begin
    d := defs.AddFieldDef;
    d.FieldName := n;
    d.NativeFieldType := ty;
    d.Size := size;
  end;
  procedure Put(const name: string; dbl: Double; ts: TDateTime; lng: Integer);
  begin
    t.Append;
    t.FieldByName('NAME').AsString := name;
    t.FieldByName('DBL').AsFloat := dbl;
    t.FieldByName('TS').AsDateTime := ts;
    t.FieldByName('LNG').AsInteger := lng;
    t.Post;
  end;
begin
  t := TDbf.Create(nil);
  t.FilePathFull := dir;
  t.TableLevel := 7;
  t.TableName := 'l7.dbf';
  defs := TDbfFieldDefs.Create(t);
  defs.DbfVersion := xBaseVII;
  Def('NAME', 'C', 10);
  Def('DBL', 'O', 8);
  Def('TS', '@', 8);
  Def('AUTO', '+', 4);
  Def('LNG', 'I', 4);
  t.CreateTableEx(defs);
  t.Exclusive := true;
  t.Open;
  Put('one', 1.5, EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250), 1);
  Put('two', -2.25, EncodeDate(1899, 12, 30), -1);
  Put('three', 1e300, EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 0, 1), 2147483647);
  t.Append;
  t.FieldByName('NAME').AsString := 'empty';
  t.Post;
  t.Close;
  t.Free;
  defs.Free;
end;

{ read7 DIR: every record of l7.dbf as NAME|DBL|TS|AUTO|LNG, "null" for no value. }
procedure Read7(const dir: string);
var t: TDbf; i: Integer; fs: TFormatSettings; f: TField;
begin
  fs := DefaultFormatSettings;
  fs.DecimalSeparator := '.';
  t := TDbf.Create(nil);
  t.FilePathFull := dir;
  t.TableName := 'l7.dbf';
  t.ReadOnly := true;
  t.Open;
  while not t.EOF do
  begin
    for i := 0 to t.FieldCount - 1 do
    begin
      f := t.Fields[i];
      if i > 0 then write('|');
      if f.IsNull then write('null')
      else if f.DataType = ftDateTime then write(FormatDateTime('yyyy-mm-dd"T"hh:nn:ss.zzz', f.AsDateTime))
      else if f.DataType = ftFloat then write(FloatToStr(f.AsFloat, fs))
      else write(f.AsString);
    end;
    writeln;
    t.Next;
  end;
  t.Close;
  t.Free;
end;

{ append7 DIR NAME: one record with only NAME set, as a level 7 program appends after others. }
procedure Append7(const dir, name: string);
var t: TDbf;
begin
  t := TDbf.Create(nil);
  t.FilePathFull := dir;
  t.TableName := 'l7.dbf';
  t.Open;
  t.Append;
  t.FieldByName('NAME').AsString := name;
  t.Post;
  t.Close;
  t.Free;
end;

begin
  if ParamStr(1) = 'walk' then Walk(ParamStr(2), ParamStr(3), ParamStr(4))
  else if ParamStr(1) = 'make' then Make(ParamStr(2), StrToInt(ParamStr(3)))
  else if ParamStr(1) = 'append' then AppendThrough(ParamStr(2), ParamStr(3), ParamStr(4))
  else if ParamStr(1) = 'make7' then Make7(ParamStr(2))
  else if ParamStr(1) = 'read7' then Read7(ParamStr(2))
  else if ParamStr(1) = 'append7' then Append7(ParamStr(2), ParamStr(3))
  else Halt(2);
end.
)PAS";

// The compiled peer, built once per run; empty when fpc or the dbf unit is missing.
const std::string& PeerBinary() {
  static TempDir* dir = new TempDir();
  static const std::string binary = [] {
    if (test::RunCommand("command -v fpc >/dev/null 2>&1") != 0) return std::string();
    dir->Write("tdbfpeer.pas", std::vector<uint8_t>(kPeerSource, kPeerSource + sizeof kPeerSource - 1));
    std::string cmd = "cd '" + dir->path() + "' && fpc -v0 tdbfpeer.pas >/dev/null 2>&1";
    if (test::RunCommand(cmd) != 0) return std::string();
    return dir->File("tdbfpeer");
  }();
  return binary;
}

#define REQUIRE_TDBF()                                                           \
  if (PeerBinary().empty()) GTEST_SKIP() << "fpc or its dbf unit (fcl-db) is not installed"

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  for (const auto& line : Lines(text)) out.push_back(std::atoi(line.c_str()));
  return out;
}

// TDbf's walk; a timeout guards against a reader that never reaches EOF.
std::optional<std::vector<int>> TdbfWalk(const std::string& dir, const std::string& table, const std::string& index) {
  std::string out;
  int rc = test::RunCommand("timeout 20 '" + PeerBinary() + "' walk '" + dir + "' '" + table + "' '" + index +
                                "' 2>/dev/null",
                            &out);
  if (rc != 0) return std::nullopt;
  return Numbers(out);
}

std::vector<int> OurWalk(const std::string& args) {
  test::Result r = Cli("dump " + args);
  EXPECT_EQ(r.code, 0) << args;
  std::vector<int> out;
  for (const auto& line : Lines(r.out))
    out.push_back(static_cast<int>(cli::ParseJson(line).Find("_recno")->number));
  return out;
}

// count more records appended through kelmora-cli, with repeated names.
void AppendMore(const TempDir& dir, const std::string& table, int count, const std::string& indexOption) {
  std::string jsonl;
  for (int i = 0; i < count; ++i)
    jsonl += "{\"NAME\":\"w" + std::to_string(i % 37) + "\",\"AMT\":" + std::to_string(i * 7 % 500 - 250) +
             ",\"DAY\":\"19" + std::to_string(10 + i % 80) + "-0" + std::to_string(1 + i % 9) + "-1" +
             std::to_string(i % 9) + "\"}\n";
  dir.Write("more.jsonl", std::vector<uint8_t>(jsonl.begin(), jsonl.end()));
  ASSERT_EQ(Cli("append " + table + " --jsonl " + dir.File("more.jsonl") + indexOption).code, 0);
}

// For each index (an NDX file or an MDX tag, named with option), TDbf
// walks the table in our order, through `size` records.
void ExpectSameOrder(const TempDir& dir, const std::string& table, const std::string& option,
                     const std::vector<std::string>& indexes, size_t size) {
  for (const auto& index : indexes) {
    SCOPED_TRACE(index);
    std::vector<int> ours = OurWalk(dir.File(table) + " " + option + " " + index);
    EXPECT_EQ(ours.size(), size);
    auto theirs = TdbfWalk(dir.path(), table, index);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(*theirs, ours);
  }
}

// 60 records with repeated and blank names, negative amounts and dates on
// both sides of 1900, then edits and deletions through kelmora-cli.
void FillOurs(const TempDir& dir, const std::string& table, const std::string& indexOption) {
  std::mt19937 rng(7);
  std::string jsonl;
  for (int i = 0; i < 60; ++i) {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", 1890 + static_cast<int>(rng() % 150),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    std::string name = i % 7 ? (rng() % 4 ? "n" : "N") + std::to_string(rng() % 25) : "";
    jsonl += "{\"NAME\":\"" + name + "\",\"AMT\":" + std::to_string(static_cast<int>(rng() % 2000) - 1000) +
             ".25,\"DAY\":\"" + day + "\"}\n";
  }
  dir.Write("in.jsonl", std::vector<uint8_t>(jsonl.begin(), jsonl.end()));
  ASSERT_EQ(Cli("append " + table + " --jsonl " + dir.File("in.jsonl") + indexOption).code, 0);
  for (int i = 0; i < 20; ++i) {
    std::string recno = std::to_string(1 + rng() % 60);
    std::string edit = rng() % 2 ? "NAME=e" + std::to_string(rng() % 25) : "AMT=" + std::to_string(rng() % 90);
    ASSERT_EQ(Cli("update " + table + " " + recno + " " + edit + indexOption).code, 0);
  }
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Cli("delete " + table + " " + std::to_string(1 + rng() % 60) + indexOption).code, 0);
}

// On a tag of TDbf's writing, the engine's key count, key numbers and
// going to a key number agree with a walk in the tag's order. indexFile:
// an NDX file to open; empty for a tag of the production MDX.
void ExpectTagPositions(const std::string& table, const std::string& indexFile, const std::string& tag) {
  SCOPED_TRACE(indexFile + tag);
  TxbFox t(table, false, false, "", indexFile.empty());
  if (!indexFile.empty()) t.OpenIndex(indexFile, true);
  t.SetOrder(tag.empty() ? t.TagByNumber(1)->Name() : tag, false);
  t.SetShowDeleted(true);
  std::vector<int32_t> order;
  for (t.GotoRecord(kGoFirst); !t.IsEof(); t.GotoRecord(kGoNext)) order.push_back(t.RecNo());
  ASSERT_EQ(t.TagKeyCount(), static_cast<int64_t>(order.size()));
  for (size_t k = 1; k <= order.size(); ++k) {
    t.GotoTagKeyNumber(static_cast<int64_t>(k));
    EXPECT_EQ(t.RecNo(), order[k - 1]) << "key " << k;
    EXPECT_EQ(t.TagKeyNumber(), static_cast<int64_t>(k));
  }
}

TEST(TdbfCompat, TdbfReadsOurProductionMdxInOurOrder) {
  REQUIRE_TDBF();
  TempDir dir;
  std::string t = dir.File("t.dbf");
  // A memo field makes the table a dBase IV one, whose MDX is its production index.
  ASSERT_EQ(Cli("create " + t + " --type dbase4 \"NAME;C;12;0\" \"AMT;N;8;2\" \"DAY;D;8;0\" \"NOTE;M;10;0\"").code, 0);
  // TDbf keeps no MDX keys of type D (its walk never ends), so dates go in as DTOS().
  const std::vector<std::string> tags = {"NAME --key NAME", "AMT --key AMT", "NAMED --key NAME --descending",
                                         "SDAY --key \"DTOS(DAY)\"", "UNAME --key \"UPPER(NAME)+DTOS(DAY)\""};
  for (const auto& tag : tags) ASSERT_EQ(Cli("index " + t + " create --file t.mdx --tag " + tag).code, 0) << tag;
  FillOurs(dir, t, "");
  ASSERT_EQ(Cli("check " + t).code, 0);
  ExpectSameOrder(dir, "t.dbf", "--tag", {"NAME", "AMT", "NAMED", "SDAY", "UNAME"}, 60);
}

TEST(TdbfCompat, TdbfReadsOurNdxInOurOrder) {
  REQUIRE_TDBF();
  TempDir dir;
  std::string t = dir.File("t3.dbf");
  ASSERT_EQ(Cli("create " + t + " --type dbase3 \"NAME;C;12;0\" \"AMT;N;8;2\" \"DAY;D;8;0\"").code, 0);
  for (const char* create : {"--file name.ndx --key NAME", "--file amt.ndx --key AMT", "--file day.ndx --key DAY"})
    ASSERT_EQ(Cli("index " + t + " create " + create).code, 0) << create;
  FillOurs(dir, t, " --index name.ndx,amt.ndx,day.ndx");
  ASSERT_EQ(Cli("check " + t + " --index name.ndx,amt.ndx,day.ndx").code, 0);
  // TDbf takes a character NDX's key type from header byte 9; before we
  // wrote 'C' there it lost its place in name.ndx and never reached EOF.
  ExpectSameOrder(dir, "t3.dbf", "--index", {"name.ndx", "amt.ndx", "day.ndx"}, 60);
}

// TDbf inserting keys into the NDX files we wrote (numbers in 16-byte
// items, as dBase III has them) and we following its inserts. Dates are
// left out: TDbf neither creates date NDX files nor writes their keys as
// day numbers.
TEST(TdbfCompat, TdbfAppendsThroughOurNdx) {
  REQUIRE_TDBF();
  TempDir dir;
  std::string t = dir.File("t3.dbf");
  const std::string files = "name.ndx,amt.ndx";
  ASSERT_EQ(Cli("create " + t + " --type dbase3 \"NAME;C;12;0\" \"AMT;N;8;2\" \"DAY;D;8;0\"").code, 0);
  for (const char* create : {"--file name.ndx --key NAME", "--file amt.ndx --key AMT"})
    ASSERT_EQ(Cli("index " + t + " create " + create).code, 0) << create;
  FillOurs(dir, t, " --index " + files);
  ASSERT_EQ(test::RunCommand("timeout 20 '" + PeerBinary() + "' append '" + dir.path() + "' t3.dbf " + files +
                             " >/dev/null 2>&1"),
            0);
  test::Result check = Cli("check " + t + " --index " + files);
  EXPECT_EQ(check.code, 0) << check.out;
  ExpectSameOrder(dir, "t3.dbf", "--index", {"name.ndx", "amt.ndx"}, 100);
}

TEST(TdbfCompat, WeReadTdbfNdxInItsOrder) {
  REQUIRE_TDBF();
  TempDir dir;
  ASSERT_EQ(test::RunCommand("'" + PeerBinary() + "' make '" + dir.path() + "' 3 >/dev/null 2>&1"), 0);
  std::string t = dir.File("p3.dbf");
  const std::string files = "p3name.ndx,p3amt.ndx";
  ExpectSameOrder(dir, "p3.dbf", "--index", {"p3name.ndx", "p3amt.ndx"}, 50);
  EXPECT_EQ(Cli("check " + t + " --index " + files).code, 0);
  for (const char* ndx : {"p3name.ndx", "p3amt.ndx"}) ExpectTagPositions(t, dir.File(ndx), "");
  // Our numeric header says what TDbf's says: key length, keys per page,
  // key type and item size (bytes 12 to 19).
  ASSERT_EQ(Cli("create " + dir.File("ours.dbf") + " --type dbase3 \"AMT;N;8;2\"").code, 0);
  ASSERT_EQ(Cli("index " + dir.File("ours.dbf") + " create --file oamt.ndx --key AMT").code, 0);
  std::vector<uint8_t> a = test::ReadFileBytes(dir.File("oamt.ndx"));
  std::vector<uint8_t> b = test::ReadFileBytes(dir.File("p3amt.ndx"));
  ASSERT_GE(a.size(), 20u);
  ASSERT_GE(b.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 12, a.begin() + 20), std::vector<uint8_t>(b.begin() + 12, b.begin() + 20));
  // Our inserts into TDbf's files: TDbf walks them in our order.
  AppendMore(dir, t, 80, " --index " + files);
  EXPECT_EQ(Cli("check " + t + " --index " + files).code, 0);
  ExpectSameOrder(dir, "p3.dbf", "--index", {"p3name.ndx", "p3amt.ndx"}, 130);
}

// TDbf fills MDX pages to the last byte the format allows (63 keys of 16
// bytes and the last 4-byte child pointer in 1024 bytes); our reader used to
// ask for room for one key more and refused the file.
TEST(TdbfCompat, WeReadTdbfMdxInItsOrder) {
  REQUIRE_TDBF();
  TempDir dir;
  ASSERT_EQ(test::RunCommand("'" + PeerBinary() + "' make '" + dir.path() + "' 4 >/dev/null 2>&1"), 0);
  std::string t = dir.File("p4.dbf");
  ExpectSameOrder(dir, "p4.dbf", "--tag", {"NAME", "AMT", "SDAY", "NAMED", "UNAME"}, 50);
  EXPECT_EQ(Cli("check " + t).code, 0);
  for (const char* tag : {"NAME", "AMT", "SDAY", "NAMED", "UNAME"}) ExpectTagPositions(t, "", tag);
  // Our writes into TDbf's full pages: splits keep every tag in step, and
  // TDbf still walks the tags in our order.
  AppendMore(dir, t, 120, "");
  EXPECT_EQ(Cli("check " + t).code, 0);
  ExpectSameOrder(dir, "p4.dbf", "--tag", {"NAME", "AMT", "SDAY"}, 170);
  for (const char* tag : {"NAME", "AMT", "SDAY", "NAMED"}) ExpectTagPositions(t, "", tag);
}

// dBase level 7 field types as TDbf writes them: O doubles, @ time stamps,
// + autoincrement and I longs, and fields left empty. Before, the O field
// was taken for a binary memo and the dump failed with "Memo record is bad".
TEST(TdbfCompat, WeReadTdbfLevel7Fields) {
  REQUIRE_TDBF();
  TempDir dir;
  ASSERT_EQ(test::RunCommand("'" + PeerBinary() + "' make7 '" + dir.path() + "' >/dev/null 2>&1"), 0);
  test::Result r = Cli("dump " + dir.File("l7.dbf"));
  ASSERT_EQ(r.code, 0);
  const std::vector<std::string> expected = {
      R"({"_recno":1,"_deleted":false,"NAME":"one","DBL":1.5,"TS":"2024-02-29T13:45:30.250","AUTO":0,"LNG":1})",
      R"({"_recno":2,"_deleted":false,"NAME":"two","DBL":-2.25,"TS":"1899-12-30T00:00:00.000","AUTO":1,"LNG":-1})",
      R"({"_recno":3,"_deleted":false,"NAME":"three","DBL":1e+300,"TS":"1970-01-01T00:00:00.001","AUTO":2,)"
      R"("LNG":2147483647})",
      R"({"_recno":4,"_deleted":false,"NAME":"empty","DBL":null,"TS":null,"AUTO":3,"LNG":null})",
  };
  EXPECT_EQ(Lines(r.out), expected);
  test::Result info = Cli("info " + dir.File("l7.dbf"));
  EXPECT_NE(info.out.find(R"("name":"DBL","type":"O","length":8)"), std::string::npos) << info.out;
}

// Our appends and updates as TDbf reads them, and autoincrement values
// shared through the descriptor: ours continue TDbf's, TDbf's continue ours.
TEST(TdbfCompat, TdbfReadsOurLevel7Writes) {
  REQUIRE_TDBF();
  TempDir dir;
  const std::string peer = "'" + PeerBinary() + "' ";
  ASSERT_EQ(test::RunCommand(peer + "make7 '" + dir.path() + "' >/dev/null 2>&1"), 0);
  const std::string t = dir.File("l7.dbf");
  const std::string jsonl =
      R"({"NAME":"ours","DBL":-1e-300,"TS":"2000-01-02T03:04:05.678","LNG":-2147483647,"AUTO":99})"
      "\n"
      R"({"NAME":"bare"})"
      "\n";
  dir.Write("in.jsonl", std::vector<uint8_t>(jsonl.begin(), jsonl.end()));
  ASSERT_EQ(Cli("append " + t + " --jsonl " + dir.File("in.jsonl")).code, 0);
  ASSERT_EQ(Cli("update " + t + " 1 DBL=0 TS=1999-12-31T23:59:59.999 LNG=42").code, 0);
  ASSERT_EQ(Cli("update " + t + " 2 DBL=null LNG=null TS=null").code, 0);
  ASSERT_EQ(test::RunCommand(peer + "append7 '" + dir.path() + "' theirs >/dev/null 2>&1"), 0);
  std::string out;
  ASSERT_EQ(test::RunCommand(peer + "read7 '" + dir.path() + "' 2>/dev/null", &out), 0);
  const std::vector<std::string> expected = {
      "one|0|1999-12-31T23:59:59.999|0|42",
      "two|null|null|1|null",
      "three|1E300|1970-01-01T00:00:00.001|2|2147483647",
      "empty|null|null|3|null",
      "ours|-1E-300|2000-01-02T03:04:05.678|4|-2147483647",  // the + value is the table's to give
      "bare|null|null|5|null",
      "theirs|null|null|6|null",
  };
  EXPECT_EQ(Lines(out), expected);
  test::Result r = Cli("dump " + t);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(Lines(r.out).size(), 7u);
  EXPECT_EQ(cli::ParseJson(Lines(r.out).back()).Find("AUTO")->number, 6);
}

}  // namespace
}  // namespace kelmora
