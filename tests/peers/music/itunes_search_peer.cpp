// The iTunes Search API for a run of the real program: a TLS server on 127.0.0.1 with a certificate
// of an authority made for this run, answering "/search" with the recorded song search of
// tests/data/api/itunes/search.json ("text/javascript", as the service sends it). Prints, one per
// line: "base <https origin>", "ca <file of the authority's certificate>", then "ready"; after that
// "request <target>" for every request it answers. Runs until SIGTERM or SIGINT.

#include <csignal>
#include <iostream>
#include <mutex>

#include "support/api/music_services.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/test_ca.h"

int main() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before the server's thread starts, so that only sigwait() below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const auto& authority = test::TestCertificateAuthority::instance();
    test::HttpServer server(test::HttpServer::Transport::Tls);
    const auto answer =
        test::answer(200, test::api::fixture("itunes/search.json"), "text/javascript; charset=utf-8");
    std::mutex output;
    server.get("/search", [&](const httplib::Request& request, httplib::Response& response) {
        answer(request, response);
        std::lock_guard lock(output);
        std::cout << "request " << request.target << std::endl;
    });
    std::cout << "base " << server.base_url() << "\n"
              << "ca " << authority.certificate_file().string() << "\n"
              << "ready" << std::endl;

    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
