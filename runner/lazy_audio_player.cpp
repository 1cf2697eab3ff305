#include "lazy_audio_player.h"

#include "platform/platform_error.h"

namespace tavik::runner {

LazyAudioPlayer::LazyAudioPlayer(std::shared_ptr<MediaModule> module) : module_(std::move(module)) {}

platform::AudioPlayer& LazyAudioPlayer::real() {
    if (real_) return *real_;
    real_ = module_->require("audio playback").playback->createPlayer();
    if (!real_) throw platform::UnsupportedError("audio playback is not available");
    real_->setLooping(looping_);
    listeners_.handTo(*real_);
    return *real_;
}

QCoro::Task<void> LazyAudioPlayer::load(platform::Bytes wav) {
    auto loading = real().load(std::move(wav));
    co_await std::move(loading);
}

QCoro::Task<void> LazyAudioPlayer::play() {
    auto playing = real().play();
    co_await std::move(playing);
}

QCoro::Task<void> LazyAudioPlayer::pause() {
    // Nothing plays before the real player exists.
    if (!real_) co_return;
    auto pausing = real_->pause();
    co_await std::move(pausing);
}

QCoro::Task<void> LazyAudioPlayer::stop() {
    if (!real_) co_return;
    auto stopping = real_->stop();
    co_await std::move(stopping);
}

QCoro::Task<void> LazyAudioPlayer::seek(std::chrono::milliseconds position) {
    // As a real player that holds nothing: there is no place to go to.
    if (!real_) throw platform::PlatformError("nothing loaded");
    auto seeking = real_->seek(position);
    co_await std::move(seeking);
}

void LazyAudioPlayer::setLooping(bool looping) {
    looping_ = looping;
    if (real_) real_->setLooping(looping);
}

void LazyAudioPlayer::addListener(platform::AudioPlayerListener* listener) {
    listeners_.add(real_.get(), listener);
}

void LazyAudioPlayer::removeListener(platform::AudioPlayerListener* listener) {
    listeners_.remove(real_.get(), listener);
}

}  // namespace tavik::runner
