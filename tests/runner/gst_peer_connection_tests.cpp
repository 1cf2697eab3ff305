// The runner's GStreamer peer connection on its own, with test sources and sinks.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>

#include "gst_peer_connection.h"
#include "gst_webrtc.h"
#include "support/run_task.h"
#include "support/wait_until.h"

namespace tavik::runner {
namespace {

// The offer describes what the pipeline will send, not what the microphone has delivered: a microphone
// that stays silent (a device still starting, or one that hands its audio over in late blocks) must not
// hold the call's signalling back.
TEST(GstPeerConnectionTest, OfferWithCandidatesIsMadeWhileTheMicrophoneDeliversNothing) {
    if (!GstWebRtc().supported()) GTEST_SKIP() << "GStreamer's WebRTC elements are not installed";
    GstPeerConnection::Options options;
    options.source = "appsrc is-live=true format=time";  // never pushes a buffer
    options.sink = "fakesink sync=true";
    GstPeerConnection connection(options, R"({"iceServers":[]})");
    test::runTask(connection.createOffer());
    ASSERT_TRUE(test::waitUntil([&] { return connection.iceGatheringComplete(); }, std::chrono::seconds(10)));
    const std::string sdp = connection.localDescription();
    EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("OPUS/48000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=candidate:"), std::string::npos) << sdp;
    connection.close();
}

}  // namespace
}  // namespace tavik::runner
