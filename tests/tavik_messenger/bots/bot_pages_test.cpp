// The settings page's bot list, the bot editor and the credentials dialog on real widgets, against the local
// server.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/json.h"
#include "support/dialog_window.h"
#include "support/fake_desktop_host.h"
#include "support/fill.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/bots/bot_card.h"
#include "tavik_messenger/bots/bot_list_section.h"
#include "tavik_messenger/bots/bot_option_row.h"
#include "tavik_messenger/bots/bot_settings_screen.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::test {
namespace {

namespace bj = boost::json;

// Runs the bot settings page in a real window against an in-process HTTPS server, so a click
// travels through widgets, transport and server state and back. SetUp signs alice in and builds
// the client and directory; openPage() hands both the transport and the directory to the page and
// waits for its first load. Tests then act through object names: top() picks the front dialog or
// else the window, and the lookup helpers search there. Results are checked twice, on the widgets
// and in serverBots(). A test that triggers a change has to wait with waitIdle() or a dialog
// helper before it reads the cards.
class BotPagesTest : public DialogWindowTest {
public:
    // The order matters: the fakes and the registry come first, then the server's address and
    // certificate, because signedIn() already sends a request to that address. The stored client
    // state is put in place before load() runs.
    void SetUp() override {
        fakes.registerIn(registry);
        usePlatformServices(&registry);
        origin = server.listen();
        ApiTransport::setTestTrustedCertificate(server.certificate());
        api = signedIn("alice");
        // An empty saved state, with no messages and nothing in the outbox. Its user_id is the
        // same "alice" that is passed to ReliableClient::create below.
        storage->stored = json::compact(bj::object{{"version", 1},
                                                   {"cursor", 0},
                                                   {"outbox", bj::array{}},
                                                   {"messages", bj::array{}},
                                                   {"user_id", "alice"}});
        client = ReliableClient::create(storage, api, api, "alice");
        runTask(client->load());
        dir = DirectoryController::create(client, api);
    }
    // The base class tears down first, while the directory and client given to the page still
    // exist. The directory was created from the client, so it is released before it. The registry
    // is a member of this fixture, so the global pointer to it is cleared before the member is
    // destroyed.
    void TearDown() override {
        DialogWindowTest::TearDown();
        dir.reset();
        client.reset();
        usePlatformServices(nullptr);
        ApiTransport::setTestTrustedCertificate(QSslCertificate());
    }

    // Authenticates through a transport with an empty token, then returns a new transport that
    // carries the token from the answer. An answer without a "token" string makes at() or
    // as_string() throw, which fails the test at this point.
    std::shared_ptr<ApiTransport> signedIn(const std::string& name) {
        ApiTransport anonymous(origin, "");
        const auto answer =
            runTask(anonymous.authenticate(name, "correct horse battery", std::nullopt, true));
        return std::make_shared<ApiTransport>(origin, std::string(answer.at("token").as_string()));
    }

    // "ok" or the status and error code with which the server refuses `token` as a bot's.
    std::string asBot(const std::string& token) {
        // A separate transport is used so that the request carries the bot's token and not
        // alice's. A refused token gives, for example, "401 unauthorized": the status, a space and
        // the error text.
        ApiTransport bot(origin, token);
        const Outcome outcome = outcomeOf(bot.request("GET", "/api/v1/bot/me"));
        return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
    }

    // Overwrites the transport and directory of the request, so callers fill in just the other
    // fields, such as agentsOnly or actionLink. The returned handle's done flag tells a test that
    // the page has been left. The check is an EXPECT because gtest's ASSERT macros need a function
    // that returns void.
    std::shared_ptr<Watched<std::optional<std::string>>> openPage(BotSettingsRequest request = {}) {
        request.transport = api;
        request.directory = dir;
        auto showing = watch(showBotSettings(navigator, std::move(request)));
        // Depth 1 is the window's own root, so 2 means that the settings page is on top of it. A
        // page left open by an earlier step would break this count.
        EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 2 && list() != nullptr; }));
        // The first load starts once the page is on the navigator.
        waitIdle();
        return showing;
    }
    // Looks the section up anew at each call, so it turns null once the page is gone; tests wait
    // for that after going back.
    Found<BotListSection> list() const { return lookUp<BotListSection>(window.get(), "botList"); }
    // Lets a continuation that was woken by a closed dialog start its reload, then waits for it.
    void waitIdle() {
        settle();
        // The page must be open, since the section is dereferenced at each poll. A failed ASSERT
        // in this helper ends the helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return !list()->busy(); }));
    }

    // Goes through the dialogs under the window and keeps overwriting the result, so the last
    // visible one in findChildren order wins. Returns null when no dialog is visible.
    ui::AdaptiveDialog* dialog() const {
        ui::AdaptiveDialog* front = nullptr;
        for (auto* d : window->findChildren<ui::AdaptiveDialog*>()) {
            if (d->isVisible()) front = d;
        }
        return front;
    }
    // While a dialog is open, text(), shown(), input() and tick() search inside it and do not see
    // the page behind. A check on a page widget such as "botEmpty" therefore belongs after the
    // dialog has closed.
    QWidget* top() const {
        if (ui::AdaptiveDialog* d = dialog()) return d;
        return window.get();
    }
    // The language code is appended to the name, so the English and Hindi runs of the same step
    // write different pictures, for example "bot-list-en" and "bot-list-hi".
    void shot(const QString& name) {
        settle(30);
        screenshot(top(), name + "-" + QString::fromStdString(l10n::language()));
    }
    // Waits until the front dialog contains a widget of this name, whether or not that widget is
    // visible. Tests that care about visibility ask shown() afterwards.
    bool dialogShows(const char* name) {
        return waitUntil([&] { return dialog() != nullptr && find(dialog(), name) != nullptr; });
    }
    QString text(const char* name) { return need<QLabel>(top(), name)->text(); }
    std::string credentialsText() {
        return need<QPlainTextEdit>(top(), "botCredentialsText")->toPlainText().toStdString();
    }
    // False both for a widget that is hidden and for one that does not exist, so
    // EXPECT_FALSE(shown(...)) also passes on a misspelt name. Tests pair it with a positive check
    // of the same name where they can.
    bool shown(const char* name) {
        QWidget* widget = find(top(), name);
        return widget != nullptr && widget->isVisible();
    }
    // The line edit inside a field is named after the field: "botEditorName" leads to
    // "botEditorName.input". tick() does the same for the box of a row, with ".box".
    Found<QLineEdit> input(const QString& name) { return lookUp<QLineEdit>(top(), name + ".input"); }
    void tick(const QString& row) { click(find<QAbstractButton>(top(), row + ".box")); }

    std::vector<BotCard*> cards() const {
        const auto found = list()->findChildren<BotCard*>();
        return {found.begin(), found.end()};
    }
    // Searches the window and not top(), so a card is found even while a dialog covers the list.
    // Null means there is no card for this id.
    BotCard* card(const std::string& id) const {
        return find<BotCard>(window.get(), QString::fromStdString("botCard." + id));
    }
    // Triggers the card's action directly, without opening a menu. The effect arrives later, so
    // callers follow with waitIdle() or dialogShows().
    void choose(const std::string& id, const char* action) {
        BotCard* target = card(id);
        ASSERT_NE(target, nullptr) << id;
        test::need<QAction>(target, action)->trigger();
    }
    // Waits for the credentials dialog and reads its JSON text.
    bj::object credentials() {
        EXPECT_TRUE(dialogShows("botCredentialsText"));
        // Without a dialog there is no text to read, so an empty object is returned; a caller's
        // at() then throws instead of the lookup reaching into a missing dialog. The dialog stays
        // open, and the caller closes it.
        if (dialog() == nullptr) return {};
        return json::parseObject(credentialsText());
    }
    // Waits until no dialog at all is visible, so it suits buttons that end the flow. A button
    // that leads on to a further dialog, such as "confirmAccept" on a rotation, is clicked
    // directly.
    void closeDialog(const char* button) {
        click(find(dialog(), button));
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    }
    // Reads the server's own state, so a test sees what was really stored and not what the page
    // shows. The reference follows later changes.
    const std::vector<bj::object>& serverBots() { return server.state().bots["alice"]; }

    // Members are destroyed in reverse order, so the server, declared first, outlives the
    // transports, client and directory that talk to it.
    devserver::DevServer server;
    std::string origin;
    platform::PlatformRegistry registry;
    FakePlatform fakes;
    // Shared with the client, which lets a test read back what the client has saved.
    std::shared_ptr<FakeClientStorage> storage = std::make_shared<FakeClientStorage>();
    std::shared_ptr<ApiTransport> api;
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DirectoryController> dir;
};

TEST_F(BotPagesTest, CreateEditSwitchRotateAndDeleteABot) {
    open(1000, 800);
    auto page = openPage();
    EXPECT_TRUE(shown("botEmpty"));
    EXPECT_TRUE(shown("settingsGeneral"));

    // Create: the credentials come once, in their order, and work as the bot's.
    click(find(window.get(), "botAdd"));
    ASSERT_TRUE(dialogShows("botEditorName"));
    type(input("botEditorName"), "Helper");
    type(input("botEditorUrl"), "https://bots.example/hook");
    tick("botEditorPermission.audio.read");
    click(find(dialog(), "botEditorSave"));
    const bj::object created = credentials();
    EXPECT_TRUE(cornerIsRound(need<QPlainTextEdit>(top(), "botCredentialsText"))) << "a square box in the dialog";
    ASSERT_EQ(serverBots().size(), 1u);
    const std::string id(serverBots()[0].at("id").as_string());
    // boost::json objects iterate in insertion order, so comparing the key list checks the order
    // in which the dialog's text names the credentials, not just their presence.
    std::vector<std::string> keys;
    for (const auto& entry : created) keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"api_base", "bot_id", "api_token", "webhook_secret"}));
    EXPECT_EQ(created.at("api_base").as_string(), origin);
    EXPECT_EQ(created.at("bot_id").as_string(), id);
    const std::string firstToken(created.at("api_token").as_string());
    EXPECT_EQ(asBot(firstToken), "ok");
    click(find(dialog(), "botCredentialsCopy"));
    ASSERT_TRUE(waitUntil([&] { return fakes.clipboard->text.has_value(); }));
    EXPECT_EQ(*fakes.clipboard->text, credentialsText());
    EXPECT_NE(dialog(), nullptr) << "copying leaves the dialog open";
    closeDialog("botCredentialsClose");
    ASSERT_TRUE(waitUntil([&] { return card(id) != nullptr; }));
    EXPECT_EQ(cards().size(), 1u);
    EXPECT_FALSE(shown("botEmpty"));
    // Never kept by the client.
    const std::string stored = storage->stored.value_or("");
    EXPECT_EQ(stored.find(firstToken), std::string::npos);
    EXPECT_EQ(stored.find(std::string(created.at("webhook_secret").as_string())), std::string::npos);

    // Edit: no token, so no credentials; the card shows the new name.
    click(card(id));
    ASSERT_TRUE(dialogShows("botEditorName"));
    EXPECT_EQ(input("botEditorName")->text(), "Helper");
    // Typing goes in at the cursor and does not replace what is there, so the old name has to be
    // cleared first.
    input("botEditorName")->clear();
    type(input("botEditorName"), "Helper Two");
    click(find(dialog(), "botEditorSave"));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    waitIdle();
    EXPECT_EQ(serverBots()[0].at("name"), "Helper Two");
    EXPECT_EQ(need<QLabel>(card(id), "botCardTitle")->text(), "Helper Two");

    // Off and on again.
    choose(id, "botCardToggle");
    waitIdle();
    EXPECT_EQ(serverBots()[0].at("enabled"), false);
    EXPECT_TRUE(need<QLabel>(card(id), "botCardSubtitle")->text().contains(l10n::tr("s228")));
    choose(id, "botCardToggle");
    waitIdle();
    EXPECT_EQ(serverBots()[0].at("enabled"), true);
    // Switching a bot on or off yields no new token, so no credentials dialog may appear.
    EXPECT_EQ(dialog(), nullptr);

    // Rotate: a declined question sends nothing; a confirmed one shows new credentials and ends the old
    // token.
    choose(id, "botCardRotate");
    ASSERT_TRUE(dialogShows("confirmCancel"));
    // The bot reconnects by itself: the question says the server hands over the new credentials.
    ASSERT_EQ(serverBots()[0].at("auto_connect"), true);
    EXPECT_EQ(text("confirmText"), l10n::tr("s223"));
    closeDialog("confirmCancel");
    // Gives a request sent by mistake the time to reach the server; without the pause, the next
    // check could pass before the token was changed.
    settle();
    EXPECT_EQ(asBot(firstToken), "ok");
    choose(id, "botCardRotate");
    ASSERT_TRUE(dialogShows("confirmAccept"));
    click(find(dialog(), "confirmAccept"));
    // The question may still be on screen after the click. credentials() waits for the text box by
    // name, so it does not mistake the question for the credentials dialog.
    const bj::object rotated = credentials();
    const std::string secondToken(rotated.at("api_token").as_string());
    EXPECT_NE(secondToken, firstToken);
    EXPECT_EQ(rotated.at("bot_id").as_string(), id);
    EXPECT_EQ(asBot(firstToken), "401 unauthorized");
    EXPECT_EQ(asBot(secondToken), "ok");
    closeDialog("botCredentialsClose");
    waitIdle();

    // Delete, after its question.
    choose(id, "botCardDelete");
    ASSERT_TRUE(dialogShows("confirmAccept"));
    click(find(dialog(), "confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return serverBots().empty(); }));
    waitIdle();
    EXPECT_EQ(card(id), nullptr);
    EXPECT_TRUE(shown("botEmpty"));
    // The token from the rotation worked a moment ago, so this refusal comes from the deletion.
    EXPECT_EQ(asBot(secondToken), "401 unauthorized");
    EXPECT_FALSE(shown("botError"));
}

TEST_F(BotPagesTest, BotLinkOpensThePrefilledEditorWithItsReviewNotice) {
    open(1000, 800);
    BotSettingsRequest request;
    request.actionLink = origin +
                         "/action/bot?name=Linked&url=https%3A%2F%2Fbots.example%2Fhook&scope=all_personal"
                         "&permission=audio.read&permission=payments.send";
    auto page = openPage(std::move(request));
    ASSERT_TRUE(dialogShows("botEditorReview"));
    EXPECT_TRUE(shown("botEditorReview"));
    ASSERT_TRUE(shown("botEditorUnknown"));
    EXPECT_EQ(text("botEditorUnknown"), l10n::tr("action_unknown_permissions", {"payments.send"}));
    EXPECT_EQ(input("botEditorName")->text(), "Linked");
    EXPECT_TRUE(need<QCheckBox>(dialog(), "botEditorPermission.audio.read.box")->isChecked());
    EXPECT_TRUE(need<ui::Switch>(dialog(), "botEditorAllPersonal.box")->isChecked());
    shot("bot-editor-link");
    click(find(dialog(), "botEditorSave"));
    const bj::object given = credentials();
    closeDialog("botCredentialsClose");
    ASSERT_EQ(serverBots().size(), 1u);
    // Refers to an element of the server's list, so it stays valid just as long as no bot is added
    // or removed.
    const bj::object& bot = serverBots()[0];
    ASSERT_TRUE(waitUntil([&] { return card(std::string(bot.at("id").as_string())) != nullptr; }));
    EXPECT_EQ(bot.at("name"), "Linked");
    // The unknown permission was shown to the user but is not sent: two came in with the link and
    // one is stored.
    EXPECT_EQ(json::compact(bot.at("permissions")), R"(["audio.read"])");
    EXPECT_EQ(bot.at("all_personal_chats"), true);
    EXPECT_EQ(given.at("bot_id"), bot.at("id"));
}

TEST_F(BotPagesTest, EditorListsCloudDirectChatsAndShowsProcessorsByPermission) {
    // Called for the effect on the server, so that the chats below can name these users as peers;
    // the returned transports are dropped.
    signedIn("bob");
    signedIn("carol");
    const std::string cloud(32, 'a'), secret(32, 'c');
    runTask(api->request(
        "POST", "/api/v1/chats",
        bj::value(bj::object{{"id", cloud}, {"peer_id", "bob"}, {"mode", "cloud"}, {"title", ""}})));
    runTask(api->request(
        "POST", "/api/v1/chats",
        bj::value(bj::object{{"id", secret}, {"peer_id", "carol"}, {"mode", "dh"}, {"title", "x"}})));
    open(1000, 800);
    auto page = openPage();
    click(find(window.get(), "botAdd"));
    ASSERT_TRUE(dialogShows("botEditorName"));

    // Only the cloud chat, named by its peer and, without a title, by the start of its id.
    const QString row = QString::fromStdString("botEditorScope." + cloud);
    ASSERT_NE(find(dialog(), row), nullptr);
    // The chat id is 32 times "a" and its title is empty, so the row shows the peer's name and the
    // first six characters of the id.
    EXPECT_EQ(need<BotOptionRow>(dialog(), row)->title(),
              QString::fromStdString(dir->name("bob")) + " · aaaaaa");
    EXPECT_EQ(find(dialog(), QString::fromStdString("botEditorScope." + secret)), nullptr);
    EXPECT_FALSE(shown("botEditorNoChats"));
    tick(row);
    tick("botEditorAllPersonal");
    // The temporary byte array lives until the end of the full expression, so the pointer taken
    // from it is valid throughout the call.
    EXPECT_FALSE(shown(row.toUtf8().constData()));
    tick("botEditorAllPersonal");
    EXPECT_TRUE(need<QCheckBox>(dialog(), row + ".box")->isChecked()) << "hiding the rows keeps the choice";

    // A processor shows with its permission; taking the permission away hides it and turns it off.
    EXPECT_FALSE(shown("botEditorOutgoing"));
    // The sequence is: permission on shows the section, its switch on shows the address field,
    // permission off hides the section. Turning the permission on again must bring the section
    // back with its switch off, although it was on before.
    tick("botEditorPermission.messages.process_outgoing");
    ASSERT_TRUE(shown("botEditorOutgoing"));
    EXPECT_FALSE(shown("botEditorOutgoing.url"));
    tick("botEditorOutgoing.enable");
    EXPECT_TRUE(shown("botEditorOutgoing.url"));
    tick("botEditorPermission.messages.process_outgoing");
    EXPECT_FALSE(shown("botEditorOutgoing"));
    tick("botEditorPermission.messages.process_outgoing");
    EXPECT_FALSE(need<ui::Switch>(dialog(), "botEditorOutgoing.enable.box")->isChecked());
    closeDialog("botEditorCancel");
}

TEST_F(BotPagesTest, EditorKeepsItsInputAndIdAcrossARefusal) {
    open(1000, 800);
    auto page = openPage();
    std::vector<std::string> sentIds;
    server.setRequestObserver([&](const devserver::Request& r) {
        if (r.method == "POST" && r.path == "/api/v1/bots")
            sentIds.emplace_back(json::parseObject(r.body.toStdString()).at("id").as_string());
    });
    click(find(window.get(), "botAdd"));
    ASSERT_TRUE(dialogShows("botEditorName"));

    // Nothing goes out while the form breaks a rule.
    type(input("botEditorName"), "Helper");
    // A name alone is not enough: with neither an address nor a permission the form is refused
    // locally. Ticking one permission below makes it valid, still without an address.
    click(find(dialog(), "botEditorSave"));
    ASSERT_TRUE(waitUntil([&] { return shown("botEditorError"); }));
    EXPECT_EQ(text("botEditorError"), l10n::tr("s249"));
    EXPECT_TRUE(sentIds.empty());

    tick("botEditorPermission.contacts.create");
    // The two refusals have different texts: 403 gives s250 and 500 gives s251. The waits compare
    // the text because an error from the previous attempt may still be visible.
    server.injectFault("/api/v1/bots", devserver::Fault::reply(403, R"({"error":"forbidden"})"));
    click(find(dialog(), "botEditorSave"));
    ASSERT_TRUE(
        waitUntil([&] { return shown("botEditorError") && text("botEditorError") == l10n::tr("s250"); }));
    server.injectFault("/api/v1/bots", devserver::Fault::reply(500, R"({"error":"internal"})"));
    click(find(dialog(), "botEditorSave"));
    ASSERT_TRUE(waitUntil([&] { return text("botEditorError") == l10n::tr("s251"); }));
    EXPECT_EQ(input("botEditorName")->text(), "Helper");
    server.clearFaults();
    click(find(dialog(), "botEditorSave"));
    // The result is not needed; the call waits until the dialog is there, so that it can be
    // closed.
    credentials();
    closeDialog("botCredentialsClose");
    waitIdle();
    // Several attempts were made, but exactly one bot may exist afterwards.
    ASSERT_EQ(serverBots().size(), 1u);
    // The faulted requests were answered before their bodies reached the observer; the one that arrived
    // carries the id drawn at the first valid attempt.
    ASSERT_FALSE(sentIds.empty());
    EXPECT_EQ(serverBots()[0].at("id").as_string(), sentIds.back());
    // The observer writes into a local vector, and the server outlives this test body, so it is
    // removed before the vector goes away.
    server.setRequestObserver({});
}

// The name holds at most 80 characters, counted as written: 80 emoji, not 40, and nothing beyond.
TEST_F(BotPagesTest, EditorNameHoldsEightyCharacters) {
    open(1000, 800);
    auto page = openPage();
    click(find(window.get(), "botAdd"));
    ASSERT_TRUE(dialogShows("botEditorName"));
    QLineEdit* name = input("botEditorName");
    ASSERT_NE(name, nullptr);
    QString emoji;
    // Each of these emoji takes two UTF-16 units, so 81 of them are 162 units. The field must keep
    // 160 units, which is 80 whole emoji; a limit of 80 units would cut the text to 40.
    for (int i = 0; i < 81; ++i) emoji += QStringLiteral("😀");
    name->insert(emoji);
    EXPECT_EQ(name->text(), emoji.left(160));
    name->setText(QString(80, QChar('n')));
    // With the cursor at the start, a field that made room by dropping its tail would show "X" and
    // 79 letters. The full field must refuse the new character and stay unchanged.
    name->setCursorPosition(0);
    test::type(name, "X");
    EXPECT_EQ(name->text(), QString(80, QChar('n')));
    closeDialog("botEditorCancel");
}

// The address field is named in the interface's language like every other field of the editor, and follows a
// change of language while the editor is open.
TEST_F(BotPagesTest, TheEditorsAddressFieldIsNamedInTheInterfacesLanguage) {
    open(1000, 800);
    auto page = openPage();
    click(find(window.get(), "botAdd"));
    ASSERT_TRUE(dialogShows("botEditorName"));
    // The lookup yields a plain QLineEdit; the label belongs to the derived class, so the cast
    // also checks that the field is of that kind.
    auto* url = qobject_cast<ui::OutlinedLineEdit*>(input("botEditorUrl").get());
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->label(), "Webhook URL");
    language("hi");
    EXPECT_EQ(url->label(), l10n::tr("bot_webhook_url"));
    // If the Hindi text were missing and tr() gave back the English one, the comparison above
    // would still hold; this check rules that out.
    EXPECT_FALSE(url->label().contains(QStringLiteral("Webhook")));
    closeDialog("botEditorCancel");
}

TEST_F(BotPagesTest, OnlyTheLastLoadStartedIsShownAndAFailedLoadKeepsTheList) {
    open(1000, 800);
    auto page = openPage();
    // Created behind the page's back, after its first load, so the card can appear only through a
    // later load.
    runTask(api->request("POST", "/api/v1/bots",
                         bj::value(bj::object{{"id", std::string(32, 'a')},
                                              {"name", "Fresh"},
                                              {"url", ""},
                                              {"permissions", bj::array{"audio.read"}}})));
    // The first load's answer is held back and names a bot that no longer exists.
    devserver::Fault slow = devserver::Fault::trickle(
        {{std::chrono::milliseconds(600),
          R"({"bots":[{"id":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","name":"Stale","enabled":true}]})"}});
    server.injectFault("/api/v1/bots", slow);
    // Opening the page already requested this path. Clearing the record makes the wait below see
    // the new request and not the earlier one.
    server.clearRequests();
    BotListSection::load(list().get());
    // The fault may be cleared only after the slow request has arrived; otherwise that request
    // could get the real answer and the two loads would not overtake each other.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : server.requests()) {
            if (r.path == "/api/v1/bots") return true;
        }
        return false;
    }));
    server.clearFaults();
    BotListSection::load(list().get());
    ASSERT_TRUE(waitUntil([&] { return card(std::string(32, 'a')) != nullptr; }));
    waitIdle();
    settle(100);
    EXPECT_EQ(card(std::string(32, 'b')), nullptr);
    EXPECT_EQ(cards().size(), 1u);

    server.injectFault("/api/v1/bots", devserver::Fault::reply(500, R"({"error":"internal"})"));
    click(find(window.get(), "settingsRefresh"));
    waitIdle();
    EXPECT_EQ(text("botError"), l10n::tr("s215"));
    EXPECT_NE(card(std::string(32, 'a')), nullptr);
    server.clearFaults();
}

// A list that could not be loaded shows its error, not the line saying there are no bots.
TEST_F(BotPagesTest, AFailedFirstLoadIsNotShownAsAnEmptyList) {
    open(1000, 800);
    // Set before openPage(), because the page starts its first load by itself.
    server.injectFault("/api/v1/bots", devserver::Fault::reply(500, R"({"error":"internal"})"));
    auto page = openPage();
    waitIdle();
    EXPECT_EQ(text("botError"), l10n::tr("s215"));
    EXPECT_FALSE(shown("botEmpty"));
    server.clearFaults();
    click(find(window.get(), "settingsRefresh"));
    waitIdle();
    EXPECT_FALSE(shown("botError"));
    EXPECT_TRUE(shown("botEmpty"));
}

TEST_F(BotPagesTest, AgentsOfADhChatListNoBotAndOfACommunityOnlyItsOwn) {
    open(1000, 800);
    const std::string community(32, 'c');
    runTask(api->request("POST", "/api/v1/bots",
                         bj::value(bj::object{{"id", std::string(32, 'a')},
                                              {"name", "Everywhere"},
                                              {"url", "https://bots.example/a"},
                                              {"all_personal_chats", true}})));
    runTask(api->request("POST", "/api/v1/bots",
                         bj::value(bj::object{{"id", std::string(32, 'b')},
                                              {"name", "Community"},
                                              {"url", "https://bots.example/b"},
                                              {"chat_ids", bj::array{community.c_str()}}})));
    // One page opening: the chat whose agents are asked for, and the ids of the bots expected in
    // the list, in the order of the cards.
    struct Case {
        const char* name;
        ChatEntry scope;
        std::vector<std::string> listed;
    };
    // Of the two bots, the first covers all personal chats and the second names just the
    // community. The dh chat lists neither, although it is a direct chat, and the community does
    // not pick up the first bot.
    const Case cases[] = {
        {"dh chat", {.peer = "bob", .chatId = std::string(32, 'd'), .mode = "dh", .type = "direct"}, {}},
        {"community",
         {.peer = "community:" + community,
          .chatId = community,
          .mode = "cloud",
          .title = "Readers",
          .type = "group"},
         {std::string(32, 'b')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BotSettingsRequest request;
        request.agentsOnly = true;
        request.scopeChat = c.scope;
        auto page = openPage(std::move(request));
        std::vector<std::string> listed;
        for (BotCard* card : cards()) listed.emplace_back(card->bot().at("id").as_string());
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(shown("botEmpty"), c.listed.empty());
        EXPECT_TRUE(shown("botScopeHelp"));
        EXPECT_FALSE(shown("settingsGeneral"));
        navigator->systemBack();
        // The section has to be gone before the next round, or openPage() could find the list of
        // the previous page.
        ASSERT_TRUE(waitUntil([&] { return page->done && list() == nullptr; }));
    }
}

// The agent store page belongs to the desktop host; when it cannot open it, a snack bar says so and the list
// stays as it is.
class StoreHost : public FakeDesktopHost {
public:
    int opened = 0;
    bool fail = false;
    // The co_return makes this a coroutine, so the exception is carried by the returned task and
    // reaches whoever awaits it, not the line that makes the call. The counter goes up in both
    // cases.
    QCoro::Task<void> openAgentStore() override {
        ++opened;
        if (fail) throw StateError("No browser");
        co_return;
    }
};

TEST_F(BotPagesTest, AgentStoreOpensThroughTheDesktopHost) {
    auto owned = std::make_unique<StoreHost>();
    // Ownership moves to setDesktopHost, so the test keeps a plain pointer to steer and read the
    // host. It is valid until the host is replaced at the end of the test.
    StoreHost* host = owned.get();
    setDesktopHost(std::move(owned));
    open(1000, 800);
    auto page = openPage();
    click(find(window.get(), "botAgentStore"));
    ASSERT_TRUE(waitUntil([&] { return host->opened == 1; }));
    // The counter rises before the page has handled the result, so the pause lets a wrongly shown
    // message appear before its absence is checked.
    settle();
    EXPECT_TRUE(ui::SnackBar::of(window.get())->currentText().isEmpty());
    host->fail = true;
    click(find(window.get(), "botAgentStore"));
    EXPECT_TRUE(waitUntil(
        [&] { return ui::SnackBar::of(window.get())->currentText() == l10n::tr("agent_store_error"); }));
    EXPECT_FALSE(shown("botError"));
    setDesktopHost(nullptr);
}

// Leaving the page while its load or a change waits for the server touches nothing of the gone page.
TEST_F(BotPagesTest, LeavingThePageDuringALoadOrAChange) {
    open(1000, 800);
    runTask(api->request("POST", "/api/v1/bots",
                         bj::value(bj::object{{"id", std::string(32, 'a')},
                                              {"name", "Helper"},
                                              {"url", ""},
                                              {"permissions", bj::array{"audio.read"}}})));
    for (const char* held : {"/api/v1/bots", "/api/v1/bots/update"}) {
        SCOPED_TRACE(held);
        auto page = openPage();
        // Set after the page has finished its own load, so that the request held back is the one
        // started by the refresh or the toggle below.
        server.injectFault(held, devserver::Fault::silence());
        // Compared as a string_view, because comparing two const char pointers would compare
        // addresses and not text.
        if (std::string_view(held) == "/api/v1/bots") {
            click(find(window.get(), "settingsRefresh"));
        } else {
            choose(std::string(32, 'a'), "botCardToggle");
        }
        // Confirms that the request is still pending when the page is left; without that, the test
        // would not cover the case.
        ASSERT_TRUE(list()->busy());
        navigator->systemBack();
        ASSERT_TRUE(waitUntil([&] { return page->done && list() == nullptr; }));
        // Ends the held request after the page has gone, so the code waiting for it resumes with
        // no page left; the pause gives it time to run.
        api->close();
        settle(100);
        EXPECT_EQ(navigator->depth(), 1);
        server.clearFaults();
        // The closed transport ended the held request; the next round gets a fresh one for the same session.
        api = std::make_shared<ApiTransport>(origin, api->token());
        dir = DirectoryController::create(client, api);
    }
}

// The screens in English and Hindi: the settings page with bots, the agents list, the editor of a bot with
// processors and the credentials dialog.
TEST_F(BotPagesTest, Screenshots) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    const std::string id(32, 'a');
    runTask(api->request(
        "POST", "/api/v1/bots",
        bj::value(json::parseObject(
            R"({"id":")" + id +
            R"(","name":"Translator","url":"https://bots.example/translate","all_personal_chats":true,)"
            R"("permissions":["messages.process_incoming","messages.process_outgoing","audio.read"],)"
            R"("incoming_processor":{"enabled":true,"url":"https://bots.example/in","timeout_ms":1500,"priority":10,)"
            R"("all_personal_chats":true,"chat_ids":[]}})"))));
    runTask(api->request("POST", "/api/v1/bots",
                         bj::value(bj::object{{"id", std::string(32, 'b')},
                                              {"name", "Reminders"},
                                              {"url", ""},
                                              {"enabled", false},
                                              {"permissions", bj::array{"chats.create"}}})));
    for (const char* code : {"en", "hi"}) {
        // Set before the window is opened, so the screens are built in this language from the
        // start.
        language(code);
        open(1000, 800);
        auto page = openPage();
        shot("settings-page-bots");
        navigator->systemBack();
        ASSERT_TRUE(waitUntil([&] { return page->done && list() == nullptr; }));
        BotSettingsRequest agents;
        agents.agentsOnly = true;
        page = openPage(std::move(agents));
        shot("bot-list");
        click(card(id));
        ASSERT_TRUE(dialogShows("botEditorName"));
        shot("bot-editor");
        QWidget* incoming = find(dialog(), "botEditorIncoming");
        // The processor section lies further down in the editor, so the area is scrolled until it
        // is in view before the picture is taken.
        need<QScrollArea>(need(dialog(), "botEditor"), QString())->ensureWidgetVisible(incoming, 0, 0);
        shot("bot-editor-processor");
        closeDialog("botEditorCancel");
        choose(id, "botCardRotate");
        ASSERT_TRUE(dialogShows("confirmAccept"));
        click(find(dialog(), "confirmAccept"));
        credentials();
        shot("bot-credentials");
        closeDialog("botCredentialsClose");
        waitIdle();
        // The agents page is still open here and goes away with its window; the next round opens a
        // new window and starts again from its root.
        window.reset();
        settle(20);
    }
}

}  // namespace
}  // namespace tavik::test
