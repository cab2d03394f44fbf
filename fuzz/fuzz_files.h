#pragma once
// Files for the fuzz targets. The engine opens files by name and gives a
// name without an extension the format's one (a /proc/self/fd/N name would
// become "N.dbf" and never open), so inputs go to real files with the right
// extension, in a folder of this process that lives in memory where
// /dev/shm exists and is removed at exit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelmora::fuzz {

inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string dir = base + "/kelmora-fuzz-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzFolder(), ignored);
    });
    return true;
  }();
  (void)cleanup;
  return folder;
}

// Writes the bytes to name in the folder and returns its path. A harness
// that cannot write its input tests nothing, so that stops the run.
inline std::string WriteFuzzFile(const std::string& name, const void* data, size_t size) {
  const std::string path = FuzzFolder() + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) __builtin_trap();
  const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written) __builtin_trap();
  return path;
}

}  // namespace kelmora::fuzz
