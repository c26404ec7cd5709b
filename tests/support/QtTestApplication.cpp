// One QApplication for the whole test program, made before the first test
// and ended after the last: widgets, pixmaps, the drawing surface and queued
// calls need one. Linked into the test programs that ask for it
// (tests/CMakeLists.txt, QT_APP).
#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!QApplication::instance()) mApp = std::make_unique<QApplication>(mArgc, mArgv);
    }
    void TearDown() override { mApp.reset(); }

private:
    int mArgc = 1;
    char mArg0[64] = TYR_TEST_PROGRAM;
    char* mArgv[2] = {mArg0, nullptr};
    std::unique_ptr<QApplication> mApp;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
