#pragma once
// Branch-light decoders for the two field shapes a table scan meets on
// every record: right-aligned decimal numbers and yyyymmdd dates. They work
// on whole 8- and 16-byte words instead of byte loops, so the number decoder
// reads up to 15 bytes in front of the field: the caller's buffer must hold
// kFieldDecodeSlack readable bytes before every field it passes (the record
// buffers do). Anything of another shape is refused, and the general
// parsers decide it.

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/values/dbf_date.h"

#if defined(__SSSE3__) && defined(__SSE4_1__)
#include <smmintrin.h>
#define KELMORA_DECODE_SSE41 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelmora {

inline constexpr size_t kFieldDecodeSlack = 16;

namespace field_decode {

// 0x00 for the 16 bytes in front of a field, 0xFF for its bytes: a load at
// kKeep + len keeps the last len bytes of a 16-byte window.
alignas(64) inline constexpr uint8_t kKeep[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                  0,    0,    0,    0,    0,    0,    0,    0,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 0xFF for the first 16 bytes, 0x00 after: a load at kUpTo + d marks the
// bytes up to and including a dot with d decimals after it.
alignas(32) inline constexpr uint8_t kUpTo[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#if defined(KELMORA_DECODE_SSE41)
// Shuffle controls that close the gap of a dot with d decimals (d = 0: a
// dot at the end, "12."): the bytes in front of the dot move one place on,
// over it, and a zero comes in first.
struct CloseGapTable {
  alignas(16) uint8_t control[16][16];
  constexpr CloseGapTable() : control{} {
    for (int d = 0; d < 16; ++d) {
      const int dot = 15 - d;
      for (int i = 0; i < 16; ++i)
        control[d][i] = i == 0 ? 0x80 : static_cast<uint8_t>(i <= dot ? i - 1 : i);
    }
  }
};
inline constexpr CloseGapTable kCloseGap;
#endif

// Month by its two digits (00..99) in a common and a leap year: days before
// it in the year, and its length in the high half (0: no such month).
struct MonthTable {
  uint32_t info[2][100];
  constexpr MonthTable() : info{} {
    constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int leap = 0; leap < 2; ++leap) {
      int before = 0;
      for (int m = 1; m <= 12; ++m) {
        const int length = kLength[m - 1] + (leap && m == 2);
        info[leap][m] = static_cast<uint32_t>(before | length << 16);
        before += length;
      }
    }
  }
};
inline constexpr MonthTable kMonths;

// The number decoder comes in two builds: one with SSE2 alone (every x86-64
// processor) and one with the byte shuffles, byte multiply-adds and blends
// of SSSE3 and SSE4.1, which needs about a quarter fewer instructions.
enum class Isa { kSse2, kSse41 };
#if defined(KELMORA_DECODE_SSE41)
inline constexpr Isa kBestIsa = Isa::kSse41;
#else
inline constexpr Isa kBestIsa = Isa::kSse2;
#endif

}  // namespace field_decode

// Where a number field with this many decimals has its dot in the 16-byte
// window DecodeNumberText works on (bit i = byte i): 0 for none.
constexpr unsigned NumberDotMask(int decimals) {
  return decimals >= 1 && decimals <= 15 ? 1u << (15 - decimals) : 0;
}

// A number field of 1..16 bytes in the shape writers use: blanks, an
// optional '-', digits with at most one '.', nothing after the last digit,
// at most 15 digits. Gives exactly what ParseDecimalFast gives for such text
// (the digits as an integer, one correctly rounded division by the power of
// ten). False, value untouched, for any other text. expectedDot is
// NumberDotMask of the field's decimals: a dot anywhere else is decoded
// right too, only more slowly.
// REQUIRES: 1 <= len <= 16; kFieldDecodeSlack readable bytes in front of p.
template <field_decode::Isa kIsa = field_decode::kBestIsa>
[[gnu::always_inline]] inline bool DecodeNumberText(const uint8_t* p, size_t len, unsigned expectedDot,
                                                    double& value) {
#if defined(__SSE2__)
  using namespace field_decode;
#if !defined(KELMORA_DECODE_SSE41)
  static_assert(kIsa == Isa::kSse2, "this build has no SSSE3 and SSE4.1");
#endif
  static constexpr double kPow10[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // The 16 bytes ending with the field, whatever lies in front of it blanked.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + len));
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + len - 16));
  if constexpr (kIsa == Isa::kSse41) {
#if defined(KELMORA_DECODE_SSE41)
    w = _mm_blendv_epi8(blank, w, keep);
#endif
  } else {
    w = _mm_or_si128(_mm_and_si128(w, keep), _mm_andnot_si128(keep, blank));
  }

  // Bit i of each mask is byte i of the window.
  const __m128i values = _mm_sub_epi8(w, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(isDigit));
  const unsigned dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8('.'))));
  const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, blank)));

  unsigned dot = expectedDot;
  if (dots != dot) [[unlikely]] {
    if (dots & (dots - 1)) return false;  // two dots
    dot = dots;
  }
  // Digits and the dot: one run up to the last byte, with 1..15 digits in
  // it (16 are beyond what a double holds exactly).
  const unsigned body = digits | dot;
  const unsigned first = body & (0u - body);
  if (body + first != 0x10000 || digits - 1 >= 0xFFFE) return false;
  // In front of it blanks, and perhaps a '-' right before it.
  const unsigned front = (first - 1) & ~blanks;
  bool negative = false;
  if (front) [[unlikely]] {
    if (front != (first >> 1) || p[len - 16 + std::countr_zero(front)] != '-') return false;
    negative = true;
  }

  // The bytes in front (blanks, '-') and the dot are below '0': subtracting
  // it with saturation makes them 0 without waiting for the digit test.
  __m128i digitValues = _mm_subs_epu8(w, _mm_set1_epi8('0'));
  int decimals = 0;
  if (dot) {
    // Close the gap: the bytes up to the dot move one place on, over it.
    decimals = 15 - std::countr_zero(dot);
    if constexpr (kIsa == Isa::kSse41) {
#if defined(KELMORA_DECODE_SSE41)
      digitValues = _mm_shuffle_epi8(
          digitValues, _mm_load_si128(reinterpret_cast<const __m128i*>(kCloseGap.control[decimals])));
#endif
    } else {
      const __m128i upTo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUpTo + decimals));
      digitValues = _mm_or_si128(_mm_and_si128(upTo, _mm_slli_si128(digitValues, 1)),
                                 _mm_andnot_si128(upTo, digitValues));
    }
  }
  // Digit values to two 8-digit numbers with the vector multiply-adds
  // (10,1), (100,1), (10000,1): no scalar multiplies on the way.
  __m128i pairs;
  if constexpr (kIsa == Isa::kSse41) {
#if defined(KELMORA_DECODE_SSE41)
    pairs = _mm_maddubs_epi16(digitValues, _mm_set1_epi16(0x010A));
#endif
  } else {
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens = _mm_set1_epi32(0x0001000A);
    pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digitValues, zero), tens),
                            _mm_madd_epi16(_mm_unpackhi_epi8(digitValues, zero), tens));
  }
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));
  // Both halves to doubles at once; with at most 15 digits the sum is exact.
  const __m128d halves = _mm_cvtepi32_pd(eights);
  double v = _mm_cvtsd_f64(halves) * 1e8 + _mm_cvtsd_f64(_mm_unpackhi_pd(halves, halves));
  if (decimals) v /= kPow10[decimals];  // the division is the slowest step
  value = negative ? -v : v;
  return true;
#else
  return false;
#endif
}

// DecodeNumberText for any length, with the field's decimal count as the
// hint for where the dot is.
// REQUIRES: kFieldDecodeSlack readable bytes in front of p.
template <field_decode::Isa kIsa = field_decode::kBestIsa>
inline bool DecodeNumberField(const uint8_t* p, size_t len, int decimalsHint, double& value) {
  return len - 1 <= 15 && DecodeNumberText<kIsa>(p, len, NumberDotMask(decimalsHint), value);
}

// A date field's eight bytes as "yyyymmdd". False unless all eight are
// digits; then day is the day number of that date, or 0 when there is no
// such date (the same as TxbDBFDate::IsValidYmd and FromYmd).
inline bool DecodeDateText(const uint8_t* p, int32_t& day) {
  if constexpr (std::endian::native != std::endian::little) return false;
  uint64_t v;
  std::memcpy(&v, p, 8);
  const uint64_t x = v ^ 0x3030303030303030ULL;
  // High bit of each byte set unless the byte is a digit (no carries between bytes).
  const uint64_t notDigit = (((x | 0x8080808080808080ULL) - 0x0A0A0A0A0A0A0A0AULL) | x) & 0x8080808080808080ULL;
  if (notDigit) return false;
  const uint64_t pairs = (x * 2561) >> 8;  // byte 2k: digits 2k and 2k+1 as one number
  const unsigned century = pairs & 0xFF, inCentury = (pairs >> 16) & 0xFF;
  const unsigned month = (pairs >> 32) & 0xFF, dayOfMonth = (pairs >> 48) & 0xFF;
  const bool leap = ((inCentury ? inCentury : century) & 3) == 0;
  const uint32_t info = field_decode::kMonths.info[leap][month];
  const int year = static_cast<int>(century * 100 + inCentury);
  if (dayOfMonth - 1 >= (info >> 16) || year == 0) {
    day = 0;
    return true;
  }
  // Leap days before this year: (y-1)/4 - (y-1)/100 + (y-1)/400.
  const int y = year - 1, hundreds = static_cast<int>(century) - (inCentury == 0);
  day = TxbDBFDate::kDayOfYearOne + 365 * y + (y >> 2) - hundreds + (hundreds >> 2) +
        static_cast<int>(info & 0xFFFF) + static_cast<int>(dayOfMonth) - 1;
  return true;
}

}  // namespace kelmora
