// Arbitrary bytes as the manifest of a work folder that a crashed rewrite
// left beside a table; "@" in the input stands for the folder the table is
// in. Opening the table must finish the moves, throw the folder away or
// leave it, and never move a file from outside that folder. A clean engine
// error is fine; a crash, hang, sanitizer report or any other exception is
// a bug.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/file/errors.h"
#include "engine/table/fox_file.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "tests/support/dbf_image.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> outsideImage =
      test::DbfImage(0x03).Field("NAME", 'C', 10).Record({"outside"}).Build();
  static const std::string outside =
      fuzz::WriteFuzzFile("outside.dbf", outsideImage.data(), outsideImage.size());
  const std::string dir = fuzz::FuzzFolder() + "/work";
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  ::mkdir(dir.c_str(), 0700);
  const std::string folder = dir + "/.kelmora-work-fuzz";
  ::mkdir(folder.c_str(), 0700);
  ::mkdir((folder + "/.old").c_str(), 0700);
  auto image = test::DbfImage(0x03).Field("NAME", 'C', 10).Record({"old"}).Build();
  test::WriteFileBytes(dir + "/t.dbf", image);
  image[image.size() - 12] = 'N';  // the new table: another name in its record
  test::WriteFileBytes(folder + "/t.dbf", image);

  std::string manifest;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '@')
      manifest += dir;
    else
      manifest += c;
  }
  test::WriteFileBytes(folder + "/manifest", std::vector<uint8_t>(manifest.begin(), manifest.end()));
  try {
    TxbFoxFile t(dir + "/t.dbf", false, false);
    ++KelmoraFuzzAccepted();
  } catch (const ExbTableError&) {
  }
  if (test::ReadFileBytes(outside) != outsideImage) __builtin_trap();  // a file outside the folder moved
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  using namespace std::string_literals;
  const std::string magic = "kelmora-swap 1\n";
  return {magic + "@/.kelmora-work-fuzz/t.dbf\0@/t.dbf\0@/.kelmora-work-fuzz/.old/0-t.dbf\0"s,
          magic + "@/t.dbf\0@/u.dbf\0\0"s,
          magic + "@/.kelmora-work-fuzz/t.dbf\0@/../outside.dbf\0\0"s,
          magic + "@/.kelmora-work-fuzz/t.dbf\0@/t.dbf"s,
          magic,
          "kelmora-swap 2\n"};
}
