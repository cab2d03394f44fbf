#pragma once
// Engine errors: the exceptions, the one program-wide error hook and the
// table of I/O error texts. Every failure of the engine is reported through
// RaiseEngineError, so a host can replace the reporter (the default throws).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelmora {

// Error codes. Codes below 1000 are operating-system codes in the numbering
// the table files' peers use (2 file not found, 5 access denied, 33 locked);
// 1001 and above are the engine's own.
namespace err {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
inline constexpr int kDiskRead = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kWriteProtected = 150;
inline constexpr int kShortRead = 221;
inline constexpr int kFileExists = 183;
inline constexpr int kNameTooLong = 206;
inline constexpr int kIsDirectory = 267;
inline constexpr int kHeaderInvalid = 1001;
inline constexpr int kBeyondEof = 1002;
inline constexpr int kFieldName = 1003;
inline constexpr int kFieldType = 1004;
inline constexpr int kMemoFormat = 1005;
inline constexpr int kFormula = 1006;
inline constexpr int kNumberTooLarge = 1011;
inline constexpr int kPasswordForUnencrypted = 1269;
inline constexpr int kNoPassword = 1270;
inline constexpr int kInvalidPassword = 1271;
inline constexpr int kMessageOnly = 10000;  // the whole text is the message
inline constexpr int kUnknownIndexType = 10001;
// The system could not resolve the name (a loop of symbolic links). Above
// 1000 like the engine's own, but a failure of the system: see
// IsSystemErrorCode.
inline constexpr int kSymlinkLoop = 1921;
}  // namespace err

// Context values: which operation failed. Not part of the message text.
namespace ctx {
inline constexpr int kRead = 1101;
inline constexpr int kWrite = 1102;
inline constexpr int kFileSize = 1105;
inline constexpr int kRename = 1106;
inline constexpr int kOpen = 1107;
inline constexpr int kCreate = 1108;
inline constexpr int kTruncate = 1109;
inline constexpr int kFlush = 1111;
inline constexpr int kMemoLockTimeout = 1112;
inline constexpr int kTableHeader = 1204;
inline constexpr int kRecordRead = 1207;
inline constexpr int kDateAssign = 1251;
inline constexpr int kNumericText = 1261;
inline constexpr int kLogicalText = 1262;
inline constexpr int kFieldLookup = 1298;
inline constexpr int kFieldType = 1299;
inline constexpr int kSharedPack = 2105;
inline constexpr int kSharedZap = 2106;
inline constexpr int kMemoOpen = 6101;
inline constexpr int kMemoBlockHeader = 6199;
inline constexpr int kIndexOpen = -7;
}  // namespace ctx

// The one base of every error the engine raises, so that a caller (the
// dataset layer, the program, the command line) can tell engine failures,
// which carry a text meant for the user, from programming errors. code() is
// the engine's error code (an entry of the I/O error table, or kMessageOnly
// when the text is the whole story).
class ExbEngineError : public std::runtime_error {
 public:
  explicit ExbEngineError(const std::string& text, int code = err::kMessageOnly)
      : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Every report of the error hook and the engine's own state errors.
class ExbTableError : public ExbEngineError {
 public:
  ExbTableError(const std::string& text, int code = err::kMessageOnly, int context = 0)
      : ExbEngineError(text, code), context_(context) {}
  int context() const { return context_; }

 private:
  int context_;
};

// The three password failures of opening a table.
class ExbTableEncryption : public ExbEngineError {
 public:
  ExbTableEncryption(const std::string& text, int code) : ExbEngineError(text, code) {}
};

// Text of an I/O error code, or nullptr when the code has no entry.
const char* IoErrorText(int code);

// The hook takes (code, context, message) and must not return normally
// when it wants the operation to stop; the default throws ExbTableError
// with "<code text> - <message>" (or the message alone for unknown codes).
using TxbErrorHook = void (*)(int code, int context, const std::string& message);
TxbErrorHook SetErrorHook(TxbErrorHook hook);  // returns the previous hook
void DefaultErrorHook(int code, int context, const std::string& message);

// Reports through the hook; throws ExbTableError itself should the hook
// return, so callers can rely on control not coming back.
[[noreturn]] void RaiseEngineError(int code, int context, const std::string& message);

// printf-style substitution of %s and %d in the message texts, in order.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// Maps an errno value onto the error numbering of the I/O error table.
int ErrnoToErrorCode(int errnoValue);
// True for codes that tell the system failed to reach or use a file, as
// opposed to the engine finding something wrong with its contents.
bool IsSystemErrorCode(int code);

}  // namespace kelmora
