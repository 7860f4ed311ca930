#include "link/extension_version.hpp"

#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "link/exe_dir.hpp"
#include "platform/file_io.hpp"

#include <optional>
#include <pugixml.hpp>
#include <utility>

namespace vellara::link {
namespace {

// The manifest's text, or nothing when it cannot be read, is empty or is no
// UTF-8 text.
std::optional<std::string> read_manifest(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text || text->empty() || !json::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return std::move(*text);
}

}  // namespace

std::expected<std::string, std::string> offered_version(std::string_view version_file) {
    auto document = json::read_document(version_file);
    if (!document) {
        return std::unexpected(document.error().describe());
    }
    std::string offered;
    if (document->kind == json::Kind::object) {
        // A repeated member counts with its last value, as most readers take it.
        for (const json::Member& member : document->members) {
            if (member.key == "psVersion") {
                offered = member.value.kind == json::Kind::string ? member.value.text : std::string();
            }
        }
    }
    return offered;
}

std::expected<std::string, std::string> manifest_version(std::string_view manifest) {
    pugi::xml_document document;
    // parse_doctype keeps a declaration as a node so that it can be refused
    // (by default it would be skipped silently).
    const pugi::xml_parse_result parsed = document.load_buffer(
        manifest.data(), manifest.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) {
        return std::unexpected(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    }
    for (const pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_doctype) {
            return std::unexpected(std::string("document type declarations are not allowed"));
        }
    }
    return std::string(document.document_element().attribute("ExtensionBundleVersion").value());
}

std::expected<std::string, std::string> check_update(const ExtensionSetup& setup) {
    http::FetchOptions options;
    // The answer's status plays no part: its body is read as the version file.
    options.check = [](const http::Head&) -> std::expected<void, std::string> { return {}; };
    auto fetched = http::fetch(http::Request{.url = version_file_url(setup.server_url)}, options);
    if (!fetched) {
        return std::unexpected(fetched.error().text);
    }
    auto offered = offered_version(fetched->body);
    if (!offered) {
        return std::unexpected(offered.error());
    }
    auto user = user_name_from_env();
    if (!user) {
        return std::unexpected(user.error());
    }
    std::string installed;
    if (auto manifest = read_manifest(manifest_path(extensions_folder(setup.users_root, *user)))) {
        auto version = manifest_version(*manifest);
        if (!version) {
            return std::unexpected(version.error());
        }
        installed = std::move(*version);
        setup.print("Manifest file found");
    }
    return installed + ";" + *offered;
}

}  // namespace vellara::link
