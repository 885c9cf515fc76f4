import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, makeFakeBridge, removeBridge, settle } from "../support/fake_bridge";
import { job } from "../support/records";

afterEach(removeBridge);

describe("callCommand in the application window", () => {
  it("sends an empty object without arguments and passes error texts on unchanged", async () => {
    vi.resetModules();
    const fake = makeFakeBridge({ list_films: [], discard_job: () => Promise.reject("Pause the job before starting over.") });
    installBridge(fake);
    const { api, callCommand, mediaUrl, showInFolder } = await import("../../src/lib/commands");
    await callCommand("list_films");
    await expect(api.discardJob("/lib/A", "x-1")).rejects.toBe("Pause the job before starting over.");
    fake.answers["plugin:opener|reveal_item_in_dir"] = null;
    await showInFolder("/lib/A/a.srt");
    expect(fake.calls).toEqual([
      { name: "list_films", args: {} },
      { name: "discard_job", args: { dir: "/lib/A", id: "x-1" } },
      { name: "plugin:opener|reveal_item_in_dir", args: { paths: ["/lib/A/a.srt"] } },
    ]);
    expect(mediaUrl("/lib/A b.mp4")).toBe("http://127.0.0.1:4100/token/%2Flib%2FA%20b.mp4");
  });

  it("unlistens a progress subscription ended before the listening was in place", async () => {
    vi.resetModules();
    const fake = makeFakeBridge();
    fake.holdListens = true;
    installBridge(fake);
    const { onJobProgress } = await import("../../src/lib/commands");
    const seen: string[] = [];
    const stop = onJobProgress((j) => seen.push(j.id));
    stop();
    fake.confirmListens();
    await settle();
    expect(fake.listenerCount("job://progress")).toBe(0);
    fake.emit("job://progress", job({ id: "late" }));
    expect(seen).toEqual([]);
  });
});

describe("callCommand in the preview", () => {
  it("answers from the preview back end, loading it once", async () => {
    vi.resetModules();
    const { callCommand, loadPreview } = await import("../../src/lib/commands");
    const first = loadPreview();
    expect(loadPreview()).toBe(first);
    await expect(callCommand("list_films")).resolves.toEqual([]);
    await expect(callCommand("no_such_command")).rejects.toBe("No mock for no_such_command");
  });

  it("registers nothing for a progress subscription ended before the module arrived", async () => {
    vi.resetModules();
    const { onJobProgress, loadPreview } = await import("../../src/lib/commands");
    const stop = onJobProgress(() => undefined);
    stop();
    const preview = await loadPreview();
    await settle();
    expect(preview.shared.listeners.size).toBe(0);

    const kept = onJobProgress(() => undefined);
    await settle(10);
    expect(preview.shared.listeners.size).toBe(1);
    kept();
    expect(preview.shared.listeners.size).toBe(0);
  });

  it("gives no media address and finds file names after either slash", async () => {
    vi.resetModules();
    const { fileNameOf, mediaUrl } = await import("../../src/lib/commands");
    expect(mediaUrl("/a/b.mp4")).toBeNull();
    expect(fileNameOf("/lib/Film A/film-a.km.srt")).toBe("film-a.km.srt");
    expect(fileNameOf("C:\\Films\\a.mkv")).toBe("a.mkv");
    expect(fileNameOf("plain.txt")).toBe("plain.txt");
  });
});
