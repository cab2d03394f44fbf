// kelmora-cli dump TABLE: every record in physical order, as JSON lines or
// CSV. Streams: one record's text at a time, flushed in large blocks.
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/expression_filter.h"
#include "engine/table/fox_file.h"

namespace kelmora::cli {

int RunDump(const Words& words) {
  Args args = ParseArgs(words, {"format", "password", "code-page", "filter"}, {"no-deleted"});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  std::string format = args.Get("format", "jsonl");
  if (format != "jsonl" && format != "csv") throw UsageError("--format is jsonl or csv");
  auto t = OpenTable(args.positional[0], false, args.Get("password"));
  const int cp = TextCodePage(*t, args);
  t->SetReadAhead(true);  // one pass in physical order
  const bool csv = format == "csv";
  const bool skipDeleted = args.Has("no-deleted");
  std::unique_ptr<TableExpression> filter;
  if (args.Has("filter")) filter = std::make_unique<TableExpression>(*t, args.Get("filter"), cp);
  const int fields = t->FieldCount();

  std::string out;
  out.reserve(1 << 20);
  if (csv) {
    for (int f = 1; f <= fields; ++f) {
      if (f > 1) out += ',';
      AppendCsvCell(out, t->FieldName(f));
    }
    out += "\r\n";
  }
  t->GotoRecord(kGoFirst);
  while (!t->IsEof() && t->RecNo() > 0) {
    if (!(skipDeleted && t->IsDeleted()) && (!filter || filter->Accepts())) {
      if (csv) {
        for (int f = 1; f <= fields; ++f) {
          if (f > 1) out += ',';
          AppendCsvCell(out, FieldCsvText(*t, f, cp));
        }
        out += "\r\n";
      } else {
        out += "{\"_recno\":" + std::to_string(t->RecNo()) + ",\"_deleted\":";
        out += t->IsDeleted() ? "true" : "false";
        for (int f = 1; f <= fields; ++f) {
          out += ',';
          AppendJsonString(out, t->FieldName(f));
          out += ':';
          AppendFieldJson(out, *t, f, cp);
        }
        out += "}\n";
      }
      if (out.size() > (1 << 20) - 65536) {
        WriteOut(out);
        out.clear();
      }
    }
    t->GotoRecord(kGoNext);
  }
  WriteOut(out);
  return 0;
}

}  // namespace kelmora::cli
