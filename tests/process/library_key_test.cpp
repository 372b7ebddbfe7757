// A built library's own key, as kxsign finds it: embed refuses a table the
// library cannot use, set-key gives a prebuilt library the vendor's key, and
// check reads a library as the library reads itself. Each library made here
// is loaded by a host in a fresh process, on Linux and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "embed_command.h"
#include "hosts.h"
#include "keys.h"
#include "library_key.h"
#include "test_support.h"
#include "utf.h"

namespace {

using Bytes = std::vector<unsigned char>;
using kxtest::RunProgram;

const std::string kDemoPublic = KX_TEST_SOURCE_DIR "/../keys/demo-public.der";
const std::string kDemoPrivate = KX_TEST_SOURCE_DIR "/../keys/demo-private.der";
const std::string kTestPublic = KX_TEST_SOURCE_DIR "/data/vectors/test-public.der";

// "SHA256:" and the first 16 hex digits of the key file's SHA-256, as the
// messages name a key.
std::string Fingerprint(const std::string& key_file) {
    const Bytes der = kxtest::ReadBytes(key_file);
    unsigned char digest[32];
    unsigned long size = sizeof digest;
    EXPECT_EQ(hash_memory(register_hash(&sha256_desc), der.data(), der.size(), digest, &size),
              CRYPT_OK);
    std::string hex = kxtest::ToHex(Bytes(digest, digest + 8));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return "SHA256:" + hex;
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The table text of `lines` ("key=value,$value" signatures filled in by the
// test key) as a table file.
void WriteTable(const std::string& path, const std::u16string& lines) {
    kxtest::WriteBytes(path, kxtest::Utf16le(kxtest::ExpandSignatures(lines)));
}

// Where the key form starts in `bytes`, checked to be the only one.
std::size_t KeyAt(const Bytes& bytes) {
    const std::vector<std::size_t> at = kxsign::FindKeyForms(bytes);
    EXPECT_EQ(at.size(), 1u);
    return at.empty() ? 0 : at[0];
}

// A scratch folder with the libraries and tables the cases use.
struct Fixture {
    kxtest::TempDir dir;
    Fixture() {
        std::filesystem::copy_file(KX_TEST_LIBRARY, dir / "test.so");
        const auto demo = RunProgram({KX_KXSIGN, "set-key", kDemoPublic, dir / "test.so", dir / "demo.so"});
        EXPECT_EQ(demo.status, 0) << demo.err;
        // One byte of the key's DER header changed: no key form is left.
        Bytes lib = kxtest::ReadBytes(dir / "test.so");
        const std::size_t at = KeyAt(lib);
        lib[at + 1] = 0x82;
        kxtest::WriteBytes(dir / "nokey.so", lib);
        // The key twice: which one the library uses cannot be told.
        lib = kxtest::ReadBytes(dir / "test.so");
        lib.insert(lib.end(), lib.begin() + static_cast<std::ptrdiff_t>(at),
                   lib.begin() + static_cast<std::ptrdiff_t>(at + 140));
        kxtest::WriteBytes(dir / "twokeys.so", lib);

        std::filesystem::copy_file(kxtest::DataPath("tables/basic.table"), dir / "test.table");
        std::filesystem::copy_file(kxtest::DataPath("tables/unverified.table"), dir / "unverified.table");
        WriteTable(dir / "partial.table", u"a=1,$1\nb=2,$!2\nc=3,$3\n");
        kxtest::WriteText(dir / "profile.txt", "greeting=demo\nseats=5\n");
        const auto signed_demo = RunProgram({KX_KXSIGN, "table", kDemoPrivate, dir / "profile.txt",
                                             dir / "demo.table"});
        EXPECT_EQ(signed_demo.status, 0) << signed_demo.err;
    }
};

TEST(LibraryKeyTest, EmbedRefusesATableTheLibrarysKeyVerifiesNothingOf) {
    Fixture f;
    const std::string test_key = Fingerprint(kTestPublic);
    const std::string demo_key = Fingerprint(kDemoPublic);
    const struct Case {
        const char* name;
        std::string table, library;
        bool allow;
        int status;
        std::vector<std::string> said;  // in what embed prints
        std::vector<std::string> not_said;
    } cases[] = {
        {"all lines verify", "test.table", "test.so", false, 0, {"serves all 13 entries"}, {"warning"}},
        {"some lines fail: still embedded, and counted", "partial.table", "test.so", false, 0,
         {"serves 2 entries", "skips 1 lines", "kxsign check"}, {"warning"}},
        {"signed with the demo key, for a library with another", "demo.table", "test.so", false, 1,
         {"no line verifies", test_key, "demo key " + demo_key, "--allow-unverified",
          "Nothing was written"}, {}},
        {"the same, allowed", "demo.table", "test.so", true, 0, {"warning: ", test_key}, {}},
        {"nothing verifies", "unverified.table", "test.so", false, 1, {"no line verifies", test_key},
         {"demo key"}},
        {"a table for another key, into a demo-key library", "test.table", "demo.so", false, 1,
         {"no line verifies", demo_key}, {}},
        {"the demo key's table in a demo-key library: warned", "demo.table", "demo.so", false, 0,
         {"serves all 2 entries", "published demo key " + demo_key}, {}},
        {"no built-in key", "test.table", "nokey.so", false, 1,
         {"no built-in key found", "--allow-unverified"}, {}},
        {"no built-in key, allowed", "test.table", "nokey.so", true, 0, {"warning: "}, {}},
        {"two built-in keys", "test.table", "twokeys.so", false, 1, {"2 runs of bytes"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = f.dir / "out.so";
        kxtest::WriteText(out, "what was there");
        const std::vector<std::string> before = Listing(f.dir.path());
        std::vector<std::string> args = {KX_KXSIGN, "embed", f.dir / c.table, f.dir / c.library, out};
        if (c.allow) args.insert(args.begin() + 2, "--allow-unverified");
        const auto r = RunProgram(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        for (const std::string& s : c.not_said) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        EXPECT_EQ(Listing(f.dir.path()), before);
        if (c.status != 0) {
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
            EXPECT_EQ(kxtest::ReadText(out), "what was there");
            continue;
        }
        Bytes table;
        bool found = false;
        std::string error;
        ASSERT_TRUE(kxsign::ReadLibraryTable(out, kxtest::ReadBytes(out), kxsign::LibraryKind::kElf,
                                             table, found, error)) << error;
        EXPECT_TRUE(found);
        EXPECT_EQ(table, kxtest::ReadBytes(f.dir / c.table));
    }
}

// What the written file reads back as, made to differ from the table
// through the seam: no OUTPUT is kept, and nothing is left beside it.
bool ReadsBackOneByteOff(const std::string& written, kxsign::LibraryKind kind, Bytes& table,
                         std::string& reason) {
    bool found = false;
    if (!kxsign::ReadLibraryTable(written, kxtest::ReadBytes(written), kind, table, found, reason) ||
        !found) {
        ADD_FAILURE() << "the written file carries no table to change";
        return false;
    }
    table.back() ^= 1;
    return true;
}

TEST(LibraryKeyTest, EmbedKeepsNoOutputThatReadsBackDifferentFromTheTable) {
    Fixture f;
    kxsign::EmbedSeam& seam = kxsign::EmbedSeamForTests();
    const kxsign::EmbedSeam real = seam;
    const auto restore = [&] { seam = real; };
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "OUTPUT exists" : "no OUTPUT yet");
        const std::string out = f.dir / "out.so";
        std::filesystem::remove(out);
        if (exists) kxtest::WriteText(out, "what was there");
        const std::vector<std::string> before = Listing(f.dir.path());
        std::vector<std::string> notes;
        std::string error;
        seam.read_back = ReadsBackOneByteOff;
        const bool written = kxsign::EmbedTableFile(f.dir / "test.table", f.dir / "test.so", out,
                                                    false, {}, notes, error);
        restore();
        EXPECT_FALSE(written);
        EXPECT_NE(error.find("does not read back as carrying exactly the table"), std::string::npos)
            << error;
        EXPECT_EQ(Listing(f.dir.path()), before);
        if (exists) {
            EXPECT_EQ(kxtest::ReadText(out), "what was there");
        }
        // The real reader agrees with the writer.
        EXPECT_TRUE(kxsign::EmbedTableFile(f.dir / "test.table", f.dir / "test.so", out, false, {},
                                           notes, error)) << error;
    }
}

// The vendor's workflow with a prebuilt library: a key of their own, set
// into the library, a table signed with it embedded and served; the old
// key's table refused, and not served when forced in.
TEST(LibraryKeyTest, SetKeyGivesAPrebuiltLibraryTheVendorsKey) {
    kxtest::TempDir keys;
    ASSERT_EQ(RunProgram({KX_KXSIGN, "keygen", "--no-passphrase", keys / "vendor.key",
                          keys / "vendor.pub"}).status, 0);
    kxtest::WriteText(keys / "profile.txt", "greeting=vendor value\n");
    ASSERT_EQ(RunProgram({KX_KXSIGN, "table", keys / "vendor.key", keys / "profile.txt",
                          keys / "vendor.table"}).status, 0);
    const std::string vendor_key = Fingerprint(keys / "vendor.pub");
    for (kxtest::HostPlatform platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string prebuilt = dir / ("prebuilt-" + platform.library_file);
        const std::string mine = dir / ("mine-" + platform.library_file);
        std::filesystem::copy_file(platform.libraries.at("signed"), prebuilt);
        const Bytes before = kxtest::ReadBytes(prebuilt);

        auto r = RunProgram({KX_KXSIGN, "set-key", keys / "vendor.pub", prebuilt, mine});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(vendor_key), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(Fingerprint(kTestPublic)), std::string::npos) << r.err;
        // The table it carried was signed for the old key: said, not hidden.
        EXPECT_NE(r.err.find("serves nothing until you embed"), std::string::npos) << r.err;
        EXPECT_EQ(kxtest::ReadBytes(prebuilt), before) << "LIBRARY is not OUTPUT: it stays";
        const Bytes after = kxtest::ReadBytes(mine);
        ASSERT_EQ(after.size(), before.size());
        const std::size_t at = KeyAt(after);
        EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(at),
                        after.begin() + static_cast<std::ptrdiff_t>(at + 140)),
                  kxtest::ReadBytes(keys / "vendor.pub"));
        // Nothing else moved but the key (and a DLL's checksum).
        std::size_t differ = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] != before[i] && (i < at || i >= at + 140)) ++differ;
        }
        EXPECT_LE(differ, platform.wine ? 4u : 0u);

        r = RunProgram({KX_KXSIGN, "check", keys / "vendor.pub", mine});
        EXPECT_EQ(r.status, 1) << "the old table's lines are skipped";
        EXPECT_NE(r.out.find("is the library's built-in key"), std::string::npos) << r.out;

        // The old key's table: refused, and when forced in, not served.
        r = RunProgram({KX_KXSIGN, "embed", kxtest::DataPath("tables/basic.table"), mine, dir / "old.lib"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(vendor_key), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "old.lib"));
        r = RunProgram({KX_KXSIGN, "embed", "--allow-unverified", kxtest::DataPath("tables/basic.table"),
                        mine, dir / "old.lib"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The vendor's table, embedded in place: served.
        r = RunProgram({KX_KXSIGN, "embed", keys / "vendor.table", mine, mine});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("serves all 1 entries"), std::string::npos) << r.err;
        // ... and not by the library with the old key.
        r = RunProgram({KX_KXSIGN, "embed", "--allow-unverified", keys / "vendor.table", prebuilt,
                        dir / "prebuilt-vendor.lib"});
        ASSERT_EQ(r.status, 0) << r.err;

        platform.libraries["mine"] = mine;
        platform.libraries["old"] = dir / "old.lib";
        platform.libraries["prebuilt-vendor"] = dir / "prebuilt-vendor.lib";
        kxtest::TempDir run;
        EXPECT_EQ(kxtest::RunHost(platform, "mine", run, {"greeting"}),
                  std::vector<std::string>{"24 " + kxsign::HexUnits(u"vendor value", ',')});
        EXPECT_EQ(kxtest::RunHost(platform, "old", run, {"greeting"}), std::vector<std::string>{"0"});
        EXPECT_EQ(kxtest::RunHost(platform, "prebuilt-vendor", run, {"greeting"}),
                  std::vector<std::string>{"0"});

        // Set back in place: the library is the prebuilt one again.
        r = RunProgram({KX_KXSIGN, "set-key", kTestPublic, mine, mine});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(kxtest::RunHost(platform, "mine", run, {"greeting"}), std::vector<std::string>{"0"});
    }
}

TEST(LibraryKeyTest, SetKeyRefusesAFileWithoutExactlyOneKey) {
    Fixture f;
    const struct Case {
        const char* name;
        std::string key, library;
        std::string said;
    } cases[] = {
        {"not a library", kDemoPublic, f.dir / "test.table", "not a library"},
        {"no built-in key", kDemoPublic, f.dir / "nokey.so", "no built-in key found"},
        {"two built-in keys", kDemoPublic, f.dir / "twokeys.so", "2 runs of bytes"},
        {"PUBLIC is a private key", KX_TEST_SOURCE_DIR "/data/vectors/test-private.der",
         f.dir / "test.so", "not a 140-byte DER PKCS#1 RSA public key"},
        {"PUBLIC has a short modulus", KX_TEST_SOURCE_DIR "/data/keys/short-modulus.der",
         f.dir / "test.so", "short-modulus.der"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = Listing(f.dir.path());
        const auto r = RunProgram({KX_KXSIGN, "set-key", c.key, c.library, f.dir / "out.so"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(Listing(f.dir.path()), before);
    }
}

// A DLL with an Authenticode certificate table is refused by set-key as by
// embed; the checksum of one that has one is what the loader computes.
TEST(LibraryKeyTest, SetKeyOnADllRefusesASignedImageAndKeepsTheChecksum) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << "no Windows build given";
    for (const kxtest::HostPlatform& platform : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        Bytes dll = kxtest::ReadBytes(platform.libraries.at("none"));
        const std::size_t pe = dll[0x3C] | std::size_t{dll[0x3D]} << 8;
        const std::size_t opt = pe + 24;
        const bool plus = dll[opt] == 0x0B && dll[opt + 1] == 0x02;
        const std::size_t certificate = opt + (plus ? 112 : 96) + 8 * 4 + 4;
        // A non-zero checksum, so that its update shows.
        dll[opt + 64] = 1;
        kxtest::WriteBytes(dir / "plain.dll", dll);
        auto r = RunProgram({KX_KXSIGN, "set-key", kDemoPublic, dir / "plain.dll", dir / "out.dll"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = kxtest::ReadBytes(dir / "out.dll");
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < out.size(); i += 2) {
            if (i == opt + 64 || i == opt + 66) continue;
            sum += out[i] | (i + 1 < out.size() ? std::uint64_t{out[i + 1]} << 8 : 0);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        const std::uint32_t field = out[opt + 64] | std::uint32_t{out[opt + 65]} << 8 |
                                    std::uint32_t{out[opt + 66]} << 16 |
                                    std::uint32_t{out[opt + 67]} << 24;
        EXPECT_EQ(field, static_cast<std::uint32_t>(sum + out.size()));

        dll[certificate] = 0x10;  // the certificate table's size
        kxtest::WriteBytes(dir / "signed.dll", dll);
        for (const char* command : {"set-key", "embed"}) {
            SCOPED_TRACE(command);
            const std::string first = std::string(command) == "embed"
                                          ? kxtest::DataPath("tables/basic.table")
                                          : kDemoPublic;
            r = RunProgram({KX_KXSIGN, command, first, dir / "signed.dll", dir / "refused.dll"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find("Authenticode-signed"), std::string::npos) << r.err;
            EXPECT_FALSE(Exists(dir / "refused.dll"));
        }
    }
}

// A DLL built with the demo key says so in its version resource; once
// set-key gives it another key, Windows shows that its key was set after
// the build, and nothing of the demo key.
TEST(LibraryKeyTest, SetKeyOnADemoDllClearsWhatItsVersionResourceSaysOfTheDemoKey) {
    if (kxtest::WindowsPlatforms().empty()) GTEST_SKIP() << "no Windows build given";
    for (const kxtest::HostPlatform& platform : kxtest::WindowsPlatforms()) {
        SCOPED_TRACE(platform.name);
        // The build's own library, with the key the build was given.
        const std::string built = platform.tests_dir + "/../kxprofile.dll";
        const Bytes image = kxtest::ReadBytes(built);
        const Bytes demo = kxtest::ReadBytes(kDemoPublic);
        if (std::search(image.begin(), image.end(), demo.begin(), demo.end()) == image.end()) {
            GTEST_SKIP() << built << " is not built with the demo key";
        }
        kxtest::TempDir dir;
        std::filesystem::copy_file(built, dir / "demo.dll");
        const auto shown = [&](const std::string& file) {
            const auto r = RunProgram(kxtest::WithRunner(
                platform, {platform.tests_dir + "/version_probe.exe", kxtest::WinePath(file)}));
            EXPECT_EQ(r.status, 0) << r.err;
            std::string out = r.out;
            out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
            return out;
        };
        const std::string before = shown(dir / "demo.dll");
        EXPECT_NE(before.find("DEMO key"), std::string::npos) << before;
        auto r = RunProgram({KX_KXSIGN, "set-key", kTestPublic, dir / "demo.dll", dir / "own.dll"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = shown(dir / "own.dll");
        EXPECT_EQ(after.find("DEMO"), std::string::npos) << after;
        EXPECT_EQ(after.find("demonstrations"), std::string::npos) << after;
        EXPECT_NE(after.find("(key set after the build)\n"), std::string::npos) << after;
        EXPECT_NE(after.find("Comments: Built with the published demo public key, since replaced "
                             "by kxsign set-key.\n"),
                  std::string::npos)
            << after;
        // Everything else Windows shows of it is as it was.
        const auto others = [](const std::string& text) {
            std::string kept;
            std::stringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("Comments:", 0) != 0 && line.rfind("FileDescription:", 0) != 0) {
                    kept += line + "\n";
                }
            }
            return kept;
        };
        EXPECT_EQ(others(after), others(before));
    }
}

// check on a library: the key line, then the table as the library reads it
// (or what it reads without one); never a table of malformed lines.
TEST(LibraryKeyTest, CheckReportsWhatTheLibraryItselfServes) {
    Fixture f;
    // tests/data/tables/basic.table, which the "signed" libraries carry.
    const std::size_t kBasicTableBytes = 11540, kBasicTableLines = 13;
    ASSERT_EQ(kxtest::ReadBytes(kxtest::DataPath("tables/basic.table")).size(), kBasicTableBytes);
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        const struct Case {
            const char* name;
            std::string key, library;
            int status;
            std::vector<std::string> said;
        } cases[] = {
            {"its key, its table", kTestPublic, platform.libraries.at("signed"), 0,
             {"is the library's built-in key\n",
              "carries a profile table of " + std::to_string(kBasicTableBytes) + " bytes:",
              "line 1: stored as key \"greeting\"",
              std::to_string(kBasicTableLines) + " stored, 0 skipped"}},
            {"another key", kDemoPublic, platform.libraries.at("signed"), 1,
             {"is NOT the library's built-in key " + Fingerprint(kTestPublic),
              "line 1: skipped: the signature does not verify",
              "0 stored, " + std::to_string(kBasicTableLines) + " skipped"}},
            {"no table", kTestPublic, platform.libraries.at("none"), 0,
             {"is the library's built-in key\n", "carries no profile table", "kxprofile_r.data"}},
            {"a table in which nothing verifies", kTestPublic, platform.libraries.at("unverified"), 1,
             {"is the library's built-in key\n", " skipped: "}},
            {"the demo key", kDemoPublic, f.dir / "demo.so", 0,
             {"is the library's built-in key, the published demo key"}},
            {"no key", kTestPublic, f.dir / "nokey.so", 1, {"no built-in key found"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto r = RunProgram({KX_KXSIGN, "check", c.key, c.library});
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_EQ(r.out.rfind("key: ", 0), 0u) << r.out;
            EXPECT_EQ(r.out.find("malformed"), std::string::npos) << r.out;
            for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        }
    }
}

}  // namespace
