// The publisher's Ed25519 key: generated and signed with through the run-time OpenSSL, stored as
// the PEM text of a PKCS#8 private key (the form "openssl genpkey -algorithm ed25519" writes).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "net/openssl.h"
#include "update/signature.h"
#include "common/files.h"

namespace tovi::publish {

// The 32-byte secret an Ed25519 key is made from.
using KeySeed = std::array<unsigned char, 32>;

// The PEM text of the key ("-----BEGIN PRIVATE KEY-----" ...).
std::string privateKeyPem(const KeySeed& seed);

// The 32-byte private seed of an unencrypted Ed25519 private key in PEM form; throws ValueError otherwise.
KeySeed parsePrivateKeyPem(std::string_view pem);

// A new key from the library's random generator.
KeySeed generateKey(const updater::LibCrypto& crypto);

updater::PublicKey publicKeyOf(const updater::LibCrypto& crypto, const KeySeed& seed);

updater::Signature sign(const updater::LibCrypto& crypto, const KeySeed& seed, std::string_view message);

// Creates path, which must not exist yet, readable and writable by its owner only, with text.
// Throws IOError; a file it could not fill is removed again.
void writePrivateFile(const std::string& path, std::string_view text);

// Creates path exclusively, open for writing, with access for its owner alone (keyfile_*.cpp).
// Throws IOError "cannot create " + path + the reason.
UniqueFile createPrivateFile(const std::string& path);

}  // namespace tovi::publish
