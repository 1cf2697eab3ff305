#pragma once

// Two accounts on the local server (in this process) who can call each other: each signed in with its own
// transport, reliable client, key controller (both keys made and pinned) and a GStreamer WebRTC stack with
// the microphone and speaker it is given. The call tests and the call benchmark share it.

#include <QSslCertificate>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "gst_webrtc.h"
#include "message_pipeline/client/reliable_client.h"
#include "support/dh_pairing.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/webrtc_call_media.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik::test {

struct CallParty {
    std::string user;
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DirectoryController> directory;
    std::shared_ptr<DhController> dh;
    std::shared_ptr<runner::GstWebRtc> webrtc;
    std::shared_ptr<WebRtcCallMedia> media;
    std::shared_ptr<CallController> calls;

    bool idle() const { return calls && !calls->call() && !calls->busy(); }
};

// Alice and bob make their keys and trust each other's; alice opens a DH chat with bob, which bob fetches.
// The chat's id.
inline std::string openDhChat(CallParty& alice, CallParty& bob) {
    pairDhKeys(*alice.dh, "alice", *bob.dh, "bob");
    const std::string chat = DirectoryController::newId();
    runTask(alice.directory->createChat(chat, "bob", "dh", ""));
    runTask(bob.directory->fetchChats());
    return chat;
}

class CallParties {
public:
    CallParties() {
        origin_ = server_.listen();
        ApiTransport::setTestTrustedCertificate(server_.certificate());
    }
    ~CallParties() {
        for (CallParty* p : {alice.get(), bob.get()})
            if (p && p->calls) runTask(p->calls->dispose());
        alice.reset();
        bob.reset();
        ApiTransport::setTestTrustedCertificate(QSslCertificate());
    }
    CallParties(const CallParties&) = delete;
    CallParties& operator=(const CallParties&) = delete;

    // Registers alice and bob with these devices, makes and pins both DH keys and a dh chat of the two.
    void signIn(runner::GstWebRtc::Options aliceDevices, runner::GstWebRtc::Options bobDevices) {
        alice = party("alice", std::move(aliceDevices));
        bob = party("bob", std::move(bobDevices));
        chat = openDhChat(*alice, *bob);
    }

    // Both call controllers, polling as the app does unless told otherwise.
    void startControllers(std::shared_ptr<CallMedia> bobMedia = nullptr,
                          std::chrono::milliseconds poll = CallController::kPollInterval) {
        CallController::Options options;
        options.pollInterval = poll;
        alice->calls = CallController::create(alice->transport, alice->dh, alice->media, options);
        bob->calls = CallController::create(bob->transport, bob->dh, bobMedia ? bobMedia : bob->media, options);
    }

    devserver::DevServer& server() { return server_; }

    std::unique_ptr<CallParty> alice, bob;
    std::string chat;

private:
    std::unique_ptr<CallParty> party(const std::string& user, runner::GstWebRtc::Options devices) {
        auto p = std::make_unique<CallParty>();
        p->user = user;
        auto anonymous = std::make_unique<ApiTransport>(origin_, std::string());
        const auto answer = runTask(anonymous->authenticate(user, "correct horse battery", std::nullopt, true));
        p->transport = std::make_shared<ApiTransport>(origin_, std::string(answer.at("token").as_string()));
        auto storage = runTask(storage_io::openAccountStorage(origin_, user, folder_.path()));
        p->client = ReliableClient::create(storage, p->transport, p->transport, user);
        runTask(p->client->load());
        p->directory = DirectoryController::create(p->client, p->transport);
        p->dh = DhController::create(p->client, p->transport);
        runTask(p->dh->initialize());
        p->webrtc = std::make_shared<runner::GstWebRtc>(std::move(devices));
        p->media = std::make_shared<WebRtcCallMedia>(p->webrtc, nullptr);
        return p;
    }

    devserver::DevServer server_;
    std::string origin_;
    QTemporaryDir folder_;
};

}  // namespace tavik::test
