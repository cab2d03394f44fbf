#pragma once
// Builders for test fixtures: DBF images assembled byte by byte in code (so a
// test states only what it cares about), temporary folders, and a check
// that an engine error carries the expected code.

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::test {

class DbfImage {
 public:
  explicit DbfImage(uint8_t version = 0x03) : version_(version) {}
  DbfImage& Field(const std::string& name, char type, int length, int decimals = 0, uint8_t flags = 0);
  // One value per field; C/D/L and unknown types are left-aligned, numbers
  // and text-held memo blocks right-aligned; binary types (with V and Q,
  // and O, @ and + of level 7) take the given bytes as they are, NUL-padded.
  DbfImage& Record(const std::vector<std::string>& values, bool deleted = false);
  DbfImage& RawRecord(const std::string& bytes);
  DbfImage& LanguageDriver(uint8_t id) { languageDriver_ = id; return *this; }
  DbfImage& Flags(uint8_t flags) { flags_ = flags; return *this; }
  DbfImage& Password(const std::string& password) { password_ = password; return *this; }
  DbfImage& StoredCount(uint32_t n) { storedCount_ = n; hasStoredCount_ = true; return *this; }
  DbfImage& Backlink(const std::string& path) { backlink_ = path; return *this; }
  DbfImage& ExtraHeaderBytes(int n) { extraHeader_ = n; return *this; }
  DbfImage& NoEofMarker() { eofMarker_ = false; return *this; }
  // dBase level 7 (0x04, 0x8C): the value the next record gets in + fields.
  DbfImage& NextAutoIncrement(uint32_t n) { nextAutoIncrement_ = n; return *this; }
  int RecordLength() const;
  std::vector<uint8_t> Build() const;

 private:
  struct FieldDef {
    std::string name;
    char type;
    int length;
    int decimals;
    uint8_t flags;
  };
  uint8_t version_;
  std::vector<FieldDef> fields_;
  std::vector<std::string> records_;
  uint8_t languageDriver_ = 0;
  uint8_t flags_ = 0;
  std::string password_;
  uint32_t storedCount_ = 0;
  bool hasStoredCount_ = false;
  std::string backlink_;
  int extraHeader_ = 0;
  bool eofMarker_ = true;
  uint32_t nextAutoIncrement_ = 1;
};

// A folder under the system's temporary folder, removed with everything in it.
// inMemory: under /dev/shm where there is one, for tests that sync files
// hundreds of times and test what the files hold, not the disk.
class TempDir {
 public:
  explicit TempDir(bool inMemory = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(const std::string& name) const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command, returns its exit status and fills out with stdout.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Whether /usr/bin/python3 can import module (the Python peers of the
// compatibility tests).
bool PythonHas(const std::string& module);

}  // namespace kelmora::test

// Expects statement to throw an engine error (any exception with code())
// carrying the given code.
#define EXPECT_ENGINE_ERROR(statement, expectedCode)                                   \
  do {                                                                                 \
    bool thrown_ = false;                                                              \
    try {                                                                              \
      statement;                                                                       \
    } catch (const ::kelmora::ExbTableError& e_) {                                     \
      thrown_ = true;                                                                  \
      EXPECT_EQ(e_.code(), (expectedCode)) << e_.what();                               \
    } catch (const ::kelmora::ExbTableEncryption& e_) {                                \
      thrown_ = true;                                                                  \
      EXPECT_EQ(e_.code(), (expectedCode)) << e_.what();                               \
    }                                                                                  \
    EXPECT_TRUE(thrown_) << "expected engine error " << (expectedCode);                \
  } while (0)
