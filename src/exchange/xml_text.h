#pragma once
// The two things that keep a written XML (and HTML) file well formed
// whatever the data holds: values escaped, and element or attribute names
// made from field names checked and made safe.

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Appends utf8 with &, <, > (and, for attributes, both quotes) as entity
// references; CR and TAB as character references so they survive a
// parser's normalisation; control characters XML cannot hold and malformed
// UTF-8 as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view utf8, bool attribute);
// True when name is an XML name we can write as it is: ASCII letter or "_"
// first, then letters, digits, "_", "-", "." (and any non-ASCII letter
// sequence of valid UTF-8), not starting with "xml" in any case.
bool IsSafeXmlName(std::string_view name);
// A safe XML name for each field name: the name itself when safe, else
// with every other character replaced by "_" and "_" put in front when it
// does not begin with a letter; duplicates get "_2", "_3"...
std::vector<std::string> SafeXmlNames(const std::vector<std::string>& names);

}  // namespace kelmora
