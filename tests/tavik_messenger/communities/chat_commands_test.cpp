// The chat screen's community and chat-list commands over a scripted host on a scripted server: what they
// send and what they ask of the screen.
#include <QPlainTextEdit>
#include <QPushButton>

#include <QListView>
#include <gtest/gtest.h>


#include "support/list_rows.h"
#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/chat_list_commands.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::test {
namespace {

// Runs the chat commands with a ChatCommandHost whose callbacks write down what they are asked,
// over a transport whose routes answer from `records`. Routes read `records` when a request
// arrives, so a join or leave handler that changes a role there also changes later answers. Tests
// set the state the host reports, such as the open key or a running send, start a command, click
// through its pages, and then compare the recorded calls with the directory. Conversations are
// keyed by "@" and the id.
const std::string kGroup(32, '1');
const std::string kChannel(32, '2');
const std::string kOther(32, '3');
const std::string kDirect(32, '4');

// An empty role means that the account is not in the community; the list route below relies on
// that.
bj::object community(const std::string& id, const std::string& type, const std::string& role) {
    return {{"id", id},         {"type", type},           {"mode", "cloud"},
            {"title", type},    {"viewer_role", role},    {"viewer_joined_sequence", 0}};
}

// Adds to a message from alice the fields that place it in a community, where the recipient is the
// community and not a person.
bj::object post(std::int64_t sequence, const std::string& chatId, const std::string& type) {
    bj::object message = legacyMessage(sequence, "alice");
    message["chat_id"] = chatId;
    message["chat_type"] = type;
    message["recipient_id"] = "community:" + chatId;
    return message;
}

class ChatCommandsTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        // The account starts as a member of the group, outside the channel, and in a direct chat
        // with bob. The seed hands the directory all three, although the list route would leave
        // out the channel until it is joined.
        records = {{kGroup, community(kGroup, "group", "member")},
                   {kChannel, community(kChannel, "channel", "")},
                   {kDirect, bj::object{{"id", kDirect}, {"type", "direct"}, {"mode", "dh"}, {"title", ""},
                                        {"creator_id", "me"}, {"peer_id", "bob"}}}};
        seed(bj::object{{"chats", records}});
        transport->routes["GET /api/v1/chats"] = [this](const RecordedRequest&) {
            bj::array list;
            // Direct chats, and the communities the account has a role in.
            for (const auto& kv : records) {
                const auto* role = kv.value().as_object().if_contains("viewer_role");
                // Direct chats have no viewer_role at all, so a missing role keeps the entry and
                // only an empty one drops it.
                if (role == nullptr || role->as_string() != "") list.push_back(kv.value());
            }
            return bj::object{{"chats", list}};
        };
        open(900, 700);
    }

    // The callbacks capture the fixture and read its fields when called, so a test may change the
    // open key or the flags after building a host. Most of them only record; the flags for the
    // list and for deletion are really changed, so that a command sees the effect of its own
    // calls.
    ChatCommandHost host() {
        ChatCommandHost h;
        h.screen = navigator;
        h.directory = dir;
        h.transport = transport;
        h.openKey = [this] { return openKey; };
        h.openPeer = [this](const std::string& key) { opened.push_back(key); };
        h.showList = [this] { listShown = true; };
        h.refresh = [this]() -> QCoro::Task<void> { return countRefresh(this); };
        h.rebuild = [this] {
            ++rebuilds;
            told.push_back("rebuild");
        };
        h.listShown = [this] { return listShown; };
        h.isSending = [this] { return sending; };
        h.isDeleting = [this] { return deleting; };
        h.startDeletion = [this] {
            deleting = true;
            told.push_back("deleting");
        };
        // The argument is the key of the removed chat, or empty when the deletion did not go
        // through. The text written to `told` keeps the two apart.
        h.endDeletion = [this](std::optional<std::string> removed) {
            deleting = false;
            told.push_back("not deleting" + (removed ? ", removed " + *removed : std::string()));
        };
        h.setStatus = [this](const char* key) { told.push_back(std::string("status ") + key); };
        h.forgetChat = [this](const std::string& key) { told.push_back("forget " + key); };
        h.clearComposer = [this] { told.push_back("clear composer"); };
        h.showSnack = [this](const QString& text) { told.push_back("snack " + text.toStdString()); };
        return h;
    }
    // Stands in for a full refresh: it finishes at once and loads nothing, it only leaves its
    // place in the order.
    static QCoro::Task<void> countRefresh(ChatCommandsTest* test) {
        ++test->refreshes;
        test->told.push_back("refresh");
        co_return;
    }

    bj::object records;
    std::string openKey;
    std::vector<std::string> opened;
    bool listShown = false;
    int refreshes = 0;
    int rebuilds = 0;
    bool sending = false;
    bool deleting = false;
    // What the commands told the host, and the requests they made, in order.
    std::vector<std::string> told;
};

TEST_F(ChatCommandsTest, CommunityPageShowsTheListOnlyWhenTheSubscriptionEnded) {
    transport->routes["GET /api/v1/communities/info?id=" + kGroup] = [this](const RecordedRequest&) {
        return bj::object{{"chat", records.at(kGroup)}, {"members", bj::array{}}};
    };
    // Leaving empties the role in `records`, so the answer and every later one describe a
    // non-member.
    transport->routes["POST /api/v1/communities/leave"] = [this](const RecordedRequest&) {
        records[kGroup].as_object()["viewer_role"] = "";
        return records.at(kGroup).as_object();
    };
    // Closed with back: still a member, the open conversation stays in front.
    openKey = "@" + kDirect;
    auto first = watch(chat_commands::communityInfo(host(), "@" + kGroup));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "infoRemove") != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return need(window.get(), "infoRemove")->isVisibleTo(window.get()); }));
    click(find(window.get(), "infoBack"));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_FALSE(listShown);
    // One refresh follows closing the page even though nothing was changed on it.
    EXPECT_EQ(refreshes, 1);

    // Left on the page: the list comes to the front although the group was not the open conversation.
    auto second = watch(chat_commands::communityInfo(host(), "@" + kGroup));
    ASSERT_TRUE(waitUntil([&] {
        QWidget* remove = find(window.get(), "infoRemove");
        return remove != nullptr && remove->isVisibleTo(window.get());
    }));
    // Leaving takes two clicks: this one only brings up the question, and accepting it sends the
    // request.
    click(find(window.get(), "infoRemove"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_TRUE(listShown);
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(dir->subscribed("@" + kGroup));
}

TEST_F(ChatCommandsTest, JoinFromTheWriteBarAndItsFailure) {
    openKey = "@" + kChannel;
    bool refuse = true;
    // Captures the local flag by reference, so the same route refuses the first join and accepts
    // the second.
    transport->routes["POST /api/v1/communities/join"] = [&](const RecordedRequest&) {
        if (refuse) throw ApiException(403, "forbidden");
        records[kChannel].as_object()["viewer_role"] = "member";
        return records.at(kChannel).as_object();
    };
    runTask(chat_commands::joinCommunity(host()));
    // The failure is looked for in the snack bar of the navigator, not in `told`, and the write
    // bar is not rebuilt for it.
    EXPECT_EQ(ui::SnackBar::of(navigator)->currentText(), l10n::tr("s106"));
    EXPECT_EQ(rebuilds, 0);
    refuse = false;
    runTask(chat_commands::joinCommunity(host()));
    EXPECT_EQ(posts().back(), R"(POST /api/v1/communities/join {"id":")" + kChannel + R"("})");
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(dir->entry(openKey).viewerRole, "member");
    // A plain member of a channel still reads only: the write bar stays, now without the join button.
    EXPECT_FALSE(dir->entry(openKey).canWrite());
}

TEST_F(ChatCommandsTest, NextUnreadChannelOnlyBelowAChannel) {
    // Both channels are joined now, but only this one and the group get an unread post. The
    // group's post is there to show that an unread group is not offered as the next channel.
    records[kOther] = community(kOther, "channel", "member");
    records[kChannel].as_object()["viewer_role"] = "member";
    seed(bj::object{{"chats", records}}, nullptr, bj::array{post(1, kOther, "channel"), post(2, kGroup, "group")});
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"a channel offers the other unread channel", "@" + kChannel, "@" + kOther},
        {"the unread channel itself offers none", "@" + kOther, std::nullopt},
        {"a group never offers one", "@" + kGroup, std::nullopt},
        {"a direct chat never offers one", "@" + kDirect, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function that names the next channel and the command that opens it are checked side
        // by side: advance() must return true exactly when there is a next one, and open that same
        // key.
        const auto next = chat_commands::nextUnreadChannel(*dir, dir->entry(c.key));
        EXPECT_EQ(next ? std::optional<std::string>(next->key()) : std::nullopt, c.next);
        openKey = c.key;
        // The list of opened keys belongs to the fixture and would otherwise carry over from the
        // case before.
        opened.clear();
        EXPECT_EQ(chat_commands::advance(host()), c.next.has_value());
        EXPECT_EQ(opened, c.next ? std::vector<std::string>{*c.next} : std::vector<std::string>{});
    }
}

TEST_F(ChatCommandsTest, CataloguesChoiceOpensTheCommunity) {
    // The empty "after" is the request for the first catalogue page.
    transport->routes["GET /api/v1/communities?after="] = [this](const RecordedRequest&) {
        return bj::object{{"communities", bj::array{records.at(kGroup)}}, {"next_cursor", "1"}};
    };
    transport->routes["GET /api/v1/communities/info?id=" + kGroup] = [this](const RecordedRequest&) {
        // A copy, so that the added visibility stays out of `records`.
        bj::object chat = records.at(kGroup).as_object();
        chat["visibility"] = "public";
        return bj::object{{"chat", chat}, {"members", bj::array{}}};
    };
    auto browsing = watch(chat_commands::communities(host()));
    // Waits for a row and not just for the list, because the catalogue is filled only when the
    // answer has arrived.
    ASSERT_TRUE(waitUntil([&] {
        auto* list = find<QListView>(window.get(), "catalogList");
        return list != nullptr && list->model()->rowCount() > 0;
    }));
    clickRowAt(find<QListView>(window.get(), "catalogList"), 0);
    ASSERT_TRUE(waitUntil([&] { return browsing->done; }));
    EXPECT_EQ(opened, std::vector<std::string>{"@" + kGroup}) << "a member opens without a question";
}

// Deleting a direct chat: refused without a question while a send or another deletion runs; otherwise the
// running cycle ends before the request, and the chat is forgotten (and closed only when it is the open
// one); a refused request keeps everything and says so.
TEST_F(ChatCommandsTest, DeletingAChatTellsTheHostInOrder) {
    // A second direct chat, with carol, so that one deletion can hit a chat that is not open.
    records[kOther] = bj::object{{"id", kOther}, {"type", "direct"},   {"mode", "cloud"},
                                 {"title", ""},  {"creator_id", "me"}, {"peer_id", "carol"}};
    seed(bj::object{{"chats", records}});
    bool refuse = false;
    std::int64_t revision = 0;
    transport->routes["POST /api/v1/chats/delete"] = [&](const RecordedRequest& r) {
        // Written into the same list as the host's callbacks, which makes it possible to check
        // that the refresh comes before the request.
        told.push_back("request");
        if (refuse) throw ApiException(500, "internal");
        // The answer repeats the request's body and adds a revision that grows by one with each
        // accepted deletion.
        bj::object mark = r.body->as_object();
        mark["revision"] = ++revision;
        mark["through"] = 0;
        return mark;
    };
    // Whether the question was asked.
    const auto answer = [&](std::string key, bool yes) {
        auto deleting = watch(chat_list_commands::deleteChat(host(), std::move(key)));
        // Refused at once: the task ended before it waited for anything.
        if (deleting->done) return false;
        const char* name = yes ? "confirmAccept" : "confirmCancel";
        EXPECT_TRUE(waitUntil([&] { return button(name) != nullptr; }));
        click(button(name));
        EXPECT_TRUE(waitUntil([&] { return deleting->done; }));
        return true;
    };
    // What every confirmed deletion does first, whether or not the server then accepts it. The
    // cases add only what follows the request.
    const std::vector<std::string> started{"status s068", "deleting", "refresh", "request"};
    const auto then = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = started;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct Case {
        const char* name;
        bool sending, deleting, refuse, yes;
        std::string key;
        std::vector<std::string> told;
    };
    const std::string direct = "@" + kDirect, other = "@" + kOther;
    // The order of the cases matters: the early ones leave both chats in place, and the open chat
    // is deleted last because the others still need it. A refused request leads to no "forget" and
    // to an end without a removed key.
    const Case cases[] = {
        {"a send runs", true, false, false, true, direct, {}},
        {"another deletion runs", false, true, false, true, direct, {}},
        {"the question declined", false, false, false, false, direct, {}},
        {"refused by the server", false, false, true, true, direct,
         then({"not deleting", "snack " + l10n::tr("s070").toStdString()})},
        {"a chat that is not the open one", false, false, false, true, other,
         then({"forget " + other, "status s069", "not deleting, removed " + other})},
        {"the open chat", false, false, false, true, direct,
         then({"forget " + direct, "clear composer", "status s069", "not deleting, removed " + direct})},
    };
    // Stays the same for all cases, so "clear composer" is expected only where the deleted chat is
    // this one.
    openKey = direct;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        sending = c.sending;
        deleting = c.deleting;
        refuse = c.refuse;
        // The question is expected in every case except those where a send or another deletion was
        // already running.
        EXPECT_EQ(answer(c.key, c.yes), !c.sending && !c.deleting) << "asked";
        EXPECT_EQ(told, c.told);
        // Where the flag was already set, the running deletion is not this command's, so it must
        // not be cleared here. In the other cases it has to be back to false, after a refusal too.
        EXPECT_EQ(deleting, c.deleting) << "a deletion ends as it began";
    }
    // Both accepted deletions must also have reached the directory, not just the host's callbacks.
    EXPECT_FALSE(dir->chatByKey()->contains(direct));
    EXPECT_FALSE(dir->chatByKey()->contains(other));
}

}  // namespace
}  // namespace tavik::test
