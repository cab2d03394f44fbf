#pragma once
// The service directory: where Kelmora.ini, the history table and the
// per-user files live. Found once at start, before the settings object:
//   1. the environment variable KelmoraDir;
//   2. the first line of Kelmora.dir beside the executable (portable use),
//      with %NAME% replaced from the environment; a relative folder there
//      is taken from the executable's folder, so a copy on a stick works
//      from any current folder;
//   3. the value KelmoraDir of the per-user store (TdyRegistry), %NAME%
//      replaced as well;
//   4. the XDG config folder ($XDG_CONFIG_HOME/kelmora), which is then also
//      written to the store; when that write fails, the executable's folder.
// A candidate is created with its parents; one that cannot be created or is
// shorter than 2 characters is skipped. The chosen folder must take a
// temporary file; if not, step 4 is tried again and then the temporary folder.
// A value of the environment or the store that is relative is taken from
// the current folder.
// Paths keep their case.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

class TdyRegistry;

struct TkmServiceDirEnv {
  std::function<std::optional<std::string>(const std::string&)> getEnv;  // null: the process environment
  std::string exeFolder;     // folder of the executable
  std::string configFolder;  // $XDG_CONFIG_HOME/kelmora (or ~/.config/kelmora)
  std::string tempFolder;    // system temporary folder
  TdyRegistry* store = nullptr;  // may be null: step 3 skipped, step 4 not recorded
};

struct TkmServiceDir {
  std::string folder;   // with a trailing '/'
  std::string iniFile;  // folder + "Kelmora.ini"
  // Which step chose it: "KelmoraDir", "Kelmora.dir", "store", "config", "exe", "temp".
  std::string source;
  // Problems met on the way, in the program's words (for example "Unable to
  // read from File " + line break + name + line break + reason); shown once.
  std::vector<std::string> notes;
};

TkmServiceDir ResolveServiceDirectory(const TkmServiceDirEnv& env);

}  // namespace kelmora
