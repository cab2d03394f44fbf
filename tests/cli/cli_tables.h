#pragma once
// Empty tables of each family for the command-line tests.

#include <memory>
#include <string>
#include <vector>

#include "engine/table/table_builder.h"

namespace kelmora::test {

struct FieldSpec {
  std::string name;
  char type;
  int length, decimals;
};

// Creates path anew as an empty table of type's family with fields.
inline std::string BuildEmptyTable(const std::string& path, TCreateDbfType type,
                                   const std::vector<FieldSpec>& fields) {
  std::unique_ptr<TxbDbfBuild> b;
  if (type == TCreateDbfType::DbaseIII)
    b = std::make_unique<TxbDbfBuild>(path);
  else if (type == TCreateDbfType::DbaseIV)
    b = std::make_unique<TxbDB4Build>(path);
  else
    b = std::make_unique<TxbDBFoxBuild>(path);
  for (const FieldSpec& f : fields) b->AddField(f.name, f.type, f.length, f.decimals);
  b->Build();
  b->Finish();
  return path;
}

}  // namespace kelmora::test
