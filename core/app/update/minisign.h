// minisign (Ed25519) signatures, verified with OpenSSL. Values only; any thread.
//
// A public key is the base64 line of a minisign key ("RW..."), or the base64 of the whole key
// file. A signature is the text of a .minisig file: untrusted comment, signature line, trusted
// comment and the global signature that covers the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.h"

namespace qv::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the global signature over the trusted comment, then the data's signature.
// On success answers the trusted comment.
Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same over the contents of the open file `fd`, read from its start in pieces.
Result<std::string> verify_file(const PublicKey& key, const Signature& sig, int fd);

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

}  // namespace qv::update
