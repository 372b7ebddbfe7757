// The value signature check and the signer, against known-answer vectors
// made by an implementation that shares no code with either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "signature/signature.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::FromHex;

class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kx::RegisterCrypto(); }

    static int Verify(const std::vector<unsigned char>& message, std::u16string_view hex,
                      long length = -1) {
        const auto& key = kxtest::TestPublicKey();
        return kx::VerifyWithPublicKey(key.data(), key.size(),
                                       message.empty() ? nullptr : message.data(),
                                       length >= 0 ? length : static_cast<long>(message.size()),
                                       hex);
    }
};

std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// `hex` with the units at `positions` replaced by what `form` makes of them.
std::u16string Respell(const std::string& hex, std::vector<std::size_t> positions,
                       char16_t (*form)(char16_t)) {
    std::u16string text = U16(hex);
    if (positions.empty()) {
        for (std::size_t i = 0; i < text.size(); ++i) positions.push_back(i);
    }
    for (std::size_t i : positions) text[i] = form(text[i]);
    return text;
}

// The fullwidth forms U+FF10-FF19, U+FF21-FF26 and, for "a"-"f", U+FF41-FF46.
char16_t Fullwidth(char16_t c) { return static_cast<char16_t>(c - 0x20 + 0xFF00); }

std::u16string FromUtf16le(const std::vector<unsigned char>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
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
        EXPECT_EQ(Verify(FromHex(row.at("value_utf16le_hex")), U16(row.at("signature"))), expected);
    }
}

TEST_F(SignatureTest, SignerReproducesEveryVerifyingVector) {
    for (const auto& row : kxtest::ReadTsv(kxtest::DataPath("vectors/signatures.tsv"))) {
        if (row.at("verifies") != "yes") continue;
        SCOPED_TRACE(row.at("case"));
        std::string expected = row.at("signature");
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
    const std::size_t digit = good.find_first_of("0123456789");
    const std::size_t letter = good.find_first_of("ABCDEF");
    const std::size_t lower_letter = lower.find_first_of("abcdef");
    ASSERT_NE(digit, std::string::npos);
    ASSERT_NE(letter, std::string::npos);
    const std::string empty_signed = kxtest::SignBytes({});
    ASSERT_EQ(empty_signed.size(), 256u);

    struct Case {
        const char* name;
        std::vector<unsigned char> message;
        std::u16string hex;
        int expected;
        long length = -1;  // the message length passed, when not its size
    } cases[] = {
        {"valid", hello, U16(good), 1},
        {"lower-case digits", hello, U16(lower), 1},
        {"one nibble flipped", hello, U16(flipped), -1},
        {"254 digits", hello, U16(good.substr(0, 254)), -1},
        {"258 digits", hello, U16(good + "00"), -1},
        {"leading zero byte added", hello, U16("00" + good), -1},
        {"odd length", hello, U16(good.substr(1)), -1},
        {"empty", hello, u"", -1},
        {"non-hex digit", hello, U16(good.substr(0, 255) + "G"), -1},
        {"prefix 0x", hello, U16("0x" + good.substr(2)), -1},
        {"one code unit short", kxtest::Utf16le(u"hell"), U16(good), -1},
        {"terminator signed too", kxtest::Utf16le(std::u16string(u"hello") + u'\0'), U16(good), -1},
        {"big-endian message", {0, 'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o'}, U16(good), -1},
        {"empty message", {}, U16(good), -1},
        {"length 0 of a message, signed as the empty message", hello, U16(empty_signed), -1, 0},
        {"length 0 of a message, its own signature", hello, U16(good), -1, 0},
        // Only ASCII hex digits count: no look-alike is taken for one.
        {"fullwidth throughout", hello, Respell(good, {}, Fullwidth), -1},
        {"one fullwidth digit", hello, Respell(good, {digit}, Fullwidth), -1},
        {"one fullwidth capital letter", hello, Respell(good, {letter}, Fullwidth), -1},
        {"one fullwidth small letter", hello, Respell(lower, {lower_letter}, Fullwidth), -1},
        {"a digit with its high byte set", hello,
         Respell(good, {digit}, [](char16_t c) { return static_cast<char16_t>(c | 0x100); }), -1},
        {"a U+0000 inside", hello, U16(good.substr(0, 128)) + u'\0' + U16(good.substr(128)), -1},
        {"a U+0000 after it", hello, U16(good) + u'\0', -1},
        {"longer than any modulus", hello, U16(good + std::string(1024, '0')), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(c.message, c.hex, c.length), c.expected);
        // The library's own check, whose built-in key is the test key here.
        const long length = c.length >= 0 ? c.length : static_cast<long>(c.message.size());
        EXPECT_EQ(kx::VerifyHexSignature(c.message.empty() ? nullptr : c.message.data(), length,
                                         std::u16string_view(c.hex)),
                  c.expected);
    }
}

TEST_F(SignatureTest, NullInputsAreRefusedWithoutReachingTheCryptoLibrary) {
    const auto& key = kxtest::TestPublicKey();
    const std::vector<unsigned char> hello = kxtest::Utf16le(u"hello");
    const std::string good = kxtest::Sign(u"hello");
    const std::u16string sig = U16(good);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), key.size(), hello.data(), 10, {}), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), key.size(), nullptr, 10, sig), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), key.size(), hello.data(), -10, sig), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(nullptr, 0, hello.data(), 10, sig), -1);
    EXPECT_EQ(kx::VerifyWithPublicKey(key.data(), 139, hello.data(), 10, sig), -1);
    EXPECT_EQ(kx::VerifyHexSignature(hello.data(), 10, static_cast<const char16_t*>(nullptr)), -1);
}

TEST(HexSignatureTest, DecodesEitherCaseAndNothingElse) {
    struct Case {
        std::u16string text;
        bool ok;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {u"", true, {}},
        {u"00ff", true, {0x00, 0xFF}},
        {u"0aFf", true, {0x0A, 0xFF}},
        {u"AbCd", true, {0xAB, 0xCD}},
        {u"09afAF", true, {0x09, 0xAF, 0xAF}},
        {u"abc", false, {}},
        {u"ag", false, {}},
        {u"a ", false, {}},
        {u" a", false, {}},
        {u"0-", false, {}},
        {u"0/", false, {}},
        {u"0:", false, {}},
        {u"0@", false, {}},
        {u"0`", false, {}},
        {u"\uFF10\uFF10", false, {}},  // fullwidth digits
        {u"0\uFF21", false, {}},        // fullwidth capital A
        {u"0\uFF46", false, {}},        // fullwidth small f
        {u"0\u0130", false, {}},        // capital I with dot, which some case rules fold
        {u"\u0130\u0131", false, {}},
        {u"0\u0660", false, {}},        // Arabic-Indic digit zero
        {u"\u0141\u0130", false, {}},  // units whose low bytes are "A" and "0"
        {std::u16string(u"0\0", 2), false, {}},
        {std::u16string(1024, u'f'), true, std::vector<unsigned char>(512, 0xFF)},
        {std::u16string(1026, u'f'), false, {}},  // more than any modulus
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxsign::HexUnits(c.text, ','));
        kx::SignatureBytes out;
        EXPECT_EQ(kx::DecodeHexSignature(c.text, out), c.ok);
        EXPECT_EQ(std::vector<unsigned char>(out.bytes, out.bytes + out.size), c.bytes);
    }
}

// Long texts decode in steps of sixteen digits: every digit in either case
// at every place of those steps gives its value, and every unit that is no
// digit (among them units whose low byte is one, and those that a byte-wise
// step could saturate into one) is refused wherever it stands.
TEST(HexSignatureTest, EveryPlaceOfALongTextDecodesOrRefusesAsAlone) {
    const std::u16string digits = u"0123456789abcdefABCDEF";
    auto value = [](char16_t c) {
        return c <= u'9' ? c - u'0' : c <= u'F' ? c - u'A' + 10 : c - u'a' + 10;
    };
    std::uint32_t seed = 11;
    for (std::size_t length = 0; length <= 100; length += 2) {
        std::u16string text;
        std::vector<unsigned char> expected;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(digits[(seed >> 16) % digits.size()]);
            if (i % 2 == 1) {
                expected.push_back(static_cast<unsigned char>(value(text[i - 1]) * 16 +
                                                              value(text[i])));
            }
        }
        SCOPED_TRACE(kxsign::HexUnits(text, ','));
        kx::SignatureBytes out;
        ASSERT_TRUE(kx::DecodeHexSignature(text, out));
        EXPECT_EQ(std::vector<unsigned char>(out.bytes, out.bytes + out.size), expected);
    }
    const char16_t kNotDigits[] = {0x0000, 0x002F, 0x003A, 0x0040, 0x0047, 0x0060, 0x0067,
                                   0x00C1, 0x00E1, 0x00FF, 0x0100, 0x0130, 0x0141, 0x0161,
                                   0x7F30, 0x8030, 0xFF10, 0xFF41, 0xFFFF};
    const std::u16string base = u"0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789";
    for (const char16_t unit : kNotDigits) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            std::u16string text = base;
            text[at] = unit;
            kx::SignatureBytes out;
            EXPECT_FALSE(kx::DecodeHexSignature(text, out))
                << "unit " << static_cast<unsigned>(unit) << " at " << at;
            EXPECT_EQ(out.size, 0u);
        }
    }
}

}  // namespace
