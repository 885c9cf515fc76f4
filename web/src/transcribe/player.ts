// Plays a stretch of the transcript's extracted sound and reports the position every frame.

import { inApp } from "../lib/bridge";
import { mediaUrl } from "../lib/commands";

export type PositionListener = (ms: number) => void;

export class TranscriptPlayer {
  playing: number | null = null;
  readonly canPlay: boolean;
  private audio: HTMLAudioElement | null = null;
  private frame: number | null = null;
  private readonly listeners = new Set<PositionListener>();
  private readonly onChange: () => void;

  constructor(audioPath: string | null, onChange: () => void) {
    this.onChange = onChange;
    const source = audioPath !== null && inApp ? mediaUrl(audioPath) : null;
    if (source !== null) {
      this.audio = new Audio(source);
      this.audio.preload = "auto";
    }
    // Outside the application window a clock stands in for the sound.
    this.canPlay = source !== null || !inApp;
  }

  subscribe(listener: PositionListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  play(id: number, startMs: number, endMs: number): void {
    this.endLoop();
    const audio = this.audio;
    if (audio === null && inApp) return;
    const began = performance.now();
    if (audio !== null) {
      audio.currentTime = startMs / 1000;
      audio.play().catch(() => {
        if (this.playing === id) this.clear();
      });
    }
    this.setPlaying(id);
    const tick = () => {
      const at = audio !== null ? audio.currentTime * 1000 : startMs + (performance.now() - began);
      for (const listener of [...this.listeners]) listener(at);
      if (at >= endMs) {
        this.frame = null;
        audio?.pause();
        this.clear();
        return;
      }
      this.frame = requestAnimationFrame(tick);
    };
    this.frame = requestAnimationFrame(tick);
  }

  stop(): void {
    this.endLoop();
    this.audio?.pause();
    this.clear();
  }

  /** Stops and lets go of the sound for good. */
  close(): void {
    this.stop();
    if (this.audio !== null) {
      this.audio.removeAttribute("src");
      this.audio.load();
      this.audio = null;
    }
    this.listeners.clear();
  }

  private endLoop(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  private setPlaying(id: number | null): void {
    if (this.playing === id) return;
    this.playing = id;
    this.onChange();
  }

  private clear(): void {
    this.setPlaying(null);
  }
}
