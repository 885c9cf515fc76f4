/*
 * Has OpenAI redraw a reference picture as a poster or a wide banner, and returns the picture as
 * base64 text with a cost figure worked out from the token counts. openai_image_draw runs the
 * whole path: it reads the key, builds the form with openai_image_request, sends it, and gives the
 * answer to openai_image_reply or, for a status outside 200 to 299, to openai_error_message. The
 * kind of picture steers both the prompt and the size field, which have to agree. No state is kept
 * between calls.
 */
#include "core/engines/openai_images.hpp"

#include "core/engines/saved_key.hpp"
#include "core/json/json.hpp"
#include "core/json/members.hpp"
#include "core/media/probe.hpp"
#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

namespace {

// The sizes named in these two texts repeat the size field of openai_image_request: 1024 by 1536
// is 2:3 and 1920 by 640 is 3:1. A change to one has to be made in the other, or the model is told
// to compose for a shape it is not drawing.
const char* const poster_direction =
    "Make a portrait 2:3 theatrical movie POSTER (1024 \u00d7 1536). Compose vertically: the lead "
    "character or central story subject large in the upper and central area, the world of the story around "
    "them for depth (foreground, subject, background). Keep the lower third calm and darker, with no faces "
    "or important detail in it: the exact title is set there afterwards. Keep faces and story-defining "
    "props away from the edges.";
const char* const banner_direction =
    "Make a wide 3:1 WEBSITE HERO BANNER (drawn at 1920 \u00d7 640; the top and bottom 20 pixels are "
    "trimmed). Compose it for this width from the start, never as a stretched or cropped poster: the "
    "characters toward the right half, the story's world extended across the width with coherent scenery "
    "and atmosphere. Keep the left 40% calmer and darker, with no faces in it: the exact title is set "
    "there afterwards. Keep every face inside the middle 80% of the height.";

using json::member;

// The text of a member, empty when it is missing or not a string.
std::string text_or_empty(const json::JsonValue* value, std::string_view key) {
    const std::string* text = json::text_member(value, key);
    return text ? *text : std::string();
}

// A token count as the reply gives it: any kind of number, and 0 for anything else.
double count_of(const json::JsonValue* value) { return media::number_of(value).value_or(0); }

}  // namespace

Result<std::string> openai_key() {
    return saved_key(keys::KeyId::openai, "No OpenAI key is saved. Add it in Settings, then try again.");
}

std::string openai_image_prompt(records::PosterKind kind, std::string_view title) {
    const std::string_view trimmed = text::trim_white_space(title);
    std::string prompt = "Redesign the supplied reference artwork into polished cinematic key art.";
    // A title that is empty or all white space drops this sentence, so the prompt does not speak
    // of a film called "". The title goes in as it stands, without escaping of quotes inside it.
    if (!trimmed.empty())
        prompt += " The film is called \"" + std::string(trimmed) +
                  "\"; use that only for the mood, never write it.";
    prompt += '\n';
    prompt += kind == records::PosterKind::banner ? banner_direction : poster_direction;
    // This part is shared by both kinds. The ban on text belongs with the calm areas asked for
    // above, where the exact title is set afterwards; lettering drawn by the model would clash
    // with it.
    prompt +=
        "\nPreserve the recognizable main characters, their faces, costumes, props, setting, genre, mood "
        "and visual motifs from the reference, so a viewer knows it is the same film. Do not invent new "
        "main characters, and do not identify anyone."
        "\nStrong subject hierarchy, atmospheric depth, dramatic genre-appropriate lighting, refined colour "
        "grading, crisp detail."
        "\nDo not draw any text, letters, numbers, title, logo, watermark, border or placeholder text. "
        "Remove any text, logos and watermarks that are in the reference.";
    return prompt;
}

std::vector<http::FormPart> openai_image_request(records::PosterKind kind, records::Quality quality,
                                                 std::string_view title, std::string reference_jpeg) {
    std::vector<http::FormPart> form;
    form.push_back(http::text_field("model", "gpt-image-2.6-sunburst"));
    form.push_back(http::text_field("prompt", openai_image_prompt(kind, title)));
    form.push_back(http::text_field("size", kind == records::PosterKind::banner ? "1920x640" : "1024x1536"));
    // Quality has two outcomes here: high is sent as "high" and whatever else the type holds as
    // "medium".
    form.push_back(http::text_field("quality", quality == records::Quality::high ? "high" : "medium"));
    form.push_back(http::text_field("output_format", "png"));
    // The bytes are labelled as JPEG without a check or conversion, so the caller has to supply a
    // JPEG. They are moved into the form to spare a copy of the picture.
    form.push_back(http::bytes_part("image[]", "reference.jpg", std::move(reference_jpeg), "image/jpeg"));
    return form;
}

Result<records::DrawnPicture> openai_image_reply(const json::JsonValue& reply) {
    const json::JsonValue* data = member(&reply, "data");
    // Only the first picture of the list is used. When data is missing, not an array or empty,
    // first is null, and the lookup of b64_json relies on member accepting that.
    const json::JsonValue* first =
        data && data->is_array() && !data->as_array().empty() ? &data->as_array()[0] : nullptr;
    const json::JsonValue* b64 = member(first, "b64_json");
    if (!b64 || !b64->is_string())
        return fail(CoreError::message("OpenAI answered without a picture. Try again."));
    // Decoded only to prove the picture can be read; the page gets the text as it came.
    if (auto decoded = text::base64_decode(b64->as_string()); !decoded)
        return fail(
            CoreError::message("OpenAI's picture could not be read (" + decoded.error() + "). Try again."));

    const json::JsonValue* usage = member(&reply, "usage");
    const json::JsonValue* details = member(usage, "input_tokens_details");
    const double image_tokens = count_of(member(details, "image_tokens"));
    double text_tokens = count_of(member(details, "text_tokens"));
    // Without a split by kind, the input total is counted as text. With input_tokens 1200 and no
    // details, text_tokens becomes 1200; with details of 200 text and 1000 image tokens, the total
    // is not looked at, so nothing is counted twice.
    if (image_tokens + text_tokens == 0) text_tokens = count_of(member(usage, "input_tokens"));
    const double output_tokens = count_of(member(usage, "output_tokens"));
    // The weights apply per million tokens: 200 text, 1000 image and 4000 output tokens give (1000
    // + 8000 + 120000) / 1,000,000 = 0.129. Missing counts are 0, so a reply without usage still
    // yields its picture, with a cost of 0.
    return records::DrawnPicture{b64->as_string(),
                                 (text_tokens * 5 + image_tokens * 8 + output_tokens * 30) / 1'000'000};
}

std::string openai_error_message(int status, std::string_view body) {
    auto parsed = json::json_value_from_str(body);
    // A body that is not JSON is read as null, leaving code and message empty; the status alone
    // then picks the sentence.
    const json::JsonValue reply = parsed ? std::move(parsed).value() : json::JsonValue();
    const json::JsonValue* error = member(&reply, "error");
    const std::string code = text_or_empty(error, "code");
    const std::string message = text_or_empty(error, "message");
    if (status == 401) return "OpenAI did not accept the key. Save a new one in Settings, then try again.";
    // Tested by code whatever the status is, apart from 401, so a refused picture is not reported
    // as a general failure further down.
    if (code == "moderation_blocked")
        return "OpenAI's safety check refused this picture. Try another reference image, or change the "
               "title.";
    // The stem "verif" covers "verify", "verified" and "Verification" once the message is lowered.
    // A 403 without it goes on to the general sentence, which shows the message itself.
    if (status == 403 && text::lower_case(message).find("verif") != std::string::npos)
        return "OpenAI asks this organization to be verified before it can use image models. Verify it at " +
               std::string(openai_platform_root) + "/settings/organization, then try again.";
    // The same status stands for two situations that need different advice: codes in the list mean
    // waiting will not help and credit is needed, while other codes, or none, are taken as a
    // passing limit on requests.
    if (status == 429) {
        static constexpr std::string_view out_of_credit[] = {
            "insufficient_quota", "credit_balance_exhausted", "project_spend_limit_exceeded",
            "organization_spend_limit_exceeded", "organization_usage_limit_exceeded"};
        for (std::string_view known : out_of_credit)
            if (code == known)
                return "The OpenAI account is out of credit or at its spending limit. Add credit at " +
                       std::string(openai_platform_root) + ", then try again.";
        return "OpenAI is limiting requests right now. Wait a minute, then try again.";
    }
    // The fallback text keeps the brackets from being empty: a 500 with no readable message gives
    // "OpenAI answered 500 (no reason given). Try again."
    return "OpenAI answered " + std::to_string(status) + " (" +
           (message.empty() ? "no reason given" : message) + "). Try again.";
}

Result<records::DrawnPicture> openai_image_draw(std::string_view root, records::PosterKind kind,
                                                records::Quality quality, std::string_view title,
                                                std::string reference_jpeg,
                                                const jobs::ControlReceiver& control,
                                                std::chrono::milliseconds time_limit) {
    // The key comes first, so without one the call ends before the form is built or a connection
    // is tried.
    auto key = openai_key();
    if (!key) return fail(std::move(key).error());
    http::Request post;
    post.method = "POST";
    post.url = std::string(root) + "/images/edits";
    post.headers = {{"authorization", "Bearer " + std::move(key).value()}};
    post.form = openai_image_request(kind, quality, title, std::move(reference_jpeg));
    post.time_limit = time_limit;
    // The picture comes as base64 inside the JSON: a large PNG of either size is under 10 MB so.
    constexpr std::uint64_t reply_limit = 50'000'000;
    post.max_body_bytes = reply_limit;
    auto reply = http::exchange(post, control);
    // Paused is turned into its own error so the caller can tell it from a failure. The answered
    // test has to come before the last sentence, or a reply that broke off midway would be
    // reported as a service that could not be reached.
    if (!reply) {
        const http::Failure& failure = reply.error();
        if (failure.kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        if (failure.kind == http::Failure::Kind::TooLarge)
            return fail(CoreError::message(http::too_large_sentence("OpenAI", failure)));
        if (failure.answered)
            return fail(CoreError::message("OpenAI's reply was cut off: " + failure.reason + ". Try again."));
        return fail(CoreError::message("Could not reach OpenAI: " + failure.reason +
                                       ". Check the connection, then try again."));
    }
    // The body is a view that owns nothing, so reply has to stay in place until the picture has
    // been read from it.
    const std::string_view body = http::read_response_bytes(*reply);
    // The status is judged before the JSON is parsed, so an error page that is not JSON still gets
    // a sentence with its status and not a parsing error.
    if (reply->status < 200 || reply->status > 299)
        return fail(CoreError::message(openai_error_message(reply->status, body)));
    auto value = json::json_value_from_str(body);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return openai_image_reply(*value);
}

}  // namespace core::engines
