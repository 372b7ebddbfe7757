// Temp folders and child processes for the tests that run programs.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "test_support.h"

// POSIX leaves this declaration to the program; RunProgram starts the child's environment from it.
extern char** environ;

namespace kxtest {
namespace {

// Reads both pipes to their ends at once, so a child that fills one of
// them never blocks.
void DrainBoth(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN, since a closed pipe may report only POLLHUP; the
            // read then returns 0 and ends that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can still be waited on alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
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
    // Actions run in the order added, so the originals close after being duplicated. If the child
    // kept its copy of the input's write end, it would never see end of input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    // Inherited variables go in first so that `env` replaces those of the same name. Splitting at
    // the first '=' keeps later ones in the value: "A=b=c" gives A the value "b=c".
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) vars[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
    // These pointers borrow from env_strings and argv_copy, which must be complete before this and
    // unchanged until the spawn.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn doesn't search PATH, so argv[0] has to be a path to the program.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends, or DrainBoth would never reach the end
    // of either output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
    // Small inputs fit the pipe; the child reads them before it writes much.
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
        throw std::runtime_error("cannot feed " + argv[0]);
    }
    // Closing signals end of input; a child that reads to the end would otherwise hang while its
    // output is drained.
    close(in_pipe[1]);
    RunResult result;
    DrainBoth(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell does: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace kxtest
