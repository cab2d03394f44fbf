#pragma once
// Converting the text of a DBF table from its code page to another one
// (OEM to ANSI, ANSI to OEM, or any two pages the system converts): every
// record in the file, deleted ones too, with its character fields and text
// memos in full, the field names, the tags' keys, FOR conditions and names,
// and the language driver byte (by the table family's map, or the FoxPro
// map for the pages the dBase map lacks). Binary memos,
// general and binary fields, and VFP character fields and memos flagged as
// binary keep their bytes. The index tags are rebuilt, since their keys and
// collation follow the code page.
//
// The work is a safe rewrite (see tool_run.h): an error, a cancel or a
// crash leaves the old table or the converted one, never a mix.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/saved_tags.h"
#include "tools/tool_run.h"

namespace kelmora {

struct TxbConvertResult {
  int fromCodePage = 0, toCodePage = 0;
  uint8_t languageDriver = 0;  // the header's new byte 29
  int32_t records = 0;
  // Character values cut to their width (a double-byte page can make a
  // text longer than its field).
  int64_t textsCut = 0;
  std::vector<TxbTagFailure> droppedTags;  // tags the converted table could not take
};

// The other half of a code page's OEM/ANSI pair, for "convert between OEM
// and ANSI": 866 and 1251, 437 and 1252 (850 to 1252), 852 and 1250, 737
// and 1253, 857 and 1254, 775 and 1257, 862 and 1255, 720 and 1256. A page
// of no such pair gives the system's ANSI page for an OEM page and the
// system's OEM page for any other.
int OemAnsiPartner(int codePage, int systemAnsi, int systemOem);

// The code pages a table can be converted to here: those a language driver
// names and the system converts, in number order, each with its name
// ("Russian MS-DOS").
struct TxbCodePageChoice {
  int codePage = 0;
  const char* name = "";
};
std::vector<TxbCodePageChoice> ConvertibleCodePages();

// fromCodePage 0 takes the code page the table records; another one says
// what the text really is (a table whose language driver byte is wrong or
// 0) and the text is read as that.
// Raises ExbTableError with a message for the user when the table has no
// code page and none is given ("Code page of DBF is empty (zero)!"), when either page is
// unknown to the system or the table's family has no language driver for
// toCodePage, or when a converted field name would be longer than 10 bytes.
// A table already in toCodePage is left as it is.
// REQUIRES: the table is not open elsewhere (it is opened exclusively).
TxbConvertResult ConvertTableCodePage(const std::string& tablePath, int toCodePage, const TxbToolRun& run,
                                      int fromCodePage = 0);

}  // namespace kelmora
