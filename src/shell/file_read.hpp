// Reading a file the pages ask for (pictures exported by the editor, chosen
// in a dialog or saved as results). The path comes from a page, so only a
// regular file of bounded size is read: a device such as /dev/zero or a FIFO
// would otherwise fill memory or hold a worker for ever.
#pragma once

#include "shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellara::shell {

// Larger than any picture the pages read.
inline constexpr std::size_t binary_file_limit = std::size_t{64} * 1024 * 1024;

// The file's bytes. Errors: "cannot read <path>: " followed by the system's
// error text, "not a regular file", or "larger than <n> MB".
Result<std::string> read_binary_file(const std::string& path, std::size_t limit = binary_file_limit);

// Bytes in pages of their own (an anonymous mapping), given back to the
// system the moment they are let go: a large picture read for a page leaves
// no grown heap behind in the program. Move-only.
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(void* data, std::size_t size, std::size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes();

    [[nodiscard]] const char* data() const { return static_cast<const char*>(data_); }
    [[nodiscard]] std::size_t size() const { return size_; }
    // Keeps only the first `size` bytes (a file that shrank while it was read).
    void shorten(std::size_t size) { size_ = size < size_ ? size : size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// read_binary_file into a mapping of its own, with the same checks, limit
// and error texts. A file that grows while it is read is read up to the size
// it had when it was opened.
Result<MappedBytes> read_file_mapped(const std::string& path, std::size_t limit = binary_file_limit);

// The size in bytes of a regular file, read without reading the file, so a
// page can refuse a file too large for it at once. Errors as above:
// "cannot read <path>: " followed by the system's error text or "not a
// regular file".
Result<std::uint64_t> regular_file_size(const std::string& path);

}  // namespace vellara::shell
