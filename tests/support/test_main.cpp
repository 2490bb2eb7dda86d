/*
 * Entry point of the non-GUI test programs: prepares the process, makes a Qt core application and
 * runs every test.
 */
#include <QCoreApplication>

#include <gmock/gmock.h>

#include "support/test_process.h"

extern "C" const char* __tsan_default_suppressions() {
    return test::tsan_suppressions;
}

int main(int argc, char** argv) {
    test::prepare_test_process(argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
