// Rewrites one account file through FileAccountStorage as fast as it can, one generation after another,
// until it is killed. Usage: account_writer FOLDER. Prints "started" once it has read the file, then
// "written N" after each completed write.

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "storage/crash_document.h"
#include "support/run_task.h"
#include "tavik_messenger/storage/storage_io.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 64;
    try {
        auto storage = tavik::test::runTask(tavik::storage_io::openAccountStorage(
            "https://chat.example.org", "crash", QString::fromLocal8Bit(argv[1])));
        const auto existing = tavik::test::runTask(storage->read());
        std::int64_t generation = 1;
        if (existing) {
            const std::int64_t found = tavik::test::crash_document::check(*existing);
            if (found < 0) return 3;
            generation = found + 1;
        }
        std::printf("started\n");
        std::fflush(stdout);
        for (;; ++generation) {
            tavik::test::runTask(storage->write(tavik::test::crash_document::make(generation)));
            std::printf("written %lld\n", static_cast<long long>(generation));
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "account_writer: %s\n", e.what());
        return 2;
    }
}
