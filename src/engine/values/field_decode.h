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

#if defined(__SSE2__)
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

}  // namespace field_decode

// A number field of 1..16 bytes in the shape writers use: blanks, an
// optional '-', digits with at most one '.', nothing after the last digit,
// at most 15 digits. Gives exactly what ParseDecimalFast gives for such text
// (the digits as an integer, one correctly rounded division by the power of
// ten). False, value untouched, for any other text. decimalsHint is where
// the dot usually is (the field's decimal count): any position is decoded
// right, the usual one fastest.
// REQUIRES: kFieldDecodeSlack readable bytes in front of p.
[[gnu::always_inline]] inline bool DecodeNumberField(const uint8_t* p, size_t len, int decimalsHint,
                                                     double& value) {
#if defined(__SSE2__)
  using namespace field_decode;
  static constexpr double kPow10[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (len - 1 > 15) return false;  // empty or longer than 16
  // The 16 bytes ending with the field, whatever lies in front of it blanked.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + len));
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + len - 16));
  w = _mm_or_si128(_mm_and_si128(w, keep), _mm_andnot_si128(keep, blank));

  // Bit i of each mask is byte i of the window.
  const __m128i values = _mm_sub_epi8(w, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(isDigit));
  const unsigned dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8('.'))));
  const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, blank)));

  unsigned dot = decimalsHint >= 1 && decimalsHint <= 15 ? 1u << (15 - decimalsHint) : 0;
  if (dots != dot) [[unlikely]] {
    if (dots & (dots - 1)) return false;  // two dots
    dot = dots;
  }
  // Digits and the dot: one run up to the last byte, with a digit in it.
  const unsigned body = digits | dot;
  const unsigned first = body & (0u - body);
  if (!digits || body + first != 0x10000) return false;
  if (body == 0xFFFF && !dot) return false;  // 16 digits: beyond exact doubles
  // In front of it blanks, and perhaps a '-' right before it.
  const unsigned front = (first - 1) & ~blanks;
  if (front && (front != (first >> 1) || p[len - 16 + std::countr_zero(front)] != '-')) return false;

  __m128i digitValues = _mm_and_si128(values, isDigit);
  const int decimals = dot ? 15 - std::countr_zero(dot) : 0;
  if (dot) {
    // Close the gap: the bytes up to the dot move one place on, over it.
    const __m128i upTo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUpTo + decimals));
    digitValues = _mm_or_si128(_mm_and_si128(upTo, _mm_slli_si128(digitValues, 1)),
                               _mm_andnot_si128(upTo, digitValues));
  }
  // Digit values to two 8-digit numbers with the vector multiply-add
  // (10,1), (100,1), (10000,1): no scalar multiplies on the way.
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens = _mm_set1_epi32(0x0001000A);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digitValues, zero), tens),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(digitValues, zero), tens));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));
  // Both halves to doubles at once; with at most 15 digits the sum is exact.
  const __m128d halves = _mm_cvtepi32_pd(eights);
  const double whole = _mm_cvtsd_f64(halves) * 1e8 + _mm_cvtsd_f64(_mm_unpackhi_pd(halves, halves));
  const double v = decimals ? whole / kPow10[decimals] : whole;  // the division is the slowest step
  value = std::bit_cast<double>(std::bit_cast<uint64_t>(v) | static_cast<uint64_t>(front != 0) << 63);
  return true;
#else
  return false;
#endif
}

// A date field's eight bytes as "yyyymmdd". False unless all eight are
// digits; then year, month and day hold them (not checked for a real date).
inline bool DecodeDateDigits(const uint8_t* p, int& year, int& month, int& day) {
  if constexpr (std::endian::native != std::endian::little) return false;
  uint64_t v;
  std::memcpy(&v, p, 8);
  const uint64_t x = v ^ 0x3030303030303030ULL;
  // High bit of each byte set unless the byte is a digit (no carries between bytes).
  const uint64_t notDigit = (((x | 0x8080808080808080ULL) - 0x0A0A0A0A0A0A0A0AULL) | x) & 0x8080808080808080ULL;
  if (notDigit) return false;
  const uint64_t pairs = (x * 2561) >> 8;  // byte 2k: digits 2k and 2k+1 as one number
  year = static_cast<int>((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
  month = static_cast<int>((pairs >> 32) & 0xFF);
  day = static_cast<int>((pairs >> 48) & 0xFF);
  return true;
}

}  // namespace kelmora
