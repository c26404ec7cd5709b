#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <tyr/ControlRegistry.h>
#include <tyr/Error.h>

namespace {

// Hosts may register and look up controls from worker threads while the UI
// thread creates others: the table stays whole and every name stays found.
TEST(ControlRegistry, RegistersAndFindsFromManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &missing] {
            for (int i = 0; i < kNames; ++i) {
                const std::string name = "registryTest" + std::to_string(t) + ".control" + std::to_string(i);
                tyr::ControlRegistry::add(name, [](QWidget*) -> QWidget* { return nullptr; });
                if (!tyr::ControlRegistry::contains(name)) ++missing;
                if (tyr::ControlRegistry::create(name, nullptr) != nullptr) ++missing;
                (void)tyr::ControlRegistry::classNames();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(missing.load(), 0);
    int registered = 0;
    for (const std::string& name : tyr::ControlRegistry::classNames())
        registered += name.rfind("registryTest", 0) == 0 ? 1 : 0;
    EXPECT_EQ(registered, kThreads * kNames);
}

TEST(ControlRegistry, UnknownNamesRaiseInvalidClassString) {
    // A name of no known library, and one of a known library that has no such control.
    for (const char* name : {"noSuchLibrary.noSuchControl", "tyrImaging.noSuchControl", ""}) {
        try {
            tyr::ControlRegistry::create(name, nullptr);
            ADD_FAILURE() << name;
        } catch (const tyr::InvalidProcedureCallError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid class string: ") + name);
        }
        EXPECT_FALSE(tyr::ControlRegistry::contains(name));
    }
}

} // namespace
