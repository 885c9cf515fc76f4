#pragma once
// The JSON texts the steps and engines read besides command arguments: files an earlier run of
// the same job left in its work folder, engines' reply bodies, the offline add-on's answer lines
// and the test translator's replay file. Each is read whole, by one rule for all: strict JSON,
// only blanks after the value, at most 127 levels deep, and an error "{} at line {} column {}".
//
// What a caller does when a read fails differs, and is noted at each reader.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/addon_line.hpp"
#include "core/records/combine.hpp"
#include "core/records/publish.hpp"
#include "core/records/stt_replies.hpp"

namespace core::records {

/// The test translator's recorded lines: cue number to Khmer text. A number given twice keeps the
/// text given last.
using ReplayLines = std::map<std::uint32_t, std::string>;

/// Reads the combine step's report.json. A report that exists but does not read fails the job;
/// one that cannot be read at all counts as absent, and the export is rendered again.
Expected<Report, json::Error> report_from_str(std::string_view text);

/// Reads the publish job's series.json; a missing or broken file fails the episode part.
Expected<Made, json::Error> made_from_str(std::string_view text);

/// Reads one poll of AssemblyAI's transcript; a body that does not read fails the engine call.
Expected<assemblyai::Reply, json::Error> assemblyai_reply_from_str(std::string_view text);

/// Reads assemblyai.json; its caller takes a record that does not read as one with neither key.
Expected<assemblyai::Progress, json::Error> assemblyai_progress_from_str(std::string_view text);

/// Reads gemini-stt.json; its caller takes a record that does not read as no language, no pieces.
Expected<gemini_stt::Run, json::Error> run_from_str(std::string_view text);

/// Reads one line of the offline add-on's output; its callers skip a line that does not read.
Expected<AddonLine, json::Error> addon_line_from_str(std::string_view text);

/// Reads the test translator's replay file; a file that does not read fails the request.
Expected<ReplayLines, json::Error> json_object_from_str(std::string_view text);

/// Reads a list of texts (the VoxCPM2 service's upload reply); its caller takes a list that does
/// not read as empty.
Expected<std::vector<std::string>, json::Error> value_list_from_str(std::string_view text);

/// Reads any JSON value from a reply body's bytes; its strings must be UTF-8.
Expected<json::JsonValue, json::Error> value_from_slice(std::string_view bytes);

/// Reads any JSON value from one line of text (the local VoxCPM2 worker's answers).
Expected<json::JsonValue, json::Error> value_from_str(std::string_view text);

}  // namespace core::records
