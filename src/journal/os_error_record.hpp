// The full record of an operating-system error, as the journal's rejections
// show it after "Failed to create file: " and "Failed to write file: ":
//   Os { code: 2, kind: NotFound, message: "No such file or directory" }
#pragma once

#include <string>
#include <string_view>

namespace vellara::journal {

// A short name for the kind of error ("NotFound", "PermissionDenied", …;
// "Uncategorized" for codes without one of their own).
std::string_view error_kind_name(int code);

std::string os_error_record(int code);

}  // namespace vellara::journal
