// The value signature check and the signer, against known-answer vectors
// made by an implementation that shares no code with either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "profile/signature.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::FromHex;

class SignatureTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, not before each test.
    static void SetUpTestSuite() { kx::RegisterCrypto(); }

    static int Verify(const std::vector<unsigned char>& message, const std::string& hex) {
        const auto& key = kxtest::TestPublicKey();
        return kx::VerifyWithPublicKey(key.data(), key.size(),
                                       message.empty() ? nullptr : message.data(),
                                       static_cast<long>(message.size()), hex.c_str());
    }
};

std::u16string FromUtf16le(const std::vector<unsigned char>& bytes) {
    std::u16string text;
    // Comparing i + 1 with the size keeps an empty input out of the loop without unsigned
    // wrap-around, and drops an odd last byte.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first: 68 00 gives 0x0068, "h". The shift binds tighter than the |, so only the
        // second byte is moved up.
        text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    }
    return text;
}

TEST_F(SignatureTest, KnownAnswerVectorsVerifyAsListed) {
    const auto rows = kxtest::ReadTsv(kxtest::DataPath("vectors/signatures.tsv"));
    ASSERT_GE(rows.size(), 20u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at("case") + ": " + row.at("note"));
        const int expected = row.at("verifies") == "yes" ? 1 : -1;
        EXPECT_EQ(Verify(FromHex(row.at("value_utf16le_hex")), row.at("signature")), expected);
    }
}

TEST_F(SignatureTest, SignerReproducesEveryVerifyingVector) {
    for (const auto& row : kxtest::ReadTsv(kxtest::DataPath("vectors/signatures.tsv"))) {
        // Rows that must not verify hold signatures the signer would not produce for that value,
        // so only the others can be compared.
        if (row.at("verifies") != "yes") continue;
        SCOPED_TRACE(row.at("case"));
        std::string expected = row.at("signature");
        // The signer's output is compared as upper-case text, so the listed digits are raised
        // first. The lambda takes unsigned char because toupper is undefined for negative values.
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_EQ(kxtest::Sign(FromUtf16le(FromHex(row.at("value_utf16le_hex")))), expected);
    }
}

TEST_F(SignatureTest, SignatureTextAndMessageRules) {
    const std::vector<unsigned char> hello = kxtest::Utf16le(u"hello");
    const std::string good = kxtest::Sign(u"hello");
    ASSERT_EQ(good.size(), 256u);
    std::string lower = good;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string flipped = good;
    flipped[100] = flipped[100] == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::vector<unsigned char> message;
        std::string hex;
        int expected;
    } cases[] = {
        {"valid", hello, good, 1},
        {"lower-case digits", hello, lower, 1},
        {"one nibble flipped", hello, flipped, -1},
        {"254 digits", hello, good.substr(0, 254), -1},
        {"258 digits", hello, good + "00", -1},
        {"leading zero byte added", hello, "00" + good, -1},
        {"odd length", hello, good.substr(1), -1},
        {"empty", hello, "", -1},
        {"non-hex digit", hello, good.substr(0, 255) + "G", -1},
        {"prefix 0x", hello, "0x" + good.substr(2), -1},
        {"one code unit short", kxtest::Utf16le(u"hell"), good, -1},
        {"terminator signed too", kxtest::Utf16le(std::u16string(u"hello") + u'\0'), good, -1},
        {"big-endian message", {0, 'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o'}, good, -1},
        {"empty message", {}, good, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(c.message, c.hex), c.expected);
    }
}

TEST_F(SignatureTest, NullInputsAreRefusedWithoutReachingTheCryptoLibrary) {
    const auto& key = kxtest::TestPublicKey();
    const std::vector<unsigned char> hello = kxtest::Utf16le(u"hello");
    const std::string good = kxtest::Sign(u"hello");
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), key.size(), hello.data(), 10, nullptr), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), key.size(), nullptr, 10, good.c_str()), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), key.size(), hello.data(), -10, good.c_str()), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(nullptr, 0, hello.data(), 10, good.c_str()), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), 139, hello.data(), 10, good.c_str()), -1);
}

TEST(HexSignatureTest, DecodesEitherCaseAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"", true, {}},
        {"00ff", true, {0x00, 0xFF}},
        {"0aFf", true, {0x0A, 0xFF}},
        {"AbCd", true, {0xAB, 0xCD}},
        {"abc", false, {}},
        {"ag", false, {}},
        {"a ", false, {}},
        {" a", false, {}},
        {"0-", false, {}},
        {"\xEF\xBC\x90\xEF\xBC\x90", false, {}},  // full-width digits in UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<unsigned char> out;
        EXPECT_EQ(kx::DecodeHexSignature(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
}

}  // namespace
