#pragma once
// Whole-file reads and safe rewrites for the small text files of the
// settings layer (Kelmora.ini, the per-user store, Kelmora.dir).

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace kelmora {

enum class TkmReadResult { kRead, kMissing, kFailed };

// Reads the whole of path into bytes. kMissing when there is no such file
// (nor could there be: a part of the path is a file);
// kFailed with a reason in error for anything else (no permission, a folder).
TkmReadResult ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

// Replaces path with bytes so that a reader sees the old file or the new
// one, never a part: a temporary file beside it, synced, then renamed over
// it. An existing file keeps its permission bits; a new one gets newMode.
// A symbolic link is followed, so the link itself stays in place.
// Returns false with a reason in error; path is then untouched.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode, std::string& error);

// What an update makes of the file: given how the read went and the bytes
// read (or the reason it failed), the new bytes, or nothing to leave the
// file as it is.
using TkmFileEdit =
    std::function<std::optional<std::string>(TkmReadResult read, const std::string& bytes, const std::string& error)>;

// Reads path, lets edit make the new bytes and writes them atomically, all
// under an exclusive lock on the file's folder: two processes that update
// the same file at once each see the other's change, and neither is lost.
// (The folder is locked, not the file, because the file is replaced.)
// Returns false with a reason in error when the write fails.
bool UpdateFileAtomically(const std::string& path, const TkmFileEdit& edit, mode_t newMode, std::string& error);

// The text of the last system error (errno) for messages.
std::string LastSystemError();

}  // namespace kelmora
