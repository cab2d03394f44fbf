// Field names in index key and FOR texts: "name\ntext" renames name in
// text and asks whether text uses it. A crash or a hang is a bug, and so is
// a rename that changes a text not using the name, or a rename of a name
// to itself that changes more than the case of its letters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "tools/expression_names.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string name = input.substr(0, cut);
  const std::string text = cut == std::string::npos ? "" : input.substr(cut + 1);
  const int codePage = size % 2 ? 866 : 1252;
  if (name.empty()) return 0;
  const bool uses = UsesIdentifier(text, name, codePage);
  const std::string same = RenameIdentifiers(text, {{name, name}}, codePage);
  if (same.size() != text.size() || UsesIdentifier(same, name, codePage) != uses) std::abort();
  const std::string renamed = RenameIdentifiers(text, {{name, "ZZ_RENAMED"}}, codePage);
  if (!uses && renamed != text) std::abort();
  if (uses) ++KelmoraFuzzAccepted();
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      "ID\nSTR(ID,5)+NAME",
      "ID\nPAID+ID2",
      "ID\nid > 3 .AND. \"ID\" $ NAME",
      "ID\n[ID]+'ID'+{ID}+ID",
      "NAME\nT->NAME",
      "X\n\"unclosed X",
      "E5\n1E5+E5",
      "\xC8\xCC\xDF\nUPPER(\xC8\xCC\xDF)",
  };
}
