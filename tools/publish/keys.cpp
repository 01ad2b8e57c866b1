#include "tools/publish/keys.h"

#include "common/error.h"
#include "common/files.h"

namespace tovi::publish {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
// PKCS#8 of an Ed25519 key: version 0, algorithm 1.3.101.112, the 32-byte seed as an octet string
// inside an octet string. Every such key is these 16 bytes and then the 32-byte private seed.
constexpr unsigned char kPkcs8Prefix[16] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                            0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        const int v = base64Value(text[i]);
        if (v < 0) throw valueError("not base64");
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    for (; i < text.size(); ++i) {
        if (text[i] != '=') throw valueError("not base64");
    }
    return out;
}

struct Pkey {
    Pkey(const updater::LibCrypto& crypto, updater::ossl::EVP_PKEY* k) : c(crypto), key(k) {}
    ~Pkey() { c.EVP_PKEY_free(key); }
    Pkey(const Pkey&) = delete;
    Pkey& operator=(const Pkey&) = delete;
    const updater::LibCrypto& c;
    updater::ossl::EVP_PKEY* key;
};

Pkey privateKey(const updater::LibCrypto& c, const KeySeed& seed) {
    updater::requireEd25519(c);
    if (!c.EVP_PKEY_new_raw_private_key || !c.EVP_PKEY_get_raw_public_key || !c.EVP_DigestSignInit || !c.EVP_DigestSign)
        throw Error(c.fileName + " cannot sign: OpenSSL 1.1.1 or later is needed", "LoadError");
    updater::ossl::EVP_PKEY* key = c.EVP_PKEY_new_raw_private_key(updater::kEvpPkeyEd25519, nullptr, seed.data(), seed.size());
    if (!key) throw Error("cannot make an Ed25519 key", "RuntimeError");
    return {c, key};
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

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
    std::string der;
    try {
        der = base64Decode(body);
    } catch (const Error&) {
        der.clear();
    }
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
    if (c.EVP_PKEY_get_raw_public_key(key.key, pub.data(), &len) != 1 || len != pub.size())
        throw Error("cannot read the public key", "RuntimeError");
    return pub;
}

updater::Signature sign(const updater::LibCrypto& c, const KeySeed& seed, std::string_view message) {
    const Pkey key = privateKey(c, seed);
    updater::ossl::EVP_MD_CTX* ctx = c.EVP_MD_CTX_new();
    updater::Signature sig{};
    std::size_t len = sig.size();
    const bool ok = ctx && c.EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.key) == 1 &&
                    c.EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1 &&
                    len == sig.size();
    if (ctx) c.EVP_MD_CTX_free(ctx);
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
