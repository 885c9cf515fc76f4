// The shell's bridge, as the page sees it. The shell injects it at document start into the
// application's own page; a plain browser has none, and the page then runs as the preview.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface Bridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  assetUrl(path: string): string;
}

declare global {
  interface Window {
    __MORVELL__?: Bridge;
  }
}

// Looked up once at load: a bridge that appeared later would find half the page already
// wired to the preview.
export const bridge: Bridge | null =
  typeof window !== "undefined" && window.__MORVELL__ ? window.__MORVELL__ : null;

/** Tells whether the page runs inside the application window (true) or as the preview. */
export const inApp: boolean = bridge !== null;

/**
 * Subscribes to a shell event and returns the function that ends the subscription. Ending it
 * before the shell has confirmed the listening still unlistens once the confirmation arrives,
 * so an early teardown leaves no listener behind.
 */
export function listenBridge<T>(bridgeObject: Bridge, event: string, handler: (payload: T) => void): () => void {
  let unlisten: (() => void) | null = null;
  let ended = false;
  bridgeObject
    .listen(event, (e) => handler(e.payload as T))
    .then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      () => {
        // A refused subscription leaves nothing to end; the page goes on without the events.
      },
    );
  return () => {
    ended = true;
    if (unlisten) {
      const stop = unlisten;
      unlisten = null;
      stop();
    }
  };
}
