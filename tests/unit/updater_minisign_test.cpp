/*
 * Checks how minisign public keys and signatures are read and how bytes and files are verified
 * against them. Keys and signatures come from the minisign program, so the reader is measured
 * against output that our code did not make. A package is written and signed, its signature text
 * is altered in some cases, then encoded as Base64, parsed by read_signature and passed to
 * verify_bytes or verify_file with a key from read_public_key. The tests share one temporary
 * folder and two key pairs, which they read but do not change.
 */
#include "updater/minisign.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>
#include <cstdint>
#include <optional>
#include <string>

using namespace vellara::testing;
using vellara::updater::key_id_number;
using vellara::updater::key_id_text;
using vellara::updater::read_public_key;
using vellara::updater::read_signature;
using vellara::updater::verify_bytes;
using vellara::updater::verify_file;

namespace {

// One key pair for all cases here; minisign makes every key and signature.
class UpdaterMinisign : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so these two keys are not made again for each
    // test. The folder comes first because the key files are written into it.
    static void SetUpTestSuite() {
        folder_ = new UpdaterTempFolder();
        key_ = new MinisignKey(make_minisign_key(folder_->path(), "trusted"));
        other_key_ = new MinisignKey(make_minisign_key(folder_->path(), "other"));
    }
    // The reverse of the order of creation: deleting the folder object also removes the key files
    // that the two keys point to.
    static void TearDownTestSuite() {
        delete other_key_;
        delete key_;
        delete folder_;
    }

    // The path is the same in every call, so a new package overwrites the last one. Finish signing
    // and verifying one package before asking for the next.
    static std::filesystem::path package(const std::string& bytes) {
        const auto file = folder_->path() / "package.zip";
        write_bytes(file, bytes);
        return file;
    }

    static UpdaterTempFolder* folder_;
    static MinisignKey* key_;
    static MinisignKey* other_key_;
};

UpdaterTempFolder* UpdaterMinisign::folder_ = nullptr;
MinisignKey* UpdaterMinisign::key_ = nullptr;
MinisignKey* UpdaterMinisign::other_key_ = nullptr;

// The id that minisign names in a public key file's comment line: hex
// digits without leading zeros.
std::uint64_t comment_key_id(const MinisignKey& key) {
    const std::string text = read_bytes(key.public_file);
    const std::string lead = "untrusted comment: minisign public key ";
    EXPECT_TRUE(text.starts_with(lead)) << text;
    // Cuts out the digits between the lead and the newline. The lead has 39 characters, so with a
    // 16-digit id the newline is at 55 and 55 - 39 = 16 characters are parsed as hex; a shorter id
    // gives a shorter cut.
    return std::stoull(text.substr(lead.size(), text.find('\n') - lead.size()), nullptr, 16);
}

TEST_F(UpdaterMinisign, ReadsTheKeyFileFormAndItsIdMatchesMinisignsAsANumber) {
    // The whole file, comment line and key line, as the settings hold it. Its
    // length follows the id's digits (fewer when the id starts with zeros),
    // so the key line is what is checked: 42 bytes, 56 Base64 characters.
    const std::string text = read_bytes(key_->public_file);
    const auto key_line = text.substr(text.find('\n') + 1);
    // The 57th character is the newline after the key text.
    EXPECT_EQ(key_line.size(), 57U) << text;
    EXPECT_TRUE(key_line.ends_with('\n')) << text;
    const auto base64 = key_->public_base64();
    const auto key = read_public_key(base64);
    ASSERT_TRUE(key.has_value()) << key.error();
    // Compared as numbers, since the digits in the comment line lose their leading zeros.
    EXPECT_EQ(key_id_number(key->key_id), comment_key_id(*key_));
}

// One key in sixteen has an id whose first hex digit is 0; minisign then
// writes fewer than 16 digits. Keys are made until one is such a key.
TEST_F(UpdaterMinisign, AKeyIdWithALeadingZeroIsReadShownAndVerifiedLikeAnyOther) {
    std::optional<MinisignKey> zero_led;
    // The limit keeps the loop finite. With a chance of 15/16 per key of missing, 400 misses in a
    // row have a probability of about 6 in a million million.
    for (int attempt = 0; attempt < 400 && !zero_led; ++attempt) {
        MinisignKey candidate = make_minisign_key(folder_->path(), "zero-" + std::to_string(attempt));
        // The shift leaves the top four of 64 bits, which is the first of 16 hex digits:
        // 0x0123456789ABCDEF gives 0 and matches, while 0x1123456789ABCDEF gives 1.
        if (comment_key_id(candidate) >> 60 == 0) {
            zero_led = candidate;
        }
    }
    ASSERT_TRUE(zero_led.has_value()) << "no key with a leading zero in its id was made";
    const auto key = read_public_key(zero_led->public_base64());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key_id_number(key->key_id), comment_key_id(*zero_led));
    // The newline after the id and the fixed words before it pin the whole id, so a text padded
    // with zeros to 16 digits would not be found.
    EXPECT_NE(read_bytes(zero_led->public_file).find("minisign public key " + key_id_text(key->key_id) + "\n"),
              std::string::npos);
    EXPECT_LT(key_id_text(key->key_id).size(), 16U);

    const auto file = package("signed by a key whose id starts with zero");
    const auto signature = read_signature(to_base64(minisign_signature(*zero_led, file, SignForm::prehashed)));
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_TRUE(verify_file(file, *signature, *key).has_value());
}

TEST_F(UpdaterMinisign, VerifiesPlainAndPrehashedSignaturesOverBytesAndFiles) {
    const std::string bytes = "PK\x03\x04 package bytes \x00\xff" + std::string(200000, 'x');
    const auto file = package(bytes);
    const auto key = read_public_key(key_->public_base64()).value();
    for (const auto form : {SignForm::prehashed, SignForm::legacy}) {
        const auto signature = read_signature(to_base64(minisign_signature(*key_, file, form)));
        ASSERT_TRUE(signature.has_value()) << signature.error();
        // The two forms differ in the algorithm bytes that open the signature line, and the flag
        // has to follow them.
        EXPECT_EQ(signature->prehashed, form == SignForm::prehashed);
        // The label "trusted comment: " at the start of the line is not part of the value.
        EXPECT_EQ(signature->trusted_comment, "timestamp:0\tfile:package.zip");
        // The same signature is checked against the bytes in memory and then against the file that
        // holds them, so the two functions must agree.
        EXPECT_TRUE(verify_bytes(bytes, *signature, key).has_value());
        const auto verified = verify_file(file, *signature, key);
        EXPECT_TRUE(verified.has_value()) << verified.error();
    }
}

// Each fault is refused with the check that caught it.
TEST_F(UpdaterMinisign, RefusesTamperedPackagesAndSignatures) {
    const std::string bytes = "the package";
    const auto file = package(bytes);
    const auto key = read_public_key(key_->public_base64()).value();
    const auto other = read_public_key(other_key_->public_base64()).value();
    std::string flipped = bytes;
    // Index 3 is the space, 0x20, which becomes 0x21: the message turns into "the!package" at the
    // same length.
    flipped[3] ^= 0x01;

    for (const auto form : {SignForm::prehashed, SignForm::legacy}) {
        const auto good = minisign_signature(*key_, file, form);
        const auto by_other = minisign_signature(*other_key_, file, form);
        auto edited_comment = signature_lines(good);
        // The signature over the package is untouched, so the signature that covers the comment is
        // what must fail.
        edited_comment[2] = "trusted comment: timestamp:0\tfile:other.zip";

        struct Case {
            const char* name;
            std::string message;
            std::string signature;
            std::string error;
        };
        // The signature's own key id is named first and the expected one second. Our valid
        // signature under the wrong id gets this error too, so the id is judged even when the
        // signature itself would match.
        const std::string wrong_id = "the update package was signed with another key (key id " +
                                     key_id_text(other.key_id) + ", expected " + key_id_text(key.key_id) + ")";
        const Case cases[] = {
            {"flipped byte", flipped, good, "the signature does not match the update package"},
            {"other key", bytes, by_other, wrong_id},
            {"other key under our key id", bytes, with_key_id_of(by_other, good),
             "the signature does not match the update package"},
            {"our signature under a wrong key id", bytes, with_key_id_of(good, by_other), wrong_id},
            {"edited trusted comment", bytes, join_lines(edited_comment),
             "the trusted comment of the update package's signature does not verify"},
        };
        for (const auto& c : cases) {
            // The altered texts are still well formed, so reading has to succeed and the refusal
            // has to come from verification.
            const auto signature = read_signature(to_base64(c.signature));
            ASSERT_TRUE(signature.has_value()) << c.name;
            const auto verified = verify_bytes(c.message, *signature, key);
            ASSERT_FALSE(verified.has_value()) << c.name;
            EXPECT_EQ(verified.error(), c.error) << c.name;
        }
    }
}

TEST_F(UpdaterMinisign, RefusesTextsThatAreNotKeysOrSignatures) {
    const auto signature_text = minisign_signature(*key_, package("x"), SignForm::prehashed);
    auto unknown_algorithm = signature_lines(signature_text);
    auto line = from_base64(unknown_algorithm[1]);
    // The first two bytes name the algorithm, so "ED" becomes "EX", the name that the error
    // quotes.
    line[1] = 'X';
    unknown_algorithm[1] = to_base64(line);

    EXPECT_EQ(read_public_key("not base64!").error(), "the updater's public key is not Base64 text");
    EXPECT_EQ(read_public_key(to_base64("just one line\n")).error(),
              "the updater's public key is not a minisign public key file");
    // A public key file has two lines, too few for a signature file, although its Base64 is valid.
    EXPECT_EQ(read_signature(key_->public_base64()).error(), "the update signature is not a minisign signature file");
    EXPECT_EQ(read_signature(to_base64(join_lines(unknown_algorithm))).error(),
              "the update signature uses an unknown algorithm \"EX\"");
    // Base64 wrapped over lines, as some tools write it, is read.
    std::string wrapped = to_base64(signature_text);
    // 76 is a multiple of four, so the break falls between two Base64 groups.
    wrapped.insert(76, "\r\n");
    EXPECT_TRUE(read_signature(wrapped).has_value());
}

}  // namespace
