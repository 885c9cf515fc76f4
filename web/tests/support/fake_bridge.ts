// A stand-in for the shell's bridge in the logic tests: it answers commands from a table,
// records every call, and delivers events to the page's listeners on demand.

import type { Bridge, BridgeEvent } from "../../src/lib/bridge";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge extends Bridge {
  calls: { name: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** Holds back the confirmation of every `listen` until `confirmListens` is called. */
  holdListens: boolean;
  confirmListens(): void;
}

export function makeFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  const held: (() => void)[] = [];
  const fake: FakeBridge = {
    calls: [],
    answers,
    holdListens: false,
    async invoke(name, args) {
      fake.calls.push({ name, args });
      if (!(name in fake.answers)) throw `Command ${name} not found`;
      const answer = fake.answers[name];
      return typeof answer === "function" ? await (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const stop = () => {
        set.delete(handler);
      };
      if (!fake.holdListens) {
        set.add(handler);
        return Promise.resolve(stop);
      }
      return new Promise((resolve) => {
        held.push(() => {
          set.add(handler);
          resolve(stop);
        });
      });
    },
    assetUrl: (path) => `http://127.0.0.1:4100/token/${encodeURIComponent(path)}`,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    confirmListens() {
      for (const release of held.splice(0)) release();
    },
  };
  return fake;
}

/** Puts a fake bridge on the global window, as the shell would before the page loads. */
export function installBridge(fake: FakeBridge, extra: Record<string, unknown> = {}): void {
  (globalThis as Record<string, unknown>).window = { __MORVELL__: fake, ...extra };
}

export function removeBridge(): void {
  delete (globalThis as Record<string, unknown>).window;
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
