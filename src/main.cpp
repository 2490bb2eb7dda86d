/*
 * Entry point: answers a version query, or else builds and runs an Application through
 * app::run_with_reloads.
 */
#include <iostream>

#include "app/application.h"
#include "app/entry.h"

int main(int argc, char* argv[]) {
    if (const auto code = app::answer_version_query(argc, argv, std::cout)) {
        return *code;
    }
    return app::finish_process(app::run_with_reloads([&](bool open_settings) {
        Application application(argc, argv);
        application.set_open_settings_at_start(open_settings);
        return application.run();
    }));
}
