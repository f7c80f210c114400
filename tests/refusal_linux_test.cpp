// What the runtime does when the system refuses memory for a new task.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "child_linux.h"

namespace {

TEST(Refusal, NoStackForANewTaskEndsTheProcessWithOneLine) {
    outcome o = run_to_end(FLOOD_PATH);
    ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << "\n" << o.err;
    EXPECT_EQ(WEXITSTATUS(o.status), 2) << o.err;
    // Most often the stack is refused first, but the cap may hit a small
    // allocation before it.
    EXPECT_TRUE(std::regex_match(
        o.err, std::regex("task_flood: the system refused (a stack|memory) for a new task: [^\n]+\n")))
        << o.err;
}

}  // namespace
