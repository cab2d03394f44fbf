#pragma once
// The values of a DBF record's fields for TxbTable: what each field is as a
// TkmFieldDef, its bytes in the handler's current record buffer as a
// TkmValue, and a TkmValue back into those bytes. Memo contents are the
// table's business (they are written at post time); these only read them.

#include <optional>
#include <string>

#include "dataset/data_set.h"
#include "dataset/value.h"

namespace kelmora {

class TxbFoxFile;
class TxbHandler;

// Field n (1-based) as the data set exposes it; nullopt for a field of a
// type the data set does not expose.
std::optional<TkmFieldDef> DefineDbfField(const TxbFoxFile& table, int n, bool sqlResult);
// Types no data set can open a table with.
bool UnsupportedDbfType(char type);
// The value of field n in the current record buffer. Text is converted from
// codePage to UTF-8. Without withBlobs a memo gives an empty value when it
// has contents (null when it has none).
TkmValue DecodeDbfField(TxbFoxFile& table, int n, int codePage, bool withBlobs);
// Stores value into field n of the current record buffer; raises the
// engine's error naming the field when the value does not fit (and then
// leaves the field unchanged).
void EncodeDbfField(TxbFoxFile& table, int n, const TkmValue& value, int codePage);
// The name of the n-th tag (1-based) over the handler's open index files.
std::string TagNameOf(const TxbHandler& table, int n);

}  // namespace kelmora
