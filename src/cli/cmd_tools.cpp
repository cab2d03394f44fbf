// kelmora-cli modify, convert and recover: the table tools' safe rewrites.
//
//   modify TABLE --add FIELD-LINE | --drop NAME | --rename OLD=NEW |
//          --retype NAME;TYPE;WIDTH;DECIMALS | --move NAME=POSITION ...
//          [--blank-unfit] [--index FILE] [--password P]
//   convert TABLE --to-code-page N | --oem-ansi [--from-code-page N] [--index FILE] [--password P]
//   recover TABLE
//
// Output, one line each: "records N"; "dropped tag FILE TAG: REASON";
// "blanked record R field F value V"; "unconverted N" and "cut N" when
// not 0; convert: "converted FROM to TO driver 0xXX records N". Before
// working, leftovers of an interrupted rewrite beside the table are
// reported on stderr ("note: ..."), as recover reports them on stdout.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/cli_index.h"
#include "cli/commands.h"
#include "engine/file/errors.h"
#include "engine/handler/fox.h"
#include "engine/table/dbf_version.h"
#include "engine/table/table_builder.h"
#include "engine/values/locale.h"
#include "tools/code_page_convert.h"
#include "tools/leftovers.h"
#include "tools/restructure.h"

namespace kelmora::cli {

namespace {

void NoteLeftovers(const std::string& table) {
  for (const auto& l : ResolveLeftovers(table)) std::fprintf(stderr, "note: %s\n", DescribeLeftover(l).c_str());
}

std::vector<TxbFieldPlan>::iterator FieldOf(std::vector<TxbFieldPlan>& plan, const std::string& name) {
  for (auto it = plan.begin(); it != plan.end(); ++it)
    if (AnsiUpperText(it->name) == AnsiUpperText(name)) return it;
  throw UsageError("no field " + name);
}

std::pair<std::string, std::string> SplitAt(const std::string& text, char sep, const char* what) {
  const size_t at = text.find(sep);
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) throw UsageError(std::string(what) + " expected");
  return {text.substr(0, at), text.substr(at + 1)};
}

void ApplyChange(std::vector<TxbFieldPlan>& plan, const std::string& option, const std::string& value) {
  if (option == "--add") {
    TxbFieldLine line = ParseFieldLine(value);
    plan.push_back({line.name, line.type, line.width, line.decimals, 0});
  } else if (option == "--drop") {
    plan.erase(FieldOf(plan, value));
  } else if (option == "--rename") {
    auto [from, to] = SplitAt(value, '=', "OLD=NEW");
    FieldOf(plan, from)->name = to;
  } else if (option == "--retype") {
    TxbFieldLine line = ParseFieldLine(value);
    auto it = FieldOf(plan, line.name);
    it->type = line.type;
    it->width = line.width;
    it->decimals = line.decimals;
  } else if (option == "--move") {
    auto [name, position] = SplitAt(value, '=', "NAME=POSITION");
    const int to = std::atoi(position.c_str());
    if (to < 1 || to > static_cast<int>(plan.size())) throw UsageError("position out of range: " + position);
    auto it = FieldOf(plan, name);
    TxbFieldPlan field = *it;
    plan.erase(it);
    plan.insert(plan.begin() + (to - 1), field);
  }
}

class AnswerAll : public TxbToolQuestions {
 public:
  TxbLossAnswer ValueDoesNotFit(const TxbValueLoss&) override { return TxbLossAnswer::kBlankAll; }
};

TxbToolRun RunOptions(const Args& args) {
  TxbToolRun run;
  run.password = args.Get("password");
  run.indexFiles = IndexNames(args);
  return run;
}

void PrintDropped(const std::vector<TxbTagFailure>& dropped) {
  for (const auto& d : dropped) {
    const std::string file = d.file.substr(d.file.find_last_of('/') + 1);
    std::printf("dropped tag %s %s: %s\n", file.c_str(), d.tag.c_str(), d.message.c_str());
  }
}

}  // namespace

int RunModify(const Words& words) {
  // The changes repeat and keep their order, so they are taken out first.
  static const std::vector<std::string> kChanges = {"--add", "--drop", "--rename", "--retype", "--move"};
  std::vector<std::pair<std::string, std::string>> changes;
  Words rest;
  for (size_t i = 0; i < words.size(); ++i) {
    if (std::find(kChanges.begin(), kChanges.end(), words[i]) == kChanges.end()) {
      rest.push_back(words[i]);
      continue;
    }
    if (i + 1 >= words.size()) throw UsageError(words[i] + " needs a value");
    changes.emplace_back(words[i], words[i + 1]);
    ++i;
  }
  Args args = ParseTableArgs(rest, {"password", "index"}, {"blank-unfit"});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  if (changes.empty()) throw UsageError("no change given");
  const std::string& table = args.positional[0];
  NoteLeftovers(table);
  std::vector<TxbFieldPlan> plan = CurrentStructure(table, args.Get("password"));
  for (const auto& [option, value] : changes) ApplyChange(plan, option, value);
  TxbToolRun run = RunOptions(args);
  AnswerAll blankAll;
  if (args.Has("blank-unfit")) run.questions = &blankAll;
  TxbRestructureResult result = RestructureTable(table, plan, run);
  std::printf("records %d\n", result.records);
  PrintDropped(result.droppedTags);
  for (const auto& b : result.blanked)
    std::printf("blanked record %d field %s value %s\n", b.record, b.field.c_str(), b.value.c_str());
  if (result.unconverted) std::printf("unconverted %lld\n", static_cast<long long>(result.unconverted));
  if (result.textsCut) std::printf("cut %lld\n", static_cast<long long>(result.textsCut));
  return 0;
}

int RunConvert(const Words& words) {
  Args args = ParseTableArgs(words, {"password", "index", "to-code-page", "from-code-page"}, {"oem-ansi"});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  int to = args.GetInt("to-code-page", 0);
  // The page the text really is in, for a table whose header names none or a wrong one.
  const int given = args.GetInt("from-code-page", 0);
  if (args.Has("oem-ansi") == (to > 0)) throw UsageError("--to-code-page N or --oem-ansi expected");
  if (to <= 0) {
    TxbFox table(args.positional[0], true, false, args.Get("password"), false);
    const int from = given != 0 ? given : CodePageOfLanguageDriver(table.LanguageDriver());
    if (from == 0) throw ExbTableError("Code page of DBF is empty (zero)!");
    to = OemAnsiPartner(from, EngineLocale().ansiCodePage, EngineLocale().oemCodePage);
  }
  NoteLeftovers(args.positional[0]);
  TxbConvertResult result = ConvertTableCodePage(args.positional[0], to, RunOptions(args), given);
  std::printf("converted %d to %d driver 0x%02X records %d\n", result.fromCodePage, result.toCodePage,
              result.languageDriver, result.records);
  PrintDropped(result.droppedTags);
  if (result.textsCut) std::printf("cut %lld\n", static_cast<long long>(result.textsCut));
  return 0;
}

int RunRecover(const Words& words) {
  Args args = ParseArgs(words, {}, {});
  if (args.positional.size() != 1) throw UsageError("one TABLE expected");
  std::vector<TxbLeftover> found = ResolveLeftovers(args.positional[0]);
  if (found.empty()) std::printf("nothing to recover\n");
  for (const auto& l : found) std::printf("%s\n", DescribeLeftover(l).c_str());
  return 0;
}

}  // namespace kelmora::cli
