// gtest entry point that owns the Qt application object the code under test
// expects: QApplication for widget tests, QCoreApplication otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#ifdef NELVO_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    // Widget tests never need a display; a developer may still override this.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
