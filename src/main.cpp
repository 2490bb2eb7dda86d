#include <cstring>
#include <iostream>

#include "util/logging.h"

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "2.3.2" << std::endl;
        return 0;
    }
    logging::info() << "Application startup, version 2.3.2";
    logging::info() << "Application exit";
    return 0;
}
