#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/dialog_window.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/signin/about_sheet.h"
#include "tavik_messenger/signin/account_link_request_screen.h"
#include "tavik_messenger/signin/server_settings_dialog.h"
#include "tavik_messenger/signin/server_version.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using test::waitUntil;
namespace bj = boost::json;

class LinkRequestTest : public test::DialogWindowTest {
protected:
    std::shared_ptr<test::Watched<void>> show(std::shared_ptr<MessageTransport> transport,
                                              const char* contact, const char* purpose = "reset") {
        return test::watch(
            account_link_request::showAccountLinkRequest(navigator, std::move(transport), contact, purpose));
    }
    test::Found<ui::TextField> contact() { return test::lookUp<ui::TextField>(top(), "accountContact"); }
    QString text(const char* name) { return need<QLabel>(top(), name)->text(); }
    QString primary() { return need<QPushButton>(top(), "keyFlowPrimary")->text(); }
    QString errorLine() {
        auto* label = need<QLabel>(top(), "accountLinkError");
        return label->isVisible() ? label->text() : QString();
    }
};

TEST_F(LinkRequestTest, PrefillsAddressesAndNumbersAndRefusesAPlainUserName) {
    struct Case {
        const char* contact;
        QString prefilled;
        QString typed;  // replaces the prefill when set
        bool sent;
    };
    const Case cases[] = {
        {"+4915112345678", "+4915112345678", {}, true},
        {"ann@example.org", "ann@example.org", {}, true},
        {"alice", "", {}, false},
        {"alice", "", "alice", false},
        // Not trimmed for the check: a leading blank hides the "+".
        {"", "", " +4915112345678", false},
        {"", "", " ann@example.org ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.contact << " / " << c.typed.toStdString());
        open(800, 700);
        auto transport = std::make_shared<test::FakeMessageTransport>();
        transport->handler = [](const test::RecordedRequest&) { return bj::object{{"accepted", true}}; };
        show(transport, c.contact);
        EXPECT_EQ(contact()->text(), c.prefilled);
        if (!c.typed.isEmpty()) test::type(contact()->lineEdit(), c.typed);
        test::click(find(top(), "keyFlowPrimary"));
        if (c.sent) {
            ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 1; }));
            EXPECT_EQ(transport->requests[0].path, "/api/v1/auth/link/request");
            EXPECT_EQ(json::compact(*transport->requests[0].body),
                      json::compact(bj::object{{"username", contact()->text().trimmed().toStdString()},
                                               {"purpose", "reset"}}));
        } else {
            test::settle();
            EXPECT_TRUE(transport->requests.empty());
            EXPECT_EQ(contact()->error(), l10n::tr("account_contact_invalid"));
            EXPECT_TRUE(contact()->lineEdit()->hasFocus());
        }
        window.reset();
    }
}

TEST_F(LinkRequestTest, OnceSentThePrimaryButtonClosesAndNoSecondRequestGoesOut) {
    for (const char* purpose : {"verify", "reset"}) {
        SCOPED_TRACE(purpose);
        open(800, 700);
        auto transport = std::make_shared<test::GatedTransport>();
        transport->handler = [](const test::RecordedRequest&) { return bj::object{{"accepted", true}}; };
        transport->gate.close();
        auto screen = show(transport, "ann@example.org", purpose);
        EXPECT_EQ(need<ui::ElidedLabel>(top(), "keyFlowTitle")->text(),
                  l10n::tr(std::string(purpose) == "reset" ? "account_forgot" : "account_resend"));
        EXPECT_EQ(text("accountLinkText"), l10n::tr("account_recovery_help"));
        EXPECT_EQ(primary(), l10n::tr("account_request_link"));

        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 1; }));
        // Sending: nothing closes it and nothing can be sent again.
        EXPECT_TRUE(need(top(), "keyFlowProgress")->isVisible());
        EXPECT_FALSE(contact()->isEnabled());
        EXPECT_FALSE(need(top(), "keyFlowBack")->isEnabled());
        test::press(panel(), Qt::Key_Escape);
        test::click(find(top(), "keyFlowPrimary"));
        test::settle();
        EXPECT_FALSE(screen->done);

        transport->gate.open();
        ASSERT_TRUE(waitUntil([&] { return text("accountLinkText") == l10n::tr("account_link_accepted"); }));
        EXPECT_FALSE(contact()->isVisible());
        EXPECT_EQ(primary(), l10n::tr("s073"));
        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return screen->done; }));
        EXPECT_EQ(transport->requests.size(), 1u);
        EXPECT_EQ(json::compact(*transport->requests[0].body),
                  json::compact(bj::object{{"username", "ann@example.org"}, {"purpose", purpose}}));
        window.reset();
    }
}

TEST_F(LinkRequestTest, FailuresShowTheirTextAndAllowAnotherTry) {
    struct Case {
        std::function<bj::object()> answer;
        const char* key;
    };
    const Case cases[] = {
        {[]() -> bj::object { throw ApiException(403, "contact_registration_unavailable"); },
         "account_channel_unavailable"},
        {[]() -> bj::object { throw ApiException(429, "too_many_attempts"); }, "password_limited"},
        {[]() -> bj::object { throw ApiException(400, "invalid_username"); }, "account_link_failed"},
        {[]() -> bj::object { throw ConnectionError("offline"); }, "account_link_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        open(800, 700);
        auto transport = std::make_shared<test::FakeMessageTransport>();
        bool fail = true;
        transport->handler = [&](const test::RecordedRequest&) {
            return fail ? c.answer() : bj::object{{"accepted", true}};
        };
        show(transport, "+4915112345678");
        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return !errorLine().isEmpty(); }));
        EXPECT_EQ(errorLine(), l10n::tr(c.key));
        EXPECT_TRUE(contact()->isVisible());
        EXPECT_TRUE(contact()->isEnabled());
        EXPECT_EQ(primary(), l10n::tr("account_request_link"));

        fail = false;
        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return text("accountLinkText") == l10n::tr("account_link_accepted"); }));
        EXPECT_TRUE(errorLine().isEmpty());
        EXPECT_EQ(transport->requests.size(), 2u);
        window.reset();
    }
}

TEST_F(LinkRequestTest, APageAtEightHundredByFiveHundredAndADialogAtSevenHundredBySixHundred) {
    struct Case {
        int width, height;
        bool dialog;
    };
    for (const Case& c : {Case{800, 500, false}, Case{700, 600, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        open(c.width, c.height);
        auto screen = show(std::make_shared<test::FakeMessageTransport>(), "ann@example.org");
        EXPECT_EQ(panel() != nullptr, c.dialog);
        EXPECT_EQ(navigator->depth(), c.dialog ? 1 : 2);
        auto* shown = find<AccountLinkRequestScreen>(top(), "accountLinkRequest");
        ASSERT_NE(shown, nullptr);
        if (!c.dialog) {
            EXPECT_EQ(shown->size(), window->centralWidget()->size());
        }
        test::click(find(top(), "keyFlowBack"));
        ASSERT_TRUE(waitUntil([&] { return screen->done; }));
    }
}

TEST_F(LinkRequestTest, AnAnswerAfterTheScreenIsGoneTouchesNothing) {
    for (const bool fails : {false, true}) {
        open(fails ? 800 : 480, 700);
        auto transport = std::make_shared<test::GatedTransport>();
        transport->handler = [fails](const test::RecordedRequest&) -> bj::object {
            if (fails) throw ApiException(429, "too_many_attempts");
            return bj::object{{"accepted", true}};
        };
        transport->gate.close();
        auto screen = show(transport, "ann@example.org");
        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 1; }));
        window.reset();
        transport->gate.open();
        ASSERT_TRUE(waitUntil([&] { return screen->done; }));
        test::settle();
    }
}

TEST_F(LinkRequestTest, Screenshots) {
    for (const char* code : {"en", "hi"}) {
        language(code);
        open(900, 800);
        show(std::make_shared<test::FakeMessageTransport>(), "alice", "verify");
        test::type(contact()->lineEdit(), "alice");
        test::click(find(top(), "keyFlowPrimary"));
        shot("account-link-request-dialog");
        window.reset();
        open(480, 640);
        auto transport = std::make_shared<test::FakeMessageTransport>();
        transport->handler = [](const test::RecordedRequest&) -> bj::object {
            throw ApiException(403, "contact_registration_unavailable");
        };
        show(transport, "+4915112345678");
        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return !errorLine().isEmpty(); }));
        shot("account-link-request-page");
        window.reset();
    }
}

class LinkRequestServerTest : public test::DevServerTest {
protected:
    void SetUp() override {
        test::DevServerTest::SetUp();
        test::prepareScreens();
    }
};

TEST_F(LinkRequestServerTest, TheLocalServerSendsOnlyToOfferedContactKinds) {
    server_.state().accountOptions = {true, false};
    QMainWindow window;
    auto* navigator = new ui::Navigator;
    window.setCentralWidget(navigator);
    navigator->push(new QLabel("root"));
    test::showAt(&window, 480, 700);
    std::shared_ptr<ApiTransport> anonymous = transport();

    auto phone = test::watch(
        account_link_request::showAccountLinkRequest(navigator, anonymous, "+4915112345678", "verify"));
    test::click(find(&window, "keyFlowPrimary"));
    ASSERT_TRUE(waitUntil([&] { return need<QLabel>(&window, "accountLinkError")->isVisible(); }));
    EXPECT_EQ(need<QLabel>(&window, "accountLinkError")->text(), l10n::tr("account_channel_unavailable"));
    need<ui::TextField>(&window, "accountContact")->setText("  ann@example.org ");
    test::click(find(&window, "keyFlowPrimary"));
    ASSERT_TRUE(waitUntil([&] { return !need<ui::TextField>(&window, "accountContact")->isVisible(); }));
    ASSERT_EQ(server_.state().linkRequests.size(), 1u);
    EXPECT_EQ(json::compact(server_.state().linkRequests[0]),
              R"({"username":"ann@example.org","purpose":"verify"})");
    delete navigator;
    test::settle(20);
}

class ServerDialogTest : public test::DialogWindowTest {};

TEST_F(ServerDialogTest, AppliesANormalisedHttpsOriginAndRefusesAnythingElse) {
    struct Case {
        QString typed;
        std::optional<std::string> result;  // none: refused with s268
    };
    const Case cases[] = {
        {"  https://chat.example.org/  ", "https://chat.example.org"},
        {"https://chat.example.org:8443", "https://chat.example.org:8443"},
        {"http://chat.example.org", std::nullopt},
        {"https://chat.example.org/?a=1", std::nullopt},
        {"https://chat.example.org/#top", std::nullopt},
        {"https://ann:secret@chat.example.org", std::nullopt},
        {"https://chat.example.org/api", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open(480, 640);
        auto edited = test::watch(server_settings::editServer(navigator, "https://old.example.org"));
        auto* field = need<ui::TextField>(top(), "serverSettingsAddress");
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(field->text(), "https://old.example.org");
        field->setText(c.typed);
        // Enter applies as the button does.
        test::press(field->lineEdit(), Qt::Key_Return);
        if (c.result) {
            ASSERT_TRUE(waitUntil([&] { return edited->done; }));
            EXPECT_EQ(*edited->value, c.result);
        } else {
            test::settle();
            EXPECT_FALSE(edited->done);
            EXPECT_EQ(field->error(), l10n::tr("s268"));
            field->setText("https://new.example.org");
            test::click(find(top(), "serverSettingsApply"));
            ASSERT_TRUE(waitUntil([&] { return edited->done; }));
            EXPECT_EQ(*edited->value, std::optional<std::string>("https://new.example.org"));
        }
        window.reset();
    }
}

TEST_F(ServerDialogTest, CancelAndDismissalYieldNothing) {
    for (const bool viaEsc : {false, true}) {
        open(800, 700);
        auto edited = test::watch(server_settings::editServer(navigator, "https://old.example.org"));
        need<ui::TextField>(top(), "serverSettingsAddress")->setText("https://new.example.org");
        if (viaEsc) {
            test::press(dialog(), Qt::Key_Escape);
        } else {
            test::click(find(top(), "serverSettingsCancel"));
        }
        ASSERT_TRUE(waitUntil([&] { return edited->done; }));
        EXPECT_EQ(*edited->value, std::nullopt);
    }
}

TEST_F(ServerDialogTest, Screenshots) {
    for (const char* code : {"en", "hi"}) {
        language(code);
        open(900, 700);
        server_settings::editServer(navigator, "https://messenger.tavik.example");
        need<ui::TextField>(top(), "serverSettingsAddress")->setText("http://chat.example.org/path?x=1");
        test::click(find(top(), "serverSettingsApply"));
        shot("server-settings");
        window.reset();
    }
}

class AboutSheetTest : public test::DevServerTest {
protected:
    void SetUp() override {
        test::DevServerTest::SetUp();
        test::prepareScreens();
        window = std::make_unique<QMainWindow>();
        navigator = new ui::Navigator;
        window->setCentralWidget(navigator);
        navigator->push(new QLabel("root"));
        test::showAt(window.get(), 720, 760);
    }
    void TearDown() override {
        window.reset();
        test::settle(20);
        if (l10n::language() != "en") test::runTask(l10n::selectLanguage("en"));
        test::DevServerTest::TearDown();
    }
    QString value(const char* name) { return need<QLabel>(window.get(), name)->text(); }
    ui::BottomSheet* sheet() { return window->findChild<ui::BottomSheet*>(); }

    std::unique_ptr<QMainWindow> window;
    ui::Navigator* navigator = nullptr;
};

TEST_F(AboutSheetTest, ShowsLoadingUntilTheServerAnswersThenItsVersionOrUnavailable) {
    struct Case {
        const char* name;
        std::optional<devserver::Fault> fault;
        QString expected;
    };
    const Case cases[] = {
        {"answered", std::nullopt, "0.1.0"},
        {"refused", devserver::Fault::reply(500, R"({"error":"broken"})"), l10n::tr("about_unavailable")},
        {"no version", devserver::Fault::reply(200, R"({"build":7})"), l10n::tr("about_unavailable")},
        {"not a string", devserver::Fault::reply(200, R"({"version":{"major":1}})"), R"({"major":1})"},
        // A label laid out from a megabyte of text would stall the window: the line is cut.
        {"overlong",
         devserver::Fault::reply(
             200, QByteArray::fromStdString(R"({"version":")" + std::string(1 << 20, '9') + R"("})")),
         QString(static_cast<qsizetype>(server_version::kMaxShown), QChar('9')) + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearFaults();
        if (c.fault) server_.injectFault("/api/v1/version", *c.fault);
        auto about = test::watch(about::showAppAbout(navigator, transport()));
        ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
        EXPECT_EQ(value("aboutServerAddressValue"), QString::fromStdString(origin_));
        ASSERT_TRUE(waitUntil([&] { return value("aboutServerVersionValue") != l10n::tr("about_loading"); }));
        EXPECT_EQ(value("aboutServerVersionValue"), c.expected);
        if (std::string_view(c.name) == "overlong") {
            // One long word must not push the sheet, and its close button, out of the window.
            QWidget* close = find(window.get(), "aboutClose");
            ASSERT_NE(close, nullptr);
            test::settle(100);
            EXPECT_TRUE(
                window->rect().contains(QRect(close->mapTo(window.get(), QPoint(0, 0)), close->size())));
            test::screenshot(window.get(), "about-sheet-long-version");
        }
        test::click(find(window.get(), "aboutClose"));
        ASSERT_TRUE(waitUntil([&] { return about->done && sheet() == nullptr; }));
    }
}

TEST_F(AboutSheetTest, WithoutAnAnswerTheOtherRowsAreFilledAndTheValuesSelectable) {
    server_.injectFault("/api/v1/version", devserver::Fault::silence());
    for (const char* code : {"en", "hi"}) {
        test::runTask(l10n::selectLanguage(code));
        auto about = test::watch(about::showAppAbout(navigator, transport()));
        ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
        test::settle(200);
        EXPECT_EQ(value("aboutServerVersionValue"), l10n::tr("about_loading"));
        // Without an edition above it the app is the brand; no desktop host tells a version.
        EXPECT_EQ(value("aboutAppTitle"), "Tavik");
        // The context's "unknown" (bots read it) is a word of the interface here.
        EXPECT_EQ(value("aboutAppValue"), l10n::tr("about_app_version") + ": " + l10n::tr("about_version_unknown"));
        EXPECT_EQ(value("aboutAppValue").contains(QStringLiteral("unknown")), std::string_view(code) == "en");
        EXPECT_EQ(value("aboutServerAddressValue"), QString::fromStdString(origin_));
        for (const char* name : {"aboutAppValue", "aboutServerAddressValue", "aboutServerVersionValue"}) {
            auto* label = need<QLabel>(window.get(), name);
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << name;
            EXPECT_EQ(label->accessibleName(), label->text()) << name;
        }
        test::screenshot(window.get(), QString("about-sheet-loading-%1").arg(code));
        sheet()->requestDismiss();
        ASSERT_TRUE(waitUntil([&] { return about->done && sheet() == nullptr; }));
    }
    server_.clearFaults();
    for (const char* code : {"en", "hi"}) {
        test::runTask(l10n::selectLanguage(code));
        auto about = test::watch(about::showAppAbout(navigator, transport()));
        ASSERT_TRUE(
            waitUntil([&] { return sheet() != nullptr && value("aboutServerVersionValue") == "0.1.0"; }));
        test::screenshot(window.get(), QString("about-sheet-%1").arg(code));
        sheet()->requestDismiss();
        ASSERT_TRUE(waitUntil([&] { return about->done; }));
    }
}

}  // namespace
}  // namespace tavik
