/*
 * Runs one blocking libcurl request and streams its body into a sink, in memory or in a temporary
 * file. fetch and both download functions go through perform, which checks the address, sets up an
 * easy handle and gives the two callbacks a shared Transfer. on_header collects the head; on_body
 * has it judged at the first body bytes, which also opens the sink, and then writes to that sink.
 * A callback that stops the transfer leaves its reason in Transfer::failure, which perform reports
 * ahead of libcurl's own code. The sink's finish comes last, after a complete and accepted body.
 */
#include "http/client.hpp"

#include "http/address.hpp"
#include "http/curl_handles.hpp"
#include "platform/os_error.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vellara::http {
namespace {

// Receives the body of an accepted answer.
class BodySink {
public:
    BodySink() = default;
    // A Transfer holds the sink's address during the request, so a sink is neither copied nor
    // moved.
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;
    BodySink(BodySink&&) = delete;
    BodySink& operator=(BodySink&&) = delete;
    virtual ~BodySink() = default;
    // Called once the head has been accepted, before the first body byte
    // (also for an empty body).
    virtual std::expected<void, Error> open(const Head& head) = 0;
    // The bytes lie in libcurl's buffer and are valid only during the call; a sink that needs them
    // later must copy them.
    virtual std::expected<void, Error> write(std::string_view bytes) = 0;
    // Called once the whole body has arrived.
    virtual std::expected<void, Error> finish() { return {}; }
};

Error body_limit_error(std::uintmax_t limit) {
    return Error{ErrorKind::body_limit, "the answer is larger than " + std::to_string(limit) + " bytes"};
}

// The body's length as the head announces it; none when it does not, or
// when the body is encoded (its decoded length is not known beforehand).
std::optional<std::uintmax_t> announced_length(const Head& head) {
    if (head.header("Content-Encoding")) {
        return std::nullopt;
    }
    const auto text = head.header("Content-Length");
    if (!text) {
        return std::nullopt;
    }
    const std::string_view digits = *text;
    std::uintmax_t length = 0;
    const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // The whole value must be one number: "12, 12" stops at the comma and gives none, as does a
    // number too large for uintmax_t. None is not an error; the size is then checked as the bytes
    // arrive.
    if (fault != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return length;
}

// The state perform shares with the callbacks. The pointers are borrowed from perform's caller and
// its own locals, which outlive the transfer.
struct Transfer {
    CURL* easy = nullptr;
    const HeadCheck* check = nullptr;
    BodySink* sink = nullptr;
    Head head;
    bool accepted = false;
    std::optional<Error> failure;  // set by a callback that stopped the transfer

    // Completes the head from libcurl, runs the check and opens the sink.
    bool accept() {
        // Means "judged", not "passed": it is set first so that a refused head is not judged a
        // second time. Whether it passed is told by the return value and by failure.
        accepted = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        char* url = nullptr;
        // After redirects this is the last address reached, not the one requested.
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
            head.url = url;
        }
        // An empty std::function would throw when called, so it counts as no check.
        if (check != nullptr && *check) {
            if (auto verdict = (*check)(head); !verdict) {
                failure = Error{ErrorKind::refused, verdict.error()};
                return false;
            }
        }
        // Opened only after the check, so a refused head never reaches the sink.
        if (auto opened = sink->open(head); !opened) {
            failure = opened.error();
            return false;
        }
        return true;
    }
};

// Header lines arrive with their line ending, hence CR and LF at the back: " text/html\r\n"
// becomes "text/html".
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Every answer's head passes here, those of redirects and proxies too: a
// status line starts a new head, so the last one is the final answer's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.head.headers.clear();
        transfer.head.reason.clear();
        // "HTTP/1.1 404 Not Found": the reason follows the second blank.
        const auto first = line.find(' ');
        // A line with a single blank, such as "HTTP/2 200", finds no second one and leaves the
        // reason empty.
        if (first != std::string_view::npos) {
            const auto second = line.find(' ', first + 1);
            if (second != std::string_view::npos) {
                transfer.head.reason = std::string(trim(line.substr(second + 1)));
            }
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                           std::string(trim(line.substr(colon + 1))));
    }
    // libcurl aborts the transfer on any other count, so lines that were skipped are reported as
    // consumed too.
    return length;
}

// libcurl hands over only the final answer's body (redirect bodies are
// skipped), so the first call knows the final head. Returning less than
// given stops the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer.accepted && !transfer.accept()) {
        return 0;
    }
    if (transfer.failure) {
        return 0;
    }
    // The sink's error must be stored before stopping: libcurl itself would report no more than a
    // failed write.
    if (auto written = transfer.sink->write(std::string_view(data, length)); !written) {
        transfer.failure = written.error();
        return 0;
    }
    return length;
}

// Joins libcurl's general text for the code with the detail from the error buffer, if there is
// one, as "general: detail".
std::string describe(CURLcode rc, const char* detail) {
    std::string text = curl_easy_strerror(rc);
    if (detail != nullptr && *detail != '\0') {
        text += ": ";
        text += trim(detail);
    }
    return text;
}

Result<Head> perform(const Request& request, const HeadCheck& check, BodySink& sink) {
    auto address = parse_address(request.url);
    if (!address) {
        return std::unexpected(Error{ErrorKind::address, address.error()});
    }
    if (!is_fetchable_scheme(address->scheme)) {
        return std::unexpected(Error{ErrorKind::address, "unsupported address scheme \"" + address->scheme +
                                                             "\": only http and https addresses are fetched"});
    }
    auto easy = make_easy_handle();
    if (!easy) {
        return std::unexpected(Error{ErrorKind::transport, curl_easy_strerror(CURLE_FAILED_INIT)});
    }
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line += ": ";
        line += value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return std::unexpected(Error{ErrorKind::transport, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
        }
        // curl_slist_append returns the list's head, so from the second header on grown is the
        // pointer already held. Without the release, reset would free the very list it is given.
        // When the append fails, the old list is still owned and is freed on return.
        static_cast<void>(headers.release());
        headers.reset(grown);
    }

    // libcurl stores only the addresses of transfer and detail and the headers pointer, so all of
    // them must live until curl_easy_perform has returned.
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.check = &check;
    transfer.sink = &sink;
    std::array<char, CURL_ERROR_SIZE> detail{};

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // The scheme check above sees only the first address; these two options hold redirects to the
    // same schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    // libcurl takes a total timeout of 0 as no limit, and a connect timeout of 0 as its own
    // default.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.low_speed_time.count() > 0) {
        // Rounded up, so 1500 ms becomes 2 s. Rounding down would turn 500 ms into 0, which
        // switches the limit off.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(request.low_speed_time);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds.count()));
    }
    // Time-outs without SIGALRM: the program has many threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "vellara");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    // Looked at before rc, because a stop by a callback shows up there as a mere write error.
    if (const auto& failure = transfer.failure) {
        return std::unexpected(*failure);
    }
    if (rc != CURLE_OK) {
        // libcurl uses this one code for the total, the connect and the low-speed limit.
        const ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::transport;
        return std::unexpected(Error{kind, describe(rc, detail.data())});
    }
    // An empty body never reached on_body: the head is judged here (a
    // refusal is left in `failure`).
    if (!transfer.accepted) {
        transfer.accept();
    }
    if (const auto& failure = transfer.failure) {
        return std::unexpected(*failure);
    }
    // Can still refuse the answer: FileSink judges a body shorter than its start length only here.
    if (auto finished = sink.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return std::move(transfer.head);
}

class MemorySink final : public BodySink {
public:
    explicit MemorySink(std::size_t limit) : limit_(limit) {}
    std::expected<void, Error> open(const Head& /*head*/) override { return {}; }
    std::expected<void, Error> write(std::string_view bytes) override {
        // Subtracting cannot wrap, as body_ never exceeds limit_, whereas adding the sizes could.
        // With a limit of 10 and 8 bytes held, 2 more fit and 3 fail. A limit of 0 allows no bytes
        // here, unlike in FileSink.
        if (bytes.size() > limit_ - body_.size()) {
            return std::unexpected(body_limit_error(limit_));
        }
        body_.append(bytes);
        return {};
    }
    std::string take_body() { return std::move(body_); }

private:
    std::string body_;
    std::size_t limit_;
};

// Writes the body to a temporary file. With a start check the first bytes
// are held back until they have been judged, so a refused body creates
// neither the file nor its folder.
class FileSink final : public BodySink {
public:
    FileSink(std::filesystem::path folder, std::string stem, const DownloadOptions& options)
        : folder_(std::move(folder)), stem_(std::move(stem)), options_(options) {}

    std::expected<void, Error> open(const Head& head) override {
        if (options_.max_body > 0) {
            // An announced length over the limit fails before a file or folder exists; without
            // one, write counts the bytes.
            if (const auto length = announced_length(head); length && *length > options_.max_body) {
                return std::unexpected(body_limit_error(options_.max_body));
            }
        }
        // Creation is put off until release_start, which write or finish calls.
        if (options_.check_start) {
            holding_start_ = true;
            return {};
        }
        return create();
    }

    std::expected<void, Error> write(std::string_view bytes) override {
        if (options_.max_body > 0 && bytes.size() > options_.max_body - received_) {
            return std::unexpected(body_limit_error(options_.max_body));
        }
        received_ += bytes.size();
        if (holding_start_) {
            start_.append(bytes);
            // With a start length of 12 and pieces of 5 and 10 bytes, the first is held; the
            // second makes 15, of which the check sees 12 and the file gets all 15.
            if (start_.size() < options_.start_length) {
                return {};
            }
            return release_start();
        }
        return write_file(bytes);
    }

    // A body shorter than the start length is judged once it has ended.
    std::expected<void, Error> finish() override {
        // An empty body comes here too: the check is given an empty start, and if it accepts, an
        // empty file is created.
        if (holding_start_) {
            return release_start();
        }
        return {};
    }

    // The file the body went to; none when the transfer never got that far.
    std::optional<TempFile> take_file() { return std::move(file_); }

private:
    std::expected<void, Error> create() {
        if (options_.create_folder) {
            std::error_code error;
            // A folder that already exists is not an error here.
            std::filesystem::create_directories(folder_, error);
            if (error) {
                return std::unexpected(Error{ErrorKind::file, platform::os_error_text(error.value())});
            }
        }
        auto created = TempFile::create(folder_, stem_);
        if (!created) {
            return std::unexpected(Error{ErrorKind::file, created.error()});
        }
        file_.emplace(std::move(*created));
        return {};
    }

    std::expected<void, Error> release_start() {
        // Cleared first, so that later pieces go straight to the file and finish does not judge
        // the start again.
        holding_start_ = false;
        const std::string held = std::exchange(start_, {});
        if (auto verdict = options_.check_start(std::string_view(held).substr(0, options_.start_length)); !verdict) {
            return std::unexpected(Error{ErrorKind::refused, verdict.error()});
        }
        if (auto created = create(); !created) {
            return created;
        }
        return write_file(held);
    }

    std::expected<void, Error> write_file(std::string_view bytes) {
        // Bytes written before create has succeeded end in an error instead of reaching an empty
        // optional.
        if (!file_) {
            return std::unexpected(Error{ErrorKind::file, platform::os_error_text(EBADF)});
        }
        if (auto written = file_->write(bytes); !written) {
            return std::unexpected(Error{ErrorKind::file, written.error()});
        }
        return {};
    }

    // Empty until create succeeds. If the transfer fails after that, it is destroyed unpublished
    // with the sink, which removes the partial file.
    std::optional<TempFile> file_;
    std::filesystem::path folder_;
    std::string stem_;
    // Only a reference: the caller's options must outlive the sink.
    const DownloadOptions& options_;
    std::uintmax_t received_ = 0;
    bool holding_start_ = false;
    std::string start_;
};

Result<DownloadedFile> download_into(const Request& request, const std::filesystem::path& folder, std::string stem,
                                     const DownloadOptions& options) {
    FileSink sink(folder, std::move(stem), options);
    // The head check goes to perform, while the start check and the size limit stay with the sink.
    auto head = perform(request, options.check, sink);
    if (!head) {
        return std::unexpected(head.error());
    }
    auto file = sink.take_file();
    if (!file) {
        return std::unexpected(Error{ErrorKind::file, platform::os_error_text(ENOENT)});
    }
    return DownloadedFile{std::move(*head), std::move(*file)};
}

}  // namespace

HeadCheck accept_success() {
    return [](const Head& head) -> std::expected<void, std::string> {
        if (head.status >= 200 && head.status <= 299) {
            return {};
        }
        return std::unexpected(status_text(head));
    };
}

Result<Response> fetch(const Request& request, const FetchOptions& options) {
    MemorySink sink(options.max_body);
    auto head = perform(request, options.check, sink);
    if (!head) {
        return std::unexpected(head.error());
    }
    // The body is moved out only after success; after a failure the part received is dropped with
    // the sink.
    return Response{std::move(*head), sink.take_body()};
}

Result<DownloadedFile> download_to_folder(const Request& request, const std::filesystem::path& folder,
                                          const DownloadOptions& options) {
    return download_into(request, folder, std::string(download_stem), options);
}

Result<Head> download_to_file(const Request& request, const std::filesystem::path& target,
                              const DownloadOptions& options) {
    // A bare name such as "a.zip" has no parent path, so the current folder is used. The temporary
    // file must lie in the target's own folder, since a rename does not work across file systems.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    auto downloaded = download_into(request, folder, target.filename().string(), options);
    if (!downloaded) {
        return std::unexpected(downloaded.error());
    }
    // If publishing fails, downloaded still holds the temporary file and removes it on return.
    if (auto published = downloaded->file.publish_replacing(target); !published) {
        return std::unexpected(Error{ErrorKind::file, published.error()});
    }
    return std::move(downloaded->head);
}

}  // namespace vellara::http
