#include "settings/service_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/values/text_helpers.h"
#include "settings/file_io.h"
#include "settings/km_ini_file.h"
#include "settings/registry.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// %NAME% becomes the variable's value; an unknown name or a lone '%' stays
// as written, so the user sees in the path what was not replaced.
std::string ExpandVariables(const std::string& text, const TkmServiceDirEnv& env) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    const std::optional<std::string> value = name.empty() ? std::nullopt : env.getEnv(name);
    out += text.substr(i, open - i);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      out += '%';
      i = open + 1;
    }
  }
  return out + text.substr(i);
}

std::string CurrentFolder() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

struct TResolver {
  const TkmServiceDirEnv& env;
  const std::string cwd = CurrentFolder();
  TkmServiceDir result;

  // A usable folder with its trailing '/', created with its parents, or
  // nothing (a note says why when the folder could not be made).
  std::optional<std::string> Prepare(std::string candidate, const std::string& base) {
    candidate = std::string(TrimTyped(candidate));
    if (candidate.size() < 2) return std::nullopt;
    fs::path path(candidate);
    if (path.is_relative()) path = fs::path(base) / path;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) {
      result.notes.push_back("Unable to create folder \n" + path.string() + "\n" +
                             (ec ? ec.message() : std::string("a file of that name is in the way")));
      return std::nullopt;
    }
    std::string folder = path.lexically_normal().string();
    if (folder.back() != '/') folder += '/';
    return folder;
  }

  // Whether a file can be made and removed there: the settings file, the
  // history table and the program's temporary files all need that.
  static bool Writable(const std::string& folder) {
    std::string probe = folder + ".kelmora-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    return ::unlink(probe.c_str()) == 0;
  }

  std::optional<std::string> FromPointerFile() {
    if (env.exeFolder.empty()) return std::nullopt;
    const std::string pointer = env.exeFolder + (env.exeFolder.ends_with('/') ? "" : "/") + "Kelmora.dir";
    std::string bytes, error;
    switch (ReadWholeFile(pointer, bytes, error)) {
      case TkmReadResult::kMissing:
        return std::nullopt;
      case TkmReadResult::kFailed:
        result.notes.push_back("Unable to read from File \n" + pointer + "\n" + error);
        return std::nullopt;
      case TkmReadResult::kRead:
        break;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
    // A relative folder is beside the executable: that is what a portable
    // copy carried on a stick means by it.
    return Prepare(ExpandVariables(line, env), env.exeFolder);
  }

  // The user's configuration folder, remembered in the store for the next
  // run; when the store cannot take it, the executable's folder instead.
  bool FromConfigFolder() {
    std::optional<std::string> folder = Prepare(env.configFolder, env.exeFolder);
    if (folder && env.store) {
      try {
        env.store->WriteString("KelmoraDir", *folder);
      } catch (const EkmIniFileError& e) {
        result.notes.push_back(e.what());
        return Take(Prepare(env.exeFolder, cwd), "exe");
      }
    }
    return Take(folder, "config");
  }

  bool Take(const std::optional<std::string>& folder, const char* source) {
    if (!folder) return false;
    result.folder = *folder;
    result.source = source;
    return true;
  }

  bool TakeWritable(bool found) {
    if (!found) return false;
    if (Writable(result.folder)) return true;
    result.notes.push_back("Unable to write to folder \n" + result.folder);
    return false;
  }

  void Resolve() {
    const std::optional<std::string> fromEnv = env.getEnv("KelmoraDir");
    const std::string stored = env.store ? ExpandVariables(env.store->ReadString("KelmoraDir"), env) : "";
    const bool chosen = (fromEnv && Take(Prepare(*fromEnv, cwd), "KelmoraDir")) ||
                        Take(FromPointerFile(), "Kelmora.dir") || Take(Prepare(stored, cwd), "store");
    if (chosen) {
      if (TakeWritable(true) || TakeWritable(FromConfigFolder())) return;
    } else if (TakeWritable(FromConfigFolder())) {
      return;
    }
    Take(Prepare(env.tempFolder, cwd).value_or("/tmp/"), "temp");
  }
};

}  // namespace

TkmServiceDir ResolveServiceDirectory(const TkmServiceDirEnv& envIn) {
  TkmServiceDirEnv env = envIn;
  if (!env.getEnv) env.getEnv = ProcessEnv;
  TResolver resolver{env};
  resolver.Resolve();
  resolver.result.iniFile = resolver.result.folder + "Kelmora.ini";
  return resolver.result;
}

}  // namespace kelmora
