/*
 * Each reader hands the bytes to the JSON reader with its record type, whose describe() function
 * in the header sets the keys and defaults. A failed read returns that reader's error, so the
 * caller decides what follows.
 */
#include "core/records/stt_replies.hpp"

namespace core::records {

Expected<assemblyai::Reply, json::Error> read_assemblyai_reply(std::string_view bytes) {
    return json::from_json_bytes<assemblyai::Reply>(bytes);
}

Expected<scribe::Reply, json::Error> read_scribe_reply(std::string_view bytes) {
    return json::from_json_bytes<scribe::Reply>(bytes);
}

Expected<whisperx::Reply, json::Error> read_whisperx_reply(std::string_view bytes) {
    return json::from_json_bytes<whisperx::Reply>(bytes);
}

Expected<gemini_stt::Run, json::Error> read_gemini_stt_run(std::string_view bytes) {
    return json::from_json_bytes<gemini_stt::Run>(bytes);
}

std::string write_gemini_stt_run(const gemini_stt::Run& run) {
    // Texts, numbers and free values only: no path, so the write cannot fail.
    return *json::to_compact_json(run);
}

}  // namespace core::records
