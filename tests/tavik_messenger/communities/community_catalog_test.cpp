// The catalogue against scripted answers: the requests it sends, paging, malformed pages, the local search,
// the join question and the member counts it shows.
#include <QListView>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "support/list_rows.h"
#include "tavik_messenger/communities/community_catalog_model.h"
#include "tavik_messenger/communities/community_catalog_screen.h"
#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"
#include "tavik_messenger/ui/empty_state.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/search_pill.h"

namespace tavik::test {
namespace {

// Two different 32-character ids. They end up in request paths and, behind an "@", as the key of
// the directory entry.
const std::string kGroupId(32, 'a');
const std::string kChannelId(32, 'b');

// The smallest record the tests use: no description, member_count, visibility or viewer_role.
// Tests that need one of these add the key to the returned object.
bj::object record(const std::string& id, const std::string& type, const std::string& title) {
    return {{"id", id}, {"type", type}, {"mode", "cloud"}, {"title", title}};
}

// Joins the scripted transport to the real page: page() sets the answers, openCatalog() puts the
// page on screen and waits for its first load, gets() tells what was asked. Answers must be set
// before the step that requests them.
class CommunityCatalogTest : public DialogsTest {
public:
    // Looked up anew on each call, because several tests destroy the window and open another.
    // While the page is not there it compares equal to nullptr, which the wait in openCatalog()
    // relies on.
    Found<CommunityCatalogScreen> catalog() {
        return lookUp<CommunityCatalogScreen>(window.get(), "communityCatalog");
    }
    QListView* list() { return need<QListView>(window.get(), "catalogList"); }
    QStringList shownTitles() { return rowTexts(list()); }
    // Needs the route for the empty cursor to be set already. The wait ends when the first load is
    // over, whether it succeeded or failed, so callers check which. The returned watch turns done
    // once the page has finished with its result.
    std::shared_ptr<Watched<std::optional<std::string>>> openCatalog(QSize size = QSize(900, 700)) {
        open(size.width(), size.height());
        auto shown = watch(showCommunityCatalog(navigator, dir));
        EXPECT_TRUE(waitUntil([&] { return catalog() != nullptr && !catalog()->loading(); }));
        return shown;
    }
    // `after` is the cursor as it stands in the request path, so already percent-encoded. A second
    // call with the same cursor replaces the earlier answer. The answer is copied into the route
    // and can be served repeatedly.
    void page(const std::string& after, bj::object answer) {
        transport->routes["GET /api/v1/communities?after=" + after] = [answer](const RecordedRequest&) {
            return answer;
        };
    }
    // Paths in the order they were requested. Every GET counts, including one for a community's
    // info, not just catalogue pages.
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
    // Returns after a failed load too, so the caller checks the outcome. The ASSERT leaves this
    // helper only; the calling test goes on after a timeout.
    void loadMore() {
        click(find(window.get(), "catalogMore"));
        ASSERT_TRUE(waitUntil([&] { return !catalog()->loading(); }));
    }
};

TEST_F(CommunityCatalogTest, PagesWithTheServersCursorEncodedAsOneQueryValue) {
    // The cursor carries an ampersand and an equals sign on purpose. Put raw into the path,
    // "7&limit=1" would read as after=7 plus a second parameter limit=1; encoded, it stays one
    // value, "7%26limit%3D1", which is the route set next.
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
    EXPECT_EQ(shownTitles(), (QStringList{"Garden Club", "Daily News"}));
    // Row 1 is the channel from the second page; its record has neither member_count nor
    // description.
    EXPECT_EQ(list()->model()->index(1, 0).data(CommunityCatalogModel::SubtitleRole).toString(),
              l10n::tr("s336", {l10n::tr("s190"), 0, ""}));
}

// Only the boolean true asks for another page; false, no key and any other value end paging.
TEST_F(CommunityCatalogTest, OnlyHasMoreTrueOffersAnotherPage) {
    struct Case {
        const char* name;
        // nullopt leaves the key out of the answer, while a JSON null writes the key with a null
        // value. The two are separate cases below.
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
        // The cursor is a valid string in each case, so the outcome hangs on has_more alone.
        bj::object answer{{"communities", bj::array{record(kGroupId, "group", "Garden Club")}},
                          {"next_cursor", "1"}};
        if (c.hasMore) answer["has_more"] = *c.hasMore;
        page("", answer);
        auto shown = openCatalog();
        EXPECT_EQ(catalog()->items().size(), 1u);
        EXPECT_EQ(shownWidget("catalogMore"), c.more);
        // The window goes before the next case, so that the lookups by name cannot find this
        // case's page.
        window.reset();
    }
}

TEST_F(CommunityCatalogTest, AFailedPageShowsTheErrorAndKeepsWhatWasLoaded) {
    struct Case {
        const char* name;
        // A function and not a ready object, because the first case has to throw in place of
        // answering.
        std::function<bj::object()> answer;
    };
    const Case cases[] = {
        {"server refusal", []() -> bj::object { throw ApiException(500, "internal"); }},
        {"no cursor", [] { return bj::object{{"communities", bj::array{}}, {"has_more", true}}; }},
        {"cursor not a string", [] { return bj::object{{"communities", bj::array{}}, {"next_cursor", 9}}; }},
        {"no list", [] { return bj::object{{"next_cursor", "9"}}; }},
        {"a record that is no object",
         [] {
             // The good record stands before the bad one. Were records taken one by one until the
             // first error, the list would grow to 2 items; the check below expects 1.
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
        // One route for both the failure and the retry: it reads `broken` at each request. It
        // holds `broken` and `c` by reference, so it may be called only within this round of the
        // loop.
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
        // Some of the broken answers carry the cursor "9". Taking it over would make the retry
        // skip a page, so the cursor has to stay at "1", the value from the last good page.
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
    // An empty string is a valid cursor here, unlike a missing one, and has_more still offers the
    // next page.
    page("", {{"communities", bj::array{}}, {"next_cursor", ""}, {"has_more", true}});
    auto shown = openCatalog();
    // An empty first page says so and still offers the next one.
    EXPECT_TRUE(shownWidget("catalogEmpty"));
    EXPECT_TRUE(shownWidget("catalogMore"));

    auto titled = record(kGroupId, "group", "Daily News");
    titled["description"] = "Headlines";
    // The first answer's cursor was "", so the next request has the same path as the first one.
    // Replacing that route is what gives the second request its records.
    page("", {{"communities", bj::array{titled, record(kChannelId, "channel", "Garden")}},
              {"next_cursor", "2"},
              {"has_more", true}});
    // The closed gate holds back the answer, so that the loading state lasts long enough to be
    // checked. It has to be opened again before waiting for the load to end.
    transport->gate = Gate::closedShared();
    click(find(window.get(), "catalogMore"));
    ASSERT_TRUE(waitUntil([&] { return catalog()->loading(); }));
    EXPECT_FALSE(need(window.get(), "catalogMore")->isEnabled());
    EXPECT_TRUE(shownWidget("catalogProgress"));
    transport->gate->open();
    ASSERT_TRUE(waitUntil([&] { return !catalog()->loading(); }));
    EXPECT_EQ(gets().size(), 2u);
    EXPECT_FALSE(shownWidget("catalogEmpty"));

    // Each pair says whether "Daily News" (description "Headlines") and "Garden" stay visible.
    // Case does not count, and the description is searched as well. "s h" is in neither text alone
    // but is found across them: "Daily News Headlines" contains it, letter case aside.
    const std::pair<const char*, std::vector<bool>> searches[] = {
        {"news", {true, false}}, {"HEADLINES", {true, false}}, {"s h", {true, false}},
        {"gar", {false, true}},  {"", {true, true}},           {"zzz", {false, false}},
    };
    for (const auto& [query, expected] : searches) {
        SCOPED_TRACE(query);
        auto* field = need<QLineEdit>(window.get(), "catalogSearch.input");
        // The field still holds the previous query. For the empty query this clearing is what
        // brings both rows back.
        field->clear();
        type(field, query);
        const QStringList shown = shownTitles();
        EXPECT_EQ(shown.contains("Daily News"), expected[0]);
        EXPECT_EQ(shown.contains("Garden"), expected[1]);
        // Holds for "zzz" too, which hides both rows: the empty state speaks of what was loaded,
        // not of what the search matches. Further pages stay on offer because they may hold a
        // match.
        EXPECT_FALSE(shownWidget("catalogEmpty"));
        EXPECT_TRUE(shownWidget("catalogMore"));
    }
    EXPECT_EQ(gets().size(), 2u) << "the search asks the server nothing";
}

// On a wide window the page reads in a centred column; its search field and its empty state are the chat
// list's pieces (the search pill with its icon, the empty state with its icon).
TEST_F(CommunityCatalogTest, TheCatalogueReadsInAColumnWithTheChatListsPieces) {
    // One route serves all four openings below, two languages by two window sizes.
    page("", {{"communities", bj::array{}}, {"next_cursor", ""}, {"has_more", false}});
    for (const char* code : {"en", "hi"}) {
        language(code);
        for (const QSize size : {QSize(1280, 800), QSize(800, 700)}) {
            SCOPED_TRACE(code + std::string(" ") + std::to_string(size.width()));
            auto shown = openCatalog(size);
            QWidget* column = need(window.get(), "catalogColumn");
            const int left = column->mapTo(window.get(), QPoint(0, 0)).x();
            EXPECT_EQ(column->width(), std::min(ui::spacing::kReadingMaxWidth, window->width()));
            // Compares the left margin with the right one. One pixel of difference is allowed
            // because an odd remainder cannot be halved: 101 spare pixels become 50 and 51.
            EXPECT_LE(std::abs(left - (window->width() - left - column->width())), 1) << "centred";
            need<ui::SearchPill>(window.get(), "catalogSearch");
            EXPECT_TRUE(need<ui::EmptyState>(window.get(), "catalogEmpty")->isVisible());
            shot(QStringLiteral("catalog-empty-%1").arg(size.width()));
            window.reset();
        }
    }
}

// Three tries on one open page: declined, refused by the server, accepted. The routes read
// `outsider` and `refuse` by reference, so changing `refuse` between tries changes the server's
// answer.
TEST_F(CommunityCatalogTest, ChoosingACommunityAsksBeforeJoiningAndShowsARefusal) {
    page("", {{"communities", bj::array{record(kGroupId, "group", "Garden Club")}}, {"next_cursor", "1"}});
    auto outsider = record(kGroupId, "group", "Garden Club");
    outsider["visibility"] = "public";
    // An empty role marks a viewer who does not belong to the community.
    outsider["viewer_role"] = "";
    transport->routes["GET /api/v1/communities/info?id=" + kGroupId] = [&](const RecordedRequest&) {
        return bj::object{{"chat", outsider}, {"members", bj::array{}}};
    };
    bool refuse = true;
    transport->routes["POST /api/v1/communities/join"] = [&](const RecordedRequest&) {
        if (refuse) throw ApiException(403, "forbidden");
        // Changes a copy, so that the info route goes on describing someone who has not joined.
        auto joined = outsider;
        joined["viewer_role"] = "member";
        return joined;
    };
    // Agrees with the answer of the join: a chat list fetched afterwards shows the viewer as a
    // member too, so the role checked at the end does not depend on which answer comes last.
    transport->routes["GET /api/v1/chats"] = [&](const RecordedRequest&) {
        auto joined = outsider;
        joined["viewer_role"] = "member";
        return bj::object{{"chats", bj::array{joined}}};
    };
    auto result = openCatalog();

    // Declined: nothing is posted, the page stays.
    ASSERT_TRUE(clickRowAt(list(), 0));
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    test::click(button("confirmCancel"));
    // Waits for the progress to go as well as the dialog. Rows are disabled while a join is being
    // asked, and the next click needs an enabled row.
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && !shownWidget("catalogProgress"); }));
    EXPECT_TRUE(posts().empty());
    EXPECT_FALSE(result->done);

    // Refused by the server: the error line, the page stays.
    ASSERT_TRUE(clickRowAt(list(), 0));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    EXPECT_EQ(button("confirmAccept")->text(), l10n::tr("s108"));
    test::click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return shownWidget("catalogError"); }));
    // A refused join has its own text, different from the one for a page that failed to load.
    EXPECT_EQ(need<QLabel>(window.get(), "catalogError")->text(), l10n::tr("s106"));
    EXPECT_FALSE(result->done);

    refuse = false;
    ASSERT_TRUE(clickRowAt(list(), 0));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    test::click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    // The result is the directory key, "@" and the id, under which the entry is looked up on the
    // next line.
    EXPECT_EQ(*result->value, std::optional<std::string>("@" + kGroupId));
    EXPECT_EQ(dir->entry("@" + kGroupId).viewerRole, "member");
}

TEST_F(CommunityCatalogTest, AFailedFirstPageShowsTheErrorAloneAndOffersTheRetry) {
    transport->routes["GET /api/v1/communities?after="] = [](const RecordedRequest&) -> bj::object {
        throw ApiException(500, "internal");
    };
    auto shown = openCatalog();
    EXPECT_TRUE(shownWidget("catalogError"));
    EXPECT_FALSE(shownWidget("catalogEmpty")) << "the error and \"no communities\" contradict each other";
    // With no page loaded yet, this button is the way to retry. The cursor is still empty, so the
    // click repeats the first request, which the route set next now answers.
    EXPECT_TRUE(shownWidget("catalogMore"));
    page("", {{"communities", bj::array{}}, {"next_cursor", ""}});
    loadMore();
    EXPECT_FALSE(shownWidget("catalogError"));
    EXPECT_TRUE(shownWidget("catalogEmpty")) << "an answered empty catalogue says so";
}

TEST_F(CommunityCatalogTest, ThePlaceInTheListIsKeptWhileAJoinIsAskedAndAfterCancel) {
    bj::array many;
    for (int i = 0; i < 60; ++i) {
        char id[33];
        // Row i gets the id i + 1 as 32 hex digits, plus the closing zero in the buffer. Row 30 is
        // 31, hex 1f, so its id is thirty zeros and "1f", the id in the info route below.
        std::snprintf(id, sizeof id, "%032x", i + 1);
        many.push_back(record(id, "group", "Community " + std::to_string(i)));
    }
    page("", {{"communities", many}, {"next_cursor", "1"}, {"has_more", true}});
    transport->routes["GET /api/v1/communities/info?id=" + std::string(30, '0') + "1f"] = [](const RecordedRequest&) {
        bj::object chat = record(std::string(30, '0') + "1f", "group", "Community 30");
        chat["visibility"] = "public";
        chat["viewer_role"] = "";
        return bj::object{{"chat", chat}, {"members", bj::array{}}};
    };
    auto shown = openCatalog();
    ASSERT_EQ(list()->model()->rowCount(), 60);
    // This index is used again after the question closes. That works only while the model keeps
    // its rows, so disabling them must not reset or rebuild it.
    const QModelIndex row30 = list()->model()->index(30, 0);
    list()->scrollTo(row30, QAbstractItemView::PositionAtCenter);
    QScrollBar* bar = list()->verticalScrollBar();
    const int place = bar->value();
    ASSERT_GT(place, 0);
    ASSERT_LT(place, bar->maximum()) << "the row must sit in the middle for the test to mean anything";

    // A bare mouse event at the row's own spot, as visualRect gives viewport coordinates. The test
    // itself thus does not scroll the list, and a changed scroll value comes from the page.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(row30).center());
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    // While the question is open the rows are off, but in place.
    EXPECT_FALSE(row30.flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_EQ(bar->value(), place);
    test::click(button("confirmCancel"));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && !shownWidget("catalogProgress"); }));
    // Lets pending events run first, so that a scroll arriving late would still show up in the
    // next check.
    settle();
    EXPECT_EQ(bar->value(), place) << "the list jumped away from the chosen row";
    EXPECT_EQ(list()->currentIndex().row(), 30);
    EXPECT_TRUE(row30.flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(posts().empty());
}

TEST_F(CommunityCatalogTest, AFullPageIsPaintedRowsNotWidgets) {
    // A server's page of thousands: the list holds them as model rows; widgets stay those of the page.
    const auto widgetsBefore = [&] {
        page("", {{"communities", bj::array{}}, {"next_cursor", ""}});
        auto shown = openCatalog();
        const auto count = catalog()->findChildren<QWidget*>().size();
        window.reset();
        return count;
    }();
    bj::array many;
    for (int i = 0; i < 3000; ++i) {
        // All 3000 records share one id. The row count below therefore also shows that the list
        // does not merge records with equal ids.
        auto item = record(std::string(32, 'c'), i % 2 ? "channel" : "group", "Club " + std::to_string(i));
        // Only row 2999 has "last" in its text, in the description. Finding it with "LAST" shows
        // that the search reaches the final row and ignores case.
        item["description"] = i == 2999 ? "the last one" : "";
        many.push_back(item);
    }
    page("", {{"communities", many}, {"next_cursor", ""}});
    auto shown = openCatalog();
    EXPECT_EQ(list()->model()->rowCount(), 3000);
    EXPECT_EQ(catalog()->findChildren<QWidget*>().size(), widgetsBefore);
    auto* field = find<QLineEdit>(window.get(), "catalogSearch.input");
    type(field, "LAST");
    EXPECT_EQ(shownTitles(), QStringList{"Club 2999"});
}

TEST(CommunityRecordTest, MemberCountsAreWholeNumbersBetweenZeroAndTwoToThe53) {
    // Up to 2 to the 53rd a double can hold each whole number exactly; above that, gaps begin.
    constexpr std::int64_t kMax = std::int64_t{1} << 53;
    // Numbers outside the range are pulled to its nearer end. For 1e300 this has to happen before
    // the conversion, since turning a double that does not fit into an integer is undefined in
    // C++. 2.6 gives 3, so fractions are rounded and not cut off. The largest unsigned value does
    // not fit a signed 64-bit integer and needs its own handling. Text is not parsed: "12" counts
    // as 0, as null does.
    const std::pair<bj::value, std::int64_t> cases[] = {
        {bj::value(12), 12},
        {bj::value(0), 0},
        {bj::value(1e300), kMax},
        {bj::value(-1e300), 0},
        {bj::value(-5), 0},
        {bj::value(2.6), 3},
        {bj::value(kMax + 1), kMax},
        {bj::value(std::numeric_limits<std::uint64_t>::max()), kMax},
        {bj::value(static_cast<double>(kMax)), kMax},
        {bj::value("12"), 0},
        {bj::value(nullptr), 0},
    };
    for (const auto& [count, expected] : cases) {
        SCOPED_TRACE(json::compact(count));
        EXPECT_EQ(community_record::memberCount(bj::object{{"member_count", count}}), expected);
    }
    // A record without the key counts 0 members, the same as one with an unusable value.
    EXPECT_EQ(community_record::memberCount(bj::object{}), 0);
}

}  // namespace
}  // namespace tavik::test
