#pragma once
// Shared body of the NTX, NDX and MDX fuzz targets: the fuzzer's bytes are
// opened as an index file, every tag is walked both ways, searched, and a
// record is appended and changed. A clean engine error is fine; a crash,
// hang, sanitizer report or any other exception is a bug. Seeds are files
// the engine itself built.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "indexes/index_file.h"
#include "tests/indexes/index_fakes.h"

namespace kelmora::fuzz {

inline auto FakeFactory(FakeTable* table) {
  return [table](const std::string&, const std::string& forText) -> std::unique_ptr<TxbIndexKeySource> {
    return std::make_unique<FakeKeySource>(table, !forText.empty());
  };
}

inline FakeTable SeedTable(int n) {
  FakeTable t;
  for (int i = 0; i < n; ++i) t.records.push_back({std::string(1 + i % 7, static_cast<char>('A' + (i * 7) % 26)), i % 5 != 0});
  t.current = 1;
  return t;
}

using OpenIndex = std::function<std::unique_ptr<TxbIndexFile>(FakeTable*, const std::string&)>;

inline void Exercise(const uint8_t* data, size_t size, const OpenIndex& open) {
  if (size > (1 << 20)) return;
  int fd = memfd_create("fuzz.index", 0);
  if (fd < 0) return;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return;
  }
  FakeTable table = SeedTable(20);
  try {
    auto index = open(&table, "/proc/self/fd/" + std::to_string(fd));
    for (size_t t = 0; t < index->TagCount(); ++t) {
      TxbIndexTag* tag = index->TagAt(t);
      try {
        int steps = 0;
        for (int32_t r = tag->Move(TxbIndexTag::kFirst); r != 0 && steps < 100000; r = tag->Move(TxbIndexTag::kNext))
          ++steps;
        for (int32_t r = tag->Move(TxbIndexTag::kLast); r != 0 && steps < 200000; r = tag->Move(TxbIndexTag::kPrevious))
          ++steps;
        TxbIndexKeyData k;
        k.SetText("C");
        tag->Seek(k);
      } catch (const ExbTableError&) {
      }
    }
    table.Append("NEW", true, {index.get()});
    table.Edit(1, {"ZZ", true}, {index.get()});
  } catch (const ExbTableError&) {
  }
  close(fd);
}

// The bytes of a file made by build(path).
inline std::string FileBytes(const std::function<void(const std::string&)>& build) {
  char pattern[] = "/tmp/kelmora-index-seed-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) return {};
  close(fd);
  std::remove(pattern);
  build(pattern);
  std::string bytes;
  if (FILE* f = std::fopen(pattern, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  std::remove(pattern);
  return bytes;
}

}  // namespace kelmora::fuzz
