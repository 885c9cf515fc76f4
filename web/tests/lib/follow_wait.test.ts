import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFollowWait } from "../../src/lib/follow_wait";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Runs a wait of 900 ms with changes at the given times; gives the times of its reads. */
function readsFor(changes: number[], until: number): number[] {
  const reads: number[] = [];
  const start = Date.now();
  const wait = createFollowWait(900, () => reads.push(Date.now() - start));
  let at = 0;
  for (const time of changes) {
    vi.advanceTimersByTime(time - at);
    at = time;
    wait.changed();
  }
  vi.advanceTimersByTime(until - at);
  return reads;
}

describe("the wait before reading a running job again", () => {
  it("reads about every 900 ms while the job changes every 300 ms", () => {
    const changes = Array.from({ length: 34 }, (_, i) => i * 300); // 0 to 9.9 s
    const reads = readsFor(changes, 12_000);
    // The first change not yet read starts the wait; the changes during it do not put it off.
    expect(reads[0]).toBe(900);
    const gaps = reads.slice(1).map((t, i) => t - reads[i]);
    for (const gap of gaps) expect(gap).toBeLessThanOrEqual(1200);
    expect(reads.length).toBeGreaterThanOrEqual(10);
    // The last change is read too, within the wait.
    expect(reads[reads.length - 1]).toBeGreaterThan(9_900);
    expect(reads[reads.length - 1]).toBeLessThanOrEqual(9_900 + 900);
  });

  it.each([
    ["one change", [0], [900]],
    ["two changes within the wait", [0, 500], [900]],
    ["two changes a wait apart", [0, 2000], [900, 2900]],
  ])("gives one read per wait for %s", (_what, changes, reads) => {
    expect(readsFor(changes, 5000)).toEqual(reads);
  });

  it("drops a waiting read when cancelled", () => {
    let reads = 0;
    const wait = createFollowWait(900, () => reads++);
    wait.changed();
    vi.advanceTimersByTime(500);
    wait.cancel();
    vi.advanceTimersByTime(2000);
    expect(reads).toBe(0);
    wait.changed();
    vi.advanceTimersByTime(900);
    expect(reads).toBe(1);
  });
});
