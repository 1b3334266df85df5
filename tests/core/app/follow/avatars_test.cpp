/*
 * Checks how a user's picture text becomes a data URL or a reason for refusal, and how follow
 * rounds store and refresh those pictures. The first test calls avatar_data_url on its own. The
 * second drives one fake server through several rounds, moving the clock and the list of followed
 * people, and compares the stored follow_avatars catalog. Its steps build on each other, since
 * each round starts from what the last one stored.
 */
#include <gtest/gtest.h>

#include "core/app/follow/avatars.h"
#include "core/app/follow/cache.h"
#include "tests/core/app/follow/follow_fixture.h"
#include "tests/support/log_capture.h"

namespace qv {
namespace {

using namespace std::chrono;

TEST(AvatarDataUrl, RecognisesPicturesAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::string want;  // the data URL, or the reason
    };
    // This length is not a multiple of 4 either, so the size message expected for it shows that
    // size is checked before the base64 form.
    const std::string big(262145, 'A');
    // Layout characters are removed before the checks, which is why " \n" counts as empty. Lengths
    // are in bytes: the zero-width space takes 3, so 4 + 3 + 8 gives 15. Positions start at 0 and
    // padding is valid only at the end, so an "=" at position 11 with text after it is the bad
    // character.
    const std::vector<Case> cases = {
        {"iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
        {"/9j/", "data:image/jpeg;base64,/9j/"},
        {"/9j/4AAQ", "data:image/jpeg;base64,/9j/4AAQ"},
        {"R0lGODlh", "data:image/gif;base64,R0lGODlh"},
        {"UklGRgAAAABXRUJQ", "data:image/webp;base64,UklGRgAAAABXRUJQ"},
        {"PHN2ZyB4bWxucz0i", "data:image/svg+xml;base64,PHN2ZyB4bWxucz0i"},
        {"PD94bWwgdmVy", "data:image/svg+xml;base64,PD94bWwgdmVy"},
        {"iVBO\r\nRw0K\nGgo=", "data:image/png;base64,iVBORw0KGgo="},
        // Unicode white space is layout too: no-break space, next line, line separator,
        // ideographic space, hair space.
        {"iVBO\u00A0Rw0K\u0085Ggo=", "data:image/png;base64,iVBORw0KGgo="},
        {"\u3000iVBO\u2028Rw0KGgo=\u200A", "data:image/png;base64,iVBORw0KGgo="},
        // A zero-width space is not white space: it stays and the text is no base64.
        {"iVBO\u200BRw0KGgo=", "avatar con base64 inválido: longitud 15 no es múltiplo de 4"},
        {" \n", "avatar vacío"},
        {big, "avatar demasiado grande (262145 bytes)"},
        {"JVBERi0xLjQ=", "avatar de tipo desconocido (empieza por [37, 80, 68, 70])"},
        // A valid start followed by anything else is not a picture.
        {std::string("iVBORw0KGgo=") + std::string(64, 'A') + "<script>",
         "avatar con base64 inválido: carácter no válido en la posición 11"},
        {std::string("iVBORw0KGgoA") + std::string(64, 'A') + "\"><s",
         "avatar con base64 inválido: carácter no válido en la posición 76"},
        {"iVBORw0KGgo=iVBO", "avatar con base64 inválido: carácter no válido en la posición 11"},
        {"iVBORw0KGgo", "avatar con base64 inválido: longitud 11 no es múltiplo de 4"},
    };
    for (const Case& c : cases) {
        auto r = avatar_data_url(c.text);
        // One string covers both outcomes, so a picture accepted by mistake also fails against its
        // expected reason.
        EXPECT_EQ(r ? *r : r.error().message, c.want) << c.text.substr(0, 40);
    }
}

class FollowAvatars : public test::FollowFixture {
  protected:
    std::string payload() {
        auto r = rows("SELECT payload FROM catalogs WHERE name = 'follow_avatars'");
        // An absent catalog reads as "", which no stored JSON text can equal.
        return r.empty() ? "" : r[0];
    }
};

TEST_F(FollowAvatars, TheCatalogIsAskedOnlyWhenOldOrIncomplete) {
    odoo.write("res.users", {bea}, {{"avatar_128", "iVBORw0KGgo="}});
    odoo.write("res.users", {carla}, {{"avatar_128", "JVBERi0xLjQ="}});
    test::LogCapture log;
    ok_round();
    // The refused picture is stored as null under its user's id. That entry records that the
    // person was already asked for, so a null does not make the catalog incomplete.
    EXPECT_EQ(payload(),
              fmt::format(R"({{"{}":"data:image/png;base64,iVBORw0KGgo=","{}":null}})", bea, carla));
    EXPECT_EQ(
        log.lines().front(),
        fmt::format("[seguimiento] avatar de {} en {} descartado: avatar de tipo desconocido (empieza por "
                    "[37, 80, 68, 70])",
                    carla, instance));

    // Counts only the reads that name the picture field, so reads of res.users for other fields do
    // not disturb the result.
    const auto reads = [&] {
        std::size_t n = 0;
        for (const auto& q : odoo.requests(fake::Match{.method = "read", .model = "res.users"}))
            if (q.args.dump().find("avatar_128") != std::string::npos) ++n;
        return n;
    };
    odoo.clear_requests();
    clock.advance(hours{3});
    ok_round();
    EXPECT_EQ(reads(), 0u);
    // This makes 25 hours since the pictures were stored, against 3 at the check before, and one
    // read serves both people.
    clock.advance(hours{22});
    ok_round();
    EXPECT_EQ(reads(), 1u);

    // A failed read keeps the stored pictures of people still followed.
    odoo.remove_field("res.users", "avatar_128");
    // Dan has no stored entry, so the catalog is incomplete and is asked for although the clock
    // has not moved. The read fails, yet the round succeeds and reports it: Bea keeps her picture,
    // Carla's entry goes and Dan gets null.
    config.seguimiento.personas = {bea, dan};
    FollowReport r = ok_round();
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_TRUE(r.failures[0].starts_with("avatares: ")) << r.failures[0];
    EXPECT_EQ(payload(), fmt::format(R"({{"{}":"data:image/png;base64,iVBORw0KGgo=","{}":null}})", bea, dan));

    // Nobody followed: the catalog goes.
    config.seguimiento.personas.clear();
    config.seguimiento.delegado = true;
    ok_round();
    EXPECT_EQ(payload(), "");
}

}  // namespace
}  // namespace qv
