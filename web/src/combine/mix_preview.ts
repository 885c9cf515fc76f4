// The live preview of a mix: the film's picture, the Khmer voice track and the music file played
// together with the mix's gains and mutes, kept in step by one clock. It works over the media
// elements and the clock it is given, so that it can run away from a page as well.

import { useEffect, useRef, useSyncExternalStore } from "react";
import { mediaUrl } from "../lib/commands";
import type { ChannelId, Mix } from "./combine_types";

/** What the preview needs of a media element. */
export interface MediaLike {
  currentTime: number;
  volume: number;
  muted: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

/** The page around the preview: its clock, its ticks, its audio elements and addresses. */
export interface PreviewEnv {
  nowMs(): number;
  /** Runs `run` once, `ms` milliseconds from now. */
  requestTick(run: () => void, ms: number): number;
  cancelTick(id: number): void;
  makeAudio(url: string): MediaLike;
  mediaUrl(path: string): string | null;
}

export type Listen = "mix" | "original";

export interface PreviewInputs {
  video: string | null;
  voice: string | null;
  music: string | null;
  offsetMs: number;
  mix: Mix;
  listen: Listen;
  durationMs: number;
}

export interface PreviewSnapshot {
  playing: boolean;
  /** The playhead in milliseconds, refreshed at most every 100 ms while playing. */
  timeMs: number;
  videoOk: boolean;
  videoSrc: string | null;
}

/** How far an element may drift from its target before it is moved, in seconds. */
export const driftLimitS = 0.08;
/**
 * While playing, the preview wakes only when a part it shows is due to change (the clock's next
 * second, the next subtitle, a meter's next level) and at least every `syncEveryMs` to keep its
 * elements in step; never sooner than `tickMs` after its last wake. Not every animation frame, nor
 * a fixed ten times a second: each wake costs the window's main thread a timer, the media clocks'
 * reads and the parts' checks, and a page that asks for frames goes through style, layout and
 * compositing for each one. The picture plays on by itself and the lanes' playhead glides.
 */
export const tickMs = 100;
export const syncEveryMs = 500;
// A wake comes this much after the moment it is due, so that the part's value has changed by then.
const dueSlackMs = 5;

/** When a part's value may next change, in preview milliseconds, given the playhead now. */
export type NextChange = (t: number) => number;

/** The next whole second after t: when a clock of whole seconds changes. */
export const nextSecond: NextChange = (t) => (Math.floor(t / 1000) + 1) * 1000;

/** The volume of a channel in the preview: a gain above 0 dB plays at full volume. */
export function previewVolume(channel: { db: number; mute: boolean }): number {
  return channel.mute ? 0 : Math.min(1, 10 ** (channel.db / 20));
}

interface Track {
  path: string | null;
  element: MediaLike | null;
}

export class MixPreview {
  private inputs: PreviewInputs;
  private videoElement: MediaLike | null = null;
  private videoSrcOf: string | null = null;
  private voice: Track = { path: null, element: null };
  private music: Track = { path: null, element: null };
  private base = 0;
  private started: number | null = null;
  private pending: number | null = null;
  private lastWake = 0;
  private ticks = new Set<(t: number) => void>();
  private dues = new Set<NextChange>();
  private changes = new Set<() => void>();
  private shown: PreviewSnapshot;
  /** How many times an element was moved; the preview should move them a handful of times, not every tick. */
  seeks = 0;

  constructor(
    private readonly env: PreviewEnv,
    inputs: PreviewInputs,
  ) {
    this.inputs = inputs;
    this.shown = { playing: false, timeMs: 0, videoOk: true, videoSrc: null };
    this.setInputs(inputs);
  }

  snapshot = (): PreviewSnapshot => this.shown;

  /** Hears every change of the snapshot; answers the function that stops it. */
  onChange = (listener: () => void): (() => void) => {
    this.changes.add(listener);
    return () => this.changes.delete(listener);
  };

  /** Hears the playhead on every tick and every seek; answers the function that stops it. */
  subscribe = (listener: (t: number) => void): (() => void) => {
    this.ticks.add(listener);
    return () => this.ticks.delete(listener);
  };

  /**
   * Wakes the preview, while it plays, when a part's value is next due to change (see `tickMs`);
   * answers the function that stops it. A part that shows the playhead tells this, or it is drawn
   * again only at the preview's other wakes.
   */
  watch = (next: NextChange): (() => void) => {
    this.dues.add(next);
    this.reschedule();
    return () => this.dues.delete(next);
  };

  private show(patch: Partial<PreviewSnapshot>): void {
    const next = { ...this.shown, ...patch };
    if (next.playing === this.shown.playing && next.timeMs === this.shown.timeMs && next.videoOk === this.shown.videoOk && next.videoSrc === this.shown.videoSrc) return;
    this.shown = next;
    for (const listener of [...this.changes]) listener();
  }

  setInputs(inputs: PreviewInputs): void {
    this.inputs = inputs;
    const src = inputs.video ? this.env.mediaUrl(inputs.video) : null;
    if (src !== this.videoSrcOf) {
      this.videoSrcOf = src;
      this.show({ videoSrc: src, videoOk: true });
    }
    this.voice = this.track(this.voice, inputs.voice);
    this.music = this.track(this.music, inputs.music);
    this.applyVolumes();
  }

  private track(track: Track, path: string | null): Track {
    if (track.path === path) return track;
    track.element?.pause();
    const url = path ? this.env.mediaUrl(path) : null;
    const element = url ? this.env.makeAudio(url) : null;
    if (element) {
      element.currentTime = Math.max(0, this.now() - (track === this.voice && this.videoDrives() ? this.inputs.offsetMs : 0)) / 1000;
      if (this.shown.playing) void Promise.resolve(element.play()).catch(() => undefined);
    }
    return { path, element };
  }

  /** The video element the frame shows, or none when it goes away. */
  bindVideo = (element: MediaLike | null): void => {
    // The playhead stays where it was when the picture comes or goes (the sample shown instead).
    const t = this.now();
    this.videoElement = element;
    this.base = t;
    if (this.started !== null) this.started = this.env.nowMs();
    if (this.videoDrives()) this.videoElement!.currentTime = t / 1000;
    this.applyVolumes();
  };

  /** The video element's error: the picture cannot play, and the sound goes on by itself. */
  onVideoError = (): void => {
    this.show({ videoOk: false });
    this.applyVolumes();
  };

  private videoDrives(): boolean {
    return this.videoElement !== null && this.videoSrcOf !== null && this.shown.videoOk;
  }

  /** The preview's clock, in milliseconds. */
  now(): number {
    if (this.videoDrives()) return this.videoElement!.currentTime * 1000;
    if (this.voice.element) return this.voice.element.currentTime * 1000 + this.inputs.offsetMs;
    return this.base + (this.started === null ? 0 : this.env.nowMs() - this.started);
  }

  private move(element: MediaLike | null, targetMs: number, force: boolean): void {
    if (!element) return;
    const target = Math.max(0, targetMs) / 1000;
    if (!force && Math.abs(element.currentTime - target) <= driftLimitS) return;
    element.currentTime = target;
    this.seeks += 1;
  }

  private sync(t: number, force: boolean): void {
    this.move(this.music.element, t, force);
    if (this.videoDrives()) this.move(this.voice.element, t - this.inputs.offsetMs, force);
  }

  private applyVolumes(): void {
    const { mix, listen } = this.inputs;
    const original = listen === "original";
    const set = (element: MediaLike | null, volume: number) => {
      if (!element) return;
      element.volume = volume;
      element.muted = volume === 0;
    };
    const gain = (id: ChannelId) => previewVolume(mix[id]);
    set(this.videoElement, original ? 1 : gain("original"));
    set(this.voice.element, original ? 0 : gain("voice"));
    set(this.music.element, original ? 0 : gain("music"));
  }

  private elements(): MediaLike[] {
    const all = [this.voice.element, this.music.element];
    if (this.videoDrives()) all.unshift(this.videoElement);
    return all.filter((element): element is MediaLike => element !== null);
  }

  play(): void {
    if (this.shown.playing) return;
    if (this.now() >= this.inputs.durationMs) this.seek(0);
    this.base = this.now();
    this.started = this.env.nowMs();
    this.sync(this.now(), true);
    for (const element of this.elements()) void Promise.resolve(element.play()).catch(() => undefined);
    this.lastWake = this.env.nowMs();
    this.show({ playing: true });
    this.schedule(this.now());
  }

  private tick = (): void => {
    this.pending = null;
    this.lastWake = this.env.nowMs();
    const t = this.now();
    this.sync(t, false);
    for (const listener of [...this.ticks]) listener(t);
    this.show({ timeMs: t });
    if (t >= this.inputs.durationMs) this.pause();
    else this.schedule(t);
  };

  // The next wake: the soonest a part is due, the next keeping in step, or the end of the film.
  private schedule(t: number): void {
    let due = Math.min(t + syncEveryMs, this.inputs.durationMs);
    for (const next of this.dues) due = Math.min(due, next(t) + dueSlackMs);
    const sinceWake = this.env.nowMs() - this.lastWake;
    const wait = Math.max(tickMs - sinceWake, due - t, 0);
    this.pending = this.env.requestTick(this.tick, wait);
  }

  // A part that starts watching while the film plays may be due before the wake that is set.
  private reschedule(): void {
    if (this.pending === null) return;
    this.env.cancelTick(this.pending);
    this.schedule(this.now());
  }

  pause(): void {
    if (this.pending !== null) this.env.cancelTick(this.pending);
    this.pending = null;
    this.base = this.now();
    this.started = null;
    this.videoElement?.pause();
    this.voice.element?.pause();
    this.music.element?.pause();
    this.show({ playing: false, timeMs: this.base });
  }

  seek(ms: number): void {
    const t = Math.max(0, Math.min(ms, this.inputs.durationMs));
    this.base = t;
    this.started = this.shown.playing ? this.env.nowMs() : null;
    if (this.videoDrives()) this.videoElement!.currentTime = t / 1000;
    else if (this.voice.element) this.voice.element.currentTime = Math.max(0, t - this.inputs.offsetMs) / 1000;
    this.sync(t, true);
    for (const listener of [...this.ticks]) listener(t);
    this.show({ timeMs: t });
    this.reschedule();
  }

  /** Stops the ticks and the sound, for a screen that goes away. */
  dispose(): void {
    if (this.pending !== null) this.env.cancelTick(this.pending);
    this.pending = null;
    this.voice.element?.pause();
    this.music.element?.pause();
    this.videoElement?.pause();
    this.show({ playing: false });
  }
}

/** The page's own clock, timers and audio elements. */
export const pageEnv: PreviewEnv = {
  nowMs: () => performance.now(),
  requestTick: (run, ms) => window.setTimeout(run, ms),
  cancelTick: (id) => window.clearTimeout(id),
  makeAudio: (url) => {
    const audio = new Audio(url);
    audio.preload = "auto";
    return audio;
  },
  mediaUrl,
};

/**
 * A preview that lives as long as the component, following its inputs. The component is not
 * drawn again as the preview plays: the parts that show the playhead follow it themselves
 * through `usePreviewValue`.
 */
export function useMixPreview(inputs: PreviewInputs): MixPreview {
  const holder = useRef<MixPreview | null>(null);
  if (holder.current === null) holder.current = new MixPreview(pageEnv, inputs);
  const preview = holder.current;
  useEffect(() => {
    preview.setInputs(inputs);
  }, [preview, inputs.video, inputs.voice, inputs.music, inputs.offsetMs, inputs.mix, inputs.listen, inputs.durationMs]);
  useEffect(() => () => preview.dispose(), [preview]);
  return preview;
}

/**
 * One value taken from the preview's snapshot; the component is drawn again only when that value
 * changes, so a part that shows whole seconds redraws once a second. `pick` answers a plain value
 * (a number, a text, a flag) for the same snapshot every time. A value that follows the playhead
 * gives `next`, when it may next change (kept the same function while what it reads is the same),
 * so that the playing preview wakes for it.
 */
export function usePreviewValue<T>(preview: MixPreview, pick: (snapshot: PreviewSnapshot) => T, next?: NextChange): T {
  useEffect(() => (next ? preview.watch(next) : undefined), [preview, next]);
  const read = () => pick(preview.snapshot());
  return useSyncExternalStore(preview.onChange, read, read);
}
