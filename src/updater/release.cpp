/*
 * Turns the update endpoint's JSON into a Release and picks the package entry for one target. The
 * document is parsed once, its known fields are gathered as pointers into it, and each field is
 * then checked and copied out, with the first fault ending the read. The result holds either the
 * map of platforms or a single top-level entry, and the lookup for a target follows whichever is
 * there. The body's text is passed along throughout because the JSON helpers take it to build
 * their error messages.
 */
#include "updater/release.hpp"

#include "http/address.hpp"
#include "json/fields.hpp"
#include "json/reader.hpp"
#include "updater/rfc3339.hpp"

#include <algorithm>

namespace vellara::updater {
namespace {

using json::Kind;
using json::Member;
using json::Value;

// Faults of the release reader: a positioned reader fault, or one of the
// fixed texts the update check reports as they are.
using Fault = std::string;

Fault positioned(const json::Error& error) { return error.describe(); }

// The members of a record object, each known field at most once.
struct Fields {
    // The pointers lead into the object's member list, so the parsed document must stay alive and
    // unchanged while a Fields is in use.
    std::vector<std::pair<std::string_view, const Member*>> found;

    // Null means that the field was not written at all; a field written as JSON null still gives a
    // value, of kind null.
    [[nodiscard]] const Value* get(std::string_view name) const {
        const auto hit = std::ranges::find(found, name, &std::pair<std::string_view, const Member*>::first);
        return hit == found.end() ? nullptr : &hit->second->value;
    }
};

// Collects the known fields of `object`; `aliases` maps another accepted
// name to its field's name.
std::expected<Fields, Fault> collect(std::string_view text, const Value& object,
                                     std::initializer_list<std::string_view> known,
                                     std::initializer_list<std::pair<std::string_view, std::string_view>> aliases) {
    Fields fields;
    for (const Member& member : object.members) {
        std::string_view name = member.key;
        // Aliases are resolved before the tests below, so a description with both `name` and
        // `version` is refused as a duplicate of `version`.
        for (const auto& [alias, field] : aliases) {
            if (name == alias) {
                name = field;
            }
        }
        // Unknown names are passed over before the duplicate test, so this function does not
        // object to an unknown field that appears twice.
        if (std::ranges::find(known, name) == known.end()) {
            continue;
        }
        if (fields.get(name) != nullptr) {
            return std::unexpected(positioned(json::error_at(text, member.key_end, json::FaultKind::data,
                                                             "duplicate field `" + std::string(name) + "`")));
        }
        fields.found.emplace_back(name, &member);
    }
    return fields;
}

// Treats a field that was not written and one written as null alike. Callers that must tell them
// apart compare the pointer themselves.
bool absent(const Value* value) { return value == nullptr || value->kind == Kind::null; }

// An optional text field: absent or null gives nothing.
std::expected<std::optional<std::string>, Fault> optional_text(std::string_view text, const Value* value) {
    if (absent(value)) {
        return std::optional<std::string>();
    }
    auto content = json::string_value(text, *value);
    if (!content) {
        return std::unexpected(positioned(content.error()));
    }
    return std::optional<std::string>(std::move(*content));
}

// Only a flag that was not written gives false. Unlike the optional texts, a flag written as null
// goes on to the type test and is refused.
std::expected<bool, Fault> elevated_task_flag(std::string_view text, const Value* value) {
    if (value == nullptr) {
        return false;
    }
    if (value->kind != Kind::boolean) {
        return std::unexpected(positioned(json::invalid_type(text, *value, "a boolean")));
    }
    return value->boolean;
}

// Parses the address only to learn whether it is valid; the result is dropped and the entry keeps
// the text as written.
std::expected<void, Fault> check_url(const std::string& url) {
    auto address = http::parse_address(url);
    if (!address) {
        return std::unexpected("invalid value for `url`: " + address.error());
    }
    return {};
}

// An entry's fields; `missing_url` and `missing_signature` are the texts
// for a field that is absent.
std::expected<PlatformEntry, Fault> read_entry(std::string_view text, const Fields& fields, const Fault& missing_url,
                                               const Fault& missing_signature) {
    PlatformEntry entry;
    // The fields are checked in the order url, signature, flag, so an entry with several faults
    // reports the first of these. A null url or signature counts as missing.
    auto read_url = optional_text(text, fields.get("url"));
    if (!read_url) {
        return std::unexpected(read_url.error());
    }
    std::optional<std::string> url = std::move(*read_url);
    if (!url) {
        return std::unexpected(missing_url);
    }
    if (auto checked = check_url(*url); !checked) {
        return std::unexpected(checked.error());
    }
    entry.url = std::move(*url);
    // The signature is only required to be text here; whether it decodes as a minisign signature
    // is for read_signature in minisign.cpp to find out.
    auto read_signature = optional_text(text, fields.get("signature"));
    if (!read_signature) {
        return std::unexpected(read_signature.error());
    }
    std::optional<std::string> signature = std::move(*read_signature);
    if (!signature) {
        return std::unexpected(missing_signature);
    }
    entry.signature = std::move(*signature);
    auto elevated = elevated_task_flag(text, fields.get("with_elevated_task"));
    if (!elevated) {
        return std::unexpected(elevated.error());
    }
    entry.with_elevated_task = *elevated;
    return entry;
}

std::expected<PlatformEntry, Fault> read_platform_entry(std::string_view text, const Value& value) {
    if (value.kind != Kind::object) {
        return std::unexpected(positioned(json::invalid_type(text, value, "a platform entry object")));
    }
    auto fields = collect(text, value, {"url", "signature", "with_elevated_task"}, {});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // Inside `platforms` a missing field is reported with its position, unlike the fixed texts
    // that read_release passes for the top level.
    return read_entry(text, *fields, positioned(json::missing_field(text, value, "url")),
                      positioned(json::missing_field(text, value, "signature")));
}

std::expected<std::vector<std::pair<std::string, PlatformEntry>>, Fault> read_platforms(std::string_view text,
                                                                                        const Value& value) {
    if (value.kind != Kind::object) {
        return std::unexpected(positioned(json::invalid_type(text, value, "a map of platform entries")));
    }
    std::vector<std::pair<std::string, PlatformEntry>> platforms;
    // Entries are checked whatever their target, so one faulty entry refuses the whole release,
    // even for a machine that would use another one.
    for (const Member& member : value.members) {
        // Two entries for one target would leave the package to install ambiguous.
        if (std::ranges::any_of(platforms, [&member](const auto& known) { return known.first == member.key; })) {
            return std::unexpected(positioned(json::duplicate_field(text, member)));
        }
        auto entry = read_platform_entry(text, member.value);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        platforms.emplace_back(member.key, std::move(*entry));
    }
    return platforms;
}

}  // namespace

std::expected<Release, std::string> read_release(std::string_view body) {
    // `fields` below points into this document, so it has to stay in scope until the last field
    // has been copied out.
    auto document = json::read_document(body);
    if (!document) {
        return std::unexpected(positioned(document.error()));
    }
    if (document->kind != Kind::object) {
        return std::unexpected(positioned(json::invalid_type(body, *document, "an update release description")));
    }
    auto fields = collect(body, *document,
                          {"version", "notes", "pub_date", "platforms", "url", "signature", "with_elevated_task"},
                          {{"name", "version"}});
    if (!fields) {
        return std::unexpected(fields.error());
    }

    Release release;
    const Value* version = fields->get("version");
    // Only a version that was not written is reported as missing; a null one is handed to
    // string_value, not skipped as an optional field would be.
    if (version == nullptr) {
        return std::unexpected(positioned(json::missing_field(body, *document, "version")));
    }
    auto version_text = json::string_value(body, *version);
    if (!version_text) {
        return std::unexpected(positioned(version_text.error()));
    }
    // Parsed before the text is moved into the release, which keeps both forms: the text as
    // written and the parsed version.
    auto parsed = parse_version(*version_text);
    if (!parsed) {
        return std::unexpected("invalid value for `version`: " + parsed.error());
    }
    release.version_text = std::move(*version_text);
    release.version = std::move(*parsed);

    auto notes = optional_text(body, fields->get("notes"));
    if (!notes) {
        return std::unexpected(notes.error());
    }
    release.notes = std::move(*notes);

    auto read_pub_date = optional_text(body, fields->get("pub_date"));
    if (!read_pub_date) {
        return std::unexpected(read_pub_date.error());
    }
    std::optional<std::string> pub_date = std::move(*read_pub_date);
    // The date is checked but not converted, so the release carries the original text. An absent
    // or null date skips the check.
    if (pub_date) {
        if (auto checked = check_rfc3339(*pub_date); !checked) {
            return std::unexpected("invalid value for `pub_date`: " + checked.error());
        }
    }
    release.pub_date = std::move(pub_date);

    // A `platforms` that is null counts as absent and leads to the top-level entry. An empty
    // object counts as present: the release is accepted, but platform_entry then finds no target
    // in it.
    if (const Value* platforms = fields->get("platforms"); !absent(platforms)) {
        auto read = read_platforms(body, *platforms);
        if (!read) {
            return std::unexpected(read.error());
        }
        release.platforms = std::move(*read);
        // Returns without looking at the values of the top-level url, signature and flag, so
        // faults in them go unreported when `platforms` is present.
        return release;
    }
    // The top-level fields were gathered together with the version, so the same reader serves
    // here, with fixed texts for what is missing.
    auto entry = read_entry(body, *fields, "the `url` field was not set on the updater response",
                            "the `signature` field was not set on the updater response");
    if (!entry) {
        return std::unexpected(entry.error());
    }
    release.entry = std::move(*entry);
    return release;
}

// The presence of `platforms` alone decides where to look: a target missing from it is an error,
// with no fall back to the top-level entry. The entry is returned as a copy, independent of the
// release.
std::expected<PlatformEntry, std::string> platform_entry(const Release& release, std::string_view target_key) {
    if (!release.platforms) {
        // read_release sets one of the two whenever it succeeds, so this covers a Release that was
        // put together in another way.
        if (!release.entry) {
            return std::unexpected(std::string("the `url` field was not set on the updater response"));
        }
        return *release.entry;
    }
    // Keys are compared exactly, upper and lower case included. read_platforms refuses repeated
    // keys, so at most one entry from it can match.
    const auto hit =
        std::ranges::find_if(*release.platforms, [target_key](const auto& known) { return known.first == target_key; });
    if (hit == release.platforms->end()) {
        return std::unexpected("the platform `" + std::string(target_key) +
                               "` was not found on the response `platforms` object");
    }
    return hit->second;
}

}  // namespace vellara::updater
