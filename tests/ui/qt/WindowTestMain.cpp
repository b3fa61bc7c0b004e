#include <gtest/gtest.h>

#include <QtGlobal>

#include "WindowTesting.h"

int main(int argc, char** argv)
{
    // Without a display the window runs offscreen; tests that need real X say so themselves.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    RecordingApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
