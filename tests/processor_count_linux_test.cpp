// The processor count follows the affinity mask that the process starts with,
// and a later change of the mask leaves it as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Runs the probe with an affinity mask of the first `k` processors allowed here;
// returns what it printed.
std::string probe_with(int k) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < k; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &mask);
            ++taken;
        }
    }
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        sched_setaffinity(0, sizeof mask, &mask);
        dup2(p[1], 1);
        execl(PROBE_PATH, PROBE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(ProcessorCount, FollowsTheAffinityMaskAtStart) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int here = CPU_COUNT(&allowed);
    for (int k : {1, 2, here}) {
        if (k > here) continue;
        std::string n = std::to_string(k);
        EXPECT_EQ(probe_with(k), n + "\n" + n + "\n") << k << " processors";
    }
}

}  // namespace
