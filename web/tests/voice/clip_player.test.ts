import { describe, expect, it } from "vitest";
import { ClipPlayer, type PlayerHost } from "../../src/voice/clip_player";

/** A page clock the test moves by hand, with frames run on request. */
function fakeHost(needsAddress = false) {
  let now = 0;
  let next = 1;
  const frames = new Map<number, () => void>();
  const host: PlayerHost = {
    now: () => now,
    frame: (run) => {
      frames.set(next, run);
      return next++;
    },
    cancel: (id) => frames.delete(id),
    address: () => null,
    needsAddress,
    makeAudio: () => {
      throw new Error("no audio in these tests");
    },
  };
  const advance = (ms: number) => {
    now += ms;
    const due = [...frames];
    frames.clear();
    for (const [, run] of due) run();
  };
  return { host, advance, frames };
}

describe("ClipPlayer", () => {
  it("plays segments one after the other in time, telling its listeners, and stops after the last", () => {
    const { host, advance } = fakeHost();
    const player = new ClipPlayer(host);
    const heard: number[] = [];
    player.subscribe((ms) => heard.push(ms));
    expect(heard).toEqual([0]);
    player.play("compare-S1-S2", [
      { path: "/a.wav", at: 1000, from: 0, dur: 500 },
      { path: "/b.wav", at: 8000, from: 0, dur: 300 },
    ]);
    expect(player.playing).toBe("compare-S1-S2");
    advance(200);
    advance(200);
    expect(heard.slice(-2)).toEqual([1200, 1400]);
    advance(200); // the first segment ends; the second begins
    advance(100);
    expect(player.position).toBe(8100);
    advance(300);
    expect(player.playing).toBeNull();
    expect(player.position).toBe(8100);
  });

  it("stops where it is, seeks, and plays again from a new id", () => {
    const { host, advance, frames } = fakeHost();
    const player = new ClipPlayer(host);
    player.play("track", [{ path: null, at: 0, from: 0, dur: 60_000 }]);
    advance(2500);
    player.stop();
    expect([player.playing, player.position, frames.size]).toEqual([null, 2500, 0]);
    player.seek(40_000);
    expect(player.position).toBe(40_000);
    player.play("cue-3", [{ path: "/3.wav", at: 5000, from: 0, dur: 1000 }]);
    expect(player.playing).toBe("cue-3");
  });

  it("plays nothing in the window when a segment has no address, nor with no segments", () => {
    const { host } = fakeHost(true);
    const player = new ClipPlayer(host);
    let changes = 0;
    player.onChange(() => (changes += 1));
    player.play("track", [{ path: null, at: 0, from: 0, dur: 1000 }]);
    player.play("cue-1", []);
    expect([player.playing, changes]).toEqual([null, 0]);
  });
});
