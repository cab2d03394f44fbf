// Arbitrary bytes opened as a CDX file and as a compact IDX file: every tag
// is walked both ways and searched, then a record is appended and changed.
// The engine's own errors are fine; a crash, a hang, a sanitizer report or
// any other exception is a bug. Seeds are files the engine built.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/file/errors.h"
#include "fuzz/fuzz_seeds.h"
#include "indexes/cdx_file.h"
#include "tests/indexes/cdx_fakes.h"

using namespace kelmora;

namespace {

// The process id and a rising counter give each call its own file, so parallel fuzz processes and
// successive calls never share one.
std::string TempPath(const char* ext) {
  static int n = 0;
  return "/tmp/kelmora-cdx-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ext;
}

// Writes the bytes to a file, opens it against a 20-record fake table, then reads, seeks and
// writes through every tag; ExbTableError counts as a clean rejection, and any other exception
// escapes to the fuzzer.
void Exercise(const uint8_t* data, size_t size, int kind) {
  std::string path = TempPath(kind == TxbCDXFile::kSingleFile ? ".idx" : ".cdx");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CdxFakeTable table;
  // Names repeat every seven records, so the probe "name3" has matching records at i = 3, 10 and
  // 17.
  for (int i = 0; i < 20; ++i) table.records.push_back({"name" + std::to_string(i % 7), double(i), 2450000 + i, i});
  TxbCDXFile::Options options;
  options.kind = kind;
  options.keySources = CdxFakeSources(&table);
  try {
    auto index = TxbCDXFile::Open(&table, path, options);
    ++KelmoraFuzzAccepted();
    for (size_t i = 0; i < index->TagCount(); ++i) {
      TxbIndexTag* tag = index->TagAt(i);
      uint64_t limit = index->WalkLimit(), n = 0;
      // WalkLimit caps each walk, so a page chain in the bytes that loops back on itself cannot
      // hang the run.
      for (int32_t r = tag->Move(TxbIndexTag::kFirst); r != 0 && n < limit; r = tag->Move(TxbIndexTag::kNext)) ++n;
      n = 0;
      for (int32_t r = tag->Move(TxbIndexTag::kLast); r != 0 && n < limit; r = tag->Move(TxbIndexTag::kPrevious)) ++n;
      TxbIndexKeyData probe;
      probe.SetText("name3");
      tag->Seek(probe);
    }
    // The index is passed along so that the append and the edit update its tags, which drives
    // writes into the damaged pages.
    table.Append({"name9", 3.5, 2450001, 4}, {index.get()});
    table.Edit(1, {"other", -1, 0, 7, false}, {index.get()});
  } catch (const ExbTableError&) {
  }
  std::remove(path.c_str());
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size, TxbCDXFile::kCompoundFile);
  Exercise(data, size, TxbCDXFile::kSingleFile);
  return 0;
}

// Seeds come from a 3-record and an 800-record table, each written as a four-tag CDX and as a
// one-tag IDX; each Create sits in its own block, so the file object is gone before Bytes reads
// the file back.
std::vector<std::string> KelmoraFuzzSeeds() {
  std::vector<std::string> seeds;
  for (int records : {3, 800}) {
    CdxFakeTable table;
    for (int i = 0; i < records; ++i)
      table.records.push_back({"name" + std::to_string(i * 7919 % 1000), i / 3.0, 2440000 + i % 50, i % 9, i % 3 != 0});
    TxbCDXFile::Options options;
    options.keySources = CdxFakeSources(&table);
    std::string path = TempPath(".cdx");
    {
      auto f = TxbCDXFile::Create(&table, path, options);
      f->CreateTag("NAME", "NAME", "", true, false, 1, 1);
      f->CreateTag("GEN", "UPPER(NAME)", "ACTIVE", false, false, 2, 1);
      f->CreateTag("AMOUNT", "AMOUNT", "", true, false, 1, 1);
      f->CreateTag("QTY", "QTY", "", true, true, 3, 1);
    }
    seeds.push_back(Bytes(path));
    std::remove(path.c_str());
    // options.kind is set only here, so the CDX above was created with the default kind of
    // Options.
    options.kind = TxbCDXFile::kSingleFile;
    path = TempPath(".idx");
    {
      auto f = TxbCDXFile::Create(&table, path, options);
      f->CreateTag("", "DAY", "", true, false, 1, 2);
    }
    seeds.push_back(Bytes(path));
    std::remove(path.c_str());
  }
  return seeds;
}
