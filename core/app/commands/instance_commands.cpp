// The connections' commands: probing an address, connecting, checking and reconnecting, the
// stored connections and their options, their health, and the sync that reads them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/commands/call.h"
#include "core/app/commands/shared_args.h"
#include "core/app/instances/instances.h"
#include "core/app/settings/instance_config.h"
#include "core/app/sync/pass.h"
#include "core/odoo/capabilities.h"

namespace qv::commands {

namespace {

using platform::Reply;

// An error from the parser is rebuilt with args.error so that it is tied to the argument. What
// comes back is the page's version of the record, which need not match the stored one.
Result<InstanceConfig> read_config(const Args& args, std::string_view key) {
    auto record = args.record(key);
    if (!record) return std::unexpected(record.error());
    auto config = instance_config_from_json(**record, key);
    if (!config) return std::unexpected(args.error(key, config.error().text()));
    return config;
}

// Checking and saving both take their argument from here, so they accept the same `config`.
auto config_arg() {
    return Arg{"config", &read_config};
}

// Besides answering, the probe leaves the address and series it found in latest_probe, where they
// replace those of the earlier probe.
void explorar_odoo_command(Call& call) {
    auto read = call.read(arg::text("url"));
    if (!read) return;
    auto& [url] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // Without the trailing slashes, "host" and "host/" count as the same connection. The copy is
    // made here because `url` is moved into the lambda below.
    const std::string connection = without_trailing_slashes(url);
    call.odoo(connection, [ictx, latest = call.ctx.latest_probe, url = std::move(url)](Reply& reply) {
        // The probe runs before the mutex is taken, so a slow server does not block others who
        // want the latest result.
        auto probe = explorar_odoo(*ictx, url);
        {
            std::lock_guard lock(latest->mutex);
            // Both are cleared first: a failed probe, or one without a text `base_url`, leaves
            // nothing from the server probed before.
            latest->base_url.reset();
            latest->series.reset();
            if (probe && probe->contains("base_url") && (*probe)["base_url"].is_string()) {
                latest->base_url = (*probe)["base_url"].get<std::string>();
                // The series is set only together with an address, and under the same lock, so no
                // reader finds a series without its address. The version is wrapped in an object
                // because odoo_major_version is called with one that has that key.
                if (auto v = probe->find("server_version"); v != probe->end() && v->is_string())
                    latest->series = odoo_major_version(Json{{"server_version", *v}});
            }
        }
        // The probe is moved away only here, after its fields have been read.
        answer(reply, std::move(probe));
    });
}

// No instance id is among the arguments, so the work is filed under the address; the commands for
// a stored connection use its id instead.
void connect_instance_command(Call& call) {
    auto read = call.read(arg::text("url"), arg::text("db"), arg::text("login"), arg::text("apiKey"));
    if (!read) return;
    auto& [url, db_name, login, key] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    const std::string connection = without_trailing_slashes(url);
    call.odoo(connection, [ictx, url = std::move(url), db_name = std::move(db_name), login = std::move(login),
                           key = std::move(key)](Reply& reply) {
        answer(reply, connect_instance(*ictx, url, db_name, login, key));
    });
}

void check_instance_command(Call& call) {
    auto read = call.read(config_arg());
    if (!read) return;
    auto& [config] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // From the page's record only the id goes on. The other fields are parsed but not used for the
    // check.
    call.odoo(config.instance, [ictx, id = config.instance](Reply& reply) {
        // The stored record, never the page's: its address is where the stored key may go.
        std::optional<InstanceConfig> stored;
        {
            auto settings = ictx->config.lock();
            // The record is copied because `found` points into the locked settings. The lock ends
            // with this block, so it is not held while the check runs.
            if (const InstanceConfig* found = settings->find_instance(id)) stored = *found;
        }
        // The connection is looked up when the work starts, not when the call came in, so one
        // removed in between is answered here.
        if (!stored) return reply.error(Error{"Esa conexión ya no está.", ErrorCode::connection_gone});
        answer(reply, check_instance(*ictx, *stored));
    });
}

// The address, base and user come from the page here, unlike in check_instance_command. The key
// and `dropKept` may be absent and are passed on that way for reconnect_instance to decide.
void reconnect_instance_command(Call& call) {
    auto read = call.read(arg::text("instance"), arg::text("url"), arg::text("db"), arg::text("login"),
                          arg::opt_text("apiKey"), arg::opt_boolean("dropKept"));
    if (!read) return;
    auto& [instance, url, db_name, login, key, drop_kept] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // The id keeps the work with the connection even when its address is being changed. It needs
    // its own copy: reading `instance` in the same call that moves it into the lambda could find
    // it empty.
    const std::string connection = instance;
    call.odoo(connection,
              [ictx, drop_kept, instance = std::move(instance), url = std::move(url),
               db_name = std::move(db_name), login = std::move(login), key = std::move(key)](Reply& reply) {
                  answer(reply, reconnect_instance(*ictx, instance, url, db_name, login, key, drop_kept));
              });
}

void abrir_renovacion_key_command(Call& call) {
    auto read = call.read(arg::text("instancia"));
    if (!read) return;
    auto& [instancia] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    const std::string connection = instancia;
    call.odoo(connection, [ictx, instancia = std::move(instancia)](Reply& reply) {
        // Success has no value to give back, so the page receives null.
        auto opened = abrir_renovacion_key(*ictx, instancia);
        if (!opened) return reply.error(opened.error());
        reply.ok(nullptr);
    });
}

void save_instance_command(Call& call) {
    auto read = call.read(config_arg());
    if (!read) return;
    auto& [config] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // The key goes to the credential store.
    call.remote([ictx, config = std::move(config)](Reply& reply) mutable {
        {
            // A page may not move a connection's stored key to another address: that is what
            // reconnecting is for, with its checks.
            auto settings = ictx->config.lock();
            // An id that is not stored passes, which lets a new connection be saved. For a stored
            // one, "host/" against "host" is no change, but the base and the user must match
            // exactly.
            if (const InstanceConfig* stored = settings->find_instance(config.instance);
                stored &&
                (without_trailing_slashes(stored->base_url) != without_trailing_slashes(config.base_url) ||
                 stored->db != config.db || stored->login != config.login))
                return reply.error(
                    Error{"La dirección, la base o el usuario de una conexión se cambian al reconectarla.",
                          ErrorCode::address_is_fixed});
        }
        // The record is moved only now, since the comparison above still needed it; that is also
        // why the lambda is mutable.
        auto saved = save_instance(*ictx, std::move(config));
        if (!saved) return reply.error(saved.error());
        reply.ok(nullptr);
    });
}

void update_instance_command(Call& call) {
    auto read = call.read(
        arg::text("instance"), arg::text("monogram"),
        arg::opt_i64("color").valid_if(arg::absent_or_within(0, 255), "el color es un entero de 0 a 255"),
        arg::opt_text("label"));
    if (!read) return;
    auto& [instance, monogram, color, label] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    std::optional<std::uint8_t> byte;
    // The cast loses nothing, because valid_if has already refused values such as -1 or 256. An
    // absent color leaves `byte` empty, which is not the same as color 0.
    if (color) byte = static_cast<std::uint8_t>(*color);
    call.off_thread([ictx, instance = std::move(instance), monogram = std::move(monogram), byte,
                     label = std::move(label)](Reply& reply) {
        auto updated = update_instance(*ictx, instance, monogram, byte, label);
        if (!updated) return reply.error(updated.error());
        reply.ok(nullptr);
    });
}

// Goes through call.remote, as saving does, and answers with whatever remove_instance returns.
void remove_instance_command(Call& call) {
    auto read = call.read(arg::text("instance"));
    if (!read) return;
    auto& [instance] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // The key leaves the credential store.
    call.remote([ictx, instance = std::move(instance)](Reply& reply) {
        answer(reply, remove_instance(*ictx, instance));
    });
}

// Needs the cache alone, so it works without asking for the instance context.
void kept_actions_command(Call& call) {
    auto read = call.read(arg::text("instance"));
    if (!read) return;
    auto& [instance] = *read;
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache, instance = std::move(instance)](Reply& reply) {
        auto count = kept_action_count(*cache, instance);
        if (!count) return reply.error(count.error());
        reply.ok(Json(*count));
    });
}

// Answered on the spot through call.reply, without off_thread, so list_instances runs on the
// calling thread. The same holds for default_instance_command.
void list_instances_command(Call& call) {
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.reply.ok(list_instances(*ictx));
}

void default_instance_command(Call& call) {
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.reply.ok(default_instance(*ictx));
}

void set_fuente_opcional_command(Call& call) {
    auto read = call.read(arg::text("instance"), arg::text("fuente"), arg::boolean("encendida"));
    if (!read) return;
    auto& [instance, fuente, encendida] = *read;
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.off_thread(
        [ictx, instance = std::move(instance), fuente = std::move(fuente), on = encendida](Reply& reply) {
            // The answer is the value the toggle returns, not null as in update_instance_command.
            auto sources = toggle_optional_source(*ictx, instance, fuente, on);
            if (!sources) return reply.error(sources.error());
            reply.ok(Json(*sources));
        });
}

// Has no error branch: what instance_health returns goes straight into an ok answer.
void instance_health_command(Call& call) {
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.off_thread([ictx](Reply& reply) { reply.ok(instance_health(*ictx)); });
}

void list_projects_command(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache](Reply& reply) { answer(reply, list_projects(*cache)); });
}

void sync_now_command(Call& call) {
    // The getter itself may be unset. That case and a getter that returns null both end in the
    // same missing-state answer.
    SyncCoalescer* coalescer = call.ctx.coalescer ? call.ctx.coalescer() : nullptr;
    if (!coalescer) return call.missing_state("SyncCoalescer");
    call.off_thread([coalescer](Reply& reply) {
        // The reply moves to shared ownership because the callback may run after this lambda has
        // returned, and it needs the reply to be still there.
        auto shared = std::make_shared<Reply>(std::move(reply));
        sync_now(*coalescer, [shared](const Json& value) { shared->ok(value); });
    });
}

// The commands that go through call.odoo are entered with `task`, and so is sync_now; the rest use
// `now`, including save_instance and remove_instance, which hand their work to call.remote.
constexpr std::array COMMANDS = {
    task("explorar_odoo", explorar_odoo_command),
    task("connect_instance", connect_instance_command),
    task("check_instance", check_instance_command),
    task("reconnect_instance", reconnect_instance_command),
    task("abrir_renovacion_key", abrir_renovacion_key_command),
    now("save_instance", save_instance_command),
    now("update_instance", update_instance_command),
    now("remove_instance", remove_instance_command),
    now("kept_actions", kept_actions_command),
    now("list_instances", list_instances_command),
    now("default_instance", default_instance_command),
    now("set_fuente_opcional", set_fuente_opcional_command),
    now("instance_health", instance_health_command),
    now("list_projects", list_projects_command),
    task("sync_now", sync_now_command),
};

}  // namespace

// The array has static storage, so the span may be kept for the whole run.
std::span<const Entry> instance_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
