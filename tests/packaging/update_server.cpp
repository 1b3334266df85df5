// A stand-in update server for the updater's end-to-end runs: serves over https (the certificate
// given, from the test's own authority) a signed feed offering `version` and the signed program
// file. Keys are made at start. Prints "port <n>" and "key <public key>" once listening, and one
// line per request on stderr; runs until killed. With "stall", the program's first 64 KiB go out
// and the rest never does: a download that is under way for as long as a test needs.
// Usage: update_server <cert.pem> <key.pem> <program file> <version> [stall]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "core/app/update/updater.h"
#include "core/common/json.h"
#include "tests/support/minisign_signer.h"

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "stall")) {
        std::fprintf(stderr, "usage: update_server <cert.pem> <key.pem> <program file> <version> [stall]\n");
        return 2;
    }
    const std::string version = argv[4];
    const bool stall = argc == 6;
    // Read in one go: the program of a sanitizer build is over 100 MB.
    std::error_code ec;
    const auto size = std::filesystem::file_size(argv[3], ec);
    if (ec) return 2;
    std::string program(size, '\0');
    std::ifstream in(argv[3], std::ios::binary);
    if (!in.read(program.data(), static_cast<std::streamsize>(size))) return 2;

    const qv::test::Signer signer;
    httplib::SSLServer server(argv[1], argv[2]);
    if (!server.is_valid()) return 2;
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 2;

    qv::Json offer = qv::Json::object();
    offer["version"] = version;
    offer["notes"] = "Replace-and-restart test.";
    offer["url"] = "https://127.0.0.1:" + std::to_string(port) + "/files/quorvalen";
    offer["signature"] = signer.sign(program, "timestamp:1772618400\tfile:quorvalen\tversion:" + version);
    const std::string feed = offer.dump();
    const std::string feed_signature = signer.sign(feed, "timestamp:1772618400\tversion:" + version);

    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %d\n", req.path.c_str(), res.status);
        std::fflush(stderr);
    });
    // /updates/<target>/<arch>/<current version>: the offer to anything older, else nothing.
    static const std::regex feed_path(R"(/updates/linux/[^/]+/([0-9.]+)(\.minisig)?)");
    server.Get(R"(/updates/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::smatch m;
        if (!std::regex_match(req.path, m, feed_path)) {
            res.status = 404;
            return;
        }
        const auto order = qv::update::compare_versions(m[1].str(), version);
        if (!order || *order >= 0) {
            res.status = 204;
            return;
        }
        if (m[2].matched) {
            res.set_content(feed_signature, "text/plain");
        } else {
            res.set_content(feed, "application/json");
        }
    });
    server.Get("/files/quorvalen", [&](const httplib::Request&, httplib::Response& res) {
        if (!stall) return res.set_content(program, "application/octet-stream");
        res.set_content_provider(program.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                         return sink.write(program.data(),
                                                           std::min<std::size_t>(program.size(), 64 * 1024));
                                     // At most ten minutes, then the connection ends.
                                     std::this_thread::sleep_for(std::chrono::minutes(10));
                                     return false;
                                 });
    });

    std::printf("port %d\nkey %s\n", port, signer.public_key_file().c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
