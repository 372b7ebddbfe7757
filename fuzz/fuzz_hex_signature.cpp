// Signature texts through kx::DecodeHexSignature and kx::VerifyHexSignature.
// The input is the text as code units: a byte below 0x80 is that unit, a
// byte from 0x80 up is the high byte of a unit whose low byte follows (so
// FF 10 is U+FF10, a fullwidth zero). It is checked against the fixed
// message "hello" (UTF-16LE), and its bytes as a message against that
// message's signature.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "signature/signature.h"

namespace {

const unsigned char kMessage[] = {0x68, 0, 0x65, 0, 0x6C, 0, 0x6C, 0, 0x6F, 0};
// The test key's signature of kMessage (tests/data/vectors/signatures.tsv).
const char kSignature[] =
    "A486DF23A8AC40EE8F21E32FE332020AA58FACEA36B65D388AA701977AD82C02"
    "21193B6AE992C8ECE0B485B63F6108A412AB718322A2BE9BC808027302E5C958"
    "5811C58B919965A87AFB3B1F31D952D5BC3047502B323D834F06029651D23278"
    "502FF90B1A87E15A877DFEE9046C57C42C0227D537A00EF0A57102B79697A83B";

// A model of the rule, written apart from the library's: ASCII only.
int Digit(char16_t c) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        if (c == static_cast<unsigned char>(kLower[i]) ||
            c == static_cast<unsigned char>(kUpper[i])) {
            return i;
        }
    }
    return -1;
}

bool AllHex(const std::u16string& s) {
    for (char16_t c : s) {
        if (Digit(c) < 0) return false;
    }
    return true;
}

bool SameHex(const std::u16string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Digit(a[i]) < 0 || Digit(a[i]) != Digit(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::u16string Units(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80 || i + 1 == size) {
            text += static_cast<char16_t>(data[i]);
        } else {
            text += static_cast<char16_t>(data[i] << 8 | data[i + 1]);
            ++i;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kx::RegisterCrypto();
    const std::string ascii = kSignature;
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, sizeof kMessage,
                                        std::u16string(ascii.begin(), ascii.end())) == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = Units(data, size);

    kx::SignatureBytes out;
    out.size = 3;
    const bool decoded = kx::DecodeHexSignature(text, out);
    KXFUZZ_CHECK(decoded == (text.size() % 2 == 0 && text.size() / 2 <= kx::kMaxSignatureBytes &&
                             AllHex(text)));
    if (decoded) {
        KXFUZZ_CHECK(out.size == text.size() / 2);
        for (std::size_t i = 0; i < out.size; ++i) {
            KXFUZZ_CHECK(out.bytes[i] >> 4 == Digit(text[2 * i]));
            KXFUZZ_CHECK((out.bytes[i] & 15) == Digit(text[2 * i + 1]));
        }
    } else {
        KXFUZZ_CHECK(out.size == 0);
    }

    const int verdict = kx::VerifyHexSignature(kMessage, sizeof kMessage, text);
    KXFUZZ_CHECK(verdict == 1 || verdict == -1);
    if (text.size() != 256 || !AllHex(text)) KXFUZZ_CHECK(verdict == -1);
    // Signatures carry no salt: only the one text (in any case) verifies.
    KXFUZZ_CHECK((verdict == 1) == SameHex(text, kSignature));

    // Inputs that must fail before LibTomCrypt sees them.
    KXFUZZ_CHECK(kx::VerifyHexSignature(nullptr, 0, text) == -1);
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, 0, text) == -1);
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, -1, text) == -1);
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, sizeof kMessage,
                                        static_cast<const char16_t*>(nullptr)) == -1);

    // The input as the message: only "hello" itself verifies.
    const std::string ascii = kSignature;
    const int as_message = kx::VerifyHexSignature(data, static_cast<long>(size),
                                                  std::u16string(ascii.begin(), ascii.end()));
    KXFUZZ_CHECK(as_message == 1 || as_message == -1);
    KXFUZZ_CHECK((as_message == 1) ==
                 (size == sizeof kMessage && std::memcmp(data, kMessage, size) == 0));
    return 0;
}
