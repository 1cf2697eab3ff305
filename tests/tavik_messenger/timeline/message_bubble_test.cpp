/*
 * Builds message bubbles and checks what the reader gets: the kind of body, its text, the sender
 * line, the footer, the layout and the status of a message on its way. On the usual path sent()
 * makes a message as JSON, received() turns it into BubbleParams and show() builds the bubble; a
 * test reaches its case by changing the JSON or the params in between. Messages in the DH chat are
 * sent only after pair(), while the cloud chat works without it. Widgets are found by object name,
 * so renaming one breaks the tests that look for it. Some bodies are decoded after the bubble is
 * built, so several tests wait before they measure or read.
 */
#include <QLabel>
#include <QtMath>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <set>

#include <gtest/gtest.h>

#include "tavik_messenger/actions/device_location.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/incoming/incoming_content.h"
#include "tavik_messenger/timeline/bubble_fixture.h"
#include "tavik_messenger/timeline/pending_status.h"
#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/timeline/timeline_item.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using Kind = MessageBubble::BodyKind;
using test::kCloudChat;
using test::kDhChat;
namespace bj = boost::json;

// A body without a text view, such as a failure, reads as an empty string, so callers can compare
// the result without a null check.
QString postText(MessageBubble* bubble) {
    auto* view = bubble->body()->findChild<PostTextView*>();
    return view ? view->shownText() : QString();
}

// The post body, directly or inside the processed-text view.
PostContent* postOf(MessageBubble* bubble) {
    // findChild looks only at descendants, so a body that is itself the post has to be tried
    // first.
    if (auto* post = qobject_cast<PostContent*>(bubble->body())) return post;
    return bubble->body()->findChild<PostContent*>();
}

// A missing label and an empty one read the same here; a test that needs to know whether the label
// exists has to use find().
QString labelText(MessageBubble* bubble, const char* name) {
    auto* label = find<QLabel>(bubble, name);
    return label ? label->text() : QString();
}

class MessageBubbleTest : public test::BubbleTest {};

TEST_F(MessageBubbleTest, MessagesInTheTimelineStandTenPixelsApart) {
    pair();
    holder = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(holder.get());
    // The timeline stacks its items edge to edge.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::vector<MessageBubble*> bubbles;
    for (const char* text : {"first", "second"}) {
        // The vector only points at the bubbles for the checks below; it does not own them.
        bubbles.push_back(new MessageBubble(received(sent(alice, bob, kCloudChat, text))));
        column->addWidget(new TimelineItem(bubbles.back()));
    }
    // The stretch takes up the spare height of the window. Without it the layout could share that
    // height out among the items, and the gap measured below would no longer be their own.
    column->addStretch(1);
    test::showAt(holder.get(), 480, 600);
    // A card's height depends on its body, so neither position means anything while a body is
    // still waiting.
    ASSERT_TRUE(test::waitUntil([&] {
        return bubbles[0]->bodyKind() != Kind::Waiting && bubbles[1]->bodyKind() != Kind::Waiting;
    }, 5000));
    test::settle(10);
    auto* first = find<QWidget>(bubbles[0], "bubble.card");
    auto* second = find<QWidget>(bubbles[1], "bubble.card");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both cards are mapped into the holder's coordinates. The point at height() is the first row
    // below the card: a card at y 0 and 100 high gives 100, so the next one has to start at 110.
    const int firstBottom = first->mapTo(holder.get(), QPoint(0, first->height())).y();
    EXPECT_EQ(second->mapTo(holder.get(), QPoint(0, 0)).y() - firstBottom, 10);
}

TEST_F(MessageBubbleTest, BodyFollowsModerationAndContentType) {
    bj::object text = sent(alice, bob, kCloudChat, "**hi** there", "text/markdown; charset=utf-8");
    // The file, voice and moderated messages are copies of the text message and keep its Markdown
    // body, so their different kinds come from the fields changed here and not from what the body
    // holds.
    bj::object file = text;
    file["content"].as_object()["content_type"] = "application/vnd.tavik.file+json";
    file["attachment_id"] = std::string(32, 'f');
    bj::object voice = text;
    voice["content"].as_object()["content_type"] = "application/vnd.tavik.voice+json";
    bj::object removedFile = file;
    // One flag more than the file message above. Moderation has to win over the content type, or
    // the attachment would still be offered.
    removedFile["moderated"] = true;
    bj::object call =
        sent(alice, bob, kCloudChat, R"({"type":"offer","sdp":"v=0"})", "application/vnd.tavik.call+json");

    struct Row {
        const char* what;
        bj::object message;
        Kind kind;
    };
    for (const Row& row : std::vector<Row>{{"markdown text", text, Kind::Processed},
                                           {"file", file, Kind::File},
                                           {"voice", voice, Kind::Voice},
                                           {"moderated file", removedFile, Kind::Removed},
                                           {"call signal", call, Kind::Processed}}) {
        MessageBubble* bubble = show(received(row.message));
        EXPECT_EQ(bubble->bodyKind(), row.kind) << row.what;
    }

    MessageBubble* removed = show(received(removedFile));
    EXPECT_EQ(labelText(removed, "bubble.removed"), l10n::tr("safety_removed"));
    EXPECT_EQ(find(removed, "bubble.attachment"), nullptr);

    // The received markdown text goes through the processed-text view, rendered as a post.
    MessageBubble* post = show(received(text));
    // The asterisks of the source are gone, which shows that shownText() gives the rendered text.
    EXPECT_EQ(postText(post), "hi there");
    EXPECT_TRUE(postOf(post)->params().isMarkdown);
    // A call signal is no text: the key layer names its content type.
    EXPECT_EQ(postText(show(received(call))), l10n::tr("s014", {"application/vnd.tavik.call+json"}));
}

TEST_F(MessageBubbleTest, ProcessedTextViewOnlyForPlainTextsReceivedByTheUserOrItsCommunity) {
    const bj::object base = sent(alice, bob, kCloudChat, "hello");
    pair();
    const bj::object sealed = sent(alice, bob, kDhChat, "hello");
    // A message of the user's own takes two things: bob as its sender and the outgoing flag. One
    // without the other would describe a direction that does not fit the chat.
    BubbleParams mine = received(sent(bob, alice, kCloudChat, "hello"));
    mine.outgoing = true;
    // Every call starts again from the same base message, so a row differs from the first one only
    // by its own change and no row can affect another.
    auto changed = [&](std::function<void(BubbleParams&)> change) {
        BubbleParams p = received(base);
        change(p);
        return p;
    };
    struct Row {
        const char* what;
        BubbleParams params;
        Kind kind;
    };
    const std::vector<Row> rows{
        {"received in a direct chat", changed([](BubbleParams&) {}), Kind::Processed},
        {"sent by the user", mine, Kind::Post},
        {"pending", changed([](BubbleParams& p) { p.pending = true; }), Kind::Post},
        {"id of another length", changed([](BubbleParams& p) { p.message["id"] = std::string(63, 'a'); }),
         Kind::Post},
        {"end-to-end encrypted", received(sealed), Kind::Post},
        {"community message to its own chat", changed([](BubbleParams& p) {
             // A community message names its recipient as "community:" and a chat id. It counts as
             // received by the community only if that id is the message's own chat and the type is
             // group or channel; the last two rows break one condition each and fall back to a
             // plain post.
             p.message["chat_type"] = "group";
             p.message["recipient_id"] = "community:" + kCloudChat;
         }),
         Kind::Processed},
        {"channel message", changed([](BubbleParams& p) {
             p.message["chat_type"] = "channel";
             p.message["recipient_id"] = "community:" + kCloudChat;
         }),
         Kind::Processed},
        {"community recipient of another chat", changed([](BubbleParams& p) {
             p.message["chat_type"] = "group";
             p.message["recipient_id"] = "community:" + kDhChat;
         }),
         Kind::Post},
        {"community recipient in a direct chat",
         changed([](BubbleParams& p) { p.message["recipient_id"] = "community:" + kCloudChat; }), Kind::Post},
    };
    for (const Row& row : rows) {
        MessageBubble* bubble = show(row.params);
        EXPECT_EQ(bubble->bodyKind(), row.kind) << row.what;
        if (row.kind == Kind::Processed) {
            auto* incoming = qobject_cast<IncomingContent*>(bubble->body());
            ASSERT_NE(incoming, nullptr) << row.what;
            // None of the rows expected to be processed changes the id, so the id of the base
            // message is right for all of them.
            EXPECT_EQ(incoming->messageId(), std::string(base.at("id").as_string())) << row.what;
        }
    }
}

TEST_F(MessageBubbleTest, LocationShowsSixDecimalsRoundedAccuracyAndLocalTime) {
    const std::string type = DeviceLocation::kContentType;
    MessageBubble* bubble = show(received(sent(
        alice, bob, kCloudChat,
        R"({"latitude":52.5,"longitude":13.4,"accuracy_m":12.7,"captured_at":"2026-03-04T05:06:07.089Z"})",
        type)));
    ASSERT_EQ(bubble->bodyKind(), Kind::Location);
    // The expected text goes through the local zone of the machine that runs the test, so the
    // check holds in any time zone.
    const QString time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC)
                             .toLocalTime()
                             .toString("yyyy-MM-dd HH:mm:ss.zzz");
    // Coordinates are padded to six decimals, so 52.5 becomes 52.500000, and the accuracy is
    // rounded to whole metres, so 12.7 becomes 13.
    EXPECT_EQ(labelText(bubble, "bubble.location"),
              l10n::tr("action_location_display", {"52.500000", "13.400000", "13", time}));
    EXPECT_TRUE(need<QLabel>(bubble, "bubble.location")->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Four ways to be invalid: no JSON at all, JSON that is no object, a latitude beyond 90
    // degrees, and a latitude given as a string. Each gives the general text and none of the
    // values.
    for (const char* bad :
         {"not json", "[1,2]",
          R"({"latitude":95,"longitude":0,"accuracy_m":1,"captured_at":"2026-03-04T05:06:07Z"})",
          R"({"latitude":"52","longitude":0,"accuracy_m":1,"captured_at":"2026-03-04T05:06:07Z"})"}) {
        MessageBubble* invalid = show(received(sent(alice, bob, kCloudChat, bad, type)));
        EXPECT_EQ(labelText(invalid, "bubble.location"), l10n::tr("action_invalid")) << bad;
    }
}

TEST_F(MessageBubbleTest, SenderLineMarksBotsAndOtherwiseShowsTheLabel) {
    const bj::object plain = sent(alice, bob, kCloudChat, "x");
    bj::object bot = plain;
    bot["bot_id"] = "helper";
    bj::object emptyBot = plain;
    emptyBot["bot_id"] = "";
    struct Row {
        bj::object message;
        std::optional<QString> label;
        QString line;
    };
    // A bot's line is "AI · " and the label, or the sender when there is no label. An empty bot_id
    // counts as no bot, so its label stands alone. Without either, the line is empty.
    for (const Row& row :
         std::vector<Row>{{bot, QString("News"), "AI · News"},
                          {bot, std::nullopt, "AI · alice"},
                          {emptyBot, QString("Bob's group"), "Bob's group"},
                          {plain, l10n::tr("safety_deleted_user"), l10n::tr("safety_deleted_user")},
                          {plain, std::nullopt, ""}}) {
        BubbleParams p = received(row.message);
        p.senderLabel = row.label;
        MessageBubble* bubble = show(std::move(p));
        EXPECT_EQ(bubble->senderLine(), row.line);
        EXPECT_EQ(labelText(bubble, "bubble.sender"), row.line);
    }
}

TEST_F(MessageBubbleTest, KeyLayerFailuresShowTheirTextAndOpenTheKeyDialogAtTheirStep) {
    pair();
    const bj::object sealed = sent(alice, bob, kDhChat, "secret");
    // Read once undamaged, so that the failures below come from what is done to the message and
    // not from a pairing that never worked.
    EXPECT_EQ(postText(show(received(sealed))), "secret");

    std::vector<std::string> steps;
    auto failing = [&](bj::object message) {
        BubbleParams p = received(std::move(message));
        // The bubble only reports the step it wants; recording it here keeps a real key dialog out
        // of the test.
        p.onKeys = [&](std::string step) { steps.push_back(std::move(step)); };
        return show(std::move(p));
    };

    // A tampered ciphertext: the key layer refuses it, and the bubble says so instead of showing anything.
    bj::object tampered = sealed;
    std::string body(tampered.at("content").at("body").as_string());
    // An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change.
    // Writing one fixed letter could leave the ciphertext as it was.
    body[body.size() / 2] = body[body.size() / 2] == 'A' ? 'B' : 'A';
    tampered["content"].as_object()["body"] = body;
    MessageBubble* bubble = failing(tampered);
    ASSERT_EQ(bubble->bodyKind(), Kind::Failed);
    EXPECT_EQ(labelText(bubble, "bubble.failureText"), l10n::tr("s171"));
    EXPECT_FALSE(postText(bubble).contains("secret"));
    test::click(find(bubble, "bubble.keys"));
    EXPECT_EQ(steps, std::vector<std::string>{"keys"});

    // Bob's key is locked in a new session: the key layer's error names its step.
    bob.reopen();
    // This is the same message that was readable at the start of the test. Only the session is
    // new, so a decode from before must not answer for it.
    bubble = failing(sealed);
    ASSERT_EQ(bubble->bodyKind(), Kind::Failed);
    EXPECT_EQ(labelText(bubble, "bubble.failureText"), l10n::tr("s167"));

    // Not a key-layer error (no content at all): the general text and the "keys" step.
    bj::object empty = sealed;
    empty.erase("content");
    bubble = failing(empty);
    EXPECT_EQ(labelText(bubble, "bubble.failureText"), l10n::tr("s114"));
    // Emptied so that the vector holds the step of this bubble alone.
    steps.clear();
    test::click(find(bubble, "bubble.keys"));
    EXPECT_EQ(steps, std::vector<std::string>{"keys"});
}

// A failure of the key layer is kept with the decode it ended: it reads in the language of the moment, in the
// bubble after a change of language and in the bubble of the conversation opened again.
TEST_F(MessageBubbleTest, AKeyLayerFailureFollowsAChangeOfLanguage) {
    pair();
    const bj::object sealed = sent(alice, bob, kDhChat, "secret");
    bob.reopen();
    // A destructor puts English back even if an ASSERT leaves the test early. The language is
    // shared by the whole process, and other tests here compare with English wording.
    struct English {
        ~English() { test::runTask(l10n::selectLanguage("en")); }
    } backToEnglish;
    test::runTask(l10n::selectLanguage("hi"));
    MessageBubble* bubble = show(received(sealed));
    ASSERT_EQ(bubble->bodyKind(), Kind::Failed);
    const QString hindi = labelText(bubble, "bubble.failureText");
    EXPECT_EQ(hindi, l10n::tr("s167"));

    test::runTask(l10n::selectLanguage("en"));
    test::settle(5);
    // Written out instead of asked from tr(), which would also agree with a bubble if the language
    // had never changed.
    const QString english = QStringLiteral("Unlock your key to read this message.");
    EXPECT_EQ(labelText(bubble, "bubble.failureText").toStdString(), english.toStdString());
    // If both languages had the same wording, a bubble that ignored the change would pass the
    // check above.
    EXPECT_NE(english, hindi);
    EXPECT_EQ(labelText(show(received(sealed)), "bubble.failureText").toStdString(), english.toStdString());
}

// A content the key layer cannot show is named in the language of the moment: its decode is cached, and
// neither the bubble after a change of language nor the conversation opened again may read the old one.
TEST_F(MessageBubbleTest, AnUnsupportedContentFollowsAChangeOfLanguage) {
    const std::string type = "application/vnd.tavik.call+json";
    const bj::object call = sent(alice, bob, kCloudChat, R"({"type":"offer","sdp":"v=0"})", type);
    MessageBubble* bubble = show(received(call));
    ASSERT_EQ(postText(bubble).toStdString(), "Unsupported content: " + type);

    language("de");
    test::settle(5);
    // Only the words are translated; the content type follows them unchanged in either language.
    const std::string german = "Nicht unterstützter Inhalt: " + type;
    EXPECT_EQ(postText(bubble).toStdString(), german);
    EXPECT_EQ(postText(show(received(call))).toStdString(), german);
}

// A message far over what a message may carry, or nested too deeply to read, says so, in a cloud chat as in
// a DH chat, whether it arrives whole or as the record kept without its content; no key plays a part, so
// no button points at keys.
TEST_F(MessageBubbleTest, OversizedMessagesSayTheyAreTooLargeWithoutPointingAtKeys) {
    pair();
    // One character over the limit, the smallest body that has to be refused.
    const std::string huge(MessagePipeline::kMaxBody + 1, 'A');
    bj::value deep = 1;
    // Each pass wraps the value in one more array, so the number ends up 40 levels deep.
    for (int i = 0; i < 40; ++i) deep = bj::array{deep};
    struct Row {
        const char* what;
        bj::object message;
        Kind kind;
        const char* text;
    };
    // Two chats, two reasons and two forms make eight rows. The text depends on the reason alone
    // and the kind on the form: a whole message fails when it is read, while the record kept
    // without content is already marked as refused.
    std::vector<Row> rows;
    for (const auto& [name, chat] : {std::pair{"cloud", kCloudChat}, std::pair{"dh", kDhChat}}) {
        for (const auto& [reason, text] : {std::pair{"too_large", "message_too_large"},
                                           std::pair{"unreadable", "message_unreadable"}}) {
            bj::object whole = sent(alice, bob, chat, "hello");
            // The reason is a plain character pointer, so one side is made a string; comparing two
            // pointers would compare addresses and not text.
            if (reason == std::string("too_large")) {
                whole["content"].as_object()["body"] = huge;
            } else {
                // The body stays a short, ordinary text, so the nesting alone makes this message
                // unreadable.
                whole["content"].as_object()["extra"] = deep;
            }
            bj::object kept = whole;
            kept.erase("content");
            kept["refused"] = reason;
            rows.push_back({name, whole, Kind::Failed, text});
            rows.push_back({name, kept, Kind::Refused, text});
        }
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + (row.kind == Kind::Refused ? " kept refused" : " whole"));
        MessageBubble* bubble = show(received(row.message));
        ASSERT_TRUE(test::waitUntil([&] { return bubble->bodyKind() != Kind::Waiting; }, 5000));
        EXPECT_EQ(bubble->bodyKind(), row.kind);
        // Each kind keeps its text in a label of its own, so the name to look for follows the
        // kind.
        const char* label = row.kind == Kind::Refused ? "bubble.refused" : "bubble.failureText";
        EXPECT_EQ(labelText(bubble, label), l10n::tr(row.text));
        EXPECT_EQ(find(bubble, "bubble.keys"), nullptr);
    }
}

TEST_F(MessageBubbleTest, FooterOffersTheGivenCallbacksOnly) {
    int replies = 0, reports = 0, blocks = 0;
    BubbleParams p = received(sent(alice, bob, kCloudChat, "x"));
    p.onReply = [&] { ++replies; };
    p.onReport = [&] { ++reports; };
    p.onBlock = [&] { ++blocks; };
    MessageBubble* bubble = show(p);
    test::click(find(bubble, "bubble.reply"));
    EXPECT_EQ(replies, 1);
    auto* menu = need<QToolButton>(bubble, "bubble.safety")->menu();
    ASSERT_EQ(menu->actions().size(), 2);
    // Each entry is triggered once. Counts of one and one then show that both callbacks are
    // connected and that neither entry calls the other's.
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(blocks, 1);
    // A send status is one's own messages' alone.
    EXPECT_EQ(find(bubble, "bubble.status"), nullptr);
    p.outgoing = true;
    EXPECT_EQ(labelText(show(p), "bubble.status"), l10n::tr("s116"));
    p.outgoing = false;

    // A control goes with its callback: without onReply there is no reply button, and without
    // onBlock the safety menu shrinks to one entry. Further down, with onReport gone too, the menu
    // button itself disappears.
    p.onReply = nullptr;
    p.onBlock = nullptr;
    bubble = show(p);
    EXPECT_EQ(find(bubble, "bubble.reply"), nullptr);
    EXPECT_EQ(need<QToolButton>(bubble, "bubble.safety")->menu()->actions().size(), 1);

    p.onReport = nullptr;
    // A pending message shows the pending status in place of the ordinary one, so the two are
    // never seen together.
    p.pending = true;
    bubble = show(p);
    EXPECT_EQ(find(bubble, "bubble.safety"), nullptr);
    EXPECT_EQ(find(bubble, "bubble.status"), nullptr);
    EXPECT_NE(find(bubble, "pendingStatus"), nullptr);
}

// What a bubble offers follows where its message is: one the server holds has reply, report, block, share and
// copy; a text the server does not hold yet keeps copy and its own send again, edit and delete, and nothing
// that points at a message on the server, whatever callbacks it was given.
TEST_F(MessageBubbleTest, APendingTextOffersOnlyWhatActsOnTheLocalText) {
    const bj::object message = sent(alice, bob, kCloudChat, "on its way");
    // Sets reply, report and block in every case, pending or not. A button that is missing is then
    // missing by the bubble's own rule and not for want of a callback.
    const auto withAll = [&](bool pending, PendingView view) {
        BubbleParams p = received(message);
        p.pending = pending;
        p.pendingView = std::move(view);
        if (pending) p.plainText = QStringLiteral("on its way");
        p.outgoing = pending;
        p.onReply = [] {};
        p.onReport = [] {};
        p.onBlock = [] {};
        return p;
    };
    PendingView notSent;
    notSent.kind = PendingView::Kind::NotSent;
    notSent.reason = l10n::LocalizedText::ofKey("tools_send_error");
    notSent.onSendAgain = [] {};
    notSent.onEdit = [] {};
    notSent.onDelete = [] {};
    PendingView queued;
    queued.kind = PendingView::Kind::Queued;
    // Set on purpose although the case below expects no retry button: a queued message does not
    // offer to be sent again, even with the callback at hand.
    queued.onSendAgain = [] {};

    const char* const names[] = {"bubble.reply",        "bubble.safety",       "postContent.share",
                                 "postContent.copy",    "pendingStatus.retry", "pendingStatus.edit",
                                 "pendingStatus.delete"};
    struct Case {
        const char* what;
        BubbleParams params;
        std::set<std::string> offered;
    };
    const Case cases[] = {
        {"delivered",
         withAll(false, {}),
         {"bubble.reply", "bubble.safety", "postContent.share", "postContent.copy"}},
        {"queued in the outbox", withAll(true, queued), {"postContent.copy"}},
        {"not sent",
         withAll(true, notSent),
         {"postContent.copy", "pendingStatus.retry", "pendingStatus.edit", "pendingStatus.delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBubble* bubble = show(c.params);
        ASSERT_TRUE(bubble->bodyKind() == Kind::Post || bubble->bodyKind() == Kind::Processed);
        for (const char* name : names) {
            // Compares presence both ways over the full list of names, so a button too many fails
            // just as one too few does.
            EXPECT_EQ(find(bubble, name) != nullptr, c.offered.contains(name)) << name;
        }
    }
}

// Share and copy sit in the footer beside reply and report, and act on the post shown when pressed; a message
// that cannot be read offers neither.
TEST_F(MessageBubbleTest, ShareAndCopySitInTheFooterOfReadablePostsOnly) {
    // The fake clipboard records what the copy button writes, so the test can read it back without
    // touching the system's own.
    platform::PlatformRegistry registry;
    test::FakePlatform fakes;
    fakes.registerIn(registry);
    usePlatformServices(&registry);
    pair();
    struct Case {
        const char* name;
        bj::object message;
        Kind kind;
    };
    const Case readable[] = {
        {"dh, decoded after the bubble is built", sent(alice, bob, kDhChat, "sealed words"), Kind::Post},
        {"cloud, in the processed-text view", sent(alice, bob, kCloudChat, "sealed words"), Kind::Processed},
    };
    for (const Case& c : readable) {
        SCOPED_TRACE(c.name);
        // Both cases copy the same words. Without the reset the second wait would be met by the
        // text the first one left behind.
        fakes.clipboard->text.reset();
        MessageBubble* bubble = show(received(c.message));
        ASSERT_EQ(bubble->bodyKind(), c.kind);
        QWidget* footer = find(bubble, "bubble.footer");
        ASSERT_NE(footer, nullptr);
        // The search covers the whole bubble. One copy button here, and one found inside the
        // footer below, mean that the footer's is the only one.
        EXPECT_EQ(bubble->findChildren<QToolButton*>("postContent.copy").size(), 1)
            << "the post's own row is gone";
        ASSERT_NE(find(footer, "postContent.share"), nullptr);
        ASSERT_NE(find(footer, "postContent.copy"), nullptr);
        test::click(find(footer, "postContent.copy"));
        // The text may reach the clipboard after the click has returned, so it is waited for.
        ASSERT_TRUE(test::waitUntil([&] { return fakes.clipboard->text.has_value(); }, 5000));
        EXPECT_EQ(*fakes.clipboard->text, "sealed words");
    }

    bj::object unreadable = sent(alice, bob, kDhChat, "x");
    unreadable.erase("content");
    MessageBubble* bubble = show(received(unreadable));
    ASSERT_EQ(bubble->bodyKind(), Kind::Failed);
    EXPECT_EQ(find(bubble, "postContent.share"), nullptr);
    EXPECT_EQ(find(bubble, "postContent.copy"), nullptr);
    usePlatformServices(nullptr);
}

TEST_F(MessageBubbleTest, WidthAlignmentAndColourFollowDirectionAndChannel) {
    // Eighty times five characters make 400, enough to need several lines at the greatest width of
    // a bubble.
    BubbleParams incoming =
        received(sent(alice, bob, kCloudChat, QString("word ").repeated(80).toStdString()));
    BubbleParams outgoing =
        received(sent(bob, alice, kCloudChat, QString("word ").repeated(80).toStdString()));
    outgoing.outgoing = true;
    MessageBubble* left = show(incoming, 800);
    EXPECT_LE(left->card()->width(), MessageBubble::kMaxWidth);
    EXPECT_EQ(left->card()->x(), 0);
    EXPECT_GT(left->card()->height(), 100) << "a long text wraps inside the bubble";

    MessageBubble* right = show(outgoing, 800);
    // QRect::right() is the left edge plus the width minus one, so a card that touches the right
    // edge of a bubble 800 wide has its right at 799.
    EXPECT_EQ(right->card()->geometry().right(), right->width() - 1);

    incoming.channel = true;
    MessageBubble* channel = show(incoming, 800);
    // A channel's card is not held to kMaxWidth and fills the whole width, with the same text that
    // was capped above.
    EXPECT_EQ(channel->card()->width(), channel->width());
}

// A part of a post is costly to lay out (up to a frame's time), so a bubble that arrives or is scrolled into
// view lays its text out once, at the width it is shown at; a channel's, which has no bounded width, first
// lays it out unwrapped to learn its ideal width. A short line is cheap at any width; what counts there is that
// its bubble stays narrow.
TEST_F(MessageBubbleTest, ANewBubbleLaysItsTextOutOnceAtTheWidthItIsShownAt) {
    const struct {
        const char* what;
        std::string text;
        bool channel;
        // The number of layouts expected; a value below zero leaves the count unchecked.
        int layouts;
        bool markdown = false;
    } cases[] = {
        {"unbroken text", std::string(20000, 'x'), false, 1},
        {"a paragraph of words", QString("A sentence of an ordinary long post. ").repeated(150).toStdString(), false, 1},
        {"a short line", "hi there", false, -1},
        {"a paragraph in a channel", QString("A sentence of a long post. ").repeated(150).toStdString(), true, 2},
        {"a long markdown post, parsed on a worker", QString("A sentence of a *long* post. ").repeated(300).toStdString(), false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BubbleParams params = received(sent(alice, bob, kCloudChat, c.text, c.markdown ? "text/markdown" : "text/plain"));
        params.channel = c.channel;
        MessageBubble* bubble = show(params, 800);
        test::settle(10);
        PostContent* post = postOf(bubble);
        ASSERT_NE(post, nullptr);
        // A long post is shown after the turn that makes its bubble.
        ASSERT_TRUE(test::waitUntil([&] { return !post->isPending(); }, 5000));
        // Gives a layout that is still to come the time to happen, so that one too many is counted
        // as well.
        test::settle(10);
        const PostTextView* view = post->textView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->isVisible());
        if (c.layouts > 0) {
            EXPECT_EQ(view->layoutCount(), c.layouts);
        }
        // Laid out as shown: at its width, and as tall as its lines are there.
        EXPECT_EQ(view->document()->textWidth(), view->width());
        // The document's height can be a fraction and is rounded up, or the last line would lose
        // its lowest pixels: 40.2 needs 41.
        EXPECT_EQ(view->height(), qCeil(view->document()->size().height()));
        // Of the texts above only "hi there", with 8 characters, is this short.
        if (c.text.size() < 20) {
            EXPECT_LT(bubble->card()->width(), MessageBubble::kMaxWidth / 2) << "a short post keeps a narrow bubble";
        }
    }
}

TEST_F(MessageBubbleTest, PendingStatusWaitsTwoSecondsFromTheSendButANotSentMessageSaysSoAtOnce) {
    using Kind = PendingView::Kind;
    {
        // Without a send time the grace counts from now, so the timer gets the full 2,000
        // milliseconds.
        PendingStatus fresh(std::nullopt, PendingView{});
        EXPECT_FALSE(fresh.shown());
        ASSERT_NE(fresh.graceTimer(), nullptr);
        EXPECT_EQ(fresh.graceTimer()->interval(), 2000);
    }
    // Once the grace is over, a clock and a word of what the message waits for.
    const struct {
        Kind kind;
        // A reason, when there is one, is the text shown; without it the text follows from the
        // kind.
        std::optional<l10n::LocalizedText> reason;
        QString shown;
    } waits[] = {
        {Kind::Queued, std::nullopt, l10n::tr("s115")},
        {Kind::Waiting, l10n::LocalizedText::ofKey("outgoing_wait"), l10n::tr("outgoing_wait")},
        {Kind::Sending, std::nullopt, l10n::tr("composer_sending")},
    };
    for (const auto& wait : waits) {
        // Sent three seconds ago, so the grace of two is already over and the status shows as soon
        // as it is built.
        PendingStatus old(QDateTime::currentDateTimeUtc().addSecs(-3), PendingView{wait.kind, wait.reason});
        EXPECT_TRUE(old.shown());
        EXPECT_EQ(need(&old, "pendingStatus.clock")->toolTip(), wait.shown);
        EXPECT_EQ(need<QLabel>(&old, "pendingStatus.state")->text(), wait.shown);
        EXPECT_EQ(find(&old, "pendingStatus.retry"), nullptr);
    }
    // 1,900 of the 2,000 milliseconds have passed, so the timer may run for 100 at most. The grace
    // counts from the send and does not begin again with each new widget.
    PendingStatus almost(QDateTime::currentDateTimeUtc().addMSecs(-1900), PendingView{});
    EXPECT_FALSE(almost.shown());
    EXPECT_LE(almost.graceTimer()->interval(), 100);
    ASSERT_TRUE(test::waitUntil([&] { return almost.shown(); }, 1000));

    // Not sent: at once, with the reason and each action offered.
    int retries = 0, edits = 0, deletes = 0;
    PendingView failed{Kind::NotSent, l10n::LocalizedText::ofKey("s081")};
    failed.onSendAgain = [&] { ++retries; };
    failed.onEdit = [&] { ++edits; };
    failed.onDelete = [&] { ++deletes; };
    // The send time is this very moment, well inside the grace, so only the NotSent kind can have
    // made the status visible.
    PendingStatus notSent(QDateTime::currentDateTimeUtc(), failed);
    EXPECT_TRUE(notSent.shown());
    EXPECT_EQ(need<QLabel>(&notSent, "pendingStatus.notSent")->text(), l10n::tr("composer_unsent"));
    EXPECT_EQ(need<QLabel>(&notSent, "pendingStatus.reason")->text(), l10n::tr("s081"));
    test::click(need(&notSent, "pendingStatus.retry"));
    test::click(need(&notSent, "pendingStatus.edit"));
    test::click(need(&notSent, "pendingStatus.delete"));
    // The delete callback need not have run when its click returns, so it is waited for; the two
    // clicked before it are checked after that.
    ASSERT_TRUE(test::waitUntil([&] { return deletes == 1; }, 1000));
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(edits, 1);

    // An outbox entry offers only to send again.
    PendingView undelivered{Kind::NotSent, l10n::LocalizedText::ofKey("tools_send_error")};
    // The buttons follow the callbacks: edit and delete are left unset and so get no button.
    undelivered.onSendAgain = [] {};
    PendingStatus queued(QDateTime::currentDateTimeUtc(), undelivered);
    EXPECT_NE(find(&queued, "pendingStatus.retry"), nullptr);
    EXPECT_EQ(find(&queued, "pendingStatus.edit"), nullptr);
    EXPECT_EQ(find(&queued, "pendingStatus.delete"), nullptr);
}

TEST_F(MessageBubbleTest, PostsGetTheImageSettingAndWarnBeforeExportingProtectedContent) {
    // The Markdown names a remote image, the content that the automatic image setting is about.
    // The setting has to travel from the bubble's params into those of the post.
    BubbleParams p =
        received(sent(alice, bob, kCloudChat, "![a](https://img.example.com/a.png)", "text/markdown"));
    p.autoImages = true;
    auto* post = postOf(show(p));
    EXPECT_TRUE(post->params().autoImages) << "the received original, not a processed version";
    EXPECT_FALSE(post->params().exportWarning) << "a cloud chat without transforms";

    // A direction that does not fit the chat: the key layer knows no mode for it, so it counts as protected.
    BubbleParams mismatched = p;
    mismatched.outgoing = true;
    MessageBubble* bubble = show(mismatched);
    ASSERT_EQ(bubble->bodyKind(), Kind::Post) << labelText(bubble, "bubble.failureText").toStdString();
    // The message is still readable, so the body is a post as before. Only the warning changes:
    // where the mode is unknown, the user is warned rather than left to assume that the text is
    // unprotected.
    EXPECT_TRUE(postOf(bubble)->params().exportWarning);

    // Needed only from here on, for the DH message; the cloud messages above were read without it.
    pair();
    BubbleParams sealed = received(sent(alice, bob, kDhChat, "x"));
    EXPECT_TRUE(postOf(show(sealed))->params().exportWarning);
}

}  // namespace
}  // namespace tavik

namespace tavik {
namespace {

TEST_F(MessageBubbleTest, LanguageChangeRetranslatesInPlaceKeepingTheDecodedBody) {
    BubbleParams own = received(sent(alice, bob, kCloudChat, "namaste"));
    // Only a message of one's own has the status label, and that label is the translated text this
    // test watches.
    own.outgoing = true;
    MessageBubble* bubble = show(own);
    // Kept before the change, so that the check below can tell a new translation from a label that
    // stayed as it was.
    const QString english = labelText(bubble, "bubble.status");
    language("hi");
    EXPECT_EQ(labelText(bubble, "bubble.status"), l10n::tr("s116"));
    EXPECT_NE(labelText(bubble, "bubble.status"), english);
    // Read from the same bubble, which is never built again: the labels change around the message,
    // while its own text belongs to the sender and is not translated.
    EXPECT_EQ(postText(bubble), "namaste");
}

}  // namespace
}  // namespace tavik
