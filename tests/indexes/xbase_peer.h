#pragma once
// Perl's XBase::Index as an outside reader of NTX, NDX and MDX files: the
// record numbers it walks in key order, or nothing when it is missing.

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelmora {

inline bool PerlXBaseInstalled() {
  return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0;
}

// type: "char", "num" or "date" (ignored by formats that store it).
inline std::optional<std::vector<int>> PerlIndexWalk(const std::string& path, const std::string& tag,
                                                     const std::string& type) {
  std::string script = "use XBase::Index; my $i = XBase::Index->new($ARGV[0]" +
                       std::string(tag.empty() ? "" : ", 'tag' => $ARGV[1]") +
                       ", 'type' => $ARGV[2]) or die XBase::Index->errstr; $i->prepare_select;"
                       " while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }";
  std::string cmd = "perl -e '" + script + "' '" + path + "' '" + tag + "' '" + type + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<int> out;
  char line[64];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::atoi(line));
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

}  // namespace kelmora
