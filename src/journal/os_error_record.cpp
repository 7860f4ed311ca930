/*
 * Turns an errno value into a one-line text made of the number, a kind name from a fixed table and
 * the system's own message.
 */
#include "journal/os_error_record.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace vellara::journal {

// EAGAIN also covers EWOULDBLOCK, which has the same value on Linux; a case for each would be a
// duplicate label and not compile. The returned views point at string literals, so they stay valid
// for the whole run.
std::string_view error_kind_name(int code) {
    switch (code) {
        case ENOENT:
            return "NotFound";
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case EEXIST:
            return "AlreadyExists";
        case ENOTDIR:
            return "NotADirectory";
        case EISDIR:
            return "IsADirectory";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case EROFS:
            return "ReadOnlyFilesystem";
        case ENOSPC:
            return "StorageFull";
        case EDQUOT:
            return "FilesystemQuotaExceeded";
        case EFBIG:
            return "FileTooLarge";
        case EBUSY:
            return "ResourceBusy";
        case ETXTBSY:
            return "ExecutableFileBusy";
        case EXDEV:
            return "CrossesDevices";
        case ELOOP:
            return "FilesystemLoop";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case EINVAL:
            return "InvalidInput";
        case EINTR:
            return "Interrupted";
        case ENOMEM:
            return "OutOfMemory";
        case EAGAIN:
            return "WouldBlock";
        default:
            return "Uncategorized";
    }
}

std::string os_error_record(int code) {
    // strerror_r (GNU form) may return a static text instead of filling the buffer.
    std::array<char, 256> buffer{};
    // Use the returned pointer, not `buffer`, which may still be empty. As the pointer may also
    // lead into `buffer`, the text is copied into the result before this function returns.
    const char* message = strerror_r(code, buffer.data(), buffer.size());
    return "Os { code: " + std::to_string(code) + ", kind: " + std::string(error_kind_name(code)) + ", message: \"" +
           message + "\" }";
}

}  // namespace vellara::journal
