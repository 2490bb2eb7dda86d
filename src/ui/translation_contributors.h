#pragma once

#include <optional>
#include <string>
#include <vector>

namespace translations {

// One person credited for translating the user interface.
struct Contributor {
    std::string name;
    std::optional<std::string> user_name; // on the code host
    std::string second_user_name;         // shown nowhere
    bool show_profile_link = false;
    std::vector<std::string> languages; // UI language codes such as "de", "pt-PT"
};

// The credits table, built once (thread-safe) and kept until exit. The first row is the maker.
const std::vector<Contributor>& contributors();

// Grouped by first letter regardless of case; within a group byte-wise, so upper case first.
bool credit_order(const Contributor& a, const Contributor& b);

} // namespace translations
