/*
 * Plays one voice recording through the platform's audio player and fetches its bytes only when
 * play is first pressed. A press runs runToggle, which gets the bytes, loads them into the player,
 * seeks and plays, or pauses if sound is running; slider moves go through seekTo to runSeek. The
 * player answers through onPlayerState, the one place that sets playing_, and onPlayerPosition.
 * The coroutines are static and hold a QPointer because the widget can be deleted while they wait,
 * so they test it before touching members again. refresh() redraws the widgets from the fields.
 */
#include "tavik_messenger/voice/voice_player.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/platform_registry.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/voice/voice_time.h"

namespace tavik {

namespace {

// Gives null when there is no playback service, when it is unsupported or when creating the player
// throws. The widget is still built then, and a press of play ends in the error text.
std::shared_ptr<platform::AudioPlayer> makePlayer() {
    const auto playback = platformServices().get<platform::AudioPlayback>(platform::keys::kAudioPlayback);
    if (!playback || !playback->supported()) return nullptr;
    try {
        return std::shared_ptr<platform::AudioPlayer>(playback->createPlayer());
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// A negative duration becomes 0, which keeps the lower bound of the later clamps from exceeding
// the upper one.
VoicePlayer::VoicePlayer(std::int64_t durationMs, Loader loader, bool preview, QWidget* parent)
    : QWidget(parent),
      durationMs_(std::max<std::int64_t>(0, durationMs)),
      loader_(std::move(loader)),
      preview_(preview),
      player_(makePlayer()),
      button_(ui::makeIconButton("play_arrow", QString(), this)),
      label_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      errorLabel_(ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "error")) {
    setObjectName(QStringLiteral("voicePlayer"));
    button_->setObjectName(QStringLiteral("voicePlayer.toggle"));
    label_->setObjectName(QStringLiteral("voicePlayer.label"));
    slider_->setObjectName(QStringLiteral("voicePlayer.slider"));
    errorLabel_->setObjectName(QStringLiteral("voicePlayer.error"));
    label_->setWordWrap(false);
    // Room for a slider that can be aimed.
    setMinimumWidth(240);
    // QSlider counts in int, so the 64-bit duration is capped before the cast.
    slider_->setRange(0, static_cast<int>(std::min<std::int64_t>(durationMs_, INT32_MAX)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::kXs);
    auto* row = new QHBoxLayout;
    row->setSpacing(ui::spacing::kS);
    row->addWidget(button_);
    row->addWidget(label_, 1);
    column->addLayout(row);
    column->addWidget(slider_);
    column->addWidget(errorLabel_);

    if (player_) player_->addListener(this);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    connect(button_, &QToolButton::clicked, this, [this] { runToggle(QPointer<VoicePlayer>(this)); });
    // valueChanged also fires when refresh() moves the slider. Without the flag, each position
    // report would go back to the player as a seek.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!settingSlider_) seekTo(value);
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &VoicePlayer::refresh);
    refresh();
}

VoicePlayer::~VoicePlayer() {
    if (player_) {
        // Comes before stop(), so that a state report caused by stopping can't reach a view that
        // is being destroyed.
        player_->removeListener(this);
        // Sound must not outlive the view; the player goes with the last task that still holds it.
        if (playing_) player_->stop();
    }
    // A decrypted voice does not linger in freed memory.
    if (bytes_) std::fill(bytes_->begin(), bytes_->end(), std::uint8_t{0});
}

QCoro::Task<void> VoicePlayer::toggle() {
    return runToggle(QPointer<VoicePlayer>(this));
}

// busy_ admits one run at a time; a second press during a wait returns at once. The stages are
// remembered separately in bytes_ and playerLoaded_, so after a failed player load the next press
// reuses the bytes already fetched.
QCoro::Task<void> VoicePlayer::runToggle(QPointer<VoicePlayer> view) {
    if (!view || view->busy_) co_return;
    view->busy_ = true;
    view->error_.reset();
    view->refresh();
    // A shared copy keeps the player alive through the waits even if the view goes.
    const std::shared_ptr<platform::AudioPlayer> player = view->player_;
    bool failed = false;
    try {
        if (view->playing_) {
            if (!player) throw std::runtime_error("no player");
            auto pausing = player->pause();
            co_await std::move(pausing);
        } else {
            if (!view->bytes_) {
                if (!view->loader_) throw std::runtime_error("no loader");
                auto loading = view->loader_();
                Bytes bytes = co_await std::move(loading);
                if (!view) co_return;
                view->bytes_ = std::move(bytes);
                // The slider appears here, as soon as the bytes are held and before the player has
                // loaded them.
                view->refresh();
            }
            if (!player) throw std::runtime_error("no player");
            if (!view->playerLoaded_) {
                auto loading = player->load(*view->bytes_);
                co_await std::move(loading);
                if (!view) co_return;
                view->playerLoaded_ = true;
            }
            // At the end (or past it) a new play starts from the beginning.
            const std::int64_t from = view->positionMs_ < view->durationMs_ ? view->positionMs_ : 0;
            // With a duration of 5000 ms, position 3200 resumes at 3200, while 5000 starts again
            // at 0.
            view->positionMs_ = from;
            auto seeking = player->seek(std::chrono::milliseconds(from));
            co_await std::move(seeking);
            if (!view) co_return;
            auto playing = player->play();
            co_await std::move(playing);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!view) co_return;
    if (failed) view->error_ = l10n::tr("s321");
    view->busy_ = false;
    view->refresh();
}

// In a 5000 ms recording, -50 becomes 0 and 7000 becomes 5000. Before the player is loaded only
// the position is stored, and runToggle seeks to it at the next play.
void VoicePlayer::seekTo(std::int64_t ms) {
    positionMs_ = std::clamp<std::int64_t>(ms, 0, durationMs_);
    refresh();
    if (player_ && playerLoaded_) runSeek(QPointer<VoicePlayer>(this), positionMs_);
}

// The view is used unchecked at first because seekTo passes a live one and the task starts at
// once; only after the wait can it be gone.
QCoro::Task<void> VoicePlayer::runSeek(QPointer<VoicePlayer> view, std::int64_t ms) {
    const std::shared_ptr<platform::AudioPlayer> player = view->player_;
    try {
        auto seeking = player->seek(std::chrono::milliseconds(ms));
        co_await std::move(seeking);
    } catch (const std::exception&) {
        if (!view) co_return;
        view->error_ = l10n::tr("s321");
        view->refresh();
    }
}

void VoicePlayer::onPlayerState(platform::PlayerState state) {
    playing_ = state == platform::PlayerState::Playing;
    refresh();
}

// Stored as reported; refresh() clamps it for the slider, and runToggle treats a position past the
// end as the end.
void VoicePlayer::onPlayerPosition(std::chrono::milliseconds position) {
    positionMs_ = position.count();
    refresh();
}

void VoicePlayer::refresh() {
    const QRgb iconColor = ui::currentTheme().colors.primary;
    button_->setIcon(ui::icon(playing_ ? "pause" : "play_arrow", iconColor));
    button_->setEnabled(!busy_);
    // The first match wins: busy, then playing, then bytes still to be fetched. A preview skips
    // that last case, as its recording is already at hand.
    const char* tip = busy_ ? "s322" : playing_ ? "s323" : (!bytes_ && !preview_) ? "s324" : "s325";
    button_->setToolTip(l10n::tr(tip));
    button_->setAccessibleName(l10n::tr(tip));
    label_->setText(l10n::tr(preview_ ? "s326" : "s327") + QStringLiteral(" · ") + voiceTime(durationMs_));
    slider_->setVisible(bytes_.has_value());
    slider_->setEnabled(!busy_);
    settingSlider_ = true;
    slider_->setValue(static_cast<int>(std::clamp<std::int64_t>(positionMs_, 0, durationMs_)));
    settingSlider_ = false;
    slider_->setAccessibleName(voiceTime(std::clamp<std::int64_t>(positionMs_, 0, durationMs_)));
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
}

}  // namespace tavik
