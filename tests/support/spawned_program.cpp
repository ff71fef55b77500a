/*
 * Starts a child with posix_spawn, its standard streams tied to pipes; the caller gets the
 * parent's ends to close and the pid to wait for.
 */
#include "tests/support/spawned_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

extern char** environ;

pid_t SpawnPiped(std::vector<std::string> args, int* output, int* input, bool errorsToo, std::string* error) {
    int out[2];
    int in[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors out of started programs, where a stray writing end would
    // hold back the reader's end of file. The copies that dup2 makes for the child do not carry
    // the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || (input && ::pipe2(in, O_CLOEXEC) != 0)) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    // The array ends with a null; its other pointers lead into args, which lives until the return.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errorsToo) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    *output = out[0];
    if (input) {
        ::close(in[0]);
        *input = in[1];
    }
    // posix_spawn returns its error number, so errno is not consulted here.
    if (spawned != 0) {
        *error = "cannot start " + args.front() + ": " + std::strerror(spawned);
        return -1;
    }
    return pid;
}
