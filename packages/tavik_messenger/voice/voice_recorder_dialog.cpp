/*
 * Records from the microphone, lets the user hear the result and hands it to onSend_ as WAV bytes.
 * runStart opens the recorder, onAudioBlock collects PCM while recording_ is set, runStop turns
 * the PCM into wav_ and builds the preview, and runSend passes wav_ on and closes the dialog. The
 * button, the time limit, a full buffer, a recorder failure and a hidden or minimised window all
 * stop through runStop, where recording_ lets only the first of them act. busy_ covers the waits
 * in between and disables the buttons. The coroutines are static and hold a QPointer, as the
 * dialog can be destroyed while they wait.
 */
#include "tavik_messenger/voice/voice_recorder_dialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/attachments/voice_wav.h"
#include "platform/platform_registry.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/voice/voice_player.h"
#include "tavik_messenger/voice/voice_time.h"

namespace tavik {

namespace {

// Wraps bytes already in memory as a task, so that the preview fits the same Loader type as a
// voice that has to be fetched. The parameter is taken by value, so the coroutine owns its copy.
QCoro::Task<Bytes> heldBytes(Bytes bytes) {
    co_return bytes;
}

}  // namespace

// With no recorder given, the platform's is looked up. That may also yield null; the dialog still
// opens, and runStart then reports the failure.
VoiceRecorderDialog::VoiceRecorderDialog(OnSend onSend, std::shared_ptr<platform::AudioRecorder> recorder,
                                         QWidget* parent)
    : QWidget(parent),
      onSend_(std::move(onSend)),
      recorder_(recorder ? std::move(recorder)
                         : platformServices().get<platform::AudioRecorder>(platform::keys::kAudioRecorder)),
      instruction_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      elapsed_(ui::plainLabel(QString(), ui::TextStyle::TitleMedium, this, "primary")),
      previewSlot_(new QVBoxLayout),
      errorLabel_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      record_(ui::makeButton(ui::ButtonVariant::Outlined, QString(), this)),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      send_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("voiceRecorder"));
    elapsed_->setObjectName(QStringLiteral("voiceRecorder.elapsed"));
    errorLabel_->setObjectName(QStringLiteral("voiceRecorder.error"));
    record_->setObjectName(QStringLiteral("voiceRecorder.record"));
    cancel_->setObjectName(QStringLiteral("voiceRecorder.cancel"));
    send_->setObjectName(QStringLiteral("voiceRecorder.send"));
    // Keeps the Enter key in a dialog from choosing one of these as its default button.
    for (QPushButton* b : {record_, cancel_, send_}) b->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kM);
    layout->addWidget(instruction_);
    // The main button right under the unchanging instruction: what comes and goes with the states (the
    // elapsed time, the preview, an error) stands below it, so Record, Stop and Record again keep one place.
    layout->addWidget(record_, 0, Qt::AlignLeft);
    layout->addWidget(elapsed_);
    previewSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(previewSlot_);
    layout->addWidget(errorLabel_);
    // Room the dialog has beyond its contents goes below them, never between them.
    layout->addStretch(1);
    layout->addSpacing(ui::spacing::kS);
    layout->addLayout(ui::dialogActions(cancel_, send_));

    // At 16,000 samples of 2 bytes a second, 120 s make 3,840,000 bytes, which is kMaxPcm. The
    // timer and the buffer thus set the same limit, but the timer also ends a recording whose
    // blocks come slowly or not at all.
    limitTimer_.setSingleShot(true);
    limitTimer_.setInterval(kLimit);
    connect(&limitTimer_, &QTimer::timeout, this, [this] { runStop(QPointer<VoiceRecorderDialog>(this)); });
    // One button serves both ways, and recording_ picks the action at the moment of the click.
    connect(record_, &QPushButton::clicked, this, [this] {
        if (recording_)
            runStop(QPointer<VoiceRecorderDialog>(this));
        else
            runStart(QPointer<VoiceRecorderDialog>(this));
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this);
    });
    connect(send_, &QPushButton::clicked, this, [this] { runSend(QPointer<VoiceRecorderDialog>(this)); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &VoiceRecorderDialog::applicationStateChanged);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &VoiceRecorderDialog::refresh);
    if (recorder_) {
        // Paired with removeListener in the destructor; listening_ records that there is something
        // to remove.
        recorder_->addListener(this);
        listening_ = true;
    }
    refresh();
}

VoiceRecorderDialog::~VoiceRecorderDialog() {
    limitTimer_.stop();
    // The old value is kept because recording_ is cleared before the listener is removed, so a
    // block arriving meanwhile is ignored, and stop() is still called afterwards.
    const bool wasRecording = recording_;
    recording_ = false;
    if (recorder_ && listening_) recorder_->removeListener(this);
    // Closing while recording discards the recording; the microphone is released now.
    if (recorder_ && wasRecording) recorder_->stop();
}

QCoro::Task<void> VoiceRecorderDialog::start() {
    return runStart(QPointer<VoiceRecorderDialog>(this));
}

QCoro::Task<void> VoiceRecorderDialog::stop() {
    return runStop(QPointer<VoiceRecorderDialog>(this));
}

QCoro::Task<void> VoiceRecorderDialog::send() {
    return runSend(QPointer<VoiceRecorderDialog>(this));
}

// The surface is told as well, because showVoiceRecorder opens it with NotWhileBusy and dismissal
// depends on this flag.
void VoiceRecorderDialog::setBusy(bool busy) {
    busy_ = busy;
    ui::setSurfaceBusy(this, busy);
}

// Deleted at once rather than later: the VoicePlayer destructor stops its sound, so this happens
// before runStart opens the recorder.
void VoiceRecorderDialog::dropPreview() {
    if (preview_ == nullptr) return;
    previewSlot_->removeWidget(preview_);
    delete preview_;
    preview_ = nullptr;
}

// Does nothing while busy or already recording. Success returns from inside the try; a refused
// permission or an exception falls through to the end, which clears the busy state and shows the
// failure.
QCoro::Task<void> VoiceRecorderDialog::runStart(QPointer<VoiceRecorderDialog> dialog) {
    if (!dialog || dialog->busy_ || dialog->recording_) co_return;
    dialog->setBusy(true);
    dialog->error_.reset();
    // Recording again drops the kept recording at once.
    dialog->wav_.reset();
    dialog->dropPreview();
    dialog->pcm_ = Bytes();
    dialog->refresh();
    // Held locally because the recorder may have to be stopped after the dialog is gone.
    const std::shared_ptr<platform::AudioRecorder> recorder = dialog->recorder_;
    std::optional<QString> failure;
    try {
        if (!recorder) throw std::runtime_error("no recorder");
        auto asking = recorder->hasPermission();
        const bool allowed = co_await std::move(asking);
        if (!allowed) {
            failure = l10n::tr("s307");
        } else {
            if (!dialog) co_return;
            auto starting = recorder->start(platform::RecordingFormat{16000, 1});
            co_await std::move(starting);
            // The dialog was closed while the recorder was starting. Its destructor saw recording_
            // still false and stopped nothing, so the recorder is stopped here; otherwise the
            // microphone would stay open.
            if (!dialog) {
                auto stopping = recorder->stop();
                co_await std::move(stopping);
                co_return;
            }
            // Set only once the recorder has started; onAudioBlock ignores blocks that come before
            // this.
            dialog->recording_ = true;
            // Done at each start rather than in the constructor, since the dialog is built without
            // a parent and gets its window only when shown.
            dialog->watchForeground();
            dialog->setBusy(false);
            dialog->limitTimer_.start();
            dialog->refresh();
            co_return;
        }
    } catch (const std::exception&) {
        failure = l10n::tr("s309");
    }
    if (!dialog) co_return;
    dialog->recording_ = false;
    dialog->setBusy(false);
    dialog->error_ = failure;
    dialog->refresh();
}

void VoiceRecorderDialog::onAudioBlock(const Bytes& block) {
    if (!recording_) return;
    if (pcm_.size() < kMaxPcm) {
        // Takes only what still fits: with 3,839,000 bytes collected, a block of 3,200 gives its
        // first 1,000, and the full buffer then stops the recording.
        const std::size_t take = std::min(block.size(), kMaxPcm - pcm_.size());
        // Reserves double the need, up to kMaxPcm, so that most blocks are added without moving
        // the buffer. A first block of 3,200 bytes reserves 6,400, which also holds a second one.
        if (pcm_.capacity() < pcm_.size() + take) pcm_.reserve(std::min(kMaxPcm, (pcm_.size() + take) * 2));
        pcm_.insert(pcm_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
        refresh();
    }
    if (pcm_.size() >= kMaxPcm) runStop(QPointer<VoiceRecorderDialog>(this));
}

// The error is set before stopping because runStop makes no WAV when error_ is present, so what
// was collected up to the failure is discarded.
void VoiceRecorderDialog::onRecordingFailed(const std::string&) {
    if (!recording_) return;
    error_ = l10n::tr("s308");
    runStop(QPointer<VoiceRecorderDialog>(this));
}

QCoro::Task<void> VoiceRecorderDialog::runStop(QPointer<VoiceRecorderDialog> dialog) {
    if (!dialog || !dialog->recording_) co_return;
    // Cleared before the first wait, so that a second stop returns at once and later blocks are no
    // longer added to pcm_.
    dialog->recording_ = false;
    dialog->setBusy(true);
    dialog->limitTimer_.stop();
    dialog->refresh();
    const std::shared_ptr<platform::AudioRecorder> recorder = dialog->recorder_;
    bool failed = false;
    try {
        auto stopping = recorder->stop();
        co_await std::move(stopping);
        if (!dialog) co_return;
        Bytes pcm = std::move(dialog->pcm_);
        dialog->pcm_ = Bytes();
        // A sample is 2 bytes, so an odd last byte is half a sample: 3,201 bytes become 3,200.
        if (pcm.size() % 2 != 0) pcm.pop_back();
        // kMinPcm is 3,200 bytes, a tenth of a second at 32,000 bytes a second. Anything shorter
        // gets the message below, unless an earlier error is already waiting to be shown.
        if (pcm.size() >= kMinPcm && !dialog->error_) {
            dialog->wav_ = attachments::voiceWav(pcm);
        } else if (!dialog->error_) {
            dialog->error_ = l10n::tr("s310");
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!dialog) co_return;
    if (failed) dialog->error_ = l10n::tr("s311");
    if (dialog->wav_ && dialog->preview_ == nullptr) {
        // The loader captures its own copy, so the preview doesn't depend on wav_ staying in
        // place.
        const Bytes wav = *dialog->wav_;
        dialog->preview_ = new VoicePlayer(
            attachments::voiceDuration(wav), [wav] { return heldBytes(wav); }, true, dialog);
        dialog->previewSlot_->addWidget(dialog->preview_);
    }
    dialog->setBusy(false);
    dialog->refresh();
}

QCoro::Task<void> VoiceRecorderDialog::runSend(QPointer<VoiceRecorderDialog> dialog) {
    // Needs a finished recording and nothing else in progress. wav_ is not cleared by sending, so
    // after a failure the same recording can be sent again.
    if (!dialog || dialog->busy_ || dialog->recording_ || !dialog->wav_ || !dialog->onSend_) co_return;
    dialog->setBusy(true);
    dialog->error_.reset();
    dialog->refresh();
    std::optional<QString> failure;
    try {
        auto sending = dialog->onSend_(*dialog->wav_);
        co_await std::move(sending);
    } catch (const DhError& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = l10n::tr("s318");
    }
    if (!dialog) co_return;
    // Cleared on both paths, before the surface is closed and before the failure is shown.
    dialog->setBusy(false);
    if (!failure) {
        ui::closeSurface(dialog.data());
        co_return;
    }
    dialog->error_ = failure;
    dialog->refresh();
}

void VoiceRecorderDialog::applicationStateChanged(Qt::ApplicationState state) {
    // Inactive only means another window has the focus, which on a desktop happens at every click
    // elsewhere; the recording goes on until the program is hidden.
    if ((state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) && recording_)
        runStop(QPointer<VoiceRecorderDialog>(this));
}

// Watches the window the dialog stands in and that window's parent, if it has one. watched_ keeps
// a window from being added again at the next recording, and its QPointers turn null when a window
// is deleted.
void VoiceRecorderDialog::watchForeground() {
    QWidget* own = window();
    QWidget* main = own->parentWidget() != nullptr ? own->parentWidget()->window() : nullptr;
    for (QWidget* watched : {own, main}) {
        if (watched == nullptr || watched_.contains(watched)) continue;
        watched_.append(watched);
        watched->installEventFilter(this);
    }
}

// Only observes: the base class gets the event afterwards, so the window still handles it.
bool VoiceRecorderDialog::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && recording_ && widget != this) {
        // WindowStateChange also comes for maximising and restoring, hence the check of the state
        // the window is now in.
        const bool minimised = event->type() == QEvent::WindowStateChange && widget->isMinimized();
        // Its own window hides only as it closes, which discards the recording anyway.
        const bool hidden = event->type() == QEvent::Hide && widget != window();
        if (minimised || hidden) runStop(QPointer<VoiceRecorderDialog>(this));
    }
    return QWidget::eventFilter(watched, event);
}

void VoiceRecorderDialog::refresh() {
    instruction_->setText(l10n::tr("s313"));
    elapsed_->setVisible(recording_);
    // 32,000 bytes make one second, so 48,000 bytes give 1,500 ms. The cast to 64 bits comes
    // before the multiplication, since a full buffer times 1000 is 3,840,000,000, more than a
    // signed 32-bit number holds.
    elapsed_->setText(l10n::tr("s314", {voiceTime(static_cast<std::int64_t>(pcm_.size()) * 1000 / 32000)}));
    const QRgb color = ui::currentTheme().colors.primary;
    // As wide as its widest text, so that it keeps its size, not only its place, from state to state.
    record_->setIcon(ui::icon(recording_ ? "stop" : "mic", color));
    // Applies the style first, so that the size hints measured below already include its font and
    // padding.
    record_->ensurePolished();
    int widest = 0;
    // Puts each of the three texts on the button in turn to measure it; the text for the current
    // state is set after the loop. Measuring at every refresh also keeps the width right after a
    // change of language.
    for (const char* key : {"s315", "s316", "s317"}) {
        record_->setText(l10n::tr(key));
        widest = std::max(widest, record_->sizeHint().width());
    }
    record_->setMinimumWidth(widest);
    // Recording comes first, then a kept recording, which offers to record again, then the initial
    // text.
    record_->setText(l10n::tr(recording_ ? "s315" : wav_ ? "s317" : "s316"));
    record_->setEnabled(!busy_);
    cancel_->setText(l10n::tr("s066"));
    cancel_->setEnabled(!busy_);
    send_->setText(l10n::tr(busy_ ? "s319" : "s320"));
    send_->setEnabled(!busy_ && !recording_ && wav_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    ui::fitDialog(this);
}

// Passes no recorder, so the dialog uses the platform's.
QCoro::Task<void> showVoiceRecorder(QWidget* context, VoiceRecorderDialog::OnSend onSend) {
    auto* dialog = new VoiceRecorderDialog(std::move(onSend));
    auto showing = ui::showModalDialog(context, dialog,
                                       {.title = l10n::tr("s312"), .dismiss = ui::Dismiss::NotWhileBusy});
    co_await std::move(showing);
}

}  // namespace tavik
