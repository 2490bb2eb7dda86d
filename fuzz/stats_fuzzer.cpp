// stats.json as the program reads it at start; what it writes reads back to the same text.

#include "config/stats_config_version.h"
#include "config_documents.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto stats = fuzz::read_document<StatsConfigVersion<1>>(std::string(fuzz::text_of(data, size)));
    if (!stats) {
        return 0;
    }
    const auto written = fuzz::write_document(*stats);
    const auto again = fuzz::read_document<StatsConfigVersion<1>>(written);
    fuzz::require(again && fuzz::write_document(*again) == written, "statistics read back as written");
    return 0;
}
