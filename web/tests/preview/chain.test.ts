import { afterEach, describe, expect, it, vi } from "vitest";
import type { Chain, FilmView } from "../../src/lib/types";

async function preview(search = "?films") {
  vi.resetModules();
  vi.stubGlobal("location", { search });
  const main = await import("../../src/preview/main");
  const chain = await import("../../src/preview/chain");
  const states: { dir: string; chain: Chain | null }[] = [];
  chain.onMockChain((value) => states.push(value));
  const films = (await main.mockInvoke("list_films")) as FilmView[];
  return { ...main, states, films, last: () => states.at(-1)?.chain ?? null };
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the full dub of the preview", () => {
  it("refuses an unknown folder", async () => {
    const { mockInvoke } = await preview();
    await expect(mockInvoke("chain_run", { dir: "/nowhere", answer: null })).rejects.toBe("No such film.");
  });

  it("walks the steps, waiting for the speakers and for each paid step's cost", async () => {
    vi.useFakeTimers();
    const { mockInvoke, films, last } = await preview();
    const dir = films[0].dir;
    await mockInvoke("chain_run", { dir, answer: null });
    expect(last()?.state).toMatchObject({ state: "confirm_cost", step: "transcribe", cost: { usd: 0.45 } });

    await mockInvoke("chain_run", { dir, answer: { answer: "confirm", step: "transcribe", usd: 0.45 } });
    expect(last()?.state).toEqual({ state: "running", step: "transcribe" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(last()?.state).toEqual({ state: "check_speakers" });
    expect(last()?.confirmed_usd).toEqual({});

    await mockInvoke("chain_run", { dir, answer: { answer: "speakers_checked" } });
    expect(last()?.state).toMatchObject({ state: "confirm_cost", step: "translate", cost: { usd: 0.37 } });
    await mockInvoke("chain_run", { dir, answer: { answer: "confirm", step: "translate", usd: 0.37 } });
    await vi.advanceTimersByTimeAsync(1500);
    expect(last()?.state).toMatchObject({ state: "confirm_cost", step: "voice", cost: { usd: 0.72 } });
    await mockInvoke("chain_run", { dir, answer: { answer: "confirm", step: "voice", usd: 0.72 } });
    await vi.advanceTimersByTimeAsync(1500);
    // Combine costs nothing and runs at once.
    expect(last()?.state).toEqual({ state: "running", step: "combine" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(last()?.state).toEqual({ state: "done" });
    expect(((await mockInvoke("list_films")) as FilmView[])[0].chain?.state).toEqual({ state: "done" });

    await mockInvoke("chain_run", { dir, answer: null });
    expect(last()?.state).toEqual({ state: "done" });
  });

  it("starts at translate when the film has its English cues, and stops on request", async () => {
    vi.useFakeTimers();
    const { mockInvoke, films, last, states } = await preview("?transcribed");
    const dir = films[0].dir;
    await mockInvoke("chain_run", { dir, answer: null });
    expect(last()?.state).toEqual({ state: "check_speakers" });
    await mockInvoke("chain_run", { dir, answer: { answer: "stop" } });
    expect(states.at(-1)).toEqual({ dir, chain: null });
  });

  it("leaves a running chain alone", async () => {
    vi.useFakeTimers();
    const { mockInvoke, films, last } = await preview("?chain=running");
    await vi.advanceTimersByTimeAsync(100);
    await mockInvoke("chain_run", { dir: films[0].dir, answer: null });
    expect(last()?.state).toEqual({ state: "running", step: "translate" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(last()?.state).toMatchObject({ state: "confirm_cost", step: "voice" });
  });
});
