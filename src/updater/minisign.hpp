// minisign signatures over update packages, checked with libsodium.
//
// Keys and signatures travel as Base64 of the minisign text files:
//   public key file   "untrusted comment: …" / Base64("Ed" ‖ key id ‖ Ed25519 public key)
//   signature file    "untrusted comment: …" / Base64(algorithm ‖ key id ‖ signature)
//                     "trusted comment: …" / Base64(global signature)
// The algorithm is "Ed" (the signature covers the file's bytes) or "ED" (it
// covers the file's BLAKE2b-512 hash: minisign's prehashed form). The global
// signature covers the signature followed by the trusted comment's text, so
// an edited trusted comment is caught.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The key id as a number (its eight bytes are stored little-endian).
std::uint64_t key_id_number(const KeyId& key_id);

// The key id as minisign shows it: the number in upper-case hexadecimal
// digits, without leading zeros (so it may have fewer than 16). Compare ids
// as numbers, never as texts.
std::string key_id_text(const KeyId& key_id);

// From the Base64 text of a public key file (blanks and line breaks in the
// Base64 are skipped). Error: why it is not a minisign public key.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_text);

// From the Base64 text of a signature file. Error: why it is not a minisign
// signature.
std::expected<Signature, std::string> read_signature(std::string_view base64_text);

// Checks, in this order, that the signature was made with this key (key
// ids match), that it covers `message`, and that the global signature covers
// the signature and its trusted comment. Error: which check failed.
std::expected<void, std::string> verify_bytes(std::string_view message, const Signature& signature,
                                              const PublicKey& key);

// The same over a file's content; a prehashed signature is checked while
// the file is read in pieces, a plain one needs the whole file in memory.
std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& signature,
                                             const PublicKey& key);

}  // namespace vellara::updater
