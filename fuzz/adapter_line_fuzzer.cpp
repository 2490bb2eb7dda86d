// The now-playing adapter's standard output, as its pipe hands it over in chunks: split into lines,
// each parsed against the state that the lines before it left, as the adapter reader does.

#include <algorithm>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "definitions/origins/mediaremote/adapter_output.h"
#include "definitions/origins/mediaremote/adapter_reader.h"
#include "fuzz_support.h"

using definitions::origins::mediaremote::detail::AdapterData;
using definitions::origins::mediaremote::detail::LineReader;
using definitions::origins::mediaremote::detail::parse_adapter_output;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Small limits reach the dropping of long lines; the real one is far above any input.
    const auto limit = provider.ConsumeBool() ? LineReader::default_max_line_bytes
                                              : provider.ConsumeIntegralInRange<std::size_t>(1, 512);
    const auto chunk = provider.ConsumeIntegralInRange<std::size_t>(1, 4096);
    const auto output = provider.ConsumeRemainingBytes<std::uint8_t>();

    std::shared_ptr<AdapterData> last;
    LineReader reader(
        [&](std::string_view line) {
            if (auto parsed = parse_adapter_output(line, last)) {
                last = std::move(parsed);
            }
        },
        limit, [&] { last.reset(); });
    for (std::size_t offset = 0; offset < output.size(); offset += chunk) {
        const auto end =
            output.begin() + static_cast<std::ptrdiff_t>(std::min(offset + chunk, output.size()));
        reader.receive(std::vector<std::uint8_t>(output.begin() + static_cast<std::ptrdiff_t>(offset), end));
        fuzz::require(reader.buffer_capacity() <= std::max(limit, LineReader::retained_capacity),
                      "the line buffer stays within its limit");
    }
    reader.finish();
    return 0;
}
