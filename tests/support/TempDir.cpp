/*
 * Scratch-file helpers for tests. TempDir makes a unique folder under the system temp folder with
 * mkdtemp and removes it with everything in it when destroyed. write, readFile and splitLines move
 * bytes and lines in and out of files. The destructor sends every error into an error_code, so
 * teardown never throws.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quorvid::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvid-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable copy of the pattern
    // that ends in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only folders behind; give write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const
{
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // trunc replaces an existing file, and binary writes the bytes unchanged.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops each newline. A last line without one is still kept, and a trailing newline
    // adds no empty line, so "a\nb\n" gives {"a", "b"}.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace quorvid::test
