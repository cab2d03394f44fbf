#pragma once
// The language driver bytes a DBF header may record, each with the text
// the "Language" dialog lists for it ("FoxPro : Russian Windows [1251]"),
// in the order the dialog shows them. Changing the byte changes only what
// the table says its code page is; the bytes of the data stay as they are.

#include <cstdint>
#include <vector>

namespace kelmora {

struct TxbLanguageDriverEntry {
  uint8_t driver = 0;
  const char* text = "";
};

const std::vector<TxbLanguageDriverEntry>& LanguageDriverEntries();
// The entry of a byte (searched from the top); 0, "None", when no entry has it.
int LanguageDriverEntryOf(uint8_t driver);

}  // namespace kelmora
