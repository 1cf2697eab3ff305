// Composer drafts on the chat screen against the local server: drafts typed into the composer come back
// after the program starts again on the same account file and keyring; stored drafts that do not open are
// kept untouched while new ones are saved beside them; the delayed save; the storage closes only after the
// last save.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>
#include <string>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/random.h"
#include "support/watch.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::runTask;
using test::waitUntil;

class ChatDraftsTest : public test::ChatScreenTest {
protected:
    static test::Found<QPlainTextEdit> input(const Account& account) {
        return test::lookUp<QPlainTextEdit>(account.window.get(), "composer.input");
    }
    static bool storageClosed(const Account& account) {
        try {
            runTask(account.storage->read());
            return false;
        } catch (const StateError&) {
            return true;
        }
    }
    // The drafts as stored in the account's module now, opened with the account's keyring.
    static LocalDrafts::Loaded stored(const Account& account) {
        const auto& signedIn = account.screen()->account();
        auto drafts =
            LocalDrafts::create(signedIn.client, signedIn.transport->identityOrigin(), account.store);
        return runTask(drafts->load());
    }
    static bj::object module(const Account& account) {
        return account.screen()->account().client->moduleSnapshot(LocalDrafts::kModule);
    }
    std::string keyName(const Account& account) const {
        return LocalDrafts::create(account.screen()->account().client,
                                   account.screen()->account().transport->identityOrigin(), nullptr)
            ->keyName();
    }

public:
    QString accountFile(const Account& account) const {
        return folder.path() + "/" +
               QString::fromStdString(storage_io::accountFileName(origin_, account.user));
    }

protected:
    // The old screen goes (its storage closes after its last draft save); `between` runs while the program
    // is down; then a new screen is built on the same account file and keyring, as the sign-in builds it.
    ChatScreen& restart(Account& account, const std::function<void()>& between = {}) {
        account.window.reset();
        EXPECT_TRUE(waitUntil([&] { return storageClosed(account); }));
        if (between) between();
        account.transport = std::shared_ptr<ApiTransport>(transport(account.token));
        account.transport->setSyncMetadata(true);
        account.storage = runTask(storage_io::openAccountStorage(origin_, account.user, folder.path()));
        auto client =
            ReliableClient::create(account.storage, account.transport, account.transport, account.user);
        runTask(client->load());
        auto dh = DhController::create(client, account.transport);
        runTask(dh->initialize());

        AppDeps deps;
        deps.services = services();
        deps.services.sessions = account.sessions;
        deps.services.preferences = account.preferences;
        deps.initialServer = origin_;
        deps.chat = options();
        deps.chat.deviceIdentity = std::make_shared<DeviceIdentity>(
            std::make_shared<PlatformSessionBackend>(account.store, DeviceIdentity::kStorageKey));
        deps.chat.draftKeys = account.store;
        const SavedSession session(origin_, account.user, account.token, now + 3600);
        SignedInAccount signedIn{account.sessions, session, account.transport, account.storage, client, dh};
        account.window = std::make_unique<QMainWindow>();
        account.navigator = new ui::Navigator;
        account.window->setCentralWidget(account.navigator);
        account.shell = new AppShell(account.navigator, std::move(deps));
        account.shell->showChat(std::move(signedIn));
        test::showAt(account.window.get(), 1000, 760);
        EXPECT_TRUE(waitUntil([&] { return account.screen() && idle(*account.screen()); }));
        return *account.screen();
    }
    static void typeInto(const Account& account, const QString& text) {
        QPlainTextEdit* field = input(account);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->insertPlainText(text);
    }

    // Alice's cloud chat with bob, whose "first try" could not be sent.
    struct FailedSend {
        Account* alice = nullptr;
        std::string key;
        // The folder that stands where the account file's new copy goes, so that it cannot be written.
        QString blocked;
    };
    // Alice opens her chat with bob while the account file cannot be written and sends "first try", which
    // takes it out of the composer; she types "newer words" while the send fails.
    void failFirstTry(FailedSend& failed) {
        Account& alice = open("alice");
        failed.alice = &alice;
        signedIn("bob");
        ChatScreen& a = *alice.screen();
        ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
        failed.key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
        a.openPeer(failed.key);
        failed.blocked = accountFile(alice) + ".tmp";
        ASSERT_TRUE(QDir().mkpath(failed.blocked));

        typeInto(alice, "first try");
        auto sending = test::watch(a.send());
        EXPECT_TRUE(a.composer().composer().isEmpty());
        typeInto(alice, "newer words");
        ASSERT_TRUE(waitUntil([&] { return sending->done; }));
    }
};

// What was typed, quoted and switched per conversation, after the program started again.
TEST_F(ChatDraftsTest, DraftsQuotesAndMarkdownSwitchesComeBackAfterARestart) {
    struct Row {
        std::string key;
        QString typed;
        std::optional<ReplyQuote> quote;
        bool markdown;
        // After the restart; none: not stored at all.
        std::optional<QString> restored;
    };
    const Row rows[] = {
        {"bob", "see you at 8", std::nullopt, false, "see you at 8"},
        {"@chat-1", "**bold** plan", std::nullopt, true, "**bold** plan"},
        {"carol", "", ReplyQuote{42, "a_b", "the quoted line"}, false, ""},
        {"dave", "नमस्ते 😀 שלום\n\"two\" \\ lines", ReplyQuote{7, "Dävé", "😀"}, true,
         "नमस्ते 😀 שלום\n\"two\" \\ lines"},
        // Neither text nor quote: the conversation and its switch are not kept.
        {"erin", "", std::nullopt, true, std::nullopt},
        // Typed and then emptied again.
        {"frank", "gone", std::nullopt, false, std::nullopt},
    };
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    for (const Row& row : rows) {
        a.openPeer(row.key);
        typeInto(alice, row.typed);
        if (row.key == "frank") input(alice)->clear();
        if (row.quote) a.composer().drafts().setQuote(row.key, *row.quote);
        if (row.markdown) a.composer().drafts().setMarkdown(row.key, true);
    }
    a.openPeer("bob");
    runTask(a.persistDrafts());
    EXPECT_FALSE(a.composer().drafts().draftError());
    // Sealed: no draft text in the account file.
    EXPECT_EQ(module(alice).size(), 2u);

    ChatScreen& b = restart(alice);
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().draftsLoaded(); }));
    EXPECT_FALSE(b.composer().drafts().draftError());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const auto draft = b.composer().drafts().drafts().find(row.key);
        ASSERT_EQ(draft != b.composer().drafts().drafts().end(), row.restored.has_value());
        if (!row.restored) {
            EXPECT_FALSE(b.composer().drafts().quotes().contains(row.key));
            EXPECT_FALSE(b.composer().drafts().markdown(row.key));
            continue;
        }
        EXPECT_EQ(draft->second, *row.restored);
        EXPECT_EQ(b.composer().drafts().markdown(row.key), row.markdown);
        const auto quote = b.composer().drafts().quotes().find(row.key);
        EXPECT_EQ(quote != b.composer().drafts().quotes().end() ? std::optional(quote->second) : std::nullopt,
                  row.quote);
    }
    b.openPeer("dave");
    EXPECT_EQ(input(alice)->toPlainText(), *rows[3].restored);
}

// Stored drafts that do not open (another key in the keyring, the key gone, damaged bytes in the account
// file) are never overwritten: the line says so, what is typed meanwhile is saved beside them and comes
// back at the next start; a key that comes back opens both.
TEST_F(ChatDraftsTest, UnopenableDraftsAreKeptAndNewOnesAreSavedBesideThem) {
    struct Case {
        const char* user;
        std::function<void(ChatDraftsTest&, Account&, const std::string& keyName)> spoil;
        bool keyComesBack;
    };
    const Case cases[] = {
        {"wrongkey",
         [](ChatDraftsTest&, Account& account, const std::string& name) {
             account.store->entries[name] = base64::encode(crypto::randomBytes(32));
         },
         true},
        {"nokey",
         [](ChatDraftsTest&, Account& account, const std::string& name) {
             account.store->entries.erase(name);
         },
         true},
        {"damaged",
         [](ChatDraftsTest& t, Account& account, const std::string&) {
             QFile file(t.accountFile(account));
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             bj::object document = json::parseObject(file.readAll().toStdString());
             file.close();
             bj::object& drafts = document.at("modules").as_object().at(LocalDrafts::kModule).as_object();
             Bytes body = base64::decode(json::requireString(drafts, "body"));
             body[body.size() / 2] ^= 0x40;
             drafts["body"] = base64::encode(body);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray::fromStdString(json::compact(document)));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Account& account = open(c.user);
        ChatScreen& first = *account.screen();
        ASSERT_TRUE(waitUntil([&] { return first.composer().drafts().draftsLoaded(); }));
        first.openPeer("bob");
        typeInto(account, "before");
        runTask(first.persistDrafts());
        const std::string name = keyName(account);
        const std::string oldKey = account.store->entries.at(name);

        ChatScreen& second = restart(account, [&] { c.spoil(*this, account, name); });
        ASSERT_TRUE(waitUntil([&] { return second.composer().drafts().draftsLoaded(); }));
        EXPECT_EQ(second.composer().drafts().draftError(), l10n::tr("tools_drafts_kept"));
        EXPECT_TRUE(second.composer().drafts().drafts().empty());
        const bj::object sealed = module(account);
        ASSERT_FALSE(sealed.empty());
        second.openPeer("carol");
        if (std::string(c.user) == "wrongkey") {
            test::screenshot(account.window.get(), "drafts-kept-en");
            runTask(l10n::selectLanguage("hi"));
            // The line follows the interface language.
            EXPECT_EQ(second.composer().drafts().draftError(), l10n::tr("tools_drafts_kept"));
            EXPECT_NE(second.composer().drafts().draftError(),
                      QString("Stored drafts could not be opened; they are kept unchanged, and new drafts "
                              "are saved separately"));
            test::screenshot(account.window.get(), "drafts-kept-hi");
            runTask(l10n::selectLanguage("en"));
        }
        typeInto(account, "meanwhile");
        runTask(second.persistDrafts());
        EXPECT_EQ(module(account), sealed);

        ChatScreen& third = restart(account);
        ASSERT_TRUE(waitUntil([&] { return third.composer().drafts().draftsLoaded(); }));
        EXPECT_EQ(third.composer().drafts().draftError(), l10n::tr("tools_drafts_kept"));
        EXPECT_EQ(third.composer().drafts().draft("carol"), "meanwhile");
        EXPECT_EQ(module(account), sealed);
        if (!c.keyComesBack) continue;

        ChatScreen& fourth = restart(account, [&] { account.store->entries[name] = oldKey; });
        ASSERT_TRUE(waitUntil([&] { return fourth.composer().drafts().draftsLoaded(); }));
        EXPECT_FALSE(fourth.composer().drafts().draftError());
        EXPECT_EQ(fourth.composer().drafts().draft("bob"), "before");
        EXPECT_EQ(fourth.composer().drafts().draft("carol"), "meanwhile");
    }
}

// A keyring that cannot be read now may work at the next start: this run saves nothing, so the stored
// drafts survive it.
TEST_F(ChatDraftsTest, AnUnreadableKeyringKeepsTheStoredDraftsForTheNextStart) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    typeInto(alice, "precious");
    runTask(a.persistDrafts());

    ChatScreen& b = restart(alice, [&] { alice.store->failReads = true; });
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().draftError().has_value(); }));
    EXPECT_EQ(*b.composer().drafts().draftError(), l10n::tr("tools_draft_error"));
    EXPECT_FALSE(b.composer().drafts().draftsLoaded());
    const bj::object sealed = module(alice);
    b.openPeer("bob");
    typeInto(alice, "overwritten?");
    runTask(b.persistDrafts());
    EXPECT_EQ(module(alice), sealed);

    ChatScreen& c = restart(alice, [&] { alice.store->failReads = false; });
    ASSERT_TRUE(waitUntil([&] { return c.composer().drafts().draftsLoaded(); }));
    EXPECT_EQ(c.composer().drafts().draft("bob"), "precious");
}

// Typing is saved once, a quarter of a second after the last change; a caret movement is no change.
TEST_F(ChatDraftsTest, TypingIsSavedOnceAQuarterSecondAfterTheLastChange) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    QPlainTextEdit* field = input(alice);
    field->setFocus();
    const auto& client = *a.account().client;
    const std::int64_t before = client.revision();

    QTest::keyClicks(field, "he");
    ASSERT_TRUE(a.composer().drafts().draftTimer());
    EXPECT_TRUE(a.composer().drafts().draftTimer()->isActive());
    EXPECT_EQ(a.composer().drafts().draftTimer()->interval(), 250);
    test::settle(100);
    const int leftBefore = a.composer().drafts().draftTimer()->remainingTime();
    QTest::keyClicks(field, "llo");
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    // Each change starts the wait again.
    EXPECT_GT(a.composer().drafts().draftTimer()->remainingTime(), leftBefore);
    EXPECT_EQ(a.composer().drafts().draft("bob"), "hello");
    EXPECT_EQ(client.revision(), before);

    ASSERT_TRUE(waitUntil([&] { return client.revision() != before; }));
    EXPECT_GE(sinceLastKey.elapsed(), 245);
    test::settle(400);
    EXPECT_EQ(client.revision(), before + 1);
    EXPECT_EQ(stored(alice).drafts.at("bob").as_object().at("text"), "hello");

    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_FALSE(a.composer().drafts().draftTimer()->isActive());
}

// The screen goes while its last save waits for the account file: the account storage stays open for it
// and closes once it has been written.
TEST_F(ChatDraftsTest, TheStorageClosesOnlyAfterTheLastSave) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    typeInto(alice, "last words");
    ASSERT_TRUE(a.composer().drafts().draftTimer()->isActive());
    const auto held = test::Gate::closedShared();
    alice.counted->gate = held;

    alice.window.reset();
    test::settle(50);
    EXPECT_FALSE(storageClosed(alice));
    held->open();
    ASSERT_TRUE(waitUntil([&] { return storageClosed(alice); }));

    ChatScreen& b = restart(alice);
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().draftsLoaded(); }));
    EXPECT_EQ(b.composer().drafts().draft("bob"), "last words");
}

// The program is asked to end a moment after the last key: quitting starts the delayed save at once and ends
// only once it is written, here after the account file's write that was held has landed.
TEST_F(ChatDraftsTest, QuittingWaitsForTheDraftTypedAMomentBefore) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    typeInto(alice, "typed at the last moment");
    ASSERT_TRUE(a.composer().drafts().draftTimer()->isActive());
    const auto held = test::Gate::closedShared();
    alice.counted->gate = held;

    const auto quitting = test::watch(host->quit());
    test::settle(100);
    EXPECT_FALSE(a.composer().drafts().draftTimer()->isActive());
    EXPECT_FALSE(quitting->done);
    alice.counted->gate = nullptr;
    held->open();
    ASSERT_TRUE(waitUntil([&] { return quitting->done; }));
    EXPECT_EQ(stored(alice).drafts.at("bob").as_object().at("text"), "typed at the last moment");
}

// The screen may go while its drafts are still loading; its disposal saves nothing over them (run under
// the asan preset).
TEST_F(ChatDraftsTest, AScreenGoneWhileItsDraftsLoadTouchesNothing) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    typeInto(alice, "kept");
    runTask(a.persistDrafts());

    ChatScreen& b = restart(alice, [&] { alice.store->readGate.close(); });
    EXPECT_FALSE(b.composer().drafts().draftsLoaded());
    alice.window.reset();
    alice.store->readGate.open();
    ASSERT_TRUE(waitUntil([&] { return storageClosed(alice); }));
    test::settle(20);

    ChatScreen& c = restart(alice);
    ASSERT_TRUE(waitUntil([&] { return c.composer().drafts().draftsLoaded(); }));
    EXPECT_EQ(c.composer().drafts().draft("bob"), "kept");
}

// Text typed while the stored drafts are still loading stays, and that conversation's stored draft with
// its quote is dropped; a conversation only visited meanwhile gets its stored draft back, into the
// composer when it is the open one.
TEST_F(ChatDraftsTest, TextTypedBeforeTheLoadWinsOverTheStoredDraft) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    typeInto(alice, "stored for bob");
    a.composer().drafts().setQuote("bob", ReplyQuote{3, "carol", "old quote"});
    a.openPeer("carol");
    typeInto(alice, "stored for carol");
    runTask(a.persistDrafts());

    // The keyring holds the load.
    ChatScreen& b = restart(alice, [&] { alice.store->readGate.close(); });
    EXPECT_FALSE(b.composer().drafts().draftsLoaded());
    b.openPeer("carol");
    b.openPeer("bob");
    typeInto(alice, "typed meanwhile");
    b.openPeer("carol");
    ASSERT_EQ(b.composer().drafts().draft("carol"), "");
    runTask(b.persistDrafts());  // nothing is saved before the load
    alice.store->readGate.open();
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().draftsLoaded(); }));

    EXPECT_EQ(b.composer().drafts().draft("bob"), "typed meanwhile");
    EXPECT_FALSE(b.composer().drafts().quotes().contains("bob"));
    EXPECT_EQ(b.composer().drafts().draft("carol"), "stored for carol");
    EXPECT_EQ(input(alice)->toPlainText(), "stored for carol");
    // The merged drafts are stored at once.
    ASSERT_TRUE(waitUntil([&] {
        const auto drafts = stored(alice).drafts;
        return drafts.contains("bob") && drafts.at("bob").as_object().at("text") == "typed meanwhile";
    }));
}

// A sent text and a deleted chat's draft go from the store as well, not only from memory.
TEST_F(ChatDraftsTest, SendingOrDeletingAChatTakesItsDraftOutOfTheStore) {
    Account& alice = open("alice");
    signedIn("bob");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    const std::string sent =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(sent);
    typeInto(alice, "on its way");
    runTask(a.persistDrafts());
    ASSERT_TRUE(stored(alice).drafts.contains(sent));
    runTask(a.send());
    ASSERT_TRUE(a.openConversation().revealId().has_value());
    EXPECT_FALSE(stored(alice).drafts.contains(sent));

    signedIn("dave");
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "dave", "cloud", ""));
    a.openPeer(key);
    typeInto(alice, "about to go");
    a.openPeer("carol");
    typeInto(alice, "stays");
    runTask(a.persistDrafts());
    ASSERT_TRUE(stored(alice).drafts.contains(key));

    auto deleting = a.deleteChat(key);
    QWidget* yes = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        yes = test::find(alice.window.get(), "confirmAccept");
        return yes != nullptr && yes->isVisible();
    }));
    test::click(yes);
    runTask(std::move(deleting));
    ASSERT_TRUE(waitUntil([&] { return !stored(alice).drafts.contains(key); }));
    EXPECT_TRUE(stored(alice).drafts.contains("carol"));
}

// A text whose send failed while newer words were typed stays apart from them: never joined to them, never
// written into the composer, shown as not sent. Stored with the drafts, it goes out once after a restart.
TEST_F(ChatDraftsTest, ATextThatCouldNotBeSentStaysApartAndGoesOutOnceAfterARestart) {
    FailedSend failed;
    ASSERT_NO_FATAL_FAILURE(failFirstTry(failed));
    Account& alice = *failed.alice;
    ChatScreen& a = *alice.screen();
    const std::string& key = failed.key;
    EXPECT_EQ(a.composer().composer(), "newer words");
    const auto pending = a.sends().pending(key);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front()->text.text, "first try");
    EXPECT_EQ(pending.front()->state, SendRoad::State::Failed);
    ASSERT_TRUE(QDir(failed.blocked).removeRecursively());
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 0);
    // The file takes writes again: the next save stores the text beside the draft.
    runTask(a.persistDrafts());
    const auto storedNow = stored(alice).drafts;
    ASSERT_TRUE(storedNow.contains(key));
    ASSERT_NE(storedNow.at(key).as_object().if_contains("outgoing"), nullptr) << json::compact(storedNow);

    ChatScreen& b = restart(alice);
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().draftsLoaded(); }));
    EXPECT_EQ(b.composer().drafts().draft(key), "newer words");
    const auto roadState = [&] {
        std::string shown;
        for (const SendRoad::Pending* text : b.sends().pending(key)) {
            shown += text->text.text.toStdString() + " state " + std::to_string(int(text->state)) + " " +
                     (text->failure ? text->failure->shown().toStdString() : std::string()) + "; ";
        }
        return shown;
    };
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/messages", "POST") == 1 && sendsDone(b); }))
        << roadState() << " posts " << requestsTo("/api/v1/messages", "POST") << " doc "
        << json::compact(b.account().client->snapshot().at("outbox")) << " stored "
        << json::compact(stored(alice).drafts) << " refreshing " << b.session().refreshing() << " failed "
        << b.session().refreshFailed() << " status " << b.session().statusKey();
    const auto snapshot = b.account().client->snapshot();
    const auto& last = snapshot.at("messages").as_array().back().as_object();
    EXPECT_EQ(runTask(b.account().dh->inspectText(last)), "first try");
    EXPECT_TRUE(b.sends().pending(key).empty());
    EXPECT_TRUE(waitUntil([&] { return stored(alice).drafts.at(key).as_object().if_contains("outgoing") == nullptr; }));
}

// The not-sent text's bubble sends it again, by itself, and leaves the newer words in the composer.
TEST_F(ChatDraftsTest, ANotSentTextGoesOutFromItsBubble) {
    FailedSend failed;
    ASSERT_NO_FATAL_FAILURE(failFirstTry(failed));
    Account& alice = *failed.alice;
    ChatScreen& a = *alice.screen();
    const std::string& key = failed.key;
    QWidget* retry = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        retry = test::find(alice.window.get(), "pendingStatus.retry");
        return retry != nullptr && retry->isVisible();
    }));
    // Edit is offered only while the composer is empty; Delete always.
    EXPECT_EQ(test::find(alice.window.get(), "pendingStatus.edit"), nullptr);
    EXPECT_NE(test::find(alice.window.get(), "pendingStatus.delete"), nullptr);
    ASSERT_TRUE(QDir(failed.blocked).removeRecursively());

    test::click(retry);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/messages", "POST") == 1 && sendsDone(a); }));
    const auto snapshot = a.account().client->snapshot();
    const auto& last = snapshot.at("messages").as_array().back().as_object();
    EXPECT_EQ(runTask(a.account().dh->inspectText(last)), "first try");
    EXPECT_TRUE(a.sends().pending(key).empty());
    EXPECT_TRUE(waitUntil([&] { return test::find(alice.window.get(), "pendingStatus.retry") == nullptr; }));
    EXPECT_EQ(a.composer().composer(), "newer words");
}

// The program ended after a text's outbox entry was committed and before the text left the store: after the
// restart the store's copy is found by its id and dropped, and only the text that never reached the outbox
// goes out.
TEST_F(ChatDraftsTest, ATextStoredBesideItsCommittedEntryGoesOutOnce) {
    Account& alice = open("alice");
    signedIn("bob");
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);
    typeInto(alice, "only once");
    runTask(a.send());
    ASSERT_EQ(requestsTo("/api/v1/messages", "POST"), 1);
    const auto snapshot = a.account().client->snapshot();
    const std::string sentId(
        json::stringOf(snapshot.at("messages").as_array().back().as_object(), "client_message_id"));
    ASSERT_FALSE(sentId.empty());

    OutgoingText again;
    again.id = sentId;
    again.key = key;
    again.recipient = "bob";
    again.text = "only once";
    OutgoingText fresh = again;
    fresh.id = ids::newId();
    fresh.text = "typed before the end";
    a.session().drafts().setOutgoing({{key, boost::json::array{again.toJson(), fresh.toJson()}}});
    runTask(a.persistDrafts());

    ChatScreen& b = restart(alice);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/messages", "POST") == 2 && sendsDone(b); }));
    test::settle(200);
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 2);
    const auto after = b.account().client->snapshot();
    const auto& last = after.at("messages").as_array().back().as_object();
    EXPECT_EQ(runTask(b.account().dh->inspectText(last)), "typed before the end");
    EXPECT_TRUE(b.sends().pending(key).empty());
    EXPECT_TRUE(waitUntil([&] {
        const auto stored = this->stored(alice).drafts;
        return !stored.contains(key) || stored.at(key).as_object().if_contains("outgoing") == nullptr;
    }));
}

QCoro::Task<std::optional<std::string>> deletionPending() {
    co_return std::optional<std::string>("account-deletion-pending");
}

// An accepted account deletion stores the drafts empty before the session ends.
// A deleted account leaves nothing on this device: its drafts key and its file go, and with the file the
// history and the drafts. Another account's file and key, and whatever else is in the folder, stay.
TEST_F(ChatDraftsTest, AnAccountDeletionRemovesTheAccountsFileAndDraftsKeyAndNothingElse) {
    ChatScreenOptions chat = options();
    chat.settingsPage = [](QWidget*, ChatScreenOptions::SettingsRequest) { return deletionPending(); };
    Account& alice = open("alice", chat);
    ChatScreen& a = *alice.screen();
    ASSERT_TRUE(waitUntil([&] { return a.composer().drafts().draftsLoaded(); }));
    a.openPeer("bob");
    typeInto(alice, "secret plan");
    runTask(a.persistDrafts());
    ASSERT_FALSE(module(alice).empty());
    ASSERT_TRUE(QFile::exists(accountFile(alice)));
    ASSERT_FALSE(alice.store->entries.empty());
    const std::map<std::string, std::string> aliceEntries = alice.store->entries;

    Account& bob = open("bob");
    ChatScreen& b = *bob.screen();
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().draftsLoaded(); }));
    b.openPeer("alice");
    typeInto(bob, "bob's words");
    runTask(b.persistDrafts());
    const QString other = folder.path() + "/notes.txt";
    QFile note(other);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("kept");
    note.close();
    const std::map<std::string, std::string> bobEntries = bob.store->entries;

    runTask(a.settings());
    ASSERT_TRUE(waitUntil([&] { return alice.screen() == nullptr && storageClosed(alice); }));
    EXPECT_FALSE(QFile::exists(accountFile(alice)));
    EXPECT_FALSE(QFile::exists(accountFile(alice) + ".tmp"));
    for (const auto& [key, value] : aliceEntries) {
        // The device's own entries (its id, the server) are not the account's.
        const bool accounts = key.starts_with(LocalDrafts::kKeyPrefix) || key == SessionStore::kStorageKey;
        EXPECT_EQ(alice.store->entries.contains(key), !accounts) << key;
    }
    EXPECT_TRUE(QFile::exists(accountFile(bob)));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_EQ(bob.store->entries, bobEntries);
    EXPECT_FALSE(module(bob).empty());
}

}  // namespace
}  // namespace tavik
