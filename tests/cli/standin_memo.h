#pragma once
// The memo text the sharing tests give record ID of writer WHO, shared by
// the test and its stand-in process. The lengths vary from one block to
// several, so memos that land on each other do not go unseen.

#include <string>

namespace kelmora::test {

inline std::string StandinMemo(const std::string& who, int id) {
  const std::string line = "memo of " + who + " " + std::to_string(id) + "; ";
  std::string text;
  for (int i = 0; i <= id % 37; ++i) text += line;
  return text;
}

}  // namespace kelmora::test
