/*
 * Holds helpers shared by the command-line commands. It parses words into Args, selects a lock
 * scheme by name, opens tables, and turns field values into JSON or CSV text and JSON back into
 * field values. It also writes output to stdout and clears the files that a new table would
 * replace. ParseTableArgs checks --lock-scheme, and ApplyLockScheme later sets it on an opened
 * table, both through the same name table. Values pass through TxbFieldCodec in the code page that
 * TextCodePage picks.
 */
#include "cli/cli_common.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dataset/field_codec.h"
#include "dataset/value_text.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/lock_retry.h"
#include "engine/file/messages.h"
#include "engine/table/fox_file.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora::cli {

int Args::GetInt(const std::string& name, int fallback) const {
  auto it = options.find(name);
  if (it == options.end()) return fallback;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  // strtol stops at the first non-digit, so "12x" leaves end on 'x' and throws. Empty text needs
  // its own check, because end would then already point at the terminator.
  if (it->second.empty() || *end) throw UsageError("--" + name + " takes a whole number");
  return static_cast<int>(v);
}

Args ParseArgs(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions) {
  Args a;
  bool onlyPositional = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // After "--", every word is positional, even one that starts with "--".
    if (!onlyPositional && w == "--") {
      onlyPositional = true;
    } else if (!onlyPositional && w.rfind("--", 0) == 0 && w.size() > 2) {
      std::string name = w.substr(2);
      std::string value;
      size_t eq = name.find('=');
      bool inlineValue = eq != std::string::npos;
      // --name=value splits at the first '=', so "--filter=A=B" gives the name filter and the
      // value "A=B".
      if (inlineValue) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (valueOptions.count(name)) {
        if (!inlineValue) {
          if (i + 1 >= words.size()) throw UsageError("--" + name + " needs a value");
          // The next word is consumed as the value even if it starts with "--".
          value = words[++i];
        }
        a.options[name] = value;
      } else if (flagOptions.count(name) && !inlineValue) {
        a.flags.insert(name);
      } else {
        throw UsageError("unknown option --" + name);
      }
    } else {
      a.positional.push_back(w);
    }
  }
  return a;
}

namespace {

// Maps each --lock-scheme word to the engine's protocol. ParseTableArgs, ApplyLockScheme and
// LockSchemeName all read this table, so adding a row is enough for a new scheme.
constexpr struct {
  const char* name;
  TxbLockProtocol scheme;
} kLockSchemes[] = {
    {"default", TxbLockProtocol::Default},
    {"dbase4", TxbLockProtocol::DB4Lock},
    {"clipper", TxbLockProtocol::ClipLock},
    {"foxpro", TxbLockProtocol::FoxLock},
};

}  // namespace

Args ParseTableArgs(const std::vector<std::string>& words, std::set<std::string> valueOptions,
                    const std::set<std::string>& flagOptions) {
  // valueOptions is taken by value, so lock-scheme can be added for every table command without
  // each caller listing it.
  valueOptions.insert("lock-scheme");
  Args args = ParseArgs(words, valueOptions, flagOptions);
  if (args.Has("lock-scheme")) {
    const std::string wanted = args.Get("lock-scheme");
    bool known = false;
    for (const auto& s : kLockSchemes) known = known || wanted == s.name;
    if (!known) throw UsageError("--lock-scheme takes default, dbase4, clipper or foxpro, not '" + wanted + "'");
  }
  return args;
}

void ApplyLockScheme(TxbFoxFile& table, const Args& args) {
  if (!args.Has("lock-scheme")) return;
  for (const auto& s : kLockSchemes)
    if (args.Get("lock-scheme") == s.name) table.SetLockScheme(s.scheme);
}

const char* LockSchemeName(const TxbFoxFile& table) {
  for (const auto& s : kLockSchemes)
    if (table.LockScheme() == s.scheme) return s.name;
  // A protocol with no row here is reported as "default".
  return "default";
}

std::unique_ptr<TxbFoxFile> OpenTable(const std::string& path, bool writable, const Args& args) {
  auto t = std::make_unique<TxbFoxFile>(path, true, writable, args.Get("password"));
  // The scheme is set right after opening, before any record is read or locked.
  ApplyLockScheme(*t, args);
  return t;
}

int TextCodePage(const TxbFoxFile& table, const Args& args) {
  int cp = args.GetInt("code-page", 0);
  // Zero means the option was not given, so "--code-page 0" also falls through. A table code page
  // of 0 then falls through to the ANSI page.
  if (cp) return cp;
  return table.CodePage() ? table.CodePage() : EngineLocale().ansiCodePage;
}

void AppendFieldJson(std::string& out, TxbFoxFile& t, int n, int codePage) {
  AppendValueJson(out, TxbFieldCodec::Decode(t, n, codePage));
}

std::string FieldCsvText(TxbFoxFile& t, int n, int codePage) {
  return ValueCsvText(TxbFieldCodec::Decode(t, n, codePage));
}

void AppendCsvCell(std::string& out, std::string_view text) {
  // A cell is quoted when it holds a comma, a quote or a line break, or when it begins or ends
  // with a blank, so readers that trim cells keep those blanks. Inner quotes are doubled: a"b
  // becomes "a""b".
  bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

JsonValue ValueFromWord(const std::string& text) {
  try {
    // Words such as 42, true or null parse as JSON. Anything that fails to parse, such as abc, is
    // kept as a string.
    return ParseJson(text);
  } catch (const JsonError&) {
    JsonValue v;
    v.kind = JsonValue::Kind::kString;
    v.text = text;
    return v;
  }
}

namespace {

// A JSON value as the value of a field of class def, in the encodings dump
// writes; the codec then checks that it fits.
TkmValue ValueOfJson(const TkmFieldDef& def, const JsonValue& v) {
  using K = JsonValue::Kind;
  using C = TkmFieldClass;
  // The lambda always throws; its TkmValue return type only lets the cases write "return
  // wrong(...)".
  auto wrong = [&](const char* expected) -> TkmValue {
    throw UsageError("field " + def.name + " takes " + expected);
  };
  // JSON null is accepted for every field class before any shape check.
  if (v.kind == K::kNull) return TkmValue::Null();
  switch (def.fieldClass) {
    case C::kMemo:
      if (v.kind != K::kString) return wrong("a string");
      return TkmValue::Text(v.text);
    case C::kString:
      // A character field also takes a JSON number, stored as Text from its text.
      if (v.kind != K::kString && v.kind != K::kNumber) return wrong("a string");
      return TkmValue::Text(v.text);
    case C::kGraphic:
    case C::kBlob:
    case C::kBytes: {
      const JsonValue* b = v.Find("base64");
      if (v.kind != K::kObject || !b || b->kind != K::kString) return wrong("{\"base64\": ...}");
      return TkmValue::Bytes(Base64Decode(b->text));
    }
    case C::kDate: {
      int y, m, d;
      char extra;
      // The trailing %c must match nothing. Text with anything after the day scans four items and
      // is refused. A day that does not exist in its month scans three items but fails IsValidYmd.
      if (v.kind != K::kString || std::sscanf(v.text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 ||
          !TxbDBFDate::IsValidYmd(y, m, d))
        return wrong("a date \"YYYY-MM-DD\"");
      return TkmValue::Date(TxbDBFDate::FromYmd(y, m, d));
    }
    case C::kBoolean:
      if (v.kind == K::kBool) return TkmValue::Boolean(v.boolean);
      // A logical field also takes a string, which is left for the codec to accept or refuse.
      if (v.kind == K::kString) return TkmValue::Text(v.text);
      return wrong("true or false");
    case C::kDateTime:
      if (v.kind != K::kString) return wrong("a date-time \"YYYY-MM-DDTHH:MM:SS.mmm\"");
      return TkmValue::Text(v.text);
    default:
      // Any class not listed above takes a number as a Float, or a string for the codec to read.
      if (v.kind == K::kNumber) return TkmValue::Float(v.number);
      if (v.kind == K::kString) return TkmValue::Text(v.text);
      return wrong("a number");
  }
}

}  // namespace

void StoreFieldJson(TxbFoxFile& t, int n, const JsonValue& v, int codePage, bool writeMemos) {
  TkmFieldDef def;
  // Define refuses a field the table keeps for itself, and such a field is never encoded.
  if (!TxbFieldCodec::Define(t, n, false, def)) throw UsageError("field " + t.FieldName(n) + " is the table's own");
  TxbFieldCodec::Encode(t, n, ValueOfJson(def, v), codePage, writeMemos);
}

bool LockRecordWithRetry(TxbFoxFile& t, int recNo) {
  return RetryLock(100, std::chrono::milliseconds(50), [&] { return t.LockRecord(recNo); });
}

void WriteOut(const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    // write may take fewer bytes than asked, so the loop resumes at done until every byte is
    // written. EINTR retries the call, and zero or any other failure throws.
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write the output");
    }
    done += static_cast<size_t>(n);
  }
}

std::vector<std::string> ExistingFilesOf(std::string table, TCreateDbfType family) {
  table = std::string(Trim(table));
  size_t slash = table.find_last_of('/');
  size_t dot = table.find_last_of('.');
  // ".dbf" is added when the name has no extension. A dot right after the last slash does not
  // count as one, so dir/.x becomes dir/.x.dbf.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) table += ".dbf";
  const bool fox = family == TCreateDbfType::FoxPro2 || family == TCreateDbfType::VFP3;
  // The Fox families use .fpt memo files and the others use .dbt. The .cdx file is checked for
  // every family but dBase IV, and .mdx for every family but the Fox ones.
  std::vector<std::string> candidates = {table, ChangeExtension(table, fox ? ".fpt" : ".dbt")};
  if (family != TCreateDbfType::DbaseIV) candidates.push_back(ChangeExtension(table, ".cdx"));
  if (!fox) candidates.push_back(ChangeExtension(table, ".mdx"));
  std::vector<std::string> found;
  for (const auto& c : candidates) {
    std::string existing = FindFileNoCase(c);
    // An empty result from FindFileNoCase is taken to mean that no such file exists.
    if (!existing.empty()) found.push_back(existing);
  }
  return found;
}

void ClearTableFiles(const std::string& table, TCreateDbfType family, bool force) {
  // Users keep their only copy of their data in these files: nothing is
  // replaced unless asked for. A stale index or memo of an old table would
  // be wrong for the new one, so a forced replace removes them too.
  std::vector<std::string> existing = ExistingFilesOf(table, family);
  if (!existing.empty() && !force)
    throw ExbTableError(
        existing.front() + " already exists; give --force to replace the table with its memo and index files",
        err::kFileExists);
  // Removal stops at the first unlink that fails, which raises an engine error naming that file.
  // Files removed before it stay removed.
  for (const auto& file : existing)
    if (::unlink(file.c_str()) != 0) RaiseEngineError(ErrnoToErrorCode(errno), ctx::kCreate, file);
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A bare name gets the folder "./". For example, "data/t.dbf" gives "data/" and "t.dbf".
  if (slash == std::string::npos) return {"./", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  // With <=, the text after the last comma always yields a name. So "A, B,C" gives A, B and C,
  // while "", "A," and "A,,B" each hit an empty name and throw.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name(Trim(std::string_view(list).substr(start, comma - start)));
    if (name.empty()) throw UsageError("--fields: an empty field name");
    names.push_back(std::move(name));
    start = comma + 1;
  }
  return names;
}

}  // namespace kelmora::cli
