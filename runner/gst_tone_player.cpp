#include "gst_tone_player.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/platform_error.h"

namespace tavik::runner {

namespace {

constexpr std::size_t kWavHeader = 44;
constexpr int kRate = 16000;
constexpr std::size_t kChunk = 3200;  // 100 ms

}  // namespace

// The PCM and the read position, shared with appsrc's streaming thread.
struct GstTonePlayer::Feed {
    std::mutex mutex;
    std::vector<std::uint8_t> pcm;
    std::size_t offset = 0;
    std::uint64_t samplesOut = 0;
    std::atomic<bool> looping{false};

    static void needData(GstAppSrc* source, guint, gpointer data) {
        Feed& feed = **static_cast<std::shared_ptr<Feed>*>(data);
        std::lock_guard lock(feed.mutex);
        if (feed.offset >= feed.pcm.size()) {
            if (!feed.looping || feed.pcm.empty()) {
                gst_app_src_end_of_stream(source);
                return;
            }
            feed.offset = 0;
        }
        const std::size_t size = std::min(kChunk, feed.pcm.size() - feed.offset);
        GstBuffer* buffer = gst_buffer_new_memdup(feed.pcm.data() + feed.offset, size);
        const std::uint64_t samples = size / 2;
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(feed.samplesOut, GST_SECOND, kRate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples, GST_SECOND, kRate);
        feed.samplesOut += samples;
        feed.offset += size;
        gst_app_src_push_buffer(source, buffer);
    }
};

GstTonePlayer::GstTonePlayer(std::string sink) : sink_(std::move(sink)), feed_(std::make_shared<Feed>()) {}

GstTonePlayer::~GstTonePlayer() {
    teardown();
}

void GstTonePlayer::teardown() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
}

QCoro::Task<void> GstTonePlayer::load(platform::Bytes wav) {
    if (wav.size() < kWavHeader || (wav.size() - kWavHeader) % 2 != 0)
        throw platform::PlatformError("not a 16-bit WAV");
    std::lock_guard lock(feed_->mutex);
    feed_->pcm.assign(wav.begin() + kWavHeader, wav.end());
    feed_->offset = 0;
    co_return;
}

QCoro::Task<void> GstTonePlayer::play() {
    if (!pipeline_) {
        const std::string description =
            "appsrc name=tone format=time caps=audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved "
            "! audioconvert ! audioresample ! " + sink_;
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (error) {
            const std::string text = error->message;
            g_error_free(error);
            if (pipeline) gst_object_unref(pipeline);
            throw platform::PlatformError("tone pipeline: " + text);
        }
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "tone");
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = &Feed::needData;
        gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, new std::shared_ptr<Feed>(feed_),
                                  +[](gpointer data) { delete static_cast<std::shared_ptr<Feed>*>(data); });
        gst_object_unref(source);
        pipeline_ = pipeline;
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        teardown();
        throw platform::PlatformError("tone pipeline does not start");
    }
    setState(platform::PlayerState::Playing);
    co_return;
}

QCoro::Task<void> GstTonePlayer::pause() {
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    setState(platform::PlayerState::Paused);
    co_return;
}

QCoro::Task<void> GstTonePlayer::stop() {
    teardown();
    {
        std::lock_guard lock(feed_->mutex);
        feed_->offset = 0;
        feed_->samplesOut = 0;
    }
    setState(platform::PlayerState::Stopped);
    co_return;
}

QCoro::Task<void> GstTonePlayer::seek(std::chrono::milliseconds position) {
    std::lock_guard lock(feed_->mutex);
    const auto byte = static_cast<std::size_t>(position.count()) * kRate / 1000 * 2;
    feed_->offset = std::min(byte, feed_->pcm.size());
    co_return;
}

void GstTonePlayer::setLooping(bool looping) {
    feed_->looping = looping;
}

void GstTonePlayer::addListener(platform::AudioPlayerListener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void GstTonePlayer::removeListener(platform::AudioPlayerListener* listener) {
    std::erase(listeners_, listener);
}

void GstTonePlayer::setState(platform::PlayerState state) {
    const auto copy = listeners_;
    for (auto* listener : copy) listener->onPlayerState(state);
}

}  // namespace tavik::runner
