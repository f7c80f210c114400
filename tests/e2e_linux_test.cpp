// Whole runs of the Linux deliverables: their output, and how they end when
// standard output is a pipe whose reader goes away, closed, or a full device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Starts the deliverable; `in_child` runs between fork and exec.
pid_t spawn(const deliverable& d, const std::function<void()>& in_child) {
    pid_t pid = fork();
    if (pid == 0) {
        in_child();
        execl(d.path, d.path, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        lines.push_back(out.substr(pos, end - pos));
    }
    if (pos != out.size()) lines.push_back("unterminated: " + out.substr(pos));
    return lines;
}

class Run : public testing::TestWithParam<deliverable> {};

TEST_P(Run, PrintsTwentyTaskLinesThenMainOkThenTheReport) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = spawn(GetParam(), [&] { dup2(p[1], 1); });
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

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

TEST_P(Run, EndsWithStatusZeroWhenStandardOutputIsClosed) {
    int status = wait_for(spawn(GetParam(), [] { close(1); }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_P(Run, EndsWithStatusZeroWhenStandardOutputIsAFullDevice) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int status = wait_for(spawn(GetParam(), [&] { dup2(full, 1); }));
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

// The reader takes the first line and closes the pipe; the next print must kill
// the process by SIGPIPE, so a print must come after the close. The
// one-processor edition prints its lines in one burst: there the child runs at
// idle priority on the reader's processor, where the reader's wake-up preempts
// it. The all-processors edition gets at most four processors, so that its
// twenty sums take several rounds, a second or more apart, on any machine.
TEST_P(BrokenPipe, ReaderClosingAfterTheFirstLineKillsTheRunBySigpipe) {
    const broken_pipe_case c = GetParam();
    cpu_set_t saved, one, few;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&one);
    CPU_ZERO(&few);
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 4; --cpu) {
        if (!CPU_ISSET(cpu, &saved)) continue;
        if (taken++ == 0) CPU_SET(cpu, &one);
        CPU_SET(cpu, &few);
    }
    if (c.d.one_processor) sched_setaffinity(0, sizeof one, &one);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = spawn(c.d, [&] {
        dup2(p[1], 1);
        close(p[0]);
        if (c.sigpipe == inherited::ignored) signal(SIGPIPE, SIG_IGN);
        if (c.sigpipe == inherited::blocked) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
        if (c.d.one_processor) {
            sched_param sp{};
            sched_setscheduler(0, SCHED_IDLE, &sp);
        } else {
            sched_setaffinity(0, sizeof few, &few);
        }
    });
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; out.find('\n') == std::string::npos && (n = read(p[0], buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(p[0]);
    int status = wait_for(pid);
    sched_setaffinity(0, sizeof saved, &saved);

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

}  // namespace
