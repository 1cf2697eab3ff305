#pragma once

// The chat screen's preset-bot check: at most one attempt every 30 seconds until one completes, every failure
// swallowed, so that the poll cycle that awaits it goes on.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/presentation/preset_bot.h"

namespace tavik {

class PresetInstaller : public std::enable_shared_from_this<PresetInstaller> {
public:
    // Unix seconds.
    using Clock = std::function<std::int64_t()>;
    using ContextSource = std::function<QCoro::Task<ClientContext>()>;

    static constexpr std::int64_t kRetrySeconds = 30;

    explicit PresetInstaller(std::optional<PresetBot> bot, Clock clock = {});

    // None once an attempt completed, or when the edition has no preset bot.
    const std::optional<PresetBot>& bot() const { return bot_; }
    void setBot(std::optional<PresetBot> bot) { bot_ = std::move(bot); }

    // Never fails. Runs an attempt when a bot is set and more than 29 whole seconds passed since the last
    // one.
    QCoro::Task<void> ensurePreset(std::shared_ptr<MessageTransport> transport, std::string baseUri,
                                   std::shared_ptr<ReliableClient> client, ContextSource context,
                                   preset_bot::Ask ask);

private:
    std::optional<PresetBot> bot_;
    Clock clock_;
    std::int64_t triedAt_ = 0;
};

}  // namespace tavik
