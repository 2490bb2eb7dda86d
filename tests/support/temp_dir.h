#pragma once

#include <filesystem>
#include <string>

namespace test {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

    // Writes `content` to `name` inside the folder (creating subfolders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& name, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

std::string read_file(const std::filesystem::path& path);

} // namespace test
