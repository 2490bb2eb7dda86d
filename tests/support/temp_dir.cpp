/*
 * Creates a uniquely named directory under the system temporary directory for one test, writes and
 * reads files in it, and removes it with all its contents on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test {

TempDir::TempDir() {
    // Short, so that unix socket paths inside it stay within their length limit.
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the path it created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // Errors are caught in the error_code, so destruction never throws.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& name, const std::string& content) const {
    const auto file = m_path / name;
    std::filesystem::create_directories(file.parent_path());
    // Truncates any existing file; parent directories named in the file's path were created just
    // before.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace test
