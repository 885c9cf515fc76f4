#include "core/translate/glossary.hpp"

#include <system_error>

#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/translate/lists.hpp"

namespace core::translate {

// The most bytes of a glossary: one of thousands of names stays under 1 MB, and every job of the
// film carries it in its record.
constexpr library::FileLimit glossary_file_limit{5'000'000, "a glossary"};

Result<records::Glossary> read_glossary(const std::filesystem::path& path) {
    auto bytes = library::read_whole_file(path, glossary_file_limit);
    if (!bytes) {
        const CoreError& error = bytes.error();
        if (error.kind == CoreError::Kind::Io && error.code == std::errc::no_such_file_or_directory)
            return records::Glossary{};
        return fail(error);
    }
    auto glossary = records::parse_string_map_json(*bytes);
    if (!glossary) return fail(CoreError::json(std::move(glossary).error()));
    return std::move(glossary).value();
}

Result<void> save_glossary(const std::filesystem::path& path, const records::Glossary& glossary) {
    return library::write_atomic(path, records::glossary_to_pretty_json(trimmed_glossary(glossary)));
}

}  // namespace core::translate
