#pragma once
// Running a program as a real second process in the crash tests: started
// on its own with its output dropped, timed to its end, or killed midway.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelmora::test {

inline pid_t StartProgram(const char* program, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program, argv.data());
  ::_exit(127);
}

// Runs the program to its end: how long it took, and whether it exited 0.
inline std::chrono::microseconds TimeProgram(const char* program, const std::vector<std::string>& args, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(StartProgram(program, args), &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace kelmora::test
