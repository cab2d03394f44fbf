// xbase_standin: plays another xBase program sharing a table with ours, for
// the sharing tests. It locks the way the Clipper-style and FoxPro-style
// programs do on Linux: classic POSIX record locks (fcntl F_SETLKW/F_SETLK,
// owned by the process, not open-file-description locks) at their own
// offsets, one lock taken around each write and dropped after it.
//
//   xbase_standin append clipper|foxpro TABLE INDEX WRITER FIRST_ID COUNT
//     appends COUNT records: ID = FIRST_ID, FIRST_ID + 1, ..., WHO = WRITER
//     and NOTE = StandinMemo(WRITER, ID), each under the index file lock
//     and the append lock, the memo also under the memo lock; it waits for
//     each lock (F_SETLKW). The writes go through our engine,
//     whose own byte-range locks are turned off in this process, so the
//     only locks it holds are the other program's.
//   xbase_standin hold FILE OFFSET
//     locks byte OFFSET of FILE, prints "held" and keeps the lock until its
//     standard input ends. Exit 1 when the byte is locked already.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/file/file.h"
#include "engine/handler/fox.h"
#include "tests/cli/standin_memo.h"

namespace {

using kelmora::TxbFile;
using kelmora::TxbFox;

struct Dialect {
  int64_t append;  // the table's append lock
  int64_t index;   // the index file lock
  int64_t memo;    // the memo file lock
};
constexpr Dialect kClipper{1000000000, 1000000000, 0};
constexpr Dialect kFoxPro{0x7FFFFFFE, 0x7FFFFFFE, 0};

int OpenOrDie(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return fd;
}

bool PosixLock(int fd, int64_t offset, short type, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  while (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Waits for the byte, as such programs do when they lock for a write.
class Held {
 public:
  Held(int fd, int64_t offset) : fd_(fd), offset_(offset) {
    if (!PosixLock(fd, offset, F_WRLCK, true)) throw std::runtime_error("lock failed");
  }
  ~Held() { PosixLock(fd_, offset_, F_UNLCK, false); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_;
  int64_t offset_;
};

int Append(char** argv) {
  const std::string dialectName = argv[0];
  const Dialect d = dialectName == "clipper" ? kClipper : kFoxPro;
  const std::string table = argv[1], index = argv[2], writer = argv[3];
  const int first = std::atoi(argv[4]), count = std::atoi(argv[5]);

  TxbFile::TurnOffOsLocks();
  // The FoxPro table opens its structural CDX itself; NTX files are named.
  TxbFox t(table, true, true, "", dialectName == "foxpro");
  if (dialectName == "clipper") t.OpenIndex(index);
  // Separate descriptors for the locks; none is closed before the end, since
  // closing any descriptor of a file drops the process's POSIX locks on it.
  const int tableFd = OpenOrDie(table), indexFd = OpenOrDie(index), memoFd = OpenOrDie(t.MemoPath());
  const int id = t.FieldByName("ID"), who = t.FieldByName("WHO"), note = t.FieldByName("NOTE");
  for (int i = 0; i < count; ++i) {
    const int n = first + i;
    t.BlankRecord();
    t.SetNumber(id, n);
    t.SetText(who, writer);
    {
      // The new record's index keys and append point are held while its
      // memo is written; the memo lock covers only that write.
      Held keys(indexFd, d.index);
      Held append(tableFd, d.append);
      {
        Held memo(memoFd, d.memo);
        t.WriteMemo(note, kelmora::test::StandinMemo(writer, n));
      }
      t.AppendRecord();
    }
    // A moment between records, as a program that does more than append.
    ::usleep(100);
  }
  t.Flush();
  return 0;
}

int Hold(char** argv) {
  const int fd = OpenOrDie(argv[0]);
  if (!PosixLock(fd, std::atoll(argv[1]), F_WRLCK, false)) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "append" && argc == 8) return Append(argv + 2);
    if (command == "hold" && argc == 4) return Hold(argv + 2);
    std::fprintf(stderr, "usage: xbase_standin append clipper|foxpro TABLE INDEX WRITER FIRST_ID COUNT\n"
                         "       xbase_standin hold FILE OFFSET\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xbase_standin: %s\n", e.what());
    return 1;
  }
}
