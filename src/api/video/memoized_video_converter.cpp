/*
 * Every conversion goes through a memo keyed by the conversion parameters. The memo wraps the base
 * class's request, so equal parameters are answered from the memo rather than by a new request.
 */
#include "api/video/memoized_video_converter.h"

namespace api::video {

MemoizedVideoConverter::MemoizedVideoConverter(const std::string& user, const std::string& password,
                                               std::chrono::milliseconds lifetime,
                                               const std::string& base_url, HttpLimits limits,
                                               std::function<Clock::time_point()> now)
    : VideoConverter(user, password, base_url, limits),
      m_memo([this](const ConversionParameters& parameters) { return VideoConverter::get(parameters); },
             lifetime, std::move(now)) {}

std::string MemoizedVideoConverter::get(const ConversionParameters& parameters) {
    return m_memo(parameters);
}

} // namespace api::video
