// The hardening of the built library and tools, read back from the files
// with readelf, objdump and nm. KX_HARDENED_BINARIES (colon-separated paths)
// and KX_HARDENED_OPTIMISED=1 point the checks at other files, such as the
// installed packages' binaries.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include "output_functions.h"
#include "test_support.h"

namespace {

using kxtest::RunProgram;

std::string Output(const std::vector<std::string>& argv) {
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

bool FromEnvironment() { return std::getenv("KX_HARDENED_BINARIES") != nullptr; }

std::vector<std::string> Binaries() {
    if (FromEnvironment()) return Split(std::getenv("KX_HARDENED_BINARIES"), ':');
    return Split(KX_HARDENED_BINARIES, '|');
}

bool Optimised() {
    if (FromEnvironment()) {
        const char* value = std::getenv("KX_HARDENED_OPTIMISED");
        return value != nullptr && std::string(value) == "1";
    }
    return KX_OPTIMISED_BUILD;
}

// Dynamic symbols of a file, without versions: defined ones, or imported.
std::set<std::string> DynamicSymbols(const std::string& file, bool imported) {
    std::set<std::string> names;
    for (const std::string& line : Split(Output({"/usr/bin/nm", "-D", file}), '\n')) {
        const std::vector<std::string> fields = Split(line, ' ');
        if (fields.size() < 2) continue;
        const std::string& type = fields[fields.size() - 2];
        if ((type == "U") != imported) continue;
        const std::string& name = fields.back();
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

// The C library this process runs with: its __X_chk exports say which
// functions _FORTIFY_SOURCE can replace.
std::string CLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) == 0) return "";
    return info.dli_fname;
}

// Whether the toolchain's start files carry the CET note: the linker gives
// a binary the note only when every input has it.
bool StartFilesCarryCetNote() {
    const auto r = RunProgram({"/usr/bin/gcc", "-print-file-name=crti.o"});
    if (r.status != 0) return false;
    const std::string crti = r.out.substr(0, r.out.find('\n'));
    return Output({"/usr/bin/readelf", "-n", crti}).find("IBT, SHSTK") != std::string::npos;
}

TEST(BinaryHardeningTest, EveryBinaryCarriesEachProperty) {
    const std::string libc = CLibrary();
    ASSERT_FALSE(libc.empty());
    std::set<std::string> fortifiable;
    for (const std::string& name : DynamicSymbols(libc, false)) {
        if (name.size() > 6 && name.compare(0, 2, "__") == 0 &&
            name.compare(name.size() - 4, 4, "_chk") == 0) {
            fortifiable.insert(name.substr(2, name.size() - 6));
        }
    }
    ASSERT_EQ(fortifiable.count("memcpy"), 1u) << libc;
    const bool cet_expected = StartFilesCarryCetNote();

    struct Property {
        const char* name;
        std::function<std::string(const std::string&)> fault;  // empty when it holds
    } properties[] = {
        {"every symbol bound at load",
         [](const std::string& file) {
             const std::string out = Output({"/usr/bin/readelf", "-d", "-W", file});
             const bool now = out.find("(FLAGS)") != std::string::npos &&
                              out.find("BIND_NOW") != std::string::npos;
             const bool flags1 = out.find("Flags: NOW") != std::string::npos;
             return now && flags1 ? "" : "no BIND_NOW / FLAGS_1 NOW:\n" + out;
         }},
        {"relocations read-only after load",
         [](const std::string& file) {
             const std::string out = Output({"/usr/bin/readelf", "-l", "-W", file});
             return out.find("GNU_RELRO") != std::string::npos ? "" : "no GNU_RELRO:\n" + out;
         }},
        {"stack not executable",
         [](const std::string& file) {
             for (const std::string& line : Split(Output({"/usr/bin/readelf", "-l", "-W", file}), '\n')) {
                 if (line.find("GNU_STACK") == std::string::npos) continue;
                 return line.find("RWE") == std::string::npos ? "" : "executable stack: " + line;
             }
             return std::string("no GNU_STACK header");
         }},
        {"stack protector",
         [](const std::string& file) {
             return DynamicSymbols(file, true).count("__stack_chk_fail") != 0
                        ? ""
                        : "__stack_chk_fail is not referenced";
         }},
        {"fortified calls (optimised builds)",
         [&fortifiable](const std::string& file) -> std::string {
             if (!Optimised()) return "";
             // _FORTIFY_SOURCE turns every call of the printing functions
             // that write to a stream into its checked form; other calls
             // (snprintf into a buffer among them) only where a buffer's size
             // is known and the call cannot be shown safe, which a binary (the
             // library, which prints nothing) may have none of. A plain
             // printing call shows that the flag was not given.
             static const std::set<std::string> always = {"printf",  "fprintf", "vprintf",
                                                          "vfprintf", "dprintf", "vdprintf"};
             const std::set<std::string> imports = DynamicSymbols(file, true);
             std::string unchecked;
             for (const std::string& name : imports) {
                 if (always.count(name) != 0 && fortifiable.count(name) != 0) unchecked += " " + name;
             }
             return unchecked.empty() ? "" : "unchecked forms of:" + unchecked;
         }},
        {"CET note, when the start files allow it",
         [cet_expected](const std::string& file) -> std::string {
             if (!cet_expected) return "";
             const std::string out = Output({"/usr/bin/readelf", "-n", "-W", file});
             return out.find("x86 feature: IBT, SHSTK") != std::string::npos
                        ? ""
                        : "no IBT, SHSTK property:\n" + out;
         }},
    };
    const std::vector<std::string> binaries = Binaries();
    ASSERT_FALSE(binaries.empty());
    for (const std::string& file : binaries) {
        for (const Property& p : properties) {
            SCOPED_TRACE(file + ": " + p.name);
            EXPECT_EQ(p.fault(file), "");
        }
    }
}

// Nothing in the library prints into the host or ends it: the private
// crypto returns an error from a failed argument check instead of printing
// and aborting. The one such import is the stack protector's own.
TEST(BinaryHardeningTest, LibraryImportsNoPrintingOrAbortingFunction) {
    const std::set<std::string> allowed = {
        "__stack_chk_fail",  // the stack protector: reports a smashed stack and aborts
    };
    int libraries = 0;
    for (const std::string& file : Binaries()) {
        if (file.substr(file.find_last_of('/') + 1).rfind("libkxprofile", 0) != 0) continue;
        SCOPED_TRACE(file);
        ++libraries;
        std::string unexpected;
        for (const std::string& name : DynamicSymbols(file, true)) {
            if (kxtest::PrintingOrAbortingFunctions().count(name) != 0 && allowed.count(name) == 0) {
                unexpected += " " + name;
            }
        }
        EXPECT_EQ(unexpected, "");
        // The argument check that prints and aborts is not linked in at all.
        const auto symbols = RunProgram({"/usr/bin/nm", file});
        if (symbols.status == 0) {
            EXPECT_EQ(symbols.out.find(" crypt_argchk\n"), std::string::npos);
        }
    }
    EXPECT_GT(libraries, 0) << "no library among the binaries";
}

// Built with -fcf-protection, each entry point a host calls through a
// pointer starts with ENDBR64.
TEST(BinaryHardeningTest, LibraryEntryPointsAreMarkedAsBranchTargets) {
    int entries = 0;
    for (const std::string& file : Binaries()) {
        for (const std::string& line :
             Split(Output({"/usr/bin/objdump", "-T", file}), '\n')) {
            const std::vector<std::string> fields = Split(line, ' ');
            if (fields.empty() || (fields.back().rfind("KxProfileGet", 0) != 0 &&
                                   fields.back().rfind("KxVerGet", 0) != 0)) {
                continue;
            }
            if (line.find(".text") == std::string::npos) continue;
            SCOPED_TRACE(file + ": " + fields.back());
            ++entries;
            const unsigned long address = std::stoul(fields[0], nullptr, 16);
            std::ostringstream start, stop;
            start << "--start-address=0x" << std::hex << address;
            stop << "--stop-address=0x" << std::hex << address + 4;
            const std::string code = Output({"/usr/bin/objdump", "-d", start.str(), stop.str(), file});
            EXPECT_NE(code.find("endbr64"), std::string::npos) << code;
        }
    }
    EXPECT_GT(entries, 0) << "no library among the binaries";
}

// Every object that goes into the library and the tools, the private crypto
// included, is compiled for CET (the linked files carry the note only when
// the system's start files do too).
TEST(BinaryHardeningTest, EveryObjectCarriesTheCetNote) {
    if (FromEnvironment()) GTEST_SKIP() << "checks the build's own archives";
    for (const std::string& archive : Split(KX_HARDENED_ARCHIVES, '|')) {
        SCOPED_TRACE(archive);
        const std::string out = Output({"/usr/bin/readelf", "-n", "-W", archive});
        std::string member;
        bool noted = true;
        int members = 0;
        for (const std::string& line : Split(out, '\n')) {
            if (line.rfind("File: ", 0) == 0) {
                EXPECT_TRUE(noted) << member;
                member = line;
                noted = false;
                ++members;
            } else if (line.find("x86 feature: IBT, SHSTK") != std::string::npos) {
                noted = true;
            }
        }
        EXPECT_TRUE(noted) << member;
        EXPECT_GT(members, 0) << out;
    }
}

}  // namespace
