// kelmora-cli locate TABLE FIELD=VALUE...: the first record, in physical
// order, whose fields hold the values, as {"recno":n} (0 when none does).
// Values are texts as the fields display them; --partial lets the last
// field's value be the start of the field's text, --nocase ignores case.
#include "cli/cli_common.h"
#include "cli/cli_index.h"
#include "cli/commands.h"
#include "engine/handler/fox.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"

namespace kelmora::cli {

int RunLocate(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "code-page"}, {"partial", "nocase"});
  if (args.positional.size() < 2) throw UsageError("TABLE FIELD=VALUE... expected");
  // Physical order: the production index only picks the lock scheme, so one
  // that cannot be opened does not stop the search.
  auto table = OpenIndexedTable(args.positional[0], args, {true, false, false});
  TxbFox& t = *table;
  const int cp = TextCodePage(t, args);
  // Locate takes values in the program's ANSI page into an OEM table's page.
  const int valuePage = t.IsOem() ? EngineLocale().ansiCodePage : cp;
  std::string names;
  std::vector<std::string> values;
  for (size_t i = 1; i < args.positional.size(); ++i) {
    const std::string& w = args.positional[i];
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("FIELD=VALUE expected, not '" + w + "'");
    t.FieldByName(w.substr(0, eq));  // an unknown name fails here, by its name
    names += w.substr(0, eq) + ";";
    values.push_back(FromUtf8(w.substr(eq + 1), valuePage));
  }
  bool found = t.Locate(names, values, args.Has("partial"), args.Has("nocase"));
  WriteOut("{\"recno\":" + std::to_string(found ? t.RecNo() : 0) + "}\n");
  return 0;
}

}  // namespace kelmora::cli
