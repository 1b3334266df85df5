#include "core/app/settings/startup_tidy.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/common/files.h"
#include "core/common/log.h"

namespace qv {

void tidy_interrupted_changes(const Result<std::filesystem::path>& settings_file,
                              const StoredSettings& loaded, credentials::Keychain& keys) {
    if (!settings_file) return;
    (void)remove_settings_leftovers(*settings_file);
    // No file tells nothing about the connections: this may be another profile's first start, or
    // a folder whose file comes back later, and a key Odoo shows only once would be lost.
    std::error_code ec;
    if (!std::filesystem::exists(*settings_file, ec)) return;
    // Connections the file may hold are unknown: their keys could look stale.
    if (settings_unreadable(*settings_file)) {
        logf("[credenciales] no se revisan las claves sobrantes: la configuración no se pudo leer");
        return;
    }
    // Without a store there is nothing to tidy; its absence is reported where keys are read.
    if (!keys.store()) return;
    if (keys.data_folder().empty()) {
        logf("[credenciales] no se revisan las claves sobrantes: no se sabe de qué carpeta de datos son");
        return;
    }
    // Every account the file names in any form keeps its key, and so does every account of a copy
    // kept beside it: the person may put a record back from there, and Odoo shows a key only once.
    std::vector<std::string> keep;
    const auto take = [&keep](const StoredSettings& s) {
        for (const InstanceConfig& c : s.instances) keep.push_back(c.instance);
        auto left = s.left_out.accounts();
        keep.insert(keep.end(), left.names.begin(), left.names.end());
        return left.all_known;
    };
    if (!take(loaded)) {
        logf(
            "[credenciales] no se revisan las claves sobrantes: la configuración guarda cuentas que no se "
            "leen");
        return;
    }
    for (const std::filesystem::path& copy : settings_copies(*settings_file)) {
        auto text = read_whole_file(copy);
        Result<SettingsRead> read = fail("no se pudo leer");
        if (text && *text) read = read_settings_leniently(**text, false);
        if (!read || !take(read->settings)) {
            logf("[credenciales] no se revisan las claves sobrantes: no se sabe qué cuentas guarda {}",
                 copy.string());
            return;
        }
    }
    auto removed = keys.remove_stale_keys(keep);
    if (!removed) {
        logf("[credenciales] no se revisaron las claves sobrantes: {}", removed.error().text());
        return;
    }
    if (!removed->empty())
        logf("[credenciales] {} clave(s) sin conexión borrada(s) del llavero", removed->size());
}

}  // namespace qv
