// The updater through the dispatcher against a local https server with its own authority;
// the keys and signatures are made while the test runs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app/update/minisign.h"
#include "core/app/update/restart.h"
#include "core/app/update/updater.h"
#include "tests/core/app/commands/dispatch_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/temp_dir.h"

namespace qv::test {
namespace {

int sh(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str());
}

// A test authority and a certificate for 127.0.0.1 signed by it.
struct Certificates {
    TempDir dir;
    std::string ca() const { return (dir.path() / "ca.pem").string(); }
    std::string cert() const { return (dir.path() / "server.pem").string(); }
    std::string key() const { return (dir.path() / "server.key").string(); }
    Certificates() {
        const std::string d = dir.path().string();
        EXPECT_EQ(
            sh(fmt::format("cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                           "-keyout ca.key -out ca.pem -days 2 -subj /CN=quorvalen-test-ca",
                           d)),
            0);
        EXPECT_EQ(sh(fmt::format("cd '{}' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                 "-keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
                                 "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
                                 "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                 "-out server.pem -days 2 -extfile san.ext",
                                 d)),
                  0);
    }
};

constexpr std::string_view NEW_PROGRAM = "#!/bin/sh\necho the new version\n";
constexpr std::string_view BROKEN_PROGRAM = "#!/bin/sh\nexit 3\n";

class Updates : public DispatchTest {
  protected:
    Updates() : server(certs.cert().c_str(), certs.key().c_str()) {
        const std::string package(NEW_PROGRAM);
        // Feeds by scenario; each is signed over its exact bytes with the version in the comment.
        feed("none", std::nullopt);
        feed("notes", offer("0.2.0", "Faster sync.", "/pkg/good"), "0.2.0");
        feed("nonotes", offer("0.2.0", std::nullopt, "/pkg/good"), "0.2.0");
        feed("downgrade", offer("0.0.9", "Old.", "/pkg/good"), "0.0.9");
        feed("same", offer("0.1.0", std::nullopt, "/pkg/good"), "0.1.0");
        feed("badfeed", offer("0.2.0", std::nullopt, "/pkg/good"), "0.2.0", /*tamper=*/true);
        feed("otherkey", offer("0.2.0", std::nullopt, "/pkg/good"), "0.2.0", false, &other);
        feed("badpkg", offer("0.2.0", std::nullopt, "/pkg/tampered"), "0.2.0");
        feed("pkgotherkey", offer("0.2.0", std::nullopt, "/pkg/good", &other), "0.2.0");
        feed("pkgoldversion", offer("0.2.0", std::nullopt, "/pkg/good", &signer, "0.0.9"), "0.2.0");
        feed("truncated", offer("0.2.0", std::nullopt, "/pkg/truncated"), "0.2.0");
        feed("oversized", offer("0.2.0", std::nullopt, "/pkg/big", &signer, "0.2.0", std::string(4096, 'x')),
             "0.2.0");
        feed("httpredirect", offer("0.2.0", std::nullopt, "/pkg/to-http"), "0.2.0");
        feed("httpsredirect", offer("0.2.0", std::nullopt, "/pkg/to-https"), "0.2.0");
        feed("stall", offer("0.2.0", std::nullopt, "/pkg/stall"), "0.2.0");
        // Signed and whole, but a program that does not start.
        feed("nostart",
             offer("0.2.0", std::nullopt, "/pkg/nostart", &signer, "0.2.0", std::string(BROKEN_PROGRAM)),
             "0.2.0");
        server.Get("/pkg/nostart", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(BROKEN_PROGRAM), "application/octet-stream");
        });

        server.Get("/pkg/good", [package](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        server.Get("/pkg/tampered", [package](const httplib::Request&, httplib::Response& res) {
            res.set_content(package + "rm -rf ~\n", "application/octet-stream");
        });
        server.Get("/pkg/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "application/octet-stream");
        });
        server.Get("/pkg/truncated", [package](const httplib::Request&, httplib::Response& res) {
            // Announces the whole length, then the connection ends halfway.
            res.set_content_provider(package.size(), "application/octet-stream",
                                     [package](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         sink.write(package.data(), package.size() / 2);
                                         return true;
                                     });
        });
        server.Get("/pkg/stall", [this, package](const httplib::Request&, httplib::Response& res) {
            // Half the package, then nothing until the test lets go (at most 15 s), then the rest.
            res.set_content_provider(
                package.size(), "application/octet-stream",
                [this, package](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) return sink.write(package.data(), package.size() / 2);
                    std::unique_lock lock(stall_mutex);
                    stall_released.wait_for(lock, std::chrono::seconds(15), [this] { return released; });
                    return sink.write(package.data() + offset, package.size() - offset);
                });
        });
        server.Get("/pkg/to-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:1/pkg/good");
        });
        server.Get("/pkg/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(fmt::format("https://127.0.0.1:{}/pkg/good", port));
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // A stop before the loop runs would be lost and the join would wait forever.
        while (!server.is_running()) std::this_thread::yield();

        program = dir.path() / "bin" / "quorvalen";
        std::filesystem::create_directories(program.parent_path());
        write_file(program, "old program");

        uctx.config = [this] {
            update::UpdaterConfig c;
            c.endpoint = fmt::format(
                "https://127.0.0.1:{}/{}/updates/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}", port,
                scenario);
            c.public_key = signer.public_key_file();
            c.current_version = "0.1.0";
            c.arch = "x86_64";
            c.https.ca_file = certs.ca();
            c.https.timeout_secs = 20;
            c.max_package_bytes = 1024;
            return c;
        };
        uctx.install_target = [this] { return update::replaceable_target(program); };
        // The program's own check: the download is started to see that it starts.
        uctx.check_start = [this](const std::filesystem::path& download) {
            return update::check_new_program(download, std::chrono::seconds(20),
                                             [this](const Error&) { ++not_starting; });
        };
        uctx.restart = [this]() -> Status<> {
            ++restarts;
            return {};
        };
        uctx.events = &events;
        uctx.history = &history;
        uctx.clock = &clock;
        dctx.updates = [this] { return &uctx; };
    }
    ~Updates() override {
        release_stall();
        server.stop();
        thread.join();
    }

    std::string offer(std::string version, std::optional<std::string> notes, std::string path,
                      const Signer* by = nullptr, std::string signed_version = "",
                      std::string content = "") const {
        if (!by) by = &signer;
        if (signed_version.empty()) signed_version = version;
        if (content.empty()) content = std::string(NEW_PROGRAM);
        Json j = Json::object();
        j["version"] = version;
        if (notes) j["notes"] = *notes;
        j["url"] = fmt::format("https://127.0.0.1:{{PORT}}{}", path);
        j["signature"] = by->sign(
            content, fmt::format("timestamp:1772618400\tfile:quorvalen\tversion:{}", signed_version));
        return j.dump();
    }

    void feed(const std::string& name, std::optional<std::string> body, std::string version = "",
              bool tamper = false, const Signer* by = nullptr) {
        if (!by) by = &signer;
        const std::string path = "/" + name + "/updates/linux/x86_64/0.1.0";
        server.Get(path, [this, body](const httplib::Request&, httplib::Response& res) {
            if (!body) {
                res.status = 204;
                return;
            }
            res.set_content(with_port(*body), "application/json");
        });
        if (!body) return;
        server.Get(path + ".minisig", [this, body, version, tamper, by](const httplib::Request&,
                                                                        httplib::Response& res) {
            std::string signed_body = with_port(*body);
            if (tamper) signed_body += " ";
            res.set_content(by->sign(signed_body, "timestamp:1772618400\tversion:" + version), "text/plain");
        });
    }
    std::string with_port(std::string text) const {
        const std::string mark = "{PORT}";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), std::to_string(port));
        return text;
    }

    std::vector<std::string> update_lines(const LogCapture& log) const {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.starts_with("[actualizar]")) out.push_back(line);
        return out;
    }
    // What is left in the program's folder besides the program.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(program.parent_path()))
            if (e.path() != program) out.push_back(e.path().filename().string());
        return out;
    }

    void release_stall() {
        std::lock_guard lock(stall_mutex);
        released = true;
        stall_released.notify_all();
    }
    // The download beside the program, once one has begun to arrive.
    bool download_arriving() const {
        for (const auto& e : std::filesystem::directory_iterator(program.parent_path()))
            if (e.path().filename().string().starts_with(update::DOWNLOAD_PREFIX) && e.file_size() > 0)
                return true;
        return false;
    }

    std::mutex stall_mutex;
    std::condition_variable stall_released;
    bool released = false;
    Certificates certs;
    Signer signer;
    Signer other;
    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
    std::string scenario = "none";
    TempDir dir;
    std::filesystem::path program;
    update::UpdateContext uctx;
    int restarts = 0;      // this program ended for the new one
    int not_starting = 0;  // told that the new one does not start
    update::CheckHistory history;
};

TEST_F(Updates, CheckAnswersTheSignedFeedAndAFailedCheckIsNoUpdateWithOneLogLine) {
    struct Case {
        const char* scenario;
        Json info;
        bool logged;
    };
    const Case cases[] = {
        {"none", Json::parse(R"({"hay":false,"version":null,"notas":null})"), false},
        {"notes", Json::parse(R"({"hay":true,"version":"0.2.0","notas":"Faster sync."})"), false},
        {"nonotes", Json::parse(R"({"hay":true,"version":"0.2.0","notas":null})"), false},
        {"downgrade", Json::parse(R"({"hay":false,"version":null,"notas":null})"), false},
        {"same", Json::parse(R"({"hay":false,"version":null,"notas":null})"), false},
        {"badfeed", Json::parse(R"({"hay":false,"version":null,"notas":null})"), true},
        {"otherkey", Json::parse(R"({"hay":false,"version":null,"notas":null})"), true},
        {"missing", Json::parse(R"({"hay":false,"version":null,"notas":null})"), true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        scenario = c.scenario;
        Json r = answer("check_update");
        EXPECT_EQ(r, ok(c.info)) << c.scenario;
        const auto lines = update_lines(log);
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << c.scenario;
        if (c.logged && !lines.empty())
            EXPECT_TRUE(lines[0].starts_with("[actualizar] no se pudo comprobar: ")) << lines[0];
    }
}

TEST_F(Updates, AnUnreachableServerOrAnUntrustedCertificateIsNoUpdate) {
    LogCapture log;
    uctx.config = [base = uctx.config] {
        auto c = base();
        c.endpoint = "https://127.0.0.1:1/updates/{{target}}/{{arch}}/{{current_version}}";
        return c;
    };
    EXPECT_EQ(answer("check_update"), ok(Json::parse(R"({"hay":false,"version":null,"notas":null})")));
    scenario = "notes";
    uctx.config = [this] {
        update::UpdaterConfig c;
        c.endpoint = fmt::format(
            "https://127.0.0.1:{}/notes/updates/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}", port);
        c.public_key = signer.public_key();
        c.current_version = "0.1.0";
        c.arch = "x86_64";
        return c;  // the system's authorities do not know the test's
    };
    EXPECT_EQ(answer("check_update"), ok(Json::parse(R"({"hay":false,"version":null,"notas":null})")));
    EXPECT_EQ(update_lines(log).size(), 2u);
}

TEST_F(Updates, ABadEndpointOrKeyIsTheCommandsError) {
    uctx.config = [base = uctx.config] {
        auto c = base();
        c.endpoint = "http://127.0.0.1:1/updates";
        return c;
    };
    EXPECT_EQ(
        answer("check_update"),
        error("update_failed", "la dirección de actualizaciones no es https: http://127.0.0.1:1/updates"));
    uctx.config = [base = uctx.config] {
        auto c = base();
        c.endpoint = "https://x/";
        c.public_key = "not a key";
        return c;
    };
    const Json refused = answer("install_update");
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"].value("code", ""), "update_failed");
    EXPECT_EQ(refused["error"].value("params", Json()), Json::object());
    EXPECT_TRUE(refused["error"].value("text", "").starts_with("la clave de actualizaciones no es válida"))
        << refused.dump();
}

TEST_F(Updates, InstallReplacesTheProgramAtomicallyAndRestarts) {
    for (const char* s : {"notes", "httpsredirect"}) {
        write_file(program, "old program");
        scenario = s;
        EXPECT_EQ(answer("install_update"), ok(nullptr)) << s;
        EXPECT_EQ(read_file(program), NEW_PROGRAM) << s;
        struct stat st {};
        ASSERT_EQ(::stat(program.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_EQ(restarts, 2);
}

// Settings says when the last check failed and why, until one goes through.
TEST_F(Updates, TheLastFailedCheckIsKeptUntilOneGoesThrough) {
    EXPECT_EQ(answer("update_state"), ok(Json{{"last_failure", nullptr}}));
    scenario = "missing";
    answer("check_update");
    const Json failed = answer("update_state");
    ASSERT_TRUE(failed["ok"]["last_failure"].is_object()) << failed.dump();
    EXPECT_TRUE(failed["ok"]["last_failure"]["at"].get<std::string>().ends_with("Z")) << failed.dump();
    EXPECT_TRUE(failed["ok"]["last_failure"]["error"]["code"].get<std::string>().starts_with("update_"))
        << failed.dump();
    scenario = "none";
    answer("check_update");
    EXPECT_EQ(answer("update_state"), ok(Json{{"last_failure", nullptr}}));
}

// A download that does not start replaces nothing: this one runs on, and the install is not
// answered as done.
TEST_F(Updates, AnInstallWhoseNewProgramDoesNotStartIsAnsweredAsThat) {
    write_file(program, "old program");
    scenario = "nostart";
    const Json answered = answer("install_update");
    ASSERT_TRUE(answered.contains("error")) << answered.dump();
    EXPECT_EQ(answered["error"].value("code", ""), "update_no_start") << answered.dump();
    EXPECT_EQ(not_starting, 1);
    EXPECT_EQ(restarts, 0);  // this one keeps running
    // The installed program is still one that starts: the broken download replaced nothing.
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Updates, AnInstallThatFailsLeavesTheProgramAndNoTemporaryFile) {
    struct Case {
        const char* scenario;
        const char* code;
        const char* answer;
        bool logged;
        const char* cause;  // what the page says it failed for; none when nothing more is known
    };
    const Case cases[] = {
        {"none", "update_none", "sin_actualizacion", false, nullptr},
        {"downgrade", "update_none", "sin_actualizacion", false, nullptr},
        {"badpkg", "update_failed", "no_se_pudo_instalar", true, "update_unverified"},
        {"pkgotherkey", "update_failed", "no_se_pudo_instalar", true, "update_unverified"},
        {"pkgoldversion", "update_failed", "no_se_pudo_instalar", true, "update_unverified"},
        {"truncated", "update_failed", "no_se_pudo_instalar", true, "update_unreachable"},
        {"oversized", "update_failed", "no_se_pudo_instalar", true, nullptr},
        {"httpredirect", "update_failed", "no_se_pudo_instalar", true, "update_unreachable"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        scenario = c.scenario;
        const Json params = c.cause ? Json{{"cause", cause_is(c.cause)}} : Json::object();
        EXPECT_EQ(answer("install_update"), error(c.code, c.answer, params)) << c.scenario;
        EXPECT_EQ(read_file(program), "old program") << c.scenario;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.scenario;
        const auto lines = update_lines(log);
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << c.scenario;
        if (c.logged && !lines.empty())
            EXPECT_TRUE(lines[0].starts_with("[actualizar] no se pudo instalar: ")) << lines[0];
    }
    // A failed check is answered as its own text, without a log line, and says why.
    LogCapture log;
    scenario = "badfeed";
    EXPECT_EQ(answer("install_update"),
              error("update_failed", "la firma del anuncio no vale: la firma no verifica",
                    Json{{"cause", cause_is("update_unverified")}}));
    EXPECT_TRUE(update_lines(log).empty());
    EXPECT_EQ(restarts, 0);
}

// A refused check says why the install did not happen: a server that cannot be reached, or one
// that answers an error.
TEST_F(Updates, ARefusedCheckKeepsItsReasonForThePage) {
    scenario = "no-such-feed";
    const Json refused = answer("install_update");
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "update_failed");
    EXPECT_EQ(refused["error"].value("params", Json::object()).value("cause", Json()),
              cause_is("update_server", Json{{"status", 404}}));
    uctx.config = [base = uctx.config] {
        auto c = base();
        c.endpoint = "https://127.0.0.1:1/updates/{{target}}/{{arch}}/{{current_version}}";
        return c;
    };
    const Json unreachable = answer("install_update");
    ASSERT_TRUE(unreachable.contains("error")) << unreachable.dump();
    EXPECT_EQ(unreachable["error"]["code"], "update_failed");
    EXPECT_EQ(unreachable["error"].value("params", Json::object()).value("cause", Json()),
              cause_is("update_unreachable"));
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(restarts, 0);
}

TEST_F(Updates, QuittingDuringAnInstallEndsTheDownloadAndReplacesNothing) {
    scenario = "stall";
    update::Quitting quitting;
    uctx.quitting = &quitting;
    LogCapture log;
    Json answered;
    std::thread install([&] { answered = answer("install_update"); });
    for (int i = 0; i < 3000 && !download_arriving(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(download_arriving());
    // Returns once the install has ended; the server still holds the rest of the package back.
    quitting.quit();
    const bool ended_before_the_package = !released;
    release_stall();
    install.join();
    EXPECT_TRUE(ended_before_the_package);
    EXPECT_EQ(answered, error("update_failed", "no_se_pudo_instalar"));
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(restarts, 0);
    const auto lines = update_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[actualizar] no se pudo instalar: ")) << lines[0];
    // Nothing starts once the program quits.
    scenario = "notes";
    EXPECT_EQ(answer("install_update"), error("update_failed", "no_se_pudo_instalar"));
    EXPECT_EQ(answer("check_update"), ok(Json::parse(R"({"hay":false,"version":null,"notas":null})")));
    EXPECT_EQ(read_file(program), "old program");
}

TEST_F(Updates, TheLoopFirstRemovesDownloadsLeftBesideTheProgramByAKilledInstall) {
    const auto folder = program.parent_path();
    const std::string stale = std::string(update::DOWNLOAD_PREFIX) + "Ab12Cd";
    const std::string live = std::string(update::DOWNLOAD_PREFIX) + "Ef34Gh";
    const std::string other = std::string(update::DOWNLOAD_PREFIX) + "notmine.txt";
    for (const auto& name : {stale, live, other, std::string("notes.txt")}) write_file(folder / name, "x");
    // Another session's copy of the program, downloading now, holds its file locked.
    const int held = ::open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    LogCapture log;
    std::stop_source stop;
    stop.request_stop();
    update::update_loop(uctx, stop.get_token());
    ::close(held);
    auto left = leftovers();
    std::ranges::sort(left);
    std::vector<std::string> want{live, other, "notes.txt"};
    std::ranges::sort(want);
    EXPECT_EQ(left, want);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(update_lines(log), std::vector<std::string>{"[actualizar] borrada una descarga a medias: " +
                                                          (folder / stale).string()});
}

TEST(ReplaceableTarget, OnlyTheUsersOwnProgramOutsideTheSystemsFolders) {
    TempDir dir;
    const auto mine = dir.path() / "quorvalen";
    write_file(mine, "x");
    EXPECT_EQ(update::replaceable_target(mine), mine);
    for (const char* system : {"/usr/bin/env", "/usr/local/bin/quorvalen", "/opt/quorvalen/quorvalen",
                               "/bin/sh", "relative/quorvalen", dir.path().c_str()})
        EXPECT_EQ(update::replaceable_target(system),
                  std::unexpected(Error{std::string(update::SYSTEM_PACKAGE)}))
            << system;
}

TEST_F(Updates, ASystemPackageOnlyChecksAndSaysSoOnInstall) {
    scenario = "notes";
    // A program this user may not replace: another owner's (as root), or in a folder it cannot write.
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
    else
        std::filesystem::permissions(program.parent_path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(answer("check_update")["ok"]["hay"], true);
    EXPECT_EQ(answer("install_update"), error("update_system_package", std::string(update::SYSTEM_PACKAGE)));
    std::filesystem::permissions(program.parent_path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(restarts, 0);
}

TEST_F(Updates, TheLoopChecksAfterNinetySecondsThenSixHoursAfterEachCheckEnds) {
    scenario = "notes";
    std::vector<std::chrono::system_clock::time_point> checks;
    const auto start = clock.now();
    std::stop_source stop;
    auto base = uctx.config;
    uctx.config = [&, base] {
        checks.push_back(clock.now());
        if (checks.size() == 2) scenario = "none";
        if (checks.size() == 3) scenario = "missing";
        if (checks.size() == 4) stop.request_stop();
        return base();
    };
    update::update_loop(uctx, stop.get_token());
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0] - start, std::chrono::seconds(90));
    EXPECT_EQ(checks[1] - checks[0], std::chrono::seconds(21600));
    EXPECT_EQ(checks[2] - checks[1], std::chrono::seconds(21600));
    // One announcement, for the one check that found a newer version.
    ASSERT_EQ(events.emitted.size(), 1u);
    EXPECT_EQ(events.emitted[0].first, "update:available");
    EXPECT_EQ(events.emitted[0].second,
              Json::parse(R"({"hay":true,"version":"0.2.0","notas":"Faster sync."})"));
}

TEST(Minisign, LegacyAndPrehashedSignaturesVerifyAndTheTrustedCommentIsBound) {
    Signer s;
    auto key = update::parse_public_key(s.public_key());
    ASSERT_TRUE(key);
    EXPECT_EQ(update::parse_public_key(s.public_key_file())->key, key->key);
    for (bool prehashed : {true, false}) {
        std::string text = s.sign("payload", "version:1.0.0", prehashed);
        auto sig = update::parse_signature(text);
        ASSERT_TRUE(sig);
        EXPECT_EQ(update::verify(*key, *sig, "payload"), "version:1.0.0");
        EXPECT_FALSE(update::verify(*key, *sig, "payload!"));
        // The same signature with another trusted comment: the global signature no longer holds.
        sig->trusted_comment = "version:9.0.0";
        EXPECT_EQ(update::verify(*key, *sig, "payload").error().text(), "el comentario firmado no verifica");
    }
}

TEST(Versions, CompareNumericallyAndRefuseOtherForms) {
    EXPECT_EQ(update::compare_versions("0.10.0", "0.9.9"), 1);
    EXPECT_EQ(update::compare_versions("1.0", "1.0.0"), 0);
    EXPECT_EQ(update::compare_versions("1.0.0", "1.0.1"), -1);
    EXPECT_EQ(update::compare_versions("1.0.0-beta", "1.0.0"), std::nullopt);
    EXPECT_EQ(update::compare_versions("", "1"), std::nullopt);
    EXPECT_EQ(update::trusted_version("timestamp:1\tfile:q\tversion:1.2.3"), "1.2.3");
    EXPECT_EQ(update::trusted_version("timestamp:1 file:q"), "");
}

}  // namespace
}  // namespace qv::test
