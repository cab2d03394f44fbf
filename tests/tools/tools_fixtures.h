#pragma once
// Tables for the table tools' tests, built by our own engine in a
// temporary folder: a family, fields, rows (with memos and deleted rows)
// and tags; and snapshots of what a table holds, to compare before and after.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "engine/table/table_builder.h"
#include "indexes/index_file.h"
#include "indexes/index_tag.h"
#include "tests/support/dbf_image.h"
#include "tools/tool_run.h"

namespace kelmora::test {

struct Row {
  std::vector<std::string> values;  // SetValueText per field; memo fields get the text as their memo
  bool deleted = false;
};

struct TagSpec {
  std::string file;  // "" for the production index
  std::string name, key, forExpression;
  bool unique = false, descending = false;
};

inline void MakeTable(const std::string& path, TCreateDbfType family, const std::vector<std::string>& fields,
                      const std::vector<Row>& rows, const std::vector<TagSpec>& tags = {}, int codePage = 0,
                      const std::string& password = "") {
  CreateDbfTable(path, family, fields, codePage);
  TxbFox t(path, false, true, "", false);
  for (const auto& row : rows) {
    t.BlankRecord();
    for (size_t i = 0; i < row.values.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      if (t.IsMemoField(n) || (t.FieldType(n) == 'G')) {
        if (!row.values[i].empty()) t.WriteMemo(n, row.values[i]);
      } else if (!row.values[i].empty()) {
        t.SetValueText(n, row.values[i]);
      } else if (std::string("CNFDL").find(t.FieldType(n)) != std::string::npos) {
        t.SetText(n, "");  // blank, as other programs leave a value nobody set
      }
    }
    t.AppendRecord();
    if (row.deleted) t.DeleteRecord();
  }
  for (const auto& s : tags)
    t.CreateIndex(s.file, s.name, 0, s.descending ? 1 : 0, !s.unique, s.forExpression, s.key);
  t.Flush();
  if (!password.empty()) t.ChangePassword(password);
}

inline std::unique_ptr<TxbFox> OpenWithIndexes(const std::string& path, const std::vector<std::string>& indexFiles = {},
                                              const std::string& password = "") {
  auto t = std::make_unique<TxbFox>(path, true, false, password, true);
  for (const auto& f : indexFiles) t->OpenIndex(f, true);
  return t;
}

// Every record as "*|" or " |" and its fields' display texts (memos in
// full) joined by "|", keyed by field name so that moved fields compare.
inline std::vector<std::map<std::string, std::string>> Records(TxbFox& t) {
  std::vector<std::map<std::string, std::string>> out;
  for (int32_t r = 1; r <= t.RecordCount(); ++r) {
    t.TxbFoxFile::GotoRecord(r);
    std::map<std::string, std::string> rec;
    rec["*"] = t.IsDeleted() ? "*" : " ";
    for (int f = 1; f <= t.FieldCount(); ++f) {
      if (t.IsSystemField(f)) continue;
      rec[t.FieldName(f)] = t.IsMemoField(f) ? t.ReadMemo(f) : t.GetDisplayText(f);
    }
    out.push_back(rec);
  }
  return out;
}

// Every tag as "NAME key=K for=F unique desc: r1 r2 r3" in tag order.
inline std::vector<std::string> Tags(TxbFox& t) {
  std::vector<std::string> out;
  for (int n = 1; n <= t.TagCount(); ++n) {
    TxbTagDefinition d = DescribeTag(*t.TagByNumber(n));
    std::string line = d.name + " key=" + d.key + " for=" + d.forExpression + (d.unique ? " unique" : "") +
                       (d.descending ? " desc" : "") + ":";
    t.SetOrder(d.name, false);
    t.GotoRecord(kGoFirst);
    for (int guard = 0; !t.IsEof() && guard < 100000; ++guard) {
      line += " " + std::to_string(t.RecNo());
      t.Skip(1);
    }
    t.SetOrder("", false);
    out.push_back(line);
  }
  return out;
}

// The bytes of every file in dir (names without work folders), to prove
// that a failed rewrite changed nothing.
inline std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  std::string listing;
  RunCommand("ls -A " + dir, &listing);
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string name = listing.substr(at, end - at);
    struct stat st;
    if (!name.empty() && ::stat((dir + "/" + name).c_str(), &st) == 0)
      out[name] = S_ISDIR(st.st_mode) ? std::vector<uint8_t>{'d'} : ReadFileBytes(dir + "/" + name);
    at = end + 1;
  }
  return out;
}

// Runs work (a rewrite of dir's table "t.dbf") once on a copy to count
// its progress reports, then on the table with a hook that throws at the
// k-th report, for every phase's begin and end and steps in between: each
// time the folder must hold exactly the bytes it held before.
inline void ExpectCancelAnywhereChangesNothing(
    const std::string& dir, const std::function<void(const std::string& table, const TxbToolRun& run)>& work) {
  const auto before = FolderBytes(dir);
  int calls = 0;
  {
    TempDir copy;
    RunCommand("cp " + dir + "/* " + copy.path());
    TxbToolRun counting;
    counting.progress = [&](TxbProgressStage, int64_t, int64_t) { ++calls; };
    work(copy.File("t.dbf"), counting);
  }
  ASSERT_GT(calls, 4);
  for (int k = 1; k <= calls; k += k < 12 || k > calls - 12 ? 1 : calls / 20) {
    SCOPED_TRACE(k);
    int seen = 0;
    TxbToolRun run;
    run.progress = [&](TxbProgressStage, int64_t, int64_t) {
      if (++seen == k) throw ExbCancelled();
    };
    EXPECT_THROW(work(dir + "/t.dbf", run), ExbCancelled);
    ASSERT_EQ(FolderBytes(dir), before);
  }
}

// Runs work (a rewrite of the table in dir) in a child process whose files
// may grow to no more than each of limits bytes, as on a disk that fills up
// at that point: the work must fail with an engine error and leave the
// folder's bytes as they were.
inline void ExpectFullDiskChangesNothing(const std::string& dir, const std::vector<rlim_t>& limits,
                                         const std::function<void()>& work) {
  const auto before = FolderBytes(dir);
  for (rlim_t limit : limits) {
    SCOPED_TRACE(limit);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit r{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &r);
      try {
        work();
      } catch (const ExbEngineError&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the limit must stop the work";
    EXPECT_EQ(FolderBytes(dir), before);
  }
}

}  // namespace kelmora::test
