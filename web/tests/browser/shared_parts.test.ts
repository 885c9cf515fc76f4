// The shared screen parts in a real browser, shown on their own by the test-only harness page.

import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { probedFilm } from "../support/records";
import { builtPages } from "./pages";
import { answerInPage, calledNames, release, waitingOn, type FakeBridgeConfig } from "./support";

const openHarness = builtPages(() => inject("harnessDir"));

async function part(search: string, bridge?: FakeBridgeConfig): Promise<Page> {
  return openHarness(`tests/browser/harness/index.html${search}`, { viewport: { width: 1280, height: 800 }, bridge });
}

const events = (page: Page) => page.evaluate(() => window.__events);

describe("CostSheet", () => {
  it("opens as a modal with the focus on its primary button", async () => {
    const page = await part("?part=sheet");
    await page.locator("#open-sheet").click();
    const sheet = page.getByRole("dialog", { name: "Transcribe this film?" });
    await sheet.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Transcribe");
    expect(await sheet.locator(".sheet-rows dt").allTextContents()).toEqual(["Sends", "Engine", "Estimated cost"]);
    expect(await sheet.locator(".sheet-cost dd").textContent()).toBe("$0.45");
    expect(await sheet.locator(".sheet-rows dd.mono").count()).toBe(2);
    expect(await sheet.getByLabel("Don't ask again for runs under $1").isChecked()).toBe(false);
    // Modal: the page behind it cannot be reached.
    expect(await page.evaluate(() => document.querySelector("dialog")!.matches(":modal"))).toBe(true);
  });

  it("sends Escape to the caller, who keeps the sheet open, as often as it is pressed", async () => {
    const page = await part("?part=sheet&stubborn");
    await page.locator("#open-sheet").click();
    const sheet = page.getByRole("dialog");
    await sheet.waitFor();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    expect(await events(page)).toEqual(["cancel", "cancel", "cancel"]);
    expect(await sheet.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.querySelector("dialog")!.open)).toBe(true);
  });

  it("closes when the caller's cancel closes it, and confirms from its focused primary button", async () => {
    const page = await part("?part=sheet");
    const isOpen = () => page.evaluate(() => document.querySelector("dialog")!.open);
    await page.locator("#open-sheet").click();
    await page.keyboard.press("Escape");
    expect(await isOpen()).toBe(false);
    await page.locator("#open-sheet").click();
    await page.keyboard.press("Enter");
    expect(await isOpen()).toBe(false);
    await page.locator("#open-sheet").click();
    await page.getByLabel("Don't ask again for runs under $1").check();
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await events(page)).toEqual(["cancel", "confirm", "dontAsk true", "cancel"]);
    expect(await isOpen()).toBe(false);
  });
});

describe("KeyCard", () => {
  it("keeps saving off for a blank key and shows no Remove on an emphasised card", async () => {
    const page = await part("?part=key&set&emphasis");
    const save = page.getByRole("button", { name: "Save key and check it" });
    expect(await save.isDisabled()).toBe(true);
    await page.getByLabel("ElevenLabs API key").fill("    ");
    expect(await save.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Remove" }).count()).toBe(0);
    expect(await page.getByLabel("ElevenLabs API key").getAttribute("placeholder")).toBe("Paste a new key to replace it");
    expect(await page.getByText("Kept in this computer's keyring. It is never written into a project file.").count()).toBe(1);
    expect(await page.locator(".chip").textContent()).toBe("Key saved");
  });

  it("saves, empties the input, checks the key, and then tells the screen", async () => {
    const page = await part("?part=key&key=elevenlabs");
    expect(await page.locator(".chip").textContent()).toBe("Key needed");
    expect(await page.locator(".chip").getAttribute("data-tone")).toBe("warn");
    const input = page.getByLabel("ElevenLabs API key");
    expect(await input.getAttribute("placeholder")).toBe("Paste your key");
    expect(await input.getAttribute("type")).toBe("password");
    await input.fill("sk-test-123");
    await page.getByRole("button", { name: "Save key and check it" }).click();
    await expect.poll(() => page.locator(".chip").textContent()).toBe("Key works");
    expect(await input.inputValue()).toBe("");
    expect(await page.getByText("The engine accepted the key.").count()).toBe(1);
    expect(await events(page)).toEqual(["changed"]);
  });

  it("shows a key that could not be checked as saved", async () => {
    const page = await part("?part=key&key=gemini&set", {
      answers: { set_key: null },
      failures: { check_key: "Could not reach Gemini." },
    });
    await page.getByLabel("Google AI Studio API key").fill("AIza-test");
    await page.getByRole("button", { name: "Save key and check it" }).click();
    // The chip read "Key saved" before the click too: the note is what the check's answer brings.
    await expect.poll(() => page.getByText("Saved. It could not be checked right now; it is tried on the first run.").count()).toBe(1);
    expect(await page.locator(".chip").textContent()).toBe("Key saved");
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await calledNames(page)).toEqual(["set_key", "check_key"]);
  });

  it("shows a refused key as an alert, and a save that fails under the card", async () => {
    const page = await part("?part=key&key=openai&set", { answers: { set_key: null, check_key: "invalid", delete_key: null } });
    await page.getByLabel("OpenAI API key").fill("sk-bad");
    await page.getByRole("button", { name: "Save key and check it" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("The engine did not accept this key. Paste it again, or make a new one.");
    expect(await page.locator(".chip").getAttribute("data-tone")).toBe("error");
    await page.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => events(page)).toEqual(["changed", "changed"]);
    // The card is told before it draws the removal.
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);

    const failing = await part("?part=key&key=kiri", { failures: { set_key: "keyring: The secret service is not running." } });
    await failing.getByLabel("Kiri TTS API key").fill("k-1");
    await failing.getByRole("button", { name: "Save key and check it" }).click();
    await expect.poll(() => failing.getByRole("alert").textContent()).toBe("keyring: The secret service is not running.");
    expect(await failing.getByLabel("Kiri TTS API key").inputValue()).toBe("k-1");
  });
});

describe("StartOver", () => {
  it("asks first, says what is lost, and discards, drops and refreshes in that order", async () => {
    const page = await part("?part=start-over&paid", { answers: { discard_job: null, list_films: [] } });
    await page.getByRole("button", { name: "Start over" }).click();
    const group = page.getByRole("group", { name: "Start over" });
    expect(await group.locator(".note").textContent()).toBe(
      "Finished parts are deleted, and anything already paid for is paid again. You choose the settings again before it starts.",
    );
    await group.getByRole("button", { name: "Keep" }).click();
    expect(await page.getByRole("group").count()).toBe(0);
    await page.getByRole("button", { name: "Start over" }).click();
    await page.getByRole("button", { name: "Delete and start over" }).click();
    await expect.poll(() => calledNames(page)).toEqual(["discard_job", "list_films"]);
  });

  it("shows a refused discard in the error banner", async () => {
    const page = await part("?part=start-over", { failures: { discard_job: "Pause the job before starting over." } });
    await page.getByRole("button", { name: "Start over" }).click();
    expect(await page.locator(".start-over .note").textContent()).toBe("Finished parts are deleted. You choose the settings again before it starts.");
    await page.getByRole("button", { name: "Delete and start over" }).click();
    await expect.poll(() => page.locator("#error").textContent()).toBe("Pause the job before starting over.");
  });
});

describe("the add-on note", () => {
  it("shows while the status is unknown, asks once for two screens, and goes once installed", async () => {
    const page = await part("?part=addon", { answers: { addon_status: { dir: "/home/me/.morvell/offline-addon", installed: true } }, holds: ["addon_status"] });
    expect(await page.locator("#first .note").textContent()).toBe(
      "Needs the offline add-on, which is not installed. Installing it is a one-time download of about 5 GB (Python with WhisperX and Demucs, and their models), kept apart from the app. It can take 10 to 40 minutes. Install it in Settings.",
    );
    expect(await page.locator("#second .note").textContent()).toBe("Needs the offline add-on, which is not installed. Install it in Settings.");
    await release(page, "addon_status");
    await expect.poll(() => page.locator(".note").count()).toBe(0);
    expect((await calledNames(page)).filter((name) => name === "addon_status")).toHaveLength(1);
  });
});

describe("UpdatePanel", () => {
  it("says only that updates are checked in the desktop app in a plain browser", async () => {
    const page = await part("?part=update");
    expect(await page.locator(".note").textContent()).toBe("Updates are checked in the desktop app.");
    expect(await page.getByRole("button").count()).toBe(0);
  });

  it("holds the install back while a job runs, not for paused jobs", async () => {
    const page = await part("?part=update", {});
    await expect.poll(() => page.locator(".path-row .mono").textContent()).toBe("0.2.0");
    expect(await page.locator(".chip").textContent()).toBe("Not checked");
    await page.evaluate(() => window.__update("0.3.0", "Faster voices."));
    await page.evaluate(() =>
      window.__jobs([
        { id: "a", tool: "voice", dir: "/x", inputs: [], output: null, settings: null, state: "running", parts_done: 0, parts_total: 2, note: "", part_fraction: 0, problems: 0, error: null, log: [], created_at: 1, updated_at: 1 },
      ]),
    );
    const install = page.getByRole("button", { name: "Install and restart" });
    expect(await install.isDisabled()).toBe(true);
    expect(await install.getAttribute("title")).toBe("Wait for the running jobs, or pause them");
    expect(await page.locator(".chip").textContent()).toBe("0.3.0 is ready");
    expect(await page.getByText("Faster voices.").count()).toBe(1);
    expect(
      await page.getByText("A job is running. Pause it or let it finish first: restarting stops it, and it resumes from its last finished part.").count(),
    ).toBe(1);
    await page.evaluate(() =>
      window.__jobs([
        { id: "a", tool: "voice", dir: "/x", inputs: [], output: null, settings: null, state: "paused", parts_done: 0, parts_total: 2, note: "", part_fraction: 0, problems: 0, error: null, log: [], created_at: 1, updated_at: 2 },
      ]),
    );
    expect(await install.isDisabled()).toBe(false);
    expect(await page.getByText(/^A job is running/).count()).toBe(0);
  });

  it("comes back as it was before the install when the user stays instead of restarting", async () => {
    // The shell answers the restart only when the program goes on: the user chose to stay.
    const page = await part("?part=update", {
      answers: { "plugin:updater|download_and_install": null, "plugin:process|restart": null },
      holds: ["plugin:process|restart"],
    });
    await expect.poll(() => page.locator(".path-row .mono").textContent()).toBe("0.2.0");
    await page.evaluate(() => window.__update("0.3.0", "Faster voices."));
    await page.getByRole("button", { name: "Install and restart" }).click();
    await expect.poll(() => waitingOn(page, "plugin:process|restart")).toBe(1);
    expect(await page.getByText("Downloading the update. The app restarts when it is installed.").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Check for updates" }).isDisabled()).toBe(true);

    await release(page, "plugin:process|restart");
    const install = page.getByRole("button", { name: "Install and restart" });
    await install.waitFor();
    expect(await install.isDisabled()).toBe(false);
    expect(await page.locator(".chip").textContent()).toBe("0.3.0 is ready");
    expect(await page.getByText("Faster voices.").count()).toBe(1);
    expect(await page.getByText(/^Downloading the update/).count()).toBe(0);
    // The offer works again: a second install runs from the start.
    await install.click();
    await expect
      .poll(async () => (await calledNames(page)).filter((name) => name === "plugin:process|restart").length)
      .toBe(2);
    expect((await calledNames(page)).filter((name) => name === "plugin:updater|download_and_install")).toHaveLength(2);
    await expect.poll(() => page.locator(".chip").textContent()).toBe("0.3.0 is ready");
  });

  it("runs a loud check that shows its failure", async () => {
    const page = await part("?part=update", { failures: { "plugin:updater|check": "Could not reach the update server." } });
    await page.getByRole("button", { name: "Check for updates" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Could not reach the update server.");
  });
});

describe("small parts", () => {
  it("cuts a port's file at 30 characters, keeping the extension, and names empty ports", async () => {
    const page = await part("?part=bits");
    const ports = page.locator("#ports .port");
    const cut = ports.nth(0).locator(".mono:not(.port-label)");
    expect(await cut.textContent()).toBe("the-longest-film-name…p.km.srt");
    expect(Array.from((await cut.textContent()) ?? "")).toHaveLength(30);
    expect(await cut.getAttribute("title")).toBe("the-longest-film-name-you-ever-saw-in-a-shop.km.srt");
    expect(await ports.nth(0).locator(".port-label").textContent()).toBe("IN");
    expect(await ports.nth(0).locator(".muted").count()).toBe(0);
    expect(await ports.nth(1).locator(".port-film").textContent()).toBe("Film A");
    expect(await ports.nth(1).locator(".port-film").getAttribute("title")).toBe("/lib/a.mkv");
    expect(await ports.nth(2).textContent()).toBe("OUTNot made yet");
  });

  it("colours speakers 1 and 13 alike and shows a dash for no speaker", async () => {
    const page = await part("?part=bits");
    const tags = page.locator("#speakers .spk-tag");
    // The part draws after the page has loaded.
    await expect.poll(() => tags.evaluateAll((all) => all.map((tag) => [tag.textContent, tag.getAttribute("data-spk"), getComputedStyle(tag).backgroundColor]))).toEqual([
      ["S1", "1", "rgb(165, 148, 255)"],
      ["S13", "1", "rgb(165, 148, 255)"],
      ["S12", "12", "rgb(217, 123, 166)"],
      ["—", null, "rgb(38, 43, 55)"],
    ]);
  });

  it("shows no list heading when there is no file to reuse", async () => {
    const page = await part("?part=bits");
    await page.getByRole("button", { name: "Choose a file" }).waitFor();
    expect(await page.locator("#no-file .no-file-head").count()).toBe(0);
    await page.getByRole("button", { name: "Choose a file" }).click();
    expect(await events(page)).toEqual(["choose"]);
  });
});

describe("the transcript review's rows", () => {
  const lines = Array.from({ length: 30 }, (_, i) => ({
    n: i + 1,
    start_ms: i * 3000,
    end_ms: i * 3000 + 2000,
    speaker: (i % 2) + 1,
    text: `Line ${i + 1}`,
    flags: [],
    confidence: null,
    checked: false,
  }));
  const transcript = { lines, speakers: { S1: { name: "A", gender: "" }, S2: { name: "B", gender: "" } }, rules: [], audio: null };

  it("draws again only the two rows whose selection changed", async () => {
    const page = await part("?part=review", { answers: { open_transcript: transcript, save_transcript: null } });
    await page.locator("#cue-1").click();
    await expect.poll(() => page.locator("#cue-1").getAttribute("aria-selected")).toBe("true");
    const before = await page.evaluate(() => window.__renders());
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator("#cue-2").getAttribute("aria-selected")).toBe("true");
    const after = await page.evaluate(() => window.__renders());
    const drawn = Object.keys(after).filter((n) => after[Number(n)] !== before[Number(n)]);
    expect(drawn.sort()).toEqual(["1", "2"]);
  });

  // Twenty seconds of silence as 8 kHz 16-bit mono WAV, served as the transcript's extracted sound.
  function silence(seconds: number): Buffer {
    const data = 8000 * 2 * seconds;
    const wav = Buffer.alloc(44 + data);
    wav.write("RIFF", 0);
    wav.writeUInt32LE(36 + data, 4);
    wav.write("WAVEfmt ", 8);
    wav.writeUInt32LE(16, 16);
    wav.writeUInt16LE(1, 20);
    wav.writeUInt16LE(1, 22);
    wav.writeUInt32LE(8000, 24);
    wav.writeUInt32LE(16000, 28);
    wav.writeUInt16LE(2, 32);
    wav.writeUInt16LE(16, 34);
    wav.write("data", 36);
    wav.writeUInt32LE(data, 40);
    return wav;
  }

  it("draws no row for the play position, and only the row whose playing changed to start or stop it", async () => {
    const long = { ...transcript, audio: "/lib/Film A/.work/audio.wav", lines: lines.map((l, i) => (i === 0 ? { ...l, end_ms: 15_000 } : l)) };
    const page = await part("?part=review", { answers: { open_transcript: long, save_transcript: null } });
    const wav = silence(20);
    await page.route("http://127.0.0.1:1/**", (route) => route.fulfill({ status: 200, contentType: "audio/wav", body: wav }));
    await page.locator("#cue-1").waitFor();
    await page.evaluate(() => {
      (window as unknown as { __positions: number }).__positions = 0;
      window.__review!.player!.subscribe(() => (window as unknown as { __positions: number }).__positions++);
    });
    const positions = () => page.evaluate(() => (window as unknown as { __positions: number }).__positions);
    const renders = () => page.evaluate(() => window.__renders());
    const changed = (before: Record<number, number>, after: Record<number, number>) =>
      Object.keys(after).filter((n) => after[Number(n)] !== before[Number(n)]);

    // A click selects and plays the cue; while it plays, the position moves and no row draws.
    await page.locator("#cue-1").click();
    await page.locator("#cue-1[data-playing]").waitFor();
    const playing = await renders();
    const from = await positions();
    await expect.poll(positions).toBeGreaterThan(from + 10);
    expect(changed(playing, await renders())).toEqual([]);

    // Stopping and starting again draw the one row whose playing changed.
    const beforeStop = await renders();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".cue[data-playing]").count()).toBe(0);
    expect(changed(beforeStop, await renders())).toEqual(["1"]);
    const beforeStart = await renders();
    await page.keyboard.press(" ");
    await page.locator("#cue-1[data-playing]").waitFor();
    expect(changed(beforeStart, await renders())).toEqual(["1"]);
  });
});

describe("a start asked for by another screen", () => {
  const film = probedFilm();
  const noKeys = { elevenlabs: false, assemblyai: false, gemini: false, azure_speech: false, kiri: false, openai: false, huggingface: false, orvanta_max: false, telmaro_drama: false };
  const quote = {
    file: "/lib/Film A/film-a.mkv",
    duration_s: 3600,
    upload_bytes: 115_200_044,
    engine: "Scribe v2 · cloud",
    estimate: { usd: 0.2, quantity: 1, rate: { engine: "scribe_v2", unit: "audio_hour", usd: 0.2, listed_on: null }, under_dont_ask: true },
  };
  const bridge: FakeBridgeConfig = {
    answers: { list_films: [film], list_jobs: [], key_statuses: noKeys, transcribe_quote: quote, set_key: null, check_key: "valid", start_transcribe: null },
  };

  it.each([
    ["starts once the missing key is saved", "&request", 1],
    ["does nothing when none was asked for", "", 0],
  ])("%s", async (_what, search, starts) => {
    const page = await part(`?part=transcribe${search}`, bridge);
    await expect.poll(() => page.locator(".strip-status").textContent()).toBe("Needs the ElevenLabs key");
    const started = async () => (await calledNames(page)).filter((n) => n === "start_transcribe").length;
    expect(await started()).toBe(0);
    await answerInPage(page, "key_statuses", () => ({
      elevenlabs: true, assemblyai: false, gemini: false, azure_speech: false, kiri: false, openai: false, huggingface: false, orvanta_max: false, telmaro_drama: false,
    }));
    await page.locator("#key-elevenlabs").fill("el-key");
    await page.locator("form.key-card:has(#key-elevenlabs) button[type=submit]").click();
    if (starts === 0) {
      await expect.poll(() => page.locator(".strip-status").textContent()).toBe("1:00:00 of sound · about $0.20");
      expect(await started()).toBe(0);
    } else {
      await expect.poll(started).toBe(1);
      const sent = await page.evaluate(() => (window as unknown as { __fake: { calls: { name: string; args: { req: unknown } }[] } }).__fake.calls);
      expect(sent.find((c) => c.name === "start_transcribe")!.args.req).toMatchObject({ dir: "/lib/Film A", confirmed_usd: null });
    }
  });
});
