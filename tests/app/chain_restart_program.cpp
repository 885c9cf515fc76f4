// A stand-in for the application that is killed in the middle of a full dub: it starts the dub
// of the film folder it is given and prints every event as "{name} {payload}" until it is killed.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/headless_host.hpp"
#include "tests/support/outcomes.hpp"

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR FILM_DIR\n", argv[0]);
        return 2;
    }
    PrintingHost host(argv[1]);
    // Never taken down: the test kills the process while the dub runs.
    auto* application = new app::App(host);
    auto started = app::call_command(*application, "chain_run",
                                     "{\"dir\":" + testing_support::quoted(argv[2]) + "}");
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    for (;;) ::pause();
}
