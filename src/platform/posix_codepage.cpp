// The ANSI code page on Linux: the character set of the calling thread's
// LC_CTYPE locale, converted with iconv.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kx::platform {
namespace {

// Character sets in which the bytes 0x00-0x7F are ASCII and nothing else is
// a single byte below 0x80, so ASCII text converts by copying. Shift_JIS is
// not among them: its 0x5C and 0x7E are not ASCII's.
bool AsciiIsIdentity(const char* charset) {
    static const char* const kPrefixes[] = {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-",
                                            "CP125", "KOI8-", "GBK", "GB18030",
                                            "GB2312", "EUC-", "BIG5"};
    for (const char* prefix : kPrefixes) {
        if (std::strncmp(charset, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts everything, calling `on_bad` for input it cannot convert;
    // on_bad returns how many input bytes to skip. Appends to `out`.
    template <typename OnBad>
    bool Run(const char* in, std::size_t in_size, std::string& out, OnBad on_bad) {
        char buffer[1024];
        auto* src = const_cast<char*>(in);
        std::size_t left = in_size;
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (rc != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            if (errno != EILSEQ && errno != EINVAL) return false;
            const std::size_t skip = on_bad(src, left, out);
            src += skip;
            left -= skip;
        }
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return true;
    }

private:
    iconv_t cd_;
};

// What Windows makes of bytes its code page does not define, where glibc's
// tables just refuse them: the single-byte pages pass such a byte through as
// the code point of the same value, and code page 932 reads a lead byte and
// whatever follows it, even a line end, as one U+30FB.
enum class Undefined { kReplacement, kSameCodePoint, kLeadPair };

Undefined UndefinedRule(const char* charset) {
    if (std::strncmp(charset, "CP125", 5) == 0) return Undefined::kSameCodePoint;
    if (std::strcmp(charset, "WINDOWS-31J") == 0 || std::strcmp(charset, "CP932") == 0) {
        return Undefined::kLeadPair;
    }
    return Undefined::kReplacement;
}

bool IsLead932(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

bool IsAscii(const char16_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] >= 0x80) return false;
    }
    return true;
}

bool IsAscii(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool AnsiToWide(const char* text, std::size_t length, std::u16string& out) {
    const char* charset = nl_langinfo(CODESET);
    if (AsciiIsIdentity(charset) && IsAscii(text, length)) {
        out.append(text, text + length);
        return true;
    }
    Converter converter("UTF-16LE", charset);
    if (!converter.ok()) return false;
    std::string bytes;
    const Undefined rule = UndefinedRule(charset);
    const bool done = converter.Run(
        text, length, bytes, [rule](const char* at, std::size_t left, std::string& o) {
            const auto b = static_cast<unsigned char>(at[0]);
            if (rule == Undefined::kSameCodePoint) {
                o.push_back(static_cast<char>(b));
                o.push_back('\0');
                return std::size_t{1};
            }
            if (rule == Undefined::kLeadPair && IsLead932(b)) {
                o.append("\xFB\x30", 2);
                return std::min<std::size_t>(2, left);
            }
            // Anything else that does not decode is one U+FFFD a byte.
            o.append("\xFD\xFF", 2);
            return std::size_t{1};
        });
    if (!done) return false;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return true;
}

bool WideToAnsi(const char16_t* text, std::size_t length, std::string& out) {
    const char* charset = nl_langinfo(CODESET);
    if (AsciiIsIdentity(charset) && IsAscii(text, length)) {
        out.append(text, text + length);
        return true;
    }
    Converter converter(charset, "UTF-16LE");
    if (!converter.ok()) return false;
    std::string bytes;
    bytes.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        bytes.push_back(static_cast<char>(text[i] >> 8));
    }
    // One '?' per code unit that cannot be represented: two for a surrogate
    // pair, one for a lone surrogate.
    return converter.Run(bytes.data(), bytes.size(), out,
                         [](const char* at, std::size_t left, std::string& o) {
                             const unsigned unit = static_cast<unsigned char>(at[0]) |
                                                   static_cast<unsigned char>(at[1]) << 8;
                             std::size_t units = 1;
                             if (unit >= 0xD800 && unit < 0xDC00 && left >= 4) {
                                 const unsigned next =
                                     static_cast<unsigned char>(at[2]) |
                                     static_cast<unsigned char>(at[3]) << 8;
                                 if (next >= 0xDC00 && next < 0xE000) units = 2;
                             }
                             o.append(units, '?');
                             return std::min(units * 2, left);
                         });
}

}  // namespace kx::platform
