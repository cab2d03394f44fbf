// kelmora-cli index / seek / check / reindex / pack / zap / rename / passwd:
// a table's index files and the operations that rewrite a whole table.
#include <cstdlib>

#include "cli/cli_common.h"
#include "cli/cli_index.h"
#include "cli/commands.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"
#include "tools/table_maintenance.h"

namespace kelmora::cli {

namespace {

// Only '/' is taken as a separator.
std::string FileNameOnly(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A tag as index list shows it. Expressions are table text: shown in the
// table's code page converted to UTF-8.
void AppendTagJson(std::string& out, const TxbIndexFile& file, const TxbIndexTag& tag, int codePage) {
  // A collation of 0 is written as null, and any other value as its name.
  TxbTagDefinition d = DescribeTag(tag);
  out += "{\"file\":";
  AppendJsonString(out, FileNameOnly(file.FileName()));
  out += ",\"kind\":\"";
  out += IndexKindName(file);
  out += "\",\"tag\":";
  AppendJsonString(out, ToUtf8(d.name, codePage));
  out += ",\"key\":";
  AppendJsonString(out, ToUtf8(d.key, codePage));
  out += ",\"for\":";
  AppendJsonString(out, ToUtf8(d.forExpression, codePage));
  out += ",\"unique\":";
  out += d.unique ? "true" : "false";
  out += ",\"descending\":";
  out += d.descending ? "true" : "false";
  out += ",\"key_type\":\"";
  out += d.keyType;
  out += "\",\"key_length\":" + std::to_string(d.keyLength) + ",\"collation\":";
  if (d.collation == 0)
    out += "null";
  else
    AppendJsonString(out, CollationName(d.collation));
  out += "}";
}

// Expressions typed on the command line are UTF-8; the engine takes table text.
std::string TableText(const TxbFox& t, const Args& args, const std::string& utf8) {
  // An OEM table takes literals in the engine locale's ANSI code page, not its own page. Any other
  // table takes them in the page TextCodePage gives.
  const int literalPage = t.IsOem() ? EngineLocale().ansiCodePage : TextCodePage(t, args);
  return FromUtf8(utf8, literalPage);
}

// Visits every index slot from 1 to kMaxIndexFiles, skips empty ones and puts each tag on its own
// line of one JSON array. With no tags the output is "[]".
int IndexList(const Args& args) {
  auto t = OpenIndexedTable(args.positional[0], args, {});
  const int cp = TextCodePage(*t, args);
  std::string out = "[";
  bool first = true;
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot) {
    TxbIndexFile* f = t->IndexFile(slot);
    if (!f) continue;
    for (size_t i = 0; i < f->TagCount(); ++i) {
      if (!first) out += ",";
      first = false;
      out += "\n  ";
      AppendTagJson(out, *f, *f->TagAt(i), cp);
    }
  }
  out += first ? "]\n" : "\n]\n";
  WriteOut(out);
  return 0;
}

// --collate maps machine to 1, general to 2 and russian to 3. Anything else maps to 0 and is
// refused before the table is opened.
int IndexCreate(const Args& args) {
  if (!args.Has("key")) throw UsageError("--key EXPR expected");
  std::string collate = args.Get("collate", "machine");
  int collation = collate == "machine" ? 1 : collate == "general" ? 2 : collate == "russian" ? 3 : 0;
  if (collation == 0) throw UsageError("--collate is machine, general or russian");
  // Opened with the same options as OpenExclusive below.
  auto t = OpenIndexedTable(args.positional[0], args, {false, true, true});
  // Tag, key and FOR texts are converted from UTF-8 to table text. Descending is passed as 1 or 0,
  // and the argument before the FOR text is true when --unique is absent.
  t->CreateIndex(args.Get("file"), TableText(*t, args, args.Get("tag")), collation, args.Has("descending") ? 1 : 0,
                 !args.Has("unique"), TableText(*t, args, args.Get("for")), TableText(*t, args, args.Get("key")));
  // The new tag, as list shows it.
  int slot = t->FindIndexSlot(t->ResolveIndexFile(args.Get("file")));
  std::string out;
  if (TxbIndexFile* f = t->IndexFile(slot)) {
    // The name is uppercased for the lookup. With no --tag, the file's first tag is shown. A name
    // that is not found falls back to the file's last tag.
    std::string tag = AnsiUpperText(TableText(*t, args, args.Get("tag")));
    TxbIndexTag* made = tag.empty() ? f->TagAt(0) : f->FindTag(tag);
    if (!made) made = f->TagAt(f->TagCount() - 1);
    if (made) AppendTagJson(out, *f, *made, TextCodePage(*t, args));
    out += "\n";
  }
  // Flushed before output, so the printed tag is already written.
  t->Flush();
  WriteOut(out);
  return 0;
}

// Without --tag the whole file is deleted.
int IndexDelete(const Args& args) {
  if (!args.Has("file")) throw UsageError("--file FILE expected");
  auto t = OpenIndexedTable(args.positional[0], args, {false, true, false});
  std::string file = args.Get("file");
  if (!args.Has("tag")) {
    std::string path = t->ExistingIndexPath(file);
    // The slot must be positive. When neither file is open, both lookups give 0 and would
    // otherwise match.
    const bool production =
        t->FindIndexSlot(path) > 0 && t->FindIndexSlot(path) == t->FindIndexSlot(t->ProductionIndexPath());
    if (t->DeleteIndexFile(path) != 0) throw ExbTableError("Cannot delete index file " + file, err::kFileNotFound);
    // After the production index file is deleted, the table header's production flag is cleared.
    if (production) t->SetProductionIndexFlag(false);
    t->Flush();
    return 0;
  }
  // Only the named file's tag: the other index files are closed first.
  std::string path = t->ResolveIndexFile(file);
  int slot = t->FindIndexSlot(path);
  if (slot == 0) {
    t->OpenIndex(file, true);
    slot = t->FindIndexSlot(path);
  }
  // DeleteTag gets only a tag name, so closing every other file leaves the named file as the only
  // one it can match.
  for (int s = 1; s <= TxbHandler::kMaxIndexFiles; ++s)
    if (s != slot && t->IndexFile(s)) t->CloseIndex(t->IndexFile(s)->File()->FileName());
  std::string tag = TableText(*t, args, args.Get("tag"));
  // A result of 1 means the tag was not found, and the error shows the name as typed. Any other
  // nonzero result reports the slot's read-only reason, or else a generic compound-tag error, as
  // access denied.
  int r = t->DeleteTag(tag);
  if (r == 1) throw ExbTableError(FormatMessage(Msg(TxbMsg::kCannotFindIndexTag), {args.Get("tag")}));
  if (r != 0) {
    const std::string& reason = t->IndexReadOnlyReason(slot);
    throw ExbTableError(reason.empty() ? Msg(TxbMsg::kCompoundTagDeleteError) : reason, err::kAccessDenied);
  }
  t->Flush();
  return 0;
}

}  // namespace

// The second positional word picks the subcommand.
int RunIndex(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "code-page", "index", "file", "tag", "key", "for", "collate"},
                             {"unique", "descending"});
  if (args.positional.size() != 2) throw UsageError("TABLE and list, create or delete expected");
  const std::string& what = args.positional[1];
  if (what == "list") return IndexList(args);
  if (what == "create") return IndexCreate(args);
  if (what == "delete") return IndexDelete(args);
  throw UsageError("list, create or delete expected, not '" + what + "'");
}

// --tag is required, because the key is sought in that tag's order.
int RunSeek(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "code-page", "index", "tag"}, {"exact", "soft"});
  if (args.positional.size() != 2 || !args.Has("tag")) throw UsageError("TABLE --tag NAME KEY expected");
  auto t = OpenIndexedTable(args.positional[0], args, {});
  SelectTag(*t, args);
  t->SetExact(args.Has("exact"));
  t->SetSoftSeek(args.Has("soft"));
  const std::string text = args.positional[1];
  TxbIndexTag* tag = t->ActiveTag();
  // Without an active tag, the key is treated as character text.
  const char type = tag ? tag->KeyType() : 'C';
  bool found;
  int32_t recno;
  // For N, F and D keys, a value key is built and sought directly on the tag.
  if (type == 'N' || type == 'F' || type == 'D') {
    // Numbers and dates (yyyy-mm-dd or yyyymmdd) are sought as values, so
    // every format finds them whatever its key encoding.
    TxbIndexKeyData key;
    if (type == 'D') {
      // Dashes are removed, and the remaining 8 digits are split 4/2/2 into year, month and day.
      std::string digits;
      for (char c : text)
        if (c != '-') digits += c;
      if (digits.size() != 8) throw UsageError("a date key is yyyy-mm-dd");
      key.SetDate(TxbDBFDate::FromYmd(std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)),
                                      std::stoi(digits.substr(6, 2))));
    } else {
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      // The whole text must parse, so "12.5x" and an empty key are refused.
      if (text.empty() || *end) throw UsageError("a numeric key expected");
      key.SetDouble(v);
    }
    key.recordNumber = -1;
    // Seek returns the record number, or 0 on a miss.
    recno = tag->Seek(key);
    found = recno != 0;
    // On a soft miss, the record the tag now stands on is reported, unless the tag is at EOF.
    // found stays false.
    if (!found && args.Has("soft")) {
      int32_t next = tag->Eof() ? 0 : tag->Move(TxbIndexTag::kCurrent);
      recno = next > 0 && !tag->Eof() ? next : 0;
    }
  } else {
    // Character keys go through the table's Find as table text. A soft miss reports the current
    // record unless the table is at EOF.
    found = t->Find(TableText(*t, args, text));
    recno = (found || (args.Has("soft") && !t->IsEof())) ? t->RecNo() : 0;
  }
  WriteOut(std::string("{\"found\":") + (found ? "true" : "false") + ",\"recno\":" + std::to_string(recno) + "}\n");
  return 0;
}

// Checks every tag of every open index file with CheckTag and prints one JSON line per tag. Exits
// 1 if any tag fails.
int RunCheck(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "code-page", "index"}, {});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  auto t = OpenIndexedTable(args.positional[0], args, {});
  const int cp = TextCodePage(*t, args);
  bool allOk = true;
  std::string out;
  for (int slot = 1; slot <= TxbHandler::kMaxIndexFiles; ++slot) {
    TxbIndexFile* f = t->IndexFile(slot);
    if (!f) continue;
    for (size_t i = 0; i < f->TagCount(); ++i) {
      TxbIndexTag* tag = f->TagAt(i);
      TxbTagCheck c = CheckTag(*t, *tag);
      allOk = allOk && c.ok;
      out += "{\"file\":";
      AppendJsonString(out, FileNameOnly(f->FileName()));
      out += ",\"kind\":\"";
      out += IndexKindName(*f);
      out += "\",\"tag\":";
      AppendJsonString(out, ToUtf8(tag->Name(), cp));
      out += ",\"ok\":";
      out += c.ok ? "true" : "false";
      out += ",\"entries\":" + std::to_string(c.indexed) + ",\"expected\":" + std::to_string(c.expected);
      // The table's last records the tag lacks, as a crash during an append
      // leaves them (a writable open would have added them).
      for (const TxbTagGap& gap : t->TagGaps()) {
        // Only unrepaired gaps of this file and tag are listed, for example [41,42].
        if (gap.repaired || gap.file != f->FileName() || gap.tag != tag->Name()) continue;
        out += ",\"missing_last_records\":[";
        for (size_t r = 0; r < gap.records.size(); ++r) out += (r ? "," : "") + std::to_string(gap.records[r]);
        out += "]";
      }
      // Differences are listed only for a failing tag, converted from the table's page to UTF-8.
      if (!c.ok) {
        out += ",\"differences\":[";
        for (size_t d = 0; d < c.differences.size(); ++d) {
          if (d) out += ",";
          AppendJsonString(out, ToUtf8(c.differences[d], cp));
        }
        out += "]";
      }
      out += "}\n";
    }
  }
  WriteOut(out);
  return allOk ? 0 : 1;
}

namespace {

// The open used by every command that rewrites the whole table.
std::unique_ptr<TxbFox> OpenExclusive(const Args& args) {
  return OpenIndexedTable(args.positional[0], args, {false, true, true});
}

}  // namespace

int RunReindex(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  // The temporary table is released at the end of the statement, right after the rewrite.
  OpenExclusive(args)->Reindex();
  return 0;
}

int RunPack(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  OpenExclusive(args)->Pack();
  return 0;
}

int RunZap(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  OpenExclusive(args)->Zap();
  return 0;
}

int RunRename(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 2) throw UsageError("TABLE NEWNAME expected");
  auto t = OpenExclusive(args);
  std::string target = args.positional[1];
  // A bare new name stays in the table's folder.
  if (target.find('/') == std::string::npos) {
    const std::string& old = t->FileName();
    size_t slash = old.find_last_of('/');
    if (slash != std::string::npos) target = old.substr(0, slash + 1) + target;
  }
  // This is a copy, because FileName changes when Rename succeeds.
  const std::string old = t->FileName();
  if (!t->Rename(target)) throw ExbTableError("Cannot rename " + args.positional[0], err::kAccessDenied);
  const std::string renamed = t->FileName();
  // The table is released before FollowIndexList rewrites the list from the old name to the new
  // one.
  t.reset();
  // The program finds the table's single-order index files through this list.
  FollowIndexList(old, renamed);
  return 0;
}

int RunPasswd(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "new", "index"}, {});
  // Both the table and --new are required. The current password, if any, comes from --password.
  if (args.positional.size() != 1 || !args.Has("new")) throw UsageError("TABLE --new NEW expected");
  OpenExclusive(args)->ChangePassword(args.Get("new"));
  return 0;
}

}  // namespace kelmora::cli
