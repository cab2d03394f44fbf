/*
 * Turns engine failures into reports: a fixed table gives I/O error codes their texts, one
 * process-wide hook receives every report, and FormatMessage fills message patterns.
 * RaiseEngineError passes each failure to the hook and, should it return, to DefaultErrorHook,
 * which throws ExbTableError. ErrnoToErrorCode and IsSystemErrorCode move system errors into this
 * numbering and tell system failures from faults in a file's contents.
 */
#include "engine/file/errors.h"

#include <cerrno>
#include <cstring>

namespace kelmora {
namespace {

struct ErrListRec {
  int code;
  const char* text;
};

// Searched in a line from the start, so entries need no order, and several codes may share a text
// (5 and 32).
constexpr ErrListRec kIoErrors[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {32, "File access denied"},
    {33, "Record locked by another user"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {152, "Drive not ready"},
    {162, "Hardware failure"},
    {183, "File already exists"},
    {206, "File name too long"},
    {267, "Is a directory, not a file"},
    {1001, "xBase DBF file header invalid"},
    {1002, "xBase record request beyond EOF"},
    {1003, "xBase field name is invalid"},
    {1004, "xBase field is of incorrect type"},
    {1005, "xBase memo record has format error"},
    {1006, "Formula expression cannot be translated"},
    {1011, "Number too large to fit in field"},
    {1269, "A Password is included for unencrypted file"},
    {1270, "No Password for encrypted file"},
    {1271, "Invalid Password for encrypted file"},
    {10001, "Unknown index type"},
    {1921, "Too many levels of symbolic links"},
};

// Never null: SetErrorHook puts DefaultErrorHook in place of a null argument, so RaiseEngineError
// calls it unchecked.
TxbErrorHook gHook = &DefaultErrorHook;

}  // namespace

const char* IoErrorText(int code) {
  for (const auto& e : kIoErrors)
    if (e.code == code) return e.text;
  return nullptr;
}

TxbErrorHook SetErrorHook(TxbErrorHook hook) {
  TxbErrorHook old = gHook;
  gHook = hook ? hook : &DefaultErrorHook;
  return old;
}

void DefaultErrorHook(int code, int context, const std::string& message) {
  const char* text = IoErrorText(code);
  // Code 2 with message "a.dbf" throws "File not found - a.dbf"; a code without an entry throws
  // the message alone.
  if (text) throw ExbTableError(std::string(text) + " - " + message, code, context);
  throw ExbTableError(message, code, context);
}

void RaiseEngineError(int code, int context, const std::string& message) {
  gHook(code, context, message);
  // Reached only when the hook returns; this throws, so control never comes back to the caller.
  DefaultErrorHook(code, context, message);
  throw ExbTableError(message, code, context);  // unreachable; keeps [[noreturn]] honest
}

std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Each %s or %d takes the next argument in order. Once the arguments run out, the placeholder
    // is dropped: "%s in %s" with {"A"} gives "A in ". A % before any other character is copied as
    // it stands.
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      if (arg != args.end()) out.append(*arg++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

int ErrnoToErrorCode(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT: return err::kFileNotFound;
    case ENOTDIR: return err::kPathNotFound;
    case EMFILE:
    case ENFILE: return err::kTooManyOpenFiles;
    case EACCES:
    case EPERM: return err::kAccessDenied;
    case EISDIR: return err::kIsDirectory;
    case ELOOP: return err::kSymlinkLoop;
    case ENAMETOOLONG: return err::kNameTooLong;
    case EAGAIN:
    case EDEADLK: return err::kLockViolation;
    case EROFS: return err::kWriteProtected;
    case EEXIST: return err::kFileExists;
    // These map onto the table's hardware failure and file not open entries, which have no named
    // constant.
    case EIO: return 162;
    case EBADF: return 103;
    default: return err::kDiskWrite;  // a failure the table does not name: report it as I/O
  }
}

bool IsSystemErrorCode(int code) {
  // 5 gives true, 221 (a short read) false, 1001 false, and 1921 true though it is above 1000.
  return (code > 0 && code < 1000 && code != err::kShortRead) || code == err::kSymlinkLoop;
}

}  // namespace kelmora
