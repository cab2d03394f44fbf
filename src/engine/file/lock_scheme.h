#pragma once
// The four lock schemes: the byte offsets at which xBase programs sharing a
// table lock records, the append point and the whole file. Table and index
// locks lie at 1000000000 and above, past any real table, so they never
// block reads; the memo locks of the Clipper and FoxPro schemes start at
// byte 0 (see MemoLockRegion), which does not matter as readers take no locks.

#include <cstdint>

namespace kelmora {

enum class TxbLockProtocol : uint8_t { Default = 0, DB4Lock = 1, ClipLock = 2, FoxLock = 3 };

struct TxbLockConstants {
  int64_t fileBase = 0x40000000;     // B: start of the file lock
  int64_t appendBase = 0x7FFFFFFE;   // A: append lock; records count down (or up) from here
  int64_t fileLength = 0x3FFFFFFF;   // L: length of the file lock
  bool valid = true;                 // false for a scheme value above 3: record and memo locks fail
};

// Constants of a scheme; a value above 3 keeps `previous` and marks it invalid.
inline TxbLockConstants LockConstantsFor(uint8_t scheme, TxbLockConstants previous = {}) {
  switch (scheme) {
    case 0:
    case 3: return {0x40000000, 0x7FFFFFFE, 0x3FFFFFFF, true};
    case 1: return {0x40000000, 0xEFFFFFFF, 0xB0000000, true};
    case 2: return {1000000000, 1000000000, 1000000000, true};
    default: previous.valid = false; return previous;
  }
}

// The memo file lock (offset, length) of a scheme. The Clipper and FoxPro
// programs lock byte 0 of their memo files, so under their schemes the lock
// runs from byte 0 up to and including the byte this engine has always
// locked (A, or A - 1 for FoxPro): one region that keeps out both those
// programs and copies of this engine that lock only the old byte. Nothing
// else locks inside a memo file and readers take no locks, so the long
// range stands in no one's way.
struct TxbRegion {
  int64_t offset;
  int64_t length;
};
inline TxbRegion MemoLockRegion(TxbLockProtocol scheme, const TxbLockConstants& c) {
  switch (scheme) {
    case TxbLockProtocol::DB4Lock: return {c.appendBase - 1, 2};
    case TxbLockProtocol::ClipLock: return {0, c.appendBase + 1};
    case TxbLockProtocol::FoxLock: return {0, c.appendBase};
    default: return {c.appendBase - 1, 1};
  }
}

}  // namespace kelmora
