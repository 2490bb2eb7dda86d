#pragma once

#include <chrono>

#include "pipeline/hook.h"

namespace definitions::amenders {

// The options of the image proxy amender.
struct ImageProxyAmenderOptions {
    // How long one amendment waits for the content-proxy client to become ready.
    std::chrono::milliseconds start_timeout{0};
    // Publish the player's own cover even when the media already has a cover URL.
    bool always_proxy = false;

    friend bool operator==(const ImageProxyAmenderOptions&, const ImageProxyAmenderOptions&) = default;
};

// How the pipeline's configuration job treats these options: an unchanged value is skipped, and a
// negative time-out is stored as 0.
inline bool hook_options_unchanged(const ImageProxyAmenderOptions& current,
                                   const ImageProxyAmenderOptions& next) {
    return current == next;
}

void store_hook_options(pipeline::WithHookOptions<ImageProxyAmenderOptions>& target,
                        ImageProxyAmenderOptions options);

} // namespace definitions::amenders
