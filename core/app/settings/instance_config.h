// The settings record of one configured Odoo instance, its follow-up settings, and their JSON
// forms. Values only: any thread may use them; ConfigState (core/app/settings/settings.h) guards the
// shared copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

// The most colleagues one instance may follow.
inline constexpr std::size_t TOPE_PERSONAS = 10;

// The `seguimiento` field of an instance (the follow-up settings, "Ajuste").
struct FollowSettings {
    bool activo = false;
    std::vector<std::int64_t> personas;  // Odoo user ids of the followed colleagues
    bool delegado = false;
    bool sin_responsable = false;

    // On, and with something to follow.
    bool is_active() const { return activo && (!personas.empty() || delegado || sin_responsable); }

    friend bool operator==(const FollowSettings&, const FollowSettings&) = default;
};

struct InstanceConfig {
    std::string instance;  // the instance id (fingerprint); also the credential-store account
    std::string base_url;
    std::string db;
    std::string login;
    std::optional<std::int64_t> uid;
    std::string monogram;
    std::optional<std::uint8_t> color;
    std::optional<std::string> label;
    std::optional<std::string> company;
    std::optional<std::string> key_expires_at;
    FollowSettings seguimiento;
    std::vector<std::string> fuentes_encendidas;

    // How the record is named to the user: label, else company, else address.
    const std::string& display_name() const;

    friend bool operator==(const InstanceConfig&, const InstanceConfig&) = default;
};

// Writing: objects with every key in declaration order, absent values as null. `Json j = cfg;`
// gives the value; dump() of it is the compact form, the settings writer lays it out pretty.
void to_json(Json& j, const FollowSettings& settings);
void to_json(Json& j, const InstanceConfig& config);

// Reading, object or positional-array form. `where` names the value in messages
// ("instances[2]"); the message of a failure is the reader's, naming the key at fault.
Result<FollowSettings> follow_settings_from_json(const Json& value, std::string_view where = {});
Result<InstanceConfig> instance_config_from_json(const Json& value, std::string_view where = {});

// Drops every occurrence of `key` from the record's optional sources, keeping the others' order.
void remove_fuente(InstanceConfig& config, std::string_view key);

}  // namespace qv
