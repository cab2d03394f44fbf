// Opens arbitrary bytes as a memo file of each format and reads every block
// it could address, then writes one memo. A clean engine error is fine; a
// crash, hang, sanitizer report, huge allocation or any other exception is
// a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/file/errors.h"
#include "engine/table/memo_file.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/memo_image.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  for (uint8_t version : {0x83, 0x8B, 0xF5}) {
    for (const char* password : {"", "pw"}) {
      // The memo lives in memory; each pass starts from the fuzzer's bytes.
      int fd = memfd_create("fuzz.memo", 0);
      if (fd < 0) return 0;
      if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
      }
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      try {
        auto memo = OpenMemoFile(nullptr, path, version, false, true, password);
        ++KelmoraFuzzAccepted();
        const uint32_t bs = memo->BlockSize() ? memo->BlockSize() : 1;
        const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(size / bs + 2, 4096));
        uint32_t last = 0;
        // Stop after a run of refusals: thousands of clean errors per input
        // made each run slow without reaching new code.
        int refusals = 0;
        for (uint32_t b = 0; b < blocks && refusals < 64; ++b) {
          try {
            memo->MemoLength(b);
            memo->Read(b);
            last = b;
            refusals = 0;
          } catch (const ExbTableError&) {
            ++refusals;
          }
        }
        memo->Write(last, "fuzz");
        memo->Write(0, std::string(700, 'x'));
      } catch (const ExbTableError&) {
      }
      close(fd);
    }
  }
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  using test::MemoFormat;
  using test::MemoImage;
  std::vector<std::vector<uint8_t>> images;
  {
    MemoImage m(MemoFormat::kDbaseIII);
    m.Memo("hello");
    m.Memo(std::string(600, 'y'));
    images.push_back(m.Build());
  }
  {
    MemoImage m(MemoFormat::kDbaseIV);
    m.Memo("four");
    m.Memo(std::string(1500, 'z'));
    m.Poke(5, 0, {9, 0, 0, 0, 1, 0, 0, 0});  // a free run
    m.SetHeaderWord(5);
    images.push_back(m.Build());
  }
  {
    MemoImage m(MemoFormat::kDbaseIV, 64);
    m.Memo("small blocks");
    m.Poke(3, 0, {3, 0, 0, 0, 1, 0, 0, 0});  // a run linked to itself
    m.SetHeaderWord(3);
    images.push_back(m.Build());
  }
  for (uint32_t bs : {1u, 64u, 512u}) {
    MemoImage m(MemoFormat::kFpt, bs);
    m.Memo("text");
    m.Memo("\x01\x02\x03", 0);
    m.Memo("other", 2);
    images.push_back(m.Build());
  }
  std::vector<std::string> seeds;
  for (const auto& b : images) seeds.emplace_back(b.begin(), b.end());
  return seeds;
}
