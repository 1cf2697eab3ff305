#pragma once

// The media half of a call as the call controller drives it: microphone, peer connection and the remote
// audio (setup .. release), the local SDP with all its ICE candidates, and the looping ring tone.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <functional>
#include <string>

#include "message_pipeline/core/bytes.h"

namespace tavik {

class CallMedia {
public:
    enum class Failure {
        // The peer connection failed.
        Connection,
        // The peer's DTLS certificate is not the one the authenticated remote description names: someone
        // between the two devices holds the media keys. No audio has flowed.
        Certificate,
        // The call was up and the peer went: the connection stayed disconnected, or the peer's audio
        // stopped arriving.
        Lost,
    };
    // Called on the event loop; never after release().
    struct Events {
        // The connection is up and its peer proved to hold the certificate of the remote description.
        std::function<void(bool connected)> connected;
        std::function<void(Failure failure)> failed;
    };

    virtual ~CallMedia() = default;

    // A call is about to need the media stack: readies it off the event loop (libraries, the connection's
    // certificate) and returns at once. Nothing before this loads the stack, so a signed-in account that
    // never calls does not carry it.
    virtual void prepare() {}

    // Opens the microphone and a peer connection configured by `configuration` (the server's ICE object).
    // Whatever it opened before a failure stays for release() to close.
    virtual QCoro::Task<void> setup(boost::json::object configuration, Events events) = 0;
    // "offer": creates the offer. "answer": answers the remote offer set before. Either way the local
    // description is set and returned with all its candidates; StateError "No ICE candidates" when none
    // arrived within the ICE wait.
    virtual QCoro::Task<std::string> description(std::string type) = 0;
    // The peer's SDP of `type` ("offer" or "answer"), already authenticated by the key layer.
    virtual QCoro::Task<void> setRemoteDescription(std::string type, std::string sdp) = 0;
    // Closes everything setup opened; never fails. Events stop at once.
    virtual void release() = 0;
    // A peer connection exists (between setup and release).
    virtual bool connectionOpen() const = 0;
    // The microphone is open.
    virtual bool hasLocalStream() const = 0;
    virtual void setMuted(bool muted) = 0;

    // Loops the ring tone (WAV bytes) until stopRing(); failures are swallowed: a missing ring is no error.
    virtual void startRing(Bytes wav) = 0;
    virtual void stopRing() = 0;
};

}  // namespace tavik
