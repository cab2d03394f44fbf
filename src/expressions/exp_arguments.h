#pragma once
// Argument readers shared by the function objects: each evaluates one
// argument of a call and converts it the way the functions expect.

#include <string>

#include "expressions/exp_nodes.h"

namespace kelmora {

// Text argument: a missing argument reads as empty; numbers and dates fail
// with "%s needed for Argument %d of %s", as do booleans.
const std::string& ArgText(TxbExpFunction& call, int index);
// Number argument: a missing argument reads as 0; a text must be wholly a
// number.
double ArgNumber(TxbExpFunction& call, int index);
// Date argument as a day number (date-times converted); a missing argument
// reads as 0 (no date).
double ArgDate(TxbExpFunction& call, int index);
// An optional numeric argument: true with its value when present and numeric.
bool ArgOptionalNumber(TxbExpFunction& call, int index, double& value);
[[noreturn]] void ArgNeeded(TxbExpFunction& call, int index, TxbExpType expected);

}  // namespace kelmora
