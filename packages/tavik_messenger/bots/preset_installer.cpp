/*
 * Awaits the caller's client context and passes it with the bot to preset_bot::ensure; triedAt_
 * spaces the attempts, and an empty bot_ means there is nothing left to do.
 */
#include "tavik_messenger/bots/preset_installer.h"

#include <QDateTime>

#include <exception>
#include <utility>

namespace tavik {

PresetInstaller::PresetInstaller(std::optional<PresetBot> bot, Clock clock)
    : bot_(std::move(bot)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return static_cast<std::int64_t>(QDateTime::currentSecsSinceEpoch()); };
}

QCoro::Task<void> PresetInstaller::ensurePreset(std::shared_ptr<MessageTransport> transport,
                                                std::string baseUri, std::shared_ptr<ReliableClient> client,
                                                ContextSource context, preset_bot::Ask ask) {
    // Keeps the installer alive across the awaits; it must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    if (!bot_) co_return;
    const std::int64_t now = clock_();
    // A try at second 100 holds off calls up to 129; one at 130 goes through.
    if (now - triedAt_ < kRetrySeconds) co_return;
    // Stamped before the first await, so failed attempts count towards the pause too.
    triedAt_ = now;
    try {
        auto made = context();
        ClientContext clientContext = co_await std::move(made);
        auto attempt = preset_bot::ensure(*bot_, std::move(transport), std::move(baseUri), std::move(client),
                                          std::move(clientContext), std::move(ask));
        co_await std::move(attempt);
        bot_.reset();
    } catch (const std::exception&) {
        // The next attempt comes after the pause and asks again while the module is undecided.
    }
}

}  // namespace tavik
