/*
 * Stores image proxy amender options in their hook after clamping a negative start time-out to
 * zero; for example, -250 ms is stored as 0 ms.
 */
#include "definitions/amenders/image_proxy_amender_options.h"

namespace definitions::amenders {

void store_hook_options(pipeline::WithHookOptions<ImageProxyAmenderOptions>& target,
                        ImageProxyAmenderOptions options) {
    if (options.start_timeout.count() < 0) {
        options.start_timeout = std::chrono::milliseconds{0};
    }
    target.set_options(std::move(options));
}

} // namespace definitions::amenders
