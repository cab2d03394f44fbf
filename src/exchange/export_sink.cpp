// The output file of an export.
#include "exchange/export_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmora {

namespace {
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  // strerror(errno) is read here, so this must be called before anything else changes errno.
  throw ExbDataSetError(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

TExportSink::TExportSink(const std::string& path, Mode mode, TExportEncoding encoding)
    : path_(path), encoding_(encoding) {
  if (mode == Mode::kCreate) {
    // A new file under the name asked for: whatever held the name goes first,
    // so a link there is replaced and never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("Cannot delete the file", path);
    // O_EXCL makes the open fail if anything took the name after the unlink; mode 0666 is subject
    // to the umask.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail("Cannot create the file", path);
  } else {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) Fail("Cannot open the file", path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("Cannot read the file", path);
    // errno is set so the message carries a reason for a non-regular file.
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      Fail("Cannot append to", path);
    }
    // The size at opening, so Head and Tail read only content that was there before this export.
    openedSize_ = st.st_size;
    // Positioned at the end so that Flush appends.
    if (::lseek(fd_, 0, SEEK_END) < 0) Fail("Cannot read the file", path);
  }
  buffer_.reserve(kFlushAt + (1 << 16));
}

TExportSink::~TExportSink() {
  try {
    // Errors are swallowed here; call Close directly to see a failed write or close.
    Close();
  } catch (...) {
  }
}

std::string TExportSink::Tail(size_t n) const {
  // openedSize_ 10 with n 4 reads from offset 6, 4 bytes. A read error gives an empty string.
  const int64_t from = openedSize_ > static_cast<int64_t>(n) ? openedSize_ - static_cast<int64_t>(n) : 0;
  std::string bytes(static_cast<size_t>(openedSize_ - from), '\0');
  const ssize_t got = ::pread(fd_, bytes.data(), bytes.size(), from);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

std::string TExportSink::Head(size_t n) const {
  std::string bytes(std::min<size_t>(n, static_cast<size_t>(openedSize_)), '\0');
  const ssize_t got = ::pread(fd_, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

void TExportSink::Truncate(int64_t size) {
  // Buffered bytes are written before the cut, and the seek makes later writes continue at the new
  // end.
  Flush();
  if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) < 0) Fail("Cannot write the file", path_);
}

// The mark goes into the buffer, so this must be called before any content.
void TExportSink::WriteBom() {
  switch (encoding_) {
    case TExportEncoding::kUtf16Le: buffer_.append("\xFF\xFE"); break;
    case TExportEncoding::kUtf8Bom: buffer_.append("\xEF\xBB\xBF"); break;
    case TExportEncoding::kUtf8: break;
  }
}

void TExportSink::AppendUtf16(std::string& out, std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII widen in a tight loop the compiler vectorises.
    size_t j = i;
    while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    if (j > i) {
      const size_t at = out.size();
      out.resize(at + 2 * (j - i));
      char* p = out.data() + at;
      for (size_t k = i; k < j; ++k) {
        *p++ = s[k];
        *p++ = 0;
      }
      i = j;
      if (i == n) break;
    }
    // One UTF-8 sequence; a malformed one gives U+FFFD.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) { return i + k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    // Lead bytes C0, C1 and F5 upward fall through as U+FFFD. A missing continuation byte consumes
    // only the lead byte, so decoding resumes at the next byte.
    if (c >= 0xC2 && c < 0xE0 && cont(1)) {
      cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu), len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
      cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu), len = 3;
      // Overlong forms and surrogate values are replaced.
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
      cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu), len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    auto unit = [&out](char32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    // Surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

void TExportSink::WriteUtf16(std::string_view utf8) { AppendUtf16(buffer_, utf8); }

std::string TExportSink::Encode(std::string_view utf8, TExportEncoding encoding) {
  // The UTF-8 encodings return the bytes unchanged; no byte order mark is added here.
  if (encoding != TExportEncoding::kUtf16Le) return std::string(utf8);
  std::string out;
  AppendUtf16(out, utf8);
  return out;
}

void TExportSink::Flush() {
  size_t done = 0;
  // Loops over partial writes and retries on EINTR.
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      buffer_.clear();  // what could not be written is not written again on close
      Fail("Cannot write the file", path_);
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void TExportSink::Close() {
  // Does nothing once closed. The descriptor is closed even when Flush throws, so the destructor
  // cannot close it twice.
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) Fail("Cannot write the file", path_);
}

}  // namespace kelmora
