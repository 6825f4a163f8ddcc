// A QApplication around GoogleTest: the tray's menu is a widget and is made only under one.
#include "support/testsupport.h"

#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    if (!pellix::test::setUpTestProcess()) return 1;
    return RUN_ALL_TESTS();
}
