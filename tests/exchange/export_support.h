#pragma once
// What the export tests share: tables made through the data set, files read
// back, UTF-16 decoded, and outside programs run.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dataset/table_create.h"
#include "dataset/xb_table.h"
#include "tests/support/dbf_image.h"

namespace kelmora::test {

using FieldValues = std::vector<std::pair<std::string, TkmValue>>;

// A table made through TxbTableCreate, filled through the data set, left open on its first record.
inline void MakeTable(TxbTable& t, const TempDir& dir, const std::string& name, TCreateDbfType type,
                      std::vector<std::string> lines, const std::vector<FieldValues>& rows, uint16_t codePage = 1252) {
  t.SetDatabaseName(dir.path() + "/");
  t.SetTableName(name);
  TxbTableCreate create;
  create.SetDbfTable(&t);
  create.SetDbfType(type);
  create.SetCodePage(codePage);
  create.SetCreateFields(std::move(lines));
  ASSERT_TRUE(create.CreateTable());
  ASSERT_TRUE(t.Active());
  for (const auto& row : rows) {
    t.Append();
    for (const auto& [field, value] : row) t.FieldByName(field).SetValue(value);
    t.Post();
  }
  t.First();
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// UTF-16LE bytes (after a byte order mark) as UTF-8; characters of the BMP only.
inline std::string FromUtf16(const std::string& bytes) {
  std::string out;
  size_t i = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned cp = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Runs a shell command; its standard output, and its exit status in status.
inline std::string RunShell(const std::string& command, int* status = nullptr) {
  std::string out;
  const int rc = RunCommand(command, &out);
  if (status != nullptr) *status = rc;
  return out;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool ProgramPresent(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace kelmora::test
