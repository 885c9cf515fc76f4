import { afterEach, describe, expect, it, vi } from "vitest";
import type { FilmView, Job } from "../../src/lib/types";
import { preview } from "../support/preview";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the preview's combine back end", () => {
  it("seeds the export and the sample with the settings they were rendered with and their report", async () => {
    for (const [state, name, sampleFrom] of [
      ["exported", "sample-film-a.km.mp4", null],
      ["sample", "sample-film-a.km.sample.mp4", 600],
    ] as const) {
      const { mockInvoke } = await preview(`?combine=${state}&length=off`);
      const [film] = (await mockInvoke("list_films")) as FilmView[];
      const record = film.files.find((file) => file.name === name)?.record?.settings as { settings: Record<string, unknown>; report: Record<string, unknown> };
      expect(record.settings).toMatchObject({ voice: `${film.dir}/sample-film-a.km.wav`, sample_from: sampleFrom, out: `${film.dir}/${name}` });
      expect(record.report).toMatchObject({ loudness: { output_i: -16, output_tp: -1.5 }, length: { diff_s: -3, matches: false } });
    }
  });

  it("sends its jobs as progress events and records the rendered file with its settings", async () => {
    vi.useFakeTimers();
    const { mockInvoke, onMockJob } = await preview("?combine");
    const [film] = (await mockInvoke("list_films")) as FilmView[];
    const seen: Job[] = [];
    onMockJob((job) => seen.push(job));
    const settings = { video: `${film.dir}/${film.source}`, voice: `${film.dir}/sample-film-a.km.wav`, sample_from: 30, out: `${film.dir}/sample-film-a.km.sample.mp4`, lufs: -23 };
    const started = (await mockInvoke("start_combine", { settings })) as Job;
    expect(started).toMatchObject({ tool: "combine", dir: film.dir, state: "running", settings });
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen.at(-1)).toMatchObject({ id: started.id, state: "done", output: settings.out });
    expect((await mockInvoke("list_jobs")) as Job[]).toContainEqual(expect.objectContaining({ id: started.id, state: "done" }));
    const [after] = (await mockInvoke("list_films")) as FilmView[];
    const made = after.files.find((file) => file.name === "sample-film-a.km.sample.mp4");
    expect(made?.record?.settings).toMatchObject({ settings, report: { took_s: 412 } });
  });

  it("answers no command that the back end does not have", async () => {
    const { mockInvoke } = await preview("?combine");
    await expect(mockInvoke("combine_report")).rejects.toBe("No mock for combine_report");
  });
});
