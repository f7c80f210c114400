// Whole runs of the Linux deliverables: their output, and how they end when
// standard output is a pipe whose reader goes away, closed, or a full device.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_linux.h"

namespace {

struct deliverable {
    const char* name;
    const char* path;
    bool one_processor;
};

void PrintTo(const deliverable& d, std::ostream* os) { *os << d.name; }

const deliverable deliverables[] = {
    {"velmora", VELMORA_PATH, false},
    {"sorrit", SORRIT_PATH, true},
};

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        lines.push_back(out.substr(pos, end - pos));
    }
    if (pos != out.size()) lines.push_back("unterminated: " + out.substr(pos));
    return lines;
}

// The 22 lines of a whole run, byte for byte.
void expect_whole_run(const std::string& out) {
    std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 22u) << out;
    std::set<std::string> tasks(lines.begin(), lines.begin() + 20);
    std::set<std::string> want;
    for (int i = 0; i < 20; ++i) want.insert(std::to_string(i) + " 7999999998000000000");
    EXPECT_EQ(tasks, want) << out;
    EXPECT_EQ(lines[20], "main ok");
    EXPECT_TRUE(std::regex_match(lines[21], std::regex("use  -?[0-9]+  s"))) << lines[21];
    EXPECT_EQ(out.size(), 458 + lines[21].size() + 1);
}

class Run : public testing::TestWithParam<deliverable> {};

TEST_P(Run, PrintsTwentyTaskLinesThenMainOkThenTheReport) {
    outcome o = run_to_end(GetParam().path);
    ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "status " << o.status << "\n" << o.err;
    EXPECT_EQ(o.err, "");
    expect_whole_run(o.out);
}

TEST_P(Run, EndsWithStatusZeroWhenStandardOutputIsClosed) {
    int status = wait_for(spawn(GetParam().path, [] { close(1); }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_P(Run, EndsWithStatusZeroWhenStandardOutputIsAFullDevice) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int status = wait_for(spawn(GetParam().path, [&] { dup2(full, 1); }));
    close(full);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Run, testing::ValuesIn(deliverables),
                         [](const auto& info) { return std::string(info.param.name); });

// What the process inherits for SIGPIPE.
enum class inherited { default_action, ignored, blocked };

struct broken_pipe_case {
    deliverable d;
    inherited sigpipe;
};

void PrintTo(const broken_pipe_case& c, std::ostream* os) {
    static const char* const mode[] = {"default", "ignored", "blocked"};
    *os << c.d.name << " with SIGPIPE " << mode[static_cast<int>(c.sigpipe)];
}

class BrokenPipe : public testing::TestWithParam<broken_pipe_case> {};

// Starts the case's program with standard output on the writing end of `p`,
// and the SIGPIPE handling that the case says.
pid_t spawn_into_pipe(const broken_pipe_case& c, const int p[2], const std::function<void()>& more = [] {}) {
    return spawn(c.d.path, [&] {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        if (c.sigpipe == inherited::ignored) signal(SIGPIPE, SIG_IGN);
        if (c.sigpipe == inherited::blocked) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
        more();
    });
}

// The reader takes the first line and closes the pipe; the next print must kill
// the process by SIGPIPE, so a print must come after the close.
//
// The all-processors edition gets at most four processors, so that its twenty
// sums take several rounds, a second or more apart, on any machine: the reader
// reads the first line and closes long before the next one.
//
// The one-processor edition prints its lines in one burst once every sum is
// done, so there the pipe itself holds the second line back. Before the program
// starts, the test fills the pipe up to the room for one line (23 bytes, the
// longest): the first line fits, and the second waits for room that only the
// reader can make. Once the first line is in, the reader copies what the pipe
// holds without taking it (tee) and closes its end.
TEST_P(BrokenPipe, ReaderClosingAfterTheFirstLineKillsTheRunBySigpipe) {
    const broken_pipe_case c = GetParam();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string out;
    int status = 0;
    if (c.d.one_processor) {
        fcntl(p[1], F_SETPIPE_SZ, 4096);  // the smallest pipe; any size will do
        const int size = fcntl(p[1], F_GETPIPE_SZ);
        ASSERT_GT(size, 23);
        const std::string filler(static_cast<std::size_t>(size - 23), '.');
        ASSERT_EQ(write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
        const pid_t pid = spawn_into_pipe(c, p);
        close(p[1]);
        int held = 0;
        bool ended = false;
        while (!ended && ioctl(p[0], FIONREAD, &held) == 0 && held == static_cast<int>(filler.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = waitpid(pid, &status, WNOHANG) == pid;
        }
        int copy[2];
        ASSERT_EQ(pipe(copy), 0);
        const ssize_t copied = tee(p[0], copy[1], static_cast<std::size_t>(held), SPLICE_F_NONBLOCK);
        close(copy[1]);
        close(p[0]);
        out = read_all(copy[0]);
        close(copy[0]);
        if (!ended) status = wait_for(pid);
        ASSERT_EQ(copied, held);
        ASSERT_EQ(out.compare(0, filler.size(), filler), 0) << "the pipe lost its filler";
        out.erase(0, filler.size());
    } else {
        cpu_set_t allowed, few;
        sched_getaffinity(0, sizeof allowed, &allowed);
        CPU_ZERO(&few);
        for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 4; --cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &few);
                ++taken;
            }
        }
        const pid_t pid = spawn_into_pipe(c, p, [&] { sched_setaffinity(0, sizeof few, &few); });
        close(p[1]);
        char buf[4096];
        for (ssize_t n; out.find('\n') == std::string::npos && (n = read(p[0], buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<std::size_t>(n));
        }
        close(p[0]);
        status = wait_for(pid);
    }

    EXPECT_TRUE(std::regex_search(out, std::regex("^1?[0-9] 7999999998000000000\n"))) << out;
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

std::vector<broken_pipe_case> broken_pipe_cases() {
    std::vector<broken_pipe_case> cases;
    for (const deliverable& d : deliverables) {
        for (inherited s : {inherited::default_action, inherited::ignored, inherited::blocked}) {
            cases.push_back({d, s});
        }
    }
    return cases;
}

std::string broken_pipe_name(const testing::TestParamInfo<broken_pipe_case>& info) {
    std::string name = testing::PrintToString(info.param);
    for (char& ch : name) {
        if (ch == ' ') ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Deliverables, BrokenPipe, testing::ValuesIn(broken_pipe_cases()), broken_pipe_name);

// velmora run by a user of its own that may have `threads` threads in all: the
// main thread and the monitor take two, the rest are room for processor threads.
struct thread_limit_case {
    const char* name;
    int threads;
    const char* refused;  // what the system refuses for good, or null: a whole run
};

void PrintTo(const thread_limit_case& c, std::ostream* os) { *os << c.name; }

class ThreadLimit : public testing::TestWithParam<thread_limit_case> {};

TEST_P(ThreadLimit, RunsOnTheThreadsGrantedOrEndsWithOneLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run velmora as a user of its own";
    const thread_limit_case c = GetParam();
    // A copy that the unprivileged user can run, wherever the build is.
    namespace fs = std::filesystem;
    char dir_template[] = "/tmp/thread-limit-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    const fs::path copy = dir / "velmora";
    fs::copy_file(VELMORA_PATH, copy);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::string path = copy.string();

    // The thread limit counts every thread of the user: a uid that nothing else
    // runs as, so that the count starts at this process.
    const uid_t uid = 60000 + static_cast<uid_t>(getpid() % 5000);
    outcome o = run_to_end(path.c_str(), [&] {
        rlimit r{static_cast<rlim_t>(c.threads), static_cast<rlim_t>(c.threads)};
        if (setrlimit(RLIMIT_NPROC, &r) != 0 || setgroups(0, nullptr) != 0 || setgid(uid) != 0 ||
            setuid(uid) != 0) {
            _exit(126);
        }
    });
    fs::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << "\n" << o.err;
    if (c.refused == nullptr) {
        EXPECT_EQ(WEXITSTATUS(o.status), 0) << o.err;
        EXPECT_EQ(o.err, "");
        expect_whole_run(o.out);
    } else {
        EXPECT_EQ(WEXITSTATUS(o.status), 2);
        EXPECT_EQ(o.out, "");
        const std::regex line(std::string("velmora: the system refused ") + c.refused + ": [^\n]+\n");
        EXPECT_TRUE(std::regex_match(o.err, line)) << o.err;
    }
}

const thread_limit_case thread_limit_cases[] = {
    {"room_for_three_processor_threads", 5, nullptr},
    {"room_for_one_processor_thread", 3, nullptr},
    {"no_room_for_a_processor_thread", 2, "a processor thread"},
    {"no_room_for_the_monitor", 1, "the monitor thread"},
};

INSTANTIATE_TEST_SUITE_P(Velmora, ThreadLimit, testing::ValuesIn(thread_limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
