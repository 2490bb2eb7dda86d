#pragma once

#include <string_view>

#include "api/error.h"

namespace api::music {

// True for the error of an answer with status 401: the service refused the access token.
inline bool is_refused_token(const Error& error) {
    return std::string_view(error.what()) == "Unexpected status code: Expected a 200 code, got 401";
}

// Runs `request`. When the service refuses the access token, calls `forget` so that the next search
// asks for a new one instead of sending the refused token until it expires; the error passes on.
template <typename Request, typename Forget>
auto forgetting_refused_token(Request&& request, Forget&& forget) -> decltype(request()) {
    try {
        return request();
    } catch (const Error& error) {
        if (is_refused_token(error)) {
            forget();
        }
        throw;
    }
}

} // namespace api::music
