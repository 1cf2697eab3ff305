// The one row source of both chat lists: which chats and contacts it lists, in what order, what it hands the
// list's layout for each, and which rows its cache spares.

#include "tavik_messenger/directory/chat_list_rows.h"

#include <string>
#include <vector>

#include "directory_fixture.h"

namespace tavik::test {
namespace {

const std::string kArchived(32, 'f');

// What the layout was handed for one row, copied out of the call.
struct Seen {
    std::string key;
    ChatEntry entry;
    bool known = false;
    std::string contact;
    bool pinned = false;

    friend bool operator==(const Seen&, const Seen&) = default;
};

class ChatListRowsTest : public DirectoryTest {
protected:
    std::vector<Seen> seen;

    void SetUp() override {
        bj::object module{{"chats", bj::object{{kChatA, directChat(kChatA, "me", "bob")},
                                               {kChatB, directChat(kChatB, "carol", "me", "dh")},
                                               {kGroup, community(kGroup, "group", "member")},
                                               {kArchived, directChat(kArchived, "me", "dave")}}},
                          {"contacts", bj::object{{"bob", "Bob"}, {"dave", "Dave"}}},
                          {"pinned", bj::object{{"@" + kChatB, true}}},
                          {"archived", bj::object{{"@" + kArchived, true}}}};
        seed(module, {message(1, "bob", "me", kChatA), message(2, "carol", "me", kChatB),
                      message(3, "erin", "me"), message(4, "dave", "me", kArchived)});
    }

    // A layout that records what it was handed and titles the row with the key.
    chat_list_rows::ChatRowLayout recording() {
        return [this](const ChatRowValues& values) {
            seen.push_back({values.key, values.entry, values.contactName != nullptr,
                            values.contactName ? *values.contactName : std::string(), values.pinned});
            DirectoryRow row;
            row.key = values.key;
            row.title = QString::fromStdString("row " + values.key);
            return row;
        };
    }

    std::vector<std::string> keys(const std::vector<DirectoryRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.key);
        return out;
    }

    ChatEntry entryOf(const std::string& key) { return dir->chatByKey()->at(key); }
};

TEST_F(ChatListRowsTest, ListsTheDirectorysChatsInItsOrderWithWhatEachRowIsMadeOf) {
    const auto rows = chat_list_rows::chats(*dir, "", false, recording());
    // The directory's order (the pinned chat first), without the archived chat.
    std::vector<std::string> expected;
    for (const auto& key : *dir->chatIds("")) {
        if (key != "@" + kArchived) expected.push_back(key);
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected.front(), "@" + kChatB);
    EXPECT_EQ(keys(rows), expected);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, QString::fromStdString("row @" + kChatB)) << "the layout's rows, as made";

    const std::vector<Seen> values = {
        {"@" + kChatB, entryOf("@" + kChatB), false, "", true},
        {"@" + kChatA, entryOf("@" + kChatA), true, "Bob", false},
        {"@" + kGroup, entryOf("@" + kGroup), false, "", false},
        {"erin", entryOf("erin"), false, "", false},
    };
    for (const Seen& want : values) {
        SCOPED_TRACE(want.key);
        const auto it =
            std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.key == want.key; });
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(*it, want);
    }

    // The archive holds the other chats; a query narrows either.
    seen.clear();
    EXPECT_EQ(keys(chat_list_rows::chats(*dir, "", true, recording())),
              std::vector<std::string>{"@" + kArchived});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].contact, "Dave");
    EXPECT_EQ(keys(chat_list_rows::chats(*dir, "erin", false, recording())),
              std::vector<std::string>{"erin"});
    EXPECT_TRUE(chat_list_rows::chats(*dir, "erin", true, recording()).empty());
}

TEST_F(ChatListRowsTest, TheCacheLaysOutOnlyRowsWhoseValuesChanged) {
    DirectoryRowCache cache;
    const auto first = chat_list_rows::chats(*dir, "", false, recording(), &cache);
    EXPECT_EQ(seen.size(), 4u);

    // Nothing changed: the same rows, none laid out again.
    seen.clear();
    EXPECT_EQ(chat_list_rows::chats(*dir, "", false, recording(), &cache), first);
    EXPECT_TRUE(seen.empty());

    // A pin and a contact's name change one row each.
    runTask(dir->setChatFlag("@" + kGroup, "pinned", true));
    seen.clear();
    chat_list_rows::chats(*dir, "", false, recording(), &cache);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "@" + kGroup);
    EXPECT_TRUE(seen[0].pinned);

    bj::object module = dir->state();
    module["contacts"].as_object()["bob"] = "Robert";
    seed(module, {message(1, "bob", "me", kChatA), message(2, "carol", "me", kChatB),
                  message(3, "erin", "me"), message(4, "dave", "me", kArchived)});
    seen.clear();
    chat_list_rows::chats(*dir, "", false, recording(), &cache);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "@" + kChatA);
    EXPECT_EQ(seen[0].contact, "Robert");

    // Rows not listed in a pass leave the cache: back from the archive, every row is laid out anew.
    chat_list_rows::chats(*dir, "", true, recording(), &cache);
    seen.clear();
    chat_list_rows::chats(*dir, "", false, recording(), &cache);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(ChatListRowsTest, ListsContactsInTheDirectorysOrderWithTheirNames) {
    std::vector<std::pair<std::string, std::string>> handed;
    const auto rows = chat_list_rows::contacts(*dir, "", [&](const ContactRowValues& values) {
        handed.emplace_back(values.id, values.name ? *values.name : "<none>");
        DirectoryRow row;
        row.key = values.id;
        return row;
    });
    EXPECT_EQ(keys(rows), *dir->contactIds(""));
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::string>>{{"bob", "Bob"}, {"dave", "Dave"}}));
    handed.clear();
    chat_list_rows::contacts(*dir, "dav", [&](const ContactRowValues& values) {
        handed.emplace_back(values.id, values.name ? *values.name : "<none>");
        return DirectoryRow{};
    });
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::string>>{{"dave", "Dave"}}));
}

TEST(ChatListRowsAvatarTest, TheFirstCharacterAsSeenOrAQuestionMark) {
    struct Case {
        QString title;
        QString letter;
    };
    const Case cases[] = {
        {"bob", "B"},
        {"", "?"},
        {QString::fromUtf8("élan"), QString::fromUtf8("É")},
        {QString::fromUtf8("e\u0301lan"), QString::fromUtf8("E\u0301")},  // a letter and its combining accent
        {QString::fromUtf8("👍🏽 ok"), QString::fromUtf8("👍🏽")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(chat_list_rows::avatarLetter(c.title), c.letter);
    }
}

}  // namespace
}  // namespace tavik::test
