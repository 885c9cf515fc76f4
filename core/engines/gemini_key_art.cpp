/*
 * Gets key art from film stills in two separate exchanges with Gemini: one picks stills and writes
 * a hook, the other draws the picture. Each exchange has a function that builds the request's
 * JSON, one that reads the reply, and one that sends between them, so the building and reading can
 * be run without a network. Choosing goes to the root and model its caller gives, while drawing
 * takes its address and key from gemini_stt_client. Stills are numbered from 1 in the prompt and
 * from 0 in the plan, so a plan's indices hold only for the same list in the same order.
 */
#include "core/engines/gemini_key_art.hpp"

#include <chrono>

#include "core/engines/gemini_http.hpp"
#include "core/engines/gemini_translate.hpp"
#include "core/gemini/content.hpp"
#include "core/http/client.hpp"
#include "core/json/json.hpp"
#include "core/json/members.hpp"
#include "core/text/base64.hpp"
#include "core/text/chars.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

namespace {

// Bounds one request, not the whole drawing: the create and each poll get a fresh 120 seconds. A
// poll begun just before timings.art_limit can therefore run past it.
constexpr std::chrono::milliseconds request_limit{120000};

using json::member;
using json::text_member;

// Serves both as a complete schema node, {"type":"integer"}, and as the start of an object that
// gets further members.
json::Object type_only(std::string_view type) {
    json::Object object;
    object.set("type", std::string(type));
    return object;
}

// The corner is kept empty because the words are laid over the finished picture, while
// gemini_art_request forbids the model to draw any text itself. The two texts have to agree.
const char* const thumbnail_layout =
    "Layout: a 16:9 YouTube thumbnail in the style of the highest-click drama thumbnails. The faces are the "
    "picture: the lead character's head and shoulders fill the right half, from near the top edge to the bottom "
    "edge, face sharp, eyes to the viewer, emotion pushed further than in the frame (shock, fury, tears, a cold "
    "smile) but still that same person. If the frames show a second lead, put them on the left third, a little "
    "smaller, facing the first, in the opposite emotion: a clash the viewer reads in one glance. Leave the lower "
    "left third free of faces and detail: two lines of large words are set there afterwards.";
// The request asks for 16:9 for a banner too, so only this wording keeps the faces inside the
// strip that phones show.
const char* const banner_layout =
    "Layout: a 16:9 YouTube channel banner. Only a wide strip across the middle is shown on phones, so every face "
    "sits inside the middle third of the height. Put the lead characters as large head-and-shoulders portraits on "
    "the left and on the right of that strip, facing inwards, and keep its centre darker and calm: a title is set "
    "there afterwards.";

}  // namespace

// A value that is not an array gives an empty list, not an error; the caller decides what that
// means. With 5 stills shown, [2, 9, 0, 2, "3", 1] gives 1, 1, 0: 9 and 0 are out of range and "3"
// is a string.
std::vector<std::size_t> frame_choices(const json::JsonValue& frames, std::size_t shown) {
    std::vector<std::size_t> chosen;
    if (!frames.is_array()) return chosen;
    for (const json::JsonValue& frame : frames.as_array()) {
        // "2.0" and "2e0" read as floats, so only a plain whole number passes.
        if (frame.kind() != json::JsonValue::Kind::unsigned_int) continue;
        const std::uint64_t n = frame.as_unsigned();
        // The lower bound must be tested before the subtraction, since an unsigned 0 minus 1 would
        // wrap to a huge index. The upper bound keeps the result a valid index into the stills.
        if (n >= 1 && n <= shown) chosen.push_back(static_cast<std::size_t>(n - 1));
    }
    return chosen;
}

// The stills are raw JPEG bytes, encoded to base64 here; they are labelled image/jpeg without a
// check, so the caller must not pass another format.
json::JsonValue gemini_art_frames_request(std::string_view title, const std::vector<std::string>& dialogue,
                                          const std::vector<std::string>& frames) {
    const std::string n = std::to_string(frames.size());
    std::string lines;
    for (const std::string& line : dialogue) {
        // Tests the text so far, not the position, so empty lines at the start of the dialogue
        // leave no blank lines.
        if (!lines.empty()) lines.push_back('\n');
        lines += line;
    }
    const std::string prompt =
        "The " + n + " pictures below are frames from one drama film, numbered 1 to " + n +
        " in the order given. The film's title: \"" + std::string(title) + "\".\n" +
        "Some of its dialogue, for the story:\n" + lines + "\n\n" +
        "1. Choose up to 3 frames for a YouTube thumbnail. Each must show a main character's face: large, sharp, "
        "lit, turned towards the camera, with a readable emotion, and no subtitle over the face. Prefer different "
        "characters (the male lead, the female lead). Never choose a frame without a face (a building, a "
        "landscape, a back, a crowd). Best first.\n"
        "2. Write the thumbnail's hook in Khmer: 2 lines, each 2 to 4 short words, as Khmer YouTube drama channels "
        "write them. It teases the story's twist or conflict and makes people curious; it is not the title "
        "translated. No quotation marks, no emoji, no full stop.";

    json::Array parts;
    json::Object text;
    text.set("text", prompt);
    parts.push_back(std::move(text));
    // Each picture comes right after its own label, "Frame 1:" for frames[0]. This ties the
    // numbers in the answer to positions in the list, which frame_choices relies on when it
    // subtracts 1.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        json::Object label;
        label.set("text", "Frame " + std::to_string(i + 1) + ":");
        parts.push_back(std::move(label));
        json::Object inline_data;
        inline_data.set("mimeType", "image/jpeg");
        inline_data.set("data", text::base64_encode(frames[i]));
        json::Object picture;
        picture.set("inlineData", std::move(inline_data));
        parts.push_back(std::move(picture));
    }
    json::Object content;
    content.set("role", "user");
    content.set("parts", std::move(parts));

    // The schema asks for whole numbers but cannot state how many stills there are, so the reader
    // still checks the kind and range of each number. The three names here must match the
    // "required" list below and the keys that gemini_art_frames_reply looks up.
    json::Object items = type_only("array");
    items.set("items", type_only("integer"));
    json::Object properties;
    properties.set("frames", std::move(items));
    properties.set("line1", type_only("string"));
    properties.set("line2", type_only("string"));
    json::Object schema = type_only("object");
    schema.set("properties", std::move(properties));
    schema.set("required", json::Array{"frames", "line1", "line2"});
    json::Object config;
    config.set("responseMimeType", "application/json");
    config.set("responseJsonSchema", std::move(schema));

    json::Object body;
    body.set("contents", json::Array{std::move(content)});
    body.set("generationConfig", std::move(config));
    return body;
}

// Two things fail the answer: text that is not JSON, and a choice with no usable still.
Result<records::ArtPlan> gemini_art_frames_reply(std::string_view text, std::size_t shown) {
    auto value = json::json_value_from_str(text::trim_white_space(text));
    if (!value)
        return fail(CoreError::message("Gemini's answer was not the JSON asked for (" + value.error().text() +
                                       "). Try again."));
    records::ArtPlan plan;
    const json::JsonValue* frames = member(&*value, "frames");
    // An answer without "frames" takes the same way as an empty array: nothing is chosen, and the
    // no-face message below is returned.
    for (std::size_t index : frame_choices(frames ? *frames : json::JsonValue(), shown)) {
        // Compares with the last index kept only, so a repeat with another still between remains.
        // With 5 stills, [3, 3, 1, 3, 2] reads as 2, 2, 0, 2, 1 and the plan keeps 2, 0, 2; the
        // limit of three then drops the 1.
        if (!plan.frames.empty() && plan.frames.back() == index) continue;
        if (plan.frames.size() == 3) break;
        plan.frames.push_back(index);
    }
    if (plan.frames.empty())
        return fail(CoreError::message("Gemini found no clear face in the moments it was shown. Find the best "
                                       "moments again, or pick a close-up yourself."));
    // Missing hook lines do not fail the plan, because the chosen stills are of use without them.
    if (value->is_object()) {
        static constexpr std::string_view keys[] = {"line1", "line2"};
        plan.headline = gemini::nonblank_key_texts(value->as_object(), keys);
    }
    return plan;
}

Result<records::ArtPlan> gemini_art_choose_frames(std::string_view root, const records::Settings& settings,
                                                  std::string_view title, const std::vector<std::string>& dialogue,
                                                  const std::vector<std::string>& frames,
                                                  const jobs::ControlReceiver& control) {
    auto reply = gemini_generate_content(root, settings.gemini_model,
                                         gemini_art_frames_request(title, dialogue, frames), control, request_limit);
    if (!reply) return fail(std::move(reply).error());
    auto text = gemini_reply_text_checked(*reply);
    if (!text) return fail(std::move(text).error());
    // The count passed here must be that of the list sent above, or a number could pass the range
    // check and point past the stills.
    return gemini_art_frames_reply(*text, frames.size());
}

// Anything but a banner gets the thumbnail layout and the 1K size. This body follows the
// interactions format, with names such as mime_type, where the generateContent body above uses
// mimeType, so parts built for one do not fit the other.
json::JsonValue gemini_art_request(records::ArtKind kind, const std::vector<std::string>& frames) {
    const std::string prompt =
        "The " + std::to_string(frames.size()) +
        " attached picture(s) are frames from one drama film. Make its YouTube key art.\n"
        "Characters: use the people in the frames, and only them. Keep each one's face, age, skin, hair and "
        "costume the same, so a viewer knows them at once as the same person from the film. Do not invent new "
        "people, and never leave the people out: a picture with no face is wrong.\n" +
        std::string(kind == records::ArtKind::banner ? banner_layout : thumbnail_layout) +
        "\nLook: the people are cut out from the background, each with a thin bright glowing outline (white, or "
        "gold). Behind them a simple, strongly coloured background from the film's world, blurred, in one bold "
        "colour contrast (deep red against gold, or teal against orange), brighter behind the heads. Hard light on "
        "the edge of the faces, very high contrast, saturated colour, crisp detail that still reads when the "
        "picture is the size of a stamp. One story object from the frames may sit between them, glowing (a crown, "
        "a sword, a ring, fire).\n"
        "Do not draw any text, letters, numbers, subtitles, logos, arrows, watermarks or borders. If a frame has "
        "subtitles on it, leave them out.";
    json::Array input;
    json::Object text = type_only("text");
    text.set("text", prompt);
    input.push_back(std::move(text));
    gemini::jpeg_image_parts(frames, input);
    json::Object format = type_only("image");
    format.set("mime_type", "image/jpeg");
    format.set("aspect_ratio", "16:9");
    format.set("image_size", kind == records::ArtKind::banner ? "2K" : "1K");
    json::Object body;
    body.set("model", "gemini-nano-banana-2.1");
    body.set("input", std::move(input));
    body.set("response_format", std::move(format));
    return body;
}

// Looks for the picture in "output_image" first and in the steps second; with neither, the model's
// own words become the reason in the error. The pointers taken here point into the reply, and the
// picture's text is not copied before it is decoded.
Result<std::string> gemini_art_reply(const json::JsonValue& reply) {
    const json::JsonValue* steps = member(&reply, "steps");
    // Absent or malformed steps become an empty span, so both searches below need no case of their
    // own for them.
    const std::span<const json::JsonValue> step_list =
        steps && steps->is_array() ? std::span<const json::JsonValue>(steps->as_array()) : std::span<const json::JsonValue>();
    const std::string* picture = nullptr;
    // An "output_image" without a "data" text does not count as a picture, and the search goes on
    // to the steps.
    if (const json::JsonValue* image = member(&reply, "output_image"); image && text_member(image, "data"))
        picture = text_member(image, "data");
    else if (const json::JsonValue* item = gemini::find_output_image(step_list))
        picture = text_member(item, "data");

    // Once a picture's text is found, a decoding error is final: the other source is not tried.
    if (picture) {
        auto bytes = text::base64_decode(*picture);
        if (!bytes) return fail(CoreError::message("Gemini's picture could not be read (" + bytes.error() + "). Try again."));
        return std::move(bytes).value();
    }
    std::string reason = "no reason given";
    if (const std::string* said = text_member(&reply, "output_text"))
        reason = *said;
    else if (const json::JsonValue* item = gemini::find_output_text(step_list); item && text_member(item, "text"))
        reason = *text_member(item, "text");
    return fail(CoreError::message("Gemini made no picture (" + std::string(text::first_chars(reason, 200)) +
                                   "). Try another moment."));
}

Result<std::string> gemini_art_draw(records::ArtKind kind, const std::vector<std::string>& frames,
                                    const publish::PublishTimings& timings,
                                    const jobs::ControlReceiver& control) {
    auto client = gemini_stt_client();
    if (!client) return fail(std::move(client).error());
    auto body = json::to_compact_json(gemini_art_request(kind, frames));
    if (!body) return fail(CoreError::json(std::move(body).error()));
    http::Request create;
    create.method = "POST";
    create.url = client->base + "/v1beta/interactions";
    create.headers = {{"x-goog-api-key", client->key}, {"content-type", "application/json"}};
    create.body = std::move(body).value();
    create.time_limit = request_limit;
    // Taken before the create request, so the time that request needs counts towards art_limit.
    // The steady clock does not jump when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    auto latest = gemini_art_send(create, control);
    if (!latest) return fail(std::move(latest).error());

    // Any other status, or none, ends the polling. A failed interaction thus reaches
    // gemini_art_reply, which reports why there is no picture.
    auto unfinished = [](const json::JsonValue& reply) {
        const std::string* status = text_member(&reply, "status");
        return status && (*status == "queued" || *status == "in_progress");
    };
    // A stuck interaction would otherwise keep the command waiting for good. The bound is
    // checked after each poll, so a picture is always asked for at least once after its start.
    while (unfinished(*latest)) {
        // The interaction's id lives only in this function, so after a pause a new call creates a
        // new interaction instead of rejoining this one.
        if (control.wait_for_pause(timings.art_poll)) return fail(CoreError::paused());
        // Read anew from the latest reply on each round, so poll replies must carry the id as
        // well. The pointer is into `latest`, so the address has to be built before `latest` is
        // replaced below.
        const std::string* id = text_member(&*latest, "id");
        http::Request poll;
        poll.url = client->base + "/v1beta/interactions/" + (id ? *id : std::string());
        poll.headers = {{"x-goog-api-key", client->key}};
        poll.time_limit = request_limit;
        auto next = gemini_art_send(poll, control);
        if (!next) return fail(std::move(next).error());
        latest = std::move(next);
        // The limit applies only to a reply that is still unfinished: a picture that arrives late
        // is returned, not thrown away.
        if (unfinished(*latest) && std::chrono::steady_clock::now() - started >= timings.art_limit)
            return fail(CoreError::message("Gemini did not finish the picture in 10 minutes. Try again."));
    }
    return gemini_art_reply(*latest);
}

}  // namespace core::engines
