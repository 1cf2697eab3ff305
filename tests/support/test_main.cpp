// Test entry: an event loop for the coroutine helpers, then GoogleTest.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "message_pipeline/crypto/library.h"

int main(int argc, char** argv) {
    tavik::crypto::keepLibraryUntilExit();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
