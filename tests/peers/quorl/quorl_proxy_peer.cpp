// The content-proxy test server for a run of the real program: listens on 127.0.0.1 with a
// certificate of an authority made for this run, accepts the login "proxy-user:proxy-pass", and
// serves what the program publishes through its HTTP front. Writes the authority to the file named
// by its one argument and prints, one per line: "address <wss address>", "public <HTTP base>",
// "user <obfuscated user>", "password <obfuscated password>", then "ready". Runs until it is ended.

#include <cstdio>
#include <fstream>
#include <iostream>

#include <QCoreApplication>

#include "support/quorl/quorl_test_server.h"
#include "util/obfuscation.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: quorl_proxy_peer <file for the certificate authority>\n";
        return 2;
    }
    test::quorl::QuorlTestServer server;
    std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << server.ca_certificate();
    std::cout << "address " << server.address() << "\n"
              << "public " << server.public_base_url() << "\n"
              << "user " << obfuscation_obfuscate_unsafe("proxy-user") << "\n"
              << "password " << obfuscation_obfuscate_unsafe("proxy-pass") << "\n"
              << "ready" << std::endl;
    return application.exec();
}
