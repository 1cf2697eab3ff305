#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/fake_client_ports.h"
#include "support/run_task.h"
#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/storage/file_account_storage.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

using test::runTask;

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<absent>";
    return file.readAll();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// ---- file names

TEST(AccountFileNameTest, OneFilePerServerIdentityAndUser) {
    using storage_io::accountFileName;
    // SHA-256 of "https://chat.example.org:8443\nalice": the origin, one line feed, the user id.
    EXPECT_EQ(accountFileName("https://chat.example.org:8443/api/v1?x=1", "alice"),
              "account-fcea6096ad058f64394fa0a05fcaabcc353e67517fa54b16ff6111b77851eade.json");
    EXPECT_EQ(accountFileName("https://CHAT.example.org:8443", "alice"),
              accountFileName("https://chat.example.org:8443/", "alice"));

    const std::string publicOrigin = client_adapters::defaultApiUrl();
    const std::string alias = server_identity::defaultServerAlias();
    EXPECT_EQ(accountFileName(publicOrigin, "alice"), accountFileName(alias + "/", "alice"));
    EXPECT_EQ(accountFileName(publicOrigin + ":443", "alice"), accountFileName(alias, "alice"));

    EXPECT_NE(accountFileName(publicOrigin, "alice"), accountFileName(publicOrigin, "bob"));
    EXPECT_NE(accountFileName("https://chat.example.org", "alice"),
              accountFileName("https://chat.example.org:8443", "alice"));
    // The line feed keeps server and user apart.
    EXPECT_NE(accountFileName("https://a.example", "b"), accountFileName("https://a.exampleb", ""));

    for (const char* refused : {"not a uri", "ftp://chat.example.org", "https://"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(accountFileName(refused, "alice"), ArgumentError);
    }
}

// ---- the file

struct AccountStorageTest : ::testing::Test {
    QTemporaryDir root;
    // A support folder that does not exist yet, two levels below the temporary folder.
    QString folder = root.path() + "/support/Tavik Velmo";

    std::shared_ptr<AccountStorage> open() {
        return runTask(storage_io::openAccountStorage("https://chat.example.org", "alice", folder));
    }
    QString file() const {
        return folder + "/" +
               QString::fromStdString(storage_io::accountFileName("https://chat.example.org", "alice"));
    }
};

TEST_F(AccountStorageTest, ReadOnAFreshInstallFindsNothingAndCreatesNothing) {
    auto storage = open();
    EXPECT_EQ(runTask(storage->read()), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/support"));
}

TEST_F(AccountStorageTest, WriteCreatesOwnerOnlyFoldersAndFileAndReadsItBack) {
    auto storage = open();
    const std::string text = R"({"version":1,"z":"last","a":[true,null,-2],"user_id":"alice"})";
    runTask(storage->write(text));

    EXPECT_EQ(modeOf(root.path() + "/support"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(contentOf(file()), QByteArray::fromStdString(text));
    EXPECT_FALSE(QFileInfo::exists(file() + ".tmp"));

    const auto read = runTask(storage->read());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(json::compact(*read), text);  // key order kept

    runTask(storage->write(R"({"version":1})"));
    EXPECT_EQ(contentOf(file()), R"({"version":1})");
}

TEST_F(AccountStorageTest, AStaleTempFileIsNeverReadAndIsReplacedOwnerOnly) {
    auto storage = open();
    runTask(storage->write(R"({"generation":1})"));
    // A write that broke off before its rename, with a mode that lets anyone read it.
    put(file() + ".tmp", "{\"generation\":2,\"half");
    ASSERT_EQ(::chmod(QFile::encodeName(file() + ".tmp").constData(), 0666), 0);

    const auto before = runTask(storage->read());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(json::compact(*before), R"({"generation":1})");

    runTask(storage->write(R"({"generation":3})"));
    EXPECT_EQ(contentOf(file()), R"({"generation":3})");
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(AccountStorageTest, UnreadableFilesFailAndStayAsTheyWere) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool notAnObject;  // TypeError; the others are FormatError
    };
    const Case cases[] = {
        {"not UTF-8", QByteArray("{\"a\":\"\xff\xfe\"}"), false},
        {"not JSON", QByteArray("{\"version\":1,"), false},
        {"empty", QByteArray(), false},
        {"an array", QByteArray("[1,2]"), true},
        {"a string", QByteArray("\"text\""), true},
    };
    ASSERT_TRUE(QDir().mkpath(folder));
    auto storage = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(file(), c.bytes);
        if (c.notAnObject) {
            EXPECT_THROW(runTask(storage->read()), TypeError);
        } else {
            EXPECT_THROW(runTask(storage->read()), FormatError);
        }
        EXPECT_EQ(contentOf(file()), c.bytes);
        EXPECT_FALSE(QFileInfo::exists(file() + ".tmp"));
    }
}

TEST_F(AccountStorageTest, AFailedWriteLeavesThePreviousFileAndFollowsNoLink) {
    auto storage = open();
    runTask(storage->write(R"({"generation":1})"));

    // The temporary name taken by a folder: the write cannot even start.
    ASSERT_TRUE(QDir().mkdir(file() + ".tmp"));
    EXPECT_THROW(runTask(storage->write(R"({"generation":2})")), std::system_error);
    EXPECT_EQ(contentOf(file()), R"({"generation":1})");
    ASSERT_TRUE(QDir().rmdir(file() + ".tmp"));

    // A link planted at the temporary name is refused, not followed into the file it points at.
    const QString victim = root.path() + "/victim";
    put(victim, "untouched");
    ASSERT_TRUE(QFile::link(victim, file() + ".tmp"));
    EXPECT_THROW(runTask(storage->write(R"({"generation":3})")), std::system_error);
    EXPECT_EQ(contentOf(victim), "untouched");
    EXPECT_EQ(contentOf(file()), R"({"generation":1})");
}

// {"generation":N,"pad":"aaa..."} with `bytes` letters in a value not serialised yet, as after loading an
// account.
std::string prefixOf(int generation) {
    return R"({"generation":)" + std::to_string(generation) + R"(,"pad":)";
}

DocumentText largeDocument(int generation, std::size_t bytes) {
    DocumentText text;
    text.append(prefixOf(generation));
    text.append(FrozenJson(boost::json::string(bytes, static_cast<char>('a' + generation % 26))));
    text.append("}");
    return text;
}

std::size_t sizeOf(int generation, std::size_t bytes) {
    return prefixOf(generation).size() + bytes + 3;
}

int generationOf(const QString& path) {
    const QByteArray text = contentOf(path);
    const auto start = text.indexOf(':') + 1;
    return text.mid(start, text.indexOf(',') - start).toInt();
}

// Awaits one write and notes which generation the file held when the write came back.
QCoro::Task<void> writeAndLook(std::shared_ptr<AccountStorage> storage, DocumentText document, QString file,
                               std::vector<int>* seen) {
    auto write = storage->write(std::move(document));
    co_await std::move(write);
    seen->push_back(generationOf(file));
}

TEST_F(AccountStorageTest, OverlappingWritesLandOneAtATimeInCallOrder) {
    constexpr int kWrites = 12;
    auto storage = open();
    std::vector<int> seen;
    std::vector<QCoro::Task<void>> writers;
    for (int generation = 1; generation <= kWrites; ++generation) {
        writers.push_back(writeAndLook(storage, largeDocument(generation, 1 << 20), file(), &seen));
    }
    // A read called after them sees the last one.
    auto reading = storage->read();
    for (auto& writer : writers) runTask(std::move(writer));
    const auto read = runTask(std::move(reading));

    // Each write came back with its own document in place: none overtook another or ran beside it.
    std::vector<int> expected;
    for (int generation = 1; generation <= kWrites; ++generation) expected.push_back(generation);
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->at("generation").as_int64(), kWrites);
    EXPECT_EQ(static_cast<std::size_t>(contentOf(file()).size()), sizeOf(kWrites, 1 << 20));
    EXPECT_FALSE(QFileInfo::exists(file() + ".tmp"));
}

// Marks completion as soon as the write resumes the coroutine, so the timer can tell ticks delivered while
// the worker ran from ticks delivered afterwards.
QCoro::Task<void> writeThenMark(std::shared_ptr<AccountStorage> storage, DocumentText document,
                                bool* finished) {
    auto write = storage->write(std::move(document));
    co_await std::move(write);
    *finished = true;
}

TEST_F(AccountStorageTest, TheLoopKeepsTurningWhileALargeDocumentIsSerialisedAndWritten) {
    constexpr std::size_t kBytes = 64u << 20;  // tens of milliseconds of serialising, writing and flushing
    auto storage = open();
    bool finished = false;
    int ticksWhileWriting = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!finished) ++ticksWhileWriting;
    });
    timer.start();
    runTask(writeThenMark(storage, largeDocument(7, kBytes), &finished));
    timer.stop();

    EXPECT_EQ(generationOf(file()), 7);
    EXPECT_EQ(static_cast<std::size_t>(contentOf(file()).size()), sizeOf(7, kBytes));
    // Work done on the loop would have finished before the first tick could be delivered (and an overdue Qt
    // timer fires only once).
    EXPECT_GE(ticksWhileWriting, 2);
}

// The reliable client's rule over the real file: a change is in memory only once its file is in place, and
// a failed write changes neither memory nor file.
TEST_F(AccountStorageTest, AClientChangeIsVisibleOnlyOnceItsFileIsWritten) {
    auto storage = open();
    auto transport = std::make_shared<test::FakeMessageTransport>();
    auto clientPtr = ReliableClient::create(storage, transport, transport, "alice");
    ReliableClient& client = *clientPtr;
    runTask(client.load());
    const auto draft = MessageDraft::fromText("hello", "text/plain; charset=utf-8");

    auto first = client.enqueue("bob", draft, MessagePipeline(), "");
    EXPECT_TRUE(client.document().outbox().empty());  // the write is still on its way
    EXPECT_EQ(client.revision(), 1);
    runTask(std::move(first));
    EXPECT_EQ(client.document().outbox().size(), 1u);
    const std::int64_t revision = client.revision();
    EXPECT_EQ(revision, 2);
    const QByteArray written = contentOf(file());

    const QString victim = root.path() + "/victim";
    put(victim, "untouched");
    ASSERT_TRUE(QFile::link(victim, file() + ".tmp"));
    EXPECT_THROW(runTask(client.enqueue("bob", draft, MessagePipeline(), "")), std::system_error);
    EXPECT_EQ(client.document().outbox().size(), 1u);
    EXPECT_EQ(client.revision(), revision);
    EXPECT_EQ(contentOf(file()), written);

    // The failure holds nothing up: once the way is clear, the next change lands.
    ASSERT_TRUE(QFile::remove(file() + ".tmp"));
    runTask(client.enqueue("bob", draft, MessagePipeline(), ""));
    EXPECT_EQ(client.document().outbox().size(), 2u);
    EXPECT_EQ(json::parseObject(contentOf(file()).toStdString()).at("outbox").as_array().size(), 2u);
}

TEST_F(AccountStorageTest, AClosedStorageNeitherReadsNorWrites) {
    auto storage = open();
    runTask(storage->write(R"({"generation":1})"));
    runTask(storage->close());
    for (auto* operation : {+[](AccountStorage& s) { runTask(s.read()); },
                            +[](AccountStorage& s) { runTask(s.write(R"({"generation":2})")); }}) {
        try {
            operation(*storage);
            ADD_FAILURE() << "no error";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Storage closed");
        }
    }
    EXPECT_EQ(contentOf(file()), R"({"generation":1})");
}

// Erasing waits for the writes called before it, then removes the account's file, its drafts journal and
// their temporary siblings and nothing else; from the call on no write can bring the file back.
TEST_F(AccountStorageTest, EraseRemovesOnlyThisAccountsFilesAfterTheWritesBeforeIt) {
    auto storage = open();
    auto other = runTask(storage_io::openAccountStorage("https://chat.example.org", "bob", folder));
    runTask(other->write(R"({"user_id":"bob"})"));
    const QString bobFile =
        folder + "/" + QString::fromStdString(storage_io::accountFileName("https://chat.example.org", "bob"));
    runTask(storage->write(R"({"generation":1})"));
    put(file() + ".tmp", "left by a crash");
    put(file() + ".journal", "sealed drafts");
    put(file() + ".journal.tmp", "left by a crash");

    auto writing = storage->write(largeDocument(2, 1 << 20));
    auto erasing = storage->erase();
    EXPECT_THROW(runTask(storage->write(R"({"generation":3})")), StateError);
    runTask(std::move(writing));
    runTask(std::move(erasing));

    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_FALSE(QFileInfo::exists(file() + ".tmp"));
    EXPECT_FALSE(QFileInfo::exists(file() + ".journal"));
    EXPECT_FALSE(QFileInfo::exists(file() + ".journal.tmp"));
    EXPECT_EQ(contentOf(bobFile), R"({"user_id":"bob"})");
    EXPECT_THROW(runTask(storage->read()), StateError);
    // Nothing was ever written: nothing to remove, and no failure.
    auto fresh = runTask(storage_io::openAccountStorage("https://chat.example.org", "carol", folder));
    runTask(fresh->erase());
}

}  // namespace
}  // namespace tavik
