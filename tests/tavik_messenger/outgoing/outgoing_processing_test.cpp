// The server's preparation of an outgoing text through the real transport against the local server, with
// the preview dialog answered on real widgets.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "support/dialog_window.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/outgoing/outgoing_preparation.h"
#include <QPointer>

namespace tavik::outgoing_processing {
namespace {

using test::find;
using test::need;
using test::runTask;
using test::waitUntil;

// The content type is part of a draft, so the expected drafts below have to be built with the same
// one.
constexpr const char* kPlain = "text/plain; charset=utf-8";

// One preparation as the send road runs it, watched from outside: the server's offer, then the user's
// choice when a processed version was offered.
struct Preparation {
    // Set last, after success and after an exception alike; tests wait for it before they read the
    // other fields.
    bool done = false;
    // Stays empty when the request itself threw, and `error` is set then.
    std::optional<Offer> offer;
    // Stays empty when no preview was opened.
    std::optional<PreviewChoice> choice;
    std::exception_ptr error;
};

// All parameters are taken by value because the coroutine outlives the call that starts it;
// references to the caller's strings would dangle after the first suspension. The shared `run`
// keeps the results alive for both sides, and the QPointer turns null if the screen is deleted in
// the meantime.
QCoro::Task<void> drive(std::shared_ptr<MessageTransport> transport, QPointer<QWidget> context, std::string text,
                        std::shared_ptr<Preparation> run) {
    try {
        auto requesting = requestOffer(transport, std::string(32, 'a'), std::string(32, 'b'), "alice", "bob", "",
                                       MessageDraft::fromText(text, kPlain));
        run->offer = co_await std::move(requesting);
        // Without a processed version there is nothing to choose between, so the dialog is skipped
        // and the choice stays empty.
        if (run->offer->processed) {
            auto asking = previewOutgoingText(context, transport, QString::fromStdString(text),
                                              QString::fromStdString(run->offer->processed->text()),
                                              run->offer->processingId);
            run->choice = co_await std::move(asking);
        }
    } catch (...) {
        // Nobody awaits this task, so an exception has to be stored here for the test to see it.
        run->error = std::current_exception();
    }
    run->done = true;
}

// Gives each test a signed-in alice, a local server and an open window. A test sets the server's
// behaviour, calls start(), answers the dialog if one comes, and waits for `done`. Request bodies
// sent to the preparation path are collected on the way.
class OutgoingProcessingTest : public test::DialogWindowTest {
protected:
    void SetUp() override {
        origin = server.listen();
        // The certificate has to be registered before the first request, because the sign-in below
        // already connects to the server.
        ApiTransport::setTestTrustedCertificate(server.certificate());
        auto anonymous = std::make_unique<ApiTransport>(origin, "");
        const auto answer =
            runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, true));
        // The first transport serves only to obtain the token; the tests use this second one,
        // which carries it.
        transport = std::make_shared<ApiTransport>(origin, std::string(answer.at("token").as_string()));
        server.setRequestObserver([this](const devserver::Request& request) {
            // Other paths are ignored, so the size of `bodies` is the number of preparation
            // requests.
            if (request.path == kPath) bodies.push_back(json::parseObject(request.body.toStdString()));
        });
        open(1000, 760);
    }
    void TearDown() override {
        // The observer captures `this` and writes to `bodies`, so it is removed before the rest is
        // taken down.
        server.setRequestObserver({});
        test::DialogWindowTest::TearDown();
        // The certificate was set through a static function and would otherwise remain in force
        // for later tests.
        ApiTransport::setTestTrustedCertificate(QSslCertificate());
    }

    std::shared_ptr<Preparation> start(const std::string& text, QWidget* context = nullptr) {
        auto run = std::make_shared<Preparation>();
        // The coroutine starts running at once and continues through the event loop after the task
        // object is dropped; its outcome is read from `run`.
        auto driving = drive(transport, context != nullptr ? context : navigator, text, run);
        (void)driving;
        return run;
    }

    // Waits for the preview dialog and presses `button` in it; false when no dialog came.
    bool answer(const char* button) {
        // The dialog appears only after the server has answered, so the event loop has to run
        // until then.
        if (!waitUntil([&] { return dialog() != nullptr; })) return false;
        // Closing may delete the dialog, so it is held by a QPointer, and either a null pointer or
        // a hidden dialog counts as closed.
        QPointer<ui::AdaptiveDialog> shown = dialog();
        auto* pressed = find<QPushButton>(shown, button);
        if (pressed == nullptr) return false;
        test::click(pressed);
        return waitUntil([&] { return !shown || !shown->isVisible(); });
    }

    std::string clientMessageId(std::size_t i) const {
        return json::stringOf(bodies.at(i).at("message").as_object(), "client_message_id");
    }

    // Members are destroyed in reverse order, so the fixture lets go of its transport before the
    // server disappears.
    devserver::DevServer server;
    std::string origin;
    std::shared_ptr<ApiTransport> transport;
    std::vector<boost::json::object> bodies;
};

// A "ready" answer whose result decodes to one byte more than the limit.
devserver::Fault oversizeAnswer() {
    // The processing id and all other fields are valid, which leaves the size as the only reason
    // for refusal. The constructor call with parentheses makes a run of equal bytes, not a list of
    // two.
    const std::string body = base64::encode(Bytes(kMaxResultBytes + 1, 'x'));
    const std::string answer = R"({"status":"ready","processing_id":")" + std::string(64, 'a') +
                               R"(","result":{"version":1,"content_type":"text/plain","body":")" + body +
                               "\"}}";
    return devserver::Fault::reply(200, QByteArray::fromStdString(answer));
}

TEST_F(OutgoingProcessingTest, OutcomesOfTheServersAnswersAndTheUsersChoices) {
    // Chosen means that a draft was offered and the user decided; NothingYet is an answer with
    // neither draft nor flag. Broken is an answer whose result is unusable, while Failed is a
    // request that ended in an exception and so has no offer at all.
    enum class Outcome { Chosen, NotRequired, NothingYet, Broken, Failed };
    struct Case {
        const char* name;
        std::function<void(devserver::DevServer&)> setup;
        Outcome outcome;
        // Pressed in the preview, which opens only for a processed version.
        const char* press = nullptr;
        // Stays empty for cases without a dialog, matching a choice that was never made.
        std::optional<PreviewChoice> choice = std::nullopt;
    };
    // Returns a setup step that switches the preparation on with the given style; it keeps only
    // the pointer, so the name has to outlive it, as a string literal does.
    const auto style = [](const char* name) {
        return [name](devserver::DevServer& s) { s.state().outgoingPreparation = {true, name}; };
    };
    // The 404 case has an empty setup on purpose: it depends on the reset state made in the loop,
    // and is expected to count as "not required" instead of as an error.
    const std::vector<Case> cases{
        {"prepared, result chosen", style("upper"), Outcome::Chosen, "outgoingSendResult", PreviewChoice::Result},
        {"prepared, original chosen", style("upper"), Outcome::Chosen, "outgoingSendOriginal",
         PreviewChoice::Original},
        {"prepared, back to editing", style("upper"), Outcome::Chosen, "outgoingEdit", PreviewChoice::Edit},
        {"no such step (404)", [](devserver::DevServer&) {}, Outcome::NotRequired},
        {"not required", style("not_required"), Outcome::NotRequired},
        {"no result now", style("unavailable"), Outcome::NothingYet},
        {"too large", [](devserver::DevServer& s) { s.injectFault(kPath, oversizeAnswer()); }, Outcome::Broken},
        {"server error",
         [](devserver::DevServer& s) {
             s.injectFault(kPath, devserver::Fault::reply(500, R"({"error":"internal_error"})"));
         },
         Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is reset before the case's own setup runs; a fault, a style or a recorded
        // body left by the case before would change the outcome.
        server.clearFaults();
        server.state().outgoingPreparation = {};
        bodies.clear();
        c.setup(server);

        const auto run = start("hello bob");
        if (c.press != nullptr) {
            ASSERT_TRUE(answer(c.press)) << c.press;
        }
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
        // For cases with a button this shows that the dialog closed, for the others that none was
        // left open.
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_EQ(run->choice, c.choice);
        switch (c.outcome) {
            case Outcome::Chosen:
                ASSERT_TRUE(run->offer && run->offer->processed);
                // Equality covers the whole draft, so the content type has to survive the
                // processing as well as the text.
                EXPECT_EQ(*run->offer->processed, MessageDraft::fromText("HELLO BOB", kPlain));
                break;
            case Outcome::NotRequired:
                ASSERT_TRUE(run->offer);
                EXPECT_TRUE(run->offer->notRequired);
                break;
            case Outcome::NothingYet:
                ASSERT_TRUE(run->offer);
                EXPECT_FALSE(run->offer->processed || run->offer->notRequired || run->offer->failed);
                break;
            case Outcome::Broken:
                ASSERT_TRUE(run->offer);
                EXPECT_TRUE(run->offer->failed);
                EXPECT_FALSE(run->offer->processed);
                break;
            case Outcome::Failed:
                EXPECT_FALSE(run->offer);
                ASSERT_TRUE(run->error);
                // Rethrowing is the way to check the type of a stored exception.
                EXPECT_THROW(std::rethrow_exception(run->error), ApiException);
                break;
        }
        // Exactly one request is expected in each case, so neither an error nor an unusable result
        // may trigger a silent retry.
        ASSERT_EQ(bodies.size(), 1u);
        const auto& message = bodies[0].at("message").as_object();
        EXPECT_EQ(json::stringOf(message, "sender_id"), "alice");
        EXPECT_EQ(json::stringOf(message, "recipient_id"), "bob");
        EXPECT_EQ(clientMessageId(0), std::string(32, 'b'));
        EXPECT_EQ(json::stringOf(message.at("content").as_object(), "body"), base64::encode(asBytes("hello bob")));
    }
}

TEST_F(OutgoingProcessingTest, ThePreviewShowsBothTextsAndOffersAReportOnlyForAKeptProcessingId) {
    server.state().outgoingPreparation = {true, "upper"};
    auto run = start("see you at <b>noon</b>");
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    ui::AdaptiveDialog* shown = dialog();
    EXPECT_EQ(shown->windowTitle(), l10n::tr("outgoing_preview"));
    // Both texts are shown as written, markup included.
    EXPECT_EQ(need<QLabel>(shown, "outgoingOriginal")->text(), "see you at <b>noon</b>");
    EXPECT_EQ(need<QLabel>(shown, "outgoingOriginal")->textFormat(), Qt::PlainText);
    // The tags are capitalised along with the words, so the label shows the server's text as it is
    // instead of interpreting it.
    EXPECT_EQ(need<QLabel>(shown, "outgoingResult")->text(), "SEE YOU AT <B>NOON</B>");
    EXPECT_EQ(need<QLabel>(shown, "outgoingResult")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(need(shown, "outgoingFailed")->isVisible());
    // Here find() is used because it gives null for an absent widget.
    EXPECT_EQ(find(shown, "outgoingRetry"), nullptr);
    // Actions in their order, the processed version's emphasised at the end.
    std::vector<QString> order;
    for (const char* name :
         {"outgoingEdit", "outgoingSendOriginal", "outgoingReport", "outgoingSendResult"}) {
        auto* button = find<QPushButton>(shown, name);
        ASSERT_NE(button, nullptr) << name;
        order.push_back(name);
        // The loop also compares the last button with itself, hence the + 1, which allows equal
        // positions.
        EXPECT_LT(button->x(), need<QPushButton>(shown, "outgoingSendResult")->x() + 1);
    }
    // Together with the check in the loop this fixes the order from left to right: edit, original,
    // report, result.
    EXPECT_LT(need(shown, "outgoingEdit")->x(), need(shown, "outgoingSendOriginal")->x());
    EXPECT_LT(need(shown, "outgoingSendOriginal")->x(), need(shown, "outgoingReport")->x());

    // The report opens above and the preview keeps waiting underneath.
    test::click(find(shown, "outgoingReport"));
    // The report is looked up from the window, not from the preview, because it is a dialog of its
    // own.
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "reportDialog") != nullptr; }));
    EXPECT_TRUE(shown->isVisible());
    // Opening the report is not a choice, so the preparation has to be still waiting.
    EXPECT_FALSE(run->done);
    test::click(find(window.get(), "reportCancel"));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "reportDialog") == nullptr; }));
    ASSERT_TRUE(answer("outgoingEdit"));
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_EQ(run->choice, PreviewChoice::Edit);

    // An upper-case processing id is not kept: no report.
    const std::string answerText = R"({"status":"ready","processing_id":")" + std::string(64, 'A') +
                                   R"(","result":{"version":1,"content_type":"text/plain","body":"SEk="}})";
    // The injected reply takes the place of the server's own preparation; "SEk=" decodes to "HI",
    // so the result itself is valid.
    server.injectFault(kPath, devserver::Fault::reply(200, QByteArray::fromStdString(answerText)));
    run = start("hi");
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    // Losing the id removes only the report; the processed text can still be sent.
    EXPECT_NE(find(dialog(), "outgoingSendResult"), nullptr);
    EXPECT_EQ(find(dialog(), "outgoingReport"), nullptr);
    // Esc is a dismissal: back to editing.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_EQ(run->choice, PreviewChoice::Edit);
}

TEST_F(OutgoingProcessingTest, AScreenThatGoesWhileTheDialogIsUpSendsNothing) {
    server.state().outgoingPreparation = {true, "upper"};
    auto* screen = new QWidget;
    navigator->push(screen);
    const auto run = start("hello", screen);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    // The coroutine is suspended in the dialog at this point. It has to finish with Edit, which
    // sends nothing, and may not touch the deleted screen.
    delete screen;
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_EQ(run->choice, PreviewChoice::Edit);
    // The run may finish before the dialog is gone, so its disappearance is waited for separately.
    EXPECT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
}

TEST_F(OutgoingProcessingTest, TheLocalServerPreparesOnlyForItsSignedInSenderAndOnlyTextWithCase) {
    server.state().outgoingPreparation = {true, "upper"};
    // Calls the endpoint directly with a free choice of sender, so the raw status can be checked
    // before any reading as an offer.
    const auto ask = [&](const std::string& sender, const std::string& text) {
        std::optional<boost::json::value> body(requestBody(std::string(32, 'a'), std::string(32, 'b'), sender,
                                                           "bob", "", MessageDraft::fromText(text, kPlain)));
        return transport->request("POST", kPath, std::move(body));
    };
    try {
        // The transport is signed in as alice, so a request naming bob as the sender has to be
        // refused.
        runTask(ask("bob", "hello"));
        // Reached only if no exception came; without it an accepted request would pass unnoticed.
        ADD_FAILURE() << "a preparation in another user's name was answered";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.status(), 403);
    }
    // Devanagari has no capitals: nothing to offer.
    EXPECT_EQ(json::stringOf(runTask(ask("alice", "नमस्ते")), "status"), "not_required");
    // The capital form is longer than the original, six letters becoming seven, so the conversion
    // cannot work letter by letter.
    const auto answer = runTask(ask("alice", "straße"));
    EXPECT_EQ(json::stringOf(answer, "status"), "ready");
    EXPECT_EQ(processedDraft(answer.at("result")).text(), "STRASSE");
}

TEST_F(OutgoingProcessingTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    for (const char* code : {"en", "hi"}) {
        language(code);
        server.clearFaults();
        server.state().outgoingPreparation = {true, "upper"};
        auto run = start(
            "Can we move the meeting to Thursday afternoon? I have a clash in the morning and "
            "would rather not rush it.");
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        shot("outgoing-preview");
        // The dialog has to be closed before the next language, or the next round would find the
        // old one and capture it.
        ASSERT_TRUE(answer("outgoingEdit"));
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
    }
}

}  // namespace
}  // namespace tavik::outgoing_processing
