/*
 * Builds DBF table images byte by byte for tests, and provides helpers for temporary folders, file
 * bytes and shell commands. Field collects the definitions, and Record or RawRecord collects one
 * record string per call. Build then writes the header, the field descriptor area, a 0x0D
 * terminator, any extra header bytes, an optional 263-byte backlink, the records and an optional
 * 0x1A marker. When a password is set, Build XOR-scrambles the descriptors and each record. Record
 * sizes each record from the fields declared so far, so all Field calls must come before the first
 * Record call.
 */
#include "tests/support/dbf_image.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/file/byte_order.h"

namespace kelmora::test {

// No checks are made here: Build later cuts names to 10 bytes, or 31 bytes for level 7, and a
// field added after records leaves those records shorter than RecordLength.
DbfImage& DbfImage::Field(const std::string& name, char type, int length, int decimals, uint8_t flags) {
  fields_.push_back({name, type, length, decimals, flags});
  return *this;
}

// One deletion-flag byte plus the field lengths, so fields C 10 and N 5 give 16.
int DbfImage::RecordLength() const {
  int n = 1;
  for (const auto& f : fields_) n += f.length;
  return n;
}

DbfImage& DbfImage::Record(const std::vector<std::string>& values, bool deleted) {
  std::string rec(static_cast<size_t>(RecordLength()), ' ');
  rec[0] = deleted ? '*' : ' ';
  size_t at = 1;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const auto& f = fields_[i];
    // Missing values count as empty, and values past the last field are ignored.
    std::string v = i < values.size() ? values[i] : std::string();
    const size_t len = static_cast<size_t>(f.length);
    // V and Q take the field's bytes as given too: the value, padding and
    // the length byte as the test lays them out.
    const bool level7 = version_ == 0x04 || version_ == 0x8C;
    // B is binary only for the VFP versions 0x30 to 0x32; elsewhere it holds a text block number.
    // M, G, P and W hold a binary block number only when the field is 4 bytes long.
    bool binary = f.type == 'I' || f.type == 'T' || f.type == 'Y' || f.type == '0' || f.type == 'V' || f.type == 'Q' ||
                  (level7 && (f.type == 'O' || f.type == '@' || f.type == '+')) ||
                  (f.type == 'B' && (version_ == 0x30 || version_ == 0x31 || version_ == 0x32)) ||
                  ((f.type == 'M' || f.type == 'G' || f.type == 'P' || f.type == 'W') && f.length == 4);
    if (binary) {
      std::string b = v;
      b.resize(len, '\0');
      rec.replace(at, len, b);
    } else {
      // Text is cut from the end, so "12345" in a 3-byte numeric field keeps "123", right-aligned.
      if (v.size() > len) v.resize(len);
      // For example, N of length 5 with "7" starts at at+4 and gives "    7", while C of length 5
      // gives "7    ".
      bool left = f.type == 'C' || f.type == 'D' || f.type == 'L' ||
                  !(f.type == 'N' || f.type == 'F' || f.type == 'M' || f.type == 'G' || f.type == 'B' ||
                    f.type == 'P');
      rec.replace(left ? at : at + len - v.size(), v.size(), v);
    }
    at += len;
  }
  records_.push_back(rec);
  return *this;
}

DbfImage& DbfImage::RawRecord(const std::string& bytes) {
  records_.push_back(bytes);
  return *this;
}

std::vector<uint8_t> DbfImage::Build() const {
  const bool vfp = version_ == 0x30 || version_ == 0x31 || version_ == 0x32;
  const bool level7 = version_ == 0x04 || version_ == 0x8C;
  // For example, dBase III with 2 fields gives 32 + 64 + 1 = 97 header bytes; VFP adds 263 to give
  // 360; level 7 with 1 field gives 68 + 48 + 1 = 117.
  const size_t areaStart = level7 ? 68 : 32, descriptorSize = level7 ? 48 : 32;
  const int headerLength = static_cast<int>(areaStart + descriptorSize * fields_.size()) + 1 + (vfp ? 263 : 0) +
                           extraHeader_;
  const int recordLength = RecordLength();
  std::vector<uint8_t> out(static_cast<size_t>(headerLength), 0);
  out[0] = version_;
  // Fixed date bytes, so two builds of the same image are identical.
  out[1] = 126;
  out[2] = 12;
  out[3] = 12;
  // StoredCount lets a test write a header count that differs from the records actually appended.
  PutLE32(&out[4], hasStoredCount_ ? storedCount_ : static_cast<uint32_t>(records_.size()));
  PutLE16(&out[8], static_cast<uint16_t>(headerLength));
  PutLE16(&out[10], static_cast<uint16_t>(recordLength));
  // Byte 15 marks the table encrypted whenever a password is set, matching the scrambling below.
  out[15] = password_.empty() ? 0 : 1;
  out[28] = flags_;
  out[29] = languageDriver_;
  std::vector<uint8_t> area(descriptorSize * fields_.size(), 0);
  // Offsets start at 1, past the deletion flag; they are written only into the 32-byte
  // descriptors.
  uint32_t offset = 1;
  for (size_t i = 0; i < fields_.size(); ++i) {
    uint8_t* d = &area[descriptorSize * i];
    if (level7) {
      // Name in 32 bytes, then type, length, decimals; + fields keep their next value at 42.
      std::memcpy(d, fields_[i].name.data(), std::min<size_t>(31, fields_[i].name.size()));
      d[32] = static_cast<uint8_t>(fields_[i].type);
      d[33] = static_cast<uint8_t>(fields_[i].length);
      d[34] = static_cast<uint8_t>(fields_[i].decimals);
      if (fields_[i].type == '+') PutLE32(d + 42, nextAutoIncrement_);
      offset += static_cast<uint32_t>(fields_[i].length);
      continue;
    }
    std::memcpy(d, fields_[i].name.data(), std::min<size_t>(10, fields_[i].name.size()));
    d[11] = static_cast<uint8_t>(fields_[i].type);
    PutLE32(d + 12, offset);
    // C fields keep the length's high byte in the decimals slot, so a length of 300 is written as
    // 0x2C, 0x01.
    if (fields_[i].type == 'C') {
      d[16] = static_cast<uint8_t>(fields_[i].length & 0xFF);
      d[17] = static_cast<uint8_t>(fields_[i].length >> 8);
    } else {
      d[16] = static_cast<uint8_t>(fields_[i].length);
      d[17] = static_cast<uint8_t>(fields_[i].decimals);
    }
    d[18] = fields_[i].flags;
    offset += static_cast<uint32_t>(fields_[i].length);
  }
  // Each byte i is XORed with (i % 256) | password[i % size]. i restarts at 0 on every call, so
  // the descriptor area and each record are scrambled from their own start. An empty password
  // changes nothing, and applying the scramble twice restores the bytes.
  auto scramble = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n && !password_.empty(); ++i)
      p[i] ^= static_cast<uint8_t>((i % 256) | static_cast<unsigned char>(password_[i % password_.size()]));
  };
  scramble(area.data(), area.size());
  std::memcpy(&out[areaStart], area.data(), area.size());
  // The terminator follows the descriptors directly; extra header bytes stay zero between it and
  // the backlink.
  out[areaStart + area.size()] = 0x0D;
  if (vfp) {
    // The backlink fills the last 263 header bytes; a longer path is cut and a shorter one is
    // zero-padded.
    size_t at = static_cast<size_t>(headerLength - 263);
    std::memcpy(&out[at], backlink_.data(), std::min<size_t>(263, backlink_.size()));
  }
  for (const auto& r : records_) {
    // Raw records are appended at whatever length they are given, and they are scrambled the same
    // way as built ones.
    std::string rec = r;
    scramble(reinterpret_cast<uint8_t*>(rec.data()), rec.size());
    out.insert(out.end(), rec.begin(), rec.end());
  }
  if (eofMarker_) out.push_back(0x1A);
  return out;
}

TempDir::TempDir(bool inMemory) {
  // /dev/shm is used only when asked for and writable; otherwise TMPDIR is used, falling back to
  // /tmp when it is unset or empty.
  const char* base = inMemory && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelmora-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place with a unique name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Overwrites any earlier file of that name and returns the full path for the code under test.
std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string p = File(name);
  WriteFileBytes(p, bytes);
  return p;
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const { return ReadFileBytes(File(name)); }

// A missing file yields an empty vector, because the stream reads nothing.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads stdout to its end before pclose. Returns -1 when popen fails or the command does not exit
// normally.
int RunCommand(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PythonHas(const std::string& module) {
  // Exit status 0 means the import succeeded; all output is discarded.
  return RunCommand("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1") == 0;
}

}  // namespace kelmora::test
