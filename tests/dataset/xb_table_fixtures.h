#pragma once
// Small tables for TxbTable tests, built by our engine at test time.

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"

namespace kelmora::test {

struct FieldSpec {
  std::string name;
  char type;
  int length;
  int decimals;
};

// A table of family type with the fields and rows given (values as the
// engine's text of each field); returns its path.
inline std::string BuildTable(const TempDir& dir, const std::string& name, TCreateDbfType type,
                              const std::vector<FieldSpec>& fields, const std::vector<std::vector<std::string>>& rows) {
  const std::string path = dir.File(name);
  {
    std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(type, path);
    for (const FieldSpec& f : fields) b->AddField(f.name, f.type, f.length, f.decimals);
    b->Build();
    b->Finish();
  }
  TxbFox t(path, false, true);
  for (const std::vector<std::string>& row : rows) {
    t.BlankRecord();
    for (size_t i = 0; i < row.size() && i < fields.size(); ++i)
      if (!row[i].empty() && fields[i].type != 'M') t.SetTextByName(fields[i].name, row[i]);
    t.AppendRecord();
  }
  return path;
}

inline void Place(TxbTable& t, const TempDir& dir, const std::string& name) {
  t.SetDatabaseName(dir.path());
  t.SetTableName(name);
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace kelmora::test
