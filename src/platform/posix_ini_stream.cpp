// Reading an INI file piece by piece: what one query holds beyond the file
// system's cache is a piece of the file and its decoded text, whatever the
// file's size.
#include "platform/posix_ini_stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/file_reads.h"
#include "platform/platform.h"
#include "platform/posix_codepage.h"

namespace kx::platform::posix {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

enum class Encoding { kUtf16le, kUtf16be, kUtf8, kAnsi };

// A regular file of at most `max_bytes`, opened without blocking; -1 for
// anything else. Gives the file's size as it is now in `size`.
int OpenRegularFile(const std::string& path, std::uint64_t max_bytes, std::size_t& size) {
    const int fd = files::OpenForReading(path);
    if (fd < 0) return -1;
    std::uint64_t bytes = 0;
    bool regular = false;
    if (!files::FileSize(fd, bytes, regular) || !regular || bytes > max_bytes) {
        files::CloseFile(fd);
        return -1;
    }
    size = static_cast<std::size_t>(bytes);
    return fd;
}

// Reads up to `piece.size()` bytes and appends them to `bytes`; 0 at the end
// of the file, -1 on an error.
std::int64_t ReadMore(int fd, std::vector<char>& piece, std::string& bytes) {
    const std::int64_t n = files::ReadSome(fd, piece.data(), piece.size());
    if (n > 0) bytes.append(piece.data(), static_cast<std::size_t>(n));
    return n;
}

// Decodes whole units; returns the bytes used. An odd last byte of the file
// is not half a character to Windows, just dropped.
std::size_t DecodeUtf16(const std::string& bytes, bool big_endian, std::u16string& out) {
    const std::size_t used = bytes.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < used; i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
    }
    return used;
}

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

void AppendCodePoint(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Bad UTF-8 is replaced as kernel32 replaces it: a second byte that is a
// continuation byte but not allowed after its lead (an overlong form, a
// surrogate, past U+10FFFF) is swallowed with the lead into one U+FFFD; a
// sequence cut short by any other byte becomes one U+FFFD; any other stray
// byte is one U+FFFD of its own. Unless `final`, a sequence that may go on
// past the bytes at hand is left for the next piece; returns the bytes used.
std::size_t DecodeUtf8(const std::string& bytes, bool final, std::u16string& out) {
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            value = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            value = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (!final && more > 0 && i + more >= size) break;
        if (more == 0 || i + 1 >= size ||
            !IsContinuation(static_cast<unsigned char>(bytes[i + 1]))) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) {
            out.push_back(kReplacement);
            i += 2;
            continue;
        }
        value = value << 6 | (second & 0x3Fu);
        std::size_t taken = 2;
        while (taken <= more && i + taken < size &&
               IsContinuation(static_cast<unsigned char>(bytes[i + taken]))) {
            value = value << 6 | (static_cast<unsigned char>(bytes[i + taken]) & 0x3Fu);
            ++taken;
        }
        if (taken == more + 1) {
            AppendCodePoint(value, out);
        } else {
            out.push_back(kReplacement);
        }
        i += taken;
    }
    return i;
}

}  // namespace

bool ReadIniText(const std::string& path, const std::function<bool(std::u16string_view)>& sink,
                 std::size_t chunk_bytes, std::uint64_t max_bytes, const AnsiCodePage* page) {
    chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
    std::size_t file_size = 0;
    const int fd = OpenRegularFile(path, max_bytes, file_size);
    if (fd < 0) return false;
    // A small file needs no more than its size (and a byte to see its end).
    std::vector<char> piece(std::min(chunk_bytes, file_size + 1));
    std::string bytes;
    std::u16string text;
    bool ok = true;
    bool eof = false;
    // A file that grows past the limit while it is read reads as missing
    // from there on, as one over it from the start.
    std::uint64_t total = 0;
    const auto read_more = [&] {
        const std::int64_t n = ReadMore(fd, piece, bytes);
        if (n > 0) total += static_cast<std::uint64_t>(n);
        ok = n >= 0 && total <= max_bytes;
        eof = n <= 0;
    };
    while (bytes.size() < 3 && !eof && ok) read_more();
    const auto at = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    Encoding encoding = Encoding::kAnsi;
    if (at(0) == 0xFF && at(1) == 0xFE) {
        encoding = Encoding::kUtf16le;
        bytes.erase(0, 2);
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        encoding = Encoding::kUtf16be;
        bytes.erase(0, 2);
    } else if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        encoding = Encoding::kUtf8;
        bytes.erase(0, 3);
    }
    while (ok) {
        text.clear();
        std::size_t used = 0;
        switch (encoding) {
            case Encoding::kUtf16le: used = DecodeUtf16(bytes, false, text); break;
            case Encoding::kUtf16be: used = DecodeUtf16(bytes, true, text); break;
            case Encoding::kUtf8: used = DecodeUtf8(bytes, eof, text); break;
            case Encoding::kAnsi:
                // Held back: no more than the start of one character.
                used = page != nullptr
                           ? AnsiToWidePrefix(*page, bytes.data(), bytes.size(), eof, text)
                           : AnsiToWidePrefix(bytes.data(), bytes.size(), eof, text);
                ok = used != kNotConverted;
                break;
        }
        if (!ok) break;
        bytes.erase(0, used);
        if (!text.empty() && !sink(text)) break;
        if (eof) break;
        read_more();
    }
    files::CloseFile(fd);
    return ok;
}

}  // namespace kx::platform::posix
