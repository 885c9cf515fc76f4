import { afterEach, describe, expect, it, vi } from "vitest";
import type { Chain } from "../../src/lib/types";
import { installBridge, makeFakeBridge, removeBridge } from "../support/fake_bridge";
import { film } from "../support/records";

afterEach(removeBridge);

function chain(state: Chain["state"]): Chain {
  return { state, speakers_checked: false, confirmed_usd: {}, updated_at: 1 };
}

describe("the chain feed", () => {
  it("replaces the chain of that film only and announces what waits for the user", async () => {
    vi.resetModules();
    const fake = makeFakeBridge();
    installBridge(fake);
    const { appStore } = await import("../../src/lib/app_store");
    const { startChainFeed } = await import("../../src/lib/chain_feed");
    const other = film({ dir: "/lib/B", title: "Film B" });
    appStore.set({ films: [film(), other] });
    const stop = startChainFeed();
    await Promise.resolve();

    const speakers = chain({ state: "check_speakers" });
    fake.emit("chain://state", { dir: "/lib/Film A", chain: speakers });
    expect(appStore.get().films[0].chain).toEqual(speakers);
    expect(appStore.get().films[1]).toBe(other);
    expect(appStore.get().announcement).toBe("Full dub of Film A: check the speakers, then go on.");

    fake.emit("chain://state", { dir: "/lib/B", chain: chain({ state: "confirm_cost", step: "voice", cost: { usd: 0.72, sends: "", basis: "" } }) });
    expect(appStore.get().announcement).toBe("Full dub of Film B: 4 Voice waits for you to agree to its cost.");

    fake.emit("chain://state", { dir: "/lib/gone", chain: chain({ state: "done" }) });
    expect(appStore.get().announcement).toBe("Full dub of the film finished.");
    fake.emit("chain://state", { dir: "/lib/B", chain: chain({ state: "done", unvoiced: 2 }) });
    expect(appStore.get().announcement).toBe("Full dub of Film B finished, but 2 lines have no voice. Open 4 Voice to try them again.");

    appStore.announce("");
    fake.emit("chain://state", { dir: "/lib/Film A", chain: chain({ state: "running", step: "translate" }) });
    fake.emit("chain://state", { dir: "/lib/Film A", chain: null });
    expect(appStore.get().films[0].chain).toBeNull();
    expect(appStore.get().announcement).toBe("");

    stop();
    expect(fake.listenerCount("chain://state")).toBe(0);
  });

  it("says what a finished dub went without, one line or many", async () => {
    const { missingLinesText } = await import("../../src/lib/chain_feed");
    const cases: [{ untranslated?: number; unvoiced?: number }, string | null][] = [
      [{}, null],
      [{ untranslated: 0, unvoiced: 0 }, null],
      [{ unvoiced: 1 }, "1 line has no voice. Open 4 Voice to try it again."],
      [{ unvoiced: 1200 }, "1,200 lines have no voice. Open 4 Voice to try them again."],
      [{ untranslated: 1 }, "1 line was not translated. Open 3 Translate to try it again."],
      [{ untranslated: 3 }, "3 lines were not translated. Open 3 Translate to try them again."],
      [{ untranslated: 2, unvoiced: 1 }, "2 lines were not translated and 1 line has no voice. Open 3 Translate and 4 Voice to try them again."],
    ];
    for (const [counts, text] of cases) expect(missingLinesText(counts), JSON.stringify(counts)).toBe(text);
  });

  it("reads the film list again when a dub fails, whose film may have lost its folder", async () => {
    vi.resetModules();
    const moved = film({ dir: "/lib/River Tales (moved)", title: "River Tales", chain: chain({ state: "paused", step: "voice" }) });
    const fake = makeFakeBridge({ list_films: [moved] });
    installBridge(fake);
    const { appStore } = await import("../../src/lib/app_store");
    const { startChainFeed } = await import("../../src/lib/chain_feed");
    appStore.set({ films: [film({ dir: "/lib/river-tales", title: "River Tales", chain: chain({ state: "running", step: "voice" }) })] });
    const stop = startChainFeed();
    await Promise.resolve();

    fake.emit("chain://state", { dir: "/lib/river-tales", chain: chain({ state: "running", step: "combine" }) });
    expect(fake.calls).toEqual([]);
    fake.emit("chain://state", { dir: "/lib/river-tales", chain: chain({ state: "failed", step: "voice", error: "gone" }) });
    await vi.waitFor(() => expect(appStore.get().films).toEqual([moved]));
    stop();
  });

  it("keeps a dub state that came while the film list was on its way, and takes the list's state read after it", async () => {
    vi.resetModules();
    const running = (step: string) => chain({ state: "running", step } as Chain["state"]);
    let release: (films: unknown) => void = () => undefined;
    const fake = makeFakeBridge({ list_films: () => new Promise((resolve) => (release = resolve)) });
    installBridge(fake);
    const { appStore } = await import("../../src/lib/app_store");
    const { startChainFeed } = await import("../../src/lib/chain_feed");
    appStore.set({ films: [film({ chain: running("translate") })] });
    const stop = startChainFeed();
    await Promise.resolve();

    // The list read the record as the translation ended; the dub's next state comes before it.
    const reading = appStore.refreshFilms();
    fake.emit("chain://state", { dir: "/lib/Film A", chain: running("voice") });
    release([film({ chain: running("translate") })]);
    await reading;
    expect(appStore.get().films[0].chain).toEqual(running("voice"));

    // A list asked for after the state holds what the disk says since.
    const paused = chain({ state: "paused", step: "voice" });
    const again = appStore.refreshFilms();
    release([film({ chain: paused })]);
    await again;
    expect(appStore.get().films[0].chain).toEqual(paused);
    stop();
  });
});
