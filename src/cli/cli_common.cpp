#include "cli/cli_common.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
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
  if (it->second.empty() || *end) throw UsageError("--" + name + " takes a whole number");
  return static_cast<int>(v);
}

Args ParseArgs(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions) {
  Args a;
  bool onlyPositional = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!onlyPositional && w == "--") {
      onlyPositional = true;
    } else if (!onlyPositional && w.rfind("--", 0) == 0 && w.size() > 2) {
      std::string name = w.substr(2);
      std::string value;
      size_t eq = name.find('=');
      bool inlineValue = eq != std::string::npos;
      if (inlineValue) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (valueOptions.count(name)) {
        if (!inlineValue) {
          if (i + 1 >= words.size()) throw UsageError("--" + name + " needs a value");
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
  return "default";
}

std::unique_ptr<TxbFoxFile> OpenTable(const std::string& path, bool writable, const Args& args) {
  auto t = std::make_unique<TxbFoxFile>(path, true, writable, args.Get("password"));
  ApplyLockScheme(*t, args);
  return t;
}

int TextCodePage(const TxbFoxFile& table, const Args& args) {
  int cp = args.GetInt("code-page", 0);
  if (cp) return cp;
  return table.CodePage() ? table.CodePage() : EngineLocale().ansiCodePage;
}

namespace {

// A stored number as JSON: the digits as written when they already are a
// JSON number, else the parsed value.
void AppendStoredNumber(std::string& out, std::string_view text) {
  text = Trim(text);
  bool ok;
  double v = ParseDecimal(text, &ok);
  if (!ok) {
    out += "null";
    return;
  }
  // JSON number grammar: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
  size_t i = 0;
  bool json = true;
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (i < text.size() && text[i] >= '1' && text[i] <= '9') {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  } else {
    json = false;
  }
  if (json && i < text.size() && text[i] == '.') {
    ++i;
    size_t d = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == d) json = false;
  }
  if (json && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t d = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == d) json = false;
  }
  if (json && i == text.size())
    out.append(text);
  else
    AppendJsonDouble(out, v);
}

std::string DateTimeText(const TxbFoxFile& t, int n) {
  int32_t day, ms;
  return t.GetTimestamp(n, day, ms) ? TxbDBFDate::DayTimeToIso(day, ms) : std::string();
}

enum class Shape {
  kText, kVarText, kNumber, kDate, kLogical, kInteger, kDouble, kCurrency, kDateTime, kBlock, kBinary, kVarBinary
};

Shape ShapeOf(const TxbFoxFile& t, int n) {
  if (t.IsLevel7Binary(n)) {
    switch (t.FieldType(n)) {
      case 'O': return Shape::kDouble;
      case '@': return Shape::kDateTime;
      default: return Shape::kInteger;
    }
  }
  switch (t.FieldType(n)) {
    case 'C': return Shape::kText;
    case 'V': return t.IsVfp() ? Shape::kVarText : Shape::kText;
    case 'Q': return t.IsVfp() ? Shape::kVarBinary : Shape::kText;
    case 'N':
    case 'F': return Shape::kNumber;
    case 'D': return Shape::kDate;
    case 'L': return Shape::kLogical;
    case 'I': return Shape::kInteger;
    case 'B': return t.IsVfp() ? Shape::kDouble : Shape::kBlock;
    case 'Y': return Shape::kCurrency;
    case 'T': return Shape::kDateTime;
    case 'M':
    case 'G':
    case 'P':
    case 'W': return Shape::kBlock;
    case '0': return Shape::kBinary;
    default: return Shape::kText;
  }
}

bool LogicalIsNull(std::string_view raw) {
  raw = Trim(raw);
  return raw.empty() || raw == "?";
}

}  // namespace

void AppendFieldJson(std::string& out, TxbFoxFile& t, int n, int codePage) {
  if (t.IsNull(n)) {
    out += "null";
    return;
  }
  switch (ShapeOf(t, n)) {
    case Shape::kText:
      AppendJsonString(out, ToUtf8(TrimRight(t.FieldBytes(n)), codePage));
      return;
    case Shape::kVarText:
      // A varchar's blanks are its own: only its length ends it.
      AppendJsonString(out, ToUtf8(t.ValueBytes(n), codePage));
      return;
    case Shape::kNumber: {
      std::string_view raw = Trim(t.FieldBytes(n));
      if (raw.empty()) out += "null";
      else AppendStoredNumber(out, raw);
      return;
    }
    case Shape::kDate: {
      int32_t day = t.GetDate(n);
      if (day <= 0) out += "null";
      else AppendJsonString(out, TxbDBFDate::DayToIso(day));
      return;
    }
    case Shape::kLogical:
      if (LogicalIsNull(t.FieldBytes(n))) out += "null";
      else out += t.GetLogical(n) ? "true" : "false";
      return;
    case Shape::kInteger:
      out += std::to_string(static_cast<int64_t>(t.GetNumber(n)));
      return;
    case Shape::kDouble:
      AppendJsonDouble(out, t.GetNumber(n));
      return;
    case Shape::kCurrency: {
      int64_t v = static_cast<int64_t>(GetLE64(t.RecordBuffer() + t.FieldOffset(n)));
      char buf[48];
      uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                    static_cast<unsigned long long>(a % 10000));
      out += buf;
      return;
    }
    case Shape::kDateTime: {
      std::string s = DateTimeText(t, n);
      if (s.empty()) out += "null";
      else AppendJsonString(out, s);
      return;
    }
    case Shape::kBlock: {
      // Memo content: M as text of the table's code page, G and binary
      // memos as base64; null when the field holds no block.
      if (t.MemoBlock(n) == 0) {
        out += "null";
        return;
      }
      std::string content = t.ReadMemo(n);
      if (t.FieldType(n) == 'M') {
        AppendJsonString(out, ToUtf8(content, codePage));
      } else {
        out += "{\"base64\":";
        AppendJsonString(out, Base64Encode(content));
        out += "}";
      }
      return;
    }
    case Shape::kBinary:
    case Shape::kVarBinary:
      out += "{\"base64\":";
      AppendJsonString(out, Base64Encode(t.ValueBytes(n)));
      out += "}";
      return;
  }
}

std::string FieldCsvText(TxbFoxFile& t, int n, int codePage) {
  if (t.IsNull(n)) return {};
  switch (ShapeOf(t, n)) {
    case Shape::kText: return ToUtf8(TrimRight(t.FieldBytes(n)), codePage);
    case Shape::kVarText: return ToUtf8(t.ValueBytes(n), codePage);
    case Shape::kDate: return TxbDBFDate::DayToIso(t.GetDate(n));
    case Shape::kLogical:
      if (LogicalIsNull(t.FieldBytes(n))) return {};
      return t.GetLogical(n) ? "true" : "false";
    case Shape::kDateTime: return DateTimeText(t, n);
    case Shape::kBinary:
    case Shape::kVarBinary: return Base64Encode(t.ValueBytes(n));
    case Shape::kBlock:
      if (t.MemoBlock(n) == 0) return {};
      return t.FieldType(n) == 'M' ? ToUtf8(t.ReadMemo(n), codePage) : Base64Encode(t.ReadMemo(n));
    default: {
      std::string out;
      AppendFieldJson(out, t, n, codePage);
      return out == "null" ? std::string() : out;
    }
  }
}

void AppendCsvCell(std::string& out, std::string_view text) {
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
    return ParseJson(text);
  } catch (const JsonError&) {
    JsonValue v;
    v.kind = JsonValue::Kind::kString;
    v.text = text;
    return v;
  }
}

void StoreFieldJson(TxbFoxFile& t, int n, const JsonValue& v, int codePage, bool writeMemos) {
  using K = JsonValue::Kind;
  const std::string name = t.FieldName(n);
  auto wrong = [&](const char* expected) {
    throw UsageError("field " + name + " takes " + expected);
  };
  // The bytes of a {"base64": ...} value.
  auto base64Bytes = [&]() {
    const JsonValue* b = v.Find("base64");
    if (v.kind != K::kObject || !b || b->kind != K::kString) wrong("{\"base64\": ...}");
    return Base64Decode(b->text);
  };
  Shape shape = ShapeOf(t, n);
  uint8_t* p = t.RecordBuffer() + t.FieldOffset(n);
  const size_t len = static_cast<size_t>(t.FieldLength(n));
  if (shape == Shape::kBlock) {
    // Memo fields take their content: a string for M, {"base64": ...} for
    // G and binary memos; null empties the memo.
    if (v.kind == K::kNull) {
      if (writeMemos) t.WriteMemo(n, std::string_view());
    } else if (t.FieldType(n) == 'M') {
      if (v.kind != K::kString) wrong("a string");
      std::string text = FromUtf8(v.text, codePage);
      if (writeMemos) t.WriteMemo(n, text);
    } else {
      std::string bytes = base64Bytes();
      if (writeMemos) t.WriteMemo(n, bytes);
    }
    return;
  }
  if (v.kind == K::kNull) {
    // Blank: spaces for text-held values, zeros for binary ones; a varchar
    // or varbinary becomes empty.
    if (shape == Shape::kVarText || shape == Shape::kVarBinary) {
      t.SetText(n, {});
      return;
    }
    if (shape == Shape::kInteger || shape == Shape::kDouble || shape == Shape::kCurrency ||
        shape == Shape::kDateTime || shape == Shape::kBinary || (shape == Shape::kBlock && len == 4))
      std::memset(p, 0, len);
    else
      std::memset(p, ' ', len);
    t.ChangeFlags()[static_cast<size_t>(n)] = 1;
    t.SetModified(true);
    return;
  }
  switch (shape) {
    case Shape::kText:
    case Shape::kVarText: {
      if (v.kind != K::kString && v.kind != K::kNumber) wrong("a string");
      t.SetText(n, FromUtf8(v.text, codePage));
      return;
    }
    case Shape::kVarBinary:
      t.SetText(n, base64Bytes());
      return;
    case Shape::kNumber:
    case Shape::kInteger:
    case Shape::kDouble:
    case Shape::kCurrency:
    case Shape::kBlock:
      if (v.kind == K::kNumber) {
        t.SetNumber(n, v.number);
      } else if (v.kind == K::kString) {
        t.SetValueText(n, v.text);
      } else {
        wrong("a number");
      }
      return;
    case Shape::kDate: {
      if (v.kind != K::kString) wrong("a date \"YYYY-MM-DD\"");
      int y, m, d;
      char extra;
      if (std::sscanf(v.text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 || !TxbDBFDate::IsValidYmd(y, m, d))
        wrong("a date \"YYYY-MM-DD\"");
      t.SetDate(n, TxbDBFDate::FromYmd(y, m, d));
      return;
    }
    case Shape::kLogical:
      if (v.kind == K::kBool) t.SetLogical(n, v.boolean);
      else if (v.kind == K::kString) t.SetValueText(n, v.text);
      else wrong("true or false");
      return;
    case Shape::kDateTime:
      if (v.kind != K::kString) wrong("a date-time \"YYYY-MM-DDTHH:MM:SS.mmm\"");
      t.SetValueText(n, v.text);
      return;
    case Shape::kBinary: {
      std::string bytes = base64Bytes();
      bytes.resize(len, '\0');
      std::memcpy(p, bytes.data(), len);
      t.ChangeFlags()[static_cast<size_t>(n)] = 1;
      return;
    }
  }
}

bool LockRecordWithRetry(TxbFoxFile& t, int recNo) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (t.LockRecord(recNo)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void WriteOut(const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write the output");
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace kelmora::cli
