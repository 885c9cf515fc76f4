#pragma once
// The first touch of the films folder, and of a film's folder, before a command reads or writes
// what is in it. Each look runs on a thread of its own, so a folder on a share that hangs holds up
// that thread alone: the command waits for the look a moment at most, and when it has not come
// back by then the command is answered that the folder is not answering, at once, and the page is
// told. When the look does come back the films folder is opened to the page's asset server and the
// page is told that it answers again. One look at a folder runs at a time: a command that comes
// while one is under way waits for that one, so calls that come again and again while a share
// hangs leave one stuck thread behind, not one for each call.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/host.hpp"
#include "core/error.hpp"
#include "core/json/record.hpp"

namespace app {

/// The event that tells the page whether the films folder answers.
inline constexpr std::string_view films_folder_event = "films://folder";

/// The payload of "films://folder": the films folder as the settings name it, whether it answers,
/// and, while it does not, the sentence that says so.
struct FilmsFolderEvent {
    std::filesystem::path folder;
    bool answering = true;
    std::optional<std::string> message;

    friend bool operator==(const FilmsFolderEvent&, const FilmsFolderEvent&) = default;
};
constexpr auto describe(std::type_identity<FilmsFolderEvent>) {
    using namespace core::json;
    return record<FilmsFolderEvent>("FilmsFolderEvent", field("folder", &FilmsFolderEvent::folder),
                                    field("answering", &FilmsFolderEvent::answering),
                                    field("message", &FilmsFolderEvent::message));
}

/// How long a look may take before its folder counts as not answering.
inline constexpr std::chrono::milliseconds look_patience{1000};

/// What a look found: the folder's name as the system gives it (links, "." and ".." resolved), and
/// whether nothing stands there.
struct FolderSeen {
    std::filesystem::path on_disk;
    bool missing = false;
};

/// Looks at a folder as a command's first touch of it does: resolves its name and opens it. A folder
/// that is there but cannot be opened is left for the command to tell about.
///
/// Test hook, read only with MORV_AUTOMATION=1: MORV_TEST_HUNG_FOLDER names a folder that stands
/// for one on a share that hangs. A look at it, or at a folder inside it, waits while the file
/// named as that folder with ".hung" added stands beside it, as a look at a share that hangs waits
/// until the share answers; removing the file lets every waiting look go on.
FolderSeen look_at_folder(const std::filesystem::path& folder);

/// Returns "The films folder {folder} is not answering. Its drive or share may be gone. Work on it
/// will go on when it answers."
std::string films_folder_silent(const std::filesystem::path& folder);

/// Returns the sentence of a film's folder that does not answer, as `films_folder_silent` says it.
std::string film_folder_silent(const std::filesystem::path& dir);

class FolderLooks {
public:
    explicit FolderLooks(Host& host, std::chrono::milliseconds patience = look_patience);
    /// Tells the host nothing more; looks still under way end unheard.
    ~FolderLooks();
    FolderLooks(const FolderLooks&) = delete;
    FolderLooks& operator=(const FolderLooks&) = delete;

    /// Looks at the films folder `folder` (as the settings name it) and answers what the look
    /// found; when it has not come back within the patience of its start, tells the page that the
    /// folder does not answer and fails with `films_folder_silent`.
    core::Result<FolderSeen> films_folder(const std::filesystem::path& folder);
    /// Starts a look at the films folder without waiting for it: a folder just chosen in the
    /// settings is opened to the page once it answers.
    void look_at_films_folder(const std::filesystem::path& folder);
    /// Waits for a look at the films folder however long it takes; none once the looks are closed.
    std::optional<FolderSeen> wait_for_films_folder(const std::filesystem::path& folder);
    /// Looks at a film's folder as `films_folder` does, failing with `film_folder_silent`; the page
    /// is not told.
    core::Result<FolderSeen> film_folder(const std::filesystem::path& dir);
    /// Stops telling the host anything and lets go of every wait, for a window that closes.
    void close();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace app
