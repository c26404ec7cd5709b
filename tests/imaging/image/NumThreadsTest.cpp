// The thread limit of the image operations, as hosts set it.
#include <gtest/gtest.h>

#include <thread>

#include <tyr/NumThreads.h>

namespace {

struct DefaultThreadsAfterwards : ::testing::Test {
    // Puts the limit back to -1 after every test, so a count set by one case does not carry into
    // later tests; -1 is the setting the test reads as the default.
    ~DefaultThreadsAfterwards() override { tyrImaging::SetNumThreads(-1); }
};

} // namespace

TEST_F(DefaultThreadsAfterwards, CountsFollowTheSettingAsInOpenCV) {
    tyrImaging::SetNumThreads(-1);
    const int32_t all = tyrImaging::NumThreads();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, int32_t(std::max(1u, std::thread::hardware_concurrency())));
    struct Case {
        int32_t set, want;
    };
    // A setting of 0 still gives one thread, while -1 and -7 both give back the default count
    // measured first.
    const Case cases[] = {{1, 1}, {3, 3}, {64, 64}, {0, 1}, {-1, all}, {-7, all}};
    for (const Case& c : cases) {
        tyrImaging::SetNumThreads(c.set);
        EXPECT_EQ(tyrImaging::NumThreads(), c.want) << "set " << c.set;
    }
}
