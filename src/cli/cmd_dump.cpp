// kelmora-cli dump TABLE: every record in physical order (or a tag's), as JSON lines or
// CSV. Streams: one record's text at a time, flushed in large blocks.
#include "cli/cli_common.h"
#include "cli/cli_index.h"
#include "cli/commands.h"
#include "engine/handler/fox.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"

namespace kelmora::cli {

int RunDump(const Words& words) {
  Args args = ParseTableArgs(words, {"format", "password", "code-page", "filter", "index", "tag"}, {"no-deleted"});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  std::string format = args.Get("format", "jsonl");
  if (format != "jsonl" && format != "csv") throw UsageError("--format is jsonl or csv");
  // The production index only matters when a tag is asked for.
  const bool ordered = args.Has("tag") || args.Has("index");
  auto t = OpenIndexedTable(args.positional[0], args, {true, false, ordered});
  const int cp = TextCodePage(*t, args);
  t->SetReadCache(true);  // one pass in physical order, unless a tag orders it
  const bool csv = format == "csv";
  // Deleted records are skipped, and the filter applied, by the handler's moves.
  t->SetShowDeleted(!args.Has("no-deleted"));
  if (args.Has("filter")) {
    // The handler takes literals in the program's ANSI page into an OEM table's page.
    const int literalPage = t->IsOem() ? EngineLocale().ansiCodePage : cp;
    t->SetFilter(FromUtf8(args.Get("filter"), literalPage), false, true);
    t->EnableFilter(true);
  }
  // In a tag's order (records outside its FOR condition are not in it).
  SelectTag(*t, args);
  // The columns: every field but the writer's own (VFP's _NullFlags).
  std::vector<int> fields;
  for (int f = 1; f <= t->FieldCount(); ++f)
    if (!t->IsSystemField(f)) fields.push_back(f);

  std::string out;
  out.reserve(1 << 20);
  if (csv) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      AppendCsvCell(out, t->FieldName(fields[i]));
    }
    out += "\r\n";
  }
  for (t->GotoRecord(kGoFirst); !t->IsEof() && t->FoundPosition(); t->GotoRecord(kGoNext)) {
    {
      if (csv) {
        for (size_t i = 0; i < fields.size(); ++i) {
          if (i > 0) out += ',';
          AppendCsvCell(out, FieldCsvText(*t, fields[i], cp));
        }
        out += "\r\n";
      } else {
        out += "{\"_recno\":" + std::to_string(t->RecNo()) + ",\"_deleted\":";
        out += t->IsDeleted() ? "true" : "false";
        for (int f : fields) {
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
  }
  WriteOut(out);
  return 0;
}

}  // namespace kelmora::cli
