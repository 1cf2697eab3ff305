// The community screens closed while their requests run: the late answers touch nothing of the gone
// screens (run under the asan preset), and what the server accepted is still stored.
#include <QCheckBox>

#include <QListView>
#include <gtest/gtest.h>

#include "support/list_rows.h"
#include "tavik_messenger/communities/community_catalog_screen.h"
#include "tavik_messenger/communities/community_edit_dialog.h"
#include "tavik_messenger/communities/community_info_screen.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"

namespace tavik::test {
namespace {

const std::string kId(32, 'f');

// The list `mine` plays the server's memory: each accepted join, mute or create adds its record,
// and the chat list returns them all. A fetch after a command therefore confirms what the command
// did.
class CommunityLifetimeTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        transport->routes["GET /api/v1/communities?after="] = [this](const RecordedRequest&) {
            return bj::object{{"communities", bj::array{chat}}, {"next_cursor", "1"}, {"has_more", true}};
        };
        transport->routes["GET /api/v1/communities/info?id=" + kId] = [this](const RecordedRequest&) {
            return bj::object{{"chat", chat}, {"members", bj::array{}}};
        };
        for (const char* path : {"POST /api/v1/communities/join", "POST /api/v1/communities/mute",
                                 "POST /api/v1/communities/create"}) {
            transport->routes[path] = [this](const RecordedRequest& r) {
                bj::object answer = chat;
                // The id is taken from the request, so one handler serves a join of the known
                // community and a create whose id the editor made up.
                answer["id"] = r.body->at("id");
                answer["viewer_role"] = "member";
                mine.push_back(answer);
                return answer;
            };
        }
        transport->routes["GET /api/v1/chats"] = [this](const RecordedRequest&) {
            return bj::object{{"chats", mine}};
        };
    }
    // Holds every later answer, runs `start`, waits for the request it sends, then closes the window.
    void closeWhileWaiting(const std::function<void()>& start, const std::string& request) {
        gate = Gate::closedShared();
        transport->gate = gate;
        start();
        // The window must close between request and answer. Closing it before the request shows in
        // the transport's record would test only a screen that never asked.
        ASSERT_TRUE(waitUntil([&] {
            for (const std::string& line : transport->lines())
                if (line.starts_with(request)) return true;
            return false;
        }));
        window.reset();
        // Opened after the window is destroyed, so the answers arrive when the screens are gone.
        // The pause lets them arrive within the test, where a touch of freed memory can be
        // noticed.
        gate->open();
        settle(100);
    }

    bj::object chat{{"id", kId},          {"type", "group"},     {"mode", "cloud"}, {"title", "Club"},
                    {"visibility", "public"}, {"viewer_role", ""}};
    bj::array mine;
    // Kept here besides the transport's own pointer, so that a case can lift the gate for a while
    // and then put the same one back.
    std::shared_ptr<Gate> gate;
};

TEST_F(CommunityLifetimeTest, ScreensClosedDuringTheirRequests) {
    struct Case {
        const char* name;
        std::function<void(CommunityLifetimeTest&)> start;
        std::string request;
    };
    const Case cases[] = {
        {"catalogue page", [](CommunityLifetimeTest& t) { t.navigator->push(new CommunityCatalogScreen(t.dir)); },
         "GET /api/v1/communities?after="},
        {"community page load",
         [](CommunityLifetimeTest& t) { t.navigator->push(new CommunityInfoScreen(t.dir, kId)); },
         "GET /api/v1/communities/info"},
        {"community page command",
         [](CommunityLifetimeTest& t) {
             // The notifications switch is for members, so the page has to load with that role
             // before the click.
             t.chat["viewer_role"] = "member";
             // This case needs a loaded page first, which a closed gate would prevent.
             t.transport->gate.reset();
             t.navigator->push(new CommunityInfoScreen(t.dir, kId));
             ASSERT_TRUE(waitUntil([&] {
                 auto* page = find<CommunityInfoScreen>(t.window.get(), "communityInfo");
                 return page != nullptr && page->chat().has_value();
             }));
             // The same gate returns before the click, so the command is held and
             // closeWhileWaiting lets it go when it opens that gate.
             t.transport->gate = t.gate;
             click(find(t.window.get(), "infoNotices"));
         },
         "POST /api/v1/communities/mute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An old line with the same beginning would satisfy the wait at once, and the window would
        // close before the new request was sent.
        transport->requests.clear();
        open(900, 700);
        closeWhileWaiting([&] { c.start(*this); }, c.request);
    }
}

TEST_F(CommunityLifetimeTest, AJoinAndASaveCompleteAfterTheirScreensWentAway) {
    // The catalogue's join: the question is answered, then the page goes while the join is on its way.
    open(900, 700);
    navigator->push(new CommunityCatalogScreen(dir));
    ASSERT_TRUE(waitUntil([&] {
        auto* list = find<QListView>(window.get(), "catalogList");
        return list != nullptr && list->model()->rowCount() > 0;
    }));
    gate = Gate::closedShared();
    clickRowAt(find<QListView>(window.get(), "catalogList"), 0);
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    // Closed only now, when the question is on screen, so that of all the requests only the join
    // and what follows it are held.
    transport->gate = gate;
    click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return posts().size() == 1; }));
    window.reset();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return dir->records()->contains(kId); }));
    // The catalogue's record has an empty role, so "member" proves that the join's answer was
    // stored after the page had gone.
    EXPECT_EQ(dir->records()->at(kId).at("viewer_role").as_string(), "member");

    // The editor: its window closes during the create; the answer is stored all the same.
    transport->gate.reset();
    open(900, 700);
    auto editing = watch(showCommunityEditor(navigator, dir, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    type(input("communityEditTitle"), "Late");
    gate = Gate::closedShared();
    transport->gate = gate;
    click(button("communityEditSave"));
    // The second post is the create; the first was the join above.
    ASSERT_TRUE(waitUntil([&] { return posts().size() == 2; }));
    const std::string id(transport->requests.back().body->at("id").as_string());
    window.reset();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return editing->done && dir->records()->contains(id); }));
    // Closing the window decides the result: it is empty although the server accepted the create,
    // and the community is found through the directory alone.
    EXPECT_FALSE(editing->value->has_value());
}

}  // namespace
}  // namespace tavik::test
