// `check_update`: the installed editor extension's version and the version
// the download server offers, as "<installed>;<offered>". Either side is
// empty when unknown; nothing compares them here.
#pragma once

#include "link/extension_setup.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vellara::link {

// The version file's offered version: its top-level member `psVersion` when
// that is a JSON string, else the empty text. Error: the JSON reader's
// description when the body is no JSON.
std::expected<std::string, std::string> offered_version(std::string_view version_file);

// The installed version from the manifest's text: the root element's
// `ExtensionBundleVersion`, or the empty text when it has none. Document
// type declarations are refused. Error: the XML reader's description.
std::expected<std::string, std::string> manifest_version(std::string_view manifest);

// Fetches the version file and reads the installed manifest; prints
// "Manifest file found" when a manifest was parsed. Errors: the HTTP
// client's text, the JSON or XML reader's description, the USERNAME lookup's
// text. A missing, unreadable, empty or non-UTF-8 manifest means no
// installed version, not an error.
std::expected<std::string, std::string> check_update(const ExtensionSetup& setup);

}  // namespace vellara::link
