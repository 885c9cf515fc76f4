/*
 * Has ffmpeg write one frame as a JPEG to its standard output, which is collected in memory, so no
 * temporary file is needed.
 */
#include "core/media/reference_frame.hpp"

#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"

namespace core::media {

Result<std::string> reference_frame_jpeg(const std::filesystem::path& path) {
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());

    process::ChildRun run;
    run.program = *ffmpeg;
    // The box is never larger than the source, and the ratio is kept within it: 4096x1024 gets a
    // box of 2048x1024 and comes out as 2048x512.
    run.args = {"-v",
                "error",
                "-i",
                path.string(),
                "-frames:v",
                "1",
                "-vf",
                "scale='min(2048,iw)':'min(2048,ih)':force_original_aspect_ratio=decrease",
                "-c:v",
                "mjpeg",
                "-q:v",
                "3",
                "-f",
                "image2pipe",
                "-"};
    // Only what ffmpeg wrote on standard output matters; its complaints are not shown.
    run.capture_stderr = false;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    const std::string& jpeg = exit->stdout_bytes;
    // A JPEG starts with FF D8; the casts matter because a signed char holding FF would compare as
    // -1.
    if (exit->success() && jpeg.size() >= 2 && static_cast<unsigned char>(jpeg[0]) == 0xFF &&
        static_cast<unsigned char>(jpeg[1]) == 0xD8)
        return std::move(exit->stdout_bytes);
    return fail(CoreError::message(process::lossy_utf8(path.string()) + " could not be read as a picture."));
}

}  // namespace core::media
