#pragma once
// TExportSink: the output file of an export. Takes UTF-8 text, writes it in
// the export's encoding (UTF-8, or UTF-16 little-endian for the program's
// own text files) through a large buffer, so the row loops never wait on
// one small write after another. Errors raise ExbDataSetError with the
// system's reason.

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/export_format.h"

namespace kelmora {

class TExportSink {
 public:
  enum class Mode : uint8_t { kCreate, kAppend };
  // kCreate replaces an existing file of that name; kAppend opens an
  // existing file (missing: raises) positioned at its end.
  TExportSink(const std::string& path, Mode mode, TExportEncoding encoding);
  ~TExportSink();  // closes; a failure there is lost (call Close to see it)
  TExportSink(const TExportSink&) = delete;
  TExportSink& operator=(const TExportSink&) = delete;

  bool Utf16() const { return encoding_ == TExportEncoding::kUtf16Le; }
  // The bytes that end the file (at most n), as it was opened.
  std::string Tail(size_t n) const;
  std::string Head(size_t n) const;
  int64_t OpenedSize() const { return openedSize_; }
  // Cuts the file to size (appending: drops an old tail before new rows).
  void Truncate(int64_t size);

  // The byte order mark of the encoding (none for plain UTF-8).
  void WriteBom();
  // UTF-8 text in the file's encoding.
  void Write(std::string_view utf8) {
    if (!Utf16()) {
      buffer_.append(utf8);
    } else {
      WriteUtf16(utf8);
    }
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Write(char c) {
    buffer_ += c;
    if (Utf16()) buffer_ += '\0';
  }
  // The buffer that UTF-8 text goes into as it is (null for UTF-16 files):
  // a row loop appends there directly, then calls Wrote.
  std::string* DirectBuffer() { return Utf16() ? nullptr : &buffer_; }
  void Wrote() {
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // The encoded form of utf8 (for comparing a file's tail).
  static std::string Encode(std::string_view utf8, TExportEncoding encoding);

  void Flush();
  void Close();

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  void WriteUtf16(std::string_view utf8);
  static void AppendUtf16(std::string& out, std::string_view utf8);

  std::string path_;
  int fd_ = -1;
  TExportEncoding encoding_;
  int64_t openedSize_ = 0;
  std::string buffer_;
};

}  // namespace kelmora
