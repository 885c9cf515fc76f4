import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, makeFakeBridge, removeBridge, type FakeBridge } from "../support/fake_bridge";
import { film } from "../support/records";

let fake: FakeBridge;

async function load(answers: Record<string, unknown>) {
  vi.resetModules();
  fake = makeFakeBridge(answers);
  installBridge(fake);
  const { appStore } = await import("../../src/lib/app_store");
  const fullDub = await import("../../src/home/full_dub");
  appStore.set({ films: [film({ dir: "/lib/Old", title: "Old" })] });
  return { appStore, ...fullDub };
}

const chainRuns = () => fake.calls.filter((call) => call.name === "chain_run").map((call) => call.args);

afterEach(removeBridge);

describe("startFullDub", () => {
  it("adds the chosen file as a film and starts the full dub of that new folder only", async () => {
    const { appStore, startFullDub } = await load({
      "plugin:dialog|open": "/in/New.mkv",
      create_film: (args: Record<string, unknown>) => film({ dir: "/lib/New", title: "New", source: String(args.path) }),
      chain_run: null,
    });
    await startFullDub();
    expect(fake.calls.find((call) => call.name === "plugin:dialog|open")?.args).toEqual({
      options: { multiple: false, filters: [{ name: "Video, audio or subtitles", extensions: expect.arrayContaining(["mp4", "srt"]) }] },
    });
    expect(chainRuns()).toEqual([{ dir: "/lib/New", answer: null }]);
    expect(appStore.get().films.map((f) => f.dir)).toEqual(["/lib/New", "/lib/Old"]);
  });

  it("starts nothing when the dialog is cancelled or the film cannot be added", async () => {
    const { appStore, startFullDub } = await load({ "plugin:dialog|open": null, chain_run: null });
    await startFullDub();
    expect(fake.calls.map((call) => call.name)).toEqual(["plugin:dialog|open"]);

    fake.answers["plugin:dialog|open"] = "/in/broken.mkv";
    fake.answers.create_film = () => {
      throw "/in/broken.mkv is not a file.";
    };
    await startFullDub();
    expect(chainRuns()).toEqual([]);
    expect(appStore.get().error).toBe("Could not add that file. /in/broken.mkv is not a file.");
  });

  it("shows a refused start in the banner", async () => {
    const { appStore, startFullDub } = await load({
      "plugin:dialog|open": "/in/New.mkv",
      create_film: film({ dir: "/lib/New", title: "New" }),
      chain_run: () => {
        throw "This film has no video or audio to transcribe.";
      },
    });
    await startFullDub();
    expect(appStore.get().error).toBe("This film has no video or audio to transcribe.");
  });
});

describe("runChain", () => {
  it("sends the folder and the answer under their own keys", async () => {
    const { runChain } = await load({ chain_run: null });
    await runChain("/lib/Old", { answer: "confirm", step: "voice", usd: 0.72 });
    await runChain("/lib/Old", { answer: "stop" });
    expect(chainRuns()).toEqual([
      { dir: "/lib/Old", answer: { answer: "confirm", step: "voice", usd: 0.72 } },
      { dir: "/lib/Old", answer: { answer: "stop" } },
    ]);
  });
});
