// Signature texts through kx::DecodeHexSignature and kx::VerifyHexSignature.
// The input, NUL-terminated, is the text; it is checked against the fixed
// message "hello" (UTF-16LE), and as a message against that message's
// signature.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "profile/signature.h"

namespace {

const unsigned char kMessage[] = {0x68, 0, 0x65, 0, 0x6C, 0, 0x6C, 0, 0x6F, 0};
// The test key's signature of kMessage (tests/data/vectors/signatures.tsv).
const char kSignature[] =
    "A486DF23A8AC40EE8F21E32FE332020AA58FACEA36B65D388AA701977AD82C02"
    "21193B6AE992C8ECE0B485B63F6108A412AB718322A2BE9BC808027302E5C958"
    "5811C58B919965A87AFB3B1F31D952D5BC3047502B323D834F06029651D23278"
    "502FF90B1A87E15A877DFEE9046C57C42C0227D537A00EF0A57102B79697A83B";

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool AllHex(const std::string& s) {
    for (char c : s) {
        if (Digit(c) < 0) return false;
    }
    return true;
}

bool SameHex(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Digit(a[i]) < 0 || Digit(a[i]) != Digit(b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kx::RegisterCrypto();
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, sizeof kMessage, kSignature) == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.c_str();  // up to the first NUL, as C sees it

    std::vector<unsigned char> out{1, 2, 3};
    const bool decoded = kx::DecodeHexSignature(input.c_str(), out);
    KXFUZZ_CHECK(decoded == (text.size() % 2 == 0 && AllHex(text)));
    if (decoded) {
        KXFUZZ_CHECK(out.size() == text.size() / 2);
        static const char kDigits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < out.size(); ++i) {
            KXFUZZ_CHECK(kDigits[out[i] >> 4] == kDigits[Digit(text[2 * i])]);
            KXFUZZ_CHECK(kDigits[out[i] & 15] == kDigits[Digit(text[2 * i + 1])]);
        }
    }

    const int verdict = kx::VerifyHexSignature(kMessage, sizeof kMessage, input.c_str());
    KXFUZZ_CHECK(verdict == 1 || verdict == -1);
    if (text.size() != 256 || !AllHex(text)) KXFUZZ_CHECK(verdict == -1);
    // Signatures carry no salt: only the one text (in any case) verifies.
    KXFUZZ_CHECK((verdict == 1) == SameHex(text, kSignature));

    // Inputs that must fail before LibTomCrypt sees them.
    KXFUZZ_CHECK(kx::VerifyHexSignature(nullptr, 0, input.c_str()) == -1);
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, 0, input.c_str()) == -1);
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, -1, input.c_str()) == -1);
    KXFUZZ_CHECK(kx::VerifyHexSignature(kMessage, sizeof kMessage, nullptr) == -1);

    // The input as the message: only "hello" itself verifies.
    const int as_message = kx::VerifyHexSignature(
        data, static_cast<long>(size), kSignature);
    KXFUZZ_CHECK(as_message == 1 || as_message == -1);
    KXFUZZ_CHECK((as_message == 1) ==
                 (size == sizeof kMessage && std::memcmp(data, kMessage, size) == 0));
    return 0;
}
