// Code-page conversions (kx::ToWide, kx::ToAnsi and the platform's
// AnsiToWide, WideToAnsi and their forms into a buffer) under the locales
// that could be had. Byte 0 of the input picks the locale; the rest is
// taken as ANSI bytes and, in pairs, as UTF-16LE code units.
#include <langinfo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/codepage.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

// Walks the text once and steps over each high surrogate together with the low one after it, so
// only unpaired units return true. D83D DE00 passes as a pair, while DE00 D83D fails at its first
// unit, and a high surrogate at the very end counts as lone.
bool HasLoneSurrogate(const std::u16string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] < 0xDC00) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
                ++i;
                continue;
            }
            return true;
        }
        if (s[i] >= 0xDC00 && s[i] < 0xE000) return true;
    }
    return false;
}

}  // namespace

// Builds the locale list before the first input, because that may run a shell script and changes
// LOCPATH.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::Locales();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& locales = kxfuzz::Locales();
    const kxfuzz::Locale& locale = locales[data[0] % locales.size()];
    // Must come before nl_langinfo and the conversions, which depend on the calling thread's
    // locale; the old one returns at every exit.
    kxfuzz::ScopedLocale in(locale);
    const std::string charset = nl_langinfo(CODESET);
    const bool utf8 = charset == "UTF-8";
    const bool single_byte = charset.compare(0, 5, "CP125") == 0;

    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // An odd last byte is dropped here but stays in `bytes`: a 6-byte input gives five ANSI bytes
    // and two units.
    std::u16string units((size - 1) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    }

    // Narrow to wide.
    const std::u16string wide = kx::ToWide(bytes.c_str());
    if (bytes.c_str()[0] != '\0') KXFUZZ_CHECK(!wide.empty());
    // ToWide sees a C string and stops at the first NUL, hence strlen; AnsiToWide below gets a
    // length, so its bounds use bytes.size().
    KXFUZZ_CHECK(wide.size() <= std::strlen(bytes.c_str()));

    std::u16string appended = u"pre";
    KXFUZZ_CHECK(kx::platform::AnsiToWide(bytes.data(), bytes.size(), appended));
    KXFUZZ_CHECK(appended.compare(0, 3, u"pre") == 0);
    const std::size_t made = appended.size() - 3;
    KXFUZZ_CHECK(made <= bytes.size());
    if (!bytes.empty()) KXFUZZ_CHECK(made > 0);
    if (single_byte) KXFUZZ_CHECK(made == bytes.size());

    // Into a buffer: the same text, or no answer.
    const kx::platform::AnsiCodePage page = kx::platform::CurrentAnsiCodePage();
    std::u16string into(bytes.size() + 1, u'\0');
    const std::size_t into_units =
        kx::platform::AnsiToWideInto(page, bytes.c_str(), into.data(), into.size());
    // Zero units can mean a refusal, so only a non-empty answer is compared.
    if (into_units > 0) KXFUZZ_CHECK(into.substr(0, into_units) == wide);

    // Wide to narrow.
    const std::size_t cut = std::min(units.find(u'\0'), units.size());
    const std::string narrow = kx::ToAnsi(units);
    KXFUZZ_CHECK(narrow.size() <= 4 * cut);
    if (cut > 0) KXFUZZ_CHECK(!narrow.empty());
    KXFUZZ_CHECK(narrow.find('\0') == std::string::npos);
    // The 'x' filling exposes stray writes: everything past the reported count must still be 'x',
    // the whole buffer when the count is 0.
    std::string narrow_into(4 * units.size() + 1, 'x');
    const std::size_t into_bytes = kx::platform::WideToAnsiInto(
        page, units.data(), units.size(), narrow_into.data(), narrow_into.size());
    if (into_bytes > 0) KXFUZZ_CHECK(narrow_into.substr(0, into_bytes) == narrow);
    KXFUZZ_CHECK(narrow_into.find_first_not_of('x', into_bytes) == std::string::npos);

    std::string out = "pre";
    KXFUZZ_CHECK(kx::platform::WideToAnsi(units.data(), units.size(), out));
    KXFUZZ_CHECK(out.compare(0, 3, "pre") == 0);
    KXFUZZ_CHECK(out.size() - 3 <= 4 * units.size());
    if (!units.empty()) KXFUZZ_CHECK(out.size() > 3);

    // UTF-8 holds every well-formed UTF-16 text.
    if (utf8) {
        const std::u16string text = units.substr(0, cut);
        // Lone surrogates are left out since UTF-8 has no form for them, and the text ends before
        // any NUL because c_str() would lose the rest.
        if (!HasLoneSurrogate(text)) KXFUZZ_CHECK(kx::ToWide(kx::ToAnsi(text).c_str()) == text);
    }
    return 0;
}
