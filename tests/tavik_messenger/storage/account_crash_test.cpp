#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "storage/crash_document.h"
#include "support/run_task.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

using test::runTask;

// The highest generation the writer reported as written in `output`.
std::int64_t lastWritten(const QByteArray& output, std::int64_t sofar) {
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("written ")) sofar = std::max<std::int64_t>(sofar, line.mid(8).toLongLong());
    }
    return sofar;
}

// A writer process rewrites a large account file in a loop and is killed at random moments, again and
// again. Each time the file must load as one whole document, of the last generation the writer reported or a
// newer one: never a mixture, never lost.
TEST(AccountFileCrashTest, EveryKillLeavesTheOldOrTheNewDocument) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file =
        folder.path() + "/" +
        QString::fromStdString(storage_io::accountFileName("https://chat.example.org", "crash"));
    auto storage =
        runTask(storage_io::openAccountStorage("https://chat.example.org", "crash", folder.path()));

    std::int64_t reported = 0;  // highest generation the writer said it had written
    std::int64_t loaded = 0;    // generation found after the previous kill
    int killedMidWrite = 0;
    qint64 writeMs = 0;
    constexpr int kRounds = 30;
    // A kill lands inside a write only now and then (under the sanitizers, none in 30 rounds two times in
    // five): more rounds run until one has, within a bound.
    constexpr int kMostRounds = 300;
    for (int round = 0; round < kRounds || (killedMidWrite == 0 && round < kMostRounds); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess writer;
        writer.start(QStringLiteral(TAVIK_ACCOUNT_WRITER), {folder.path()});
        ASSERT_TRUE(writer.waitForStarted(5000));
        QByteArray output;
        const auto awaitLine = [&](const char* line) {
            while (!output.contains(line)) {
                if (!writer.waitForReadyRead(10000)) return false;
                output += writer.readAllStandardOutput();
            }
            return true;
        };
        ASSERT_TRUE(awaitLine("started\n")) << writer.readAllStandardError().toStdString();
        if (round == 0) {
            // Learn how long one write takes here, so that the kills spread over a few writes.
            QElapsedTimer timer;
            timer.start();
            ASSERT_TRUE(awaitLine("written 1\n")) << writer.readAllStandardError().toStdString();
            writeMs = std::max<qint64>(timer.elapsed(), 5);
        }
        QThread::msleep(QRandomGenerator::global()->bounded(static_cast<quint32>(3 * writeMs)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(5000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();
        output += writer.readAllStandardOutput();
        reported = lastWritten(output, reported);
        if (QFileInfo::exists(file + ".tmp")) ++killedMidWrite;

        std::optional<boost::json::object> document;
        try {
            document = runTask(storage->read());
        } catch (const std::exception& e) {
            FAIL() << "the account file is unreadable: " << e.what();
        }
        if (!document) {
            ASSERT_EQ(reported, 0) << "the account file was lost";
            ASSERT_EQ(loaded, 0) << "the account file was lost";
            continue;
        }
        const std::int64_t generation = test::crash_document::check(*document);
        ASSERT_GE(generation, 1) << "the account file holds no whole document";
        EXPECT_GE(generation, reported);
        EXPECT_GE(generation, loaded);
        loaded = generation;
    }
    // Otherwise the rounds never met a write under way and proved nothing.
    EXPECT_GT(killedMidWrite, 0);
    EXPECT_GT(loaded, 1);
}

}  // namespace
}  // namespace tavik
