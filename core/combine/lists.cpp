#include "core/combine/lists.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/text/utf8.hpp"

namespace core::combine {

std::vector<std::string> names_in_folder(std::span<const std::filesystem::path> paths,
                                         const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::filesystem::path& path : paths) {
        if (!paths_equal(path.parent_path(), folder)) continue;
        std::string name = path.filename().string();
        names.push_back(text::valid_utf8(name) ? std::move(name) : std::string());
    }
    return names;
}

void dedup_names(std::vector<std::string>& names) {
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::vector<TimedNote> shared_voice_notes(std::span<const std::vector<VoiceUser>> voices) {
    std::vector<TimedNote> notes;
    for (const std::vector<VoiceUser>& users : voices) {
        if (users.size() < 2) continue;
        std::string others;
        for (std::size_t i = 0; i < users.size(); ++i) {
            if (i == 1) continue;
            if (!others.empty()) others += " and ";
            others += "S" + std::to_string(users[i].speaker);
        }
        notes.push_back({"First line from S" + std::to_string(users[1].speaker) + ", who shares a voice with " +
                             others + ".",
                         users[1].first_ms});
    }
    return notes;
}

}  // namespace core::combine
