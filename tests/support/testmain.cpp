/*
 * Runs the GoogleTest suites under a QCoreApplication, exiting with 1 when setup fails.
 */
#include "support/testsupport.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    if (!pellix::test::setUpTestProcess()) return 1;
    return RUN_ALL_TESTS();
}
