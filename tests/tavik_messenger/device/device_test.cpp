/*
 * Covers the id a device keeps in the credential store and the heartbeats that report it to the
 * server. DeviceIdentity reads the id once and creates one when the stored value is unusable;
 * DeviceMonitor waits for that id, then posts a heartbeat through the transport. The fakes for
 * store and transport count writes, record requests and can fail, wait or be held at a gate, so
 * the tests see what was sent and what was left alone. The last test joins both through the
 * program-wide platform services, which it must reset at its end.
 */
#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "platform/platform_registry.h"
#include "support/fake_client_ports.h"
#include "support/fake_credential_store.h"
#include "support/run_task.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/device/device_identity.h"
#include "tavik_messenger/device/device_monitor.h"
#include "tavik_messenger/session/platform_session_backend.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::FakeCredentialStore;
using test::FakeMessageTransport;
using test::runTask;

// The entry the id is stored under. The tests look it up in the fake store directly, so it has to
// match what the identity's backend is given.
constexpr const char* kDevice = "tavik-device-v1";

// Turns the future into a task that runTask can drive. The future is taken by value, so it lives
// in the coroutine for as long as it is awaited.
QCoro::Task<std::string> awaitId(QFuture<std::string> future) {
    co_return co_await future;
}

std::string idOf(DeviceIdentity& identity) {
    return runTask(awaitId(identity.id()));
}

std::string idOf(const std::shared_ptr<DeviceIdentity>& identity) {
    return idOf(*identity);
}

// A session backend on the device entry, keeping its data in the given fake store, which the test
// can still inspect and change.
std::shared_ptr<SessionBackend> deviceEntry(std::shared_ptr<FakeCredentialStore> store) {
    return std::make_shared<PlatformSessionBackend>(std::move(store), kDevice);
}

// ---- DeviceIdentity

TEST(DeviceIdentityTest, KeepsAStoredIdAndReplacesAnythingElse) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool kept;
    };
    const Case cases[] = {
        {"valid", "0123456789abcdef0123456789abcdef", true},
        {"nothing stored", std::nullopt, false},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF", false},
        {"31 characters", "0123456789abcdef0123456789abcde", false},
        {"33 characters", "0123456789abcdef0123456789abcdef0", false},
        {"not hex", "0123456789abcdef0123456789abcdeg", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FakeCredentialStore>();
        // With nothing stored the entry is absent, which is a different start from the case with
        // an empty string.
        if (c.stored) store->entries[kDevice] = *c.stored;
        DeviceIdentity identity(deviceEntry(store));
        const std::string id = idOf(identity);
        EXPECT_TRUE(ids::isId(id)) << id;
        EXPECT_EQ(store->entries.at(kDevice), id);
        if (c.kept) {
            EXPECT_EQ(id, *c.stored);
            // A good id is only read; writing it back would be a needless chance to damage it.
            EXPECT_EQ(store->writes, 0);
        } else {
            EXPECT_NE(id, c.stored.value_or(""));
            EXPECT_EQ(store->writes, 1);
        }
    }
    // Drawn from the random source, not a constant.
    auto a = std::make_shared<FakeCredentialStore>();
    auto b = std::make_shared<FakeCredentialStore>();
    DeviceIdentity first(deviceEntry(a));
    DeviceIdentity second(deviceEntry(b));
    EXPECT_NE(idOf(first), idOf(second));
}

TEST(DeviceIdentityTest, LoadsOncePerRunAndKeepsItsOutcome) {
    auto store = std::make_shared<FakeCredentialStore>();
    DeviceIdentity identity(deviceEntry(store));
    const std::string id = idOf(identity);
    // Changes the entry behind the identity's back: the old id in the next answer shows that it
    // comes from memory, not from a second read.
    store->entries[kDevice] = "ffffffffffffffffffffffffffffffff";
    EXPECT_EQ(idOf(identity), id);

    // A failed first load stays failed for the rest of the run, even once the store works again.
    auto failing = std::make_shared<FakeCredentialStore>();
    failing->failReads = true;
    DeviceIdentity broken(deviceEntry(failing));
    EXPECT_THROW(idOf(broken), std::runtime_error);
    failing->failReads = false;
    EXPECT_THROW(idOf(broken), std::runtime_error);
    // A failed read must not be taken for an empty store, as a new id written then would replace
    // one that may still be there.
    EXPECT_EQ(failing->writes, 0);

    // A failed store of a new id fails the load too: the id would not survive the run.
    auto readOnly = std::make_shared<FakeCredentialStore>();
    readOnly->failWrites = true;
    DeviceIdentity unsaved(deviceEntry(readOnly));
    EXPECT_THROW(idOf(unsaved), std::runtime_error);
}

// ---- DeviceMonitor

struct DeviceMonitorTest : ::testing::Test {
    // Comes before identity on purpose: members are initialised in the order of their declaration,
    // and identity is built from this store. The entry is a valid id, so the expected bodies can
    // spell it out.
    std::shared_ptr<FakeCredentialStore> credentials = [] {
        auto store = std::make_shared<FakeCredentialStore>();
        store->entries[kDevice] = "00112233445566778899aabbccddeeff";
        return store;
    }();
    std::shared_ptr<DeviceIdentity> identity = std::make_shared<DeviceIdentity>(deviceEntry(credentials));
    std::shared_ptr<FakeMessageTransport> transport = std::make_shared<FakeMessageTransport>();

    // By default the server accepts any request; tests that need a failure replace the handler.
    DeviceMonitorTest() {
        transport->handler = [](const test::RecordedRequest&) { return boost::json::object{{"ok", true}}; };
    }
    // A new monitor on the fixture's transport and identity, as after another sign-in: nothing one
    // monitor has learned is passed on, but the device id stays the same.
    std::shared_ptr<DeviceMonitor> make() { return DeviceMonitor::create(transport, identity); }
    void beat(DeviceMonitor& monitor) { runTask(monitor.heartbeat({}, true, false, "unknown")); }
};

// Compares the body as text, so the order of the fields counts as well as their values. A missing
// context entry gets its default, "Tavik" for app, "unknown" for version and platform, and empty
// for locale and timezone. An entry present but empty is sent as it is, so app stays "".
TEST_F(DeviceMonitorTest, PostsTheBodyInTheDocumentedOrderWithDefaults) {
    struct Case {
        const char* name;
        ClientContext context;
        bool foreground;
        bool pushEnabled;
        std::string permission;
        std::string body;
    };
    const Case cases[] = {
        {"full context, in another order",
         {{"locale", "de"},
          {"timezone", "+02:00"},
          {"platform", "linux"},
          {"version", "1.2.0+7"},
          {"app", "Tavik Velmo"}},
         true,
         true,
         "granted",
         R"({"device_id":"00112233445566778899aabbccddeeff","app":"Tavik Velmo","version":"1.2.0+7","platform":"linux",)"
         R"("locale":"de","timezone":"+02:00","foreground":true,"push_enabled":true,"push_permission":"granted"})"},
        {"empty context",
         {},
         false,
         false,
         "unsupported",
         R"({"device_id":"00112233445566778899aabbccddeeff","app":"Tavik","version":"unknown","platform":"unknown",)"
         R"("locale":"","timezone":"","foreground":false,"push_enabled":false,"push_permission":"unsupported"})"},
        {"empty values are values",
         {{"app", ""}, {"locale", ""}},
         true,
         false,
         "denied",
         R"({"device_id":"00112233445566778899aabbccddeeff","app":"","version":"unknown","platform":"unknown",)"
         R"("locale":"","timezone":"","foreground":true,"push_enabled":false,"push_permission":"denied"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The transport is shared by the cases, so its record is emptied to make request 0 the one
        // of this case.
        transport->requests.clear();
        auto monitor = make();
        runTask(monitor->heartbeat(c.context, c.foreground, c.pushEnabled, c.permission));
        ASSERT_EQ(transport->requests.size(), 1u);
        EXPECT_EQ(transport->requests[0].method, "POST");
        EXPECT_EQ(transport->requests[0].path, "/api/v1/devices/heartbeat");
        ASSERT_TRUE(transport->requests[0].body.has_value());
        EXPECT_EQ(json::compact(*transport->requests[0].body), c.body);
    }
}

TEST_F(DeviceMonitorTest, ACallWhileOneRunsIsDroppedNotQueued) {
    // Keeps the first request open long enough for the second call to meet it.
    transport->delay = 30ms;
    auto monitor = make();
    auto first = monitor->heartbeat({}, true, false, "unknown");
    // True before any event loop has run: the heartbeat begins with the call itself, not when its
    // task is awaited.
    EXPECT_TRUE(monitor->inFlight());
    auto second = monitor->heartbeat({}, false, false, "unknown");
    // The dropped call ends normally, so its caller cannot tell it from one that was sent.
    runTask(std::move(second));
    runTask(std::move(first));
    ASSERT_EQ(transport->requests.size(), 1u);
    // The two calls differ in foreground, and true identifies the first as the one that went out.
    EXPECT_EQ(transport->requests[0].body->as_object().at("foreground"), true);
    EXPECT_FALSE(monitor->inFlight());

    // Once the first has ended the monitor is free again: dropping a call does not block later
    // ones.
    beat(*monitor);
    EXPECT_EQ(transport->requests.size(), 2u);
}

// 404 and 405 both mean that the server has no such endpoint, so asking again would be pointless.
TEST_F(DeviceMonitorTest, AnUnknownEndpointSilencesTheMonitorForGood) {
    for (int status : {404, 405}) {
        SCOPED_TRACE(status);
        transport->requests.clear();
        transport->handler = [status](const test::RecordedRequest&) -> boost::json::object {
            throw ApiException(status, "not_found");
        };
        auto monitor = make();
        EXPECT_NO_THROW(beat(*monitor));
        EXPECT_TRUE(monitor->unsupported());
        // The server would answer from here on, so a count that stays at 1 shows that the monitor
        // stopped asking and not that its requests failed.
        transport->handler = [](const test::RecordedRequest&) { return boost::json::object{}; };
        beat(*monitor);
        beat(*monitor);
        EXPECT_EQ(transport->requests.size(), 1u);

        // The next sign-in makes a new monitor, which tries again.
        auto next = make();
        beat(*next);
        EXPECT_EQ(transport->requests.size(), 2u);
    }
}

// In contrast to 404 and 405, these failures say nothing lasting about the endpoint. They must not
// reach the caller, must not mark the monitor unsupported and must clear the in-flight state, or
// later heartbeats would be dropped.
TEST_F(DeviceMonitorTest, OtherFailuresAreSwallowedAndTheNextCallSendsAgain) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"500", [] { throw ApiException(500, "internal"); }},
        {"401", [] { throw ApiException(401, "unauthorized"); }},
        {"time-out", [] { throw TimeoutError("Request timed out"); }},
        {"connection", [] { throw ConnectionError("Connection refused"); }},
        {"unreadable answer", [] { throw FormatError("Invalid JSON"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->requests.clear();
        transport->handler = [&c](const test::RecordedRequest&) -> boost::json::object {
            c.fail();
            // Not reached, as each case throws; it only gives the handler a result to return.
            return {};
        };
        auto monitor = make();
        EXPECT_NO_THROW(beat(*monitor));
        EXPECT_FALSE(monitor->unsupported());
        EXPECT_FALSE(monitor->inFlight());
        beat(*monitor);
        // Both beats failed, yet both were sent.
        EXPECT_EQ(transport->requests.size(), 2u);
    }
}

// The id fails to load before a request can be built. That is no answer from the server, so the
// monitor does not count as unsupported.
TEST_F(DeviceMonitorTest, WithoutADeviceIdNothingIsSentAndNothingFails) {
    auto failing = std::make_shared<FakeCredentialStore>();
    failing->failReads = true;
    auto monitor = DeviceMonitor::create(transport, std::make_shared<DeviceIdentity>(deviceEntry(failing)));
    EXPECT_NO_THROW(beat(*monitor));
    EXPECT_NO_THROW(beat(*monitor));
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_FALSE(monitor->unsupported());
    EXPECT_FALSE(monitor->inFlight());
}

// The chat screen sends a last heartbeat (foreground false) at sign-out and lets go of the monitor at once.
// Dropped while the device id loads or while the request runs, the heartbeat still reaches the server, and
// the monitor goes once it has ended.
TEST_F(DeviceMonitorTest, TheLastHeartbeatOutlivesItsMonitor) {
    for (const bool whileLoadingId : {true, false}) {
        SCOPED_TRACE(whileLoadingId ? "dropped while the device id loads" : "dropped while the request runs");
        transport->requests.clear();
        // Sets up one of two waiting points: with the gate closed the heartbeat stops at loading
        // the id and the request needs no delay; otherwise the id loads at once and the 20 ms hold
        // the request open.
        transport->delay = whileLoadingId ? 0ms : 20ms;
        // A fresh identity, so that its id is loaded by this heartbeat.
        auto fresh = std::make_shared<DeviceIdentity>(deviceEntry(credentials));
        // Must be closed before the heartbeat starts, or the id could be loaded before the monitor
        // is dropped.
        if (whileLoadingId) credentials->readGate.close();

        auto monitor = DeviceMonitor::create(transport, fresh);
        std::weak_ptr<DeviceMonitor> watch = monitor;
        auto last = monitor->heartbeat({}, false, false, "denied");
        monitor.reset();
        // The test gives up its share of the identity too, so whatever is still needed for loading
        // the id must be held by the running heartbeat.
        fresh.reset();
        EXPECT_FALSE(watch.expired());  // held by the running heartbeat

        credentials->readGate.open();
        EXPECT_NO_THROW(runTask(std::move(last)));
        // Holding on beyond the end would keep a monitor alive after sign-out, so its last owner
        // has to be the finished heartbeat.
        EXPECT_TRUE(watch.expired());
        ASSERT_EQ(transport->requests.size(), 1u);
        const auto& body = transport->requests[0].body->as_object();
        EXPECT_EQ(body.at("device_id"), "00112233445566778899aabbccddeeff");
        EXPECT_EQ(body.at("foreground"), false);
    }
}

// Here no identity is passed in: the monitor falls back on the program-wide one, which finds its
// credential store through the registry.
TEST(ProgramDeviceIdentityTest, LivesOnTheRegisteredCredentialStoreAndServesMonitorsWithoutOne) {
    auto credentials = std::make_shared<FakeCredentialStore>();
    platform::PlatformRegistry registry;
    registry.set<platform::CredentialStore>(platform::keys::kCredentialStore, credentials);
    // Has to come before the first use of the program-wide identity, which looks for its store
    // there.
    usePlatformServices(&registry);

    auto transport = std::make_shared<FakeMessageTransport>();
    transport->handler = [](const test::RecordedRequest&) { return boost::json::object{}; };
    auto monitor = DeviceMonitor::create(transport);
    runTask(monitor->heartbeat({}, true, false, "unknown"));
    ASSERT_EQ(transport->requests.size(), 1u);
    const std::string sent(transport->requests[0].body->as_object().at("device_id").as_string());
    EXPECT_EQ(credentials->entries.at("tavik-device-v1"), sent);
    // Asking the program-wide identity directly gives the id that was sent, so monitor and program
    // share one identity.
    EXPECT_EQ(idOf(device_monitor::deviceIdentity()), sent);

    // The registry is local to this test, so the program-wide pointer to it must be cleared before
    // it goes out of scope.
    usePlatformServices(nullptr);
}

}  // namespace
}  // namespace tavik
