#pragma once
// Field names inside the texts of index keys and FOR conditions, found as
// whole identifiers: outside string and date literals ("..", '..', [..],
// {..}), not part of a longer name (renaming ID leaves PAID and ID2
// alone), and not a function name (an identifier followed by "(").
// Texts and names are 8-bit text of the table's code page; names match
// ignoring case by that code page's casing.

#include <map>
#include <string>
#include <string_view>

namespace kelmora {

// Each identifier that is a key of renames (ignoring case) replaced by its value.
std::string RenameIdentifiers(std::string_view text, const std::map<std::string, std::string>& renames,
                              int codePage);
// Whether name occurs in text as an identifier.
bool UsesIdentifier(std::string_view text, std::string_view name, int codePage);

}  // namespace kelmora
