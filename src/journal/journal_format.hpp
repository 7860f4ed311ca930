// The journal file's text: one compact JSON array of records, oldest first.
//
// Written as [{"params":"…","timestamp":N},…] with no blank anywhere ("[]"
// when empty). Read strictly: the whole text must be one array whose
// elements are records, each either an object (keys in any order, unknown
// keys skipped, "params" and "timestamp" each exactly once) or a two-element
// array [params, timestamp]; `params` a string, `timestamp` a whole number
// from 0 to 2^64-1 without fraction or exponent. Anything else rejects the
// whole text; there is no partial reading.
#pragma once

#include "journal/failed_request.hpp"
#include "json/error.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::journal {

std::string write_journal_text(std::span<const FailedRequest> records);

// Error: the reader's fault, e.g. "missing field `params`",
// "invalid value: integer `-1`, expected u64", with its position.
std::expected<std::vector<FailedRequest>, json::Error> read_journal_text(std::string_view text);

}  // namespace vellara::journal
