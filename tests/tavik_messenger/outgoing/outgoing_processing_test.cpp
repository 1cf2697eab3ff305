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
#include "tavik_messenger/ui/one_shot.h"

namespace tavik::outgoing_processing {
namespace {

using test::find;
using test::need;
using test::runTask;
using test::waitUntil;

constexpr const char* kPlain = "text/plain; charset=utf-8";

// One running preparation, watched from outside.
struct Preparation {
    bool done = false;
    std::optional<MessageDraft> result;
    std::vector<bool> busy;
};

QCoro::Task<void> drive(QCoro::Task<std::optional<MessageDraft>> task, std::shared_ptr<Preparation> run) {
    run->result = co_await std::move(task);
    run->done = true;
}

class OutgoingProcessingTest : public test::DialogWindowTest {
protected:
    void SetUp() override {
        origin = server.listen();
        ApiTransport::setTestTrustedCertificate(server.certificate());
        auto anonymous = std::make_unique<ApiTransport>(origin, "");
        const auto answer =
            runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, true));
        transport = std::make_shared<ApiTransport>(origin, std::string(answer.at("token").as_string()));
        server.setRequestObserver([this](const devserver::Request& request) {
            if (request.path == kPath) bodies.push_back(json::parseObject(request.body.toStdString()));
        });
        open(1000, 760);
    }
    void TearDown() override {
        server.setRequestObserver({});
        test::DialogWindowTest::TearDown();
        ApiTransport::setTestTrustedCertificate(QSslCertificate());
    }

    std::shared_ptr<Preparation> start(const std::string& text, QWidget* context = nullptr) {
        auto run = std::make_shared<Preparation>();
        auto task = prepareOutgoing(
            context != nullptr ? context : navigator, transport, cancel, "",
            [run](bool busy) { run->busy.push_back(busy); }, MessageDraft::fromText(text, kPlain), "bob",
            "alice");
        auto driving = drive(std::move(task), run);
        (void)driving;
        return run;
    }

    // Waits for the preview dialog and presses `button` in it; false when no dialog came.
    bool answer(const char* button) {
        if (!waitUntil([&] { return dialog() != nullptr; })) return false;
        QPointer<ui::AdaptiveDialog> shown = dialog();
        auto* pressed = find<QPushButton>(shown, button);
        if (pressed == nullptr) return false;
        test::click(pressed);
        return waitUntil([&] { return !shown || !shown->isVisible(); });
    }

    std::string requestId(std::size_t i) const { return json::stringOf(bodies.at(i), "request_id"); }
    std::string clientMessageId(std::size_t i) const {
        return json::stringOf(bodies.at(i).at("message").as_object(), "client_message_id");
    }

    devserver::DevServer server;
    std::string origin;
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<ui::OneShot> cancel = ui::OneShot::make();
    std::vector<boost::json::object> bodies;
};

// A "ready" answer whose result decodes to one byte more than the limit.
devserver::Fault oversizeAnswer() {
    const std::string body = base64::encode(Bytes(kMaxResultBytes + 1, 'x'));
    const std::string answer = R"({"status":"ready","processing_id":")" + std::string(64, 'a') +
                               R"(","result":{"version":1,"content_type":"text/plain","body":")" + body +
                               "\"}}";
    return devserver::Fault::reply(200, QByteArray::fromStdString(answer));
}

TEST_F(OutgoingProcessingTest, OutcomesOfTheServersAnswersAndTheUsersChoices) {
    enum class Sent { Given, Processed, Nothing };
    // A retry asks again with the same request id (after a failure) or a new one (after an answer).
    enum class Ids { One, Same, New };
    struct Case {
        const char* name;
        std::function<void(devserver::DevServer&)> setup;
        // The button pressed in each preview dialog, in order; none: no dialog may open.
        std::vector<const char*> presses;
        Sent sent;
        Ids ids;
        // Switches the server between the first and the second pass.
        std::function<void(devserver::DevServer&)> between = {};
    };
    const auto style = [](const char* name) {
        return [name](devserver::DevServer& s) { s.state().outgoingPreparation = {true, name}; };
    };
    const std::vector<Case> cases{
        {"prepared, result sent", style("upper"), {"outgoingSendResult"}, Sent::Processed, Ids::One},
        {"prepared, original sent", style("upper"), {"outgoingSendOriginal"}, Sent::Given, Ids::One},
        {"prepared, back to editing", style("upper"), {"outgoingEdit"}, Sent::Nothing, Ids::One},
        {"no such step (404)", [](devserver::DevServer&) {}, {}, Sent::Given, Ids::One},
        {"not required", style("not_required"), {}, Sent::Given, Ids::One},
        {"server error, retried, original sent",
         [](devserver::DevServer& s) {
             s.injectFault(kPath, devserver::Fault::reply(500, R"({"error":"internal_error"})"));
         },
         {"outgoingRetry", "outgoingSendOriginal"},
         Sent::Given,
         Ids::Same},
        {"too large, retried, result sent",
         [](devserver::DevServer& s) { s.injectFault(kPath, oversizeAnswer()); },
         {"outgoingRetry", "outgoingSendResult"},
         Sent::Processed,
         Ids::Same,
         [](devserver::DevServer& s) {
             s.clearFaults();
             s.state().outgoingPreparation = {true, "upper"};
         }},
        {"no result now, retried, result sent",
         style("unavailable"),
         {"outgoingRetry", "outgoingSendResult"},
         Sent::Processed,
         Ids::New,
         [](devserver::DevServer& s) { s.state().outgoingPreparation.style = "upper"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        server.state().outgoingPreparation = {};
        bodies.clear();
        c.setup(server);

        const auto run = start("hello bob");
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            if (i == 1 && c.between) c.between(server);
            ASSERT_TRUE(answer(c.presses[i])) << c.presses[i];
        }
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
        EXPECT_EQ(dialog(), nullptr);

        switch (c.sent) {
            case Sent::Given:
                ASSERT_TRUE(run->result.has_value());
                EXPECT_EQ(*run->result, MessageDraft::fromText("hello bob", kPlain));
                break;
            case Sent::Processed:
                ASSERT_TRUE(run->result.has_value());
                EXPECT_EQ(*run->result, MessageDraft::fromText("HELLO BOB", kPlain));
                break;
            case Sent::Nothing:
                EXPECT_FALSE(run->result.has_value());
                break;
        }
        // Busy around every request, idle before every dialog and at the end.
        const std::size_t passes = c.ids == Ids::One ? 1 : 2;
        std::vector<bool> expectedBusy;
        for (std::size_t i = 0; i < passes; ++i) expectedBusy.insert(expectedBusy.end(), {true, false});
        EXPECT_EQ(run->busy, expectedBusy);
        ASSERT_EQ(bodies.size(), passes);
        const auto& message = bodies[0].at("message").as_object();
        EXPECT_EQ(json::stringOf(message, "sender_id"), "alice");
        EXPECT_EQ(json::stringOf(message, "recipient_id"), "bob");
        EXPECT_EQ(json::stringOf(message.at("content").as_object(), "body"),
                  base64::encode(asBytes("hello bob")));
        if (passes == 2) {
            EXPECT_EQ(requestId(0) == requestId(1), c.ids == Ids::Same);
            EXPECT_EQ(clientMessageId(0), clientMessageId(1));
        }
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
    EXPECT_EQ(need<QLabel>(shown, "outgoingResult")->text(), "SEE YOU AT <B>NOON</B>");
    EXPECT_EQ(need<QLabel>(shown, "outgoingResult")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(need(shown, "outgoingFailed")->isVisible());
    EXPECT_EQ(find(shown, "outgoingRetry"), nullptr);
    // Actions in their order, the processed version's emphasised at the end.
    std::vector<QString> order;
    for (const char* name :
         {"outgoingEdit", "outgoingSendOriginal", "outgoingReport", "outgoingSendResult"}) {
        auto* button = find<QPushButton>(shown, name);
        ASSERT_NE(button, nullptr) << name;
        order.push_back(name);
        EXPECT_LT(button->x(), need<QPushButton>(shown, "outgoingSendResult")->x() + 1);
    }
    EXPECT_LT(need(shown, "outgoingEdit")->x(), need(shown, "outgoingSendOriginal")->x());
    EXPECT_LT(need(shown, "outgoingSendOriginal")->x(), need(shown, "outgoingReport")->x());

    // The report opens above and the preview keeps waiting underneath.
    test::click(find(shown, "outgoingReport"));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "reportDialog") != nullptr; }));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(run->done);
    test::click(find(window.get(), "reportCancel"));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "reportDialog") == nullptr; }));
    ASSERT_TRUE(answer("outgoingEdit"));
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_FALSE(run->result.has_value());

    // An upper-case processing id is not kept: no report.
    const std::string answerText = R"({"status":"ready","processing_id":")" + std::string(64, 'A') +
                                   R"(","result":{"version":1,"content_type":"text/plain","body":"SEk="}})";
    server.injectFault(kPath, devserver::Fault::reply(200, QByteArray::fromStdString(answerText)));
    run = start("hi");
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_NE(find(dialog(), "outgoingSendResult"), nullptr);
    EXPECT_EQ(find(dialog(), "outgoingReport"), nullptr);
    // Esc is a dismissal: back to editing.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_FALSE(run->result.has_value());
}

TEST_F(OutgoingProcessingTest, CancellingWhileTheRequestRunsEndsAtOnceWithNothing) {
    server.state().outgoingPreparation = {true, "upper"};
    server.injectFault(kPath, devserver::Fault::silence());
    const auto run = start("hello");
    ASSERT_TRUE(waitUntil([&] { return bodies.size() == 1; }));
    EXPECT_EQ(run->busy, std::vector<bool>{true});
    test::settle(50);
    EXPECT_FALSE(run->done);

    cancel->complete({});
    ASSERT_TRUE(waitUntil([&] { return run->done; }, 500));
    EXPECT_FALSE(run->result.has_value());
    EXPECT_EQ(run->busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(dialog(), nullptr);

    // Fired before the call: no request at all.
    const auto late = start("hello again");
    ASSERT_TRUE(waitUntil([&] { return late->done; }));
    EXPECT_FALSE(late->result.has_value());
    EXPECT_EQ(bodies.size(), 1u);
}

TEST_F(OutgoingProcessingTest, AScreenThatGoesWhileTheDialogIsUpSendsNothing) {
    server.state().outgoingPreparation = {true, "upper"};
    auto* screen = new QWidget;
    navigator->push(screen);
    const auto run = start("hello", screen);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    delete screen;
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_FALSE(run->result.has_value());
    EXPECT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
}

TEST_F(OutgoingProcessingTest, TheLocalServerPreparesOnlyForItsSignedInSenderAndOnlyTextWithCase) {
    server.state().outgoingPreparation = {true, "upper"};
    const auto ask = [&](const std::string& sender, const std::string& text) {
        std::optional<boost::json::value> body(requestBody(std::string(32, 'a'), std::string(32, 'b'), sender,
                                                           "bob", "", MessageDraft::fromText(text, kPlain)));
        return transport->request("POST", kPath, std::move(body));
    };
    try {
        runTask(ask("bob", "hello"));
        ADD_FAILURE() << "a preparation in another user's name was answered";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.status(), 403);
    }
    // Devanagari has no capitals: nothing to offer.
    EXPECT_EQ(json::stringOf(runTask(ask("alice", "नमस्ते")), "status"), "not_required");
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
        ASSERT_TRUE(answer("outgoingEdit"));

        server.injectFault(kPath, devserver::Fault::reply(503, R"({"error":"unavailable"})"));
        run = start("See you tomorrow.");
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        shot("outgoing-preview-failed");
        ASSERT_TRUE(answer("outgoingEdit"));
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
    }
}

}  // namespace
}  // namespace tavik::outgoing_processing
