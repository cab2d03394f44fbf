#pragma once
// TxbFieldCodec: the one place where a DBF record's field bytes become a
// TkmValue and go back. The table data set, kelmora-cli, the exporters and
// the importers all read and write fields through it, so a value reads the
// same everywhere.
//
// Field classes by type letter (level 7 binary encodings included):
//   C                  string             V (VFP) string, Q (VFP) bytes
//   N F                small int (no decimals, width 1..4), integer (5..9),
//                      float (decimals, width 10 and more, or an SQL result)
//   I                  integer            + (level 7), VFP autoincrement I: auto-increment, read-only
//   B (VFP), O         float              Y currency (4 decimals)
//   D                  date               T, @ (level 7) date-time
//   L                  boolean            M memo (text)
//   G, P               graphic            W, B (outside VFP) blob
//   0 (outside VFP)    bytes              other letters: string
// VFP's _NullFlags is part of the record, not a field a user sees.

#include <string>

#include "dataset/data_set.h"
#include "dataset/value.h"

namespace kelmora {

class TxbFoxFile;

class TxbFieldCodec {
 public:
  // The definition of field n (1-based) as a data set shows it; false for
  // a field the table keeps for itself. sqlResult: numbers of a query's
  // result are floats whatever their width.
  static bool Define(const TxbFoxFile& t, int n, bool sqlResult, TkmFieldDef& def);

  // Field n of the current record buffer. Text is trimmed on the right (a
  // varchar keeps its blanks) and converted to UTF-8 from codePage; N and F
  // keep their stored digits as a decimal (null only when all blank); dates
  // that are blank, zero or invalid are null; a logical '?' or blank is
  // null; memos are text (M) or bytes, null without a block. Without
  // withBlobs a memo with content gives an empty text or bytes value and no
  // memo file is read. VFP nullable fields are null by their null flag.
  static TkmValue Decode(TxbFoxFile& t, int n, int codePage, bool withBlobs = true);

  // Stores v into field n of the current record buffer (text converted to
  // codePage; memos written through the table when writeMemos, else only
  // checked). Null sets the VFP null flag of a nullable field, else blanks
  // the field (a date becomes blanks). A value that does not fit (text too
  // long, a number too large, an invalid date, text that is no number)
  // raises the engine's error naming the field and leaves the record
  // buffer as it was.
  static void Encode(TxbFoxFile& t, int n, const TkmValue& v, int codePage, bool writeMemos = true);

  // True when field n can hold a null of its own (a VFP nullable field or
  // a level 7 binary field).
  static bool Nullable(const TxbFoxFile& t, int n);
};

}  // namespace kelmora
