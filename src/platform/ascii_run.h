// The copy both platforms' conversions start with: the ASCII run at the
// start of a UTF-16 text, a byte a unit. Part of the platform layer, for its
// implementations only; inline, as it sits on every narrow query's path.
#pragma once

#if defined(__SSE2__) || defined(__i386__)
#define KX_ASCII_RUN_HAS_BLOCKS 1
#include <emmintrin.h>
#endif
#if defined(__i386__) && !defined(__SSE2__)
#include <cpuid.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx::platform {
namespace detail {

// Whether `u` is ASCII other than U+0000: one comparison, in the loops
// that copy the ASCII runs most text is made of.
inline bool IsAsciiNotNul(char16_t u) { return static_cast<char16_t>(u - 1) < 0x7F; }

// Four units in a 64-bit word, none at 0x80 or above and each at least 1:
// adding 0x7F then sets bit 7 of every unit, and cannot carry into the next.
constexpr std::uint64_t kHigh = 0xFF80FF80FF80FF80u, kSeven = 0x0080008000800080u,
                        kAdd = 0x007F007F007F007Fu;

// Each unit's high byte is 0: folding the word onto itself twice brings the
// four low bytes together, in their order whichever the machine's byte
// order.
inline void PackFour(std::uint64_t four, char* to) {
    four = (four | four >> 8) & 0x0000FFFF0000FFFFu;
    const auto bytes = static_cast<std::uint32_t>(four | four >> 16);
    std::memcpy(to, &bytes, sizeof bytes);
}

// Eight units a turn as two words tested together. Copies whole steps of
// ASCII other than U+0000 and returns how many units that is, a multiple of
// 8; writes nothing past them.
inline std::size_t CopyAsciiWords(const char16_t* text, std::size_t length, char* out) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, text + i, sizeof a);
        std::memcpy(&b, text + i + 4, sizeof b);
        if (((a | b) & kHigh) != 0 || ((a + kAdd) & (b + kAdd) & kSeven) != kSeven) break;
        PackFour(a, out + i);
        PackFour(b, out + i + 4);
    }
    return i;
}

#if defined(KX_ASCII_RUN_HAS_BLOCKS)
// As CopyAsciiWords, eight units in one 16-byte register: packing them to
// bytes with unsigned saturation turns any unit at 0x80 or above into a
// byte with bit 7 set or a 0, so one mask tells "all ASCII", another "no
// U+0000" (docs/performance.md has what it saves).
#if !defined(__SSE2__)
__attribute__((target("sse2")))
#endif
inline std::size_t CopyAsciiBlocks(const char16_t* text, std::size_t length, char* out) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i bytes = _mm_packus_epi16(units, units);
        const int high = _mm_movemask_epi8(bytes) & 0xFF;
        const int nul = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) & 0xFF;
        if ((high | nul) != 0) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}

#if defined(__SSE2__)
constexpr bool kHasBlocks = true;  // every x86-64 processor has SSE2
#else
// 32-bit x86 code is built for processors without SSE2 (Debian's i386, the
// 32-bit DLL): the processor is asked once, at load. Before that, and on a
// processor without it, the words copy the run just the same.
inline bool ProcessorHasSse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}
inline const bool kHasBlocks = ProcessorHasSse2();
#endif
#endif

}  // namespace detail

// Copies the run of ASCII other than U+0000 that starts `text` (at most
// `length` units) to `out`, a byte a unit, and returns its length; writes
// nothing past the run. Most texts are mostly ASCII, and copying eight
// units a step makes this a small part of the narrow forms' cost.
inline std::size_t CopyAsciiRun(const char16_t* text, std::size_t length, char* out) {
    using namespace detail;
#if defined(KX_ASCII_RUN_HAS_BLOCKS)
    std::size_t i = kHasBlocks ? CopyAsciiBlocks(text, length, out)
                               : CopyAsciiWords(text, length, out);
#else
    std::size_t i = CopyAsciiWords(text, length, out);
#endif
    for (; i + 4 <= length; i += 4) {
        std::uint64_t four;
        std::memcpy(&four, text + i, sizeof four);
        if ((four & kHigh) != 0 || ((four + kAdd) & kSeven) != kSeven) break;
        PackFour(four, out + i);
    }
    while (i < length && IsAsciiNotNul(text[i])) {
        out[i] = static_cast<char>(text[i]);
        ++i;
    }
    return i;
}

}  // namespace kx::platform
