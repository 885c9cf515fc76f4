#pragma once
// How long publishing waits: before a site upload's further attempts, and between the polls of a
// key-art picture.

#include <chrono>

namespace core::publish {

/// How long publishing waits between its tries and polls: the sites' and Gemini's pace in the
/// application, a few milliseconds in tests. Every wait ends at once on a pause.
struct PublishTimings {
    std::chrono::milliseconds art_poll{3000};     // between polls of a key-art picture
    std::chrono::milliseconds art_limit{600000};  // how long a key-art picture may take
    // Before the first further attempt at a publishing site's upload piece or part; each later
    // attempt waits twice as long as the one before (2, 4, 8, 16 and 32 seconds).
    std::chrono::milliseconds site_upload_retry{2000};
};

}  // namespace core::publish
