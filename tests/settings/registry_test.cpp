#include "settings/registry.h"

#include <gtest/gtest.h>

#include "settings/km_ini_file.h"
#include "tests/settings/settings_test_support.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

using test::TempDir;

TEST(DyRegistry, RoundTripInTheProgramsOwnSection) {
  TempDir dir;
  const std::string store = dir.path() + "/config/kelmora/registry.ini";  // folders made on the way
  TdyRegistry registry(store, "/usr/bin/kelmora.bin");
  EXPECT_EQ(registry.SectionName(), "kelmora");
  EXPECT_EQ(registry.ReadString("KelmoraDir"), "");  // no file yet
  registry.WriteString("KelmoraDir", "  /home/me/Kelmora Data/ ");
  registry.WriteString("Other", "x");
  EXPECT_EQ(registry.ReadString("kelmoradir"), "/home/me/Kelmora Data/");

  // A second program with the same store keeps to its own section; a second
  // object over the same store sees the values written by the first.
  TdyRegistry other(store, "viewer");
  EXPECT_EQ(other.ReadString("KelmoraDir"), "");
  other.WriteString("KelmoraDir", "/elsewhere/");
  EXPECT_EQ(TdyRegistry(store, "kelmora").ReadString("KelmoraDir"), "/home/me/Kelmora Data/");
  EXPECT_EQ(test::ReadText(store), "[kelmora]\nKelmoraDir=/home/me/Kelmora Data/\nOther=x\n\n[viewer]\nKelmoraDir=/elsewhere/\n");
}

TEST(DyRegistry, ErrorsSayWhichStep) {
  TempDir dir;
  const std::string blocked = test::UncreatablePath(dir.path(), "kelmora/registry.ini");
  try {
    TdyRegistry registry(blocked, "kelmora");
    FAIL() << "the store's folder was taken";
  } catch (const EkmIniFileError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Registry Create Error: ")) << e.what();
  }
  // The folder is there but the store's name is taken by a folder.
  std::filesystem::create_directories(dir.File("store.ini"));
  TdyRegistry registry(dir.File("store.ini"), "kelmora");
  EXPECT_EQ(registry.ReadString("KelmoraDir"), "");
  try {
    registry.WriteString("KelmoraDir", "/x/");
    FAIL() << "a write into a folder was taken";
  } catch (const EkmIniFileError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Registry Write Error: ")) << e.what();
  }
}

}  // namespace
}  // namespace kelmora
