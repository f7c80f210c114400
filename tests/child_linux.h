// Runs a program of the build as a child process and collects what it leaves.
#pragma once

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Starts the program at `path` with no arguments; `in_child` runs between fork
// and exec.
inline pid_t spawn(const char* path, const std::function<void()>& in_child) {
    pid_t pid = fork();
    if (pid == 0) {
        in_child();
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

inline int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

inline std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// What a run left on standard output and standard error, and how it ended.
struct outcome {
    int status;
    std::string out;
    std::string err;
};

inline outcome run_to_end(const char* path, const std::function<void()>& in_child = [] {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", "pipe failed"};
    pid_t pid = spawn(path, [&] {
        dup2(out[1], 1);
        dup2(err[1], 2);
        in_child();
    });
    close(out[1]);
    close(err[1]);
    outcome o;
    o.out = read_all(out[0]);  // what goes to standard error fits the pipe meanwhile
    o.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    o.status = wait_for(pid);
    return o;
}
