#pragma once

#include <string>
#include <vector>

namespace translations {

// The codes of the interface languages the program ships, English first ("en", "de", ... "zh-CN").
// Built on first use; any thread.
const std::vector<std::string>& languages();

} // namespace translations
