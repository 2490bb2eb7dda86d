/*
 * Checks QuorlMediaAmender, which validates its cover options, works out a square crop and a
 * capped output size, and publishes converted covers through a quorl::Client. Qt helpers draw test
 * pictures: banded for a plain centre crop and framed for an opaque square inside transparency.
 * encode turns these into MediaCoverImage bytes, and crop_of runs transform_crop starting from the
 * full image rectangle. The served tests start a QuorlTestServer and a ready client in SetUp, call
 * get, then fetch the published URL over HTTP and check the decoded PNG.
 */
#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gmock/gmock.h>

#include "api/quorl_media_amender.h"
#include "media/media_source.h"
#include "support/quorl/quorl_test_server.h"

namespace {

using namespace std::chrono_literals;
using api::QuorlMediaAmender;
using test::quorl::QuorlTestServer;

// Qt saves the image into an in-memory buffer. `type` is stored as given, so a test can label PNG
// bytes as image/jpeg on purpose.
std::shared_ptr<const MediaCoverImage> encode(const QImage& image, const char* format,
                                              const std::string& type) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), type);
}

// Three vertical bands: red, blue (the middle two thirds of a 600 wide picture), green.
QImage banded(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    // For a width of 600, width / 6 is 100, so red covers x 0–99 and green x 500–599, leaving a
    // 400-wide blue centre that a 400×400 centre crop keeps exactly.
    painter.fillRect(0, 0, width / 6, height, Qt::red);
    painter.fillRect(width - width / 6, 0, width / 6, height, Qt::green);
    return image;
}

// A square picture, transparent except for an opaque centred square of `opaque` pixels.
QImage framed(int side, int opaque) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Integer halving centres the square; for a side of 400 and 300 opaque pixels it starts at 50,
    // the offset the wide_frame check expects.
    painter.fillRect((side - opaque) / 2, (side - opaque) / 2, opaque, opaque, Qt::blue);
    return image;
}

struct Crop {
    std::uint64_t x = 0, y = 0, width = 0, height = 0;
};

Crop crop_of(const QuorlMediaAmender& amender, const QImage& image) {
    const auto cover = encode(image, "PNG", "image/png");
    // Starts from the whole image; transform_crop narrows the rectangle through the fields passed
    // to it.
    Crop crop{0, 0, static_cast<std::uint64_t>(image.width()), static_cast<std::uint64_t>(image.height())};
    amender.transform_crop(*cover, crop.x, crop.y, crop.width, crop.height);
    return crop;
}

// Fixed title, artist and album; the served test expects the album "Album" to come back on the
// cover URL.
Media media_with(std::shared_ptr<LazyMediaCoverImage> cover) {
    Media media(media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "io.mpv")),
                MediaMetadata("Title", "Artist", "Album"), true, 0);
    media.cover_image = std::move(cover);
    return media;
}

TEST(QuorlMediaAmenderOptions, AreChecked) {
    // The client is never started here; these tests only construct the amender and call its
    // transform methods.
    const auto client = std::make_shared<quorl::Client>("wss://127.0.0.1:9/v0", quorl::ClientOptions{});
    const std::vector<std::pair<std::function<void(QuorlMediaAmender::Options&)>, const char*>> cases = {
        {[](auto& o) { o.target_content_type.clear(); }, "the target content type cannot be empty"},
        {[](auto& o) { o.preferred_album_cover_size = 0; },
         "the preferred album cover size must be larger than zero"},
        {[](auto& o) { o.center_crop = false; }, "cannot center crop transparency without center-cropping"},
    };
    for (const auto& [change, message] : cases) {
        // Each case breaks a single field of the program's options, so the expected message names
        // that one rule.
        auto options = api::program_cover_options();
        change(options);
        try {
            QuorlMediaAmender amender(client, options);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Unchanged options must construct, so each failure above comes from the one changed field.
    EXPECT_NO_THROW(QuorlMediaAmender(client, api::program_cover_options()));
}

TEST(QuorlMediaAmenderCrop, CutsTheCentreOrTheOpaqueSquare) {
    const auto client = std::make_shared<quorl::Client>("wss://127.0.0.1:9/v0", quorl::ClientOptions{});
    const QuorlMediaAmender amender(client, api::program_cover_options());
    // For 600×400 the shorter side of 400 sets the square, offset by (600 − 400) / 2 = 100 along
    // x.
    const auto wide = crop_of(amender, banded(600, 400));
    EXPECT_EQ(std::tie(wide.x, wide.y, wide.width, wide.height), std::make_tuple(100u, 0u, 400u, 400u));
    // For 300×500 the offset is (500 − 300) / 2 = 100 along y.
    const auto tall = crop_of(amender, banded(300, 500));
    EXPECT_EQ(std::tie(tall.x, tall.y, tall.width, tall.height), std::make_tuple(0u, 100u, 300u, 300u));

    // 300 of the 400 pixels are opaque, more than half, so the crop follows the opaque square at
    // 50,50.
    const auto wide_frame = crop_of(amender, framed(400, 300));
    EXPECT_EQ(std::tie(wide_frame.x, wide_frame.y, wide_frame.width, wide_frame.height),
              std::make_tuple(50u, 50u, 300u, 300u));
    // Less than half of the side is opaque: the plain centre crop (the whole square).
    const auto small_frame = crop_of(amender, framed(400, 150));
    EXPECT_EQ(std::tie(small_frame.x, small_frame.y, small_frame.width, small_frame.height),
              std::make_tuple(0u, 0u, 400u, 400u));
    // A fully transparent picture also falls back to the whole square.
    const auto clear = crop_of(amender, framed(200, 0));
    EXPECT_EQ(std::tie(clear.width, clear.height), std::make_tuple(200u, 200u));

    std::uint64_t width = 400, height = 250;
    // With centre cropping on, 400×250 becomes a 100×100 square.
    amender.transform_dimensions(width, height);
    EXPECT_EQ(std::tie(width, height), std::make_tuple(100u, 100u));

    auto uncropped = api::program_cover_options();
    // Both flags are cleared together, since the options test shows that transparency cropping
    // without centre cropping is refused.
    uncropped.center_crop = uncropped.center_crop_transparency = false;
    const QuorlMediaAmender plain(client, uncropped);
    width = 400;
    height = 250;
    plain.transform_dimensions(width, height);
    // Without cropping only the shorter side, 250, is brought down to 100 and the longer side
    // keeps 400, so the aspect ratio is not kept.
    EXPECT_EQ(std::tie(width, height), std::make_tuple(400u, 100u)) << "the shorter side is capped";
}

class QuorlMediaAmenderServing : public testing::Test {
protected:
    // Every test gets its own server and a client that must become ready within 5 s before any
    // amender runs.
    void SetUp() override {
        client = std::make_shared<quorl::Client>(server.address(), test::quorl::client_options(server));
        client->start();
        ASSERT_TRUE(client->wait_until_ready(5000ms));
    }

    QImage fetch_picture(const std::string& url) {
        httplib::Client http(server.public_base_url());
        // The published URL is absolute; removing the server's public base leaves the path that
        // httplib asks for.
        const auto result = http.Get(url.substr(server.public_base_url().size()));
        EXPECT_TRUE(result && result->status == 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
        return QImage::fromData(QByteArray::fromStdString(result ? result->body : std::string()), "PNG");
    }

    QuorlTestServer server;
    std::shared_ptr<quorl::Client> client;
};

TEST_F(QuorlMediaAmenderServing, PublishesASmallSquarePictureCutFromTheCentre) {
    QuorlMediaAmender amender(client, api::program_cover_options());
    Media media =
        media_with(std::make_shared<LazyMediaCoverImage>(encode(banded(600, 400), "JPEG", "image/jpeg")));
    // Set so the test can check that apply clears the guessed flag once a real URL is in place.
    media.cover_url_guessed = true;
    const auto result = amender.get(media, 1000ms);
    result.apply(media);
    ASSERT_TRUE(media.cover_url.has_value());
    EXPECT_EQ(media.cover_url->url, result.handle()->url());
    EXPECT_EQ(media.cover_url->album, "Album");
    EXPECT_EQ(media.cover_url->format, MediaCoverFormat::Unspecified);
    EXPECT_FALSE(media.cover_url_guessed);
    // The path ends in eight lower-case hex digits.
    EXPECT_THAT(result.handle()->url(), testing::MatchesRegex(".*/[0-9a-f]{8}"));

    const QImage picture = fetch_picture(result.handle()->url());
    ASSERT_EQ(picture.size(), QSize(100, 100));
    // The corners and the centre of the 100×100 output must all come from the blue band; red or
    // green there would mean the crop missed the centre.
    for (const QPoint point : {QPoint(1, 1), QPoint(98, 1), QPoint(50, 50), QPoint(98, 98)}) {
        EXPECT_GT(QColor(picture.pixel(point)).blue(), 200);
        EXPECT_LT(QColor(picture.pixel(point)).red(), 60) << "no red band left";
    }
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    // The first message the server received must carry a maximum cache duration of 300.
    EXPECT_EQ(received.front().content_header().max_cache_duration(), 300u);

    const auto second = amender.get(media, 1000ms);
    // Converting the same media twice publishes two different URLs.
    EXPECT_NE(second.handle()->url(), result.handle()->url()) << "every conversion gets a path of its own";
}

TEST_F(QuorlMediaAmenderServing, AWrongContentTypeConvertsOnTheSecondAttempt) {
    QuorlMediaAmender amender(client, api::program_cover_options());
    // The bytes are PNG but labelled image/jpeg; the amender must still produce a 100×100 picture
    // from them.
    const auto cover = encode(framed(300, 300), "PNG", "image/jpeg");
    const auto result = amender.get(std::make_shared<LazyMediaCoverImage>(cover), 1000ms);
    EXPECT_EQ(fetch_picture(result.handle()->url()).size(), QSize(100, 100));
}

TEST_F(QuorlMediaAmenderServing, FailuresSayWhatFailedAndRegisterNothing) {
    QuorlMediaAmender amender(client, api::program_cover_options());
    // A loader that always throws, so the message can be checked for both the content id and the
    // cause.
    struct Failing final : MediaCoverLoader {
        Failing() : MediaCoverLoader("cover-42") {}
        std::shared_ptr<const MediaCoverImage> load() override { throw std::runtime_error("file is gone"); }
    };
    const auto expect_failure = [&](const std::shared_ptr<LazyMediaCoverImage>& cover,
                                    const std::string& message) {
        try {
            amender.get(cover, 1000ms);
            ADD_FAILURE() << "no failure for " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    expect_failure(std::make_shared<LazyMediaCoverImage>(std::make_shared<Failing>()),
                   "Failed to lazy load image for proxy: content_id=cover-42: file is gone");
    // Three bytes cannot be decoded as PNG. Only the prefix with type and byte count is compared,
    // because the decoder's reason follows it.
    const auto garbage = std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{1, 2, 3}, "image/png");
    try {
        amender.get(std::make_shared<LazyMediaCoverImage>(garbage), 1000ms);
        ADD_FAILURE() << "garbage converted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(),
                    testing::StartsWith("Failed to convert image for proxy: type=image/png size=3: "));
    }
    // Neither failure left any content registered with the client.
    EXPECT_TRUE(client->content().empty());
}

TEST(QuorlMediaAmenderClient, ATimeoutOfZeroRegistersOnlyOnAReadyClient) {
    QuorlTestServer server;
    // The server sends no greeting, so the started client stays unconnected, as the second check
    // expects.
    server.greeting(test::quorl::Greeting{.send = false});
    const auto client =
        std::make_shared<quorl::Client>(server.address(), test::quorl::client_options(server));
    QuorlMediaAmender amender(client, api::program_cover_options());
    const auto cover = std::make_shared<LazyMediaCoverImage>(encode(banded(60, 40), "PNG", "image/png"));
    // With a zero timeout, get refuses a client that is not started, and after start() one that is
    // not connected.
    EXPECT_THROW(amender.get(cover, 0ms), quorl::ClientNotStartedException);
    client->start();
    EXPECT_THROW(amender.get(cover, 0ms), quorl::ClientNotConnectedException);
    EXPECT_TRUE(client->content().empty());
}

} // namespace
