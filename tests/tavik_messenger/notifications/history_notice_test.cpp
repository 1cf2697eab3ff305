/*
 * Sends two messages through the local server and checks that a desktop notice still gets its text
 * when the synchronised record has lost its body. The fixture puts a fake desktop host in place
 * for the length of a test. The test posts as alice, reads the page back as bob, blanks the second
 * record, passes it to the notifications and then inspects what the fake host was shown.
 */
#include <gtest/gtest.h>

#include <memory>

#include "message_fixture.h"
#include "message_pipeline/core/ids.h"
#include "support/fake_desktop_host.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/device/device_monitor.h"
#include "tavik_messenger/notifications/controller.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::runTask;

class HistoryNoticeTest : public test::DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        auto fake = std::make_unique<test::FakeDesktopHost>();
        // The raw pointer has to be taken before the move, which leaves `fake` empty; it is for
        // looking only, since ownership goes to setDesktopHost.
        host = fake.get();
        setDesktopHost(std::move(fake));
    }
    void TearDown() override {
        setDesktopHost(nullptr);
        DevServerTest::TearDown();
    }
    test::FakeDesktopHost* host = nullptr;
};

// A synchronised record that carries no body is completed from the history of the local server.
TEST_F(HistoryNoticeTest, MetadataOnlyDirectMessageIsCompletedFromTheHistory) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    for (const char* text : {"first", "Hi Bob,\n\tsee you at\u00A0noon"}) {
        bj::object post{{"sender_id", "alice"},
                        {"recipient_id", "bob"},
                        {"client_message_id", ids::newId()},
                        {"content", test::envelope(text)}};
        runTask(alice->request("POST", "/api/v1/messages", bj::value(post)));
    }
    const bj::object page = runTask(bob->request("GET", "/api/v1/messages?after=0"));
    const auto& records = page.at("messages").as_array();
    ASSERT_EQ(records.size(), 2u);

    bj::object metadataOnly = records[1].as_object();
    metadataOnly["metadata_only"] = true;
    // The text now exists only on the server, so a preview in the notice can only come from a
    // lookup there.
    metadataOnly["content"].as_object()["body"] = "";

    // `bob` is moved from here, so the page has to be fetched through it beforehand.
    auto notifications = Notifications::create(std::shared_ptr<ApiTransport>(std::move(bob)), "bob",
                                               device_monitor::programDeviceId);
    runTask(notifications->activate([](bool) {}));
    ASSERT_TRUE(notifications->active());
    runTask(notifications->show(metadataOnly));

    ASSERT_EQ(host->shown.size(), 1u);
    EXPECT_EQ(host->shown[0].account, notifications->tag());
    EXPECT_EQ(*host->shown[0].preview.find("event_id"), std::string(metadataOnly.at("id").as_string()));
    ASSERT_TRUE(host->shown[0].preview.contains("preview"));
    // The line break with its tab and the no-break space each come out as one ordinary space.
    EXPECT_EQ(*host->shown[0].preview.find("preview"), "Hi Bob, see you at noon");
}

}  // namespace
}  // namespace tavik
