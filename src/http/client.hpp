// A small blocking HTTP client on libcurl, for every part of the program
// that fetches something: image downloads, the extension installer, the
// updater.
//
// Common to every request:
// - only http and https addresses are fetched, also after a redirect;
// - redirects are followed (at most `Request::max_redirects`);
// - https certificates and host names are checked against the system's
//   trusted roots; there is no switch to turn that off;
// - `Request::timeout` bounds the whole request, connection included, and
//   `Request::connect_timeout` the connection alone, and
//   `Request::low_speed_time`, when set, ends a transfer that has become
//   slower than `Request::low_speed_bytes` a second for that long;
// - proxies come from the usual environment variables (libcurl's defaults);
// - a compressed answer (Content-Encoding) is decoded.
// Each call blocks the calling thread until the request has ended: run it on
// a thread that may wait (see link/blocking_job.hpp), never on the GUI
// thread or an asio pool thread that serves other work. Calls on different
// threads run side by side; nothing is shared between them.
#pragma once

#include "http/head.hpp"
#include "http/temp_file.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vellara::http {

struct Request {
    std::string url;
    // Extra request headers, e.g. {"Accept", "application/json"}.
    Headers headers;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Zero: no speed limit. Counted in whole seconds, rounded up.
    std::chrono::milliseconds low_speed_time{0};
    long low_speed_bytes = 1024;
    long max_redirects = 10;
};

enum class ErrorKind {
    address,    // the address is not an absolute http or https address
    timed_out,  // `Request::timeout` or `connect_timeout` ran out, or the transfer stalled
    transport,  // the request failed: connection, TLS, protocol, redirect limit
    refused,    // the head check refused the answer (e.g. a status outside 2xx)
    file,       // the body could not be written to disk
    body_limit  // the body was larger than `FetchOptions::max_body` or `DownloadOptions::max_body`
};

struct Error {
    ErrorKind kind = ErrorKind::transport;
    std::string text;  // libcurl's description, the head check's text or the system's error text
};

template <class T>
using Result = std::expected<T, Error>;

// Looks at the head of the final answer (after redirects) before any byte
// of its body is kept. An error text refuses the answer: the transfer stops
// and the call fails with `ErrorKind::refused` and that text.
using HeadCheck = std::function<std::expected<void, std::string>(const Head& head)>;

// Accepts a status from 200 to 299; refuses any other with the text
// "<status> <reason>", e.g. "404 Not Found" (see `status_text`).
HeadCheck accept_success();

struct FetchOptions {
    HeadCheck check = accept_success();
    // Bodies larger than this fail with `ErrorKind::body_limit`.
    std::size_t max_body = std::size_t{16} * 1024 * 1024;
};

// Fetches the address and keeps the body in memory.
Result<Response> fetch(const Request& request, const FetchOptions& options = {});

// A complete body in its temporary file, with the head it came with. Publish
// the file under its final name; dropped unpublished, it is removed.
struct DownloadedFile {
    Head head;
    TempFile file;
};

// Looks at the first bytes of an accepted body before any of it is kept.
// An error text refuses the answer as a head check does.
using BodyStartCheck = std::function<std::expected<void, std::string>(std::string_view start)>;

struct DownloadOptions {
    HeadCheck check = accept_success();
    // Create the folder, with its missing parents, once the body is to be
    // written (so a refused answer creates nothing).
    bool create_folder = false;
    // Bodies larger than this fail with `ErrorKind::body_limit`: at once
    // when the head announces such a length, else when the excess arrives.
    // Zero: no limit.
    std::uintmax_t max_body = 0;
    // Given the first `start_length` bytes of the body (the whole body when
    // it is shorter) before the temporary file or the folder is created.
    BodyStartCheck check_start;
    std::size_t start_length = 0;
};

// Streams the body into a temporary file in `folder` (created as
// ".download-<random>.part" only once the head and the body's start have
// been accepted) and gives
// the complete file, to be published under its final name. On any failure
// the temporary file is removed: nothing partial is ever left behind.
Result<DownloadedFile> download_to_folder(const Request& request, const std::filesystem::path& folder,
                                          const DownloadOptions& options = {});

// Streams the body into `target`: into a temporary file beside it first,
// renamed to `target` (replacing a file of that name) only when complete.
Result<Head> download_to_file(const Request& request, const std::filesystem::path& target,
                              const DownloadOptions& options = {});

}  // namespace vellara::http
