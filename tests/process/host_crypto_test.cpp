// A host that uses the system's shared LibTomCrypt with GMP as its math
// provider keeps its own crypto intact across the library's first query,
// and the library answers as it would in any other host.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::RunProgram;

std::string Answer(int result, std::u16string_view text) {
    return std::to_string(result) + " " + kxsign::HexUnits(text, ',');
}

TEST(HostCryptoTest, HostsOwnLibTomCryptIsUntouchedByTheLibrary) {
    // The host's state before and after: its math provider, what it
    // registered, and its signatures by a key made before and one made now.
    const std::string intact =
        "math=GNU MP hashes=sha256 prngs=sprng own-key=1/0 fresh-key=1/0";
    struct Case {
        const char* name;
        std::string library;
        const char* mode;
        bool fallback_file;  // a signed kxprofile_r.data beside the host
        std::string key;
        std::string answer;
    } cases[] = {
        {"table, loaded local", KX_TABLED_LIBRARY, "local", false, "greeting",
         Answer(10, u"hello")},
        {"table, loaded global", KX_TABLED_LIBRARY, "global", false, "greeting",
         Answer(10, u"hello")},
        {"table, a key it lacks", KX_TABLED_LIBRARY, "global", false, "missing", "0"},
        {"fallback file, loaded global", KX_TEST_LIBRARY, "global", true, "k",
         Answer(10, u"hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        const std::string host = dir / "crypto_host";
        std::filesystem::copy_file(KX_CRYPTO_HOST, host);
        if (c.fallback_file) {
            kxtest::WriteText(dir / "kxprofile_r.data",
                              kxsign::Utf16ToUtf8(kxtest::ExpandSignaturesUtf8(
                                  "[kxprofile_r]\nk=hello,$hello\n")));
        }
        const auto r = RunProgram({host, c.library, c.mode, c.key}, "", {}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_EQ(r.out, "before: " + intact + "\nquery: " + c.answer + "\nafter: " + intact + "\n");
    }
}

}  // namespace
