#pragma once
// Waiting for a byte-range lock that another process holds. The lock calls
// do not block, so a refused lock is tried again for a while before the
// caller reports it.

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelmora {

// Calls take() until it returns true or about attempts × pause has passed
// since the first refusal; false then. The waits between tries start at a
// millisecond and double up to the smaller of pause and 8 ms: a holder that
// gives the lock up and takes it again at once (a program appending record
// after record) leaves only short gaps, which a fixed long pause keeps
// missing until the time is up.
template <typename Take>
bool RetryLock(int attempts, std::chrono::milliseconds pause, Take&& take) {
  using Clock = std::chrono::steady_clock;
  if (take()) return true;
  if (attempts <= 1) return false;
  const auto deadline = Clock::now() + pause * (attempts - 1);
  const auto longest = std::min(pause, std::chrono::milliseconds(8));
  auto wait = std::min(longest, std::chrono::milliseconds(1));
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(wait);
    if (take()) return true;
    wait = std::min(longest, wait * 2);
  }
  return false;
}

}  // namespace kelmora
