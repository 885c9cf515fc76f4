#include "core/text/numbers.hpp"

#include <algorithm>

#include "core/text/white_space.hpp"

namespace core::text {

std::optional<std::vector<std::uint64_t>> time_field_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view piece = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        auto number = parse_decimal_unsigned<std::uint64_t>(trim_white_space(piece));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (colon == std::string_view::npos) return numbers;
        start = colon + 1;
    }
}

std::vector<std::string> cue_number_texts(std::span<const std::uint32_t> numbers, std::size_t limit) {
    std::vector<std::string> texts;
    const std::size_t shown = std::min(numbers.size(), limit);
    texts.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) texts.push_back(std::to_string(numbers[i]));
    return texts;
}

}  // namespace core::text
