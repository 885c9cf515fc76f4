#include "core/media/packet_gaps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"

namespace core::media {

namespace {

// A frame is stored at most 16 ahead of where it is shown (H.264's deepest reordering): holding
// twice that many puts every packet in its place.
constexpr std::size_t reorder_depth = 32;

// The bands of step lengths the usual step is read from: from a tenth of a millisecond, each 5 %
// longer than the one before, to some eight hours.
constexpr double shortest_band_s = 1e-4;
constexpr double band_growth = 1.05;

// A hole is longer than this, and neither stream may lack more than this of what the other holds.
constexpr double hole_tolerance_s = 1.0;

std::size_t band_of(double step_s, std::size_t bands) {
    if (!(step_s > shortest_band_s)) return 0;
    const double band = std::floor(std::log(step_s / shortest_band_s) / std::log(band_growth));
    return std::min(static_cast<std::size_t>(band), bands - 1);
}

double band_top_s(std::size_t band) { return shortest_band_s * std::pow(band_growth, static_cast<double>(band + 1)); }

double length_of(const TimeSpan& span) { return span.to_s - span.from_s; }

// The longest of some stretches, when it is longer than a second and than five usual steps.
std::optional<TimeSpan> beyond_steps(std::optional<TimeSpan> longest, double usual_step_s) {
    if (longest && length_of(*longest) > std::max(hole_tolerance_s, 5 * usual_step_s)) return longest;
    return std::nullopt;
}

// What a stream leaves uncovered of the file's time: before its first packet, its gaps, and after
// its end; in time order.
std::vector<TimeSpan> uncovered_by(const StreamPackets& stream, const TimeSpan& file) {
    std::vector<TimeSpan> spans;
    spans.reserve(stream.gaps.size() + 2);
    if (stream.first_s > file.from_s) spans.push_back({file.from_s, stream.first_s});
    spans.insert(spans.end(), stream.gaps.begin(), stream.gaps.end());
    if (stream.end_s < file.to_s) spans.push_back({stream.end_s, file.to_s});
    return spans;
}

// The longest stretch that lies in one of the stretches of each list, both in time order.
std::optional<TimeSpan> longest_shared(const std::vector<TimeSpan>& one, const std::vector<TimeSpan>& other) {
    std::optional<TimeSpan> longest;
    for (std::size_t i = 0, j = 0; i < one.size() && j < other.size();) {
        const TimeSpan shared{std::max(one[i].from_s, other[j].from_s), std::min(one[i].to_s, other[j].to_s)};
        if (length_of(shared) > (longest ? length_of(*longest) : 0)) longest = shared;
        if (one[i].to_s < other[j].to_s)
            ++i;
        else
            ++j;
    }
    return longest;
}

std::optional<double> time_of(std::string_view field) {
    auto time = text::parse_decimal(field);
    if (time && std::isfinite(*time)) return time;
    return std::nullopt;
}

struct PacketLine {
    std::uint32_t stream = 0;
    double time_s = 0;
    double duration_s = 0;
};

// One line of ffprobe's list: "stream_index,pts_time,dts_time,duration_time,flags", and sometimes a
// comma after, with "N/A" for a time it does not know. A packet without either time, one marked to
// be discarded ('D'), and the lines ffprobe writes between packets give none.
std::optional<PacketLine> packet_of(std::string_view line) {
    std::array<std::string_view, 5> fields;
    for (std::string_view& field : fields) {
        const auto comma = line.find(',');
        field = line.substr(0, comma);
        if (comma == std::string_view::npos) {
            if (&field != &fields.back()) return std::nullopt;
            break;
        }
        line.remove_prefix(comma + 1);
    }
    PacketLine packet;
    const auto [end, error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), packet.stream);
    if (error != std::errc() || end != fields[0].data() + fields[0].size()) return std::nullopt;
    if (fields[4].find('D') != std::string_view::npos) return std::nullopt;
    auto time = time_of(fields[1]);
    if (!time) time = time_of(fields[2]);
    if (!time) return std::nullopt;
    packet.time_s = *time;
    packet.duration_s = std::max(0.0, time_of(fields[3]).value_or(0));
    return packet;
}

}  // namespace

void PacketTimes::add(double time_s, double duration_s) {
    if (!std::isfinite(time_s)) return;
    const double end = time_s + (std::isfinite(duration_s) && duration_s > 0 ? duration_s : 0);
    if (!seen_) seen_ = StreamPackets{time_s, time_s, end, 0, {}};
    seen_->first_s = std::min(seen_->first_s, time_s);
    seen_->last_s = std::max(seen_->last_s, time_s);
    seen_->end_s = std::max(seen_->end_s, end);
    waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), time_s), time_s);
    if (waiting_.size() > reorder_depth) {
        step_to(waiting_.front());
        waiting_.erase(waiting_.begin());
    }
}

void PacketTimes::step_to(double time_s) {
    if (last_ && time_s > *last_) {
        const double step = time_s - *last_;
        ++steps_[band_of(step, steps_.size())];
        ++step_count_;
        // Only a step of more than a second can be part of a hole.
        if (step > hole_tolerance_s) seen_->gaps.push_back({*last_, time_s});
    }
    if (!last_ || time_s > *last_) last_ = time_s;
}

std::optional<StreamPackets> PacketTimes::finish() {
    for (double time_s : waiting_) step_to(time_s);
    waiting_.clear();
    if (!seen_ || step_count_ == 0) return seen_;
    // The band that holds the middle step; its top, so that a step just inside it is no hole.
    std::uint64_t counted = 0;
    for (std::size_t band = 0; band < steps_.size(); ++band) {
        counted += steps_[band];
        if (counted * 2 >= step_count_) {
            seen_->usual_step_s = band_top_s(band);
            break;
        }
    }
    return seen_;
}

std::optional<TimeSpan> gap_in(const StreamPackets& stream) {
    std::optional<TimeSpan> longest;
    for (const TimeSpan& gap : stream.gaps)
        if (!longest || length_of(gap) > length_of(*longest)) longest = gap;
    return beyond_steps(longest, stream.usual_step_s);
}

std::optional<Hole> find_hole(const std::optional<StreamPackets>& picture, const std::optional<StreamPackets>& sound,
                              const HoleAllowance& allowance) {
    if (!picture || !sound) {
        if (picture)
            if (auto gap = gap_in(*picture)) return Hole{Track::picture, *gap};
        if (sound)
            if (auto gap = gap_in(*sound)) return Hole{Track::sound, *gap};
        return std::nullopt;
    }
    // A single packet tells no step.
    double usual_step_s = 0;
    for (const double step_s : {picture->usual_step_s, sound->usual_step_s})
        if (step_s > 0) usual_step_s = usual_step_s > 0 ? std::min(usual_step_s, step_s) : step_s;
    // From the file's first packet to its last: a last picture may last on past the sound's end.
    const TimeSpan file{std::min(picture->first_s, sound->first_s), std::max(picture->last_s, sound->last_s)};
    if (auto gap = beyond_steps(longest_shared(uncovered_by(*picture, file), uncovered_by(*sound, file)),
                                usual_step_s))
        return Hole{Track::picture, *gap};
    // A track ends early where the other still starts packets after its end: a picture's last frame
    // may last on past the sound's end without anything lost.
    const double late_sound_s = allowance.part ? std::max(0.0, sound->first_s - picture->first_s) : 0;
    if (late_sound_s + picture->last_s - sound->end_s > hole_tolerance_s + allowance.sound_shorter_s) {
        const TimeSpan before{picture->first_s, picture->first_s + late_sound_s};
        const TimeSpan after{sound->end_s, picture->end_s};
        return Hole{Track::sound, length_of(before) > length_of(after) ? before : after, false};
    }
    if (sound->last_s - picture->end_s - late_sound_s > hole_tolerance_s + allowance.picture_shorter_s)
        return Hole{Track::picture, {picture->end_s, sound->end_s}, false};
    return std::nullopt;
}

Result<FilePackets> read_file_packets(const std::filesystem::path& path, std::optional<std::uint32_t> picture_stream,
                                      std::optional<std::uint32_t> sound_stream,
                                      const jobs::ControlReceiver& control) {
    auto ffprobe = helpers::find_helper("ffprobe");
    if (!ffprobe) return fail(std::move(ffprobe).error());
    PacketTimes picture, sound;
    process::ChildRun run;
    run.program = *ffprobe;
    run.args = {"-v", "error", "-show_entries", "packet=stream_index,pts_time,dts_time,duration_time,flags",
                "-of", "csv=p=0", path.string()};
    run.capture_stdout = false;
    run.control = control;
    // A packet's line is some forty bytes, and ffprobe's errors come a few lines at most.
    constexpr std::uint64_t packet_list_limit = 1'000'000;
    run.max_output_bytes = packet_list_limit;
    run.on_stdout_line = [&](std::string_view line) {
        const auto packet = packet_of(line);
        if (!packet) return;
        if (packet->stream == picture_stream)
            picture.add(packet->time_s, packet->duration_s);
        else if (packet->stream == sound_stream)
            sound.add(packet->time_s, packet->duration_s);
    };
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(process::helper_failure("ffprobe", *exit));
    return FilePackets{picture.finish(), sound.finish()};
}

}  // namespace core::media
