// One record of the failed-request journal: a log record whose upload
// failed, kept so that a later start can send it again.
#pragma once

#include <cstdint>
#include <string>

namespace vellara::journal {

struct FailedRequest {
    std::string params;           // the record's JSON text, exactly as the page gave it
    std::uint64_t timestamp = 0;  // Unix seconds of the save; never read back
    bool operator==(const FailedRequest&) const = default;
};

}  // namespace vellara::journal
