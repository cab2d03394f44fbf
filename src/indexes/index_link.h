#pragma once
// The two narrow interfaces through which the index engine reaches upward.
// The table handler implements TxbIndexTableLink; an adapter over the
// expression engine implements TxbIndexKeySource (one per tag). Tests use
// fakes of both.

#include <cstdint>
#include <string>

#include "engine/file/errors.h"
#include "engine/file/progress.h"
#include "engine/values/variant.h"

namespace kelmora {

// What a tag needs of its table.
class TxbIndexTableLink {
 public:
  virtual ~TxbIndexTableLink() = default;

  virtual int32_t CurrentRecord() const = 0;
  virtual int32_t RecordCount() const = 0;
  // The table's exact setting: seeks then match whole keys only.
  virtual bool Exact() const = 0;
  // Record updates: a pre-edit copy of the record exists, and the current
  // contents differ from it.
  virtual bool HasPreEditBuffer() const = 0;
  virtual bool RecordChanged() const = 0;
  // While on, key and FOR evaluation see the pre-edit contents.
  virtual void UsePreEditBuffer(bool on) = 0;
  // A search found this record: its caller will most likely read it next,
  // so the table may start bringing the record in while the search ends.
  virtual void RecordWanted(int32_t record) {}
  // Physical walk over the records, for builds.
  virtual void GoFirst() = 0;
  virtual void GoNext() = 0;
  virtual bool AtEnd() const = 0;
  // Build progress: (-1, phase, total) starts a phase, (phase, n, 0) steps,
  // (0, 0, 0) ends it. An exception thrown here ends the build.
  virtual void Progress(TxbProgressStage stage, int64_t value, int64_t total) {}
  [[noreturn]] virtual void RaiseError(int code, int context, const std::string& message) {
    RaiseEngineError(code, context, message);
  }
};

// The key and FOR expressions of one tag, evaluated for the table's current
// record buffer.
class TxbIndexKeySource {
 public:
  virtual ~TxbIndexKeySource() = default;
  // The key value of the current record; false when none can be computed.
  virtual bool EvaluateKey(TxbVariant& out) = 0;
  virtual bool HasFor() const = 0;
  // True when there is a FOR condition and it holds.
  virtual bool EvaluateFor() = 0;
};

}  // namespace kelmora
