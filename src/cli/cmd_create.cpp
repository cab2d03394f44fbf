// kelmora-cli create TABLE --type dbase3|dbase4|foxpro2|vfp3 [--code-page N] [--force] FIELD-LINE...
// Writes a new, empty table (and its empty memo file when a field needs
// one) with the table builder. A field line is "name;T;width;decimals".
// An existing table, memo or production index of that name is only
// replaced with --force.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "dataset/table_create.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "engine/table/table_builder.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora::cli {

int RunCreate(const Words& words) {
  Args args = ParseArgs(words, {"type", "code-page"}, {"force"});
  if (args.positional.size() < 2) throw UsageError("a table name and at least one field line are needed");
  const std::string type = args.Get("type");
  TCreateDbfType family;
  if (type == "dbase3") family = TCreateDbfType::DbaseIII;
  else if (type == "dbase4") family = TCreateDbfType::DbaseIV;
  else if (type == "foxpro2") family = TCreateDbfType::FoxPro2;
  else if (type == "vfp3") family = TCreateDbfType::VFP3;
  else throw UsageError("--type must be dbase3, dbase4, foxpro2 or vfp3");
  // Without --code-page the table records the program's ANSI code page, so
  // every reader knows how to decode the text the other commands write.
  const int codePage = args.GetInt("code-page", EngineLocale().ansiCodePage);
  // Trailing blanks and ";" are not part of a line ("NAME;N;10;2;" is
  // NAME;N;10;2), as for the table creation of the dataset layer.
  std::vector<std::string> fields;
  for (size_t i = 1; i < args.positional.size(); ++i) fields.emplace_back(DefinitionLineText(args.positional[i]));
  // The builder stores what it is given; refusing what the family cannot
  // hold is the caller's part.
  std::vector<std::string> names;
  for (const auto& line : fields) {
    TxbFieldLine f = ParseFieldLine(line);
    // Decimals are at most three digits in a definition line.
    if (f.decimals > 999) throw ExbTableError(Msg(TxbMsg::kFieldListIsInvalid));
    names.push_back(f.name);
    const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type)));
    const bool vfp = family == TCreateDbfType::VFP3;
    bool ok = std::strchr("CNDLM", t) != nullptr || (t == 'F' && family != TCreateDbfType::DbaseIII) ||
              (t == 'G' && family != TCreateDbfType::DbaseIII) ||
              (t == 'B' && (family == TCreateDbfType::DbaseIV || vfp)) ||
              (t == 'P' && (family == TCreateDbfType::FoxPro2 || vfp)) || (vfp && std::strchr("ITYWVQ", t));
    // A varchar or varbinary keeps its length in its last byte.
    if ((t == 'V' || t == 'Q') && (f.width < 1 || f.width > 254)) ok = false;
    if (!ok) throw ExbTableError(FormatMessage(Msg(TxbMsg::kFieldTypeIsNotSupported), {std::string(1, t)}));
  }
  // Names are cut to 10 characters in the file: two that are equal then
  // (CUSTOMER_NAME1, CUSTOMER_NAME2) would make two equal columns.
  CheckDefinitionNames(names, false);
  ClearTableFiles(args.positional[0], family, args.Has("force"));
  std::string path = CreateDbfTable(args.positional[0], family, fields, codePage);
  std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace kelmora::cli
