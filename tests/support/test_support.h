// Shared pieces of the tests: the test key pair, signing, fixtures, temp
// folders and child processes.
#ifndef KXPROFILE_TESTS_TEST_SUPPORT_H
#define KXPROFILE_TESTS_TEST_SUPPORT_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kxtest {

std::string DataPath(const std::string& relative);  // under tests/data
std::string BinPath(const std::string& name);       // built test programs and tools

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteText(const std::string& path, const std::string& text);

// The signature of `value` under the test private key, by the project's signer.
std::string Sign(std::u16string_view value);
// The same signer over any message bytes, the empty message too.
std::string SignBytes(const std::vector<unsigned char>& message);
// The test public key, as a library is built with it.
const std::vector<unsigned char>& TestPublicKey();

// Table lines with signatures filled in: "$v" is the signature of the value
// v (up to a space, tab, CR, LF, "," or "="), "${a b}" that of "a b". After
// "$", "!" flips a nibble, "<" drops the last byte, "~" the last digit, ">"
// adds a byte (258 digits), "?" ends it in a non-hex digit, "^" writes it in
// fullwidth digits and letters (U+FF10-FF19, U+FF21-FF26, U+FF41-FF46) and
// "%" only its first one. "\\uXXXX" stands for that code unit.
std::u16string ExpandSignatures(std::u16string_view text);
// The same for UTF-8 text, as fixture files hold it.
std::u16string ExpandSignaturesUtf8(const std::string& utf8);

std::string ReadText(const std::string& path);

std::vector<unsigned char> Utf16le(std::u16string_view text);
std::vector<unsigned char> FromHex(std::string_view hex);
std::string ToHex(const std::vector<unsigned char>& bytes);

// A folder that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program in a fresh process, with `input` on its standard input.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
              const std::map<std::string, std::string>& env = {},
              const std::string& cwd = "");

// Rows of a tab-separated file with a header line, as column -> text.
std::vector<std::map<std::string, std::string>> ReadTsv(const std::string& path);

}  // namespace kxtest

#endif
