#include "tools/publish/keys.h"

#include "common/base64.h"
#include "common/error.h"
#include "common/files.h"

namespace tovi::publish {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
// PKCS#8 of an Ed25519 key: version 0, algorithm 1.3.101.112, the 32-byte seed as an octet string
// inside an octet string. Every such key is these 16 bytes and then the 32-byte private seed.
constexpr unsigned char kPkcs8Prefix[16] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                            0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

using Pkey = updater::OsslPtr<updater::ossl::EVP_PKEY>;

Pkey privateKey(const updater::LibCrypto& c, const KeySeed& seed) {
    updater::requireEd25519(c);
    if (!c.EVP_PKEY_new_raw_private_key || !c.EVP_PKEY_get_raw_public_key || !c.EVP_DigestSignInit || !c.EVP_DigestSign)
        throw Error(c.fileName + " cannot sign: OpenSSL 1.1.1 or later is needed", "LoadError");
    Pkey key = updater::osslOwned(c.EVP_PKEY_new_raw_private_key(updater::kEvpPkeyEd25519, nullptr, seed.data(), seed.size()),
                                  c.EVP_PKEY_free);
    if (!key) throw Error("cannot make an Ed25519 key", "RuntimeError");
    return key;
}

}  // namespace

std::string privateKeyPem(const KeySeed& seed) {
    std::string der(reinterpret_cast<const char*>(kPkcs8Prefix), sizeof kPkcs8Prefix);
    der.append(reinterpret_cast<const char*>(seed.data()), seed.size());
    // 48 bytes: one line of 64 base64 characters.
    return std::string(kPemBegin) + "\n" + base64Encode(der) + "\n" + std::string(kPemEnd) + "\n";
}

KeySeed parsePrivateKeyPem(std::string_view pem) {
    const auto begin = pem.find(kPemBegin);
    const auto end = pem.find(kPemEnd);
    std::string body;
    if (begin != std::string_view::npos && end != std::string_view::npos && end > begin) {
        for (const char c : pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size())) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
        }
    }
    const std::string der = base64Decode(body).value_or(std::string());
    if (der.size() != sizeof kPkcs8Prefix + 32 || der.compare(0, sizeof kPkcs8Prefix, reinterpret_cast<const char*>(kPkcs8Prefix), sizeof kPkcs8Prefix) != 0) {
        throw valueError("not an unencrypted Ed25519 private key in PEM form");
    }
    KeySeed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(der[sizeof kPkcs8Prefix + i]);
    return seed;
}

KeySeed generateKey(const updater::LibCrypto& c) {
    if (!c.RAND_bytes) throw Error(c.fileName + " has no RAND_bytes", "LoadError");
    KeySeed seed{};
    if (c.RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) throw Error("no random bytes for a key", "RuntimeError");
    return seed;
}

updater::PublicKey publicKeyOf(const updater::LibCrypto& c, const KeySeed& seed) {
    const Pkey key = privateKey(c, seed);
    updater::PublicKey pub{};
    std::size_t len = pub.size();
    if (c.EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
        throw Error("cannot read the public key", "RuntimeError");
    return pub;
}

updater::Signature sign(const updater::LibCrypto& c, const KeySeed& seed, std::string_view message) {
    const Pkey key = privateKey(c, seed);
    const auto ctx = updater::osslOwned(c.EVP_MD_CTX_new(), c.EVP_MD_CTX_free);
    updater::Signature sig{};
    std::size_t len = sig.size();
    const bool ok = ctx && c.EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    c.EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1 &&
                    len == sig.size();
    c.ERR_clear_error();
    if (!ok) throw Error("signing failed", "RuntimeError");
    return sig;
}

void writePrivateFile(const std::string& path, std::string_view text) {
    OutputFile out(path, createPrivateFile(path));
    out.write(text);
    out.commit();
    out.release();
}

}  // namespace tovi::publish
