// kelmora-cli create TABLE --type dbase3|dbase4|foxpro2|vfp3 [--code-page N] FIELD-LINE...
// Writes a new, empty table (and its empty memo file when a field needs
// one) with the table builder. A field line is "name;T;width;decimals".
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "engine/table/table_builder.h"

namespace kelmora::cli {

int RunCreate(const Words& words) {
  Args args = ParseArgs(words, {"type", "code-page"}, {});
  if (args.positional.size() < 2) throw UsageError("a table name and at least one field line are needed");
  const std::string type = args.Get("type");
  TCreateDbfType family;
  if (type == "dbase3") family = TCreateDbfType::DbaseIII;
  else if (type == "dbase4") family = TCreateDbfType::DbaseIV;
  else if (type == "foxpro2") family = TCreateDbfType::FoxPro2;
  else if (type == "vfp3") family = TCreateDbfType::VFP3;
  else throw UsageError("--type must be dbase3, dbase4, foxpro2 or vfp3");
  const int codePage = args.GetInt("code-page", 0);
  std::vector<std::string> fields(args.positional.begin() + 1, args.positional.end());
  std::string path = CreateDbfTable(args.positional[0], family, fields, codePage);
  std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace kelmora::cli
