// Test entry for widget tests: a QApplication (run them with QT_QPA_PLATFORM=offscreen), then GoogleTest.
#include <QApplication>

#include <gtest/gtest.h>

#include "message_pipeline/crypto/library.h"

int main(int argc, char** argv) {
    tavik::crypto::keepLibraryUntilExit();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
