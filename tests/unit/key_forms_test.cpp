// Finding a library's built-in key by its form, and putting another in its
// place, on images made here: the edges a real library does not show.
#include <gtest/gtest.h>

#include <algorithm>

#include "crafted_images.h"
#include "library_key.h"
#include "pe_embed.h"
#include "set_key.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes& TestKey() { return kxtest::TestPublicKey(); }

Bytes Filler(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

// `key` with byte `at` set to `value`.
Bytes Changed(Bytes key, std::size_t at, unsigned char value) {
    key[at] = value;
    return key;
}

TEST(KeyForms, FoundByTheirFormAndNothingElse) {
    ASSERT_EQ(TestKey().size(), 140u);
    const Bytes key = TestKey();
    const Bytes before = Filler(333), after = Filler(77);
    auto around = [&](const Bytes& middle) {
        Bytes b = before;
        b.insert(b.end(), middle.begin(), middle.end());
        b.insert(b.end(), after.begin(), after.end());
        return b;
    };
    Bytes two = around(key);
    two.insert(two.end(), key.begin(), key.end());
    const struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::size_t> found;
    } cases[] = {
        {"nothing", {}, {}},
        {"the key alone", key, {0}},
        {"the key among other bytes", around(key), {333}},
        {"the key as the file's last bytes", [&] { Bytes b = before; b.insert(b.end(), key.begin(), key.end()); return b; }(), {333}},
        {"one byte short", Bytes(key.begin(), key.end() - 1), {}},
        {"two keys", two, {333, 333 + 140 + 77}},
        {"modulus top bit clear", around(Changed(key, 7, 0x7F)), {}},
        {"a 1023-bit length field", around(Changed(key, 5, 0x80)), {}},
        {"sequence length one off", around(Changed(key, 2, 0x8A)), {}},
        {"no exponent tag", around(Changed(key, 135, 0x04)), {}},
        {"a 4-byte exponent field", around(Changed(key, 136, 0x04)), {}},
        {"a non-minimal exponent", around(Changed(key, 137, 0x00)), {}},
        {"a negative exponent", around(Changed(key, 137, 0x80)), {}},
        {"another minimal exponent", around(Changed(key, 137, 0x7F)), {333}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kxsign::FindKeyForms(c.bytes), c.found);
        std::size_t at = 0;
        std::string error;
        EXPECT_EQ(kxsign::FindBuiltInKey(c.bytes, "lib", at, error), c.found.size() == 1) << error;
        if (c.found.size() == 1) {
            EXPECT_EQ(at, c.found[0]);
        } else {
            EXPECT_EQ(error.rfind("lib: ", 0), 0u) << error;
        }
    }
}

TEST(KeyForms, DemoKeyAndFingerprints) {
    EXPECT_TRUE(kxsign::IsDemoKey(kxsign::DemoKey()));
    EXPECT_FALSE(kxsign::IsDemoKey(TestKey()));
    EXPECT_EQ(kxsign::FindKeyForms(kxsign::DemoKey()), std::vector<std::size_t>{0});
    const std::string fingerprint = kxsign::KeyFingerprint(TestKey());
    EXPECT_EQ(fingerprint.size(), 7u + 16u);
    EXPECT_NE(fingerprint, kxsign::KeyFingerprint(kxsign::DemoKey()));
    EXPECT_NE(fingerprint, kxsign::KeyFingerprint(Changed(TestKey(), 100, TestKey()[100] ^ 1)));
}

// A small DLL image holding the test key in its .data section, with a
// checksum, and optionally a certificate table.
Bytes DllWithKey(bool signed_image) {
    Bytes image = kxcraft::PeWithResources({});
    const std::size_t pe = image[0x3C];
    const std::size_t opt = pe + 24;
    const std::size_t data = image.size() - 0x200;  // .data's file bytes
    std::copy(TestKey().begin(), TestKey().end(), image.begin() + static_cast<std::ptrdiff_t>(data + 8));
    kxcraft::Put32(image, opt + 64, 1);
    if (signed_image) kxcraft::Put32(image, opt + 96 + 8 * 4 + 4, 16);
    return image;
}

TEST(KeyForms, SetKeyChangesTheKeyAndTheChecksumOnly) {
    const Bytes in = DllWithKey(false);
    ASSERT_TRUE(kxsign::LooksLikePe(in));
    ASSERT_EQ(kxsign::FindKeyForms(in).size(), 1u);
    Bytes out;
    std::string error;
    ASSERT_TRUE(kxsign::SetBuiltInKey(in, "a.dll", kxsign::DemoKey(), out, error)) << error;
    ASSERT_EQ(out.size(), in.size());
    const std::size_t at = kxsign::FindKeyForms(in)[0];
    EXPECT_EQ(kxsign::FindKeyForms(out), std::vector<std::size_t>{at});
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(at),
                           out.begin() + static_cast<std::ptrdiff_t>(at + 140),
                           kxsign::DemoKey().begin()));
    const std::size_t checksum = static_cast<std::size_t>(in[0x3C]) + 24 + 64;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if ((i >= at && i < at + 140) || (i >= checksum && i < checksum + 4)) continue;
        ASSERT_EQ(out[i], in[i]) << "byte " << i;
    }
    EXPECT_NE(Bytes(out.begin() + static_cast<std::ptrdiff_t>(checksum),
                    out.begin() + static_cast<std::ptrdiff_t>(checksum + 4)),
              Bytes({1, 0, 0, 0}))
        << "a non-zero checksum is recomputed";

    const struct Case {
        const char* name;
        Bytes image;
        Bytes key;
        std::string said;
    } refused[] = {
        {"Authenticode-signed", DllWithKey(true), kxsign::DemoKey(), "Authenticode-signed"},
        {"no key", kxcraft::PeWithResources({}), kxsign::DemoKey(), "no built-in key found"},
        {"not a library", TestKey(), kxsign::DemoKey(), "not a library"},
        {"a new key of another form", in, Changed(kxsign::DemoKey(), 7, 0x01), "the new key"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(kxsign::SetBuiltInKey(c.image, "a.dll", c.key, out, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
