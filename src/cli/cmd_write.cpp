// kelmora-cli append / update / delete / recall: writes through the engine
// with its locks.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

#include "cli/cli_common.h"
#include "cli/cli_index.h"
#include "cli/commands.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/handler/fox.h"
#include "engine/table/fox_file.h"
#include "engine/handler/handler.h"

namespace kelmora::cli {
namespace {

int RecordNumber(const std::string& word, const TxbFoxFile& t) {
  char* end = nullptr;
  long n = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end || n <= 0) throw UsageError("RECNO must be a record number from 1");
  return static_cast<int>(n);
}

// Locks record n, reads it, lets change edit the buffer, writes it back:
// all of it or, when something fails, nothing (memos included).
void EditRecord(TxbHandler& t, int n, const std::function<void()>& change) {
  if (n > t.RecordCount()) t.ReReadHeader();
  if (n > t.RecordCount()) throw ExbTableError(Msg(TxbMsg::kRecordRequestBeyondRangeOfTable), err::kBeyondEof);
  if (!LockRecordWithRetry(t, n)) throw ExbTableError(Msg(TxbMsg::kRecordIsLockedByAnotherUser), err::kLockViolation);
  try {
    TxbHandler::Change all(t);
    t.GotoRecord(n);
    change();
    t.WriteRecord(n);
    all.Commit();
  } catch (...) {
    t.UnlockFile();
    throw;
  }
  t.UnlockFile();
}

// "line N: " in front of what went wrong on that line, keeping its kind.
[[noreturn]] void RethrowForLine(int lineNo) {
  const std::string at = "line " + std::to_string(lineNo) + ": ";
  try {
    throw;
  } catch (const UsageError& e) {
    throw UsageError(at + e.what());
  } catch (const ExbEngineError& e) {
    throw ExbTableError(at + e.what(), e.code());
  }
}

struct JsonRecord {
  int lineNo;
  JsonValue value;
};

}  // namespace

int RunAppend(const Words& words) {
  Args args = ParseTableArgs(words, {"jsonl", "password", "code-page", "index"}, {});
  if (args.positional.size() != 1 || !args.Has("jsonl")) throw UsageError("TABLE and --jsonl FILE expected");
  std::string path = args.Get("jsonl");
  std::ifstream inFile;
  std::istream* in = &std::cin;
  if (path != "-") {
    inFile.open(path);
    if (!inFile) throw UsageError("cannot read " + path);
    in = &inFile;
  }
  // Through the handler, so every open index file follows each write.
  auto t = OpenIndexedTable(args.positional[0], args, {true, true, true});
  const int cp = TextCodePage(*t, args);
  // Fills the record buffer from one line; memos are written only when asked.
  auto fill = [&](const JsonValue& v, bool writeMemos) {
    t->BlankRecord();
    bool deleted = false;
    for (const auto& [name, value] : v.members) {
      if (name == "_recno") continue;
      if (name == "_deleted") {
        deleted = value.kind == JsonValue::Kind::kBool && value.boolean;
        continue;
      }
      StoreFieldJson(*t, t->FieldByName(name), value, cp, writeMemos);
    }
    return deleted;
  };
  // Every line is read and converted before anything is written, so that a
  // bad line leaves the files as they were.
  std::vector<JsonRecord> records;
  std::string line;
  int lineNo = 0;
  while (std::getline(*in, line)) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      JsonValue v = ParseJson(line);
      if (v.kind != JsonValue::Kind::kObject) throw UsageError("object expected");
      fill(v, false);
      // Every open tag's key and FOR condition must work on the new record.
      t->CheckRecordForIndexes();
      records.push_back({lineNo, std::move(v)});
    } catch (const JsonError& e) {
      throw UsageError("line " + std::to_string(lineNo) + ": " + e.what());
    } catch (const std::exception&) {
      RethrowForLine(lineNo);
    }
  }
  // One change per record: each record arrives whole or not at all, and
  // the index and memo locks are given up between records, so that other
  // programs sharing the table get their turn during a long append. What
  // can still fail here (the disk, the system) stops at that line, with the
  // records before it kept.
  size_t written = 0;
  for (const JsonRecord& r : records) {
    try {
      TxbHandler::Change one(*t);
      const bool deleted = fill(r.value, true);
      t->AppendRecord();
      if (deleted) t->DeleteRecord();
      one.Commit();
    } catch (const std::exception&) {
      if (written > 0) std::fprintf(stderr, "%zu records were appended before line %d\n", written, r.lineNo);
      RethrowForLine(r.lineNo);
    }
    ++written;
  }
  t->Flush();
  return 0;
}

int RunUpdate(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "code-page", "index"}, {});
  if (args.positional.size() < 3) throw UsageError("TABLE RECNO FIELD=VALUE... expected");
  // Through the handler, so every open index file follows each write.
  auto t = OpenIndexedTable(args.positional[0], args, {true, true, true});
  const int cp = TextCodePage(*t, args);
  int n = RecordNumber(args.positional[1], *t);
  std::vector<std::pair<int, JsonValue>> changes;
  for (size_t i = 2; i < args.positional.size(); ++i) {
    const std::string& w = args.positional[i];
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("FIELD=VALUE expected, not '" + w + "'");
    changes.emplace_back(t->FieldByName(w.substr(0, eq)), ValueFromWord(w.substr(eq + 1)));
  }
  EditRecord(*t, n, [&] {
    for (const auto& [field, value] : changes) StoreFieldJson(*t, field, value, cp);
  });
  t->Flush();
  return 0;
}

int RunDelete(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 2) throw UsageError("TABLE RECNO expected");
  // Through the handler, so every open index file follows each write.
  auto t = OpenIndexedTable(args.positional[0], args, {true, true, true});
  int n = RecordNumber(args.positional[1], *t);
  EditRecord(*t, n, [&] {
    t->RecordBuffer()[0] = '*';
    t->ChangeFlags()[0] = 1;
  });
  t->Flush();
  return 0;
}

int RunRecall(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index"}, {});
  if (args.positional.size() != 2) throw UsageError("TABLE RECNO expected");
  // Through the handler, so every open index file follows each write.
  auto t = OpenIndexedTable(args.positional[0], args, {true, true, true});
  int n = RecordNumber(args.positional[1], *t);
  EditRecord(*t, n, [&] {
    t->RecordBuffer()[0] = ' ';
    t->ChangeFlags()[0] = 1;
  });
  t->Flush();
  return 0;
}

}  // namespace kelmora::cli
