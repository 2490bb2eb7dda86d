/*
 * Tests MediaCoverImage's conversion between image formats with optional crop and resize
 * callbacks, its search for the largest opaque centred square, and LazyMediaCoverImage, which
 * wraps either a ready image or a loader. Pictures are drawn with Qt, turned into bytes with
 * encode and read back with decode to check sizes. error_of turns an expected exception into its
 * message, so each failure case is checked by its text. CountingLoader counts its load calls and
 * can fail a set number of times, which shows when the lazy image loads and that a successful load
 * happens once.
 */
#include <stdexcept>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "media/media_cover_image.h"
#include "util/exception.h"

namespace {

using std::nullopt;

// Writes the image into an in-memory buffer; a failed save is recorded as a test failure, and
// whatever bytes were written are returned anyway.
std::vector<std::uint8_t> encode(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return {bytes.begin(), bytes.end()};
}

// A `width` by `height` picture, transparent except for the rectangle given.
MediaCoverImage picture(int width, int height, QRect opaque, std::optional<std::string> type = "image/png") {
    // QRect's right and bottom are inclusive, hence the <= loops: QRect(10, 10, 80, 80) paints x
    // and y from 10 to 89. A default QRect() paints nothing, leaving the picture fully
    // transparent.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = opaque.top(); y <= opaque.bottom(); ++y) {
        for (int x = opaque.left(); x <= opaque.right(); ++x) {
            image.setPixelColor(x, y, QColor(200, 30, 30));
        }
    }
    return MediaCoverImage(encode(image), std::move(type));
}

MediaCoverImage opaque_picture(int width, int height) {
    return picture(width, height, QRect(0, 0, width, height));
}

QImage decode(const MediaCoverImage& image) {
    return QImage::fromData(QByteArray(reinterpret_cast<const char*>(image.data.data()),
                                       static_cast<qsizetype>(image.data.size())));
}

// Returns what() of an exception of type E, or "<no exception>" when none is thrown; exceptions of
// other types are not caught and fail the test.
template <typename E, typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

using Options = MediaCoverImage::ConversionOptions;
using Square = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

TEST(MediaCoverImageConvert, ReencodesCropsAndScales) {
    const auto source = opaque_picture(300, 200);

    const MediaCoverImage::ConversionOptions png("image/png");
    // Same type and no callbacks: the picture is re-encoded at its 300 by 200 size.
    const auto same = source.convert(png);
    EXPECT_EQ(same->content_type, "image/png");
    EXPECT_EQ(decode(*same).size(), QSize(300, 200));

    MediaCoverImage::ConversionOptions jpeg("image/jpeg");
    jpeg.quality = 80;
    const auto jpg = source.convert(jpeg);
    EXPECT_EQ(jpg->content_type, "image/jpeg");
    ASSERT_GE(jpg->data.size(), 2u);
    EXPECT_EQ(jpg->data[0], 0xFF); // JPEG start-of-image marker
    EXPECT_EQ(jpg->data[1], 0xD8);

    auto square = png;
    // crop receives the source image itself and its full size, then picks a 200 square starting at
    // x 50.
    square.crop = [&](const MediaCoverImage& self, auto& x, auto& y, auto& w, auto& h) {
        EXPECT_EQ(&self, &source);
        EXPECT_EQ(w, 300u);
        EXPECT_EQ(h, 200u);
        x = 50;
        y = 0;
        w = 200;
        h = 200;
    };
    // resize receives the cropped 200 by 200 size, not the original 300 by 200.
    square.resize = [](auto& w, auto& h) {
        EXPECT_EQ(w, 200u);
        EXPECT_EQ(h, 200u);
        w = 64;
        h = 64;
    };
    EXPECT_EQ(decode(*source.convert(square)).size(), QSize(64, 64));

    auto fit = png;
    fit.resize = [](auto& w, auto& h) { w = h = 64; };
    // 300 by 200 scaled to fit 64 by 64: the factor 64/300 gives a height of 200 * 64 / 300 =
    // 42.67, which becomes 42.
    EXPECT_EQ(decode(*source.convert(fit)).size(), QSize(64, 42)); // aspect ratio kept, fits inside

    auto unchanged = png;
    int resize_calls = 0;
    unchanged.resize = [&](auto&, auto&) { ++resize_calls; };
    EXPECT_EQ(decode(*source.convert(unchanged)).size(), QSize(300, 200));
    // resize is called once even when it leaves the size alone, and the size then stays 300 by
    // 200.
    EXPECT_EQ(resize_calls, 1);
}

TEST(MediaCoverImageConvert, Failures) {
    const auto png_bytes = opaque_picture(4, 4).data;
    // unknown_type holds valid PNG bytes and only its declared type is unknown, so converting with
    // the second argument true, which ignores that type, decodes it to 4 by 4.
    const MediaCoverImage unknown_type(png_bytes, "image/x-unknown");
    const MediaCoverImage garbage({1, 2, 3, 4}, "image/png");
    const MediaCoverImage untyped_garbage({1, 2, 3, 4}, nullopt);

    // The messages show the order of checks: an empty output type, an unknown output type, an
    // unknown input type, then a failed decode. A decode failure names the type it tried, while a
    // missing or ignored type gives the unknown content type message.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { unknown_type.convert(Options("")); }, "the conversion content type cannot be empty"},
        {[&] { unknown_type.convert(Options("text/plain")); },
         "Unrecognized output image content type: text/plain"},
        {[&] { unknown_type.convert(Options("image/png")); },
         "Unrecognized input image content type: image/x-unknown"},
        {[&] { garbage.convert(Options("image/png")); }, "Failed to load image data with content type png"},
        {[&] { untyped_garbage.convert(Options("image/png")); },
         "Failed to load image data with unknown content type"},
        {[&] { garbage.convert(Options("image/png"), true); },
         "Failed to load image data with unknown content type"},
    };
    for (const auto& [call, message] : cases) {
        EXPECT_EQ(error_of<util::exception>(call), message);
    }

    // Ignoring the input type lets the decoder recognise the bytes.
    EXPECT_EQ(decode(*unknown_type.convert(Options("image/png"), true)).size(), QSize(4, 4));
}

TEST(MediaCoverImageOpaqueSquare, FindsTheOpaqueCentre) {
    struct Case {
        const char* name;
        MediaCoverImage image;
        Square want;
    };
    // A Square is x, y and side, in pixels of the whole picture. For the opaque 300 by 200 picture
    // the side is 200 and x is (300 - 200) / 2 = 50; for 20 by 30 the side is 20 and y is 5.
    const Case cases[] = {
        {"opaque landscape", opaque_picture(300, 200), {50, 0, 200}},
        {"opaque portrait", opaque_picture(20, 30), {0, 5, 20}},
        {"10px border", picture(100, 100, QRect(10, 10, 80, 80)), {10, 10, 80}},
        // Coordinates are in the picture, not in the centre square.
        {"border in landscape", picture(140, 100, QRect(30, 10, 80, 80)), {30, 10, 80}},
        {"untyped", picture(100, 100, QRect(10, 10, 80, 80), nullopt), {10, 10, 80}},
        {"opaque bottom part", picture(10, 10, QRect(0, 3, 10, 7)), {0, 3, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.image.determine_largest_opaque_center_square(), c.want) << c.name;
    }
}

TEST(MediaCoverImageOpaqueSquare, HalfOpaqueLineCountsAsTransparent) {
    // 10 by 10; column 0 has exactly 5 opaque pixels, column 1 has 6, the rest are fully opaque.
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255));
    for (int y = 0; y < 5; ++y) {
        image.setPixelColor(0, y, Qt::transparent);
    }
    // Column 1 keeps 6 of its 10 pixels, one more than half, so only column 0 drops out; columns 1
    // to 9 give the side of 9.
    for (int y = 0; y < 4; ++y) {
        image.setPixelColor(1, y, Qt::transparent);
    }
    const MediaCoverImage cover(encode(image), "image/png");
    // Column 0 is transparent; every row keeps more than half of its pixels, so the square starts at
    // column 1 and runs to the right edge.
    EXPECT_EQ(cover.determine_largest_opaque_center_square(), (Square{1, 0, 9}));
}

TEST(MediaCoverImageOpaqueSquare, Failures) {
    // Every case throws the same message, even undecodable or empty data. In the last one each
    // column is exactly half opaque, so nothing counts as opaque.
    const MediaCoverImage cases[] = {
        picture(50, 40, QRect()),                                          // fully transparent
        MediaCoverImage({1, 2, 3}, "image/png"),                           // not decodable
        MediaCoverImage({}, nullopt), picture(10, 10, QRect(0, 0, 10, 5)), // exactly half of each column
    };
    for (const auto& image : cases) {
        EXPECT_EQ(error_of<std::runtime_error>([&] { image.determine_largest_opaque_center_square(); }),
                  "cannot find an opaque center square in a fully transparent image");
    }
}

// A loader that throws on its first `failures` calls and then returns the image it was given, null
// included.
class CountingLoader : public MediaCoverLoader {
public:
    CountingLoader(std::string id, std::shared_ptr<const MediaCoverImage> image, int failures = 0)
        : MediaCoverLoader(std::move(id)),
          m_image(std::move(image)),
          m_failures(failures) {}
    std::shared_ptr<const MediaCoverImage> load() override {
        ++calls;
        if (m_failures > 0) {
            --m_failures;
            throw std::runtime_error("load failed");
        }
        return m_image;
    }
    // Atomic because get is called from four threads at once.
    std::atomic<int> calls{0};

private:
    std::shared_ptr<const MediaCoverImage> m_image;
    int m_failures;
};

TEST(LazyMediaCoverImage, EqualityNeverLoads) {
    const auto png = std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{1, 2, 3}, "image/png");
    const auto png_copy = std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{1, 2, 3}, "image/png");
    const auto untyped = std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{1, 2, 3}, nullopt);

    EXPECT_TRUE(LazyMediaCoverImage(png) == LazyMediaCoverImage(png));
    // Ready images compare by bytes and content type, so an equal copy matches, but the same bytes
    // without a type do not.
    EXPECT_TRUE(LazyMediaCoverImage(png) == LazyMediaCoverImage(png_copy));
    EXPECT_FALSE(LazyMediaCoverImage(png) == LazyMediaCoverImage(untyped));

    auto loader_a = std::make_shared<CountingLoader>("a", png);
    auto loader_a2 = std::make_shared<CountingLoader>("a", untyped);
    auto loader_b = std::make_shared<CountingLoader>("b", png);
    // Loaders compare by content id alone, even when they would return different images; no load
    // is needed to decide.
    EXPECT_TRUE(LazyMediaCoverImage(loader_a) == LazyMediaCoverImage(loader_a2));
    EXPECT_FALSE(LazyMediaCoverImage(loader_a) == LazyMediaCoverImage(loader_b));
    // A loader's id against a ready image without one is never equal.
    EXPECT_FALSE(LazyMediaCoverImage(loader_a) == LazyMediaCoverImage(png)); // an id against none
    EXPECT_EQ(loader_a->calls + loader_a2->calls + loader_b->calls, 0);
}

TEST(LazyMediaCoverImage, LoadsOnceAndRetriesAfterFailure) {
    // A null ready image is refused at construction.
    EXPECT_EQ(error_of<std::invalid_argument>(
                  [] { LazyMediaCoverImage(std::shared_ptr<const MediaCoverImage>()); }),
              "the cover cannot be null");

    const auto image = std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{7}, "image/png");
    auto loader = std::make_shared<CountingLoader>("id", image, 1);
    LazyMediaCoverImage lazy(loader);
    EXPECT_EQ(lazy.content_id(), "id");
    // The failure reaches the caller and nothing is stored, so loaded stays false and the next get
    // tries again.
    EXPECT_EQ(error_of<std::runtime_error>([&] { lazy.get(); }), "load failed");
    EXPECT_FALSE(lazy.loaded());

    // Four concurrent calls to get all receive the same pointer, and the loader runs only once
    // more.
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<const MediaCoverImage>> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = lazy.get(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, image);
    }
    EXPECT_EQ(loader->calls, 2); // one failure, then exactly one successful load

    LazyMediaCoverImage null_result(std::make_shared<CountingLoader>("n", nullptr));
    // A loader that returns null makes get throw, and nothing counts as loaded.
    EXPECT_EQ(error_of<std::runtime_error>([&] { null_result.get(); }), "the loader returned null");
    EXPECT_FALSE(null_result.loaded());
}

} // namespace
