#pragma once

// The body of a voice message in its bubble: works out the voice descriptor through the key layer at every
// build, shows a VoicePlayer for it (kept across rebuilds while the voice stays the same), and downloads the
// voice in checked chunks only when the player is first played.
//
// Object names: "voiceBubble", "voiceBubble.loading", "voiceBubble.failure", "voiceBubble.keys", and the
// player's "voicePlayer".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/attachments/voice_descriptor.h"
#include "message_pipeline/core/bytes.h"

class QVBoxLayout;

namespace tavik {

class DhController;
class VoicePlayer;

class VoiceBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kChunkSize = 49'152;

    VoiceBubble(boost::json::object message, std::shared_ptr<DhController> dh,
                std::function<void(std::string)> onKeys, QWidget* parent = nullptr);

    // Works the descriptor out again; the last result stays on screen until the new one is ready.
    void rebuild();
    VoicePlayer* player() const { return player_; }

    struct Derived {
        VoiceDescriptor descriptor;
        std::string text;  // the descriptor's JSON text as decoded
    };
    // The checked descriptor of a voice message for the signed-in user of `dh`.
    static QCoro::Task<Derived> derive(boost::json::object message, std::shared_ptr<DhController> dh);
    // The voice's WAV bytes: metadata and chunks through the key layer's transport, then the voice codec.
    static QCoro::Task<Bytes> download(QPointer<VoiceBubble> bubble, std::string descriptorText,
                                       boost::json::object message, std::shared_ptr<DhController> dh);

private:
    struct Outcome {
        std::optional<Derived> derived;
        QString failure;
        std::optional<std::string> keyAction;  // set for a key-layer refusal
    };
    static QCoro::Task<void> runDerive(QPointer<VoiceBubble> bubble, int generation);
    void show(Outcome outcome);
    void setBody(QWidget* body);

    boost::json::object message_;
    std::shared_ptr<DhController> dh_;
    std::function<void(std::string)> onKeys_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    VoicePlayer* player_ = nullptr;
    std::string playerKey_;
    int generation_ = 0;
};

}  // namespace tavik
