/*
 * Calls that need a working recorder go through real(), which fetches it from the module once and
 * keeps it. The others look only at real_ or at the module's state, so they open nothing.
 * Listeners wait in listeners_ until that fetch hands them over.
 */
#include "lazy_audio_recorder.h"

namespace tavik::runner {

LazyAudioRecorder::LazyAudioRecorder(std::shared_ptr<MediaModule> module) : module_(std::move(module)) {}

platform::AudioRecorder& LazyAudioRecorder::real() {
    if (real_) return *real_;
    // If require() throws, real_ stays null and the listeners stay held, so the next call tries
    // again from the start.
    real_ = module_->require("voice recording").recorder;
    listeners_.handTo(*real_);
    return *real_;
}

bool LazyAudioRecorder::supported() const {
    if (!module_->requested()) return true;
    const MediaServices* services = module_->services();
    return services != nullptr && services->recorder->supported();
}

QCoro::Task<bool> LazyAudioRecorder::hasPermission() {
    auto asking = real().hasPermission();
    co_return co_await std::move(asking);
}

QCoro::Task<void> LazyAudioRecorder::start(platform::RecordingFormat format) {
    auto starting = real().start(format);
    co_await std::move(starting);
}

QCoro::Task<void> LazyAudioRecorder::stop() {
    // Stopping an idle recorder is no failure, and needs no module.
    if (!real_) co_return;
    auto stopping = real_->stop();
    co_await std::move(stopping);
}

bool LazyAudioRecorder::recording() const {
    return real_ && real_->recording();
}

void LazyAudioRecorder::addListener(platform::AudioRecorderListener* listener) {
    listeners_.add(real_.get(), listener);
}

void LazyAudioRecorder::removeListener(platform::AudioRecorderListener* listener) {
    listeners_.remove(real_.get(), listener);
}

}  // namespace tavik::runner
