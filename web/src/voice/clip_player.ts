// Plays the voice track, single clips and speaker previews as segments one after another, and
// tells its listeners the position on every frame without redrawing the page.

import { inApp } from "../lib/bridge";
import { mediaUrl } from "../lib/commands";
import type { Segment } from "./voice_model";

export type PositionListener = (ms: number) => void;

/** What the player needs of the page; tests hand it a clock of their own. */
export interface PlayerHost {
  now: () => number;
  frame: (run: () => void) => number;
  cancel: (id: number) => void;
  /** The address of a file, or null when it cannot be played here. */
  address: (path: string) => string | null;
  /** Inside the application window a segment needs an address; outside, a clock stands in for it. */
  needsAddress: boolean;
  makeAudio: (address: string) => HTMLAudioElement;
}

export const pageHost: PlayerHost = {
  now: () => performance.now(),
  frame: (run) => requestAnimationFrame(run),
  cancel: (id) => cancelAnimationFrame(id),
  address: (path) => mediaUrl(path),
  needsAddress: inApp,
  makeAudio: (address) => new Audio(address),
};

export class ClipPlayer {
  playing: string | null = null;
  position = 0;
  private audio: HTMLAudioElement | null = null;
  private frameId: number | null = null;
  private readonly listeners = new Set<PositionListener>();
  private readonly changeListeners = new Set<() => void>();

  constructor(private readonly host: PlayerHost = pageHost) {}

  /** Adds a listener, tells it the position at once, and answers its removal. */
  subscribe(listener: PositionListener): () => void {
    this.listeners.add(listener);
    listener(this.position);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Hears when what plays changes. */
  onChange(listener: () => void): () => void {
    this.changeListeners.add(listener);
    return () => {
      this.changeListeners.delete(listener);
    };
  }

  play(id: string, segments: readonly Segment[]): void {
    this.endLoop();
    this.audio?.pause();
    this.audio = null;
    if (segments.length === 0 || !this.begin(segments, 0)) {
      this.setPlaying(null);
      return;
    }
    this.setPlaying(id);
  }

  stop(): void {
    this.endLoop();
    this.audio?.pause();
    this.audio = null;
    this.setPlaying(null);
  }

  seek(ms: number): void {
    this.position = ms;
    this.tell();
  }

  /** Stops and forgets every listener, when the screen is left. */
  close(): void {
    this.stop();
    this.listeners.clear();
    this.changeListeners.clear();
  }

  private begin(segments: readonly Segment[], index: number): boolean {
    const segment = segments[index];
    if (segment === undefined) return false;
    const address = segment.path !== null ? this.host.address(segment.path) : null;
    if (address === null && this.host.needsAddress) return false;
    let audio: HTMLAudioElement | null = null;
    if (address !== null) {
      audio = this.host.makeAudio(address);
      audio.currentTime = segment.from / 1000;
      audio.play().catch(() => {
        if (this.audio === audio) this.stop();
      });
    }
    this.audio = audio;
    const began = this.host.now();
    const tick = () => {
      this.frameId = null;
      const elapsed = audio !== null ? audio.currentTime * 1000 - segment.from : this.host.now() - began;
      if (elapsed >= segment.dur || audio?.ended === true) {
        if (!this.begin(segments, index + 1)) {
          audio?.pause();
          this.audio = null;
          this.setPlaying(null);
        }
        return;
      }
      this.position = segment.at + Math.max(0, elapsed);
      this.tell();
      this.frameId = this.host.frame(tick);
    };
    this.frameId = this.host.frame(tick);
    return true;
  }

  private tell(): void {
    for (const listener of [...this.listeners]) listener(this.position);
  }

  private endLoop(): void {
    if (this.frameId !== null) this.host.cancel(this.frameId);
    this.frameId = null;
  }

  private setPlaying(id: string | null): void {
    if (this.playing === id) return;
    this.playing = id;
    for (const listener of [...this.changeListeners]) listener();
  }
}
