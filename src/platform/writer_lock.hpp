// The lock that tells a work file or folder of the program that is being
// written from one whose writer is gone.
//
// What the program writes while it works (partial downloads, the extension's
// package, unpack and staging folders) is held by its writer under an
// exclusive flock on the entry itself, from the moment the entry exists until
// it is renamed to its final name or removed. The kernel drops the lock when
// the writer ends, however it ends (kill -9 too), so a sweep
// (platform/leftover_sweep.hpp) tells an abandoned entry from a live one by
// trying the lock without waiting. Unlike a process id in the name this
// needs no process table: ids are reused and other namespaces hide them,
// while a lock is seen by every process that opens the entry, in another
// instance of the program too.
#pragma once

#include "platform/unique_fd.hpp"

#include <sys/types.h>
#include <expected>
#include <filesystem>

namespace vellara::platform {

enum class Hold {
    held,   // the caller holds the entry until it closes `fd` (and every copy of it)
    swept,  // a sweep took the entry before the caller could: it removes it; make another
};

// Takes the writer's lock on the entry at `path`, which the caller has just
// created and opened as `fd`. A sweep that lists the folder at that moment
// can find the entry unlocked and take it first: then, or when `path` no
// longer names the opened entry, the answer is `swept`. A file system
// without flock gives `held`: no sweep can take the lock there either.
Hold hold_new_entry(int fd, const std::filesystem::path& path);

// Creates the folder `path` (`mode` less the umask) and holds it. Error:
// mkdir's errno (EEXIST: the name is taken), or EAGAIN when a sweep took the
// new folder first; either way try another name.
std::expected<UniqueFd, int> create_held_folder(const std::filesystem::path& path, mode_t mode = 0777);

// Holds the existing folder `path` (a link is not followed) without
// waiting. Error: the errno of opening it, or EWOULDBLOCK when someone else
// holds it.
std::expected<UniqueFd, int> hold_folder(const std::filesystem::path& path);

}  // namespace vellara::platform
