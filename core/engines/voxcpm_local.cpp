/*
 * Installs VoxCPM2 into its own folder and speaks lines through one long-lived Python worker that
 * takes and gives JSON lines, while the audio passes through files. `voxcpm_local_line` finds a
 * voice's sample or has `design_sample` make it, and both speak through `voxcpm_local_speak`,
 * which queues for the worker, starts it when the slot is empty and waits for the answer with its
 * own id. The slot's lock guards the worker; a description's sample lock is taken before it, not
 * after, so the two cannot block each other. Installing and updating share a separate lock.
 */
#include "core/engines/voxcpm_local.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/engines/voxcpm.hpp"
#include "core/helpers/platform.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/records/addon_line.hpp"
#include "core/text/utf8.hpp"

namespace core::engines {

namespace fs = std::filesystem;
using voice::SpeakError;

namespace {

constexpr std::string_view not_installed =
    "VoxCPM2 is not installed on this computer. Install it in 4 Voice, or choose another engine.";

// Gives the slot's lock back on every way out of a request.
struct SlotHeld {
    // Make one only after the lock was taken: `unlock` drops whichever ticket is at the front,
    // which would otherwise be another job's.
    FairLock& lock;
    ~SlotHeld() { lock.unlock(); }
};

// An io error and not a message, so `voxcpm_local_speak` ends the worker and reports "it stopped"
// with the end of the log.
CoreError not_text_error() { return CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)); }

// Reads one answer line of the worker; a line that is not UTF-8 counts as a read error.
Result<std::optional<json::JsonValue>> read_answer(process::LongChild& child, const jobs::ControlReceiver& control) {
    auto line = child.read_line(control);
    if (!line) return fail(std::move(line).error());
    // None means the worker's output has ended; both callers take that as a worker that stopped.
    if (!*line) return std::optional<json::JsonValue>();
    if (!text::valid_utf8(**line)) return fail(not_text_error());
    // Stray printed lines must not end a request: as an empty object they are neither "ready" nor
    // "error" while loading, and later carry no id, so both reading loops pass over them.
    auto value = json::json_value_from_str(**line);
    // A line that is not JSON counts as a value without keys.
    return std::optional<json::JsonValue>(value ? std::move(*value) : json::JsonValue(json::Object{}));
}

bool has_string(const json::JsonValue& value, std::string_view key, std::string_view wanted) {
    const auto* member = value.find(key);
    return member && member->is_string() && member->as_string() == wanted;
}

std::optional<std::string> string_member(const json::JsonValue& value, std::string_view key) {
    const auto* member = value.find(key);
    if (member && member->is_string()) return member->as_string();
    return std::nullopt;
}

// Starts the worker into the empty slot; called while holding the slot's lock.
Expected<void, SpeakError> start_worker(VoxcpmLocal& local, const jobs::ControlReceiver& control) {
    // Called with the slot's lock held and the slot empty. The marker is the test, so an install
    // that broke off halfway counts as not installed.
    if (!voxcpm_local_state()) return fail(SpeakError::core(CoreError::message(std::string(not_installed))));
    const fs::path script = voxcpm_local_dir() / "voxcpm_local.py";
    // Written again at each start, so the worker runs the script this program carries even when an
    // older one lies in the folder.
    if (auto written = library::write_atomic(script, voxcpm_local_script()); !written)
        return fail(SpeakError::core(std::move(written).error()));

    process::ChildRun run;
    run.program = voxcpm_local_python();
    run.args = {script.string()};
    // HF_HOME is the same folder the install downloaded the model into, and HF_HUB_OFFLINE keeps
    // the Hugging Face library off the network, so the model has to be there already.
    run.env = {{"HF_HOME", voxcpm_local_hf_dir().string()}, {"HF_HUB_OFFLINE", "1"}};
    // Its lines say ready, done or why not; the audio goes to a file.
    constexpr std::uint64_t answer_line_limit = 1'000'000;
    run.max_output_bytes = answer_line_limit;
    run.name = "VoxCPM2 on this computer";
    auto child = process::LongChild::start(run, voxcpm_local_log_path());
    if (!child) return fail(SpeakError::core(std::move(child).error()));

    // Until "ready", dropping `child` kills the half-started worker.
    for (;;) {
        // A pause comes back as an error here, so pausing during loading gives up this worker and
        // the next request starts another. Lines of other types are passed over.
        auto answer = read_answer(*child, control);
        if (!answer) return fail(SpeakError::core(std::move(answer).error()));
        if (!*answer) return fail(SpeakError::core(voxcpm_local_failure("it stopped while loading")));
        const json::JsonValue& value = **answer;
        if (has_string(value, "type", "ready")) {
            // The slot is filled only after "ready", so a worker found there has finished loading.
            // Its ids start over: the first request gets 1.
            local.worker = LocalWorker{std::move(*child), 0};
            return {};
        }
        if (has_string(value, "type", "error"))
            return fail(SpeakError::core(
                CoreError::message(string_member(value, "message").value_or("VoxCPM2 could not start."))));
    }
}

std::string request_line(const VoxcpmLocalRequest& request, std::uint64_t id) {
    std::string text = request.text;
    // The remote body makes the same replacement, so a cue of two lines is spoken as one by either
    // engine.
    std::replace(text.begin(), text.end(), '\n', ' ');
    json::Object object;
    // The callers here set one of the two: `description` to design a sample, `clip` to clone one
    // for a line. The other is sent as null.
    object.set("clip", request.clip ? json::JsonValue(request.clip->string()) : json::JsonValue());
    object.set("description", request.description ? json::JsonValue(*request.description) : json::JsonValue());
    object.set("id", id);
    object.set("out", request.out.string());
    object.set("text", std::move(text));
    // Every member is a text, a null or a number, which always serialise.
    auto line = json::to_compact_json(json::JsonValue(std::move(object)));
    return (line ? std::move(*line) : std::string("{}")) + "\n";
}

bool answers(const json::JsonValue& value, std::uint64_t id) {
    const auto* member = value.find("id");
    // The kind must match exactly: an id sent as a text or a fraction is nobody's answer.
    return member && member->kind() == json::JsonValue::Kind::unsigned_int && member->as_unsigned() == id;
}

// The guard covers only the map and is free again before the caller waits for the mutex, so a long
// design of one voice does not hold up the others. The shared pointer is filled under the guard,
// which gives two jobs with one description the same mutex.
std::shared_ptr<std::timed_mutex> sample_lock(VoxcpmLocal& local, const std::string& description) {
    std::lock_guard guard(local.sample_locks_guard);
    auto& lock = local.sample_locks[description];
    if (!lock) lock = std::make_shared<std::timed_mutex>();
    return lock;
}

// The folder of this process's line outputs: made once, readable by this user only, so that no
// other account can plant a link the worker would write through.
Result<fs::path> private_temp_dir(VoxcpmLocal& local) {
    std::lock_guard guard(local.temp_guard);
    // An empty path means not made yet. A failure below leaves it empty, so the next line tries
    // again.
    if (!local.temp_dir.empty()) return local.temp_dir;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(CoreError::io(ec));
    std::string pattern = (base / "morv-voxcpm-XXXXXX").string();
    // `mkdtemp` replaces the six X in place, hence a string of its own, and creates the folder
    // with access for its owner alone.
    if (!::mkdtemp(pattern.data())) return fail(CoreError::io_from_errno());
    local.temp_dir = pattern;
    return local.temp_dir;
}

Expected<fs::path, SpeakError> design_sample(VoxcpmLocal& local, const std::string& description,
                                             const jobs::ControlReceiver& control) {
    auto lock = sample_lock(local, description);
    if (!lock_unless_paused(*lock, control)) return fail(SpeakError::core(CoreError::paused()));
    // The mutex is already locked, so this only takes over the duty to unlock it. Without
    // `adopt_lock` the thread would lock it a second time and hang.
    std::unique_lock held(*lock, std::adopt_lock);
    // A job that waited here behind another finds the sample that one made.
    if (auto saved = voxcpm_saved_clip(description)) return *saved;

    std::error_code ec;
    fs::create_directories(voxcpm_voices_dir(), ec);
    if (ec) return fail(SpeakError::core(CoreError::io(ec)));
    const std::string name = voxcpm_sample_name(description);
    const fs::path sample = voxcpm_voice_clip_path(name, "wav");
    // The worker writes to "{name}.part.wav", which `voxcpm_saved_clip` does not look for, so a
    // half-written or abandoned clip is not taken for the sample. Both names lie in one folder,
    // which lets the rename below put the finished file in place in a single step.
    const fs::path part = voxcpm_voice_clip_path(name, "part.wav");
    // Queues for the worker while the sample lock is held; other jobs with this description wait
    // at that lock and not in the worker's queue.
    auto made = voxcpm_local_speak(
        local, VoxcpmLocalRequest{std::string(voxcpm_sample_sentence), description, std::nullopt, part}, control);
    if (!made) return fail(std::move(made).error());
    fs::rename(part, sample, ec);
    if (ec) return fail(SpeakError::core(CoreError::io(ec)));
    return sample;
}

process::ChildRun setup_command(const fs::path& program, std::vector<std::string> args,
                                const jobs::ControlReceiver& stop) {
    process::ChildRun run;
    run.program = program;
    run.args = std::move(args);
    // The worker's HF_HOME, but without HF_HUB_OFFLINE, since the model download needs the
    // network.
    run.env = {{"HF_HOME", voxcpm_local_hf_dir().string()}};
    run.control = stop;
    return run;
}

std::vector<std::string> model_download_args() {
    // The model's name lands between single quotes in Python code, so it must not hold a quote or
    // backslash. The import needs the package step to have filled the environment first.
    return {"-c", "from huggingface_hub import snapshot_download; snapshot_download('" +
                      std::string(voxcpm_local_model) + "')"};
}

// The caller must hold `install_lock`. The steps build on each other: uv makes the environment,
// the package goes into it, and the environment's Python downloads the model.
Result<addon::AddonStatus> install_holding_lock(const jobs::ControlReceiver& stop) {
    auto uv = addon::find_or_install_uv("VoxCPM2");
    if (!uv) return fail(std::move(uv).error());
    std::error_code ec;
    fs::create_directories(voxcpm_local_dir(), ec);
    if (ec) return fail(CoreError::io(ec));

    // `--allow-existing` lets a repeated install carry on over the environment an earlier try left
    // behind.
    auto venv = addon::run_install_step(
        setup_command(*uv, {"venv", "--quiet", "--allow-existing", "--python", "3.12", (voxcpm_local_dir() / "venv").string()},
                      stop),
        "Making the Python environment");
    if (!venv) return fail(std::move(venv).error());
    // The marker's text is also the requirement given to pip, so the marker records what was asked
    // for.
    auto package = addon::run_install_step(
        setup_command(*uv,
                      {"pip", "install", "--quiet", "--torch-backend", "auto", "--python",
                       voxcpm_local_python().string(), std::string(voxcpm_local_marker_text)},
                      stop),
        "Installing VoxCPM2");
    if (!package) return fail(std::move(package).error());
    auto model = addon::run_install_step(setup_command(voxcpm_local_python(), model_download_args(), stop),
                                         "Downloading the VoxCPM2 model");
    if (!model) return fail(std::move(model).error());

    // Written last: only an install whose every step succeeded leaves the marker.
    if (auto marked = library::write_atomic(voxcpm_local_marker_path(), voxcpm_local_marker_text); !marked)
        return fail(std::move(marked).error());
    return read_voxcpm_local_status();
}

}  // namespace

fs::path voxcpm_local_dir() { return addon::user_data_dir() / "voxcpm-local"; }
fs::path voxcpm_local_python() { return helpers::venv_python(voxcpm_local_dir() / "venv"); }
fs::path voxcpm_local_marker_path() { return voxcpm_local_dir() / "installed"; }
fs::path voxcpm_local_log_path() { return voxcpm_local_dir() / "voxcpm.log"; }
fs::path voxcpm_local_hf_dir() { return voxcpm_local_dir() / "hf"; }

bool voxcpm_local_state() {
    std::error_code ec;
    // Only the marker's presence counts, not its text. A folder that cannot be read counts as not
    // installed.
    return fs::exists(voxcpm_local_marker_path(), ec);
}

addon::AddonStatus read_voxcpm_local_status() { return addon::AddonStatus{voxcpm_local_state(), voxcpm_local_dir()}; }

CoreError voxcpm_local_failure(std::string_view what_happened) {
    const fs::path log = voxcpm_local_log_path();
    // Only the end of the log is read: the worker writes it for as long as it runs.
    constexpr std::uint64_t log_end_bytes = 64'000;
    auto read = library::read_file_end(log, log_end_bytes);
    // An end cut inside a line starts at the next whole one.
    if (read && read->size() == log_end_bytes)
        if (const std::size_t line_end = read->find('\n'); line_end != std::string::npos)
            read->erase(0, line_end + 1);
    // A log that is missing, unreadable or not UTF-8 gives an empty text and so "no message".
    // Starting at a whole line matters here as well: an end cut inside a letter of several bytes
    // would fail the check and lose everything.
    const std::string text = read && text::valid_utf8(*read) ? std::move(*read) : std::string();
    const std::string last = records::last_nonempty_line("", text).value_or("no message");
    return CoreError::failed("VoxCPM2 on this computer",
                             std::string(what_happened) + ": " + last + " (the whole log is " + log.string() + ")");
}

// The ticket at the front of the queue owns the lock, and an empty queue means it is free. With
// tickets 5, 6 and 7, job 5 owns it; if 6 pauses, its ticket is taken out, and when 5 unlocks, 7
// is at the front and goes on. A free lock is taken at once, without a look at the pause.
bool FairLock::lock_unless_paused(const jobs::ControlReceiver& control) {
    std::unique_lock guard(guard_);
    const std::uint64_t ticket = next_++;
    queue_.push_back(ticket);
    while (queue_.front() != ticket) {
        if (control.pause_requested()) {
            // A ticket left behind would reach the front with nobody to unlock it and block every
            // job after it.
            queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
            changed_.notify_all();
            return false;
        }
        // Short slices, so that a pause is seen while waiting.
        changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
    return true;
}

bool FairLock::try_lock() {
    std::lock_guard guard(guard_);
    // Fails while anyone owns the lock or waits for it, so it does not jump the queue.
    if (!queue_.empty()) return false;
    queue_.push_back(next_++);
    return true;
}

void FairLock::unlock() {
    std::lock_guard guard(guard_);
    // Only the owner may call this, since it removes the front without asking whose it is. All
    // waiters are woken because each has to compare its own ticket with the new front.
    queue_.pop_front();
    changed_.notify_all();
}

VoxcpmLocal::~VoxcpmLocal() {
    // The worker goes first: after a paused line it may still be writing into the folder removed
    // below. No lock is taken, so the jobs must be done with this object.
    worker.reset();
    if (!temp_dir.empty()) {
        std::error_code ec;
        fs::remove_all(temp_dir, ec);
    }
}

Expected<void, SpeakError> voxcpm_local_speak(VoxcpmLocal& local, const VoxcpmLocalRequest& request,
                                              const jobs::ControlReceiver& control) {
    // The paths travel inside JSON, which must be UTF-8; checking here spares the wait for the
    // slot.
    if ((request.clip && !text::valid_utf8(request.clip->string())) || !text::valid_utf8(request.out.string()))
        return fail(SpeakError::core(CoreError::message("path contains invalid UTF-8 characters")));
    if (!local.slot_lock.lock_unless_paused(control)) return fail(SpeakError::core(CoreError::paused()));
    // Held until the answer is in, so the worker has one request being waited for at a time and
    // `last_id` needs no lock of its own.
    SlotHeld held{local.slot_lock};
    if (!local.worker)
        if (auto started = start_worker(local, control); !started) return fail(std::move(started).error());

    auto stopped = [&] {
        // Emptying the slot is what makes the next request start a new worker; a dead one left
        // there would fail every later line.
        local.worker.reset();
        return SpeakError::core(voxcpm_local_failure("it stopped"));
    };
    LocalWorker& worker = *local.worker;
    // Ids rise for as long as one worker lives. If request 4 was paused, the next is 5, and the
    // late answer to 4 is read and passed over in the loop below.
    const std::uint64_t id = ++worker.last_id;
    if (!worker.process.write_all(request_line(request, id))) return fail(stopped());
    for (;;) {
        auto answer = read_answer(worker.process, control);
        if (!answer) {
            // A pause leaves the worker at its work; its answer is skipped by the next request.
            if (answer.error().is_paused()) return fail(SpeakError::core(CoreError::paused()));
            // A line too long to hold has already ended the worker, and says so itself.
            if (answer.error().kind == CoreError::Kind::Message) {
                local.worker.reset();
                return fail(SpeakError::core(std::move(answer).error()));
            }
            return fail(stopped());
        }
        if (!*answer) return fail(stopped());
        const json::JsonValue& value = **answer;
        if (!answers(value, id)) continue;
        // From here on the answer is this request's own. Anything but "done" fails this line
        // alone, and the worker stays in its slot for the next.
        if (has_string(value, "type", "done")) return {};
        return fail(SpeakError::line_failed("VoxCPM2 could not speak this line: " +
                                            string_member(value, "message").value_or("no reason given")));
    }
}

voice::SpeakResult voxcpm_local_line(VoxcpmLocal& local, std::string_view text, const std::string& description,
                                     const jobs::ControlReceiver& control) {
    // Looked up without a lock, so a voice that already has its sample goes straight on;
    // `design_sample` looks again once it holds the lock.
    std::optional<fs::path> sample = voxcpm_saved_clip(description);
    if (!sample) {
        auto made = design_sample(local, description, control);
        if (!made) return fail(std::move(made).error());
        sample = std::move(*made);
    }
    auto folder = private_temp_dir(local);
    if (!folder) return fail(SpeakError::core(std::move(folder).error()));
    // A name per request: the slot is free again before the file is read back.
    const fs::path out = *folder / ("morv-voxcpm-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(local.next_out.fetch_add(1) + 1) + ".wav");
    auto spoken = voxcpm_local_speak(local, VoxcpmLocalRequest{std::string(text), std::nullopt, *sample, out}, control);
    // After a pause the worker may still finish this file. Nobody reads it then, and it goes with
    // the folder when `VoxcpmLocal` is destroyed.
    if (!spoken) return fail(std::move(spoken).error());
    std::error_code ec;
    // A size that cannot be read is no verdict: the read below then fails and reports the reason.
    if (const auto size = fs::file_size(out, ec); !ec && size > voice::clip_limit) {
        fs::remove(out, ec);
        return fail(SpeakError::core(CoreError::message("The clip of VoxCPM2 on this computer was larger than " +
                                                        std::to_string(voice::clip_limit / 1'000'000) +
                                                        " MB, so it was not read.")));
    }
    auto bytes = library::read_whole_file(out, voice::clip_file_limit);
    // Removed whether or not the read worked, so clips do not pile up in the folder. A failed
    // removal is ignored, as the audio is already in memory.
    fs::remove(out, ec);
    if (!bytes) return fail(SpeakError::core(std::move(bytes).error()));
    return std::move(*bytes);
}

Result<addon::AddonStatus> install_voxcpm_local(VoxcpmLocal& local, const jobs::ControlReceiver& stop) {
    // An install and an update change the same environment, so only one of them runs at a time.
    std::lock_guard guard(local.install_lock);
    return install_holding_lock(stop);
}

Result<addon::AddonStatus> update_voxcpm_local(VoxcpmLocal& local, const jobs::ControlReceiver& stop) {
    std::lock_guard guard(local.install_lock);
    // Goes to the inner function because `install_lock` is already held; `install_voxcpm_local`
    // would lock it again and hang.
    if (!voxcpm_local_state()) return install_holding_lock(stop);
    auto uv = addon::find_or_install_uv("VoxCPM2");
    if (!uv) return fail(std::move(uv).error());
    auto package = addon::run_install_step(setup_command(*uv,
                                                         {"pip", "install", "--quiet", "--upgrade", "--torch-backend",
                                                          "auto", "--python", voxcpm_local_python().string(), "voxcpm"},
                                                         stop),
                                           "Updating VoxCPM2");
    if (!package) return fail(std::move(package).error());
    auto model = addon::run_install_step(setup_command(voxcpm_local_python(), model_download_args(), stop),
                                         "Updating the VoxCPM2 model");
    if (!model) return fail(std::move(model).error());

    // Only an idle worker is stopped: an update never waits behind a line being spoken.
    if (local.slot_lock.try_lock()) {
        // The next line then starts a worker with the updated package. A busy worker keeps running
        // with what it has loaded.
        local.worker.reset();
        local.slot_lock.unlock();
    }
    return read_voxcpm_local_status();
}

}  // namespace core::engines
