/*
 * Decodes, reshapes and re-encodes cover pictures with Qt, finds the opaque centre square of a
 * picture, and holds a cover that is loaded on first use. convert() checks both content types and
 * decodes. It then lets the caller's crop and resize callbacks adjust the rectangle and size, and
 * encodes into an in-memory buffer. The lazy holder keeps its loader after loading, so
 * content_id() stays available. Its equality reads loaded pictures without the lock, because
 * m_image is written before m_loaded is set.
 */
#include "media/media_cover_image.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include "util/exception.h"

namespace {

// The largest 32-bit int; every extent handed to Qt is clamped to it.
constexpr std::uint64_t max_qt_extent = 2147483647;

// The Qt image format name of a MIME type, empty when no writer knows it.
QByteArray format_of(const std::string& mime_type) {
    const auto formats = QImageWriter::imageFormatsForMimeType(QByteArray::fromStdString(mime_type));
    return formats.isEmpty() ? QByteArray() : formats.first();
}

QImage decode(const std::vector<std::uint8_t>& data, const QByteArray& format) {
    // fromRawData wraps the vector without copying, so the vector must outlive the decode; an
    // empty format lets Qt detect the format from the bytes.
    const auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size()));
    return QImage::fromData(bytes, format.isEmpty() ? nullptr : format.constData());
}

int to_extent(std::uint64_t value) {
    return static_cast<int>(std::min(value, max_qt_extent));
}

} // namespace

MediaCoverImage::MediaCoverImage(std::vector<std::uint8_t> data_, std::optional<std::string> content_type_)
    : data(std::move(data_)),
      content_type(std::move(content_type_)) {}

std::shared_ptr<MediaCoverImage> MediaCoverImage::convert(const ConversionOptions& options,
                                                          bool ignore_input_type) const {
    // The output type is checked before the input type, so when both are unknown the output error
    // is the one thrown.
    if (options.content_type.empty()) {
        throw util::exception("the conversion content type cannot be empty");
    }
    const auto output_format = format_of(options.content_type);
    if (output_format.isEmpty()) {
        throw util::exception("Unrecognized output image content type: " + options.content_type);
    }
    QByteArray input_format;
    // A declared but unknown input type throws instead of falling back to detection;
    // ignore_input_type makes Qt detect the format from the bytes.
    if (!ignore_input_type && content_type.has_value()) {
        input_format = format_of(*content_type);
        if (input_format.isEmpty()) {
            throw util::exception("Unrecognized input image content type: " + *content_type);
        }
    }

    QImage image = decode(data, input_format);
    if (image.isNull()) {
        if (!input_format.isEmpty()) {
            throw util::exception("Failed to load image data with content type " +
                                  input_format.toStdString());
        }
        throw util::exception("Failed to load image data with unknown content type");
    }

    // The rectangle starts as the whole picture, so without a crop callback copy() keeps the
    // picture unchanged.
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = static_cast<std::uint64_t>(std::max(image.width(), 0));
    std::uint64_t height = static_cast<std::uint64_t>(std::max(image.height(), 0));
    if (options.crop) {
        options.crop(*this, x, y, width, height);
    }
    image = image.copy(to_extent(x), to_extent(y), to_extent(width), to_extent(height));

    const auto cropped_width = static_cast<std::uint64_t>(std::max(image.width(), 0));
    const auto cropped_height = static_cast<std::uint64_t>(std::max(image.height(), 0));
    std::uint64_t target_width = cropped_width;
    std::uint64_t target_height = cropped_height;
    // A 800x600 crop that resize turns into 400x400 is scaled to 400x300, since the picture must
    // fit inside the target and keep its aspect ratio; an unchanged size skips scaling entirely.
    if (options.resize) {
        options.resize(target_width, target_height);
    }
    target_width = std::min(target_width, max_qt_extent);
    target_height = std::min(target_height, max_qt_extent);
    if (target_width != cropped_width || target_height != cropped_height) {
        image = image.scaled(to_extent(target_width), to_extent(target_height), Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }

    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, output_format);
    writer.setOptimizedWrite(options.optimized_write);
    if (options.quality.has_value()) {
        writer.setQuality(*options.quality);
    }
    if (options.compression.has_value()) {
        writer.setCompression(*options.compression);
    }
    // A failed write leaves the bytes written so far; the caller sees an empty or partial picture.
    writer.write(image);
    buffer.close();

    return std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>(encoded.begin(), encoded.end()),
                                             options.content_type);
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>
MediaCoverImage::determine_largest_opaque_center_square() const {
    // An unknown content type only yields an empty hint and so auto-detection, rather than the
    // exception convert() throws.
    const QByteArray hint = content_type.has_value() ? format_of(*content_type) : QByteArray();
    QImage image = decode(data, hint);
    if (!image.isNull()) {
        // ARGB32 makes each scan line an array of QRgb, which the opaque lambda reads directly.
        image = image.convertToFormat(QImage::Format_ARGB32);
    }

    const std::uint64_t w = static_cast<std::uint64_t>(std::max(image.width(), 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(image.height(), 0));
    // The square is centred along the longer side: a 300x200 picture gives side 200 at x0 50, y0
    // 0.
    const std::uint64_t side = std::min(w, h);
    const std::uint64_t x0 = (w - side) / 2;
    const std::uint64_t y0 = (h - side) / 2;
    // A pixel is opaque with any non-zero alpha; with side 200 a line needs 101 opaque pixels to
    // count as opaque, and counting stops there.
    const float threshold = static_cast<float>(side) * 0.5f;

    const auto opaque = [&](std::uint64_t x, std::uint64_t y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
        return qAlpha(line[x]) != 0;
    };

    // Indexed relative to the square; a line is opaque once more than half of its pixels are.
    std::vector<bool> column_transparent(side, true);
    std::vector<bool> row_transparent(side, true);
    std::uint64_t transparent_columns = 0;
    std::uint64_t transparent_rows = 0;
    for (std::uint64_t c = 0; c < side; ++c) {
        std::uint64_t count = 0;
        for (std::uint64_t r = 0; r < side; ++r) {
            if (opaque(x0 + c, y0 + r) && static_cast<float>(++count) > threshold) {
                column_transparent[c] = false;
                break;
            }
        }
        transparent_columns += column_transparent[c] ? 1 : 0;
    }
    for (std::uint64_t r = 0; r < side; ++r) {
        std::uint64_t count = 0;
        for (std::uint64_t c = 0; c < side; ++c) {
            if (opaque(x0 + c, y0 + r) && static_cast<float>(++count) > threshold) {
                row_transparent[r] = false;
                break;
            }
        }
        transparent_rows += row_transparent[r] ? 1 : 0;
    }

    // An undecodable picture has side 0, so it ends here and throws as fully transparent.
    if (transparent_columns == side || transparent_rows == side) {
        throw std::runtime_error("cannot find an opaque center square in a fully transparent image");
    }
    if (transparent_columns == 0 && transparent_rows == 0) {
        return {x0, y0, side};
    }

    // The square starts at the first opaque column; only its starting row is searched.
    const auto first_column = std::find(column_transparent.begin(), column_transparent.end(), false);
    if (first_column == column_transparent.end()) {
        throw std::runtime_error("could not find a square in a non-transparent region");
    }
    const auto i = static_cast<std::uint64_t>(first_column - column_transparent.begin());

    std::uint64_t best_row = 0;
    std::uint64_t best_run = 0;
    // For each opaque row j, the run grows diagonally while column i+k and row j+k are both
    // opaque, and the first longest run wins. With side 4, columns T,F,F,F and rows F,F,F,T, i is
    // 1. Row 0 gives a run of 3 and row 1 gives 2, so the result is (x0+1, y0, 3).
    for (std::uint64_t j = 0; j < side; ++j) {
        if (row_transparent[j]) {
            continue;
        }
        std::uint64_t k = 0;
        while (i + k < side && j + k < side && !column_transparent[i + k] && !row_transparent[j + k]) {
            ++k;
        }
        if (k > best_run) {
            best_run = k;
            best_row = j;
        }
    }
    if (best_run == 0) {
        throw std::runtime_error("could not determine an opaque center square");
    }
    return {x0 + i, y0 + best_row, best_run};
}

LazyMediaCoverImage::LazyMediaCoverImage(std::shared_ptr<const MediaCoverImage> image) {
    if (!image) {
        throw std::invalid_argument("the cover cannot be null");
    }
    m_image = std::move(image);
    m_loaded.store(true);
}

LazyMediaCoverImage::LazyMediaCoverImage(std::shared_ptr<MediaCoverLoader> loader)
    : m_loader(std::move(loader)) {
    if (!m_loader) {
        throw std::invalid_argument("the loader cannot be null");
    }
}

std::shared_ptr<const MediaCoverImage> LazyMediaCoverImage::get() {
    // The lock is held across the load, so concurrent callers wait for one load instead of
    // starting their own.
    std::lock_guard lock(m_mutex);
    if (m_loaded.load()) {
        return m_image;
    }
    if (!m_loader) {
        throw std::runtime_error("no cover or loader");
    }
    auto image = m_loader->load();
    if (!image) {
        throw std::runtime_error("the loader returned null");
    }
    m_image = std::move(image);
    m_loaded.store(true);
    return m_image;
}

std::optional<std::string> LazyMediaCoverImage::content_id() const {
    if (m_loader) {
        return m_loader->id();
    }
    return std::nullopt;
}

bool operator==(const LazyMediaCoverImage& a, const LazyMediaCoverImage& b) {
    // A loaded holder never changes again, so its picture may be read without the lock.
    if (a.m_loaded.load() && b.m_loaded.load()) {
        // A loaded holder always has a non-null picture, because the constructor and get() both
        // reject null, so this comparison decides whenever both sides are loaded.
        if (a.m_image == b.m_image) {
            return true;
        }
        if (a.m_image && b.m_image) {
            return *a.m_image == *b.m_image;
        }
    }
    // Reached only when a side is unloaded, and such a side always has a loader; a holder built
    // from a picture has no id, so it never equals one that is still waiting to load.
    return a.content_id() == b.content_id();
}
