/*
 * Drives the consent, report and block dialogs through their widgets and checks what each one
 * sends, shows and finally returns. The shared fixture puts fake platform services in place and
 * builds transports whose replies are scripted by a handler. A typical test opens a window, starts
 * a flow under test::watch, clicks through the dialog, then waits until the watched result is done
 * before checking its value and the recorded requests. Tests that need to look at a dialog while a
 * request is pending close the transport's gate before the click and open it afterwards.
 * Table-driven tests reset the window after each case, so a case starts with its own dialog.
 */
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/dialog_window.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/safety/block_confirmation.h"
#include "tavik_messenger/safety/consent_dialog.h"
#include "tavik_messenger/safety/legal_links.h"
#include "tavik_messenger/safety/report_dialog.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::safety_ui {
namespace {

using test::find;
using test::need;
using test::waitUntil;
namespace bj = boost::json;

// With "accepted" false the tests can count on the dialog being shown. The version "v7" must come
// back unchanged, both in the onAccepted callback and in the body posted when consent is given.
const bj::object kPolicy{{"enabled", true}, {"accepted", false}, {"version", "v7"}};

// Holds the fake services and the registry that the code under test looks them up in, plus short
// accessors for the widgets of the current dialog. Test cases receive the fixture by reference so
// that their lambdas can use those accessors, which is why its members are public.
class SafetyDialogTest : public test::DialogWindowTest {
public:
    // The fakes go into the registry before it is made current, so code that asks for a service
    // finds a fake from the start.
    void SetUp() override {
        fakes.registerIn(registry);
        usePlatformServices(&registry);
    }
    // The registry is a member of this fixture, so the global pointer to it has to be withdrawn
    // before the fixture is destroyed. That comes after the base teardown, so anything still
    // running there can look up its services.
    void TearDown() override {
        test::DialogWindowTest::TearDown();
        usePlatformServices(nullptr);
    }

    // A transport that answers the policy read with `policy` and every other request with `answer`.
    std::shared_ptr<test::GatedTransport> server(
        bj::object policy, std::function<bj::object()> answer = [] { return bj::object{}; }) {
        auto transport = std::make_shared<test::GatedTransport>();
        // Both values are captured by copy because the handler is called long after server() has
        // returned. Whatever an answer function itself captured by reference must still outlive
        // the transport's use of it.
        transport->handler = [policy, answer](const test::RecordedRequest& r) {
            // Consent is read from one of two paths, depending on whether the user is registering
            // or signed in; both get the same policy. An answer that throws therefore fails only
            // the later requests, and the dialog still opens.
            return r.path.starts_with("/api/v1/safety/options") || r.path.starts_with("/api/v1/safety/policy")
                       ? policy
                       : answer();
        };
        return transport;
    }
    // The policy read is recorded in the same list as the consent post, so counting by method
    // keeps it out of the totals.
    std::vector<test::RecordedRequest> posts(const test::FakeMessageTransport& transport) {
        std::vector<test::RecordedRequest> found;
        for (const auto& r : transport.requests) {
            if (r.method == "POST") found.push_back(r);
        }
        return found;
    }
    test::Found<QCheckBox> box(const char* name) { return test::lookUp<QCheckBox>(top(), name); }
    test::Found<QPushButton> button(const char* name) { return test::lookUp<QPushButton>(top(), name); }
    // A hidden label reads as empty, so a test can wait for a message to appear and can treat a
    // label that exists but is not shown as no message.
    QString line(const char* name) {
        auto* label = need<QLabel>(top(), name);
        return label->isVisible() ? label->text() : QString();
    }

    // The registry keeps its address for the fixture's whole life. A test may clear and refill it
    // without calling usePlatformServices again.
    platform::PlatformRegistry registry;
    test::FakePlatform fakes;
};

// Accepting has two separate effects: onAccepted receives the version, and the consent is posted.
// Before registration only the first happens, so that row expects accepted true but posted false.
// Each way of declining gives false, no callback and no post, even with both boxes ticked.
TEST_F(SafetyDialogTest, ConsentOutcomes) {
    struct Case {
        const char* name;
        bool registration;
        std::function<void(SafetyDialogTest&)> act;
        bool accepted;
        bool posted;
    };
    // The order matters: Continue stays disabled until both boxes are ticked.
    const auto bothAndContinue = [](SafetyDialogTest& t) {
        test::click(t.box("consentAdult"));
        test::click(t.box("consentAgree"));
        test::click(t.button("consentContinue"));
    };
    const Case cases[] = {
        {"accept, signed in", false, bothAndContinue, true, true},
        {"accept before registration", true, bothAndContinue, true, false},
        {"cancel", false, [](SafetyDialogTest& t) { test::click(t.button("consentCancel")); }, false, false},
        {"cancel before registration", true,
         [](SafetyDialogTest& t) {
             test::click(t.box("consentAdult"));
             test::click(t.box("consentAgree"));
             test::click(t.button("consentCancel"));
         },
         false, false},
        {"Esc", false, [](SafetyDialogTest& t) { test::press(t.dialog(), Qt::Key_Escape); }, false, false},
        {"window closed", false, [](SafetyDialogTest& t) { t.dialog()->close(); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(800, 700);
        auto transport = server(kPolicy);
        std::vector<std::string> kept;
        auto asked = test::watch(ensureSafetyConsent(
            navigator, transport, {.registration = c.registration, .onAccepted = [&](const std::string& v) {
                                       kept.push_back(v);
                                   }}));
        // The dialog appears only after the policy has been answered, so it has to be waited for
        // before anything is clicked.
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        // The first request is the policy read, and its path is what differs between registering
        // and being signed in.
        EXPECT_EQ(transport->requests[0].path,
                  c.registration ? "/api/v1/safety/options" : "/api/v1/safety/policy");
        c.act(*this);
        ASSERT_TRUE(waitUntil([&] { return asked->done; }));
        EXPECT_EQ(*asked->value, c.accepted);
        // Comparing whole vectors also checks the number of calls: exactly one "v7" when accepted,
        // none otherwise.
        EXPECT_EQ(kept, c.accepted ? std::vector<std::string>{"v7"} : std::vector<std::string>{});
        const auto sent = posts(*transport);
        ASSERT_EQ(sent.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(sent[0].path, "/api/v1/safety/consent");
            // The text comparison fixes the key order and the exact set of fields as well as the
            // values.
            EXPECT_EQ(json::compact(*sent[0].body), R"({"version":"v7","adult_eligible":true})");
        }
        window.reset();
    }
}

TEST_F(SafetyDialogTest, ContinueNeedsBothBoxesAndAFailedRecordingKeepsThemForAnotherTry) {
    open(800, 700);
    // The handler reads this flag by reference, so the same transport can fail the first post and
    // accept the second.
    bool fail = true;
    auto transport = server(kPolicy, [&]() -> bj::object {
        if (fail) throw ApiException(500, "broken");
        return bj::object{{"accepted", true}};
    });
    auto asked = test::watch(ensureSafetyConsent(navigator, transport));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_FALSE(button("consentContinue")->isEnabled());
    test::click(box("consentAdult"));
    EXPECT_FALSE(button("consentContinue")->isEnabled());
    test::click(box("consentAgree"));
    // The second click on this box unticks it. Agree alone must then disable Continue again, just
    // as Adult alone did not enable it.
    test::click(box("consentAdult"));
    EXPECT_FALSE(button("consentContinue")->isEnabled());
    // A click on the text toggles the box too.
    test::click(find(top(), "consentAdultText"));
    ASSERT_TRUE(box("consentAdult")->isChecked());
    EXPECT_TRUE(button("consentContinue")->isEnabled());

    // The gate is closed only now because the policy read goes through the same transport; closed
    // earlier, it would hold back the dialog itself. The post is recorded while its answer is
    // held, which lets the next wait see it.
    transport->gate.close();
    test::click(button("consentContinue"));
    ASSERT_TRUE(waitUntil([&] { return posts(*transport).size() == 1; }));
    // Recording: nothing can be changed and nothing closes it.
    for (const char* name : {"consentAdult", "consentAgree"}) EXPECT_FALSE(box(name)->isEnabled()) << name;
    for (const char* name : {"consentCancel", "consentContinue"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    // Both ways of dismissing the dialog are tried, then settle() lets pending events run, so the
    // check that follows is not made before a wrongly accepted close could take effect.
    test::press(dialog(), Qt::Key_Escape);
    dialog()->close();
    test::settle();
    EXPECT_FALSE(asked->done);

    transport->gate.open();
    // Opening the gate releases the 500 answer. The failure is shown inside the dialog, the ticks
    // stay, and the flow remains unfinished so the user can press Continue again.
    ASSERT_TRUE(waitUntil([&] { return !line("consentError").isEmpty(); }));
    EXPECT_EQ(line("consentError"), l10n::tr("safety_failed"));
    EXPECT_TRUE(box("consentAdult")->isChecked());
    EXPECT_TRUE(box("consentAgree")->isChecked());
    EXPECT_FALSE(asked->done);

    fail = false;
    test::click(button("consentContinue"));
    ASSERT_TRUE(waitUntil([&] { return asked->done; }));
    EXPECT_TRUE(*asked->value);
    // One post failed and one succeeded; the retry is a new request, sent without ticking anything
    // again.
    EXPECT_EQ(posts(*transport).size(), 2u);
}

// The screen is destroyed while the policy read is still held back. The flow must notice this when
// the answer arrives and finish with false, rather than open a dialog over a deleted parent.
TEST_F(SafetyDialogTest, AScreenGoneBeforeTheDialogDeclinesWithoutOne) {
    open(800, 700);
    auto* screen = new QLabel("screen", window.get());
    auto transport = server(kPolicy);
    // Closed before the flow starts, so that the policy answer cannot arrive before the screen is
    // deleted.
    transport->gate.close();
    auto asked = test::watch(ensureSafetyConsent(screen, transport));
    delete screen;
    transport->gate.open();
    ASSERT_TRUE(waitUntil([&] { return asked->done; }));
    EXPECT_FALSE(*asked->value);
    EXPECT_EQ(dialog(), nullptr);
}

// A launcher that reports no success, one that fails and one that is not registered must all end
// the same way, with the address shown as text. Only a successful launch shows no fallback.
TEST_F(SafetyDialogTest, TheLegalPageOpensThroughTheUrlLauncherElseItsAddressIsShown) {
    struct Case {
        const char* name;
        std::function<void(SafetyDialogTest&)> prepare;
        bool fallback;
    };
    const Case cases[] = {
        {"launcher opens it", [](SafetyDialogTest&) {}, false},
        {"desktop refuses", [](SafetyDialogTest& t) { t.fakes.urlLauncher->succeed = false; }, true},
        {"launcher fails", [](SafetyDialogTest& t) { t.fakes.urlLauncher->fail = true; }, true},
        {"no launcher", [](SafetyDialogTest& t) { t.registry.remove(platform::keys::kUrlLauncher); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags set and addresses recorded by the previous case must not carry over. The registry
        // is cleared and filled again because the old entries belong to the replaced fakes.
        // prepare() comes last, since registering after it would put back the launcher that one
        // case removes.
        fakes = test::FakePlatform();
        registry.clear();
        fakes.registerIn(registry);
        c.prepare(*this);
        open(800, 700);
        auto asked = test::watch(ensureSafetyConsent(navigator, server(kPolicy)));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        // Kept before the legal page is opened, so the later visibility check is about this very
        // dialog even when a second one has been shown above it.
        auto* consent = dialog();
        test::click(button("consentLegal"));
        if (c.fallback) {
            ASSERT_TRUE(waitUntil([&] { return find(window.get(), "legalAddress") != nullptr; }));
            auto* address = need<QLabel>(window.get(), "legalAddress");
            EXPECT_EQ(address->text().toStdString(), legalPageAddress());
            // The user has to be able to copy the address, as no browser was opened for it.
            EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
            test::click(find(window.get(), "legalClose"));
            ASSERT_TRUE(waitUntil([&] { return find(window.get(), "legalAddress") == nullptr; }));
            EXPECT_TRUE(consent->isVisible());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !fakes.urlLauncher->urls.empty(); }));
            EXPECT_EQ(fakes.urlLauncher->urls, std::vector<std::string>{legalPageAddress()});
        }
        // Reading the legal page is not an answer, so the consent flow is still waiting in every
        // case.
        EXPECT_FALSE(asked->done);
        window.reset();
    }
}

// The fields present in the target decide the body. A missing one is left out rather than sent as
// null: the target with only "bob" gives kind "user" with no message_id, while "p9" gives a
// processing_id and also changes the help text.
TEST_F(SafetyDialogTest, ReportBodiesThroughTheDialog) {
    struct Case {
        ReportTarget target;
        const char* help;
        const char* rest;  // the body after the report id
    };
    const Case cases[] = {
        {{true, "m1", std::nullopt, "bob"},
         "safety_report_help",
         R"("kind":"ai","message_id":"m1","user_id":"bob","reason":"spam and abuse"})"},
        {{true, std::nullopt, "p9", std::nullopt},
         "outgoing_report_help",
         R"("kind":"ai","processing_id":"p9","reason":"spam and abuse"})"},
        {{false, "m1", std::nullopt, "bob"},
         "safety_report_help",
         R"("kind":"message","message_id":"m1","user_id":"bob","reason":"spam and abuse"})"},
        {{false, std::nullopt, std::nullopt, "bob"},
         "safety_report_help",
         R"("kind":"user","user_id":"bob","reason":"spam and abuse"})"},
    };
    // Collects the id from each case's dialog; a repeated id would leave the set smaller than the
    // table.
    std::set<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        open(800, 700);
        auto transport = std::make_shared<test::FakeMessageTransport>();
        transport->handler = [](const test::RecordedRequest&) { return bj::object{{"accepted", true}}; };
        auto reported = test::watch(reportContent(navigator, transport, c.target));
        // No policy is read for a report, so the dialog is there as soon as the call returns and
        // no wait is needed.
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(line("reportHelp"), l10n::tr(c.help));
        // Blank after trimming: nothing is sent and nothing is said.
        need<QPlainTextEdit>(top(), "reportReason")->setPlainText("  \n\t ");
        test::click(button("reportSubmit"));
        test::settle();
        EXPECT_TRUE(transport->requests.empty());
        EXPECT_TRUE(line("reportError").isEmpty());

        // The spaces in front and the line break at the end must be gone from the body, which
        // expects exactly "spam and abuse".
        need<QPlainTextEdit>(top(), "reportReason")->setPlainText("  spam and abuse\n");
        test::click(button("reportSubmit"));
        ASSERT_TRUE(waitUntil([&] { return reported->done; }));
        ASSERT_EQ(transport->requests.size(), 1u);
        EXPECT_EQ(transport->requests[0].path, "/api/v1/safety/reports");
        const std::string body = json::compact(*transport->requests[0].body);
        const std::string id =
            std::string(transport->requests[0].body->as_object().at("client_report_id").as_string());
        // The id differs on each run, so it is read from the request and put back into the
        // expected text. The middle piece closes the id's quotes and adds the comma, giving
        // {"client_report_id":"report-...","kind":... and so on.
        EXPECT_EQ(body, R"({"client_report_id":")" + id + R"(",)" + c.rest);
        EXPECT_TRUE(id.starts_with("report-"));
        ids.insert(id);
        EXPECT_EQ(ui::SnackBar::of(navigator)->currentText(), l10n::tr("safety_report_sent"));
        window.reset();
    }
    // Every dialog makes its own id.
    EXPECT_EQ(ids.size(), std::size(cases));
}

TEST_F(SafetyDialogTest, FailedReportsKeepTheReasonAndRetryWithTheSameId) {
    open(800, 700);
    // The handler counts calls: the first and second throw, the third succeeds. That matches the
    // three rounds of the loop below.
    int attempts = 0;
    auto transport = std::make_shared<test::GatedTransport>();
    transport->handler = [&](const test::RecordedRequest&) -> bj::object {
        if (++attempts < 3) throw ConnectionError("offline");
        return bj::object{};
    };
    auto reported =
        test::watch(reportContent(navigator, transport, {false, std::nullopt, std::nullopt, "bob"}));
    auto* reason = need<QPlainTextEdit>(top(), "reportReason");
    // The limit applies to text set in one go as well as to typing: 2100 characters are cut down
    // to kMaxReasonLength.
    reason->setPlainText(QString(2100, QChar('x')));
    EXPECT_EQ(reason->toPlainText().size(), ReportDialog::kMaxReasonLength);
    reason->setPlainText("spam");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Closed again for each round, so that the locked state can be observed before the answer
        // arrives.
        transport->gate.close();
        test::click(button("reportSubmit"));
        ASSERT_TRUE(
            waitUntil([&] { return transport->requests.size() == static_cast<std::size_t>(attempt); }));
        EXPECT_FALSE(reason->isEnabled());
        EXPECT_FALSE(button("reportCancel")->isEnabled());
        EXPECT_FALSE(button("reportSubmit")->isEnabled());
        // Escape must not end the flow during sending, or the result of the request would have no
        // dialog to be shown in.
        test::press(dialog(), Qt::Key_Escape);
        test::settle();
        EXPECT_FALSE(reported->done);
        transport->gate.open();
        // Only the first two rounds end in an error. After the third the dialog finishes, so there
        // is no message or kept text to look at.
        if (attempt < 3) {
            ASSERT_TRUE(waitUntil([&] { return !line("reportError").isEmpty(); }));
            EXPECT_EQ(line("reportError"), l10n::tr("safety_failed"));
            EXPECT_EQ(reason->toPlainText(), "spam");
        }
    }
    ASSERT_TRUE(waitUntil([&] { return reported->done; }));
    const auto idOf = [&](int i) {
        return json::compact(transport->requests[i].body->as_object().at("client_report_id"));
    };
    // All three attempts carry one id, so a report that did arrive before the connection failed
    // can be recognised as the same one when it is sent again.
    EXPECT_EQ(idOf(0), idOf(1));
    EXPECT_EQ(idOf(1), idOf(2));

    // Cancel closes a fresh one without sending.
    auto another =
        test::watch(reportContent(navigator, transport, {false, std::nullopt, std::nullopt, "bob"}));
    test::click(button("reportCancel"));
    ASSERT_TRUE(waitUntil([&] { return another->done; }));
    // The count still stands at the three attempts made by the first dialog.
    EXPECT_EQ(transport->requests.size(), 3u);
}

// Nothing may be sent before the user confirms. After that, one request is sent and the snack bar
// tells whether it worked; cancelling or pressing Escape leaves both the transport and the snack
// bar untouched.
TEST_F(SafetyDialogTest, BlockingAsksFirstAndTellsTheOutcome) {
    struct Case {
        const char* name;
        std::function<void(SafetyDialogTest&)> answer;
        bool fails;
        std::optional<const char*> snack;  // none: nothing sent
    };
    const auto yes = [](SafetyDialogTest& t) { test::click(find(t.dialog(), "confirmAccept")); };
    const Case cases[] = {
        {"confirmed", yes, false, "safety_blocked"},
        {"confirmed, request fails", yes, true, "safety_failed"},
        {"cancelled", [](SafetyDialogTest& t) { test::click(find(t.dialog(), "confirmCancel")); }, false,
         std::nullopt},
        {"dismissed", [](SafetyDialogTest& t) { test::press(t.dialog(), Qt::Key_Escape); }, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(800, 700);
        auto transport = std::make_shared<test::FakeMessageTransport>();
        // Capturing the case by reference is fine here because it is an element of the table,
        // which outlives every transport made in the loop.
        transport->handler = [&c](const test::RecordedRequest&) -> bj::object {
            if (c.fails) throw ApiException(500, "broken");
            return bj::object{};
        };
        auto blocking = test::watch(blockUser(navigator, transport, "bob"));
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(need<QLabel>(dialog(), "confirmText")->text(), l10n::tr("safety_block_help", {"bob"}));
        c.answer(*this);
        ASSERT_TRUE(waitUntil([&] { return blocking->done; }));
        // A failed request still counts as sent, so both confirmed cases check the body and differ
        // only in the message shown.
        if (c.snack) {
            ASSERT_EQ(transport->requests.size(), 1u);
            EXPECT_EQ(json::compact(*transport->requests[0].body), R"({"user_id":"bob"})");
            EXPECT_EQ(ui::SnackBar::of(navigator)->currentText(), l10n::tr(*c.snack));
        } else {
            EXPECT_TRUE(transport->requests.empty());
            EXPECT_TRUE(ui::SnackBar::of(navigator)->currentText().isEmpty());
        }
        window.reset();
    }
}

// Each flow has a request pending when its window is destroyed. When the answer comes, the flow
// must still finish, without reaching for widgets that no longer exist.
TEST_F(SafetyDialogTest, AnswersAfterTheWindowIsGoneTouchNothing) {
    // Consent being recorded.
    open(800, 700);
    auto transport = server(kPolicy, []() -> bj::object { throw ApiException(500, "broken"); });
    auto asked = test::watch(ensureSafetyConsent(navigator, transport));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    test::click(box("consentAdult"));
    test::click(box("consentAgree"));
    transport->gate.close();
    test::click(button("consentContinue"));
    ASSERT_TRUE(waitUntil([&] { return posts(*transport).size() == 1; }));
    // The dialog goes away with the post still held. The error released next would normally be
    // written into the dialog; here the flow has to end with false instead.
    window.reset();
    transport->gate.open();
    ASSERT_TRUE(waitUntil([&] { return asked->done; }));
    EXPECT_FALSE(*asked->value);

    // A report being sent.
    open(800, 700);
    auto reports = std::make_shared<test::GatedTransport>();
    reports->handler = [](const test::RecordedRequest&) { return bj::object{}; };
    // A report makes no earlier request, so unlike the consent part this gate can be closed before
    // the flow starts.
    reports->gate.close();
    auto reported =
        test::watch(reportContent(navigator, reports, {false, std::nullopt, std::nullopt, "bob"}));
    need<QPlainTextEdit>(top(), "reportReason")->setPlainText("spam");
    test::click(button("reportSubmit"));
    ASSERT_TRUE(waitUntil([&] { return reports->requests.size() == 1; }));
    window.reset();
    reports->gate.open();
    ASSERT_TRUE(waitUntil([&] { return reported->done; }));
    // Gives anything the finished flow left in the event queue a chance to run while the test can
    // still catch it.
    test::settle();
}

// WCAG relative luminance and contrast ratio.
double luminance(QColor color) {
    // Turns an sRGB component between 0 and 1 into linear light; the weights in the sum below add
    // up to 1, so white gives 1 and black gives 0.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}
// The order of the two colours does not matter. Equal colours give 1, and black on white gives (1
// + 0.05) / (0 + 0.05) = 21, the highest value possible.
double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Each box, ticked or not, stands out from the dialog's surface at least 3:1 (a control's outline must be
// seen), and sits level with the first line of its text, in a Latin and a Devanagari table.
TEST_F(SafetyDialogTest, TheConsentBoxesCanBeSeenAndSitLevelWithTheirText) {
    for (const char* code : {"en", "hi"}) {
        SCOPED_TRACE(code);
        // The language is set before the window opens, so the dialog's texts and fonts are built
        // for it.
        language(code);
        open(900, 760);
        ensureSafetyConsent(navigator, server(kPolicy));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        // Only one of the two boxes is ticked, so the loop below measures both the ticked and the
        // unticked look.
        test::click(box("consentAgree"));
        test::settle();
        for (const auto& [name, text] :
             {std::pair{"consentAdult", "consentAdultText"}, std::pair{"consentAgree", "consentAgreeText"}}) {
            SCOPED_TRACE(name);
            QCheckBox* checkBox = box(name);
            QStyleOptionButton option;
            option.initFrom(checkBox);
            // The style alone knows where it draws the indicator; the rectangle is in the check
            // box's own coordinates.
            const QRect indicator =
                checkBox->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, checkBox);
            // Widget coordinates are used directly as pixel positions in this image, which holds
            // for a device pixel ratio of 1.
            const QImage image = checkBox->grab().toImage();
            // The surface beside the indicator, right of it inside the box's own rectangle.
            const QColor surface =
                image.pixelColor(std::min(image.width() - 1, indicator.right() + 3), indicator.center().y());
            // Starts at the lowest possible ratio and keeps the best pixel found. One clearly
            // visible pixel of the outline or tick is enough, so the fill may match the surface.
            double strongest = 1.0;
            for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
                for (int x = indicator.left(); x <= indicator.right(); ++x) {
                    strongest = std::max(strongest, contrast(image.pixelColor(x, y), surface));
                }
            }
            EXPECT_GE(strongest, 3.0);

            auto* label = need<QLabel>(top(), text);
            const QWidget* dialogWindow = checkBox->window();
            // The box and its text are separate widgets, so both heights are mapped to the window
            // before they are compared.
            const int boxMiddle = checkBox->mapTo(dialogWindow, indicator.center()).y();
            // Half a line below the top of the text, not the middle of the label, as the text may
            // wrap. A label starting at 100 with a font height of 18 gives 109, so box centres
            // from 108 to 110 pass.
            const int firstLineMiddle = label->mapTo(dialogWindow, label->contentsRect().topLeft()).y() +
                                        label->fontMetrics().height() / 2;
            EXPECT_LE(std::abs(boxMiddle - firstLineMiddle), 1);
        }
        window.reset();
    }
}

// Takes pictures of the dialogs in both languages. It compares no images; the waits only make sure
// that each dialog has reached the state to be pictured.
TEST_F(SafetyDialogTest, Screenshots) {
    for (const char* code : {"en", "hi"}) {
        language(code);
        open(900, 760);
        ensureSafetyConsent(navigator, server(kPolicy, []() -> bj::object { throw ApiException(500, "x"); }));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        test::click(box("consentAdult"));
        test::click(box("consentAgree"));
        shot("consent");
        test::click(button("consentContinue"));
        ASSERT_TRUE(waitUntil([&] { return !line("consentError").isEmpty(); }));
        shot("consent-failed");
        window.reset();

        open(900, 760);
        // No handler is set, and the wait for reportError below depends on a request to such a
        // transport ending in an error.
        auto transport = std::make_shared<test::FakeMessageTransport>();
        reportContent(navigator, transport, {false, "m1", std::nullopt, "bob"});
        need<QPlainTextEdit>(top(), "reportReason")->setPlainText("Sends the same advert to everyone.");
        test::click(button("reportSubmit"));
        ASSERT_TRUE(waitUntil([&] { return !line("reportError").isEmpty(); }));
        shot("report");
        window.reset();

        open(900, 760);
        // The confirmation is left unanswered, so the transport from the report can be used again
        // without a request being made.
        blockUser(navigator, transport, "bob_1984");
        shot("block-confirm");
        window.reset();
    }
}

}  // namespace
}  // namespace tavik::safety_ui
