/*
 * Checks how a message bubble chooses between its original text and a processed version. A table
 * test feeds altered results straight to processedText; the fixture tests run IncomingContent
 * widgets against a poller whose answers come from the server's `results` map. Such a test changes
 * the map, lets settle() or pollNow() deliver the answer, and reads the widget back through
 * shown(). The builder's log in `renderings` tells how often and with what the body was built. The
 * last test lets a bubble outlive its poller.
 */
#include "tavik_messenger/incoming/incoming_content.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "incoming_test_support.h"
#include "message_pipeline/core/json.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

using test::processedResult;
using test::ProcessingServer;
using test::runTask;
using test::settle;

const std::string kA = test::messageIdFor(1);
const std::string kB = test::messageIdFor(2);

// ---- Which results carry a text to show

TEST(IncomingContentTextTest, OnlyAFinishedAppliedPlainTextResultIsShown) {
    using Edit = std::function<void(boost::json::object&)>;
    // Returns a reference, so an edit changes the result in place. It needs content to be an
    // object; the cases that replace or remove content therefore edit the result itself.
    auto content = [](boost::json::object& r) -> boost::json::object& { return r["content"].as_object(); };
    struct Case {
        const char* name;
        Edit edit;
        // When this is none, contentType is not compared, so the default below does not matter for
        // the refused cases.
        std::optional<std::string> text;  // none: only the original shows
        std::string contentType = "text/plain";
    };
    // The cases up to the blank line must show a text, those after it must not. Content types
    // match as exact strings: "text/plain; charset=utf-8" is accepted, but the same without the
    // space or in other letter case is refused. One applied step is enough, even after a skipped
    // one.
    const Case cases[] = {
        {"as sent", [](auto&) {}, "Grüße 👋"},
        {"markdown", [&](auto& r) { content(r)["content_type"] = "text/markdown"; }, "Grüße 👋",
         "text/markdown"},
        {"plain with charset", [&](auto& r) { content(r)["content_type"] = "text/plain; charset=utf-8"; },
         "Grüße 👋", "text/plain; charset=utf-8"},
        {"markdown with charset",
         [&](auto& r) { content(r)["content_type"] = "text/markdown; charset=utf-8"; }, "Grüße 👋",
         "text/markdown; charset=utf-8"},
        {"transforms absent", [&](auto& r) { content(r).erase("transforms"); }, "Grüße 👋"},
        {"transforms null", [&](auto& r) { content(r)["transforms"] = nullptr; }, "Grüße 👋"},
        {"a later step applied",
         [](auto& r) { r["steps"] = json::parse(R"([{"status":"skipped"},{"status":"applied"}])"); },
         "Grüße 👋"},

        {"still running", [](auto& r) { r["state"] = "pending"; }, std::nullopt},
        {"no state", [](auto& r) { r.erase("state"); }, std::nullopt},
        {"complete, nothing applied",
         [](auto& r) { r["steps"] = json::parse(R"([{"status":"skipped"},{"status":"failed"}])"); },
         std::nullopt},
        {"no steps", [](auto& r) { r.erase("steps"); }, std::nullopt},
        {"steps not a list", [](auto& r) { r["steps"] = json::parse(R"({"status":"applied"})"); },
         std::nullopt},
        {"carries a transform",
         [&](auto& r) { content(r)["transforms"] = json::parse(R"([{"id":"dh","v":1,"meta":{}}])"); },
         std::nullopt},
        {"transforms not a list", [&](auto& r) { content(r)["transforms"] = boost::json::object(); },
         std::nullopt},
        {"html", [&](auto& r) { content(r)["content_type"] = "text/html"; }, std::nullopt},
        {"charset without the space",
         [&](auto& r) { content(r)["content_type"] = "text/plain;charset=utf-8"; }, std::nullopt},
        {"upper-case type", [&](auto& r) { content(r)["content_type"] = "Text/Plain"; }, std::nullopt},
        {"file descriptor", [&](auto& r) { content(r)["content_type"] = "application/vnd.tavik.file+json"; },
         std::nullopt},
        {"no content type", [&](auto& r) { content(r).erase("content_type"); }, std::nullopt},
        {"body not base64", [&](auto& r) { content(r)["body"] = "not base64!"; }, std::nullopt},
        {"body without padding", [&](auto& r) { content(r)["body"] = "aGk"; }, std::nullopt},
        {"body not UTF-8", [&](auto& r) { content(r)["body"] = "/w=="; }, std::nullopt},
        {"body a number", [&](auto& r) { content(r)["body"] = 5; }, std::nullopt},
        {"content a string", [](auto& r) { r["content"] = "Grüße"; }, std::nullopt},
        {"no content", [](auto& r) { r.erase("content"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh result, so no edit carries over into the next one.
        boost::json::object result = processedResult("Grüße 👋");
        c.edit(result);
        const auto shown = IncomingContent::processedText(result);
        // An assertion and not an expectation, because `shown` is dereferenced below and must hold
        // a value by then.
        ASSERT_EQ(shown.has_value(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(shown->text, QString::fromStdString(*c.text));
            EXPECT_EQ(shown->contentType, QString::fromStdString(c.contentType));
        }
    }
    // No result at all, the state before the poller has an answer, also gives no text.
    EXPECT_FALSE(IncomingContent::processedText(std::nullopt).has_value());
}

// ---- The view

struct Rendering {
    QString text;
    // None for the original; a processed text brings its full content type, charset included.
    std::optional<QString> contentType;
    bool processed;
    bool operator==(const Rendering&) const = default;
};

class IncomingContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto starting = l10n::initializeLanguage(
            std::make_shared<test::MemorySessionBackend>(std::string("en")), {}, QString(l10n::kAssetRoot));
        runTask(std::move(starting));
        // With an hour between ticks, requests come only from a new watch or from pollNow, which
        // keeps the request and rendering counts predictable.
        processing->setPollInterval(std::chrono::hours(1));
    }

    // The builder captures the fixture and logs each call, so a view must not outlive the fixture.
    // The tests hold their views as locals, which end first.
    IncomingContent::Builder builder() {
        return [this](const QString& text, const std::optional<QString>& contentType, bool processed) {
            renderings.push_back({text, contentType, processed});
            auto* label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            // This name is how shown() tells the body from the label that holds the mark.
            label->setObjectName(QStringLiteral("body"));
            // The label is made without a parent. The view has to take it in, since shown()
            // searches the view's children.
            return label;
        };
    }

    std::unique_ptr<IncomingContent> make(const std::string& id, const QString& original) {
        auto view = std::make_unique<IncomingContent>(*processing, id, original, builder());
        return view;
    }

    // What the bubble shows, top to bottom; the mark and the switch only when visible.
    struct Shown {
        QString mark;
        QString body;
        QString toggle;
        bool operator==(const Shown&) const = default;
    };
    // A part that is hidden stays an empty string, so Shown{{}, "hello", {}} means the original
    // alone, without mark or switch.
    static Shown shown(const IncomingContent& view) {
        Shown out;
        const auto bodies = view.findChildren<QLabel*>(QStringLiteral("body"));
        EXPECT_EQ(bodies.size(), 1);  // an old rendering never lingers
        if (!bodies.isEmpty()) out.body = bodies.front()->text();
        for (auto* label : view.findChildren<QLabel*>()) {
            // The view is never put on screen, so isVisible() would be false for every child.
            // isHidden() still tells which ones were hidden on purpose.
            if (label->objectName() != QStringLiteral("body") && !label->isHidden()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                out.mark = label->text();
            }
        }
        if (auto* button = view.findChild<QPushButton*>(); button && !button->isHidden())
            out.toggle = button->text();
        return out;
    }

    // A failed assertion leaves only this helper, not the calling test. The hidden check is needed
    // because click() also works on a button the reader could not see.
    void click(IncomingContent& view) {
        auto* button = view.findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->isHidden());
        button->click();
    }

    void pollNow() { runTask(processing->poll()); }

    ProcessingServer server;
    // Must stay declared after `server`: its initializer reads server.transportPtr, and members
    // are initialized in the order of declaration.
    std::shared_ptr<IncomingProcessing> processing = IncomingProcessing::create(server.transportPtr);
    std::vector<Rendering> renderings;
};

TEST_F(IncomingContentTest, ShowsTheOriginalUntilAProcessedVersionComesThenSwitchesBetweenThem) {
    const QString processedMark = l10n::tr("incoming_processed");
    const QString toOriginal = l10n::tr("incoming_show_original");
    const QString toProcessed = l10n::tr("incoming_show_processed");
    // If tr gave back the bare key, the checks below would compare key with key and pass without
    // any translation loaded.
    ASSERT_NE(processedMark, "incoming_processed");

    auto view = make(kA, "hello");
    settle();  // the watch has asked; no result yet
    ASSERT_EQ(server.transport.requests.size(), 1u);
    EXPECT_EQ(shown(*view), (Shown{{}, "hello", {}}));
    EXPECT_EQ(renderings.back(), (Rendering{"hello", std::nullopt, false}));

    server.results[kA] = processedResult("**Hallo**", "text/markdown; charset=utf-8");
    pollNow();
    EXPECT_EQ(shown(*view), (Shown{processedMark, "**Hallo**", toOriginal}));
    // The log shows that the builder gets the content type with its charset and the processed flag
    // set.
    EXPECT_EQ(renderings.back(), (Rendering{"**Hallo**", QString("text/markdown; charset=utf-8"), true}));

    // An unchanged result rebuilds nothing.
    const auto built = renderings.size();
    pollNow();
    EXPECT_EQ(renderings.size(), built);

    click(*view);
    EXPECT_TRUE(view->showOriginal());
    EXPECT_EQ(shown(*view), (Shown{processedMark, "hello", toProcessed}));
    // Switching back builds the original anew through the builder, again without a content type
    // and not flagged as processed.
    EXPECT_EQ(renderings.back(), (Rendering{"hello", std::nullopt, false}));
    click(*view);
    EXPECT_EQ(shown(*view), (Shown{processedMark, "**Hallo**", toOriginal}));

    // The interface language changes the mark and the switch.
    runTask(l10n::selectLanguage("de"));
    EXPECT_EQ(shown(*view),
              (Shown{l10n::tr("incoming_processed"), "**Hallo**", l10n::tr("incoming_show_original")}));
    // Without a difference between the two languages, the check above would pass even if the
    // bubble had kept its old texts.
    EXPECT_NE(l10n::tr("incoming_processed"), processedMark);
    runTask(l10n::selectLanguage("en"));

    // A result that can no longer be used leaves the original alone.
    auto unusable = processedResult("**Hallo**");
    // The poller still delivers this result, but a listed transform makes processedText refuse it,
    // so mark and switch must vanish together with the processed text.
    unusable["content"].as_object()["transforms"] = json::parse(R"([{"id":"otp","v":1,"meta":{}}])");
    server.results[kA] = unusable;
    pollNow();
    EXPECT_EQ(shown(*view), (Shown{{}, "hello", {}}));
}

TEST_F(IncomingContentTest, ABubbleReusedForAnotherMessageWatchesItAndShowsItsProcessedVersion) {
    server.results[kA] = processedResult("processed a");
    server.results[kB] = processedResult("processed b");
    auto view = make(kA, "original a");
    settle();
    // The reader now prefers the original. The next steps check when this choice is dropped and
    // when it is kept.
    click(*view);
    EXPECT_EQ(shown(*view).body, "original a");

    view->setMessage(*processing, kB, "original b");
    // The old watch is gone as soon as setMessage returns, before any event is handled. Otherwise
    // the poller would go on asking for a message no bubble shows.
    EXPECT_EQ(processing->watchCount(kA), 0);
    EXPECT_EQ(processing->watchCount(kB), 1);
    // A different message id resets the choice, so the processed version can show again.
    EXPECT_FALSE(view->showOriginal());
    settle();
    // No pollNow is needed: the new watch sends its own request, which settle() lets through.
    EXPECT_EQ(shown(*view).body, "processed b");

    // The same message with a new original text keeps the reader's choice.
    click(*view);
    view->setMessage(*processing, kB, "original b, edited");
    EXPECT_TRUE(view->showOriginal());
    EXPECT_EQ(shown(*view).body, "original b, edited");
    // Setting the same id on the same poller must not watch it a second time; a count of 2 would
    // keep it polled after the bubble is gone.
    EXPECT_EQ(processing->watchCount(kB), 1);

    // Another account's poller: the old one lets go.
    ProcessingServer otherServer;
    auto other = IncomingProcessing::create(otherServer.transportPtr);
    view->setMessage(*other, kB, "original b");
    EXPECT_EQ(processing->watchCount(kB), 0);
    EXPECT_EQ(other->watchCount(kB), 1);
    // The id is the same, but another poller counts as a change of message and resets the choice.
    EXPECT_FALSE(view->showOriginal());
    EXPECT_EQ(shown(*view).body, "original b");  // nothing known there yet
    view.reset();
    // Destroying the bubble ends its watch on the poller it used last.
    EXPECT_EQ(other->watchCount(kB), 0);
}

TEST_F(IncomingContentTest, TwoBubblesOfOneMessageKeepItWatchedUntilBothAreGone) {
    server.results[kA] = processedResult("processed");
    auto first = make(kA, "original");
    auto second = make(kA, "original");
    settle();
    // Watches are counted per bubble and not per id, which is what lets one bubble go without
    // cutting off the other.
    EXPECT_EQ(processing->watchCount(kA), 2);
    EXPECT_EQ(shown(*first).body, "processed");
    EXPECT_EQ(shown(*second).body, "processed");
    // Each bubble keeps its own switch.
    click(*first);
    // The choice belongs to the view, although both bubbles show the same result.
    EXPECT_EQ(shown(*first).body, "original");
    EXPECT_EQ(shown(*second).body, "processed");

    first.reset();
    EXPECT_EQ(processing->watchCount(kA), 1);
    // One remaining watch keeps the timer running; it stops when the last one goes.
    EXPECT_TRUE(processing->timerActive());
    second.reset();
    EXPECT_EQ(processing->watchCount(kA), 0);
    EXPECT_FALSE(processing->timerActive());
}

TEST(IncomingContentLifetimeTest, ABubbleMayOutliveItsPoller) {
    ProcessingServer server;
    auto processing = IncomingProcessing::create(server.transportPtr);
    auto view = std::make_unique<IncomingContent>(
        *processing, kA, "original",
        [](const QString& text, const std::optional<QString>&, bool) { return new QLabel(text); });
    // The bubble got the poller by reference, but must cope with it being gone when it later
    // changes message or is destroyed.
    processing.reset();
    // Reused after a new sign-in: the old poller is not touched, the new one is watched and let go.
    auto next = IncomingProcessing::create(server.transportPtr);
    // Id and text are unchanged, so only the different poller can make the bubble start a new
    // watch.
    view->setMessage(*next, kA, "original");
    EXPECT_EQ(next->watchCount(kA), 1);
    view.reset();
    EXPECT_EQ(next->watchCount(kA), 0);
}

}  // namespace
}  // namespace tavik
