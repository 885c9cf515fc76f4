/*
 * Drops neighbouring repeats from a name list and words the notes on shared voices; the two
 * functions are independent.
 */
#include "core/combine/lists.hpp"

#include <algorithm>

namespace core::combine {

void dedup_names(std::vector<std::string>& names) {
    // Only neighbours are compared, so a, b, a stays as it is.
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::vector<TimedNote> shared_voice_notes(std::span<const std::vector<VoiceUser>> voices) {
    std::vector<TimedNote> notes;
    for (const std::vector<VoiceUser>& users : voices) {
        if (users.size() < 2) continue;
        std::string others;
        for (std::size_t i = 0; i < users.size(); ++i) {
            // The second speaker is the note's subject: speakers 3, 5, 7 give S5 sharing with S3
            // and S7.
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
