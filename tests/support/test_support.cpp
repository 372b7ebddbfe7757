#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "keys.h"
#include "signer.h"

extern char** environ;

namespace kxtest {
namespace {

struct TestKey {
    rsa_key key{};
    TestKey() {
        kxsign::PrepareCrypto();
        std::string error;
        if (!kxsign::LoadPrivateKey(DataPath("vectors/test-private.der"), key, error)) {
            throw std::runtime_error(error);
        }
    }
    ~TestKey() { rsa_free(&key); }
};

// Reads both pipes to their ends at once, so a child that fills one of
// them never blocks.
void DrainBoth(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

std::string DataPath(const std::string& relative) {
    return std::string(KX_TEST_DATA_DIR) + "/" + relative;
}

std::string BinPath(const std::string& name) { return std::string(KX_TEST_BIN_DIR) + "/" + name; }

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string Sign(std::u16string_view value) {
    static TestKey test_key;
    return kxsign::SignValue(test_key.key, value);
}

const std::vector<unsigned char>& TestPublicKey() {
    static const std::vector<unsigned char> key = ReadBytes(DataPath("vectors/test-public.der"));
    return key;
}

std::u16string ExpandSignatures(std::u16string_view source) {
    std::u16string text(source);
    for (std::size_t at; (at = text.find(u"\\u")) != std::u16string::npos;) {
        const std::string hex(text.begin() + static_cast<long>(at) + 2,
                              text.begin() + static_cast<long>(at) + 6);
        text.replace(at, 6, 1, static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
    }
    for (std::size_t at; (at = text.find(u'$')) != std::u16string::npos;) {
        std::size_t start = at + 1;
        char16_t how = u' ';
        if (start < text.size() && std::u16string_view(u"!<~?").find(text[start]) !=
                                       std::u16string_view::npos) {
            how = text[start++];
        }
        const bool braced = start < text.size() && text[start] == u'{';
        if (braced) ++start;
        std::size_t end = braced ? text.find(u'}', start) : text.find_first_of(u" ,=\r\n\t", start);
        if (end == std::u16string::npos) end = text.size();
        std::string sig = Sign(text.substr(start, end - start));
        if (how == u'!') sig[10] = sig[10] == 'A' ? 'B' : 'A';
        if (how == u'<') sig.resize(254);
        if (how == u'~') sig.resize(255);
        if (how == u'?') sig.back() = 'G';
        text.replace(at, end - at + (braced ? 1 : 0), std::u16string(sig.begin(), sig.end()));
    }
    return text;
}

std::vector<unsigned char> Utf16le(std::u16string_view text) {
    std::vector<unsigned char> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

std::vector<unsigned char> FromHex(std::string_view hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
              const std::map<std::string, std::string>& env, const std::string& cwd) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) vars[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
    // Small inputs fit the pipe; the child reads them before it writes much.
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
        throw std::runtime_error("cannot feed " + argv[0]);
    }
    close(in_pipe[1]);
    RunResult result;
    DrainBoth(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::map<std::string, std::string>> ReadTsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    auto split = [](const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) fields.push_back(field);
        if (!line.empty() && line.back() == '\t') fields.emplace_back();
        return fields;
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size(); ++i) {
            row[header[i]] = i < fields.size() ? fields[i] : "";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kxtest
