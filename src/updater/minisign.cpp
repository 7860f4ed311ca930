/*
 * Decodes minisign public keys and signatures from Base64 text and checks update packages against
 * them with libsodium. The two readers only parse: they fill PublicKey and Signature and prove
 * nothing about a package. The verify functions take both values, compare the key ids, check the
 * signature over the package's bytes or over its hash, and last check the global signature over
 * signature and comment. The functions that call libsodium first make sure that it is initialised,
 * so callers need no setup call of their own.
 */
#include "updater/minisign.hpp"

#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <ranges>
#include <vector>

namespace vellara::updater {
namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init returns 1 when the library is already initialised, so calling this again is fine;
// only a negative result is a failure.
std::expected<void, std::string> ensure_sodium() {
    if (sodium_init() < 0) {
        return std::unexpected(std::string("the signature library could not be initialised"));
    }
    return {};
}

// Decodes standard Base64 (padding required); `skip` lists characters to
// pass over. Nothing on a fault.
std::optional<std::string> decode_base64(std::string_view text, const char* skip) {
    // Four characters give at most three bytes, and the extra three cover the division rounding
    // down. A signature line of 100 characters gets 78 bytes of room and decodes to 74.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot use and may still
    // report success, so the comparison with the end of the text is what refuses leftover
    // characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), skip,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Splits the text into lines; "\r\n" ends a line as "\n" does.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into `text`, so the string behind it has to outlive them. A break at the
    // very end adds no empty line: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // A last line without a break has to leave the loop here: npos + 1 wraps to 0, so nothing
        // would be removed and the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Copies N bytes without looking at the size of `bytes`, so callers must have checked the decoded
// length first.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& target, std::string_view bytes) {
    std::memcpy(target.data(), bytes.data(), N);
}

bool verify_detached(const std::array<unsigned char, 64>& signature, const unsigned char* message, std::size_t length,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

// Runs before the signature checks so that a package signed with another key is reported as such
// and not as a mismatch. The id only names a key; the proof is left to the signatures.
std::expected<void, std::string> check_key_id(const Signature& signature, const PublicKey& key) {
    if (signature.key_id != key.key_id) {
        return std::unexpected("the update package was signed with another key (key id " +
                               key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
    }
    return {};
}

// Rebuilds the signed message as the 64 raw signature bytes followed directly by the comment's
// text, so a comment of 10 bytes gives 74. The line's prefix is not part of it, which is why
// read_signature cuts it off.
std::expected<void, std::string> check_global(const Signature& signature, const PublicKey& key) {
    std::string covered(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    covered += signature.trusted_comment;
    if (!verify_detached(signature.global_signature, reinterpret_cast<const unsigned char*>(covered.data()),
                         covered.size(), key)) {
        return std::unexpected(std::string("the trusted comment of the update package's signature does not verify"));
    }
    return {};
}

std::expected<void, std::string> check_message(bool matches) {
    if (!matches) {
        return std::unexpected(std::string("the signature does not match the update package"));
    }
    return {};
}

// The package's result is looked at first, so when both signatures fail the caller hears about the
// package.
std::expected<void, std::string> check_after_message(bool matches, const Signature& signature, const PublicKey& key) {
    if (auto checked = check_message(matches); !checked) {
        return checked;
    }
    return check_global(signature, key);
}

// Hands the file's content to `take` piece by piece.
std::expected<void, std::string> read_pieces(const std::filesystem::path& file,
                                             const std::function<void(std::string_view)>& take) {
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open becomes the same error type as a failed read, so the one branch below adds the
    // file's name and the system's reason to both.
    auto read = fd.get() < 0 ? std::expected<void, int>(std::unexpected(errno)) : platform::read_pieces(fd.get(), take);
    if (!read) {
        return std::unexpected("cannot read " + file.string() + ": " + platform::os_error_text(read.error()));
    }
    return {};
}

}  // namespace

std::uint64_t key_id_number(const KeyId& key_id) {
    // Stored little-endian.
    std::uint64_t number = 0;
    // Starts at the last byte, the most significant one: the bytes 2A 01 followed by six zeros
    // give 0x12A, which is 298.
    for (const unsigned char byte : std::views::reverse(key_id)) {
        number = (number << 8) | byte;
    }
    return number;
}

std::string key_id_text(const KeyId& key_id) {
    // Sixteen digits hold any 64-bit number, so to_chars cannot run out of room. It writes no
    // terminator and no leading zeros, hence the text ends at written.ptr.
    std::array<char, 16> digits{};
    const auto written = std::to_chars(digits.begin(), digits.end(), key_id_number(key_id), 16);
    std::string text(digits.data(), written.ptr);
    std::ranges::transform(text, text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_text) {
    if (auto ready = ensure_sodium(); !ready) {
        return std::unexpected(ready.error());
    }
    // Base64 is undone twice: here for the whole file, with blanks and breaks skipped, and below
    // for the key line alone, with nothing skipped.
    const auto file = decode_base64(base64_text, " \t\r\n");
    if (!file) {
        return std::unexpected(std::string("the updater's public key is not Base64 text"));
    }
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
        return std::unexpected(std::string("the updater's public key is not a minisign public key file"));
    }
    const auto bytes = decode_base64(lines[1], nullptr);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The copies below
    // take fixed ranges and rely on this size.
    if (!bytes || bytes->size() != 42 || !bytes->starts_with("Ed")) {
        return std::unexpected(std::string("the updater's public key line is not an Ed25519 minisign key"));
    }
    PublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

std::expected<Signature, std::string> read_signature(std::string_view base64_text) {
    if (auto ready = ensure_sodium(); !ready) {
        return std::unexpected(ready.error());
    }
    const auto file = decode_base64(base64_text, " \t\r\n");
    if (!file) {
        return std::unexpected(std::string("the update signature is not Base64 text"));
    }
    const auto lines = lines_of(*file);
    // The count is tested first because it guards the indexing. Lines after the fourth are
    // ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix)) {
        return std::unexpected(std::string("the update signature is not a minisign signature file"));
    }
    const auto bytes = decode_base64(lines[1], nullptr);
    if (!bytes || bytes->size() != 74) {
        return std::unexpected(std::string("the update signature's signature line is malformed"));
    }
    Signature signature;
    // Only the case of the second letter tells the two forms apart; the flag later decides whether
    // the hash or the bytes are verified.
    if (bytes->starts_with("ED")) {
        signature.prehashed = true;
    } else if (!bytes->starts_with("Ed")) {
        return std::unexpected("the update signature uses an unknown algorithm \"" + bytes->substr(0, 2) + "\"");
    }
    copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    const auto global = decode_base64(lines[3], nullptr);
    if (!global || global->size() != 64) {
        return std::unexpected(std::string("the update signature's global signature line is malformed"));
    }
    copy_into(signature.global_signature, *global);
    return signature;
}

std::expected<void, std::string> verify_bytes(std::string_view message, const Signature& signature,
                                              const PublicKey& key) {
    if (auto ready = ensure_sodium(); !ready) {
        return ready;
    }
    if (auto checked = check_key_id(signature, key); !checked) {
        return checked;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    if (!signature.prehashed) {
        return check_after_message(verify_detached(signature.signature, data, message.size(), key), signature, key);
    }
    // The prehashed form signs the 64-byte unkeyed hash, which therefore takes the message's place
    // in the signature check.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data, message.size(), nullptr, 0);
    return check_after_message(verify_detached(signature.signature, hash.data(), hash.size(), key), signature, key);
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& signature,
                                             const PublicKey& key) {
    if (auto ready = ensure_sodium(); !ready) {
        return ready;
    }
    if (auto checked = check_key_id(signature, key); !checked) {
        return checked;
    }
    if (!signature.prehashed) {
        // The plain form needs the message in one buffer, so memory use grows with the file.
        // verify_bytes then repeats the key id check, which has already passed.
        std::string message;
        auto read = read_pieces(file, [&message](std::string_view piece) { message.append(piece); });
        if (!read) {
            return read;
        }
        return verify_bytes(message, signature, key);
    }
    crypto_generichash_state state;
    // No key and the full output length, as in verify_bytes; the length must be the same one that
    // crypto_generichash_final gets below.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = read_pieces(file, [&state](std::string_view piece) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    // After a failed read the state covers only part of the file, so it is dropped and the read
    // error returned.
    if (!read) {
        return read;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return check_after_message(verify_detached(signature.signature, hash.data(), hash.size(), key), signature, key);
}

}  // namespace vellara::updater
