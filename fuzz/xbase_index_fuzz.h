#pragma once
// Shared body of the NTX, NDX and MDX fuzz targets: the fuzzer's bytes are
// opened as an index file, every tag is walked both ways, searched, and a
// record is appended and changed. A clean engine error is fine; a crash,
// hang, sanitizer report or any other exception is a bug. Seeds are files
// the engine itself built.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "indexes/index_file.h"
#include "tests/support/dbf_image.h"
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

// extension: the format's, with its dot (".ntx").
inline void Exercise(const uint8_t* data, size_t size, const std::string& extension, const OpenIndex& open) {
  if (size > (1 << 20)) return;
  const std::string path = WriteFuzzFile("fuzz" + extension, data, size);
  FakeTable table = SeedTable(20);
  try {
    auto index = open(&table, path);
    ++KelmoraFuzzAccepted();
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
        // A count reads leaves by their heads alone; positions go by the count.
        const int64_t n = tag->KeyCount();
        for (int64_t at : {int64_t{1}, n / 2, n}) tag->GotoKeyNumber(at);
      } catch (const ExbTableError&) {
      }
    }
    table.Append("NEW", true, {index.get()});
    table.Edit(1, {"ZZ", true}, {index.get()});
  } catch (const ExbTableError&) {
  }
}

// The bytes of the file build(path) makes at a path with the extension.
inline std::string FileBytes(const std::string& extension, const std::function<void(const std::string&)>& build) {
  const std::string path = FuzzFolder() + "/seed" + extension;
  std::remove(path.c_str());
  build(path);
  const std::vector<uint8_t> image = test::ReadFileBytes(path);
  std::string bytes(image.begin(), image.end());
  std::remove(path.c_str());
  return bytes;
}

}  // namespace kelmora::fuzz
