// kxsign as its users run it: exit statuses, messages, files it writes and
// refuses to write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "output_file.h"
#include "hosts.h"
#include "test_support.h"
#include "utf.h"

namespace {

using kxtest::RunProgram;

const std::string kKxsign = KX_KXSIGN;

std::string TestKey(const char* name) { return kxtest::DataPath(std::string("vectors/") + name); }

std::string VectorSignature(const std::string& name) {
    for (const auto& row : kxtest::ReadTsv(kxtest::DataPath("vectors/signatures.tsv"))) {
        if (row.at("case") == name) return row.at("signature");
    }
    return "";
}

TEST(KxsignTest, SignMatchesTheKnownAnswersWithEitherKeyFormat) {
    const std::string expected = "hello," + VectorSignature("ascii") + "\n";
    for (const char* key : {"test-private.der", "test-private.pem"}) {
        SCOPED_TRACE(key);
        const auto r = RunProgram({kKxsign, "sign", TestKey(key), "hello"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    const auto piped = RunProgram({kKxsign, "sign", TestKey("test-private.der")}, "hello\r\nhello\n");
    EXPECT_EQ(piped.out, expected + expected);
}

TEST(KxsignTest, KeygenMakesAUsablePairAndNeverReplacesAFile) {
    kxtest::TempDir dir;
    const std::string priv = dir / "new.key", pub = dir / "new.pub";
    ASSERT_EQ(RunProgram({kKxsign, "keygen", "--no-passphrase", priv, pub}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(kxtest::ReadBytes(pub).size(), 140u);

    // Unencrypted: the PKCS#1 DER form, for unattended use.
    EXPECT_EQ(kxtest::ReadBytes(priv).at(0), 0x30);
    const auto again = RunProgram({kKxsign, "keygen", "--no-passphrase", priv, dir / "other.pub"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(priv + ": already exists"), std::string::npos) << again.err;
    EXPECT_FALSE(std::ifstream(dir / "other.pub").good());

    // What the new private key signs, the new public key accepts, and the
    // test key does not.
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", priv, dir / "in.txt", dir / "t.bin"}).status, 0);
    EXPECT_EQ(RunProgram({kKxsign, "check", pub, dir / "t.bin"}).status, 0);
    const auto other = RunProgram({kKxsign, "check", TestKey("test-public.der"), dir / "t.bin"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("line 1: skipped: the signature does not verify"), std::string::npos);
}

TEST(KxsignTest, FailuresSayWhatAndExitNonzero) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "bad.txt", "ok=1\nk=v,w\n");
    kxtest::WriteText(dir / "junk.so", "not a library");
    kxtest::WriteText(dir / "table.bin", "t");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "usage: kxsign COMMAND"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"sign"}, "usage: kxsign sign [--passphrase-file FILE] [--threads N] PRIVATE [VALUE...]"},
        {{"sign", "--passphrase-file"}, "usage: kxsign sign"},
        {{"keygen", "--no-passphrase", "--passphrase-file", dir / "bad.txt", dir / "a", dir / "b"},
         "usage: kxsign keygen"},
        {{"table", "--no-passphrase", TestKey("test-private.der"), dir / "bad.txt", dir / "out.bin"},
         "usage: kxsign table"},
        {{"sign", dir / "missing.key", "v"}, dir / "missing.key" + ": cannot open"},
        {{"sign", TestKey("test-public.der"), "v"}, "holds a public key; signing needs the private key"},
        {{"sign", TestKey("test-private.der"), ""}, "cannot sign an empty value"},
        {{"table", TestKey("test-private.der"), dir / "bad.txt", dir / "out.bin"},
         dir / "bad.txt" + ": line 2: value holds \",\""},
        {{"embed", dir / "table.bin", dir / "junk.so", dir / "out.so"}, dir / "junk.so" + ": "},
        {{"check", TestKey("test-private.der"), dir / "table.bin"}, "not a 140-byte DER"},
        {{"set-key", TestKey("test-public.der"), dir / "junk.so"}, "usage: kxsign set-key"},
        {{"embed", "--allow-unverified"}, "usage: kxsign embed"},
        {{"check", "--allow-unverified", TestKey("test-public.der"), dir / "table.bin"},
         "usage: kxsign check"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), kKxsign);
        SCOPED_TRACE(c.message);
        const auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(std::ifstream(dir / "out.bin").good());
    EXPECT_FALSE(std::ifstream(dir / "out.so").good());
}

// --- Private keys at rest ---

const std::string kPassphrase = "correct horse";

mode_t ModeOf(const std::string& path);

kxtest::RunResult Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

kxtest::RunResult OnTerminal(const std::vector<std::string>& answers,
                             const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", KX_TEST_SOURCE_DIR "/support/run_on_pty.py"};
    for (const std::string& a : answers) {
        if (a == "--interrupt") {
            argv.push_back(a);
        } else if (a.rfind("--suspend=", 0) == 0) {
            argv.insert(argv.end(), {"--suspend", a.substr(10)});
        } else {
            argv.insert(argv.end(), {"--answer", a});
        }
    }
    argv.insert(argv.end(), {"--", kKxsign});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// The DER of a PEM file, as openssl sees it.
std::string Asn1(const std::string& pem) { return Openssl({"asn1parse", "-in", pem}).out; }

TEST(KxsignKeys, KeygenEncryptsTheKeySoThatOpensslReadsItWithThePassphrase) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "pass", kPassphrase + "\n");
    kxtest::WriteText(dir / "wrong", "correct horsf\n");
    const auto made = RunProgram({kKxsign, "keygen", "--passphrase-file", dir / "pass", dir / "k", dir / "k.pub"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ModeOf(dir / "k"), 0600u);
    EXPECT_EQ(kxtest::ReadText(dir / "k").rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);

    const std::string asn1 = Asn1(dir / "k");
    for (const char* part : {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc"}) {
        EXPECT_NE(asn1.find(part), std::string::npos) << part << "\n" << asn1;
    }
    // The iteration count: the INTEGER after the 16-byte salt.
    const std::size_t count_at = asn1.find("prim: INTEGER           :");
    ASSERT_NE(count_at, std::string::npos) << asn1;
    const std::string hex = asn1.substr(count_at + 25, asn1.find('\n', count_at) - count_at - 25);
    EXPECT_GE(std::stoul(hex, nullptr, 16), 600000u) << hex;

    EXPECT_EQ(Openssl({"pkey", "-in", dir / "k", "-passin", "file:" + dir / "pass", "-noout"}).status, 0);
    EXPECT_NE(Openssl({"pkey", "-in", dir / "k", "-passin", "file:" + dir / "wrong", "-noout"}).status, 0);
    // OpenSSL's public half is the one kxsign wrote.
    ASSERT_EQ(Openssl({"rsa", "-in", dir / "k", "-passin", "file:" + dir / "pass", "-RSAPublicKey_out",
                       "-outform", "DER", "-out", dir / "openssl.pub"}).status, 0);
    EXPECT_EQ(kxtest::ReadBytes(dir / "openssl.pub"), kxtest::ReadBytes(dir / "k.pub"));

    // What the encrypted key signs, the public key accepts.
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", "--passphrase-file", dir / "pass", dir / "k", dir / "in.txt",
                          dir / "t.bin"}).status, 0);
    EXPECT_EQ(RunProgram({kKxsign, "check", dir / "k.pub", dir / "t.bin"}).status, 0);
    // Two keys from one passphrase differ in salt and IV.
    ASSERT_EQ(RunProgram({kKxsign, "keygen", "--passphrase-file", dir / "pass", dir / "k2", dir / "k2.pub"}).status, 0);
    EXPECT_NE(Asn1(dir / "k2"), asn1);
}

// Keys as OpenSSL writes them, made here from the test key, whose signature
// of "hello" is a known answer.
TEST(KxsignKeys, ReadsKeysOpensslEncryptsAndNamesWhyOthersFail) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "pass", kPassphrase + "\n");
    kxtest::WriteText(dir / "pass-crlf", kPassphrase + "\r\nignored\n");
    kxtest::WriteText(dir / "wrong", "Correct horse\n");
    kxtest::WriteText(dir / "empty", "\n");
    const std::string pem = TestKey("test-private.pem");
    const std::string out_pass = "pass:" + kPassphrase;
    const std::string hello = "hello," + VectorSignature("ascii") + "\n";
    // EncryptedPrivateKeyInfo written by openssl asn1parse, asking for
    // `iterations` (never derived: the count is refused first).
    auto asking_for = [&](const std::string& iterations) {
        const std::string conf = dir / ("iterations-" + iterations + ".cnf");
        kxtest::WriteText(conf,
            "asn1=SEQUENCE:info\n[info]\nalgorithm=SEQUENCE:algorithm\n"
            "data=FORMAT:HEX,OCTETSTRING:" + std::string(64, 'A') + "\n"
            "[algorithm]\nscheme=OID:PBES2\nparameters=SEQUENCE:pbes2\n"
            "[pbes2]\nkdf=SEQUENCE:kdf\ncipher=SEQUENCE:cipher\n"
            "[kdf]\noid=OID:PBKDF2\nparameters=SEQUENCE:pbkdf2\n"
            "[pbkdf2]\nsalt=FORMAT:HEX,OCTETSTRING:0001020304050607\n"
            "iterations=INTEGER:" + iterations + "\nprf=SEQUENCE:prf\n"
            "[prf]\noid=OID:hmacWithSHA256\nnull=NULL\n"
            "[cipher]\noid=OID:aes-256-cbc\niv=FORMAT:HEX,OCTETSTRING:" + std::string(32, '0') + "\n");
        return std::vector<std::string>{"asn1parse", "-genconf", conf, "-noout"};
    };
    const std::vector<std::string> der_aes256 = {"pkcs8", "-topk8", "-v2", "aes-256-cbc",
                                                 "-outform", "DER", "-passout", out_pass};
    const struct {
        const char* name;
        std::vector<std::string> make;  // openssl arguments writing dir/key
        const char* passphrase_file;    // nullptr: none given
        std::string out;                // what sign prints, or
        const char* error;              // the one line it fails with
        std::size_t cut = 0;            // bytes then cut off the key file's end
    } cases[] = {
        {"PBES2 AES-256-CBC, HMAC-SHA-256", {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", out_pass}, "pass", hello, nullptr},
        {"PBES2 AES-128-CBC, HMAC-SHA-1", {"pkcs8", "-topk8", "-v2", "aes-128-cbc", "-v2prf", "hmacWithSHA1", "-passout", out_pass},
         "pass", hello, nullptr},
        {"PBES2 in DER", {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-outform", "DER", "-passout", out_pass}, "pass", hello, nullptr},
        {"passphrase file with CRLF", {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", out_pass}, "pass-crlf", hello, nullptr},
        {"unencrypted PKCS#8", {"pkcs8", "-topk8", "-nocrypt"}, nullptr, hello, nullptr},
        {"wrong passphrase", {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", out_pass}, "wrong", "", "key: wrong passphrase"},
        {"empty passphrase", {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", out_pass}, "empty", "", "empty"},
        {"no terminal, no passphrase file", {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", out_pass}, nullptr, "",
         "key: the key is encrypted: no terminal"},
        {"legacy encrypted PEM", {"rsa", "-aes256", "-traditional", "-passout", out_pass}, "pass", "",
         "key: the key is encrypted in the legacy PEM form"},
        {"PKCS#12 scheme", {"pkcs8", "-topk8", "-v1", "PBE-SHA1-3DES", "-passout", out_pass}, "pass", "",
         "key: an encrypted key in an older scheme"},
        {"scrypt", {"pkcs8", "-topk8", "-scrypt", "-passout", out_pass}, "pass", "",
         "key: an encrypted key whose passphrase is not derived with PBKDF2"},
        // Its lengths then claim more than the file holds.
        {"cut short by 1 byte", der_aes256, "pass", "", "key: a malformed encrypted key\n", 1},
        {"cut short by 2 bytes", der_aes256, "pass", "", "key: a malformed encrypted key\n", 2},
        {"cut short by 3 bytes", der_aes256, "pass", "", "key: a malformed encrypted key\n", 3},
        {"cut short by 4 bytes", der_aes256, "pass", "", "key: a malformed encrypted key\n", 4},
        {"10,000,001 iterations", asking_for("10000001"), "pass", "",
         "key: an encrypted key asking for 10000001 PBKDF2 iterations, more than the 10000000"},
        {"2^40 iterations", asking_for("1099511627776"), "pass", "",
         "key: an encrypted key asking for 1099511627776 PBKDF2 iterations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = dir / "key";
        std::remove(key.c_str());
        std::vector<std::string> make = c.make;
        if (make[0] != "asn1parse") make.insert(make.end(), {"-in", pem});
        make.insert(make.end(), {"-out", key});
        ASSERT_EQ(Openssl(make).status, 0) << Openssl(make).err;
        if (c.cut > 0) {
            std::vector<unsigned char> bytes = kxtest::ReadBytes(key);
            bytes.resize(bytes.size() - c.cut);
            kxtest::WriteBytes(key, bytes);
        }
        std::vector<std::string> argv = {kKxsign, "sign"};
        if (c.passphrase_file != nullptr) argv.insert(argv.end(), {"--passphrase-file", dir / c.passphrase_file});
        argv.insert(argv.end(), {key, "hello"});
        const auto r = RunProgram(argv);
        EXPECT_EQ(r.out, c.out);
        if (c.error == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(KxsignKeys, ReadsAKeyOpensslGenpkeyEncrypted) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "pass", kPassphrase + "\n");
    ASSERT_EQ(Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-aes-256-cbc",
                       "-pass", "file:" + dir / "pass", "-out", dir / "k"}).status, 0);
    ASSERT_EQ(Openssl({"rsa", "-in", dir / "k", "-passin", "file:" + dir / "pass", "-RSAPublicKey_out",
                       "-outform", "DER", "-out", dir / "k.pub"}).status, 0);
    kxtest::WriteText(dir / "in.txt", "greeting=hello\n");
    const auto r = RunProgram({kKxsign, "ini", "--passphrase-file", dir / "pass", dir / "k", dir / "in.txt",
                               dir / "kxprofile_r.data"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto check = RunProgram({kKxsign, "check", dir / "k.pub", dir / "kxprofile_r.data"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// The prompts, through a pseudo-terminal: asked twice for a new key, once to
// use it, never echoed.
TEST(KxsignKeys, AsksForThePassphraseOnTheTerminalWithoutEcho) {
    kxtest::TempDir dir;
    const std::string secret = "tty passphrase 42";
    const auto made = OnTerminal({secret, secret}, {"keygen", dir / "k", dir / "k.pub"});
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(made.out.find("Passphrase for the new key " + dir / "k" + ": "), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("The same passphrase again: "), std::string::npos) << made.out;
    EXPECT_EQ(made.out.find("passphrase 42"), std::string::npos) << made.out;
    kxtest::WriteText(dir / "pass", secret + "\n");
    EXPECT_EQ(Openssl({"pkey", "-in", dir / "k", "-passin", "file:" + dir / "pass", "-noout"}).status, 0);

    const auto signed_with_file = RunProgram({kKxsign, "sign", "--passphrase-file", dir / "pass", dir / "k", "hello"});
    ASSERT_EQ(signed_with_file.status, 0) << signed_with_file.err;
    const auto used = OnTerminal({secret}, {"sign", dir / "k", "hello"});
    EXPECT_EQ(used.status, 0) << used.out;
    EXPECT_NE(used.out.find("Passphrase for " + dir / "k" + ": "), std::string::npos) << used.out;
    EXPECT_EQ(used.out.find("passphrase 42"), std::string::npos) << used.out;
    // A terminal turns "\n" into "\r\n".
    std::string expected = signed_with_file.out;
    expected.insert(expected.size() - 1, "\r");
    EXPECT_NE(used.out.find(expected), std::string::npos) << used.out;

    const auto wrong = OnTerminal({"not it"}, {"sign", dir / "k", "hello"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("wrong passphrase"), std::string::npos) << wrong.out;

    const struct {
        const char* name;
        std::vector<std::string> answers;
        const char* error;
    } refusals[] = {
        {"different", {"one", "two"}, "the two passphrases differ"},
        // The second the first and more: a comparison of the first's length
        // alone would take them as the same.
        {"the second longer", {"correct horse", "correct horse battery"}, "the two passphrases differ"},
        {"the first longer", {"correct horse battery", "correct horse"}, "the two passphrases differ"},
        {"empty", {"", ""}, "an empty passphrase protects nothing"},
        {"too long", {std::string(1500, 'x')}, "the passphrase is longer than 1023 bytes"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto r = OnTerminal(c.answers, {"keygen", dir / "n", dir / "n.pub"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "n"));
        EXPECT_FALSE(std::filesystem::exists(dir / "n.pub"));
    }
    // Ctrl-C at the prompt ends kxsign, and the terminal echoes again.
    EXPECT_NE(made.out.find("[echo on]"), std::string::npos) << made.out;
    const auto interrupted = OnTerminal({"--interrupt"}, {"sign", dir / "k", "hello"});
    EXPECT_EQ(interrupted.status, 128 + SIGINT) << interrupted.out;
    EXPECT_NE(interrupted.out.find("[echo on]"), std::string::npos) << interrupted.out;
    EXPECT_EQ(interrupted.out.find("hello,"), std::string::npos) << interrupted.out;

    // Ctrl-Z halfway and fg: the terminal echoes while kxsign is stopped, and
    // not once it reads again; what was typed before the stop is kept.
    const std::string whole = "zq7 wombat 9x";
    kxtest::WriteText(dir / "whole", whole + "\n");
    ASSERT_EQ(RunProgram({kKxsign, "keygen", "--passphrase-file", dir / "whole", dir / "z", dir / "z.pub"}).status, 0);
    const auto z_signed = RunProgram({kKxsign, "sign", "--passphrase-file", dir / "whole", dir / "z", "hello"});
    ASSERT_EQ(z_signed.status, 0) << z_signed.err;
    std::string z_expected = z_signed.out;
    z_expected.insert(z_expected.size() - 1, "\r");
    const struct {
        const char* name;
        std::vector<std::string> answers;
        std::vector<std::string> args;
    } suspended[] = {
        {"sign", {"--suspend=zq7 wom", "bat 9x"}, {"sign", dir / "z", "hello"}},
        {"stopped twice", {"--suspend=zq7 ", "--suspend=wombat", " 9x"}, {"sign", dir / "z", "hello"}},
        {"erased before the stop", {"--suspend=zq7 wom\x7f\x7fom", "bat 9x"}, {"sign", dir / "z", "hello"}},
        {"keygen", {"--suspend=zq7 wom", "bat 9x", "--suspend=zq7 wombat", " 9x"},
         {"keygen", dir / "s", dir / "s.pub"}},
    };
    for (const auto& c : suspended) {
        SCOPED_TRACE(c.name);
        const auto r = OnTerminal(c.answers, c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        for (const char* piece : {"zq7", "wom", "bat 9"}) EXPECT_EQ(r.out.find(piece), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("[stopped: echo off]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("[stopped: echo on]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("[echo on]"), std::string::npos) << r.out;
        if (c.args[0] == "sign") {
            EXPECT_NE(r.out.find(z_expected), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(Openssl({"pkey", "-in", dir / "s", "-passin", "file:" + dir / "whole", "-noout"}).status, 0);

    // Without a terminal keygen says how to go on instead of asking.
    const auto no_tty = RunProgram({kKxsign, "keygen", dir / "n", dir / "n.pub"});
    EXPECT_EQ(no_tty.status, 1);
    EXPECT_NE(no_tty.err.find("--passphrase-file"), std::string::npos) << no_tty.err;
    EXPECT_NE(no_tty.err.find("--no-passphrase"), std::string::npos) << no_tty.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "n"));
}

// --- Signing on every core ---

TEST(KxsignThreads, EveryThreadCountWritesWhatOneThreadWrites) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    std::string input, values;
    for (int i = 0; i < 301; ++i) {
        input += "key" + std::to_string(i) + "=value " + std::to_string(i * 7919 % 1000) + "\n";
        values += "value " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    }
    kxtest::WriteText(dir / "in.txt", input);
    for (const char* command : {"table", "ini"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(RunProgram({kKxsign, command, "--threads", "1", key, dir / "in.txt", dir / "one"}).status, 0);
        const auto one = kxtest::ReadBytes(dir / "one");
        for (const std::vector<std::string>& threads : std::vector<std::vector<std::string>>{
                 {}, {"--threads", "2"}, {"--threads", "7"}, {"--threads", "64"}}) {
            std::vector<std::string> argv = {kKxsign, command};
            argv.insert(argv.end(), threads.begin(), threads.end());
            argv.insert(argv.end(), {key, dir / "in.txt", dir / "many"});
            ASSERT_EQ(RunProgram(argv).status, 0);
            EXPECT_EQ(kxtest::ReadBytes(dir / "many"), one) << argv.size();
        }
    }
    EXPECT_EQ(RunProgram({kKxsign, "check", TestKey("test-public.der"), dir / "many"}).status, 0);

    // Values piped to sign: the same lines in the same order; a bad line
    // stops it after the lines before it, as with one thread.
    const auto one = RunProgram({kKxsign, "sign", "--threads", "1", key}, values);
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 301);
    EXPECT_EQ(one.out.rfind("value 0," + std::string(), 0), 0u);
    EXPECT_EQ(RunProgram({kKxsign, "sign", key}, values).out, one.out);
    const std::string cut = values.substr(0, values.find("value 200"));
    const auto stopped = RunProgram({kKxsign, "sign", key}, cut + "\nvalue 201\n");
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, one.out.substr(0, one.out.find("value 200,")));
    EXPECT_NE(stopped.err.find("cannot sign an empty value"), std::string::npos) << stopped.err;

    for (const char* bad : {"0", "-1", "x", "", "2x"}) {
        EXPECT_EQ(RunProgram({kKxsign, "table", "--threads", bad, key, dir / "in.txt", dir / "x"}).status, 1) << bad;
    }
}

// check writes the same report, with the same status, at any thread count,
// for tables and fallback files alike; with standard error not a terminal
// it shows no progress.
TEST(KxsignThreads, CheckReportsWhatOneThreadReports) {
    kxtest::TempDir dir;
    const std::string pub = TestKey("test-public.der");
    kxtest::WriteBytes(dir / "cr-only.bin", kxtest::Utf16le(kxtest::ExpandSignaturesUtf8(
                                                   kxtest::ReadText(kxtest::DataPath("check/cr-only.txt")))));
    kxtest::WriteText(dir / "kxprofile_r.data",
                      kxsign::Utf16ToUtf8(kxtest::ExpandSignaturesUtf8(kxtest::ReadText(kxtest::DataPath("check/fallback.txt")))));
    // (every-line.txt starts with U+FEFF, which check reads as a fallback
    // file's byte-order mark.)
    struct Case {
        std::string file, expected;
    } cases[] = {
        {dir / "cr-only.bin", kxtest::ReadText(kxtest::DataPath("check/cr-only.expected"))},
        {dir / "kxprofile_r.data", kxtest::ReadText(kxtest::DataPath("check/fallback.expected"))},
    };
    // Without the long entry the fixture's test adds.
    cases[1].expected.erase(cases[1].expected.find("line 18: key \"long\""));
    cases[1].expected += "2 served, 14 skipped\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const std::vector<std::string>& threads : std::vector<std::vector<std::string>>{
                 {}, {"--threads", "1"}, {"--threads", "2"}, {"--threads", "7"}, {"--threads", "64"}}) {
            std::vector<std::string> argv = {kKxsign, "check", "--code-page", "65001"};
            argv.insert(argv.end(), threads.begin(), threads.end());
            argv.insert(argv.end(), {pub, c.file});
            const auto r = RunProgram(argv);
            EXPECT_EQ(r.status, 1) << argv.size();
            EXPECT_EQ(r.out, c.expected) << argv.size();
            EXPECT_EQ(r.err, "") << argv.size();
        }
    }
    for (const char* bad : {"0", "-1", "x", "", "2x"}) {
        EXPECT_EQ(RunProgram({kKxsign, "check", "--threads", bad, pub, dir / "cr-only.bin"}).status, 1) << bad;
    }
}

// --code-page takes the code pages the platform converts and refuses any
// other in one line; given twice or without a number it is a usage error.
TEST(KxsignTest, CheckTakesTheCodePagesItCanRead) {
    kxtest::TempDir dir;
    const std::string pub = TestKey("test-public.der");
    kxtest::WriteText(dir / "kxprofile_r.data",
                      "[kxprofile_r]\nk=caf\xE9," + kxtest::Sign(u"caf\u00E9") + "\n");
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string out_starts, err;
    } cases[] = {
        {{"--code-page", "1252"}, 0, "no byte-order mark: read in code page 1252, as asked\n", ""},
        {{"--code-page", "20127"}, 1, "no byte-order mark: read in code page 20127 (US-ASCII)", ""},
        // 1250 has é where 1252 has it.
        {{"--code-page", "1250"}, 0, "no byte-order mark: read in code page 1250, as asked\n", ""},
        {{"--code-page", "65001", "--threads", "2"}, 1,
         "no byte-order mark: read in code page 65001 (UTF-8), as asked\n", ""},
        {{"--code-page", "1200"}, 1, "",
         "kxsign: --code-page 1200: not a code page kxsign can read here; give one of 1252, "
         "1251, 932, 936, 65001 (UTF-8) or 20127 (US-ASCII, the C locale)\n"},
        {{"--code-page", "x"}, 1, "", "kxsign: --code-page x: not a code page"},
        {{"--code-page", "0"}, 1, "", "kxsign: --code-page 0: not a code page"},
        {{"--code-page", "1252x"}, 1, "", "kxsign: --code-page 1252x: not a code page"},
        {{"--code-page", "-1252"}, 1, "", "kxsign: --code-page -1252: not a code page"},
        {{"--code-page", "4294968548"}, 1, "", "kxsign: --code-page 4294968548: not a code page"},
        {{"--code-page", ""}, 1, "", "usage: kxsign check"},
        {{"--code-page", "1252", "--code-page", "932"}, 1, "", "usage: kxsign check"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kKxsign, "check"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {pub, dir / "kxprofile_r.data"});
        const auto r = RunProgram(argv, "", {{"LC_ALL", "C.UTF-8"}});
        SCOPED_TRACE(c.options.back());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
    // --code-page without a number at the end.
    EXPECT_EQ(RunProgram({kKxsign, "check", pub, dir / "kxprofile_r.data", "--code-page"}).status, 1);
    EXPECT_NE(RunProgram({kKxsign, "check", "--help"}).out.find("--code-page N"), std::string::npos);
    // Other commands have no such option.
    EXPECT_EQ(RunProgram({kKxsign, "sign", "--code-page", "1252", TestKey("test-private.der"), "v"}).status, 1);
}

// Progress goes to a terminal only, and only for work past about a second.
TEST(KxsignThreads, ShowsProgressOnATerminalOnly) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    std::string input;
    for (int i = 0; i < 3000; ++i) input += "k" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    kxtest::WriteText(dir / "in.txt", input);
    const auto piped = RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "a"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "kxsign: wrote 3000 signed entries to " + dir / "a" + "\n");
    const auto start = std::chrono::steady_clock::now();
    const auto shown = OnTerminal({}, {"table", "--threads", "1", key, dir / "in.txt", dir / "b"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(kxtest::ReadBytes(dir / "a"), kxtest::ReadBytes(dir / "b"));
    // Whether the work outlasted the second depends on the machine: only
    // then is there progress to see.
    if (seconds > 1.5) {
        EXPECT_NE(shown.out.find("\rkxsign: signed 3000 of 3000 lines ("), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(" a second)"), std::string::npos) << shown.out;
    }
    EXPECT_NE(shown.out.find("kxsign: wrote 3000 signed entries"), std::string::npos) << shown.out;
    // Short work shows none, even on a terminal.
    kxtest::WriteText(dir / "short.txt", "k=v\n");
    const auto quick = OnTerminal({}, {"table", key, dir / "short.txt", dir / "c"});
    EXPECT_EQ(quick.out.find("signed 1 of"), std::string::npos) << quick.out;
}

// check's progress, like signing's: on a terminal only, past about a second.
// A fallback file is read afresh for every key, as the library reads it, so
// a few hundred keys on one thread take about that long.
TEST(KxsignThreads, CheckShowsProgressOnATerminalOnly) {
    kxtest::TempDir dir;
    std::string input;
    for (int i = 0; i < 400; ++i) input += "k" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    kxtest::WriteText(dir / "in.txt", input);
    ASSERT_EQ(RunProgram({kKxsign, "ini", TestKey("test-private.der"), dir / "in.txt",
                          dir / "kxprofile_r.data"}).status, 0);
    const std::string pub = TestKey("test-public.der");
    const auto piped = RunProgram({kKxsign, "check", pub, dir / "kxprofile_r.data"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    const auto start = std::chrono::steady_clock::now();
    const auto shown = OnTerminal({}, {"check", "--threads", "1", pub, dir / "kxprofile_r.data"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(shown.status, 0) << shown.out;
    if (seconds > 1.5) {
        EXPECT_NE(shown.out.find("\rkxsign: checked 400 of 400 keys ("), std::string::npos) << shown.out;
    }
    // The report itself is unchanged (a terminal ends lines with CRLF).
    std::string report = piped.out;
    for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; at += 2) report.insert(at, "\r");
    EXPECT_NE(shown.out.find(report.substr(0, 200)), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("400 served, 0 skipped\r\n"), std::string::npos) << shown.out;
    // A short check shows none, even on a terminal.
    kxtest::WriteText(dir / "short.txt", "k=v\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", TestKey("test-private.der"), dir / "short.txt", dir / "t.bin"}).status, 0);
    const auto table = OnTerminal({}, {"check", pub, dir / "t.bin"});
    EXPECT_EQ(table.out.find("checked"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("1 stored, 0 skipped"), std::string::npos) << table.out;
}

TEST(KxsignTest, EveryCommandHasHelp) {
    for (const char* command : {"keygen", "sign", "table", "embed", "set-key", "check"}) {
        SCOPED_TRACE(command);
        const auto r = RunProgram({kKxsign, command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: kxsign ") + command, 0), 0u) << r.out;
    }
    EXPECT_EQ(RunProgram({kKxsign, "--help"}).status, 0);
}

TEST(KxsignTest, EmbedReplacesTheTableInPlace) {
    kxtest::TempDir dir;
    const std::string lib = dir / "libkxprofile.so";
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "one.txt", "k=first\n");
    kxtest::WriteText(dir / "two.txt", "k=second\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "one.txt", dir / "one.bin"}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "two.txt", dir / "two.bin"}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "one.bin", KX_TEST_LIBRARY, lib}).status, 0);
    const auto size_once = kxtest::ReadBytes(lib).size();
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "two.bin", lib, lib}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "one.bin", lib, lib}).status, 0);
    EXPECT_EQ(kxtest::ReadBytes(lib).size(), size_once);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "two.bin", lib, lib}).status, 0);
    const auto r = RunProgram({kxtest::BinPath("profile_host"), lib, "k"});
    EXPECT_EQ(r.out, "12 0073,0065,0063,006F,006E,0064\n") << r.err;
}

// --- OUTPUT files: modes, links, temporary files, failures ---

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs kxsign through the shell, after `setup` (umask, ulimit, trap).
kxtest::RunResult Shell(const std::string& setup, const std::vector<std::string>& args) {
    std::string command = setup + "; exec \"$0\" \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", command, kKxsign};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

TEST(KxsignOutput, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "t.bin"}).status, 0);
    const struct {
        const char* umask;
        const char* command;
        bool exists;
        mode_t before;
        mode_t expected;
    } cases[] = {
        {"077", "table", false, 0, 0600},
        {"077", "ini", false, 0, 0600},
        {"077", "embed", false, 0, 0700},
        {"022", "table", false, 0, 0644},
        {"022", "embed", false, 0, 0755},
        {"027", "embed", false, 0, 0750},
        {"022", "embed", true, 0700, 0700},
        {"077", "embed", true, 0755, 0755},
        {"022", "table", true, 0640, 0640},
        {"000", "ini", true, 0600, 0600},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " umask " + c.umask + (c.exists ? " replacing" : " new"));
        const std::string out = dir / ("out" + std::to_string(++n));
        const bool embed = std::string(c.command) == "embed";
        if (c.exists) {
            if (embed) {
                std::filesystem::copy_file(KX_TEST_LIBRARY, out);
            } else {
                kxtest::WriteText(out, "old");
            }
            ASSERT_EQ(chmod(out.c_str(), c.before), 0);
        }
        // In place for a library that exists, as users run it.
        const std::vector<std::string> args =
            embed ? std::vector<std::string>{"embed", dir / "t.bin", c.exists ? out : KX_TEST_LIBRARY, out}
                  : std::vector<std::string>{c.command, key, dir / "in.txt", out};
        const auto r = Shell(std::string("umask ") + c.umask, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ModeOf(out), c.expected);
    }
}

// An in-place embed into a library another user owns (possible for root
// only) keeps its owner, group and mode.
TEST(KxsignOutput, AReplacedFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "t.bin"}).status, 0);
    const std::string lib = dir / "lib.so";
    std::filesystem::copy_file(KX_TEST_LIBRARY, lib);
    ASSERT_EQ(chown(lib.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(lib.c_str(), 0710), 0);
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "t.bin", lib, lib}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(lib.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0710u);
}

TEST(KxsignOutput, ALinkIsWrittenThroughAndADanglingOneRefused) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    std::filesystem::create_directory(dir / "real");
    kxtest::WriteText(dir / "real/t.bin", "old");
    ASSERT_EQ(chmod((dir / "real/t.bin").c_str(), 0640), 0);
    std::filesystem::create_symlink("real/t.bin", dir / "link.bin");
    const auto r = RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "link.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link.bin"), "real/t.bin");
    EXPECT_EQ(ModeOf(dir / "real/t.bin"), 0640u);
    EXPECT_EQ(RunProgram({kKxsign, "check", TestKey("test-public.der"), dir / "real/t.bin"}).status, 0);
    EXPECT_EQ(Listing(dir / "real"), std::vector<std::string>{"t.bin"});

    // A library reached through a chain of links, embedded in place.
    std::filesystem::copy_file(KX_TEST_LIBRARY, dir / "real/libkxprofile.so.0.1");
    std::filesystem::create_symlink("libkxprofile.so.0.1", dir / "real/libkxprofile.so.0");
    std::filesystem::create_symlink("real/libkxprofile.so.0", dir / "libkxprofile.so");
    ASSERT_EQ(RunProgram({kKxsign, "embed", dir / "real/t.bin", dir / "libkxprofile.so",
                          dir / "libkxprofile.so"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "real/libkxprofile.so.0"));
    EXPECT_EQ(RunProgram({kxtest::BinPath("profile_host"), dir / "real/libkxprofile.so.0.1", "k"}).out,
              "2 0076\n");

    std::filesystem::create_symlink("missing/t.bin", dir / "dangling.bin");
    const auto refused = RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "dangling.bin"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("symbolic link"), std::string::npos) << refused.err;
    EXPECT_EQ(std::filesystem::read_symlink(dir / "dangling.bin"), "missing/t.bin");

    std::filesystem::create_directory(dir / "folder");
    const auto folder = RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "folder"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("not a regular file"), std::string::npos) << folder.err;
}

TEST(KxsignOutput, FilesNamedLikeTemporaryOnesAreLeftAlone) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "in.txt", "k=v\n");
    const std::vector<std::string> bystanders = {"t.bin.kxsign-tmp", ".t.bin.kxsign-tmp", ".t.bin.kxsign-000000",
                                                 "t.bin.tmp", "t.bin~"};
    for (const std::string& name : bystanders) kxtest::WriteText(dir / name, "mine: " + name);
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "t.bin"}).status, 0);
    ASSERT_EQ(RunProgram({kKxsign, "table", key, dir / "in.txt", dir / "t.bin"}).status, 0);
    for (const std::string& name : bystanders) EXPECT_EQ(kxtest::ReadText(dir / name), "mine: " + name);
    std::vector<std::string> expected = bystanders;
    expected.insert(expected.end(), {"in.txt", "t.bin"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir.path()), expected);
}

TEST(KxsignOutput, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    std::string input;
    for (int i = 0; i < 150; ++i) input += "key" + std::to_string(i) + "=value\n";
    kxtest::WriteText(dir / "in.txt", input);
    std::filesystem::copy_file(KX_TEST_LIBRARY, dir / "lib.so");
    kxtest::WriteText(dir / "t.bin", "original table");
    kxtest::WriteText(dir / "small.bin", "k=v,0\n");
    const std::vector<unsigned char> library = kxtest::ReadBytes(dir / "lib.so");
    const std::vector<std::string> before = Listing(dir.path());
    // A file size limit of 16 KB (32 blocks of 512 bytes; at most 32 KB where a block is
    // 1 KB): the table (about 80 KB) and the library cannot be written.
    const struct {
        const char* setup;
        std::vector<std::string> args;
        std::string path;
    } cases[] = {
        {"ulimit -f 32", {"table", key, dir / "in.txt", dir / "t.bin"}, dir / "t.bin"},
        {"ulimit -f 32", {"ini", key, dir / "in.txt", dir / "t.bin"}, dir / "t.bin"},
        {"ulimit -f 32", {"embed", "--allow-unverified", dir / "small.bin", dir / "lib.so", dir / "lib.so"},
         dir / "lib.so"},
        {"trap '' XFSZ; ulimit -f 32", {"table", key, dir / "in.txt", dir / "t.bin"}, dir / "t.bin"},
    };
    ASSERT_GT(library.size(), 32u * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " under " + c.setup);
        const auto r = Shell(c.setup, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.path + ": cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(Listing(dir.path()), before);
        EXPECT_EQ(kxtest::ReadText(dir / "t.bin"), "original table");
        EXPECT_EQ(kxtest::ReadBytes(dir / "lib.so"), library);
    }
}

// The last look before OUTPUT is replaced: a file that fails it never takes
// OUTPUT's place.
TEST(KxsignOutput, ACheckThatFailsKeepsTheOriginal) {
    kxtest::TempDir dir;
    kxtest::WriteText(dir / "out", "original");
    std::string seen, error;
    const kxsign::OutputCheck refuse = [&](const std::string& written, std::string& why) {
        seen = kxtest::ReadText(written);
        why = "refused";
        return false;
    };
    EXPECT_FALSE(kxsign::ReplaceFile(dir / "out", {'n', 'e', 'w'}, kxsign::OutputKind::kData, error, refuse));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(seen, "new");
    EXPECT_EQ(kxtest::ReadText(dir / "out"), "original");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
    const kxsign::OutputCheck accept = [](const std::string&, std::string&) { return true; };
    EXPECT_TRUE(kxsign::ReplaceFile(dir / "out", {'n', 'e', 'w'}, kxsign::OutputKind::kData, error, accept));
    EXPECT_EQ(kxtest::ReadText(dir / "out"), "new");
}

TEST(KxsignTest, IniWritesAFallbackFileTheLibraryServes) {
    kxtest::TempDir dir;
    const std::string key = TestKey("test-private.der");
    kxtest::WriteText(dir / "in.txt", "greeting=hello\nключ=значение\n");
    ASSERT_EQ(RunProgram({kKxsign, "ini", key, dir / "in.txt", dir / "kxprofile_r.data"}).status, 0);
    const auto bytes = kxtest::ReadBytes(dir / "kxprofile_r.data");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);  // UTF-16LE with a byte-order mark
    EXPECT_EQ(bytes[1], 0xFE);
    const auto check = RunProgram({kKxsign, "check", TestKey("test-public.der"), dir / "kxprofile_r.data"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "read as UTF-16LE, as its byte-order mark says: no code page applies\n"
                         "line 2: key \"greeting\": served: \"hello\"\n"
                         "line 3: key \"ключ\": served: \"значение\"\n2 served, 0 skipped\n");

    // Keys the INI reader cannot tell apart are refused before signing.
    kxtest::WriteText(dir / "case.txt", "Key=a\nkey=b\n");
    const auto refused = RunProgram({kKxsign, "ini", key, dir / "case.txt", dir / "case.data"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("line 2: key \"key\" is the key of line 1 to the INI reader"),
              std::string::npos)
        << refused.err;
}

// kxquery on each platform, kxquery.exe under Wine: the library beside it,
// the command line read whole (as UTF-16 on Windows).
TEST(KxqueryTest, QueriesTheLibraryBesideIt) {
    for (const kxtest::HostPlatform& platform : kxtest::HostPlatforms()) {
        SCOPED_TRACE(platform.name);
        kxtest::TempDir dir;
        const std::string exe = dir / (platform.wine ? "kxquery.exe" : "kxquery");
        std::filesystem::copy_file(
            platform.wine ? platform.tests_dir + "/../tools/kxquery/kxquery.exe" : KX_KXQUERY, exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        std::filesystem::copy_file(platform.libraries.at("none"), dir / platform.library_file);
        kxtest::WriteText(dir / "in.txt", "greeting=hello\nключ=значение\n");
        ASSERT_EQ(RunProgram({kKxsign, "ini", TestKey("test-private.der"), dir / "in.txt",
                              dir / "kxprofile_r.data"}).status, 0);
        kxtest::WriteText(dir / "kxver.data", "[App]\nver=2.1.0\n");
        struct Case {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"profile", "greeting", "missing"}, "greeting\t10\thello\nmissing\t0\t\n"},
            {{"--hex", "profile", "greeting"}, "greeting\t10\t0068 0065 006C 006C 006F\n"},
            {{"profile", "ключ"}, "ключ\t16\tзначение\n"},
            {{"--ansi", "profile", "greeting"}, "greeting\t10\thello\n"},
            {{"version", "App", "app", ""}, "App\t10\t2.1.0\napp\t10\t2.1.0\n\t-1\t\n"},
            {{"--ansi", "--hex", "version", "App"}, "App\t10\t32 2E 31 2E 30\n"},
        };
        for (const Case& c : cases) {
            std::vector<std::string> argv = c.args;
            argv.insert(argv.begin(), exe);
            const auto r = RunProgram(kxtest::WithRunner(platform, argv), "", {{"LC_ALL", "C.UTF-8"}});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(RunProgram(kxtest::WithRunner(platform, {exe, "frob"})).status, 1);
        // Loaded by the path given, never found by name on a search path.
        const auto absent = RunProgram(kxtest::WithRunner(
            platform, {exe, "--library", dir / ("absent/" + platform.library_file), "profile", "greeting"}));
        EXPECT_EQ(absent.status, 1);
        EXPECT_NE(absent.err.find("cannot load the library"), std::string::npos) << absent.err;
    }
}

}  // namespace
