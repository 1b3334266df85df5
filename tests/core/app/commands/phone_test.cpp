// The phone-settings link and its QR code, through the dispatcher; the code is read back with a
// real SVG renderer and a real QR decoder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "core/app/phone/phone.h"
#include "tests/core/app/commands/dispatch_fixture.h"
#include "tests/support/temp_dir.h"

namespace qv::test {
namespace {

class Phone : public DispatchTest {
  protected:
    Phone() { clock.set(instant(2026, 3, 4, 10, 0, 0)); }

    static InstanceConfig account(std::string monogram, std::string url) {
        InstanceConfig c;
        c.instance = "0123456789abcdef0123456789abcdef-" + monogram;
        c.base_url = std::move(url);
        c.db = "acme";
        c.login = "ana@acme.example";
        c.monogram = std::move(monogram);
        return c;
    }
    void set_accounts(std::vector<InstanceConfig> accounts) {
        config.lock()->instances = std::move(accounts);
    }
};

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string base64url_decode(std::string_view text) {
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto v = ALPHABET.find(c);
        if (v == std::string_view::npos) return "<not base64url>";
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string raw_inflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// The link the QR code carries, as a phone's camera would read it from the drawn SVG.
std::string decode_qr(const std::string& svg) {
    TempDir dir;
    write_file(dir.path() / "qr.svg", svg);
    const std::string png = (dir.path() / "qr.png").string();
    run("rsvg-convert '" + (dir.path() / "qr.svg").string() + "' -o '" + png + "'");
    return run("zbarimg --raw -q '" + png + "' 2>/dev/null");
}

// The payload inside a link.
Json payload_of(const std::string& link) {
    EXPECT_TRUE(link.starts_with(phone::LINK_PREFIX)) << link;
    return Json::parse(raw_inflate(base64url_decode(link.substr(phone::LINK_PREFIX.size()))));
}

TEST(ValidarDireccion, TellsLocalPlainHttpFromPublicAndRefusesCredentialsAndOtherSchemes) {
    struct Case {
        const char* address;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {"https://acme.odoo.com", nullptr},
        {"HTTPS://acme.odoo.com:8443/odoo", nullptr},
        {"http://192.168.1.20:8069", nullptr},
        {"http://odoo.local/", nullptr},
        {"http://LOCALHOST:8069", nullptr},
        {"http://[::1]:8069", nullptr},
        {"http://[::1]", nullptr},
        {"http://10.1.2.3", nullptr},
        {"http://127.0.0.1:8069", nullptr},
        {"http://172.16.0.1", nullptr},
        {"http://172.31.255.255", nullptr},
        {"http://169.254.10.10", nullptr},
        {"http://acme.example.com", "la dirección no va cifrada (http) y no es de la red local"},
        {"http://192.168.1.1.evil.com", "la dirección no va cifrada (http) y no es de la red local"},
        {"http://192.168.", "la dirección no va cifrada (http) y no es de la red local"},
        {"http://172.32.0.1", "la dirección no va cifrada (http) y no es de la red local"},
        {"http://192.168.1.256", "la dirección no va cifrada (http) y no es de la red local"},
        {"http://10.0.0.1.nip.io", "la dirección no va cifrada (http) y no es de la red local"},
        {"http://[::2]", "la dirección no va cifrada (http) y no es de la red local"},
        {"https://ana:secreto@acme.odoo.com", "la dirección lleva credenciales"},
        {"acme.odoo.com", "la dirección no lleva esquema"},
        {"https://", "la dirección no tiene un servidor válido"},
        {"https://:8069/odoo", "la dirección no tiene un servidor válido"},
        {"https://acme .odoo.com", "la dirección no tiene un servidor válido"},
        {"https://acme\u00a0odoo.com", "la dirección no tiene un servidor válido"},
        {"https://acme\x7f.com", "la dirección no tiene un servidor válido"},
        {"ftp://acme.odoo.com", "esquema no admitido: ftp"},
        {"averyveryverylongschemename://x", "esquema no admitido: averyveryverylongsch"},
    };
    for (const Case& c : cases) {
        auto r = phone::validar_direccion(c.address);
        if (!c.error)
            EXPECT_TRUE(r) << c.address << ": " << r.error().text();
        else
            EXPECT_EQ(r ? std::string("(accepted)") : r.error().text(), c.error) << c.address;
    }
}

TEST_F(Phone, TheQrCodeCarriesThePayloadInItsKeyOrderWithAbsentValuesLeftOut) {
    InstanceConfig full = account("AC", "https://acme.odoo.com//");
    full.color = 3;
    full.label = "Acme";
    full.seguimiento = {.activo = true, .personas = {7, 9}, .delegado = false, .sin_responsable = true};
    full.fuentes_encendidas = {"vendor_bill", "nonsense", "vendor_bill"};
    InstanceConfig delegated = account("BE", "http://192.168.1.20:8069");
    delegated.seguimiento.delegado = true;
    InstanceConfig plain = account("CE", "http://odoo.local");
    set_accounts({full, account("PU", "http://public.example.com"), delegated, plain});
    {
        auto s = config.lock();
        s->language = LanguagePreference::en;
        s->orden_rio = OrdenRio::fecha;
    }

    Json r = answer("ajustes_para_telefono", {{"tema", "dark"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const Json& ok = r["ok"];
    const std::int64_t t = 1772618400;  // 2026-03-04 10:00:00 UTC
    EXPECT_EQ(ok["cuentas"], Json::parse(R"(["AC","BE","CE"])"));
    EXPECT_EQ(ok["excluidas"], Json::parse(R"([{"siglas":"PU","motivo":"sin_cifrar"}])"));
    EXPECT_EQ(ok["caduca"], t + 600);

    // The code drawn is the link, and the link is the payload, byte for byte.
    const std::string link = ok["enlace"];
    EXPECT_EQ(decode_qr(ok["svg"]), link);
    const std::string expected =
        R"({"v":1,"t":1772618400,"p":{"i":"en","o":"fecha","a":"dark"},"c":[)"
        R"({"h":"0123456789abcdef","u":"https://acme.odoo.com","d":"acme","l":"ana@acme.example","m":"AC","k":3,"n":"Acme",)"
        R"("s":{"a":true,"p":[7,9],"g":false,"u":true},"f":["vendor_bill"]},)"
        R"({"h":"0123456789abcdef","u":"http://192.168.1.20:8069","d":"acme","l":"ana@acme.example","m":"BE","s":{"a":false,"g":true}},)"
        R"({"h":"0123456789abcdef","u":"http://odoo.local","d":"acme","l":"ana@acme.example","m":"CE"}]})";
    EXPECT_EQ(payload_of(link).dump(), expected);
    // The key never travels: nothing of the key store is in the link's payload.
    EXPECT_EQ(payload_of(link).dump().find("k-ana"), std::string::npos);
}

TEST_F(Phone, TwelveAccountsGiveTenAndTwoLeftOutForTheLimit) {
    std::vector<InstanceConfig> accounts;
    for (int i = 0; i < 12; ++i)
        accounts.push_back(account(fmt::format("A{}", i), fmt::format("https://a{}.odoo.com", i)));
    set_accounts(accounts);

    Json r = answer("ajustes_para_telefono", {{"tema", "sepia"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["cuentas"].size(), 10u);
    EXPECT_EQ(r["ok"]["excluidas"],
              Json::parse(R"([{"siglas":"A10","motivo":"tope"},{"siglas":"A11","motivo":"tope"}])"));
    const Json payload = payload_of(decode_qr(r["ok"]["svg"]));
    EXPECT_EQ(payload["c"].size(), 10u);
    EXPECT_EQ(payload["c"][9]["m"], "A9");
    EXPECT_FALSE(payload["p"].contains("a")) << "an unknown appearance stays out";
}

TEST_F(Phone, NoAccountsStillCarryThePreferences) {
    Json r = answer("ajustes_para_telefono", {{"tema", "system"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["cuentas"], Json::array());
    EXPECT_EQ(payload_of(decode_qr(r["ok"]["svg"])).dump(),
              R"({"v":1,"t":1772618400,"p":{"i":"system","o":"urgencia","a":"system"},"c":[]})");
}

TEST_F(Phone, ALinkPastTheLimitIsRefusedAndAMissingThemeIsAnArgumentError) {
    // Random-looking logins do not compress: ten of them overflow the link.
    std::vector<InstanceConfig> accounts;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 10; ++i) {
        InstanceConfig c = account(fmt::format("R{}", i), "https://acme.odoo.com");
        for (int k = 0; k < 30; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c.login += fmt::format("{:016x}", x);
        }
        accounts.push_back(c);
    }
    set_accounts(accounts);
    Json r = answer("ajustes_para_telefono", {{"tema", "light"}});
    ASSERT_TRUE(r.contains("error")) << r.dump().substr(0, 200);
    EXPECT_EQ(r["error"].value("code", ""), "phone_code_failed") << r["error"];
    const std::string text = r["error"].value("text", "");
    EXPECT_TRUE(text.starts_with("el QR saldría de ")) << r["error"];
    EXPECT_TRUE(text.ends_with(" caracteres y el tope es 2953")) << r["error"];

    const Json missing = answer("ajustes_para_telefono", Json::object());
    ASSERT_TRUE(missing.contains("error")) << missing.dump();
    EXPECT_EQ(missing["error"].value("code", ""), "bad_request");
    EXPECT_EQ(missing["error"].value("params", Json()),
              (Json{{"command", "ajustes_para_telefono"}, {"key", "tema"}}));
}

}  // namespace
}  // namespace qv::test
