#pragma once
// The names the index benchmarks key on: realistic surnames with shared
// prefixes, a number and a suffix, padded to a C(30) field.

#include <cstdint>
#include <string>

namespace kelmora::bench {

inline std::string NameOf(int i) {
  static const char* kStems[] = {"ANDERSON", "BROWN", "CLARK", "DAVIS", "EVANS", "GARCIA", "HARRIS", "JOHNSON",
                                 "MARTIN",   "MILLER", "MOORE", "SMITH", "TAYLOR", "THOMAS", "WHITE", "WILSON"};
  uint32_t h = uint32_t(i) * 2654435761u;
  std::string s = std::string(kStems[h % 16]) + " " + std::to_string(h % 100003) + " " + std::to_string(i % 97);
  s.resize(30, ' ');
  return s;
}

}  // namespace kelmora::bench
