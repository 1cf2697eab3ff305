// The catalogue against scripted answers: the requests it sends, paging, malformed pages, the local search
// and the join question.
#include <gtest/gtest.h>

#include "tavik_messenger/communities/community_catalog_screen.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"
#include "tavik_messenger/ui/clamped_label.h"

namespace tavik::test {
namespace {

const std::string kGroupId(32, 'a');
const std::string kChannelId(32, 'b');

bj::object record(const std::string& id, const std::string& type, const std::string& title) {
    return {{"id", id}, {"type", type}, {"mode", "cloud"}, {"title", title}};
}

class CommunityCatalogTest : public DialogsTest {
public:
    Found<CommunityCatalogScreen> catalog() {
        return lookUp<CommunityCatalogScreen>(window.get(), "communityCatalog");
    }
    std::shared_ptr<Watched<std::optional<std::string>>> openCatalog() {
        open(900, 700);
        auto shown = watch(showCommunityCatalog(navigator, dir));
        EXPECT_TRUE(waitUntil([&] { return catalog() != nullptr && !catalog()->loading(); }));
        return shown;
    }
    void page(const std::string& after, bj::object answer) {
        transport->routes["GET /api/v1/communities?after=" + after] = [answer](const RecordedRequest&) {
            return answer;
        };
    }
    std::vector<std::string> gets() const {
        std::vector<std::string> out;
        for (const auto& r : transport->requests) {
            if (r.method == "GET") out.push_back(r.path);
        }
        return out;
    }
    bool shownWidget(const QString& name) {
        QWidget* widget = find(window.get(), name);
        return widget != nullptr && widget->isVisibleTo(window.get());
    }
    void loadMore() {
        click(find(window.get(), "catalogMore"));
        ASSERT_TRUE(waitUntil([&] { return !catalog()->loading(); }));
    }
};

TEST_F(CommunityCatalogTest, PagesWithTheServersCursorEncodedAsOneQueryValue) {
    page("", {{"communities", bj::array{record(kGroupId, "group", "Garden Club")}},
              {"next_cursor", "7&limit=1"},
              {"has_more", true}});
    page("7%26limit%3D1", {{"communities", bj::array{record(kChannelId, "channel", "Daily News")}},
                           {"next_cursor", "8"}});
    auto shown = openCatalog();
    EXPECT_EQ(catalog()->items().size(), 1u);
    ASSERT_TRUE(shownWidget("catalogMore"));
    loadMore();
    // The first page is asked with nothing behind the equals sign; an answer without has_more ends paging.
    EXPECT_EQ(gets(), (std::vector<std::string>{"/api/v1/communities?after=",
                                                "/api/v1/communities?after=7%26limit%3D1"}));
    EXPECT_EQ(catalog()->items().size(), 2u);
    EXPECT_FALSE(shownWidget("catalogMore"));
    EXPECT_FALSE(shownWidget("catalogEmpty"));
    // Kind, member count and description in the subtitle; absent ones read as 0 and "".
    auto* subtitle = need<ui::ClampedLabel>(find(window.get(), "catalogRow.1"), "subtitle");
    EXPECT_EQ(subtitle->text(), l10n::tr("s336", {l10n::tr("s190"), 0, ""}));
}

// Only the boolean true asks for another page; false, no key and any other value end paging.
TEST_F(CommunityCatalogTest, OnlyHasMoreTrueOffersAnotherPage) {
    struct Case {
        const char* name;
        std::optional<bj::value> hasMore;
        bool more;
    };
    const Case cases[] = {
        {"true", bj::value(true), true},
        {"false", bj::value(false), false},
        {"absent", std::nullopt, false},
        {"the text true", bj::value("true"), false},
        {"one", bj::value(1), false},
        {"null", bj::value(nullptr), false},
        {"an object", bj::value(bj::object{{"more", true}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bj::object answer{{"communities", bj::array{record(kGroupId, "group", "Garden Club")}},
                          {"next_cursor", "1"}};
        if (c.hasMore) answer["has_more"] = *c.hasMore;
        page("", answer);
        auto shown = openCatalog();
        EXPECT_EQ(catalog()->items().size(), 1u);
        EXPECT_EQ(shownWidget("catalogMore"), c.more);
        window.reset();
    }
}

TEST_F(CommunityCatalogTest, AFailedPageShowsTheErrorAndKeepsWhatWasLoaded) {
    struct Case {
        const char* name;
        std::function<bj::object()> answer;
    };
    const Case cases[] = {
        {"server refusal", []() -> bj::object { throw ApiException(500, "internal"); }},
        {"no cursor", [] { return bj::object{{"communities", bj::array{}}, {"has_more", true}}; }},
        {"cursor not a string", [] { return bj::object{{"communities", bj::array{}}, {"next_cursor", 9}}; }},
        {"no list", [] { return bj::object{{"next_cursor", "9"}}; }},
        {"a record that is no object",
         [] {
             return bj::object{{"communities", bj::array{record(kChannelId, "channel", "News"), "x"}},
                               {"next_cursor", "9"}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport->requests.clear();
        page("", {{"communities", bj::array{record(kGroupId, "group", "Garden Club")}},
                  {"next_cursor", "1"},
                  {"has_more", true}});
        bool broken = true;
        transport->routes["GET /api/v1/communities?after=1"] = [&](const RecordedRequest&) {
            if (broken) return c.answer();
            return bj::object{{"communities", bj::array{record(kChannelId, "channel", "Daily News")}},
                              {"next_cursor", "2"}};
        };
        auto shown = openCatalog();
        loadMore();
        EXPECT_TRUE(need<QLabel>(window.get(), "catalogError")->isVisibleTo(window.get()));
        EXPECT_EQ(need<QLabel>(window.get(), "catalogError")->text(), l10n::tr("s333"));
        EXPECT_EQ(catalog()->items().size(), 1u) << "nothing of a failed page is taken";
        EXPECT_EQ(catalog()->nextCursor(), "1");
        EXPECT_TRUE(shownWidget("catalogMore"));
        // The retry asks for the same page and clears the error.
        broken = false;
        loadMore();
        EXPECT_EQ(gets().back(), "/api/v1/communities?after=1");
        EXPECT_EQ(catalog()->items().size(), 2u);
        EXPECT_FALSE(shownWidget("catalogError"));
        window.reset();
    }
}

TEST_F(CommunityCatalogTest, EmptyPagesSearchAndOneLoadAtATime) {
    page("", {{"communities", bj::array{}}, {"next_cursor", ""}, {"has_more", true}});
    auto shown = openCatalog();
    // An empty first page says so and still offers the next one.
    EXPECT_TRUE(shownWidget("catalogEmpty"));
    EXPECT_TRUE(shownWidget("catalogMore"));

    auto titled = record(kGroupId, "group", "Daily News");
    titled["description"] = "Headlines";
    page("", {{"communities", bj::array{titled, record(kChannelId, "channel", "Garden")}},
              {"next_cursor", "2"},
              {"has_more", true}});
    transport->gate = Gate::closedShared();
    click(find(window.get(), "catalogMore"));
    ASSERT_TRUE(waitUntil([&] { return catalog()->loading(); }));
    EXPECT_FALSE(need(window.get(), "catalogMore")->isEnabled());
    EXPECT_TRUE(shownWidget("catalogProgress"));
    transport->gate->open();
    ASSERT_TRUE(waitUntil([&] { return !catalog()->loading(); }));
    EXPECT_EQ(gets().size(), 2u);
    EXPECT_FALSE(shownWidget("catalogEmpty"));

    const std::pair<const char*, std::vector<bool>> searches[] = {
        {"news", {true, false}}, {"HEADLINES", {true, false}}, {"s h", {true, false}},
        {"gar", {false, true}},  {"", {true, true}},           {"zzz", {false, false}},
    };
    for (const auto& [query, expected] : searches) {
        SCOPED_TRACE(query);
        auto* field = need<QLineEdit>(window.get(), "catalogSearch.input");
        field->clear();
        type(field, query);
        EXPECT_EQ(shownWidget("catalogRow.0"), expected[0]);
        EXPECT_EQ(shownWidget("catalogRow.1"), expected[1]);
        EXPECT_FALSE(shownWidget("catalogEmpty"));
        EXPECT_TRUE(shownWidget("catalogMore"));
    }
    EXPECT_EQ(gets().size(), 2u) << "the search asks the server nothing";
}

TEST_F(CommunityCatalogTest, ChoosingACommunityAsksBeforeJoiningAndShowsARefusal) {
    page("", {{"communities", bj::array{record(kGroupId, "group", "Garden Club")}}, {"next_cursor", "1"}});
    auto outsider = record(kGroupId, "group", "Garden Club");
    outsider["visibility"] = "public";
    outsider["viewer_role"] = "";
    transport->routes["GET /api/v1/communities/info?id=" + kGroupId] = [&](const RecordedRequest&) {
        return bj::object{{"chat", outsider}, {"members", bj::array{}}};
    };
    bool refuse = true;
    transport->routes["POST /api/v1/communities/join"] = [&](const RecordedRequest&) {
        if (refuse) throw ApiException(403, "forbidden");
        auto joined = outsider;
        joined["viewer_role"] = "member";
        return joined;
    };
    transport->routes["GET /api/v1/chats"] = [&](const RecordedRequest&) {
        auto joined = outsider;
        joined["viewer_role"] = "member";
        return bj::object{{"chats", bj::array{joined}}};
    };
    auto result = openCatalog();

    // Declined: nothing is posted, the page stays.
    click(find(window.get(), "catalogRow.0"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    test::click(button("confirmCancel"));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && !shownWidget("catalogProgress"); }));
    EXPECT_TRUE(posts().empty());
    EXPECT_FALSE(result->done);

    // Refused by the server: the error line, the page stays.
    click(find(window.get(), "catalogRow.0"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    EXPECT_EQ(button("confirmAccept")->text(), l10n::tr("s108"));
    test::click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return shownWidget("catalogError"); }));
    EXPECT_EQ(need<QLabel>(window.get(), "catalogError")->text(), l10n::tr("s106"));
    EXPECT_FALSE(result->done);

    refuse = false;
    click(find(window.get(), "catalogRow.0"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    test::click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_EQ(*result->value, std::optional<std::string>("@" + kGroupId));
    EXPECT_EQ(dir->entry("@" + kGroupId).viewerRole, "member");
}

}  // namespace
}  // namespace tavik::test
