#include "app/folder_looks.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/paths.hpp"
#include "core/text/utf8.hpp"

namespace app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How often a look that the test hook holds up looks for the hook's file again.
constexpr std::chrono::milliseconds hung_poll{10};

// The folder as its components, without the empty last one that a trailing separator leaves.
fs::path tidy(const fs::path& folder) {
    fs::path tidied = folder.lexically_normal();
    if (!tidied.has_filename() && tidied.has_relative_path()) tidied = tidied.parent_path();
    return tidied;
}

// The test hook of `look_at_folder`: waits while the hook's file says that the folder it names,
// which holds `folder` or is it, hangs.
void wait_while_hung(const fs::path& folder) {
    const char* automation = std::getenv("MORV_AUTOMATION");
    const char* hung = std::getenv("MORV_TEST_HUNG_FOLDER");
    if (!automation || std::string_view(automation) != "1" || !hung || !*hung) return;
    const fs::path share = tidy(hung);
    const fs::path looked = tidy(folder);
    if (std::mismatch(share.begin(), share.end(), looked.begin(), looked.end()).first != share.end()) return;
    const fs::path marker = share.native() + ".hung";
    std::error_code ec;
    while (fs::exists(marker, ec)) std::this_thread::sleep_for(hung_poll);
}

std::string not_answering(std::string_view what, const fs::path& folder) {
    return std::string(what) + " " + core::text::lossy_utf8(folder.string()) +
           " is not answering. Its drive or share may be gone. Work on it will go on when it answers.";
}

}  // namespace

FolderSeen look_at_folder(const fs::path& folder) {
    wait_while_hung(folder);
    const fs::path at = folder.empty() ? fs::path(".") : folder;
    FolderSeen seen;
    std::error_code ec;
    seen.missing = fs::status(at, ec).type() == fs::file_type::not_found;
    seen.on_disk = core::folder_on_disk(folder);
    // Opened as a listing opens it: a share whose server has stopped may still answer for its
    // folders' names from the system's cache, but never opens one.
    if (!seen.missing) {
        const int fd = ::open(seen.on_disk.empty() ? "." : seen.on_disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    return seen;
}

std::string films_folder_silent(const fs::path& folder) { return not_answering("The films folder", folder); }

std::string film_folder_silent(const fs::path& dir) { return not_answering("The film's folder", dir); }

struct FolderLooks::Shared {
    // One look at a folder: `films` for the films folder, which the page is told about.
    struct Look {
        fs::path folder;
        bool films = false;
        Clock::time_point began;
        bool done = false;
        FolderSeen seen;
        // Set once a command was answered that the folder does not answer: its end is told.
        bool silence_told = false;
    };

    explicit Shared(Host& h, std::chrono::milliseconds p) : host(&h), patience(p) {}

    std::mutex mutex;
    std::condition_variable changed;
    Host* host;  // none once closed
    const std::chrono::milliseconds patience;
    std::vector<std::shared_ptr<Look>> under_way;
    // The films folders opened to the page's asset server, as the system names them.
    std::vector<fs::path> opened;

    // Tells the page whether the films folder answers; the lock is held.
    void tell(const fs::path& folder, bool answering) {
        if (!host) return;
        FilmsFolderEvent event{folder, answering, std::nullopt};
        if (!answering) event.message = films_folder_silent(folder);
        // A folder whose name is not UTF-8 cannot be sent; the command's answer still says it.
        if (auto payload = core::json::to_compact_json(event)) host->emit(films_folder_event, *payload);
    }

    // Keeps what a look found, opens a films folder to the page and tells its end when its
    // silence was told; the lock is held.
    void settle(Look& look, FolderSeen seen) {
        look.seen = std::move(seen);
        look.done = true;
        std::erase_if(under_way, [&](const std::shared_ptr<Look>& one) { return one.get() == &look; });
        if (host && look.films) {
            const fs::path& folder = look.seen.on_disk;
            if (std::none_of(opened.begin(), opened.end(), [&](const fs::path& f) { return core::paths_equal(f, folder); })) {
                if (auto allowed = host->allow_asset_folder(folder); !allowed)
                    host->error_line("asset scope: " + allowed.error().message());
                opened.push_back(folder);
            }
            if (look.silence_told) tell(look.folder, true);
        }
        changed.notify_all();
    }

    // The look at `folder` under way, or a new one started on a thread of its own; the lock is held.
    std::shared_ptr<Look> begin(const std::shared_ptr<Shared>& self, const fs::path& folder, bool films) {
        for (const auto& look : under_way)
            if (look->films == films && core::paths_equal(look->folder, folder)) return look;
        auto look = std::make_shared<Look>();
        look->folder = folder;
        look->films = films;
        look->began = Clock::now();
        under_way.push_back(look);
        try {
            std::thread([self, look] {
                // Named, so that a look stuck on a share is told apart among the program's threads.
                ::pthread_setname_np(::pthread_self(), "morv-look");
                FolderSeen seen = look_at_folder(look->folder);
                std::lock_guard lock(self->mutex);
                self->settle(*look, std::move(seen));
            }).detach();
        } catch (const std::system_error&) {
            // Without a thread of its own the folder is taken as it is named, and the command
            // touches it itself.
            settle(*look, FolderSeen{folder, false});
        }
        return look;
    }

    // Waits for a look at most the patience from its start.
    core::Result<FolderSeen> reach(const std::shared_ptr<Shared>& self, const fs::path& folder, bool films) {
        std::unique_lock lock(mutex);
        const auto look = begin(self, folder, films);
        if (changed.wait_until(lock, look->began + patience, [&] { return look->done; })) return look->seen;
        if (!films) return core::fail(core::CoreError::message(film_folder_silent(folder)));
        look->silence_told = true;
        // Told at every such answer: a page that was loading when it was first told hears it now.
        tell(folder, false);
        return core::fail(core::CoreError::message(films_folder_silent(folder)));
    }
};

FolderLooks::FolderLooks(Host& host, std::chrono::milliseconds patience)
    : shared_(std::make_shared<Shared>(host, patience)) {}

FolderLooks::~FolderLooks() { close(); }

core::Result<FolderSeen> FolderLooks::films_folder(const fs::path& folder) {
    return shared_->reach(shared_, folder, true);
}

void FolderLooks::look_at_films_folder(const fs::path& folder) {
    std::lock_guard lock(shared_->mutex);
    (void)shared_->begin(shared_, folder, true);
}

std::optional<FolderSeen> FolderLooks::wait_for_films_folder(const fs::path& folder) {
    std::unique_lock lock(shared_->mutex);
    const auto look = shared_->begin(shared_, folder, true);
    shared_->changed.wait(lock, [&] { return look->done || !shared_->host; });
    if (!look->done) return std::nullopt;
    return look->seen;
}

core::Result<FolderSeen> FolderLooks::film_folder(const fs::path& dir) { return shared_->reach(shared_, dir, false); }

void FolderLooks::close() {
    std::lock_guard lock(shared_->mutex);
    shared_->host = nullptr;
    shared_->changed.notify_all();
}

}  // namespace app
