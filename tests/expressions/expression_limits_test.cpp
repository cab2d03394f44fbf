// Expressions under hostile sizes: long text, deep nesting, many operands
// side by side and long runs of one operator either evaluate correctly or
// fail with the message naming the limit; memory stays proportional to the
// expression.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/expressions/test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMORA_TEST_ASAN 1
#endif
#endif

namespace kelmora::test {
namespace {

constexpr int kNest = TxbExpHandler::kMaxNesting;
constexpr int kLength = static_cast<int>(TxbExpHandler::kMaxTextLength);
const std::string kTooLong = "Expression is longer than 65536 characters";
const std::string kTooDeep = "Expression is nested more than 256 levels deep";

// count copies of term joined by op.
std::string Joined(const std::string& term, const std::string& op, int count) {
  std::string s = term;
  for (int i = 1; i < count; ++i) s += op + term;
  return s;
}

// count openers around core, each closed by closer.
std::string Nest(const std::string& opener, const std::string& core, const std::string& closer, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += opener;
  s += core;
  for (int i = 0; i < count; ++i) s += closer;
  return s;
}

std::string Repeat(const std::string& part, int count) { return Nest(part, "", "", count); }

TEST_F(ExpressionTest, SizesWithinTheLimitsEvaluateAndBeyondThemFailNamingTheLimit) {
  struct SizeCase {
    const char* what;
    std::string text;
    std::string expected;  // Show's "type:value", or the message
  };
  const SizeCase kCases[] = {
      // long
      {"literal at the limit", "'" + std::string(kLength - 2, 'x') + "'", "C:" + std::string(kLength - 2, 'x')},
      {"literal one over", "'" + std::string(kLength - 1, 'x') + "'", kTooLong},
      {"100,000 terms", Joined("1", "+", 100000), kTooLong},
      {"blanks around do not count", "   '" + std::string(kLength - 2, 'x') + "'   ", "C:" + std::string(kLength - 2, 'x')},
      // chain: one run of a level, however long, is no nesting
      {"run of +", Joined("1", "+", 30000), "N:30000"},
      {"run of - and +", Joined("3-1", "+", 10000), "N:20000"},
      {"run of .AND.", Joined(".T.", ".AND.", 8000), "L:.T."},
      {"run of .OR. ending false", Joined(".F.", ".OR.", 8000), "L:.F."},
      {"run of text", Joined("NAME", "+", 13000), "C:" + Repeat("Smith       ", 13000)},
      {"runs of every level", Joined("2^1*1/1+A-A", "+", 3000), "N:6000"},
      // deep
      {"groups at the limit", Nest("(", "1+2*3^2", ")", kNest), "N:19"},
      {"groups one over", Nest("(", "1", ")", kNest + 1), kTooDeep},
      {"calls at the limit", Nest("UPPER(", "'a'", ")", kNest), "C:A"},
      {"calls one over", Nest("UPPER(", "'a'", ")", kNest + 1), kTooDeep},
      {"second argument one over", Nest("SUBSTR('ab',", "1", ")", kNest + 1), kTooDeep},
      {"signs at the limit", Repeat("- ", kNest) + "1", "N:1"},
      {"signs one over", Repeat("- ", kNest + 1) + "1", kTooDeep},
      {".NOT. at the limit", Repeat(".NOT. ", kNest) + ".T.", "L:.T."},
      {".NOT. one over", Repeat(".NOT. ", kNest + 1) + ".T.", kTooDeep},
      {"deep on the right of a run", Joined("1", "+", 1000) + "+" + Nest("(", "1", ")", kNest), "N:1001"},
      // wide: many operands side by side at one level
      {"groups side by side", Joined("(1)", "+", 16000), "N:16000"},
      {"calls side by side", Joined("LEN(NAME)", "+", 6000), "N:72000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string got;
    try {
      got = Eval(c.text);
    } catch (const ExbTableExpression& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(ExpressionTest, LongRunsRebuildTheirTextAndListTheirNames) {
  TxbExpHandler h(link_.get(), Joined("NAME", "+", 12000));
  EXPECT_EQ(h.GetExpressionText(), Joined("NAME", "+", 12000));
  EXPECT_EQ(h.ListNames(17), Repeat("NAME;", 12000));
  EXPECT_EQ(h.operandCount(), 12000);
  // A run inside a group inside a run.
  const std::string mixed = Joined("A", "-", 5000) + "+(" + Joined("B", "*", 5000) + ")";
  h.SetExpression(mixed);
  EXPECT_EQ(h.GetExpressionText(), mixed);
  EXPECT_EQ(h.ListNames(17), Repeat("A;", 5000) + Repeat("B;", 5000));
}

TEST_F(ExpressionTest, ErrorsInsideALongRunAreReportedAndTheTreeFreed) {
  const std::string head = Joined("1", "+", 20000);
  EXPECT_EQ(Error(head + "+'x'"), "The two sides of an operation do not match");
  EXPECT_EQ(Error("'x'+" + head), "The two sides of an operation do not match");
  EXPECT_EQ(Error(head + "+"), "Target value missing for + operation");
  EXPECT_EQ(Error(head + "+)"), "Syntax Error in expression \"" + head + "+)\"");
}

// A 25,000-term text run must parse and evaluate in a child process whose
// address space is capped at 512 MiB: a copy of the running text per
// operator would need about 25,000^2 / 2 * 40 bytes (12 GB).
TEST(ExpressionMemory, TwentyFiveThousandTermsFitInHalfAGigabyte) {
#ifdef KELMORA_TEST_ASAN
  GTEST_SKIP() << "the sanitizer reserves more address space than the cap";
#else
  FakeTable table;
  table.Field("T", 'C', 40).Add({"abc"});
  TxbExpUserLink link(&table);
  const std::string text = Joined("T", "+", 25000);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit cap{512u << 20, 512u << 20};
    int rc = 2;
    if (setrlimit(RLIMIT_AS, &cap) == 0) {
      try {
        TxbExpHandler h(&link, text);
        TxbExpValue v;
        h.Evaluate(v);
        rc = v.text.size() == 25000u * 40u ? 0 : 3;
      } catch (...) {
        rc = 4;  // std::bad_alloc once the cap is reached
      }
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace kelmora::test
