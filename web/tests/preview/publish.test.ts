import { afterEach, describe, expect, it, vi } from "vitest";
import type { Job } from "../../src/lib/types";
import { preview } from "../support/preview";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const form = (fields: Record<string, unknown> = {}) => ({
  site: "orvanta",
  url: "https://orvantamax.com",
  email: "editor@orvantamax.com",
  dir: "/chunks",
  series: { title: "Night Market", slug: "night-market" },
  poster: null,
  banner: null,
  episodes: [
    { path: "/chunks/Night Market ep-01.mp4", title: "Episode 1" },
    { path: "/chunks/Night Market ep-02.mp4", title: "Episode 2" },
  ],
  series_id: null,
  season: null,
  ...fields,
});

describe("the preview's publish back end", () => {
  it("names its jobs as the back end does, by the site's address and the series meant", async () => {
    vi.useFakeTimers();
    const { mockInvoke } = await preview("?orvanta");
    const started = (await mockInvoke("start_publish", { settings: form({ url: "", series_id: 12, season: 2 }) })) as Job;
    expect(started.id).toBe("publish-ecc746e7bc7d0321");
  });

  it("refuses another series while a stopped publish of the videos holds its series on the site, until it is discarded", async () => {
    vi.useFakeTimers();
    const { mockInvoke } = await preview("?orvanta");
    const started = (await mockInvoke("start_publish", { settings: form() })) as Job;
    // Stopped once the series is made and the first episode is up.
    await vi.advanceTimersByTimeAsync(1300);
    await mockInvoke("pause_job", { id: started.id });
    const [paused] = (await mockInvoke("list_jobs")) as Job[];
    expect([paused.state, paused.parts_done]).toEqual(["paused", 2]);

    const retitled = form({ series: { title: "Night Markets", slug: "night-markets" } });
    await expect(mockInvoke("start_publish", { settings: retitled })).rejects.toBe(
      'An unfinished publish of these videos already made the series "Night Market" on the site. Try it again with that series to add the episodes left to it.',
    );
    await expect(mockInvoke("start_publish", { settings: form({ season: 2 }) })).rejects.toMatch(/^An unfinished publish/);
    // Other videos are another publish; the same form goes on with the stopped one.
    const other = (await mockInvoke("start_publish", { settings: { ...retitled, episodes: [{ path: "/chunks/Other ep-01.mp4", title: "Episode 1" }] } })) as Job;
    expect(other.id).not.toBe(started.id);
    await mockInvoke("pause_job", { id: other.id });
    expect(((await mockInvoke("start_publish", { settings: form() })) as Job).id).toBe(started.id);

    await mockInvoke("pause_job", { id: started.id });
    await mockInvoke("discard_job", { dir: "/chunks", id: started.id });
    const fresh = (await mockInvoke("start_publish", { settings: retitled })) as Job;
    expect([fresh.id === started.id, fresh.parts_done]).toEqual([false, 0]);
  });

  it("refuses another season while a stopped publish holds episodes in a series on the site", async () => {
    vi.useFakeTimers();
    const { mockInvoke } = await preview("?orvanta");
    const asked = form({ series_id: 9, season: 4 });
    const started = (await mockInvoke("start_publish", { settings: asked })) as Job;
    await vi.advanceTimersByTimeAsync(1300);
    await mockInvoke("pause_job", { id: started.id });
    await expect(mockInvoke("start_publish", { settings: { ...asked, season: 5 } })).rejects.toBe(
      "An unfinished publish of these videos already added episodes to series 9, season 4, on the site. Try it again with that series and season to add the episodes left to it.",
    );
  });
});
