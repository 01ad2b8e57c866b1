// Update keys and signatures: the texts the client accepts, Ed25519 through the system's libcrypto
// loaded at run time, and the publisher's key file and signing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "update/signature.h"
#include "common/error.h"
#include "update_testing.h"
#include "tools/publish/keys.h"

using namespace tovi::updater;
using tovi::updater_testing::errorOf;

namespace {

std::string hexOf(const PublicKey& k) { return hexText(k.data(), k.size()); }
std::string hexOf(const Signature& s) { return hexText(s.data(), s.size()); }

// RFC 8032, section 7.1, tests 1 and 2.
const std::string kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kKey1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kSig1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
const std::string kKey2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string kSig2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

}  // namespace

TEST(UpdaterSignature, KeyLists) {
    const std::string upper = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";
    struct Case {
        std::string text;
        std::vector<std::string> keys;  // lower-case hex
        std::string error;
    };
    const std::string notKey = "update key is not 64 hexadecimal digits: ";
    const Case cases[] = {
        {"", {}, ""},
        {" ; ;", {}, ""},
        {kKey1, {kKey1}, ""},
        {upper, {kKey1}, ""},
        {kKey1 + ";" + kKey2 + ";", {kKey1, kKey2}, ""},
        {" " + kKey1 + "\t; " + kKey2, {kKey1, kKey2}, ""},
        {kKey1.substr(1), {}, notKey + kKey1.substr(1) + " [ValueError]"},
        {kKey1 + "0", {}, notKey + kKey1 + "0 [ValueError]"},
        {kKey1 + "," + kKey2, {}, notKey + kKey1 + "," + kKey2 + " [ValueError]"},
        {"0x" + kKey1.substr(2), {}, notKey + "0x" + kKey1.substr(2) + " [ValueError]"},
        {kKey1 + ";" + std::string(64, 'g'), {}, notKey + std::string(64, 'g') + " [ValueError]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf([&] { parseUpdateKeys(c.text); }), c.error);
        if (!c.error.empty()) continue;
        std::vector<std::string> got;
        for (const auto& k : parseUpdateKeys(c.text)) got.push_back(hexOf(k));
        EXPECT_EQ(got, c.keys);
    }
}

TEST(UpdaterSignature, SignatureTexts) {
    std::string upper = kSig1;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::pair<std::string, bool> cases[] = {
        {kSig1, true},
        {upper, true},
        {kSig1 + "\n", true},
        {kSig1 + "\r\n", true},
        {kSig1 + "\n\n", false},
        {kSig1 + "\r", false},
        {kSig1 + " ", false},
        {" " + kSig1, false},
        {kSig1.substr(2), false},
        {kSig1 + "00", false},
        {kSig1.substr(0, 127) + "x", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        const auto sig = parseSignature(text);
        ASSERT_EQ(sig.has_value(), ok);
        if (ok) {
            EXPECT_EQ(hexOf(*sig), kSig1);
        }
    }
}

class UpdaterEd25519 : public tovi::updater_testing::WithOpenSsl {};

TEST_F(UpdaterEd25519, VerifiesUnderAnyOfTheKeys) {
    const auto key1 = parseUpdateKeys(kKey1);
    const auto key2 = parseUpdateKeys(kKey2);
    const auto both = parseUpdateKeys(kKey2 + ";" + kKey1);
    const Signature sig1 = *parseSignature(kSig1);
    const Signature sig2 = *parseSignature(kSig2);
    Signature flipped = sig1;
    flipped[10] ^= 1;
    struct Case {
        const char* name;
        const std::vector<PublicKey>& keys;
        const Signature& sig;
        std::string message;
        bool ok;
    };
    const std::vector<PublicKey> none;
    const Case cases[] = {
        {"first vector", key1, sig1, "", true},
        {"second vector", key2, sig2, "\x72", true},
        {"second of two keys", both, sig1, "", true},
        {"other key", key2, sig1, "", false},
        {"no keys", none, sig1, "", false},
        {"other message", key2, sig2, "\x73", false},
        {"longer message", key2, sig2, std::string("\x72\0", 2), false},
        {"one bit changed", key1, flipped, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifySignature(ssl_->crypto, c.keys, c.sig, c.message), c.ok);
    }
    EXPECT_EQ(ssl_->takeErrors(), "");  // a refusal leaves nothing in the queue
}

TEST_F(UpdaterEd25519, ALibraryWithoutEd25519IsAFailureNotASkippedCheck) {
    LibCrypto old;  // as bound from a 1.1.0 library: no raw keys, no one-shot verify
    old.fileName = "libcrypto-1_1.dll";
    EXPECT_EQ(errorOf([&] { verifySignature(old, parseUpdateKeys(kKey1), *parseSignature(kSig1), ""); }),
              "libcrypto-1_1.dll cannot check the signature of list.txt: OpenSSL 1.1.1 or later is needed [LoadError]");
}

TEST_F(UpdaterEd25519, PublisherKeysAndSignatures) {
    namespace pub = tovi::publish;
    // RFC 8410, section 10.3: the PEM form of an Ed25519 private key.
    const std::string rfcPem =
        "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(pub::privateKeyPem(pub::parsePrivateKeyPem(rfcPem)), rfcPem);
    EXPECT_EQ(pub::parsePrivateKeyPem("junk\r\n" + rfcPem.substr(0, 28) + "\r\n" + rfcPem.substr(28)),
              pub::parsePrivateKeyPem(rfcPem));
    const std::string bads[] = {"", rfcPem.substr(0, 60), "-----BEGIN PRIVATE KEY-----\nMC4CAQAw\n-----END PRIVATE KEY-----\n",
                                "-----BEGIN PRIVATE KEY-----\nMC4CAQEw" + rfcPem.substr(36)};
    for (const std::string& bad : bads) {
        EXPECT_EQ(errorOf([&] { pub::parsePrivateKeyPem(bad); }), "not an unencrypted Ed25519 private key in PEM form [ValueError]")
            << bad;
    }

    // Ed25519 signing is deterministic: the RFC's vector comes out again.
    pub::KeySeed seed{};
    const PublicKey seedBytes = parseUpdateKeys(kSeed1).front();
    std::copy(seedBytes.begin(), seedBytes.end(), seed.begin());
    EXPECT_EQ(hexOf(pub::publicKeyOf(ssl_->crypto, seed)), kKey1);
    EXPECT_EQ(hexOf(pub::sign(ssl_->crypto, seed, "")), kSig1);

    const pub::KeySeed fresh = pub::generateKey(ssl_->crypto);
    EXPECT_NE(fresh, pub::generateKey(ssl_->crypto));
    const PublicKey freshKey = pub::publicKeyOf(ssl_->crypto, fresh);
    EXPECT_TRUE(verifySignature(ssl_->crypto, {freshKey}, pub::sign(ssl_->crypto, fresh, "list"), "list"));
}
