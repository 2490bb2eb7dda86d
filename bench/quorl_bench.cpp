// The content proxy's two costs: turning a large player cover into the small PNG that is published,
// and streaming content through the websocket when the proxy asks for it.

#include <chrono>
#include <memory>
#include <string>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "api/quorl_media_amender.h"
#include "quorl/client.h"
#include "support/quorl/quorl_test_server.h"

namespace {

using namespace std::chrono_literals;
using test::quorl::QuorlTestServer;

// A 3000 x 3000 photo-like JPEG: gradients and shapes, so that it neither compresses to nothing nor
// decodes unusually fast.
std::shared_ptr<const MediaCoverImage> large_jpeg() {
    QImage image(3000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Red rises with x, green with y, and blue takes the low 8 bits of x ^ y. At x = 1500,
            // y = 0, red is 1500 * 255 / 3000 = 127.
            line[x] = qRgb(x * 255 / 3000, y * 255 / 3000, (x ^ y) & 0xff);
        }
    }
    QPainter painter(&image);
    painter.setBrush(Qt::darkRed);
    // A solid 1800-pixel circle centred in the image.
    painter.drawEllipse(600, 600, 1800, 1800);
    // Drawing is ended before the image is saved, so the circle is in the saved data.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    // The JPEG bytes are copied into the cover image's own vector.
    return std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                             "image/jpeg");
}

struct ReadyClient {
    explicit ReadyClient(test::quorl::Greeting greeting = {}) {
        // The greeting is set before the client exists, so the client receives it on connect.
        server.greeting(std::move(greeting));
        client = std::make_shared<quorl::Client>(server.address(), test::quorl::client_options(server));
        client->start();
        // Waits at most 5 seconds, and the result is not checked.
        client->wait_until_ready(5000ms);
    }

    QuorlTestServer server;
    std::shared_ptr<quorl::Client> client;
};

void BM_CoverConversion(benchmark::State& state) {
    const auto cover = large_jpeg();
    // This client is never started. Only the amender's crop and dimension transforms are used
    // here.
    const auto client = std::make_shared<quorl::Client>("wss://127.0.0.1:9/v0", quorl::ClientOptions{});
    const api::QuorlMediaAmender amender(client, api::program_cover_options());
    MediaCoverImage::ConversionOptions options("image/png");
    options.quality = 80;
    options.compression = 100;
    options.optimized_write = true;
    // Crop and resize defer to the amender, so the conversion produces the geometry the amender
    // would ask for.
    options.crop = [&](const MediaCoverImage& image, std::uint64_t& x, std::uint64_t& y, std::uint64_t& w,
                       std::uint64_t& h) { amender.transform_crop(image, x, y, w, h); };
    options.resize = [&](std::uint64_t& w, std::uint64_t& h) { amender.transform_dimensions(w, h); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(cover->convert(options));
    }
    // Records the size of the JPEG input next to the timings.
    state.counters["input_bytes"] = static_cast<double>(cover->data.size());
}
BENCHMARK(BM_CoverConversion)->Unit(benchmark::kMillisecond);

// What the image proxy amender does per new cover: convert, then register with a ready client.
void BM_CoverConversionAndRegistration(benchmark::State& state) {
    ReadyClient ready;
    api::QuorlMediaAmender amender(ready.client, api::program_cover_options());
    // The same wrapped cover is reused in every iteration.
    const auto cover = std::make_shared<LazyMediaCoverImage>(large_jpeg());
    for (auto _ : state) {
        const auto result = amender.get(cover, 0ms);
        // The unregistration is left out of the timing, and it removes each iteration's
        // registration before the next one.
        state.PauseTiming();
        ready.client->unregister_content(result.handle());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CoverConversionAndRegistration)->Unit(benchmark::kMillisecond);

// Content streamed to the test server on request, header and chunks to the server's last byte.
void BM_Serving(benchmark::State& state) {
    test::quorl::Greeting greeting;
    // The second argument sets the chunk size, so 1 MiB in 64 KiB chunks is sent as 16 chunks.
    greeting.chunk_size = static_cast<std::uint64_t>(state.range(1));
    ReadyClient ready(greeting);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    const auto source = std::make_shared<quorl::BufferContentSource>(
        std::vector<char>(bytes.begin(), bytes.end()), "image/png");
    quorl::ContentInfo info;
    info.path = "bench";
    // Registered once, then served in every iteration.
    const auto handle = ready.client->register_content(source, info, 5000ms);
    for (auto _ : state) {
        const auto id = ready.server.request("bench");
        const auto response = ready.server.wait_finished(id);
        if (!response || !response->complete()) {
            state.SkipWithError("the content did not arrive");
            break;
        }
        // Answers the request only after the full response has arrived.
        ready.server.success(id);
    }
    // Counts bytes as iterations times the content size, so the figure covers content bytes and
    // leaves out headers.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Serving)
    ->Args({32 * 1024, 16 * 1024})
    ->Args({1024 * 1024, 64 * 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Created before any benchmark runs, and it lives until `main` returns, around all the Qt code
    // the benchmarks use.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
