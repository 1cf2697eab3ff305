/*
 * Runs the notification controller against a scripted desktop host and a recording transport, and
 * compares its state, status text, notices and requests with what each case expects. The
 * controller has two routes: with a desktop host, notices go to the host and nothing is registered
 * at the server, while a push bridge without a host makes it read a config and post a
 * subscription. The base fixture installs a fake host globally; a derived one adds the push
 * bridge. Tasks begin when created, so tests can start an operation, change something while it
 * waits, then await it with runTask().
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "message_fixture.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/fake_client_ports.h"
#include "support/fake_desktop_host.h"
#include "support/run_task.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::FakeDesktopHost;
using test::FakeMessageTransport;
using test::RecordedRequest;
using test::runTask;

// With "alice" this is the input of the literal hash in the tag test, so a change here needs a new
// hash there.
constexpr const char* kOrigin = "https://chat.example.test:8443";
constexpr const char* kCommunity = "0123456789abcdef0123456789abcdef";

QCoro::Task<std::string> fixedDeviceId() {
    co_return std::string(32, 'd');
}
QCoro::Task<std::string> missingDeviceId() {
    throw StateError("no credential store");
    // The unreachable co_return makes this a coroutine, so the error is stored in the task and
    // surfaces when it is awaited, not when the function is called.
    co_return std::string();
}

// A push platform: no desktop host, notices granted, a subscription of the "web" platform.
class PushBridge : public NotificationBridge {
public:
    // Tests edit this map in place through the fixture's pushBridge pointer and compare request
    // bodies with it, so reading the subscription must leave it intact.
    bj::object subscriptionMap{{"platform", "web"}, {"endpoint", "https://push.example/s/1"}};

    bool hasHost() const override { return false; }
    QCoro::Task<NotificationState> activate(std::string, WakeCallback) override { co_return granted(); }
    QCoro::Task<NotificationState> state() override { co_return granted(); }
    QCoro::Task<NotificationState> enable() override { co_return granted(); }
    QCoro::Task<void> disable() override { co_return; }
    QCoro::Task<bj::object> subscription() override {
        // Copied first: QCoro's co_return moves from a plain lvalue.
        bj::object copy = subscriptionMap;
        co_return copy;
    }

private:
    static NotificationState granted() { return NotificationState{kPermissionGranted, true}; }
};

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeDesktopHost>();
        // The raw pointer is taken before ownership moves to the global slot; it is usable only
        // while this fake stays installed.
        host = fake.get();
        setDesktopHost(std::move(fake));
    }
    // The host is global, so it is removed here to keep it from reaching the next test.
    void TearDown() override { setDesktopHost(nullptr); }

    // Without a bridge the controller uses the installed desktop host, if there is one. The user
    // is "alice" throughout, which is also the recipient in metadataOnly().
    std::shared_ptr<Notifications> make(std::unique_ptr<NotificationBridge> bridge = nullptr,
                                        Notifications::DeviceIdSource deviceId = fixedDeviceId) {
        return Notifications::create(transport, kOrigin, "alice", std::move(bridge), std::move(deviceId));
    }
    // Waits for activation to finish, so host flags such as noticeState must be set before this
    // call. An error from activate() would leave through runTask() and fail the test.
    std::shared_ptr<Notifications> activated() {
        auto notifications = make();
        runTask(notifications->activate([](bool) {}));
        return notifications;
    }

    std::shared_ptr<FakeMessageTransport> transport = std::make_shared<FakeMessageTransport>();
    FakeDesktopHost* host = nullptr;
};

// Looks the expected text up by key, so the checks compare with the current language rather than
// with fixed wording.
QString tr(const char* key) {
    return l10n::tr(key);
}

TEST_F(NotificationsTest, TagNamesTheAccountOnItsServerIdentity) {
    // SHA-256 of "https://chat.example.test:8443\nalice".
    EXPECT_EQ(make()->tag(), "a03a226651dec42464d6d62caa47c7d7e941ca277480838fdf9e21e1f41f76dd");

    // The alias and the endpoint name the same server, so both must give the same tag.
    const std::string alias = server_identity::defaultServerAlias();
    const std::string endpoint = server_identity::serverEndpoint(alias);
    ASSERT_NE(alias, endpoint);
    EXPECT_EQ(notifications::accountTag(alias, "alice"), notifications::accountTag(endpoint, "alice"));
    EXPECT_NE(notifications::accountTag(endpoint, "alice"), notifications::accountTag(endpoint, "alicf"));

    auto notifications = activated();
    ASSERT_EQ(host->activated.size(), 1u);
    EXPECT_EQ(host->activated[0], notifications->tag());
}

TEST_F(NotificationsTest, ActivateFollowsTheHostState) {
    // The enabled flag follows the host as reported, while active needs the granted permission as
    // well: denied with true gives enabled but not active. An empty permission from the host reads
    // as "unknown".
    struct Case {
        NotificationState host;
        bool active;
        bool enabled;
        std::string permission;
        const char* status;
    } const cases[] = {
        {{kPermissionGranted, true}, true, true, "granted", "desktop_notifications_running"},
        {{kPermissionGranted, false}, false, false, "granted", "s117"},
        {{kPermissionDenied, false}, false, false, "denied", "s117"},
        {{kPermissionUnsupported, false}, false, false, "unsupported", "s117"},
        // A host that claims "on" without permission is not active.
        {{kPermissionDenied, true}, false, true, "denied", "s117"},
        {{"", false}, false, false, "unknown", "s117"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.permission + (c.host.enabled ? " on" : " off"));
        host->noticeState = c.host;
        auto notifications = activated();
        EXPECT_EQ(notifications->active(), c.active);
        EXPECT_EQ(notifications->enabled(), c.enabled);
        EXPECT_EQ(notifications->permission(), c.permission);
        EXPECT_EQ(notifications->status(), tr(c.status));
    }
    // With a desktop host nothing is registered at the server.
    EXPECT_TRUE(transport->requests.empty());
}

TEST_F(NotificationsTest, FailedActivationLeavesNoticesOffWithItsStatus) {
    // The failure must be absorbed by activate(): an exception would leave runTask() inside
    // activated() and end the test there.
    host->failActivate = true;
    auto notifications = activated();
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->permission(), "unknown");
    EXPECT_EQ(notifications->status(), tr("s118"));
}

TEST_F(NotificationsTest, WithoutDesktopHostNoticesAreUnsupported) {
    setDesktopHost(nullptr);
    auto notifications = activated();
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->permission(), "unsupported");

    runTask(notifications->enable());
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->status(), tr("s119"));

    // With no host each of these calls must finish without an error and without a request; by the
    // end the status has gone back from s119 to s117.
    runTask(notifications->registerNotifications());
    runTask(notifications->show(test::messageRecord("hi")));
    runTask(notifications->disable());
    notifications->dispose();
    EXPECT_EQ(notifications->status(), tr("s117"));
    EXPECT_TRUE(transport->requests.empty());
}

TEST_F(NotificationsTest, EnableReportsRefusalAndPassesHostFailuresOn) {
    // noticeState is what activation and state queries see, enabledState what the host answers to
    // a request to switch on, so the two can be scripted apart.
    host->noticeState = {kPermissionGranted, false};
    auto notifications = activated();

    host->enabledState = {kPermissionDenied, false};
    runTask(notifications->enable());
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->permission(), "denied");
    EXPECT_EQ(notifications->status(), tr("s120"));

    // Unlike activation and switching off, a failing enable() hands the host's error to the
    // caller; active stays false.
    host->failEnable = true;
    EXPECT_THROW(runTask(notifications->enable()), StateError);
    EXPECT_FALSE(notifications->active());

    host->failEnable = false;
    host->enabledState = {kPermissionGranted, true};
    runTask(notifications->enable());
    EXPECT_TRUE(notifications->active());
    EXPECT_EQ(notifications->permission(), "granted");
    EXPECT_EQ(notifications->status(), tr("desktop_notifications_running"));
}

TEST_F(NotificationsTest, DisableNeverFailsAndRefreshStateFollowsTheHost) {
    auto notifications = activated();
    ASSERT_TRUE(notifications->active());

    // The controller goes off even though the host's own disable call fails; disableCalls shows
    // that the host was asked.
    host->failDisable = true;
    runTask(notifications->disable());
    EXPECT_EQ(host->disableCalls, 1);
    EXPECT_FALSE(notifications->active());
    EXPECT_FALSE(notifications->enabled());
    EXPECT_EQ(notifications->status(), tr("s117"));

    // refreshState() takes over what the host reports, so notices can come back on after disable()
    // without a call to enable().
    host->noticeState = {kPermissionGranted, true};
    runTask(notifications->refreshState());
    EXPECT_TRUE(notifications->active());

    host->noticeState = {kPermissionDenied, false};
    runTask(notifications->refreshState());
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->permission(), "denied");

    // The query fails while the scripted state says granted and on. The permission staying
    // "denied" shows that a failed refresh keeps the last known value.
    host->failState = true;
    host->noticeState = {kPermissionGranted, true};
    runTask(notifications->refreshState());
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->permission(), "denied");
}

// A message without its text, which the controller has to look up. With sequence 7 the lookup asks
// for one message after 6. An empty chatId leaves the key out, which makes it a direct message
// looked up by its sender.
bj::object metadataOnly(std::string chatId, std::string sender, bj::object content = test::envelope("")) {
    bj::object message{{"id", "m1"},
                       {"sequence", 7},
                       {"sender_id", sender},
                       {"recipient_id", "alice"},
                       {"metadata_only", true},
                       {"content", std::move(content)}};
    if (!chatId.empty()) message["chat_id"] = chatId;
    return message;
}

bj::object history(bj::array messages) {
    return bj::object{{"messages", std::move(messages)}};
}

TEST_F(NotificationsTest, ShowAnnouncesWithPreviewAndFetchesMetadataOnlyMessages) {
    // A non-empty transforms list marks the content as encrypted, and then the text is not
    // fetched.
    bj::object transformed = test::envelope("");
    transformed["transforms"] = bj::array{bj::object{{"id", "dh-p256"}}};
    bj::object badSender = test::messageRecord("hi");
    badSender["sender_id"] = 5;
    bj::object badType = test::messageRecord("hi");
    badType["content"].as_object()["content_type"] = bj::array{};

    // An empty path means that no request is expected. A preview of none means the notice carries
    // no preview key at all, which differs from an empty text.
    struct Case {
        const char* name;
        bj::object message;
        FakeMessageTransport::Handler server;
        std::string path;  // the history request, "" when none
        bool shown;
        std::optional<std::string> preview;  // text of the notice, none = generic
    };
    // No sequence comes before the lowest one, so there is no page to ask for.
    bj::object lowest = metadataOnly("", "bob");
    // The query is built from the sequence minus one, which does not fit in 64 bits for this
    // value.
    lowest["sequence"] = std::numeric_limits<std::int64_t>::min();
    // Answers with one message of the given id, so a case can offer the one asked for, m1, or a
    // different one, m2, that must not be used.
    auto fullRecord = [](std::string id) {
        return
            [id](const RecordedRequest&) { return history(bj::array{test::messageRecord("full text", id)}); };
    };
    // The first preview shows outer spaces trimmed and the line break turned into a space. The
    // encoded sender matters because a raw & would start a new query parameter and the server
    // would see a different peer. Unusable answers and failed fetches still give a notice, just
    // without the text.
    const Case cases[] = {
        {"plain message", test::messageRecord(" Hello\nthere "), nullptr, "", true, "Hello there"},
        {"community message fetched by chat id", metadataOnly(kCommunity, "bob"), fullRecord("m1"),
         std::string("/api/v1/history?chat_id=") + kCommunity + "&after=6&limit=1", true, "full text"},
        {"direct message fetched by encoded sender", metadataOnly("", "bob smith&x=1/2"), fullRecord("m1"),
         "/api/v1/history?peer_id=bob%20smith%26x%3D1%2F2&after=6&limit=1", true, "full text"},
        {"answer with another message is not used", metadataOnly("", "bob"), fullRecord("m2"),
         "/api/v1/history?peer_id=bob&after=6&limit=1", true, std::nullopt},
        {"answer with two messages is not used", metadataOnly(kCommunity, "bob"),
         [](const RecordedRequest&) {
             return history(bj::array{test::messageRecord("a", "m1"), test::messageRecord("b", "m1")});
         },
         std::string("/api/v1/history?chat_id=") + kCommunity + "&after=6&limit=1", true, std::nullopt},
        {"failed fetch leaves the generic body", metadataOnly("", "bob"),
         [](const RecordedRequest&) -> bj::object { throw ApiException(500, "internal"); },
         "/api/v1/history?peer_id=bob&after=6&limit=1", true, std::nullopt},
        {"lowest sequence is not fetched", lowest, fullRecord("m1"), "", true, std::nullopt},
        {"encrypted metadata-only message is not fetched", metadataOnly("", "bob", transformed), nullptr, "",
         true, std::nullopt},
        {"sender that is no text", badSender, nullptr, "", false, std::nullopt},
        {"content type that is no text", badType, nullptr, "", false, std::nullopt},
    };
    auto notifications = activated();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->shown.clear();
        transport->requests.clear();
        // A case without a handler leaves the transport's present one in place, which has no
        // effect since those cases expect no request.
        if (c.server) transport->handler = c.server;

        runTask(notifications->show(c.message));

        if (c.path.empty()) {
            EXPECT_TRUE(transport->requests.empty());
        } else {
            ASSERT_EQ(transport->requests.size(), 1u);
            EXPECT_EQ(transport->requests[0].method, "GET");
            EXPECT_EQ(transport->requests[0].path, c.path);
        }
        ASSERT_EQ(host->shown.size(), c.shown ? 1u : 0u);
        if (!c.shown) continue;
        const auto& shown = host->shown[0];
        EXPECT_EQ(shown.account, notifications->tag());
        EXPECT_EQ(*shown.preview.find("event_id"), "m1");
        EXPECT_EQ(shown.preview.contains("preview"), c.preview.has_value());
        if (c.preview) {
            EXPECT_EQ(*shown.preview.find("preview"), *c.preview);
        }
    }
}

TEST_F(NotificationsTest, ShowsNothingWhileInactiveOrAfterDispose) {
    host->noticeState = {kPermissionGranted, false};
    auto off = activated();
    runTask(off->show(test::messageRecord("hi")));
    EXPECT_TRUE(host->shown.empty());

    host->noticeState = {kPermissionGranted, true};
    auto on = activated();
    // dispose() signs the account off at the host under its tag; the host still reports granted,
    // so it is the disposal that stops the next notice.
    on->dispose();
    ASSERT_EQ(host->detached.size(), 1u);
    EXPECT_EQ(host->detached[0], on->tag());
    runTask(on->show(test::messageRecord("hi")));
    EXPECT_TRUE(host->shown.empty());
}

TEST_F(NotificationsTest, NoticesSwitchedOffDuringTheHistoryFetchShowNothing) {
    auto notifications = activated();
    // The delay keeps the history request unanswered, so show() is still waiting when disable()
    // runs.
    transport->delay = std::chrono::milliseconds(30);
    transport->handler = [](const RecordedRequest&) {
        return history(bj::array{test::messageRecord("x", "m1")});
    };

    auto showing = notifications->show(metadataOnly("", "bob"));
    runTask(notifications->disable());
    // show() has to look at the active state again after its fetch, because it was active when it
    // began.
    runTask(std::move(showing));
    // One recorded request proves that show() had passed its first checks and was stopped after
    // the fetch.
    EXPECT_EQ(transport->requests.size(), 1u);
    EXPECT_TRUE(host->shown.empty());
}

// Push registration, reached only on platforms without a desktop host that offer a subscription.
class PushRegistrationTest : public NotificationsTest {
protected:
    std::shared_ptr<Notifications> makePush(Notifications::DeviceIdSource deviceId = fixedDeviceId) {
        auto bridge = std::make_unique<PushBridge>();
        // Valid while the returned controller, which owns the bridge, is alive; a further
        // makePush() points it at the new bridge.
        pushBridge = bridge.get();
        auto notifications = make(std::move(bridge), std::move(deviceId));
        // Takes the granted state without registering yet.
        runTask(notifications->refreshState());
        return notifications;
    }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const auto& r : transport->requests)
            if (r.path == path) found.push_back(r);
        return found;
    }

    PushBridge* pushBridge = nullptr;
    // The "web" key matches the platform in the bridge's subscription; it must be the boolean true
    // for the offer to count.
    bj::object config{{"vapid_public", "BKey"}, {"web", true}};
};

TEST_F(PushRegistrationTest, SubscribesWithTheDeviceIdAndRetriesWithoutItOnOlderServers) {
    for (bool oldServer : {false, true}) {
        SCOPED_TRACE(oldServer ? "old server" : "current server");
        transport->requests.clear();
        transport->handler = [this, oldServer](const RecordedRequest& r) -> bj::object {
            if (r.path == "/api/v1/notifications/config") return config;
            // An old server is modelled by refusing bodies with a device_id as invalid_json, the
            // answer that makes the controller post again without it.
            if (oldServer && r.body->as_object().contains("device_id"))
                throw ApiException(400, "invalid_json");
            return bj::object{{"id", "sub-1"}};
        };
        auto notifications = makePush();
        runTask(notifications->registerNotifications());

        EXPECT_EQ(notifications->subscriptionId(), std::optional<std::string>("sub-1"));
        EXPECT_EQ(notifications->status(), tr("s123"));
        const auto posts = requestsTo("/api/v1/notifications/subscribe");
        ASSERT_EQ(posts.size(), oldServer ? 2u : 1u);
        bj::object withDevice = pushBridge->subscriptionMap;
        withDevice["device_id"] = std::string(32, 'd');
        EXPECT_EQ(posts[0].body->as_object(), withDevice);
        if (oldServer) {
            EXPECT_EQ(posts[1].body->as_object(), pushBridge->subscriptionMap);
        }
    }
}

TEST_F(PushRegistrationTest, FailuresAndMissingOffersBecomeStatusTexts) {
    struct Case {
        const char* name;
        // Edits a copy of the config but the bridge's real map; the latter is new in each round
        // because makePush() creates a new bridge.
        std::function<void(bj::object& config, bj::object& subscription)> setup;
        FakeMessageTransport::Handler subscribe;
        bool deviceKnown;
        const char* status;
    };
    auto ok = [](const RecordedRequest&) { return bj::object{{"id", "sub-1"}}; };
    // s122 covers cases where there is nothing to subscribe with, decided before any post; s124
    // covers failures on the way; s123 is success. A subscription id is present only with s123.
    const Case cases[] = {
        {"platform not offered", [](bj::object& c, bj::object&) { c["web"] = false; }, ok, true, "s122"},
        {"offer that is not true", [](bj::object& c, bj::object&) { c["web"] = "yes"; }, ok, true, "s122"},
        {"no subscription", [](bj::object&, bj::object& s) { s.clear(); }, ok, true, "s122"},
        {"subscription without platform", [](bj::object&, bj::object& s) { s.erase("platform"); }, ok, true,
         "s122"},
        {"key that is not text", [](bj::object& c, bj::object&) { c["vapid_public"] = 1; }, ok, true, "s124"},
        {"subscription refused", [](bj::object&, bj::object&) {},
         [](const RecordedRequest&) -> bj::object { throw ApiException(403, "forbidden"); }, true, "s124"},
        {"invalid_json without a device id is not retried", [](bj::object&, bj::object&) {},
         [](const RecordedRequest&) -> bj::object { throw ApiException(400, "invalid_json"); }, false,
         "s124"},
        {"answer without id", [](bj::object&, bj::object&) {},
         [](const RecordedRequest&) {
             return bj::object{{"id", 7}};
         },
         true, "s124"},
        {"missing device id still subscribes", [](bj::object&, bj::object&) {}, ok, false, "s123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->requests.clear();
        // Must come before setup(), which edits the map of the bridge made here.
        auto notifications = makePush(c.deviceKnown ? fixedDeviceId : missingDeviceId);
        bj::object caseConfig = config;
        c.setup(caseConfig, pushBridge->subscriptionMap);
        // Captures this round's locals by reference, so it is valid until the round ends;
        // makePush() at the start of the next round must therefore send no request.
        transport->handler = [&](const RecordedRequest& r) {
            return r.path == "/api/v1/notifications/config" ? caseConfig : c.subscribe(r);
        };
        runTask(notifications->registerNotifications());
        EXPECT_EQ(notifications->status(), tr(c.status));
        EXPECT_EQ(notifications->subscriptionId().has_value(), std::string(c.status) == "s123");
        const auto posts = requestsTo("/api/v1/notifications/subscribe");
        for (const auto& post : posts) EXPECT_EQ(post.body->as_object().contains("device_id"), c.deviceKnown);
        if (std::string(c.status) == "s122") {
            EXPECT_TRUE(posts.empty());
        }
    }
}

TEST_F(PushRegistrationTest, ConcurrentCallersShareOneRegistration) {
    // The delay leaves the first registration waiting for its config when the second call arrives,
    // so the second can join it.
    transport->delay = std::chrono::milliseconds(20);
    transport->handler = [this](const RecordedRequest& r) {
        return r.path == "/api/v1/notifications/config" ? config : bj::object{{"id", "sub-1"}};
    };
    auto notifications = makePush();
    auto first = notifications->registerNotifications();
    auto second = notifications->registerNotifications();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(requestsTo("/api/v1/notifications/config").size(), 1u);
    EXPECT_EQ(requestsTo("/api/v1/notifications/subscribe").size(), 1u);

    // Once it has ended, the next call registers afresh.
    runTask(notifications->registerNotifications());
    EXPECT_EQ(requestsTo("/api/v1/notifications/config").size(), 2u);
}

TEST_F(PushRegistrationTest, DisableWaitsForTheRunningRegistrationAndGivesUpItsSubscription) {
    // Both are declared before the handler, which captures them by reference and starts disable()
    // while registerNotifications() is still waiting for its answer.
    std::shared_ptr<Notifications> notifications;
    std::optional<QCoro::Task<void>> disabling;
    transport->handler = [&](const RecordedRequest& r) -> bj::object {
        if (r.path == "/api/v1/notifications/config") return config;
        if (r.path == "/api/v1/notifications/subscribe") {
            // Switched off while the subscription is on its way.
            disabling.emplace(notifications->disable());
            // The id reaches the controller after disable() has begun. If disable() did not wait
            // for the registration, sub-9 would stay subscribed at the server with nobody to give
            // it up.
            return bj::object{{"id", "sub-9"}};
        }
        return bj::object{};
    };
    notifications = makePush();
    runTask(notifications->registerNotifications());
    ASSERT_TRUE(disabling.has_value());
    runTask(std::move(*disabling));

    EXPECT_FALSE(notifications->active());
    EXPECT_FALSE(notifications->subscriptionId().has_value());
    EXPECT_EQ(notifications->status(), tr("s117"));
    const auto unsubscribes = requestsTo("/api/v1/notifications/unsubscribe");
    ASSERT_EQ(unsubscribes.size(), 1u);
    EXPECT_EQ(unsubscribes[0].body->as_object(), (bj::object{{"id", "sub-9"}}));

    // A failing unsubscribe is ignored and nothing is left to give up.
    transport->handler = [](const RecordedRequest&) -> bj::object { throw ConnectionError("down"); };
    runTask(notifications->disable());
    EXPECT_EQ(requestsTo("/api/v1/notifications/unsubscribe").size(), 1u);
}

TEST_F(PushRegistrationTest, ActivateRegistersWhenActiveAndSwitchedOffMeanwhileStops) {
    transport->handler = [this](const RecordedRequest& r) {
        return r.path == "/api/v1/notifications/config" ? config : bj::object{{"id", "sub-1"}};
    };
    auto bridge = std::make_unique<PushBridge>();
    auto notifications = make(std::move(bridge));
    runTask(notifications->activate([](bool) {}));
    EXPECT_TRUE(notifications->active());
    EXPECT_EQ(notifications->status(), tr("s123"));

    // Switched off while the config is being read: no subscription is made.
    transport->requests.clear();
    // With the delay, registration is waiting for its config when disable() runs; it must check
    // the state again before it subscribes.
    transport->delay = std::chrono::milliseconds(20);
    auto second = makePush();
    auto registering = second->registerNotifications();
    runTask(second->disable());
    runTask(std::move(registering));
    EXPECT_EQ(requestsTo("/api/v1/notifications/config").size(), 1u);
    EXPECT_TRUE(requestsTo("/api/v1/notifications/subscribe").empty());
    EXPECT_EQ(second->status(), tr("s117"));
}

// The chat screen may let go of its controller at any moment: every operation holds it until it has ended
// and finishes as it would have.
using NotificationsLifetimeTest = PushRegistrationTest;

TEST_F(NotificationsLifetimeTest, TheOwnerMayLetGoInTheMiddleOfEveryOperation) {
    using namespace std::chrono_literals;
    const auto pushServer = [this](const RecordedRequest& r) {
        if (r.path == "/api/v1/notifications/config") return config;
        return bj::object{{"id", "sub-1"}};
    };
    struct Case {
        const char* name;
        // Makes the controller and holds up the operation's next wait.
        std::function<std::shared_ptr<Notifications>()> prepare;
        // Gets a plain reference, so the shared pointer that keeps the controller alive must come
        // from the operation itself.
        std::function<QCoro::Task<void>(Notifications&)> start;
        std::function<void()> check;
    };
    // Where prepare() first runs a full operation, the gate is closed or the delay set after it; a
    // gate closed earlier would hold up runTask() inside activated().
    const Case cases[] = {
        {"activation waiting for the host",
         [&] {
             host->gate.close();
             return make();
         },
         [](Notifications& n) { return n.activate([](bool) {}); },
         [&] {
             EXPECT_EQ(host->activated,
                       std::vector<std::string>{notifications::accountTag(kOrigin, "alice")});
         }},
        {"state refresh",
         [&] {
             auto n = activated();
             host->gate.close();
             return n;
         },
         [](Notifications& n) { return n.refreshState(); }, [] {}},
        {"switching on",
         [&] {
             host->noticeState = {kPermissionGranted, false};
             auto n = activated();
             host->gate.close();
             return n;
         },
         [](Notifications& n) { return n.enable(); }, [&] { EXPECT_TRUE(host->noticeState.enabled); }},
        {"switching off",
         [&] {
             auto n = activated();
             host->gate.close();
             return n;
         },
         [](Notifications& n) { return n.disable(); }, [&] { EXPECT_EQ(host->disableCalls, 1); }},
        {"notice waiting for the host",
         [&] {
             auto n = activated();
             host->gate.close();
             return n;
         },
         [](Notifications& n) { return n.show(test::messageRecord("hello")); },
         [&] {
             ASSERT_EQ(host->shown.size(), 1u);
             EXPECT_EQ(*host->shown[0].preview.find("preview"), "hello");
         }},
        {"notice fetching the full message",
         [&] {
             auto n = activated();
             transport->handler = [](const RecordedRequest&) {
                 return history(bj::array{test::messageRecord("full text", "m1")});
             };
             transport->delay = 20ms;
             return n;
         },
         [](Notifications& n) { return n.show(metadataOnly("", "bob")); },
         [&] {
             ASSERT_EQ(host->shown.size(), 1u);
             EXPECT_EQ(*host->shown[0].preview.find("preview"), "full text");
         }},
        {"push registration",
         [&] {
             transport->handler = pushServer;
             auto n = makePush();
             transport->delay = 20ms;
             return n;
         },
         [](Notifications& n) { return n.registerNotifications(); },
         [&] { EXPECT_EQ(requestsTo("/api/v1/notifications/subscribe").size(), 1u); }},
        {"giving up the push subscription",
         [&] {
             transport->handler = pushServer;
             auto n = makePush();
             // A finished registration gives the controller an id; without one disable() would
             // have nothing to unsubscribe.
             runTask(n->registerNotifications());
             transport->delay = 20ms;
             return n;
         },
         [](Notifications& n) { return n.disable(); },
         [&] {
             const auto unsubscribes = requestsTo("/api/v1/notifications/unsubscribe");
             ASSERT_EQ(unsubscribes.size(), 1u);
             EXPECT_EQ(unsubscribes[0].body->as_object(), (bj::object{{"id", "sub-1"}}));
         }},
    };
    // The fakes' records carry over between cases, so the counters and states that check() reads
    // are reset first. The gate needs no reset, since each round opens it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->requests.clear();
        transport->delay = 0ms;
        host->shown.clear();
        host->activated.clear();
        host->disableCalls = 0;
        host->noticeState = {kPermissionGranted, true};

        std::shared_ptr<Notifications> notifications = c.prepare();
        std::weak_ptr<Notifications> watch = notifications;
        auto running = c.start(*notifications);
        // Drops the last owning pointer outside the operation while that is suspended.
        notifications.reset();
        EXPECT_FALSE(watch.expired()) << "the operation did not wait";

        host->gate.open();
        EXPECT_NO_THROW(runTask(std::move(running)));
        // Once the operation has ended nothing may hold the controller any more; a surviving one
        // would mean that a finished task or callback still owns it.
        EXPECT_TRUE(watch.expired());
        // Runs after the controller is gone, so it can look only at what host and transport
        // recorded.
        c.check();
    }
}

}  // namespace
}  // namespace tavik
