// kelmora-cli copy SRC DEST [--type dbase3|dbase4|foxpro2|vfp3] [--filter EXPR] [--tag NAME] [--index FILE]
//                           [--fields A,B,...] [--force]
// A new table DEST with the records of SRC, through the dataset layer's
// copy: the same structure for a table of the classic types, the generic
// mapping for the others; only the records the filter keeps, in the tag's
// order, only the fields named. Deleted records are not copied.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "dataset/copy_to_dbf.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"

namespace kelmora::cli {

namespace {

TCreateDbfType FamilyOf(TxbTable& table) {
  if (table.IsVfp()) return TCreateDbfType::VFP3;
  if (table.IsFoxFamily()) return TCreateDbfType::FoxPro2;
  switch (table.Handler()->Version()) {
    case 0x04: case 0x05: case 0x43: case 0x63: case 0x8B: case 0x8C: case 0x8E: case 0xCB:
      return TCreateDbfType::DbaseIV;
    default: return TCreateDbfType::DbaseIII;
  }
}

}  // namespace

int RunCopy(const Words& words) {
  Args args = ParseTableArgs(words, {"type", "filter", "tag", "index", "fields"}, {"force"});
  if (args.positional.size() != 2) throw UsageError("SRC and DEST expected");
  std::optional<TCreateDbfType> family;
  if (args.Has("type")) {
    const std::string type = args.Get("type");
    if (type == "dbase3") family = TCreateDbfType::DbaseIII;
    else if (type == "dbase4") family = TCreateDbfType::DbaseIV;
    else if (type == "foxpro2") family = TCreateDbfType::FoxPro2;
    else if (type == "vfp3") family = TCreateDbfType::VFP3;
    else throw UsageError("--type must be dbase3, dbase4, foxpro2 or vfp3");
  }

  TxbTable source;
  const auto [srcFolder, srcName] = SplitPath(args.positional[0]);
  source.SetDatabaseName(srcFolder);
  source.SetTableName(srcName);
  source.SetReadOnly(true);
  if (args.Has("index")) source.SetIndexFiles({args.Get("index")});
  source.Open();
  ApplyLockScheme(*source.Handler(), args);
  if (args.Has("tag")) source.SetIndexName(args.Get("tag"));
  if (args.Has("filter")) {
    source.SetFilter(args.Get("filter"));
    source.SetFiltered(true);
  }

  TxbTable target;
  const auto [destFolder, destName] = SplitPath(args.positional[1]);
  target.SetDatabaseName(destFolder);
  target.SetTableName(destName);
  TxbCopyToDBF copy;
  copy.SetDbfTable(&target);
  copy.SetInDataSet(&source);
  if (!family) family = FamilyOf(source);
  copy.SetDbfType(*family);
  copy.SetCodePage(static_cast<uint16_t>(source.CodePage()));
  if (args.Has("fields")) copy.SetSourceFields(SplitFieldList(args.Get("fields")));
  // --force must not remove the table being read.
  for (const std::string& existing : ExistingFilesOf(args.positional[1], *family)) {
    std::error_code ec;
    if (std::filesystem::equivalent(existing, source.FullPath(), ec))
      throw UsageError("DEST is the source table or one of its files");
  }
  ClearTableFiles(args.positional[1], *family, args.Has("force"));
  copy.CopyTable(false);
  copy.SetActive(false);
  std::printf("%s\n", copy.CreatedFileName().c_str());
  return 0;
}

}  // namespace kelmora::cli
