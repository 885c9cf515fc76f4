import { describe, expect, it } from "vitest";
import { filmExtensions, isMediaName, soundExtensions, videoExtensions } from "../../src/lib/media_kinds";

describe("media kinds", () => {
  it("offers camcorder, disc, older and phone video beside today's kinds, sound and subtitles", () => {
    expect(videoExtensions).toEqual(expect.arrayContaining(["mp4", "mkv", "m2ts", "mts", "mpg", "mpeg", "vob", "wmv", "flv", "3gp"]));
    expect(filmExtensions).toEqual([...videoExtensions, ...soundExtensions, "srt"]);
  });

  it("tells video and sound files by their extension in any case", () => {
    const cases: [string, boolean][] = [
      ["/in/Trip.M2TS", true],
      ["C:\\Films\\cam.mts", true],
      ["song.flac", true],
      ["Rain.en.srt", false],
      ["notes.txt", false],
      [".mp4", false],
      ["mp4", false],
      ["/in.mp4/readme", false],
    ];
    for (const [name, media] of cases) expect(isMediaName(name), name).toBe(media);
  });
});
