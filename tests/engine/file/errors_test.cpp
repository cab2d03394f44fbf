#include "engine/file/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "engine/file/messages.h"
#include "expressions/exp_value.h"

namespace kelmora {
namespace {

TEST(Errors, HookComposesCodeTextAndMessage) {
  const struct {
    int code;
    const char* message;
    const char* text;
  } kCases[] = {
      {1002, "/data/T.DBF", "xBase record request beyond EOF - /data/T.DBF"},
      {33, "/data/T.DBF", "Record locked by another user - /data/T.DBF"},
      {10000, "Cannot recognize Code Page", "Cannot recognize Code Page"},  // whole text is the message
      {4711, "odd", "odd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    try {
      RaiseEngineError(c.code, ctx::kRead, c.message);
      FAIL() << "no exception";
    } catch (const ExbTableError& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.context(), ctx::kRead);
    }
  }
}

int gSeenCode = 0;
void RecordingHook(int code, int context, const std::string& message) {
  gSeenCode = code;
  throw std::runtime_error("host: " + message);
}

TEST(Errors, HostHookReplacesTheReporter) {
  TxbErrorHook old = SetErrorHook(&RecordingHook);
  EXPECT_THROW(RaiseEngineError(1001, ctx::kTableHeader, "x"), std::runtime_error);
  EXPECT_EQ(gSeenCode, 1001);
  SetErrorHook(old);
  EXPECT_THROW(RaiseEngineError(1001, ctx::kTableHeader, "x"), ExbTableError);
}

TEST(Errors, IoErrorTableAndMessages) {
  EXPECT_STREQ(IoErrorText(1011), "Number too large to fit in field");
  EXPECT_STREQ(IoErrorText(10001), "Unknown index type");
  EXPECT_EQ(IoErrorText(221), nullptr);  // stored after a short read, never raised
  EXPECT_EQ(Msg(TxbMsg::kFileIsOpenByAnotherProcess), "File %s is open by another process");
  EXPECT_EQ(Msg(TxbMsg::kExpectingTrueOrFalse), "Expecting \".T.\" or \".F.\"");
  EXPECT_EQ(Msg(TxbMsg::kIndexFileHadErrorsOnOpenUnknown), "Index file %s had errors on open; unknown index format");
  EXPECT_EQ(Msg(TxbMsg::kXBaseCode), "xBase Code: ");
  // A language file replaces a text; an empty one restores the default.
  SetMessageText(TxbMsg::kSearchValueNotFound, "Nicht gefunden");
  EXPECT_EQ(Msg(TxbMsg::kSearchValueNotFound), "Nicht gefunden");
  SetMessageText(TxbMsg::kSearchValueNotFound, "");
  EXPECT_EQ(Msg(TxbMsg::kSearchValueNotFound), "Search value not found");
  EXPECT_EQ(FormatMessage("%s needed for Argument %d of %s", {"Number", "2", "STR"}),
            "Number needed for Argument 2 of STR");
}

// What the system says becomes the error the user reads. Access denied
// cannot be provoked on files when the tests run as root, so the mapping is
// checked here; the others are also seen end to end in the CLI tests.
TEST(Errors, SystemFailuresKeepTheirReason) {
  const struct {
    int errnoValue;
    int code;
    const char* text;  // nullptr: no text of its own
  } kCases[] = {
      {ENOENT, err::kFileNotFound, "File not found"},
      {ENOTDIR, err::kPathNotFound, "Path not found"},
      {EACCES, err::kAccessDenied, "File access denied"},
      {EPERM, err::kAccessDenied, "File access denied"},
      {EISDIR, err::kIsDirectory, "Is a directory, not a file"},
      {ELOOP, err::kSymlinkLoop, "Too many levels of symbolic links"},
      {ENAMETOOLONG, err::kNameTooLong, "File name too long"},
      {EMFILE, err::kTooManyOpenFiles, "Too many open files"},
      {ENOSPC, err::kDiskWrite, "Disk write error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(ErrnoToErrorCode(c.errnoValue), c.code);
    EXPECT_STREQ(IoErrorText(c.code), c.text);
    // All of them are the system's failures, not the engine's findings.
    EXPECT_TRUE(IsSystemErrorCode(c.code));
  }
  EXPECT_FALSE(IsSystemErrorCode(err::kHeaderInvalid));
  EXPECT_FALSE(IsSystemErrorCode(err::kShortRead));
}

// Every failure the engine raises can be caught as one type, with its code.
TEST(Errors, EveryEngineExceptionIsAnEngineError) {
  const std::vector<std::function<void()>> raisers = {
      [] { RaiseEngineError(err::kLockViolation, ctx::kWrite, "t.dbf"); },
      [] { throw ExbTableEncryption("No Password for encrypted file t.dbf", err::kNoPassword); },
      [] { RaiseExpressionText("Expression cannot be evaluated"); },
  };
  const int codes[] = {err::kLockViolation, err::kNoPassword, err::kFormula};
  for (size_t i = 0; i < raisers.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      raisers[i]();
      FAIL() << "no exception";
    } catch (const ExbEngineError& e) {
      EXPECT_EQ(e.code(), codes[i]);
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

}  // namespace
}  // namespace kelmora
