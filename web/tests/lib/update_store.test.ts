import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, makeFakeBridge, removeBridge, settle, type FakeBridge } from "../support/fake_bridge";

let fake: FakeBridge;

async function load(inApp = true) {
  vi.resetModules();
  fake = makeFakeBridge({ "plugin:app|version": "0.2.0", "plugin:updater|check": null, "plugin:process|restart": null });
  if (inApp) installBridge(fake);
  return import("../../src/lib/update_store");
}

afterEach(removeBridge);

describe("checkForUpdate", () => {
  it("does nothing in the preview", async () => {
    const updates = await load(false);
    await updates.checkForUpdate(false);
    expect(updates.updateStore.get().state).toEqual({ kind: "idle" });
  });

  it("reads the version once and reports an update or the latest", async () => {
    const updates = await load();
    await updates.checkForUpdate(true);
    expect(updates.updateStore.get()).toEqual({ version: "0.2.0", state: { kind: "latest" } });
    fake.answers["plugin:updater|check"] = { version: "0.3.0", date: null, body: "Faster voices." };
    await updates.checkForUpdate(false);
    expect(updates.updateStore.get().state).toEqual({ kind: "ready", update: { version: "0.3.0", date: null, body: "Faster voices." } });
    expect(fake.calls.filter((call) => call.name === "plugin:app|version")).toHaveLength(1);
  });

  it("goes back to idle after a quiet failure and shows a loud one", async () => {
    const updates = await load();
    fake.answers["plugin:updater|check"] = () => {
      throw "Could not reach the update server.";
    };
    await updates.checkForUpdate(true);
    expect(updates.updateStore.get().state).toEqual({ kind: "idle" });
    await updates.checkForUpdate(false);
    expect(updates.updateStore.get().state).toEqual({ kind: "error", message: "Could not reach the update server." });
  });

  it("starts no second check while one is under way", async () => {
    const updates = await load();
    let release = () => {};
    fake.answers["plugin:updater|check"] = () => new Promise((resolve) => (release = () => resolve(null)));
    const first = updates.checkForUpdate(false);
    await settle();
    await updates.checkForUpdate(false);
    release();
    await first;
    expect(fake.calls.filter((call) => call.name === "plugin:updater|check")).toHaveLength(1);
  });
});

describe("installUpdate", () => {
  const offer = { version: "0.3.0", body: "" };

  it("follows the progress events and restarts once installed", async () => {
    const updates = await load();
    const percents: (number | null)[] = [];
    updates.updateStore.subscribe(() => {
      const state = updates.updateStore.get().state;
      if (state.kind === "installing") percents.push(state.percent);
    });
    fake.answers["plugin:updater|download_and_install"] = async () => {
      fake.emit("updater://progress", { kind: "started", total: 1000 });
      fake.emit("updater://progress", { kind: "progress", chunk: 250 });
      fake.emit("updater://progress", { kind: "progress", chunk: 504 });
      fake.emit("updater://progress", { kind: "progress", chunk: 246 });
      fake.emit("updater://progress", { kind: "finished" });
      return null;
    };
    await updates.installUpdate(offer);
    expect(percents).toEqual([null, 25, 75, 100]);
    expect(fake.calls.map((call) => call.name)).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(fake.listenerCount("updater://progress")).toBe(0);
  });

  it("offers the update again when the restart answers: the program goes on, the user stayed", async () => {
    const updates = await load();
    fake.answers["plugin:updater|download_and_install"] = null;
    updates.updateStore.set({ state: { kind: "ready", update: offer } });
    await updates.installUpdate(offer);
    expect(updates.updateStore.get().state).toEqual({ kind: "ready", update: offer });
    expect(fake.listenerCount("updater://progress")).toBe(0);
  });

  it("gives no percent when the length is unknown, and an error when a step fails", async () => {
    const updates = await load();
    fake.answers["plugin:updater|download_and_install"] = async () => {
      fake.emit("updater://progress", { kind: "started", total: 0 });
      fake.emit("updater://progress", { kind: "progress", chunk: 4096 });
      expect(updates.updateStore.get().state).toEqual({ kind: "installing", percent: null });
      return null;
    };
    fake.answers["plugin:process|restart"] = () => {
      throw "The program could not be started again.";
    };
    await updates.installUpdate(offer);
    expect(updates.updateStore.get().state).toEqual({ kind: "error", message: "The program could not be started again." });
  });
});
