#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "api/video/video_converter.h"
#include "util/memoized.h"

namespace api::video {

// A VideoConverter whose conversions are remembered for `lifetime`: equal parameters within it make
// one request, and a failure is not kept. Conversions of different parameters run one after another
// on the one connection. Any thread.
class MemoizedVideoConverter final : public VideoConverter {
public:
    using Clock = std::chrono::steady_clock;

    MemoizedVideoConverter(const std::string& user, const std::string& password,
                           std::chrono::milliseconds lifetime,
                           const std::string& base_url = default_video_api_base_url, HttpLimits limits = {},
                           std::function<Clock::time_point()> now = &Clock::now);

    std::string get(const ConversionParameters& parameters) override;

private:
    ::util::Memoized<std::string(ConversionParameters)> m_memo;
};

} // namespace api::video
