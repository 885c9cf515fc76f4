// The settings screen in a real browser: over the preview back end, and over a fake of the
// shell's bridge where the test decides the answers and reads what was saved.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { libraryDir } from "../../src/preview/sample";
import { builtPages } from "./pages";
import { answerInPage, calls, keepScreenshot, release, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function open(search = "", bridge?: FakeBridgeConfig, height = 900): Promise<Page> {
  const page = await openPage(search, { bridge, viewport: { width: 1440, height } });
  await page.getByRole("button", { name: "Settings and API keys" }).click();
  await page.locator(".settings").waitFor();
  return page;
}

// A record as the back end answers it, with fields this screen never shows and one it does not
// know of: every save must send them back unchanged.
const stored = {
  library_dir: "/home/me/Films",
  dont_ask_under_usd: 0,
  translate_engine: "claude",
  gemini_model: "gemini-3.8-flash",
  claude_model: "opus",
  azure_region: "westeurope",
  voice_engine: "kiri",
  rates: { kiritts: 80 },
  orvanta_url: "",
  orvanta_email: "",
  telmaro_url: "",
  telmaro_email: "",
  models: { translate: "x" },
};

const prices = [
  { engine: "scribe_v2", label: "Scribe v2", unit: "audio_hour", usd: 0.2, listed_on: "2026-11-20", source: "" },
  { engine: "kiritts", label: "Kiri TTS", unit: "million_chars", usd: 99.86, listed_on: "2026-11-21", source: "" },
  { engine: "gpt_image", label: "GPT Image", unit: "picture", usd: 0.07, listed_on: "2026-11-22", source: "" },
];

const keysNone = Object.fromEntries(
  ["assemblyai", "azure_speech", "elevenlabs", "gemini", "huggingface", "kiri", "openai", "orvanta_max", "telmaro_drama"].map((id) => [id, false]),
);

const noPackageService =
  "ffmpeg could not be installed from here: this computer has no package service (PackageKit). Install it in a terminal with: sudo apt install ffmpeg";

const tools = [
  { name: "ffmpeg", path: "/usr/bin/ffmpeg", version: "ffmpeg version 6.1.1" },
  { name: "ffprobe", path: null, version: null },
  { name: "yt-dlp", path: null, version: null },
];

function appWindow(extra: FakeBridgeConfig = {}): FakeBridgeConfig {
  return {
    ...extra,
    answers: {
      get_settings: stored,
      key_statuses: keysNone,
      tool_statuses: tools,
      price_table: prices,
      addon_status: { installed: false, dir: "/home/me/.local/share/com.morvell.app/offline-addon" },
      set_settings: null,
      list_films: [],
      ...(extra.answers ?? {}),
    },
  };
}

const saved = async (page: Page) => (await calls(page)).filter((c) => c.name === "set_settings").map((c) => c.args.settings);
const section = (page: Page, title: string) => page.locator(".settings-section", { has: page.getByRole("heading", { name: title, exact: true }) });

describe("the settings screen over the preview back end", () => {
  it("shows every section in its place, with the preview's keys, sites, helpers and prices", async () => {
    const page = await open("?keys&orvanta", undefined, 1500);
    expect(await page.locator(".settings > h1").textContent()).toBe("Settings");
    expect(await page.locator(".settings-grid > .settings-section h2").textContent()).toBe("API keys");
    expect(await page.locator(".settings-col > .settings-section > h2").allTextContents()).toEqual([
      "Films folder",
      "Publish sites",
      "Morvell",
      "Helper programs",
      "Offline add-on",
      "Paid runs",
      "Translation",
    ]);
    const keyCards = page.locator(".key-card");
    await expect.poll(() => keyCards.locator(".key-engine").allTextContents()).toEqual([
      "Scribe v2",
      "AssemblyAI",
      "Gemini",
      "Azure Speech",
      "Kiri TTS",
      "OpenAI images",
      "WhisperX speakers",
    ]);
    expect(await keyCards.nth(0).locator(".chip").textContent()).toBe("Key saved");
    expect(await keyCards.nth(0).getByRole("button", { name: "Remove" }).count()).toBe(1);
    expect(await keyCards.nth(1).locator(".chip").textContent()).toBe("Key needed");
    expect(await keyCards.getByRole("button", { name: "Save key and check it" }).first().getAttribute("class")).toBe("btn btn-secondary");

    await expect.poll(() => section(page, "Films folder").locator(".path-tail").textContent()).toBe(libraryDir);
    expect(await section(page, "Films folder").locator(".path-tail").getAttribute("title")).toBe(libraryDir);

    const sites = section(page, "Publish sites");
    // Who is signed in is read when the page starts, apart from this screen's settings.
    await expect.poll(() => sites.locator(".site-row").nth(0).textContent()).toBe("Orvanta MaxSigned ineditor@orvantamax.com · orvantamax.comSign out");
    expect(await sites.locator(".site-line").getAttribute("title")).toBe("editor@orvantamax.com · https://orvantamax.com");
    expect(await sites.locator(".site-row").nth(1).textContent()).toBe("Telmaro DramaNot signed inSign in");

    expect(await section(page, "Morvell").locator(".note").allTextContents()).toEqual([
      "Updates come from updates.morvell.app, signed, and install in place. Your films, keys and settings stay as they are.",
      "Updates are checked in the desktop app.",
    ]);
    const helpers = section(page, "Helper programs");
    expect(await helpers.locator("> .note").textContent()).toBe(
      "The tools that read, cut and join media. Install and Update get ffmpeg and ffprobe from your distribution through its package service (PackageKit), which asks for your password in the desktop's own window, and yt-dlp for you alone with uv (into ~/.local/bin), newer than the distribution's copy. yt-dlp needs an update now and then when a video site changes.",
    );
    await expect.poll(() => helpers.locator("li").count()).toBe(3);
    const helperRows = await helpers.locator("li").evaluateAll((rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
    expect(helperRows).toEqual([
      ["ffmpeg", "Found", "ffmpeg version 8.1.1", "Update"],
      ["ffprobe", "Found", "ffprobe version 8.1.1", ""],
      ["yt-dlp", "Missing", "Not found on this computer", "Install"],
    ]);
    expect(await helpers.locator("li").nth(0).locator(".ellipsis").getAttribute("title")).toBe("/usr/bin/ffmpeg");

    const addon = section(page, "Offline add-on");
    expect(await addon.locator(".note").first().textContent()).toBe(
      "WhisperX transcribes and Demucs separates music from speech, both on this computer and free. It is never part of the app download. Installing it is a one-time download of about 5 GB (Python with WhisperX and Demucs, and their models), kept apart from the app. It can take 10 to 40 minutes. Speaker labels also need a Hugging Face token (above) and accepting the pyannote model licence.",
    );
    expect(await addon.locator(".note").last().textContent()).toBe(
      'It turns on WhisperX and "Strip music first" in 2 Transcribe, and "Split from the video\'s own sound" in 5 Combine. Delete its folder to remove it.',
    );
    await expect.poll(() => addon.locator(".chip").textContent()).toBe("Not installed");

    const paid = section(page, "Paid runs");
    expect(await paid.getByLabel("Don't ask before runs under $1").isChecked()).toBe(false);
    // The price list is an answer of its own.
    const rates = () =>
      paid.locator(".rate-list li").evaluateAll((rows) =>
        rows.map((row) => [row.querySelector("b")?.textContent, row.querySelector("label")?.textContent, row.querySelector("input")?.value, row.querySelector(".rate-input > span:last-child")?.textContent, row.querySelector(".note")?.textContent]),
      );
    await expect.poll(rates).toEqual([
      ["Scribe v2", "Scribe v2 price in dollars per hour of audio", "0.2", "per hour", "Listed rate on 2026-11-20"],
      ["AssemblyAI", "AssemblyAI price in dollars per hour of audio", "0.23", "per hour", "Listed rate on 2026-11-21"],
      ["Kiri TTS", "Kiri TTS price in dollars per million characters", "99.86", "per million characters", "Listed rate on 2026-11-21"],
    ]);
    await page.evaluate(() => document.fonts.ready);
    await keepScreenshot(page, "settings");

    // Outside the application window the folder cannot be changed.
    await section(page, "Films folder").getByRole("button", { name: "Change" }).click();
    expect(await section(page, "Films folder").locator(".path-tail").textContent()).toBe(libraryDir);
  });

  it("takes no change while the settings are on their way, then ticks and keeps the box", async () => {
    const page = await open("?hold=get_settings");
    const screen = page.locator("main.settings");
    const paid = section(page, "Paid runs");
    const box = paid.getByLabel("Don't ask before runs under $1");
    const change = section(page, "Films folder").getByRole("button", { name: "Change" });
    expect(await screen.getAttribute("aria-busy")).toBe("true");
    expect(await section(page, "Publish sites").locator(".loading-line").textContent()).toBe("Reading your settings…");
    // A click while loading reaches a disabled box: nothing changes, and the user can see why.
    expect(await box.isDisabled()).toBe(true);
    await box.click({ force: true });
    expect(await box.isChecked()).toBe(false);
    expect(await change.isDisabled()).toBe(true);
    await expect.poll(() => paid.locator(".rate-list input").count()).toBe(3);
    expect(await paid.locator(".rate-list input:disabled").count()).toBe(3);

    await page.evaluate(() => (window as unknown as { __previewRelease: (name: string) => void }).__previewRelease("get_settings"));
    await expect.poll(() => screen.getAttribute("aria-busy")).toBe("false");
    expect(await box.isDisabled()).toBe(false);
    await box.click();
    expect(await box.isChecked()).toBe(true);
    // Saved: the screen reads it back when it opens again.
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("button", { name: "Settings and API keys" }).click();
    await expect.poll(() => page.locator("main.settings").getAttribute("aria-busy")).toBe("false");
    expect(await box.isChecked()).toBe(true);
  });

  it("updates and installs one helper program at a time and tells an update that changed nothing", async () => {
    const page = await open();
    const helpers = section(page, "Helper programs");
    const rows = helpers.locator("li");
    await expect.poll(() => rows.count()).toBe(3);
    await rows.nth(0).getByRole("button", { name: "Update" }).click();
    expect(await rows.nth(0).getByRole("button").textContent()).toBe("Updating…");
    expect(await rows.nth(0).locator(".ellipsis").textContent()).toBe("Updating. This can take a few minutes…");
    expect(await helpers.getByRole("button", { disabled: false }).count()).toBe(0);
    // The card is busy, and says what the long run is doing, until it ends.
    expect(await helpers.getAttribute("aria-busy")).toBe("true");
    expect(await helpers.getByRole("status").textContent()).toBe(
      "PackageKit is updating the ffmpeg package, which holds ffmpeg and ffprobe. If the desktop asks for your password, that window is the system's own: this app never asks for it.",
    );
    await expect.poll(() => rows.nth(0).locator(".ellipsis").textContent()).toBe("ffmpeg version 8.1.1 · Already the newest");

    await expect.poll(() => helpers.getAttribute("aria-busy")).toBe("false");
    expect(await helpers.getByRole("status").count()).toBe(0);

    await rows.nth(2).getByRole("button", { name: "Install" }).click();
    expect(await rows.nth(2).locator(".ellipsis").textContent()).toBe("Installing. This can take a few minutes…");
    expect(await helpers.getByRole("status").textContent()).toBe("uv is installing the newest yt-dlp for you alone, into ~/.local/bin…");
    await expect.poll(() => rows.nth(2).locator(".chip").textContent()).toBe("Found");
    // An install sets no note.
    expect(await rows.nth(2).locator(".ellipsis").textContent()).toBe("2026.10.26");
    expect(await rows.nth(2).getByRole("button").textContent()).toBe("Update");
  });

  it("signs in to a site only with an address, an e-mail and a password, and keeps what Cancel left", async () => {
    const page = await open();
    const sites = section(page, "Publish sites");
    await sites.locator(".site-row").nth(1).getByRole("button", { name: "Sign in" }).click();
    const form = sites.locator("form");
    expect(await form.locator(".site-name").textContent()).toBe("Telmaro Drama");
    const submit = form.getByRole("button", { name: "Sign in" });
    expect(await form.getByLabel("Site").inputValue()).toBe("https://telmarodrama.com");
    expect(await form.getByLabel("Admin email").getAttribute("autocomplete")).toBe("username");
    expect(await form.getByLabel("Password").getAttribute("autocomplete")).toBe("current-password");
    await form.getByLabel("Admin email").fill("  ");
    await form.getByLabel("Password").fill("pw");
    expect(await submit.isDisabled()).toBe(true);
    await form.getByLabel("Admin email").fill("me@telmaro.example");
    await form.getByLabel("Password").fill("");
    expect(await submit.isDisabled()).toBe(true);
    await form.getByLabel("Site").fill(" ");
    await form.getByLabel("Password").fill("pw");
    expect(await submit.isDisabled()).toBe(true);
    await form.getByLabel("Site").fill("https://telmaro.example/");

    await form.getByRole("button", { name: "Cancel" }).click();
    await sites.locator(".site-row").nth(1).getByRole("button", { name: "Sign in" }).click();
    expect(await form.getByLabel("Site").inputValue()).toBe("https://telmaro.example/");
    expect(await form.getByLabel("Admin email").inputValue()).toBe("me@telmaro.example");

    // The preview refuses a password under four characters, as the site would a wrong one.
    await submit.click();
    await expect.poll(() => form.getByRole("alert").textContent()).toBe("The site said: That email and password do not match an admin account.");
    await form.getByLabel("Password").fill("good password");
    await form.getByLabel("Password").press("Enter");
    await expect.poll(() => sites.locator(".site-row").nth(1).textContent()).toBe("Telmaro DramaSigned inme@telmaro.example · telmaro.exampleSign out");
    await expect.poll(() => page.locator(".tab").last().textContent()).toContain("Publish");

    await sites.locator(".site-row").nth(1).getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => sites.locator(".site-row").nth(1).textContent()).toBe("Telmaro DramaNot signed inSign in");
    await expect.poll(() => page.locator(".tab").last().textContent()).toContain("Poster");
  });

  it("installs the offline add-on and keeps it busy when the screen is left and opened again", async () => {
    const page = await open();
    const addon = section(page, "Offline add-on");
    await addon.getByRole("button", { name: "Install" }).click();
    expect(await addon.getByRole("button", { name: "Installing…" }).isDisabled()).toBe(true);
    expect(await addon.getByText("Installing. Keep the app open: this downloads a few GB.").count()).toBe(1);
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("button", { name: "Settings and API keys" }).click();
    expect(await section(page, "Offline add-on").getByRole("button", { name: "Installing…" }).isDisabled()).toBe(true);
    await expect.poll(() => section(page, "Offline add-on").locator(".chip").textContent()).toBe("Installed");
    expect(await section(page, "Offline add-on").getByRole("button").textContent()).toBe("Update");
  });
});

describe("the settings screen in the application window", () => {
  it("saves the whole record with one change for the box, the prices and the folder, then reads the films again", async () => {
    const page = await open(
      "",
      appWindow({ answers: { get_settings: { ...stored, dont_ask_under_usd: 0.5 }, "plugin:dialog|open": "/media/big disk/Films" } }),
    );
    const paid = section(page, "Paid runs");
    const box = paid.getByLabel("Don't ask before runs under $1");
    // A value above 0 stored by other means reads as ticked.
    await expect.poll(() => box.isChecked()).toBe(true);
    await box.uncheck();
    await box.check();
    const base = { ...stored, dont_ask_under_usd: 0.5 };
    await expect.poll(() => saved(page)).toEqual([
      { ...base, dont_ask_under_usd: 0 },
      { ...base, dont_ask_under_usd: 1 },
    ]);
    // The films are read again once the save's answer is in, which comes after the call.
    await expect
      .poll(async () => {
        const names = (await calls(page)).map((c) => c.name);
        return names.slice(names.lastIndexOf("set_settings") + 1);
      })
      .toContain("list_films");

    const scribe = paid.getByLabel("Scribe v2 price in dollars per hour of audio");
    const kiri = paid.getByLabel("Kiri TTS price in dollars per million characters");
    const picture = paid.getByLabel("GPT Image price in dollars per picture");
    expect(await picture.locator("xpath=..").textContent()).toBe("GPT Image price in dollars per picture$per picture");
    expect(await kiri.inputValue()).toBe("80");
    const note = (row: number) => paid.locator(".rate-list li").nth(row).locator(".note").textContent();
    expect(await note(1)).toBe("Your rate");
    await scribe.fill("0.35");
    await scribe.blur();
    await expect.poll(() => note(0)).toBe("Your rate");
    // The listed price typed back removes the own rate; so does an empty field.
    await kiri.fill("99.86");
    await kiri.blur();
    await expect.poll(() => note(1)).toBe("Listed rate on 2026-11-21");
    await scribe.fill("");
    await scribe.blur();
    await expect.poll(() => note(0)).toBe("Listed rate on 2026-11-20");
    // The field shows the listed price again once the save has gone out; wait for both.
    await expect.poll(() => scribe.inputValue()).toBe("0.2");
    await expect
      .poll(async () => (await saved(page)).slice(2).map((s) => (s as { rates: unknown }).rates))
      .toEqual([{ kiritts: 80, scribe_v2: 0.35 }, { scribe_v2: 0.35 }, {}]);

    await section(page, "Films folder").getByRole("button", { name: "Change" }).click();
    await expect.poll(() => section(page, "Films folder").locator(".path-tail").textContent()).toBe("/media/big disk/Films");
    const all = await calls(page);
    expect(all.find((c) => c.name === "plugin:dialog|open")?.args).toEqual({ options: { directory: true, defaultPath: "/home/me/Films" } });
    expect((await saved(page)).at(-1)).toEqual({ ...base, dont_ask_under_usd: 1, rates: {}, library_dir: "/media/big disk/Films" });
  });

  it("shows each translation engine's model, saves a new one when its field is left and refuses an empty one", async () => {
    const page = await open("", appWindow());
    const card = section(page, "Translation");
    const gemini = card.getByLabel("Gemini model");
    const claude = card.getByLabel("Claude model");
    await expect.poll(() => claude.inputValue()).toBe("opus");
    expect(await gemini.inputValue()).toBe("gemini-3.8-flash");
    // The engine that translates now is the one marked.
    expect(await card.locator("li").nth(1).locator(".note").textContent()).toBe("Translates now");
    expect(await card.locator("li").nth(0).locator(".note").textContent()).toBe("");

    // The same name, only re-spaced, saves nothing.
    await gemini.fill(" gemini-3.8-flash ");
    await gemini.blur();
    await expect.poll(() => gemini.inputValue()).toBe("gemini-3.8-flash");
    const error = card.locator(".field-error");
    await gemini.fill("  ");
    await gemini.blur();
    await expect.poll(() => error.textContent()).toBe("Type the model's name, such as gemini-3.8-flash.");
    expect(await gemini.getAttribute("aria-invalid")).toBe("true");
    expect(await saved(page)).toEqual([]);

    await gemini.fill(" gemini-4.0-pro ");
    await gemini.blur();
    await expect.poll(() => saved(page)).toEqual([{ ...stored, gemini_model: "gemini-4.0-pro" }]);
    expect(await error.count()).toBe(0);
    await claude.fill("sonnet");
    await claude.blur();
    await expect.poll(() => saved(page)).toEqual([
      { ...stored, gemini_model: "gemini-4.0-pro" },
      { ...stored, gemini_model: "gemini-4.0-pro", claude_model: "sonnet" },
    ]);
    expect(await gemini.inputValue()).toBe("gemini-4.0-pro");
  });

  it("refuses a price below 0 or that is no number beside its field, and keeps the saved one", async () => {
    const page = await open("", appWindow());
    const paid = section(page, "Paid runs");
    const scribe = paid.getByLabel("Scribe v2 price in dollars per hour of audio");
    const row = paid.locator(".rate-list li").nth(0);
    const error = row.locator(".field-error");
    await expect.poll(() => scribe.inputValue()).toBe("0.2");
    for (const [typed, sentence] of [
      ["-5", "A price cannot be negative."],
      ["1e999", "Type the price as a number of dollars, such as 0.25."],
    ]) {
      await scribe.fill(typed);
      await scribe.blur();
      await expect.poll(() => error.textContent()).toBe(sentence);
      expect(await error.getAttribute("role")).toBe("alert");
      expect(await scribe.getAttribute("aria-invalid")).toBe("true");
      expect(await scribe.getAttribute("aria-describedby")).toBe(await error.getAttribute("id"));
      expect(await row.locator(".note").textContent()).toBe("Listed rate on 2026-11-20");
    }
    // The sentence has a line of its own under the row; the row keeps its three cells on one line.
    const [input, note, line] = await Promise.all([scribe.boundingBox(), row.locator(".note").boundingBox(), error.boundingBox()]);
    expect(Math.abs(note!.y + note!.height / 2 - (input!.y + input!.height / 2))).toBeLessThan(4);
    expect(line!.y).toBeGreaterThanOrEqual(input!.y + input!.height);
    expect(await saved(page)).toEqual([]);

    // A price that can be kept takes the sentence away and is saved.
    await scribe.fill("0.3");
    await scribe.blur();
    await expect.poll(() => saved(page)).toEqual([{ ...stored, rates: { kiritts: 80, scribe_v2: 0.3 } }]);
    expect(await error.count()).toBe(0);
    expect(await scribe.getAttribute("aria-invalid")).toBeNull();
  });

  it("says where uv comes from while the offline add-on is not installed", async () => {
    const uvNote =
      'It is installed with uv. If uv is not on this computer, install it first with "pipx install uv", or from your distribution\'s packages where it has one.';
    const page = await open("", appWindow({ answers: { addon_install: { installed: true, dir: "/home/me/.morvell/offline-addon" } } }));
    const addon = section(page, "Offline add-on");
    await expect.poll(() => addon.locator(".note").nth(1).textContent()).toBe(uvNote);
    await addon.getByRole("button", { name: "Install" }).click();
    await expect.poll(() => addon.locator(".chip").textContent()).toBe("Installed");
    expect(await addon.getByText("It is installed with uv.", { exact: false }).count()).toBe(0);
  });

  it("changes nothing before the settings have loaded", async () => {
    const page = await open("", appWindow({ holds: ["get_settings"], answers: { "plugin:dialog|open": "/elsewhere" } }));
    const paid = section(page, "Paid runs");
    const box = paid.getByLabel("Don't ask before runs under $1");
    const change = section(page, "Films folder").getByRole("button", { name: "Change" });
    const scribe = paid.getByLabel("Scribe v2 price in dollars per hour of audio");
    await box.click({ force: true });
    await change.click({ force: true });
    expect(await box.isChecked()).toBe(false);
    expect(await scribe.isDisabled()).toBe(true);
    await release(page, "get_settings");
    await expect.poll(() => box.isDisabled()).toBe(false);
    expect(await change.isDisabled()).toBe(false);
    expect(await box.isChecked()).toBe(false);
    // The clicks made while it loaded did not come back once it had.
    expect((await calls(page)).map((c) => c.name)).not.toContain("plugin:dialog|open");
    expect(await saved(page)).toEqual([]);
  });

  it("passes a helper program's refused install to the banner and reads the list again", async () => {
    const page = await open("", appWindow({ failures: { install_tool: noPackageService, update_tool: noPackageService } }));
    const rows = section(page, "Helper programs").locator("li");
    await expect.poll(() => rows.count()).toBe(3);
    // A missing ffprobe can be installed like any other.
    expect(await rows.nth(1).getByRole("button").textContent()).toBe("Install");
    await rows.nth(2).getByRole("button", { name: "Install" }).click();
    await expect.poll(() => page.getByRole("alert").locator("span").textContent()).toBe(noPackageService);
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "tool_statuses").length).toBe(2);
    expect((await calls(page)).find((c) => c.name === "install_tool")?.args).toEqual({ name: "yt-dlp" });
    await page.getByRole("button", { name: "Dismiss" }).click();
    await rows.nth(0).getByRole("button", { name: "Update" }).click();
    await expect.poll(() => page.getByRole("alert").locator("span").textContent()).toBe(noPackageService);
    // The row leaves its busy text once the list is read again, after the banner.
    await expect.poll(() => rows.nth(0).locator(".ellipsis").textContent()).toBe("ffmpeg version 6.1.1");
  });

  it("saves and checks a key, removes it, and reads the key statuses again each time", async () => {
    const page = await open("", appWindow({ answers: { check_key: "valid" } }));
    // Key statuses that follow what was saved, kept in the page.
    await answerInPage(page, "set_key", (args) => {
      (window as unknown as { __saved: Record<string, boolean> }).__saved = { [String(args.id)]: true };
      return null;
    });
    await answerInPage(page, "delete_key", () => {
      (window as unknown as { __saved: Record<string, boolean> }).__saved = {};
      return null;
    });
    await answerInPage(page, "key_statuses", () => ({ ...(window as unknown as { __saved?: Record<string, boolean> }).__saved }));
    const card = page.locator(".key-card").filter({ hasText: "AssemblyAI" });
    await card.getByLabel("AssemblyAI API key").fill("  aai-key ");
    await card.getByRole("button", { name: "Save key and check it" }).click();
    await expect.poll(() => card.locator(".chip").textContent()).toBe("Key works");
    await card.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => card.locator(".chip").textContent()).toBe("Key needed");
    expect(await card.getByRole("button", { name: "Remove" }).count()).toBe(0);
    const keyCalls = (await calls(page)).filter((c) => ["set_key", "check_key", "delete_key", "key_statuses"].includes(c.name)).map((c) => [c.name, c.args]);
    expect(keyCalls.slice(-5)).toEqual([
      ["set_key", { id: "assemblyai", key: "  aai-key " }],
      ["check_key", { id: "assemblyai" }],
      ["key_statuses", {}],
      ["delete_key", { id: "assemblyai" }],
      ["key_statuses", {}],
    ]);
  });

  it("hides the key cards and says why when the key statuses cannot be read, and reads them again", async () => {
    const page = await open("", appWindow({ failures: { key_statuses: "The keychain is locked." } }));
    await expect.poll(() => page.getByRole("alert").locator("span").textContent()).toBe("The keychain is locked.");
    expect(await page.locator(".key-card").count()).toBe(0);
    // The other parts still load.
    await expect.poll(() => section(page, "Helper programs").locator("li").count()).toBe(3);
    const keys = section(page, "API keys");
    expect(await keys.locator(".load-failed p").textContent()).toBe("The saved keys could not be read. The keychain is locked.");
    await answerInPage(page, "key_statuses", () => ({}));
    await keys.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => page.locator(".key-card").count()).toBe(7);
    expect(await keys.locator(".load-failed").count()).toBe(0);
  });

  it("says which parts could not be read, keeps their controls off, and reads each again on Try again", async () => {
    const page = await open(
      "",
      appWindow({
        failures: {
          tool_statuses: "The search path could not be read.",
          price_table: "The price table is damaged.",
          get_settings: "The settings file is not UTF-8.",
        },
      }),
    );
    const screen = page.locator("main.settings");
    await expect.poll(() => screen.getAttribute("aria-busy")).toBe("false");
    await expect.poll(() => page.locator(".key-card").count()).toBe(7);
    expect(await page.getByRole("alert").allTextContents()).toEqual([
      "Your settings could not be read, so the films folder, the publish sites and the paid runs cannot be changed yet. The settings file is not UTF-8.",
      "The helper programs could not be checked. The search path could not be read.",
      "The price list could not be read. The price table is damaged.",
    ]);
    const paid = section(page, "Paid runs");
    const box = paid.getByLabel("Don't ask before runs under $1");
    expect(await box.isDisabled()).toBe(true);
    expect(await section(page, "Films folder").getByRole("button", { name: "Change" }).isDisabled()).toBe(true);
    expect(await section(page, "Helper programs").locator("li").count()).toBe(0);
    expect(await paid.locator(".rate-list li").count()).toBe(0);
    expect(await section(page, "Publish sites").locator(".site-row").count()).toBe(0);

    await answerInPage(page, "get_settings", () => ({ library_dir: "/home/me/Films", dont_ask_under_usd: 0, rates: {}, orvanta_email: "", telmaro_email: "" }));
    await answerInPage(page, "tool_statuses", () => [{ name: "ffmpeg", path: "/usr/bin/ffmpeg", version: "ffmpeg version 6.1.1" }]);
    await answerInPage(page, "price_table", () => [{ engine: "scribe_v2", label: "Scribe v2", unit: "audio_hour", usd: 0.2, listed_on: "2026-11-20", source: "" }]);
    await page.locator(".settings > .load-failed").getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => box.isDisabled()).toBe(false);
    expect(await section(page, "Films folder").locator(".path-tail").textContent()).toBe("/home/me/Films");
    expect(await section(page, "Publish sites").locator(".site-row").count()).toBe(2);
    await section(page, "Helper programs").getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => section(page, "Helper programs").locator("li").count()).toBe(1);
    await paid.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => paid.locator(".rate-list li").count()).toBe(1);
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});
