#pragma once
// Start-up decisions that need no window: the mode, the start file or
// folder, and the instance marker.

#include <string>
#include <vector>

namespace kelmora {

// The lister plug-in's file name, the second argument of the proxy form.
inline constexpr const char* kListerPluginFile = "Kelmora.wlx";
// The one argument with which the plug-in's installer starts the program to
// let it finish its own start-up work: the main window stays hidden and
// nothing else of the start-up runs. Compared ignoring case.
inline constexpr const char* kHiddenModeArgument = "kelmora-wlx-install";

enum class TkmStartMode { kNormal, kListerProxy, kHidden };

struct TkmStartArgs {
  TkmStartMode mode = TkmStartMode::kNormal;
  std::string startFile;    // absolute path of an existing file to open, else empty
  std::string startFolder;  // the folder to start in (the file's folder, the named folder, or the current one)
  bool badArgument = false;  // an argument named nothing that exists
  std::string proxyHandle;   // third argument of the lister proxy form
};

// args: the program's arguments without the program itself. currentFolder:
// the process's current folder. The lister proxy form (three arguments,
// the second "Kelmora.wlx") is recognised and kept for a later viewer mode;
// its first argument is the file or folder as with one argument. A relative
// argument is taken from currentFolder; paths keep their case and their
// symbolic links, and lose a trailing '/'. More than one argument outside
// the proxy form: the first counts.
TkmStartArgs ParseStartArgs(const std::vector<std::string>& args, const std::string& currentFolder);

// The instance marker made from a version text "%d.%d %d%d" ("0.1 00"):
// the part before the blank without its "." plus the part after it (at most
// 8 characters), read as integers. Raises std::runtime_error with
// "Version Structure is corrupted." (no blank) or "Version Code is
// corrupted." (a marker of 0).
int InstanceMarker(const std::string& versionText);
// Shown before either message, with a line break between; the program stops.
inline constexpr const char* kInvalidVersion = "Invalid Version.";

// The program's version text in that form, from the project version.
std::string VersionText();

}  // namespace kelmora
