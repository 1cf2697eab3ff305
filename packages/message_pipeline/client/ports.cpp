/*
 * Fetches a page through the virtual request() and swaps records too large or deep for their
 * refused form.
 */
#include "message_pipeline/client/ports.h"

#include "message_pipeline/client/refused_records.h"

namespace tavik {

QCoro::Task<boost::json::object> MessageTransport::requestPage(std::string path) {
    auto fetching = request("GET", std::move(path));
    boost::json::object answer = co_await std::move(fetching);
    if (boost::json::value* list = answer.if_contains("messages"); list != nullptr && list->is_array()) {
        for (boost::json::value& record : list->get_array()) {
            // An element that is no object, or fits whole, yields nothing here and stays as
            // received.
            if (auto refused = reliable_client::refusedForm(record)) record = std::move(*refused);
        }
    }
    co_return answer;
}

}  // namespace tavik
