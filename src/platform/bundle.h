#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The program's own bundle (where its resources and private frameworks are) and the bundles of other
// installed applications. Any thread.
namespace platform::bundle {

// The main bundle's resources folder: the one set last, else "../Resources" beside the executable when
// that folder exists (an installed program), else the build tree's bundle folder.
std::filesystem::path resources_path();
// The main bundle's private frameworks folder, found the same way ("../Frameworks").
std::filesystem::path private_frameworks_path();

// Point the main bundle elsewhere (tests); an empty path restores the default.
void set_resources_path(std::filesystem::path path);
void set_private_frameworks_path(std::filesystem::path path);

// The path of the resource "<name>.<type>" (just "<name>" when the type is empty) in the resources
// folder, when something exists there.
std::optional<std::filesystem::path> path_for_resource(std::string_view name, std::string_view type);

// Other applications' bundles, by bundle identifier. This stand-in knows the applications that tests or
// demos register; none by default.
void register_application(std::string bundle_identifier, std::string executable_name);
void unregister_application(std::string_view bundle_identifier);
// The executable name that the bundle's information gives, when a bundle with that identifier is known.
std::optional<std::string> executable_name(std::string_view bundle_identifier);

} // namespace platform::bundle
