#pragma once

#include <cstdint>

#include "media/media.h"

namespace definitions::helpers {

// The formats of the video cover converter, numbered as its conversion service numbers them.
enum class VideoInputFormat : std::int32_t { None = 0, Mp4 = 1, M3u8 = 2 };
enum class VideoOutputFormat : std::int32_t { None = 0, Gif = 1 };

// The converter's input format for an animated cover: MP4 and HLS playlists, None for the rest.
VideoInputFormat video_cover_input_format(MediaCoverFormat format) noexcept;
// The converter's output format that yields covers of `format`: only GIF, None for the rest.
VideoOutputFormat video_cover_output_format(MediaCoverFormat format) noexcept;

} // namespace definitions::helpers
