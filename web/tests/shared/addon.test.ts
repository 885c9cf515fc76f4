import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, makeFakeBridge, removeBridge, settle } from "../support/fake_bridge";

afterEach(removeBridge);

async function load(answers: Record<string, unknown>) {
  vi.resetModules();
  const fake = makeFakeBridge(answers);
  installBridge(fake);
  const addon = await import("../../src/shared/addon");
  return { fake, ...addon };
}

describe("the add-on state", () => {
  it("asks once per page, and again only after a failed ask", async () => {
    let fail = true;
    const { fake, addonStatus, addonStore } = await load({
      addon_status: () => {
        if (fail) throw "The home folder cannot be read.";
        return { dir: "/home/me/.morvell/offline-addon", installed: true };
      },
    });
    expect(addonStatus()).toBeNull();
    expect(addonStatus()).toBeNull();
    await settle();
    expect(fake.calls).toHaveLength(1);
    fail = false;
    addonStatus();
    addonStatus();
    await settle();
    expect(fake.calls).toHaveLength(2);
    expect(addonStore.get().status).toEqual({ dir: "/home/me/.morvell/offline-addon", installed: true });
    addonStatus();
    expect(fake.calls).toHaveLength(2);
  });

  it("runs one install or update at a time and keeps the status after a failure", async () => {
    let release = () => {};
    const { fake, installAddon, updateAddon, addonStore } = await load({
      addon_install: () => new Promise((resolve) => (release = () => resolve({ dir: "/a", installed: true }))),
      addon_update: () => {
        throw "Updating WhisperX and Demucs failed: no reason given";
      },
    });
    const install = installAddon();
    expect(addonStore.get().busy).toBe("install");
    await updateAddon();
    release();
    await install;
    expect(fake.calls.map((call) => call.name)).toEqual(["addon_install"]);
    expect(addonStore.get()).toMatchObject({ busy: null, status: { installed: true }, error: null });
    await updateAddon();
    expect(addonStore.get()).toMatchObject({ busy: null, status: { installed: true }, error: "Updating WhisperX and Demucs failed: no reason given" });
  });
});
