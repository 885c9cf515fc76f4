/*
 * Builds the numbered paths of ffmpeg's segments and reads their times back from its segment list.
 * split_part takes the number of spans read as the number of paths to ask for.
 */
#include "core/split/chunks.hpp"

#include <cstdio>
#include <string>

#include "core/text/chars.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"

namespace core::split {

std::vector<std::filesystem::path> chunk_paths(const std::filesystem::path& folder,
                                               std::string_view extension, std::uint64_t first,
                                               std::uint64_t end) {
    std::vector<std::filesystem::path> paths;
    for (std::uint64_t i = first; i < end; ++i) {
        char number[32];
        // Must give the same names as the "%04d" pattern split_part hands to ffmpeg, or the
        // segments would not be found.
        std::snprintf(number, sizeof number, "%04llu", static_cast<unsigned long long>(i));
        paths.push_back(folder / (std::string(number) + "." + std::string(extension)));
    }
    return paths;
}

std::vector<std::pair<double, double>> chunk_spans(std::string_view text) {
    std::vector<std::pair<double, double>> spans;
    for (std::string_view line : text::text_lines(text)) {
        // The fields are found from the end because a name may hold commas: "a,b.mp4,0.0,60.5" has
        // its last two commas at 7 and 11, giving 0.0 and 60.5.
        const std::size_t last = line.rfind(',');
        if (last == std::string_view::npos) continue;
        // With the comma at 0, last - 1 would wrap round and find that same comma again.
        const std::size_t before = last == 0 ? std::string_view::npos : line.rfind(',', last - 1);
        const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
        auto span_start = text::parse_decimal(text::trim_white_space(line.substr(from, last - from)));
        auto span_end = text::parse_decimal(text::trim_white_space(line.substr(last + 1)));
        if (span_start && span_end) spans.emplace_back(*span_start, *span_end);
    }
    return spans;
}

}  // namespace core::split
