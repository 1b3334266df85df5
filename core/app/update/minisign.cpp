/*
 * Turns minisign keys and signatures from text into fixed-size values and verifies bytes in memory
 * or in an open file against them, with OpenSSL doing the Ed25519 and BLAKE2b work. The parsers
 * check lengths and the two-letter algorithm mark before they copy, so the verifiers can rely on
 * the sizes. Both verifiers go through check_header before the data's own signature is checked.
 * That signature covers either the data or its 64-byte digest, as `prehashed` says. Success yields
 * the signed comment, from which a caller can read more signed facts.
 */
#include "core/app/update/minisign.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace qv::update {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A '\n' is not trimmed: base64_decode then refuses the text, because the newline is outside the
// alphabet.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, "a\n\nb" three.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Without this, a file with CRLF endings would carry the '\r' into the trusted comment,
        // and the global signature would not match.
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        pos = end + 1;
    }
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `sig` must point at 64 bytes. Ed25519 takes the message in one piece and hashes it internally,
// hence the null digest and the one-shot call. False stands for a wrong signature and for an
// OpenSSL failure alike.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// The first failed step clears `ok_`, later updates then do nothing, and finish() reports it, so
// callers check once at the end. Call finish() once, after the last update.
class Blake2b {
  public:
    Blake2b() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1;
    }
    void update(const void* data, std::size_t n) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1; }
    Result<std::string> finish() {
        std::string out(64, '\0');
        unsigned int len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
            len != 64)
            return fail("no se pudo calcular el resumen BLAKE2b");
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
    bool ok_ = false;
};

// The key id and the global signature; then the signed message is checked by the caller.
Result<std::string> check_header(const PublicKey& key, const Signature& sig) {
    // The id tells which key was meant and gives a clearer message. It is not part of the signed
    // bytes; the signature checks are what tie the file to the key.
    if (sig.key_id != key.key_id) return fail("la firma es de otra clave");
    // The signed bytes are the 64 raw signature bytes followed at once by the comment text,
    // without its "trusted comment: " prefix.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (!ed25519_verify(key, sig.global_signature.data(), global))
        return fail("el comentario firmado no verifica");
    return sig.trusted_comment;
}

}  // namespace

// Three bytes become four characters, and '=' fills a short last group: "M" (77) gives 77 >> 2 =
// 19 'T', then (77 & 3) << 4 = 16 'Q', so "TQ==". "Ma" gives "TWE=".
std::string base64_encode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte above 127 would otherwise spread its sign
        // over the higher bits.
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += ALPHABET[(n >> s) & 63];
    }
    if (const std::size_t left = bytes.size() - i; left) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Undoes base64_encode. Empty text decodes to an empty string, so callers check the size they
// need.
Result<std::string> base64_decode(std::string_view text) {
    text = trim(text);
    if (text.size() % 4 != 0) return fail("base64 de longitud no válida");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned n = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            unsigned v = 0;
            // Padding counts only in the last two places of the last group; elsewhere '=' falls
            // through to the alphabet search and fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
            } else {
                // After one '=' only another may follow, so "TQ=A" is refused.
                if (pad) return fail("base64 no válido");
                const auto at = ALPHABET.find(c);
                if (at == std::string_view::npos) return fail("base64 no válido");
                v = static_cast<unsigned>(at);
            }
            n = (n << 6) | v;
        }
        // With "TQ==", 19 and 16 leave 77 in the top byte, and the two pads drop the other two
        // bytes.
        out += static_cast<char>((n >> 16) & 255);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    text = trim(text);
    auto raw = base64_decode(text);
    if (!raw) return fail("la clave pública no es base64");
    // The base64 of a whole key file: its second line is the key.
    if (raw->starts_with("untrusted comment:")) {
        const auto lines = lines_of(*raw);
        if (lines.size() < 2) return fail("la clave pública no tiene la línea de la clave");
        // `lines` points into the string that `raw` holds. The decoding is finished before the
        // assignment replaces that string, and `lines` is not used afterwards.
        raw = base64_decode(lines[1]);
        if (!raw) return fail("la clave pública no es base64");
    }
    // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The size test
    // comes first, so the copies below stay inside the string.
    if (raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return fail("la clave pública no es una clave minisign Ed25519");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return fail("la firma no tiene el formato de minisign");
    auto raw = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!raw || raw->size() != 74) return fail("la línea de la firma no es válida");
    Signature sig;
    const std::string_view alg = std::string_view(*raw).substr(0, 2);
    if (alg == "ED")
        sig.prehashed = true;
    else if (alg != "Ed")
        return fail("algoritmo de firma desconocido");
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    if (!lines[2].starts_with(TRUSTED)) return fail("la firma no lleva comentario firmado");
    // Kept byte for byte, since the global signature covers it exactly.
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return fail("la firma global no es válida");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    auto comment = check_header(key, sig);
    if (!comment) return comment;
    // Declared outside the block because `data` is made to view it and is read after the block
    // ends.
    std::string digest;
    if (sig.prehashed) {
        Blake2b h;
        h.update(data.data(), data.size());
        auto d = h.finish();
        if (!d) return std::unexpected(d.error());
        digest = std::move(*d);
        data = digest;
    }
    if (!ed25519_verify(key, sig.signature.data(), data)) return fail("la firma no verifica");
    return comment;
}

Result<std::string> verify_file(const PublicKey& key, const Signature& sig, int fd) {
    std::string whole;
    off_t offset = 0;
    Blake2b h;
    std::vector<char> buf(1 << 16);
    while (true) {
        // pread with its own offset starts at byte 0 wherever a download left the file position,
        // and does not move it.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        offset += n;
        // A prehashed signature needs just one buffer of memory however large the file is; the
        // other kind needs the whole file at once for Ed25519.
        if (sig.prehashed)
            h.update(buf.data(), static_cast<std::size_t>(n));
        else
            whole.append(buf.data(), static_cast<std::size_t>(n));
    }
    if (!sig.prehashed) return verify(key, sig, whole);
    auto comment = check_header(key, sig);
    if (!comment) return comment;
    auto d = h.finish();
    if (!d) return std::unexpected(d.error());
    if (!ed25519_verify(key, sig.signature.data(), *d)) return fail("la firma no verifica");
    return comment;
}

}  // namespace qv::update
