#include "indexes/format_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmora {
namespace {

// Padding is blanks or zeros in any mix; bytes of either kind inside the
// key stay, whether the padding runs past eight bytes or not.
TEST(FormatHelpers, UnpaddedLengthDropsOnlyTrailingBlanksAndZeros) {
  using namespace std::string_literals;
  const struct {
    std::string stored;
    uint32_t length;
  } kCases[] = {
      {"", 0},
      {"        ", 0},
      {"\0\0\0\0\0\0\0\0\0\0"s, 0},
      {"    \0\0\0\0    \0 "s, 0},
      {"ABC", 3},
      {"ABC                           ", 3},
      {"ABC\0\0\0\0\0\0\0\0\0\0\0\0\0"s, 3},
      {"A B  C   D                    ", 10},
      {"A\0B\0\0\0\0\0\0\0\0\0\0\0 "s, 3},
      {"12345678        ", 8},
      {"1234567 \0       "s, 7},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 30},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(UnpaddedLength(reinterpret_cast<const uint8_t*>(c.stored.data()), static_cast<uint32_t>(c.stored.size())),
              c.length)
        << '"' << c.stored << '"';
}

}  // namespace
}  // namespace kelmora
