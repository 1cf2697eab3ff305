// Pages read as they arrive, against the same text read whole: the first byte picks where the text is cut
// into pieces, the rest is the answer. Wherever it is cut, the reader must end alike; on text a whole
// reader takes it must take it too and give each record in the form the whole reader's record is kept in;
// and whatever it gives holds no record that should have been refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "message_pipeline/client/page_reader.h"
#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace {

using namespace tavik;

constexpr std::size_t kRoomy = 64 * 1024 * 1024;

std::optional<boost::json::object> readInPieces(std::string_view text, std::size_t step) {
    return fuzz::readOrNone([&] {
        reliable_client::PageReader reader(kRoomy);
        for (std::size_t at = 0; at < text.size(); at += step) reader.feed(text.substr(at, step));
        return reader.finish();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 16;
    const std::string_view text = fuzz::inputText(data + 1, size - 1);

    const auto whole = readInPieces(text, text.size() + 1);
    const auto cut = readInPieces(text, step);
    if (whole.has_value() != cut.has_value() || (whole && *whole != *cut)) __builtin_trap();

    if (auto expected = fuzz::inputObject(text)) {
        if (!whole) __builtin_trap();
        if (auto* list = expected->if_contains("messages"); list != nullptr && list->is_array()) {
            for (auto& record : list->get_array()) {
                if (!record.is_object()) record = nullptr;
                if (auto refused = reliable_client::refusedForm(record)) record = std::move(*refused);
            }
        }
        if (*expected != *whole) __builtin_trap();
    }
    if (whole) {
        const auto* list = whole->if_contains("messages");
        if (list == nullptr || !list->is_array()) return 0;
        for (const auto& record : list->get_array()) {
            const auto* object = record.if_object();
            if (object != nullptr && !reliable_client::isRefused(*object) && reliable_client::refusalOf(*object))
                __builtin_trap();
        }
    }
    return 0;
}
