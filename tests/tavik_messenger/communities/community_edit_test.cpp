// The community editor against scripted answers: the create and update bodies, the id kept for retries,
// the field limits and closing without a result.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>

#include <gtest/gtest.h>

#include <regex>

#include "tavik_messenger/communities/community_edit_dialog.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"

namespace tavik::test {
namespace {

// The same shape the editor must give its own ids, 32 lower-case hex digits, so the edit case
// passes the same id check as the creates.
const std::string kId(32, 'e');

// Both routes answer by echoing the request's body with the server's own fields added. What a test
// finds in the result or in the directory therefore shows what the editor sent, plus what only the
// answer could have supplied.
class CommunityEditTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        for (const char* path : {"POST /api/v1/communities/create", "POST /api/v1/communities/update"}) {
            transport->routes[path] = [this](const RecordedRequest& r) {
                if (failures > 0) {
                    // Counted down before the throw: with failures = 1 the next save is refused
                    // and the one after it succeeds.
                    --failures;
                    throw ApiException(400, "invalid_title");
                }
                bj::object answer = r.body->as_object();
                // An update sends no type, so the answer supplies one; a create keeps the type it
                // sent.
                if (!answer.contains("type")) answer["type"] = "group";
                answer["mode"] = "cloud";
                answer["viewer_role"] = "owner";
                return answer;
            };
        }
    }
    // An empty chat opens the editor for creating, a record opens it for editing. The value of the
    // returned watch may be read once done is set; it is then a record after a save, or empty
    // after a close. The wait uses EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::shared_ptr<Watched<std::optional<ChatRecord>>> openEditor(std::optional<ChatRecord> chat) {
        open(900, 700);
        auto editing = watch(showCommunityEditor(navigator, dir, std::move(chat)));
        EXPECT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        return editing;
    }
    Found<QPlainTextEdit> description() { return lookUp<QPlainTextEdit>(top(), "communityEditDescription"); }
    void save() { test::click(button("communityEditSave")); }

    int failures = 0;
};

TEST_F(CommunityEditTest, CreateAndUpdateBodies) {
    struct Case {
        const char* name;
        std::optional<ChatRecord> chat;
        const char* segment;  // clicked before saving, or none
        std::string expected;  // with ID for the id sent
        const char* title;
    };
    const ChatRecord existing{{"id", kId}, {"type", "channel"}, {"mode", "cloud"}, {"title", "Old"},
                              {"description", "Was"}};
    // The bodies are compared as text, so the order of the keys counts as well as their values.
    // The first case clicks no type and expects group, which pins the default.
    const Case cases[] = {
        {"create untouched", std::nullopt, nullptr,
         R"({"id":"ID","type":"group","title":"Garden  Club","description":"Seeds\nand soil"})", "s334"},
        {"create a channel", std::nullopt, "communityEditType.channel",
         R"({"id":"ID","type":"channel","title":"Garden  Club","description":"Seeds\nand soil"})", "s334"},
        {"edit", existing, nullptr,
         R"({"id":")" + kId + R"(","title":"OldGarden  Club","description":"WasSeeds\nand soil"})", "s340"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests of the case before must go, since the checks below count the posts and read the
        // first request.
        transport->requests.clear();
        auto editing = openEditor(c.chat);
        EXPECT_EQ(dialog()->windowTitle(), l10n::tr(c.title));
        // The type can be chosen only while creating; for an existing community the choice is
        // hidden.
        EXPECT_EQ(need(top(), "communityEditType")->isVisibleTo(dialog()), !c.chat.has_value());
        if (c.segment) test::click(find<QToolButton>(top(), c.segment));
        // Surrounding blanks and line breaks go, inner ones stay.
        auto title = input("communityEditTitle");
        // The edit case starts with "Old" in the field, so typing at the end gives "OldGarden
        // Club ".
        title->setCursorPosition(title->text().size());
        type(title, "Garden  Club ");
        // Set rather than typed, to get line breaks around the title: "\n OldGarden  Club \n" must
        // be sent as "OldGarden  Club", with both inner blanks kept.
        title->setText("\n " + title->text() + "\n");
        description()->moveCursor(QTextCursor::End);
        description()->insertPlainText("Seeds\nand soil\n  ");
        save();
        ASSERT_TRUE(waitUntil([&] { return editing->done; }));
        ASSERT_EQ(posts().size(), 1u);
        const bj::object sent = transport->requests.front().body->as_object();
        const std::string id(sent.at("id").as_string());
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
        std::string expected = c.expected;
        // The search minds case, so it passes over the key "id" and hits the placeholder in the
        // value. The edit case has no placeholder: its id is known beforehand and already stands
        // in the text.
        if (const auto at = expected.find("ID"); at != std::string::npos) expected.replace(at, 2, id);
        EXPECT_EQ(json::compact(sent), expected);
        EXPECT_EQ(transport->requests.front().path,
                  c.chat ? "/api/v1/communities/update" : "/api/v1/communities/create");
        // The answer is stored and handed back.
        ASSERT_TRUE(editing->value->has_value());
        EXPECT_EQ((**editing->value).at("id").as_string(), id);
        // The body sent has no viewer_role, so "owner" here can only come from the answer. The
        // directory keys a community by "@" and its id.
        EXPECT_EQ(dir->entry("@" + id).viewerRole, "owner");
        window.reset();
    }
}

// Title and type both change between the two saves of one dialog, and still the second request
// must carry the id of the first.
TEST_F(CommunityEditTest, ARetryAfterAFailedCreateSendsTheSameId) {
    auto editing = openEditor(std::nullopt);
    // Blanks alone are not held back by the editor: they are trimmed to an empty title and sent,
    // and the refusal comes from the scripted server. The field itself keeps the three blanks.
    type(input("communityEditTitle"), "   ");
    failures = 1;
    save();
    ASSERT_TRUE(waitUntil([&] { return !shown("communityEditError").isEmpty(); }));
    EXPECT_EQ(shown("communityEditError"), l10n::tr("s339"));
    EXPECT_TRUE(button("communityEditSave")->isEnabled());
    EXPECT_EQ(input("communityEditTitle")->text(), "   ") << "the fields keep their text";
    type(input("communityEditTitle"), "Club");
    test::click(find<QToolButton>(top(), "communityEditType.channel"));
    save();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    ASSERT_EQ(transport->requests.size(), 2u);
    EXPECT_EQ(transport->requests[0].body->at("title").as_string(), "");
    EXPECT_EQ(transport->requests[1].body->at("id"), transport->requests[0].body->at("id"));
    EXPECT_EQ(transport->requests[1].body->at("type").as_string(), "channel");
}

TEST_F(CommunityEditTest, FieldLimitsAndClosingWithoutSaving) {
    auto editing = openEditor(std::nullopt);
    type(input("communityEditTitle"), QString(81, QChar('t')));
    EXPECT_EQ(input("communityEditTitle")->text().size(), 80);
    EXPECT_EQ(shown("communityEditTitleCounter"), "80/80");
    // Replacing the whole text in code is limited like typing: of 1005 characters the first 1000
    // remain.
    description()->setPlainText(QString(1005, QChar('d')));
    EXPECT_EQ(description()->toPlainText().size(), 1000);
    EXPECT_EQ(shown("communityEditDescriptionCounter"), "1000/1000");
    // Typing into the full description is refused where it happens: the end stays, the cursor too.
    description()->moveCursor(QTextCursor::Start);
    // Cutting the tail to make room would leave "XYZ" and 997 of the old characters, with the
    // cursor at 3. The text and the cursor at 0 together rule that out.
    test::type(description(), "XYZ");
    EXPECT_EQ(description()->toPlainText(), QString(1000, QChar('d')));
    EXPECT_EQ(description()->textCursor().position(), 0);
    // Characters, not UTF-16 units: a thousand emoji fit, one more does not.
    QString emoji;
    // One emoji is two UTF-16 units, so 1001 of them are 2002 units, and the 1000 that fit are the
    // first 2000 units.
    for (int i = 0; i < 1001; ++i) emoji += QStringLiteral("😀");
    description()->setPlainText(emoji);
    EXPECT_EQ(description()->toPlainText(), emoji.left(2000));
    EXPECT_EQ(shown("communityEditDescriptionCounter"), "1000/1000");
    // 1998 units are 999 emoji; "a" is character 1000 and stays, "b" would be 1001 and goes.
    description()->setPlainText(emoji.left(1998) + QStringLiteral("ab"));
    EXPECT_EQ(description()->toPlainText(), emoji.left(1998) + QStringLiteral("a"));
    shot("community-editor-limits");
    test::click(button("communityEditCancel"));
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_FALSE(editing->value->has_value());

    // Esc while a save runs closes the dialog without a result; the save still stores the community.
    auto again = openEditor(std::nullopt);
    type(input("communityEditTitle"), "Late");
    // The closed gate holds the answer back, so the save is still running when Esc is pressed.
    transport->gate = Gate::closedShared();
    save();
    ASSERT_TRUE(waitUntil([&] { return !button("communityEditSave")->isEnabled(); }));
    EXPECT_FALSE(input("communityEditTitle")->isEnabled());
    press(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    EXPECT_FALSE(again->value->has_value());
    transport->gate->open();
    // The dialog returned nothing, so the id of the new community is known only from the request.
    const std::string id(transport->requests.back().body->at("id").as_string());
    ASSERT_TRUE(waitUntil([&] { return dir->records()->contains(id); }));
}

}  // namespace
}  // namespace tavik::test
