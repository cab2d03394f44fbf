#pragma once
// Indexed tables for the tests of the index tools, built by our engine in
// a temporary folder, and what a test compares before and after: each
// tag's definition and the order Perl's XBase walks it in.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/table/table_builder.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"
#include "tests/indexes/xbase_peer.h"
#include "tests/support/dbf_image.h"

namespace kelmora::test {

struct IndexSpec {
  std::string file;  // "" for the production index
  std::string name, key, forExpression;
  bool unique = false, descending = false;
  int collation = 1;
};

// One format of index file on a table family that takes it, with a tag
// using every option the format has.
struct FormatCase {
  const char* label;
  TCreateDbfType family;
  std::vector<IndexSpec> tags;
  std::vector<std::string> files;  // to open besides the production index
};

// CITY sorts the rows differently from ID; rows 2 and 5 are deleted.
inline const std::vector<FormatCase>& FormatCases() {
  static const std::vector<FormatCase> cases = {
      {"CDX", TCreateDbfType::FoxPro2,
       {{"t.cdx", "ID", "ID", "ID > 1", true, true, 2}, {"t.cdx", "CITY", "UPPER(CITY)", "", false, false, 1}}, {}},
      {"VFP-CDX", TCreateDbfType::VFP3,
       {{"", "CITY", "CITY", "ID <> 4", true, true, 1}, {"", "ID", "ID", "", false, false, 1}}, {}},
      {"IDX", TCreateDbfType::FoxPro2,
       {{"city.idx", "", "CITY", "ID > 1", true, true}, {"id.idx", "", "ID", "", false, false}},
       {"city.idx", "id.idx"}},
      {"MDX", TCreateDbfType::DbaseIV,
       {{"t.mdx", "CITY", "CITY", "ID > 1", true, true}, {"t.mdx", "ID", "ID", "", false, false}}, {}},
      {"NDX", TCreateDbfType::DbaseIII,
       {{"city.ndx", "", "CITY", "", true, false}, {"id.ndx", "", "ID", "", false, false}}, {"city.ndx", "id.ndx"}},
      {"NTX", TCreateDbfType::DbaseIII,
       {{"city.ntx", "", "CITY", "ID > 1", true, true}, {"id.ntx", "", "ID", "", false, false}},
       {"city.ntx", "id.ntx"}},
  };
  return cases;
}

inline const std::vector<std::vector<std::string>>& CityRows() {
  static const std::vector<std::vector<std::string>> rows = {
      {"1", "Oslo"}, {"2", "Bergen"}, {"3", "Aalborg"}, {"4", "Oslo"}, {"5", "Cork"}, {"6", "Bergen"}, {"7", "Dover"}};
  return rows;
}

// t.dbf (ID N 3, CITY C 10) with CityRows, rows 2 and 5 deleted, and the
// case's tags. Returns the table's path.
inline std::string MakeIndexedTable(const TempDir& dir, const FormatCase& c, const std::string& name = "t.dbf") {
  const std::string path = dir.File(name);
  CreateDbfTable(path, c.family, {"ID;N;3;0", "CITY;C;10;0"});
  TxbFox t(path, false, true, "", false);
  int n = 0;
  for (const auto& row : CityRows()) {
    t.BlankRecord();
    t.SetValueText(1, row[0]);
    t.SetValueText(2, row[1]);
    t.AppendRecord();
    ++n;
    if (n == 2 || n == 5) t.DeleteRecord();
  }
  for (const auto& s : c.tags)
    t.CreateIndex(s.file, s.name, s.collation, s.descending ? 1 : 0, !s.unique, s.forExpression, s.key);
  t.Flush();
  return path;
}

inline std::unique_ptr<TxbFox> OpenIndexed(const std::string& path, const std::vector<std::string>& files,
                                           bool exclusive = false) {
  auto t = std::make_unique<TxbFox>(path, !exclusive, exclusive, "", true);
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  for (const auto& f : files) t->OpenIndex(f.find('/') == std::string::npos ? folder + f : f, true);
  return t;
}

// Every tag as "file:NAME key=... for=... unique desc collation=N".
inline std::vector<std::string> TagDefinitions(const TxbHandler& t) {
  std::vector<std::string> out;
  for (int n = 1; n <= t.TagCount(); ++n) {
    const TxbIndexTag* tag = t.TagByNumber(n);
    const TxbTagDefinition d = DescribeTag(*tag);
    std::string file = tag->File()->FileName();
    file = file.substr(file.find_last_of('/') + 1);
    out.push_back(file + ":" + d.name + " key=" + d.key + " for=" + d.forExpression + (d.unique ? " unique" : "") +
                  (d.descending ? " desc" : "") + " collation=" + std::to_string(d.collation));
  }
  return out;
}

// The record numbers Perl's XBase walks each tag of an NTX, NDX or MDX
// file in (tag name -> records); empty when Perl is missing. Its readers
// of CDX and IDX files do not follow these formats far enough to compare.
inline std::map<std::string, std::vector<int>> PerlWalks(const TxbHandler& t) {
  std::map<std::string, std::vector<int>> out;
  if (!PerlXBaseInstalled()) return out;
  for (int n = 1; n <= t.TagCount(); ++n) {
    const TxbIndexTag* tag = t.TagByNumber(n);
    const std::string file = t.IndexPath(tag->File()->FileName());
    const TxbIndexKind kind = IndexKindOfPath(file);
    if (kind != TxbIndexKind::kNtx && kind != TxbIndexKind::kNdx && kind != TxbIndexKind::kMdx) continue;
    const bool compound = kind == TxbIndexKind::kMdx;
    const char* type = tag->KeyType() == 'N' || tag->KeyType() == 'F' ? "num" : "char";
    if (auto walk = PerlIndexWalk(file, compound ? tag->Name() : "", type)) out[tag->Name()] = *walk;
  }
  return out;
}

// The record numbers our engine walks a tag in.
inline std::vector<int> OwnWalk(TxbHandler& t, const std::string& tagName) {
  std::vector<int> out;
  t.SetOrder(tagName, false);
  for (int64_t k = 1; k <= t.TagKeyCount(); ++k) {
    t.GotoTagKeyNumber(k);
    out.push_back(t.RecNo());
  }
  t.SetOrder("", false);
  return out;
}

}  // namespace kelmora::test

namespace kelmora::test {
// Every tag's walk by our engine (tag name -> records).
inline std::map<std::string, std::vector<int>> OwnWalks(TxbHandler& t) {
  std::map<std::string, std::vector<int>> out;
  for (int n = 1; n <= t.TagCount(); ++n) {
    const std::string name = t.TagByNumber(n)->Name();
    out[name] = OwnWalk(t, name);
  }
  return out;
}
}  // namespace kelmora::test
