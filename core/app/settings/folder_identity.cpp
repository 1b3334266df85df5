/*
 * Gives a data folder a lasting random identity, kept in a small file inside it, and hands it to
 * the key store. data_folder_identity reads the file first and makes a new identity only when
 * there is none or its text is not valid. use_data_folder_keys passes on either the identity or
 * the reason it is lacking, and has to run before keys are read or saved.
 */
#include "core/app/settings/folder_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "core/common/files.h"
#include "core/common/log.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t IDENTITY_LENGTH = 32;

// Lower-case hex only, as random_identity writes it; a file with "A" to "F" counts as invalid and
// is replaced.
bool is_identity(std::string_view text) {
    return text.size() == IDENTITY_LENGTH &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each draw adds 8 digits, so 4 draws make 32. The zero padding matters: 0x1f becomes "0000001f",
// and without it the length could miss 32 and fail is_identity at the next start.
std::string random_identity() {
    std::random_device device;  // the kernel's random source
    std::string out;
    while (out.size() < IDENTITY_LENGTH) out += fmt::format("{:08x}", device());
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

Result<std::string> data_folder_identity(const fs::path& dir) {
    const fs::path file = dir / FOLDER_IDENTITY_FILE_NAME;
    auto text = read_whole_file(file);
    // Written over only when it is known to hold no identity: one that cannot be read now may
    // still name this folder's keys.
    if (!text)
        return fail(ErrorCode::folder_identity_unreadable,
                    fmt::format("no se pudo leer {}: {}", file.string(), text.error().text()),
                    Json{{"file", file.string()}, {"system", text.error().text()}});
    if (*text) {
        if (const auto kept = trimmed(**text); is_identity(kept)) return std::string(kept);
        logf("[credenciales] {} no guarda una identidad válida; se hace otra", file.string());
    }
    std::string identity = random_identity();
    // Returned only once saved: an identity lost at exit would leave keys stored under a name the
    // next start does not know.
    if (auto written = write_file_atomically(file, identity + "\n"); !written)
        return fail(ErrorCode::folder_identity_unsaved,
                    fmt::format("no se pudo guardar {}: {}", file.string(), written.error().text()),
                    Json{{"file", file.string()}, {"system", written.error().text()}});
    return identity;
}

void use_data_folder_keys(const Result<fs::path>& settings_file, credentials::Keychain& keys) {
    if (!settings_file) return;  // no data folder: nothing is saved and nothing tidied
    auto identity = data_folder_identity(settings_file->parent_path());
    if (!identity) {
        logf("[credenciales] las claves no se pueden atribuir a esta carpeta de datos: {}",
             identity.error().text());
        keys.data_folder_unknown(identity.error());
        return;
    }
    keys.use_data_folder(std::move(*identity));
}

}  // namespace qv
