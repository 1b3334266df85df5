// A minisign key pair made with OpenSSL while a test runs, signing as `minisign -S` does.
#pragma once

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/app/update/minisign.h"

namespace qv::test {

using update::base64_encode;

// Stateless deleter through which key_ releases its OpenSSL key.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// A minisign key pair made with OpenSSL.
class Signer {
  public:
    // Generates a fresh Ed25519 pair, so two signers never share a key, then derives the id and
    // the public key blob that every signature and key text reuses.
    Signer() {
        EVP_PKEY* raw = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &raw);
        key_.reset(raw);
        std::size_t len = 32;
        std::array<unsigned char, 32> pk{};
        EVP_PKEY_get_raw_public_key(key_.get(), pk.data(), &len);
        // The key id is the first eight public key bytes, each XORed with 0x5a (0x01 becomes
        // 0x5b), so it follows from the key and is the same in the public key and in its
        // signatures.
        for (std::size_t i = 0; i < 8; ++i) id_[i] = static_cast<char>(pk[i] ^ 0x5a);
        // 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters without padding.
        public_ = "Ed" + id_ + std::string(reinterpret_cast<char*>(pk.data()), 32);
    }
    // The key line ("RW..."), as `minisign -G` prints it.
    std::string public_key() const { return base64_encode(public_); }
    // The base64 of a whole key file, the long form.
    std::string public_key_file() const {
        return base64_encode("untrusted comment: minisign public key\n" + public_key() + "\n");
    }

    // Returns the four lines of a signature file. Prehashed signs the 64-byte BLAKE2b-512 digest
    // of data and is marked "ED"; otherwise data itself is signed and marked "Ed".
    std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const {
        std::string message(data);
        if (prehashed) {
            std::array<unsigned char, 64> digest{};
            unsigned len = 0;
            EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr);
            message.assign(reinterpret_cast<char*>(digest.data()), 64);
        }
        const std::string sig = raw_sign(message);
        // The second signature covers the 64 raw bytes of the first plus the comment text without
        // its "trusted comment: " label, which binds the comment to this signature.
        const std::string global = raw_sign(sig + std::string(trusted_comment));
        return fmt::format(
            "untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
            base64_encode(std::string(prehashed ? "ED" : "Ed") + id_ + sig), trusted_comment,
            base64_encode(global));
    }

  private:
    std::string raw_sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so the digest must be null and the message goes in one
        // call.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        std::string out(64, '\0');
        std::size_t len = 64;
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return out;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key_;
    // Sized here because the constructor fills it by index.
    std::string id_ = std::string(8, '\0');
    std::string public_;
};

}  // namespace qv::test
