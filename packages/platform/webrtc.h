#pragma once

// The WebRTC stack for audio calls: peer connections with microphone capture and playback of the remote
// audio. A first, small surface: it grows with the call media work.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_playback.h"

namespace tavik::platform {

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };

class PeerConnectionListener {
public:
    virtual ~PeerConnectionListener() = default;
    virtual void onConnectionState(PeerConnectionState state) {}
    // ICE gathering finished: localDescription() now carries every candidate.
    virtual void onIceGatheringComplete() {}
    // The DTLS handshake finished: the SHA-256 of the peer certificate's DER form, lowercase hex. No audio
    // flows either way until allowMedia(): the caller first compares it with the remote description.
    virtual void onRemoteCertificate(std::string sha256Hex) {}
    // The first media packet from the peer arrived after allowMedia(): audio really flows.
    virtual void onRemoteMedia() {}
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    // Creates the offer and sets it as the local description; candidates gather afterwards.
    virtual QCoro::Task<void> createOffer() = 0;
    // Sets the remote offer, creates the answer and sets it as the local description.
    virtual QCoro::Task<void> createAnswer(std::string remoteOfferSdp) = 0;
    virtual QCoro::Task<void> setRemoteAnswer(std::string remoteAnswerSdp) = 0;
    // The local SDP with the candidates gathered so far.
    virtual std::string localDescription() const = 0;
    virtual bool iceGatheringComplete() const = 0;
    virtual void setMicrophoneMuted(bool muted) = 0;
    // Lets audio flow both ways; until then the microphone is not sent and the peer's audio not played.
    virtual void allowMedia() = 0;
    // Packets of the peer's audio received since allowMedia(). It grows for as long as the peer sends (a
    // muted peer still does): a count that stands still tells a peer that has gone.
    virtual std::uint64_t receivedPackets() const = 0;
    virtual void close() = 0;
    virtual void addListener(PeerConnectionListener* listener) = 0;
    virtual void removeListener(PeerConnectionListener* listener) = 0;
};

class WebRtc {
public:
    virtual ~WebRtc() = default;
    virtual bool supported() const = 0;
    // Readies ahead, off the calling thread, what the first call would otherwise wait for (libraries, the
    // connection's certificate); returns at once and may be called again.
    virtual void prepare() {}
    // A peer connection with the server's ICE configuration (its JSON text, taken as it is) that captures the
    // microphone and plays the remote audio. Throws UnsupportedError when there is no WebRTC stack.
    virtual QCoro::Task<std::unique_ptr<PeerConnection>> createPeerConnection(
        std::string iceConfigurationJson) = 0;
    // A player of WAV bytes on the stack's own audio output, for the ring tone where no audio playback
    // service exists; null when the stack has none.
    virtual std::unique_ptr<AudioPlayer> createTonePlayer() { return nullptr; }
};

}  // namespace tavik::platform
