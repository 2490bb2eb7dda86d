/*
 * Maps a cover format onto the video converter's input and output format numbers, which stay None
 * for any format the converter cannot take or make.
 */
#include "definitions/helpers/video_cover_formats.h"

namespace definitions::helpers {

VideoInputFormat video_cover_input_format(MediaCoverFormat format) noexcept {
    switch (format) {
    case MediaCoverFormat::Mp4:
        return VideoInputFormat::Mp4;
    case MediaCoverFormat::M3u8:
        return VideoInputFormat::M3u8;
    default:
        return VideoInputFormat::None;
    }
}

VideoOutputFormat video_cover_output_format(MediaCoverFormat format) noexcept {
    return format == MediaCoverFormat::Gif ? VideoOutputFormat::Gif : VideoOutputFormat::None;
}

} // namespace definitions::helpers
