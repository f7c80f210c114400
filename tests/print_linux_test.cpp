// Printing through descriptor 1 on Linux: whole lines under concurrency, with a
// fast and a slow reader, and the results of failing writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "runtime.h"

namespace {

// Points descriptor 1 at `fd` (or closes it, for -1) until destroyed.
class stdout_redirect {
    // A duplicate of the descriptor 1 in place before the redirect; the destructor puts it back
    // and closes it.
    int saved_;

public:
    explicit stdout_redirect(int fd) {
        // Text that stdio still holds goes out to the old descriptor 1 before the switch.
        std::fflush(stdout);
        saved_ = dup(1);
        if (fd >= 0) {
            dup2(fd, 1);
        } else {
            // With descriptor 1 closed, writes to it fail with EBADF, as the closed case below
            // expects.
            close(1);
        }
    }
    ~stdout_redirect() {
        dup2(saved_, 1);
        close(saved_);
    }
};

// Sixteen tasks, eight lines each; every line takes several writes to the pipe, so whole lines
// show that print keeps concurrent lines apart.
constexpr std::int64_t printers = 16;
constexpr int lines_each = 8;
constexpr std::size_t body_size = 20000;  // far beyond what a pipe writes atomically

// Task n fills its body with the letter 'a' + n, so tasks 0 to 15 use 'a' to 'p' and a line mixed
// from two tasks can't equal its want.
std::string body(std::int64_t n) { return std::string(body_size, static_cast<char>('a' + n)); }

void printer(rt::chan<bool> c, std::int64_t n) {
    std::string text = body(n);
    for (int k = 0; k < lines_each; ++k) rt::print(n, text, n);
    c.send(true);
}

// chunk is the size of each read and pause_us the sleep after it; the slow reader keeps the pipe
// full, so writers wait in the middle of a line.
struct reader_pace {
    const char* name;
    std::size_t chunk;
    int pause_us;
};

void PrintTo(const reader_pace& p, std::ostream* os) { *os << p.name << " reader"; }

class ConcurrentPrints : public testing::TestWithParam<reader_pace> {};

TEST_P(ConcurrentPrints, NeverMixWithinALine) {
    const reader_pace pace = GetParam();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string out;
    std::thread reader([&] {
        std::string buf(pace.chunk, '\0');
        ssize_t n;
        while ((n = read(p[0], buf.data(), buf.size())) > 0) {
            out.append(buf.data(), static_cast<std::size_t>(n));
            if (pace.pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pace.pause_us));
        }
    });
    {
        stdout_redirect to(p[1]);
        // Once the redirect is undone no write end is left, so the reader gets end of file and its
        // thread ends.
        close(p[1]);
        rt::run([] {
            rt::set_processor_limit(8);
            auto c = rt::chan<bool>::make();
            for (std::int64_t i = 0; i < printers; ++i) rt::start(&printer, c, i);
            // Each value received adds one to k; polling calls into the runtime, so the printers
            // get processor time.
            for (int k = 0; k < printers;) k += c.try_recv();
        });
    }
    reader.join();
    close(p[0]);

    std::map<std::int64_t, int> seen;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
        std::string got = out.substr(pos, end - pos);
        // stoll takes only the leading number; a mixed line still fails the equality below.
        std::int64_t n = std::stoll(got);
        ASSERT_TRUE(n >= 0 && n < printers) << got.substr(0, 40);
        std::string want = std::to_string(n) + " " + body(n) + " " + std::to_string(n);
        ASSERT_EQ(got, want) << "line " << seen.size() << " is mixed";
        ++seen[n];
        pos = end + 1;
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(printers));
    for (auto [n, count] : seen) EXPECT_EQ(count, lines_each) << "task " << n;
}

INSTANTIATE_TEST_SUITE_P(Readers, ConcurrentPrints,
                         testing::Values(reader_pace{"fast", 1 << 16, 0}, reader_pace{"slow", 512, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintResult, ReportsTheWriteAndTheRunGoesOn) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct {
        const char* name;
        int fd;
        rt::print_result want;
    } cases[] = {
        {"pipe", p[1], {8, 0}},
        {"closed", -1, {0, EBADF}},
        {"full device", full, {0, ENOSPC}},
    };
    for (const auto& c : cases) {
        // Static, since the lambda given to rt::run captures nothing.
        static rt::print_result got;
        {
            stdout_redirect to(c.fd);
            rt::run([] { got = rt::print("main ok"); });
        }
        EXPECT_EQ(got.bytes, c.want.bytes) << c.name;
        EXPECT_EQ(got.error, c.want.error) << c.name;
    }
    // Zeroed, so the eight bytes read end with a terminator for EXPECT_STREQ.
    char buf[16] = {};
    // Only the pipe case reached a reader: "main ok" and its newline make the 8 bytes reported.
    EXPECT_EQ(read(p[0], buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "main ok\n");
    close(p[0]);
    close(p[1]);
    close(full);
}

}  // namespace
