/*
 * Parses the reply's JSON text into typed records, returning any failure as a value.
 */
#include "core/records/gemini_reply.hpp"

namespace core::records {

Expected<gemini::Reply, json::Error> read_gemini_reply(std::string_view bytes) {
    return json::from_json_bytes<gemini::Reply>(bytes);
}

}  // namespace core::records
