import { describe, expect, it } from "vitest";
import { defaultCombineDraft } from "../../src/combine/mix_model";
import { MixPreview, previewVolume, syncEveryMs, tickMs, type MediaLike, type PreviewEnv, type PreviewInputs } from "../../src/combine/mix_preview";

class FakeMedia implements MediaLike {
  currentTime = 0;
  volume = 1;
  muted = false;
  playing = false;
  moves = 0;
  constructor(readonly url: string, private readonly refuses = false) {}
  play() {
    if (this.refuses) return Promise.reject(new Error("NotAllowedError"));
    this.playing = true;
    return Promise.resolve();
  }
  pause() {
    this.playing = false;
  }
}

// A page whose clock moves only when the test says, running the ticks that are due by then.
function fakePage() {
  let clock = 0;
  let frames = new Map<number, { run: () => void; at: number }>();
  let nextId = 1;
  const audios: FakeMedia[] = [];
  const env: PreviewEnv = {
    nowMs: () => clock,
    requestTick: (run, ms) => {
      frames.set(nextId, { run, at: clock + ms });
      return nextId++;
    },
    cancelTick: (id) => void frames.delete(id),
    makeAudio: (url) => {
      const audio = new FakeMedia(url);
      audios.push(audio);
      return audio;
    },
    mediaUrl: (path) => `asset://${path}`,
  };
  return {
    env,
    audios,
    tick(ms: number, moveMedia: (ms: number) => void = () => undefined) {
      clock += ms;
      moveMedia(ms);
      const due = [...frames].filter(([, frame]) => frame.at <= clock);
      for (const [id] of due) frames.delete(id);
      for (const [, frame] of due) frame.run();
    },
    pendingTicks: () => frames.size,
    /** How long from now the next tick is due. */
    nextTickIn: () => Math.min(...[...frames.values()].map((frame) => frame.at)) - clock,
  };
}

const inputs = (patch: Partial<PreviewInputs> = {}): PreviewInputs => ({
  video: "/f/film.mp4",
  voice: "/f/film.km.wav",
  music: "/f/music.wav",
  offsetMs: 0,
  mix: defaultCombineDraft.mix,
  listen: "mix",
  durationMs: 60_000,
  ...patch,
});

function withVideo(patch: Partial<PreviewInputs> = {}) {
  const page = fakePage();
  const preview = new MixPreview(page.env, inputs(patch));
  const video = new FakeMedia("video");
  preview.bindVideo(video);
  const [voice, music] = page.audios;
  return { page, preview, video, voice, music };
}

describe("MixPreview", () => {
  it("moves the voice and the music only when they drift more than 0.08 s from the video", () => {
    const { page, preview, video, voice, music } = withVideo({ offsetMs: 500 });
    preview.seek(10_000);
    expect([video.currentTime, voice.currentTime, music.currentTime]).toEqual([10, 9.5, 10]);
    preview.play();
    const seeks = preview.seeks;
    // Everything plays on together, the voice a little behind but within the limit.
    page.tick(syncEveryMs, (ms) => {
      video.currentTime += ms / 1000;
      voice.currentTime += ms / 1000 - 0.05;
      music.currentTime += ms / 1000;
    });
    expect(preview.seeks).toBe(seeks);
    page.tick(syncEveryMs, (ms) => {
      video.currentTime += ms / 1000;
      voice.currentTime += ms / 1000 - 0.016;
      music.currentTime += ms / 1000 + 0.2;
    });
    expect(preview.seeks).toBe(seeks + 1);
    expect(music.currentTime).toBeCloseTo(video.currentTime, 6);
    // The voice is 0.066 s behind its target t − offset: left where it is.
    expect(voice.currentTime).toBeCloseTo(video.currentTime - 0.5 - 0.066, 6);
  });

  it("lets the voice drive the clock, plus the offset, when the picture cannot play", () => {
    const { page, preview, video, voice, music } = withVideo({ offsetMs: 1000 });
    preview.onVideoError();
    expect(preview.snapshot().videoOk).toBe(false);
    preview.seek(5000);
    expect(voice.currentTime).toBe(4);
    preview.play();
    expect(video.playing).toBe(false);
    page.tick(500, () => (voice.currentTime += 0.5));
    expect(preview.now()).toBe(5500);
    // The music, which stood still, is brought to the voice's clock.
    expect(music.currentTime).toBe(5.5);
    // The voice is its own clock and is never moved against itself.
    const before = voice.currentTime;
    page.tick(500, () => (voice.currentTime += 0.5));
    expect(voice.currentTime).toBe(before + 0.5);
    expect(music.currentTime).toBe(6);
  });

  it("counts the time since play without any element, and stops at the end", () => {
    const page = fakePage();
    page.env.mediaUrl = () => null;
    const preview = new MixPreview(page.env, inputs({ durationMs: 1000 }));
    const ticks: number[] = [];
    preview.subscribe((t) => ticks.push(t));
    preview.play();
    page.tick(400);
    expect(ticks).toEqual([]);
    expect(preview.snapshot().timeMs).toBe(0);
    page.tick(100);
    expect(ticks).toEqual([500]);
    expect(preview.snapshot().timeMs).toBe(500);
    page.tick(2000);
    expect(preview.snapshot().playing).toBe(false);
    expect(page.pendingTicks()).toBe(0);
    // Play at the end starts again from 0.
    preview.play();
    expect(preview.now()).toBe(0);
    page.tick(10);
    expect(preview.now()).toBe(10);
  });

  it("wakes when a watched part is due, at least every half second, and never within 100 ms of its last wake", () => {
    const page = fakePage();
    page.env.mediaUrl = () => null;
    const preview = new MixPreview(page.env, inputs());
    let due = 1200;
    const stop = preview.watch(() => due);
    preview.play();
    expect(page.nextTickIn()).toBe(syncEveryMs);
    page.tick(500);
    page.tick(500);
    expect(preview.snapshot().timeMs).toBe(1000);
    // Just after the moment it is due, so that the part's value has changed by then.
    expect(page.nextTickIn()).toBe(205);
    page.tick(205);
    expect(preview.snapshot().timeMs).toBe(1205);
    // A part still due by then does not wake the preview at once.
    expect(page.nextTickIn()).toBe(tickMs);
    // A part that starts watching, or a seek, sets the wake again.
    due = Infinity;
    preview.watch((t) => t + 300);
    expect(page.nextTickIn()).toBe(305);
    stop();
    preview.seek(59_900);
    expect(page.nextTickIn()).toBe(100);
    page.tick(100);
    expect(preview.snapshot().playing).toBe(false);
    expect(page.pendingTicks()).toBe(0);
  });

  it("keeps the playhead when the picture goes away and comes back", () => {
    const { preview, video } = withVideo();
    preview.seek(12_000);
    preview.bindVideo(null);
    expect(preview.now()).toBe(12_000);
    const again = new FakeMedia("video");
    preview.bindVideo(again);
    expect(again.currentTime).toBe(12);
    expect(video.currentTime).toBe(12);
  });

  it("holds a seek inside the film", () => {
    const { preview, video } = withVideo();
    preview.seek(90_000);
    expect(video.currentTime).toBe(60);
    preview.seek(-5);
    expect(video.currentTime).toBe(0);
  });

  it("plays the gains as volumes, the original sound alone when listening to it", () => {
    const { preview, video, voice, music } = withVideo({
      mix: { voice: { db: 6, mute: false }, music: { db: -6, mute: false }, original: { db: -18, mute: true }, duck: true },
    });
    expect(voice.volume).toBe(1);
    expect(music.volume).toBeCloseTo(0.501, 3);
    expect([video.volume, video.muted]).toEqual([0, true]);
    preview.setInputs(inputs({ listen: "original" }));
    expect([video.volume, video.muted, voice.volume, music.volume]).toEqual([1, false, 0, 0]);
    expect(previewVolume({ db: -20, mute: false })).toBeCloseTo(0.1, 6);
  });

  it("makes the audio anew for a new path, pausing the old, and takes the picture back for a new address", () => {
    const { page, preview, voice } = withVideo();
    preview.play();
    expect(voice.playing).toBe(true);
    preview.onVideoError();
    preview.setInputs(inputs({ voice: "/f/other.wav" }));
    expect(voice.playing).toBe(false);
    expect(page.audios.at(-1)!.url).toBe("asset:///f/other.wav");
    expect(page.audios.at(-1)!.playing).toBe(true);
    expect(preview.snapshot().videoOk).toBe(false);
    preview.setInputs(inputs({ voice: "/f/other.wav", video: "/f/other.mp4" }));
    expect(preview.snapshot()).toMatchObject({ videoOk: true, videoSrc: "asset:///f/other.mp4" });
  });

  it("goes on when an element refuses to play", async () => {
    const page = fakePage();
    page.env.makeAudio = (url) => new FakeMedia(url, true);
    page.env.mediaUrl = (path) => (path.endsWith(".wav") ? `asset://${path}` : null);
    const preview = new MixPreview(page.env, inputs());
    preview.play();
    await Promise.resolve();
    expect(preview.snapshot().playing).toBe(true);
    preview.dispose();
    expect(page.pendingTicks()).toBe(0);
  });
});
