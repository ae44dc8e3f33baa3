#include "Fakes.h"

#include "app/HandlerGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nelvo::test {
namespace {

class HandlerGuardTest : public ::testing::Test {
protected:
    RecordingMessageBox box;
    platform::ErrorDisplay errors{box, [] { return QStringLiteral("Nelvo"); }};
    app::HandlerGuard guard{errors};
};

TEST_F(HandlerGuardTest, ShowsAnEscapingExceptionAndCarriesOn)
{
    EXPECT_FALSE(guard.run([] { throw std::runtime_error("Error loading dll functions"); }));
    EXPECT_TRUE(guard.run([] {}));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].caption, "Nelvo");
    EXPECT_EQ(box.shown[0].text, "Error loading dll functions.");
}

TEST_F(HandlerGuardTest, InnerHandlerFailureStopsTheOuterOneAndIsShownOnce)
{
    // A reply handler that throws while a tick is sending its ping.
    bool outerFinished = false;
    EXPECT_FALSE(guard.run([&] {
        guard.run([] { throw std::runtime_error("reply"); });
        outerFinished = true;
    }));
    EXPECT_FALSE(outerFinished);
    ASSERT_EQ(box.shown.size(), 1u);

    // Depth is restored: the next handler is outermost again.
    EXPECT_FALSE(guard.run([] { throw 42; }));
    EXPECT_EQ(box.shown.size(), 2u);
}

} // namespace
} // namespace nelvo::test
