#include "support/testsupport.h"

#include <QGuiApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv) {
    // Offscreen unless the caller asks for a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    if (!pellix::test::setUpTestProcess()) return 1;
    return RUN_ALL_TESTS();
}
