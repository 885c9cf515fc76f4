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

// Neither stream may lack more than this of what the other holds.
constexpr double hole_tolerance_s = 1.0;

std::size_t band_of(double step_s, std::size_t bands) {
    if (!(step_s > shortest_band_s)) return 0;
    const double band = std::floor(std::log(step_s / shortest_band_s) / std::log(band_growth));
    return std::min(static_cast<std::size_t>(band), bands - 1);
}

double band_top_s(std::size_t band) { return shortest_band_s * std::pow(band_growth, static_cast<double>(band + 1)); }

double length_of(const TimeSpan& span) { return span.to_s - span.from_s; }

// The longer of the stretches at either end of `longer` that `shorter` lacks.
TimeSpan lacking(const TimeSpan& shorter, const TimeSpan& longer) {
    const TimeSpan before{longer.from_s, shorter.from_s};
    const TimeSpan after{shorter.to_s, longer.to_s};
    return length_of(before) > length_of(after) ? before : after;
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
    if (!seen_) seen_ = StreamPackets{time_s, end, 0, {time_s, time_s}};
    seen_->first_s = std::min(seen_->first_s, time_s);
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
        if (step > length_of(seen_->longest_step)) seen_->longest_step = {*last_, time_s};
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
    if (length_of(stream.longest_step) > std::max(hole_tolerance_s, 5 * stream.usual_step_s)) return stream.longest_step;
    return std::nullopt;
}

std::optional<Hole> find_hole(const std::optional<StreamPackets>& picture, const std::optional<StreamPackets>& sound,
                              const HoleAllowance& allowance) {
    if (picture)
        if (auto gap = gap_in(*picture)) return Hole{Track::picture, *gap};
    if (sound)
        if (auto gap = gap_in(*sound)) return Hole{Track::sound, *gap};
    if (!picture || !sound) return std::nullopt;
    const TimeSpan shown{picture->first_s, picture->end_s};
    const TimeSpan heard{allowance.picture_starts_at_keyframe ? std::max(sound->first_s, picture->first_s) : sound->first_s,
                         sound->end_s};
    if (length_of(shown) - length_of(heard) > hole_tolerance_s + allowance.sound_shorter_s)
        return Hole{Track::sound, lacking(heard, shown), false};
    if (length_of(heard) - length_of(shown) > hole_tolerance_s + allowance.picture_shorter_s)
        return Hole{Track::picture, lacking(shown, heard), false};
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
