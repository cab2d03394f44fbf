// kelmora-cli info TABLE: the table's header and fields as one JSON object.
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/cli_index.h"
#include "cli/commands.h"
#include "engine/handler/fox.h"
#include "engine/table/fox_file.h"

namespace kelmora::cli {
namespace {

const char* IndexKindName(TxbIndexKind k) {
  switch (k) {
    case TxbIndexKind::kCdx: return "CDX";
    case TxbIndexKind::kIdx: return "IDX";
    case TxbIndexKind::kMdx: return "MDX";
    case TxbIndexKind::kNdx: return "NDX";
    case TxbIndexKind::kNtx: return "NTX";
    case TxbIndexKind::kOther: return "other";
    default: return "none";
  }
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void AppendCompanion(std::string& out, const char* kind, const std::string& path, bool missing) {
  out += "{\"kind\":";
  AppendJsonString(out, kind);
  out += ",\"file\":";
  AppendJsonString(out, BaseName(path));
  out += ",\"missing\":";
  out += missing ? "true" : "false";
  out += "}";
}

}  // namespace

int RunInfo(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  // Through the handler, which picks the lock scheme from the index files.
  auto t = OpenIndexedTable(args.positional[0], args, {true, false, false});
  const uint8_t* h = t->HeaderImage();
  // Both conventions of the year byte: years since 1900 (what we write) and
  // the year mod 100 some writers store; a value below 80 is this century.
  int year = h[1] < 80 ? 2000 + h[1] : 1900 + h[1];
  char date[16], hex[8];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, h[2], h[3]);
  std::snprintf(hex, sizeof hex, "0x%02X", t->Version());
  std::string out = "{\"file\":";
  AppendJsonString(out, t->FileName());
  out += ",\"version\":" + std::to_string(t->Version());
  out += ",\"version_hex\":";
  AppendJsonString(out, hex);
  out += ",\"family\":";
  AppendJsonString(out, DescribeVersion(t->Version()).family);
  out += ",\"records\":" + std::to_string(t->RecordCount());
  out += ",\"header_length\":" + std::to_string(t->HeaderLength());
  out += ",\"record_length\":" + std::to_string(t->RecordLength());
  out += ",\"last_update\":";
  AppendJsonString(out, date);
  out += ",\"language_driver\":" + std::to_string(t->LanguageDriver());
  out += ",\"code_page\":" + std::to_string(t->CodePage());
  out += ",\"encrypted\":";
  out += t->IsEncrypted() ? "true" : "false";
  out += ",\"memo\":";
  if (t->MemoKind() == TxbMemoKind::kNone)
    out += "null";
  else
    AppendCompanion(out, t->MemoKind() == TxbMemoKind::kFpt ? "FPT" : "DBT", t->MemoPath(), t->MemoMissing());
  out += ",\"production_index\":";
  if (t->ProductionIndexKind() == TxbIndexKind::kNone)
    out += "null";
  else
    AppendCompanion(out, IndexKindName(t->ProductionIndexKind()), t->ProductionIndexPath(),
                    t->ProductionIndexMissing());
  // The writer's own fields (VFP's _NullFlags) are no columns of the table;
  // the record length and the offsets still count them.
  out += ",\"fields\":[";
  bool first = true;
  for (int f = 1; f <= t->FieldCount(); ++f) {
    if (t->IsSystemField(f)) continue;
    if (!first) out += ",";
    first = false;
    out += "{\"name\":";
    AppendJsonString(out, t->FieldName(f));
    out += ",\"type\":";
    AppendJsonString(out, std::string(1, t->FieldType(f)));
    out += ",\"length\":" + std::to_string(t->FieldLength(f));
    out += ",\"decimals\":" + std::to_string(t->FieldDecimals(f));
    out += ",\"offset\":" + std::to_string(t->FieldOffset(f)) + "}";
  }
  out += "],\"lock_scheme\":";
  AppendJsonString(out, LockSchemeName(*t));
  out += "}\n";
  WriteOut(out);
  return 0;
}

}  // namespace kelmora::cli
