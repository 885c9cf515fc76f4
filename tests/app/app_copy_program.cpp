// A copy of the application without a window, for the tests that need another process of the
// program on the same films: it calls one command with its JSON arguments and prints the answer
// ("answer {value}" or "error {text}") and every event ("{name} {payload}"), a line each. Then it
// runs until it is killed, or, with "--until-idle", until its jobs and full dubs have ended.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "app/app.hpp"
#include "app/headless_host.hpp"

namespace {

class PrintingHost final : public app::Host {
public:
    explicit PrintingHost(std::filesystem::path data) : data_(std::move(data)) {}
    void emit(std::string_view event, const std::string& payload) override {
        std::printf("%.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
        std::fflush(stdout);
    }
    core::Result<void> allow_asset_folder(const std::filesystem::path&) override { return {}; }
    core::Result<std::filesystem::path> app_data_dir() override { return data_; }
    void error_line(std::string_view line) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }

private:
    std::filesystem::path data_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool until_idle = argc == 5 && std::string(argv[4]) == "--until-idle";
    if (argc != 4 && !until_idle) {
        std::fprintf(stderr, "usage: %s DATA_DIR COMMAND ARGS_JSON [--until-idle]\n", argv[0]);
        return 2;
    }
    PrintingHost host(argv[1]);
    // Never taken down while it runs: the tests kill it, or it ends once its work has.
    auto* application = new app::App(host);
    auto answer = app::call_command(*application, argv[2], argv[3]);
    if (answer) {
        const auto* text = std::get_if<std::string>(&*answer);
        std::printf("answer %s\n", text ? text->c_str() : "(bytes)");
    }
    else std::printf("error %s\n", answer.error().c_str());
    std::fflush(stdout);
    if (!until_idle)
        for (;;) ::pause();
    // The full dubs are calls in flight until they end; their jobs, and the others, are tasks.
    application->calls.wait();
    application->running.wait_idle();
    std::fflush(stdout);
    return 0;
}
