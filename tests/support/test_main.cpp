// Test entry: an event loop for the coroutine helpers, then GoogleTest.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "message_pipeline/crypto/library.h"

int main(int argc, char** argv) {
    tavik::crypto::keepLibraryUntilExit();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last test closed hands its result on at the next turn of the loop; give it that turn, so no
    // coroutine is left suspended (and reported as leaked) at exit.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    return result;
}
