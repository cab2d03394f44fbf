/*
 * Reads one folder's own entries in a single readdir pass and turns each into a listed item.
 * Sub-folders go straight to the result, while regular files are classified by the extension
 * table. Files of a table entry are collected in one bucket per entry, and other accepted files in
 * a separate list. After reading, each group is sorted with CompareNatural. The file also splits
 * paths into tree nodes and reads the Kelmora.ext exclusion list that ListFolder expects, sorted
 * and upper-case.
 */
#include "app/core/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/core/app_texts.h"

namespace kelmora {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Files that are the program's own or the desktop's, never data.
bool NeverListed(std::string_view name) { return EqualsNoCase(name, "Kelmora.dbf") || EqualsNoCase(name, "Thumbs.db"); }

// Whether a file of an extension nobody claimed shows in "*.*" mode.
bool ShownInAnyFileMode(const std::string& ext, const std::vector<std::string>& excluded) {
  if (ext.size() < 2 || ext.size() > 4) return false;  // one to three characters after the dot
  // ext is upper-case with its dot, so the two characters after the dot are compared, e.g. ".XG0"
  // or ".YGA".
  if (ext.size() >= 3 && (ext.compare(1, 2, "XG") == 0 || ext.compare(1, 2, "YG") == 0)) return false;
  // binary_search needs excluded sorted; ListFolder passes its own sorted copy.
  return !std::binary_search(excluded.begin(), excluded.end(), ext);
}

std::string ErrorText(const std::string& folder, int error) {
  // Both codes mean the path is no usable folder; any other errno adds strerror's reason as a
  // third line.
  if (error == ENOENT || error == ENOTDIR)
    return AppText("kmDirNotFound", "Directory not found:") + "\n" + DisplayName(folder);
  return AppText("kmDirUnreadable", "Cannot read the folder:") + "\n" + DisplayName(folder) + "\n" +
         std::strerror(error);
}

// Lets the unique_ptr close the DIR on every return, including the early error return.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

struct Found {
  TkmListedItem item;
  std::string ext;  // upper-case with dot, for the "*.*" order
};

}  // namespace

int CompareNatural(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie])) ++ie;
      while (je < b.size() && IsDigit(b[je])) ++je;
      // The loops stop one short of the run's end, so "000" keeps one "0" and zeros still compare
      // as a number.
      size_t is = i, js = j;  // significant digits, leading zeros skipped
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // More significant digits means a larger value, e.g. "Data2" vs "data10": one digit against
      // two gives -1.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      const int c = a.substr(is, ie - is).compare(b.substr(js, je - js));
      if (c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    const unsigned char ca = static_cast<unsigned char>(AsciiUpper(a[i]));
    const unsigned char cb = static_cast<unsigned char>(AsciiUpper(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // A name that is a prefix of the other, by these rules, sorts first.
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Reached only when equal ignoring case and leading zeros, e.g. "007" vs "7": the bytes '0' <
  // '7' give -1, so no two different names tie.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string DisplayName(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    size_t len = 0;
    uint32_t min = 0;
    // The lead byte fixes the sequence length and the smallest code point that length may encode;
    // 0x80–0xC1 and 0xF5 and above leave len 0 and are invalid.
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, min = 0x10000;
    bool good = len > 0 && i + len <= raw.size();
    uint32_t cp = len == 1 ? c : (len == 2 ? c & 0x1F : (len == 3 ? c & 0x0F : c & 0x07));
    for (size_t k = 1; good && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(raw[i + k]);
      good = (cc & 0xC0) == 0x80;
      cp = cp << 6 | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    good = good && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (good) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      // Only the bad byte is replaced and decoding resumes at the next one, so "\xC3(" becomes
      // U+FFFD then "(".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

TkmFolderListing ListFolder(const std::string& folder, const TkmExtensionTable& table,
                            const std::vector<std::string>& excluded, const TkmListingOptions& options) {
  TkmFolderListing listing;
  // An empty folder means the current directory.
  const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) {
    listing.errorNumber = errno;
    listing.error = ErrorText(folder, listing.errorNumber);
    return listing;
  }
  std::vector<std::string> exclusions(excluded);
  std::sort(exclusions.begin(), exclusions.end());

  const size_t entryCount = table.Entries().size();
  // One bucket per table entry keeps the table's order of entries in the result.
  std::vector<std::vector<Found>> byEntry(entryCount);
  std::vector<Found> extra;
  const int fd = dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on failure; only a reset errno tells them apart.
    errno = 0;
    const dirent* d = readdir(dir.get());
    if (!d) {
      // A folder that fails half way (a network share going away) keeps what
      // was read and says what happened.
      if (errno != 0) {
        listing.errorNumber = errno;
        listing.error = ErrorText(folder, errno);
      }
      break;
    }
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    // readdir never gives an empty name, so front() is valid here.
    if (!options.showHidden && name.front() == '.') continue;

    // The entry's type comes with it on most file systems; others (and
    // links, to see what they lead to) need a stat.
    bool symlink = d->d_type == DT_LNK;
    // Links and every type other than folder or regular file leave 0, so they are resolved by stat
    // below.
    mode_t type = d->d_type == DT_DIR ? S_IFDIR : (d->d_type == DT_REG ? S_IFREG : 0);
    if (type == 0) {
      struct stat info {};
      if (d->d_type == DT_UNKNOWN) {
        // With no type given, an lstat first tells whether the entry is a link.
        if (fstatat(fd, d->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        symlink = S_ISLNK(info.st_mode);
      }
      if (symlink || d->d_type != DT_UNKNOWN) {
        // Follows links to what they lead to; also stats pipes and devices, which are then dropped
        // below.
        if (fstatat(fd, d->d_name, &info, 0) != 0) continue;  // a link that leads nowhere
      }
      type = info.st_mode & S_IFMT;
    }

    TkmListedItem item;
    item.name = std::string(name);
    item.displayName = DisplayName(name);
    item.symlink = symlink;
    if (S_ISDIR(type)) {
      item.kind = TNodeKind::kFolder;
      listing.folders.push_back(std::move(item));
      continue;
    }
    if (!S_ISREG(type) || NeverListed(name)) continue;

    const TkmFileKind kind = table.Classify(name);
    if (!kind.known()) continue;
    item.kind = kind.kind;
    item.entry = kind.entry;
    item.alias = kind.alias;
    std::string ext = UpperExtension(name);
    // Files of a table entry are always kept; files with entry -1 only in extension mode or when
    // "*.*" mode accepts the extension.
    if (kind.entry >= 0) {
      byEntry[kind.entry].push_back({std::move(item), std::move(ext)});
    } else if (table.DbfExt2Mode() == TkmDbfExt2Mode::kExtension || ShownInAnyFileMode(ext, exclusions)) {
      extra.push_back({std::move(item), std::move(ext)});
    }
  }

  auto byName = [](const TkmListedItem& a, const TkmListedItem& b) { return CompareNatural(a.name, b.name) < 0; };
  std::sort(listing.folders.begin(), listing.folders.end(), byName);
  for (std::vector<Found>& files : byEntry) {
    std::sort(files.begin(), files.end(), [&](const Found& a, const Found& b) { return byName(a.item, b.item); });
    for (Found& f : files) listing.files.push_back(std::move(f.item));
  }
  // The other files sort by extension, then by name within one extension.
  std::sort(extra.begin(), extra.end(), [&](const Found& a, const Found& b) {
    const int c = a.ext.compare(b.ext);
    return c != 0 ? c < 0 : byName(a.item, b.item);
  });
  for (Found& f : extra) listing.files.push_back(std::move(f.item));
  return listing;
}

namespace {

// "/a/./b//c/" -> "/a/b/c"; "/" stays.
std::string CleanPath(const std::string& path) {
  // lexically_normal resolves "." and ".." without touching the disk; an empty result becomes ".".
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

}  // namespace

TkmFolderNode FolderNodeOf(const std::string& path) {
  const std::string clean = CleanPath(path);
  const size_t slash = clean.find_last_of('/');
  // "/" and names without a slash have an empty folder, e.g. "data" gives {"", "data"};
  // "/home/user" gives {"/home/", "user"}.
  if (clean == "/" || slash == std::string::npos) return {"", clean};
  return {clean.substr(0, slash + 1), clean.substr(slash + 1)};
}

std::string ParentFolder(const std::string& path) {
  const TkmFolderNode node = FolderNodeOf(path);
  if (node.folder.empty()) return {};
  // The folder's trailing '/' is dropped unless the folder is "/" itself: "/home/user" gives
  // "/home", "/home" gives "/".
  return node.folder.size() > 1 ? node.folder.substr(0, node.folder.size() - 1) : node.folder;
}

std::vector<std::string> ParseExtensionList(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    // Blank lines and lines not beginning with '.' after leading blanks are skipped.
    if (first == std::string::npos || line[first] != '.') continue;
    const size_t last = line.find_last_not_of(" \t\r");
    // e.g. "  .dbt \r" becomes ".dbt", upper-cased to ".DBT" below.
    std::string ext = line.substr(first, last - first + 1);
    out.push_back(AsciiUpper(ext));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> ReadExtensionList(const std::string& settingsFolder, const std::string& programFolder) {
  // The settings folder is tried first; the first file that opens wins, even if it lists nothing.
  for (const std::string* folder : {&settingsFolder, &programFolder}) {
    if (folder->empty()) continue;
    const std::string path = folder->back() == '/' ? *folder + "Kelmora.ext" : *folder + "/Kelmora.ext";
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseExtensionList(text.str());
  }
  return {};
}

}  // namespace kelmora
