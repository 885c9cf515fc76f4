#pragma once
// A film's glossary file, glossary.json: source terms and the Khmer to use for them.

#include <filesystem>

#include "core/error.hpp"
#include "core/records/translate.hpp"

namespace core::translate {

/// Reads a glossary file as it stands (nothing trimmed); a missing file is an empty glossary.
Result<records::Glossary> read_glossary(const std::filesystem::path& path);

/// Writes a glossary trimmed, without blank entries, pretty and with no final line feed.
Result<void> save_glossary(const std::filesystem::path& path, const records::Glossary& glossary);

}  // namespace core::translate
