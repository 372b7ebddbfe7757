/* Starts a program from memory, as some launchers and sandboxes do: copies
 * PROGRAM into a memfd named NAME and executes that, so that the process's
 * /proc/self/exe reads "/memfd:NAME (deleted)".
 *
 *   memfd_exec NAME PROGRAM [ARG...]
 *
 * The program gets PROGRAM as argv[0] and the ARGs after it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: memfd_exec NAME PROGRAM [ARG...]\n");
        return 2;
    }
    const int memory = memfd_create(argv[1], MFD_CLOEXEC);
    const int program = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (memory < 0 || program < 0) {
        perror("memfd_exec");
        return 2;
    }
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(program, buffer, sizeof buffer)) > 0) {
        if (write(memory, buffer, (size_t)n) != n) {
            perror("memfd_exec: write");
            return 2;
        }
    }
    if (n < 0) {
        perror("memfd_exec: read");
        return 2;
    }
    close(program);
    fexecve(memory, argv + 2, environ);
    perror("memfd_exec: fexecve");
    return 2;
}
