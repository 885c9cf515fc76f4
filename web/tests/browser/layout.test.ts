// How every screen draws at the window sizes a user has, in a real browser over the preview: each
// bar (the header's tool bar, a screen's strip) keeps to one row inside the window, nothing sticks
// out of its panel, no button, tab or title is cut or wraps (a strip's title may take two lines),
// no word is broken inside (a path only at its separators, and a path may always wrap), every
// strip's status reads whole, every port shows at least the first 12 characters of its file, a
// one-line path or a select that is cut shows it with an ellipsis, every text field, text area,
// select, radio and number field has the page's own look (never the web view's native one),
// Home's file rows share their columns, Translate needs no sideways scrolling, and an error shows
// beside the button that caused it, in view. Each screen is opened with publishing
// on, so the tool bar holds all eight tools. The data is of real size: the preview's films live
// under a long home folder, and in the window (over a fake of the shell's bridge, so the ports
// carry "Show in folder" as they do there) a 20-minute film of 315 cues is transcribed and voiced.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { ClipRow, FilmView, TranscriptLine, VoiceView } from "../../src/lib/types";
import { homeDir, importedFile, khmerLine, libraryDir, madeFile, sampleFacts, sampleFilm } from "../../src/preview/sample";
import { builtPages, type PageOptions } from "./pages";
import { keepScreenshot, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function chooseFilm(page: Page) {
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Sample Film A/ }).click();
}

async function openTool(page: Page, name: string) {
  await chooseFilm(page);
  await page.locator(".tab", { hasText: name }).click();
}

const longFolder = `${libraryDir}/The.River.Crossing.2019.1080p`;

/** A film of 20 minutes and 315 cues in the library, transcribed, translated and voiced. */
const filmDir = `${libraryDir}/Sample Film A`;
const windowFilm: FilmView = {
  ...sampleFilm("Sample Film A"),
  facts: { ...sampleFacts(), duration_s: 1218 },
  files: [
    importedFile("sample-film-a.mkv", 1_320_000_000),
    madeFile("sample-film-a.en.srt", "transcribe", 38_000, ["sample-film-a.mkv"]),
    madeFile("sample-film-a.km.srt", "translate", 52_000, ["sample-film-a.en.srt"]),
    madeFile("sample-film-a.km.wav", "voice", 116_000_000, ["sample-film-a.km.srt"]),
  ],
};
const cueCount = 315;
const spoken = ["We should leave before the tide turns.", "Not without the map.", "Then find it, and be quick about it.", "Who told you that?"];
const cueTimes = (n: number) => ({ start_ms: (n - 1) * 3860, end_ms: (n - 1) * 3860 + 3100 });
const transcriptLines: TranscriptLine[] = Array.from({ length: cueCount }, (_, i) => ({
  n: i + 1,
  ...cueTimes(i + 1),
  speaker: i % 3 === 2 ? 2 : 1,
  text: spoken[i % spoken.length],
  flags: i % 45 === 0 ? ["low_confidence"] : [],
  confidence: i % 45 === 0 ? 0.4 : 0.9,
  checked: false,
}));
// Four lines run past their cue even at the fastest pace.
const clips: ClipRow[] = transcriptLines.map(({ n, start_ms, end_ms, speaker }) => {
  const tooLong = n % 75 === 0;
  return {
    n,
    start_ms,
    end_ms,
    speaker,
    text: khmerLine(n),
    state: tooLong ? "too_long" : "ready",
    voice_ms: tooLong ? 4400 : 2700,
    speed: tooLong ? 1.3 : 1,
    over_ms: tooLong ? 280 : 0,
    gap_ms: 760,
    max_speed: 1.3,
    rule: "flag",
    peaks: [20, 60, 80, 50, 30],
    clip: `${filmDir}/.work/voice/clips/${n}.wav`,
    reason: null,
    chars: khmerLine(n).length,
  };
});
const voiceView: VoiceView = {
  srt: `${filmDir}/sample-film-a.km.srt`,
  out: `${filmDir}/sample-film-a.km.wav`,
  out_exists: true,
  draft: {
    cast: { S1: { voice: "km-KH-PisethNeural", pitch_st: 0, pace: 1 }, S2: { voice: "km-KH-SreymomNeural", pitch_st: 0, pace: 1 } },
    max_speed: 1.3,
    overrun: "flag",
    fixes: {},
    per_speaker: false,
    clips: false,
  },
  speakers: { S1: { name: "Dara", gender: "male" }, S2: { name: "Sophea", gender: "female" } },
  tags: ["S1", "S2"],
  cues: clips,
  changed: [],
  total_ms: 1_218_000,
  voices: [
    { id: "km-KH-PisethNeural", label: "Piseth · male", gender: "male", styles: [] },
    { id: "km-KH-SreymomNeural", label: "Sreymom · female", gender: "female", styles: [] },
  ],
  engine: "azure_tts_neural",
  pitch_st: [-12, 12],
  pace: [0.5, 2],
};
const inTheWindow: FakeBridgeConfig = {
  answers: {
    list_films: [windowFilm],
    list_jobs: [],
    key_statuses: { azure_speech: true, orvanta_max: true },
    get_settings: { library_dir: libraryDir, dont_ask_under_usd: 0, voice_engine: "azure", orvanta_email: "editor@orvantamax.com", telmaro_email: "", rates: {} },
    addon_status: { dir: `${homeDir}/.morvell/offline-addon`, installed: false },
    transcribe_quote: null,
    open_transcript: { lines: transcriptLines, speakers: { S1: { name: "Dara", gender: "male" }, S2: { name: "Sophea", gender: "female" } }, rules: ["low_confidence"], audio: null },
    voice_open: voiceView,
    voice_quote: { cues: 0, chars: 0, engine: "Azure neural voices · cloud", estimate: null },
  },
};

/** Each screen as the check sees it: how to reach it, and what must show before it is read. */
const screens: { name: string; search: string; bridge?: PageOptions["bridge"]; reach: (page: Page) => Promise<void> }[] = [
  {
    name: "home",
    search: "?voice=done&orvanta",
    reach: async (page) => {
      await chooseFilm(page);
      await page.locator(".files-card .file-row").first().waitFor();
      await page.locator(".files-card").scrollIntoViewIfNeeded();
    },
  },
  {
    name: "settings",
    search: "?films&orvanta",
    reach: async (page) => {
      await chooseFilm(page);
      await page.getByRole("button", { name: "Settings and API keys" }).click();
      await page.locator('.settings-section input[type="number"]').first().waitFor();
    },
  },
  {
    name: "download",
    search: "?films&orvanta",
    reach: async (page) => {
      await openTool(page, "Download");
      await page.locator(".strip").waitFor();
    },
  },
  {
    name: "transcribe",
    search: "?films&keys&orvanta",
    reach: async (page) => {
      await openTool(page, "Transcribe");
      await page.locator('input[type="radio"][name="engine"]').first().waitFor();
    },
  },
  {
    name: "review",
    search: "?transcribed&orvanta",
    reach: async (page) => {
      await openTool(page, "Transcribe");
      await page.locator(".strip").waitFor();
    },
  },
  {
    name: "translate",
    search: "?translated&gkey&orvanta",
    reach: async (page) => {
      await openTool(page, "Translate");
      await page.locator("#tr-2").waitFor();
    },
  },
  {
    name: "voice",
    search: "?voice=done&keys&orvanta",
    reach: async (page) => {
      await openTool(page, "Voice");
      await page.locator("#vcue-2").click();
      await page.locator(".vsel .vtext").waitFor();
    },
  },
  {
    name: "review of 315 cues in the window",
    search: "",
    bridge: inTheWindow,
    reach: async (page) => {
      await openTool(page, "Transcribe");
      await page.locator(".strip-status", { hasText: "Finished" }).waitFor();
    },
  },
  {
    name: "voice with lines too long in the window",
    search: "",
    bridge: inTheWindow,
    reach: async (page) => {
      await openTool(page, "Voice");
      await page.locator(".strip-status", { hasText: "too long" }).waitFor();
    },
  },
  {
    name: "voice that failed",
    search: "?voice=failed&keys&orvanta",
    reach: async (page) => {
      await openTool(page, "Voice");
      await page.locator(".strip-status", { hasText: "Failed" }).waitFor();
    },
  },
  {
    name: "mix with an export out of date",
    search: "?combine=stale&orvanta",
    reach: async (page) => {
      await openTool(page, "Combine");
      await page.locator(".stale-banner").waitFor();
    },
  },
  {
    name: "mix",
    search: "?combine=exported&orvanta",
    reach: async (page) => {
      await openTool(page, "Combine");
      await page.getByRole("button", { name: "Export another version" }).click();
      await page.getByRole("button", { name: "Export again" }).waitFor();
    },
  },
  {
    name: "exported",
    search: "?combine=exported&orvanta",
    reach: async (page) => {
      await openTool(page, "Combine");
      await page.getByRole("textbox", { name: /^Headline/ }).waitFor();
    },
  },
  {
    // In the window, over the shell's bridge: a video in a folder whose name has no spaces.
    name: "split",
    search: "",
    bridge: {
      answers: {
        key_statuses: { orvanta_max: true },
        get_settings: { orvanta_email: "editor@orvantamax.com", telmaro_email: "" },
        "plugin:dialog|open": `${longFolder}/The.River.Crossing.mkv`,
        split_source: {
          facts: { duration_s: 1500, size_bytes: 880_000_000, container: "matroska", width: 1920, height: 1080, video_codec: "h264", fps: 25, audio_codec: "aac", audio_channels: 2, audio_sample_rate: 48000 },
          default_out: `${longFolder}/chunks`,
        },
      },
    },
    reach: async (page) => {
      await page.locator(".tab", { hasText: "Split" }).click();
      await page.getByRole("button", { name: "Choose a file" }).click();
      await page.locator(".split-folder").waitFor();
    },
  },
  {
    name: "poster",
    search: "?openai&orvanta",
    reach: async (page) => {
      await page.locator(".tab", { hasText: "Poster" }).click();
      await page.getByRole("textbox", { name: "Title, exactly as it should read" }).waitFor();
    },
  },
  {
    name: "publish",
    search: "?films&orvanta",
    reach: async (page) => {
      await openTool(page, "Publish");
      await page.locator(".publish-work").waitFor();
    },
  },
];

const sizes: NonNullable<PageOptions["viewport"]>[] = [
  { width: 1280, height: 720 },
  { width: 1600, height: 1000 },
];

/** The elements that reach past the side of their panel, by tag, class and text. */
function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    for (const panel of document.querySelectorAll<HTMLElement>(".tool-body > .panel, .tool-body > .work, .exported-main, .exported-side")) {
      const box = panel.getBoundingClientRect();
      for (const el of panel.querySelectorAll<HTMLElement>("*")) {
        if (el.closest(".sr-only, dialog:not([open])")) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        // Inside a list or timeline that scrolls sideways on purpose, the scroller is what counts.
        const scroller = el.parentElement?.closest<HTMLElement>(".tl, .vcue-scroll, .tr-scroll");
        if (scroller && panel.contains(scroller) && scroller !== el) continue;
        if (r.right > box.right + 1 || r.left < box.left - 1) found.push(`${el.tagName.toLowerCase()}.${el.className} “${(el.textContent ?? "").slice(0, 30)}”`);
      }
    }
    return found;
  });
}

/**
 * The text fields, text areas, selects, radios and number fields whose background or drawing is
 * not the page's own. A number field's spin buttons are parts of their own that only a rule naming
 * them hides, so the check looks for such a rule that reaches the field.
 */
function nativeLooking(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const token = (name: string) => {
      const probe = document.createElement("div");
      probe.style.background = `var(${name})`;
      document.body.append(probe);
      const colour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return colour;
    };
    const field = token("--bg-panel");
    const menu = token("--bg-card");
    const styleRules = (rules: CSSRuleList): CSSStyleRule[] =>
      [...rules].flatMap((rule) => (rule instanceof CSSStyleRule ? [rule] : "cssRules" in rule ? styleRules((rule as CSSGroupingRule).cssRules) : []));
    const spinRules = [...document.styleSheets].flatMap((sheet) => styleRules(sheet.cssRules)).filter((rule) => rule.selectorText.includes("::-webkit-inner-spin-button"));
    const spinHidden = (el: Element) =>
      spinRules.some(
        (rule) =>
          (rule.style.getPropertyValue("appearance") === "none" || rule.style.getPropertyValue("-webkit-appearance") === "none" || rule.style.display === "none") &&
          rule.selectorText
            .split(",")
            .map((part) => part.trim())
            .filter((part) => part.endsWith("::-webkit-inner-spin-button"))
            .some((part) => el.matches(part.slice(0, -"::-webkit-inner-spin-button".length) || "*")),
      );
    const found: string[] = [];
    const nameOf = (el: HTMLElement) =>
      `${el.tagName.toLowerCase()}${el instanceof HTMLInputElement && (el.type === "radio" || el.type === "number") ? `[${el.type}]` : ""} “${el.getAttribute("aria-label") ?? el.closest("label")?.textContent?.slice(0, 30) ?? ""}”`;
    const controls = document.querySelectorAll<HTMLElement>(
      '.app input:not([type="checkbox"], [type="range"], [type="color"], [type="file"]), .app textarea, .app select',
    );
    for (const el of controls) {
      if (el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      const name = nameOf(el);
      if (el instanceof HTMLInputElement && el.type === "radio") {
        if (style.appearance !== "none") found.push(`${name}: drawn as the system's radio button`);
        continue;
      }
      const isMenu = el.tagName === "SELECT";
      // A small field is drawn on the card colour; a bare field inside a box of its own (a search
      // box with its icon) is drawn by that box.
      const own = isMenu || el.classList.contains("input-sm") ? menu : field;
      const drawnByBox = style.backgroundColor === "rgba(0, 0, 0, 0)" && getComputedStyle(el.parentElement!).borderTopWidth !== "0px";
      if (style.backgroundColor !== own && !drawnByBox) found.push(`${name}: background ${style.backgroundColor}`);
      if (isMenu && style.appearance !== "none") found.push(`${name}: drawn as the system's menu`);
      if (el instanceof HTMLInputElement && el.type === "number" && !spinHidden(el)) found.push(`${name}: shows the system's spin buttons`);
    }
    return found;
  });
}

/** The bars (the header, a strip) whose parts do not share one row, or that reach past its end or the window's. */
function wrappedBars(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    for (const bar of document.querySelectorAll<HTMLElement>(".header, .strip")) {
      const parts = [...bar.children].map((el) => ({ el, r: el.getBoundingClientRect() })).filter(({ r }) => r.width > 0 && r.height > 0);
      if (parts.length === 0) continue;
      const lowestTop = Math.max(...parts.map(({ r }) => r.top));
      const highestBottom = Math.min(...parts.map(({ r }) => r.bottom));
      const box = bar.getBoundingClientRect();
      const name = bar.classList[0];
      const widths = parts.map(({ el, r }) => `${el.classList[0] ?? el.tagName.toLowerCase()} ${Math.round(r.width)}`).join(", ");
      if (lowestTop >= highestBottom) found.push(`${name}: its parts take more than one row of ${Math.round(box.width)} (${widths})`);
      for (const { el, r } of parts) {
        if (r.right > box.right + 1) found.push(`${name}: “${(el.textContent ?? "").slice(0, 30)}” reaches past its end`);
        if (r.right > innerWidth + 1) found.push(`${name}: “${(el.textContent ?? "").slice(0, 30)}” reaches past the window's edge at ${Math.round(r.right)}`);
      }
    }
    return found;
  });
}

/**
 * The texts that are cut short (a title, tab or button whose text does not fit its box) or
 * broken: a button, tab or chip drawn on two lines, a strip's title on more than two, or a word
 * split over two lines anywhere on the screen. A word may go on to a new line only after a hyphen, and a path only after a "/";
 * a port's text may be cut, as it has its whole text (or, for a film's title, its file) as its
 * tooltip. A strip's status reads whole: on at most two lines, none of them hidden, and never
 * narrower than one of its words. A path is free to wrap: the window's web view breaks no line at
 * a separator of text that may not wrap.
 */
function cutOrBroken(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const linesOf = (rects: DOMRect[]) => {
      const lines: { top: number; bottom: number }[] = [];
      for (const r of [...rects].filter((r) => r.width > 0).sort((a, b) => a.top - b.top)) {
        const last = lines[lines.length - 1];
        if (last && r.top < last.bottom - 2) last.bottom = Math.max(last.bottom, r.bottom);
        else lines.push({ top: r.top, bottom: r.bottom });
      }
      return lines;
    };
    const shown = (el: Element) => el.getClientRects().length > 0 && !el.closest(".sr-only, dialog:not([open]), [hidden]");
    const label = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} “${(el.textContent ?? "").trim().slice(0, 40)}”`;

    for (const el of document.querySelectorAll<HTMLElement>(".film-select-value, .tab, .port-texts > *, .btn, .segmented button, .filter-chip, .chip")) {
      if (!shown(el)) continue;
      const withTooltip = el.matches(".port-texts > *") && el.title !== "";
      if (el.scrollWidth > el.clientWidth + 1 && !withTooltip) found.push(`${label(el)}: cut`);
      const range = document.createRange();
      range.selectNodeContents(el);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (linesOf(rects).length > 1) found.push(`${label(el)}: on more than one line`);
      // A button's text keeps clear of its edges.
      const box = el.getBoundingClientRect();
      const clear = Math.min(...rects.map((r) => Math.min(r.left - box.left, box.right - r.right)));
      if (el.matches("button") && rects.length > 0 && clear < 4) found.push(`${label(el)}: text touches its edge`);
    }

    // A strip's title gives way first when the strip is short of room: it may go on to a second line.
    for (const title of document.querySelectorAll<HTMLElement>(".strip-title")) {
      if (!shown(title)) continue;
      const range = document.createRange();
      range.selectNodeContents(title);
      const lines = linesOf([...range.getClientRects()]).length;
      if (lines > 2) found.push(`${label(title)}: on ${lines} lines`);
      if (title.scrollWidth > title.clientWidth + 1 || title.scrollHeight > title.clientHeight + 1) found.push(`${label(title)}: cut`);
    }

    for (const status of document.querySelectorAll<HTMLElement>(".strip-status")) {
      if (!shown(status) || !/\S/.test(status.textContent ?? "")) continue;
      const range = document.createRange();
      range.selectNodeContents(status);
      const lines = linesOf([...range.getClientRects()]).length;
      if (lines > 2) found.push(`${label(status)}: on ${lines} lines`);
      if (status.scrollHeight > status.clientHeight + 1) found.push(`${label(status)}: cut`);
      const texts = document.createTreeWalker(status, NodeFilter.SHOW_TEXT);
      for (let node = texts.nextNode(); node; node = texts.nextNode()) {
        for (const match of (node.textContent ?? "").matchAll(/\S+/g)) {
          range.setStart(node, match.index);
          range.setEnd(node, match.index + match[0].length);
          if (range.getClientRects().length === 1 && range.getBoundingClientRect().width > status.clientWidth + 1) found.push(`${label(status)}: narrower than “${match[0]}”`);
        }
      }
    }

    for (const path of document.querySelectorAll<HTMLElement>(".path")) {
      if (shown(path) && ["nowrap", "pre"].includes(getComputedStyle(path).whiteSpace)) found.push(`${label(path)}: may not wrap`);
    }

    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      const parent = node.parentElement;
      if (!parent || !/\S/.test(text) || !shown(parent)) continue;
      const where = parent.getBoundingClientRect();
      if (where.bottom < 0 || where.top > innerHeight) continue;
      for (const match of text.matchAll(/\S+/g)) {
        // Khmer writes no spaces between words: its lines break where the browser's dictionary says.
        if (/[\u1780-\u17ff\u19e0-\u19ff]/.test(match[0])) continue;
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        if (linesOf([...range.getClientRects()]).length < 2) continue;
        // Where the word goes on to a new line: each place must follow a hyphen or a path's
        // separator, and in a path only a separator (its folder names each fit a line here).
        const inPath = parent.closest(".path") !== null;
        let line = -1;
        for (let i = 0; i < match[0].length; i += 1) {
          range.setStart(node, match.index + i);
          range.setEnd(node, match.index + i + 1);
          const top = range.getBoundingClientRect().top;
          const allowed = inPath ? "/\\".includes(match[0][i - 1]) : "/-".includes(match[0][i - 1]) || match[0][i] === "/";
          if (line >= 0 && top > line + 2 && !allowed) {
            found.push(`${label(parent)}: “${match[0]}” broken before “${match[0].slice(i)}”`);
            break;
          }
          line = Math.max(line, top);
        }
      }
    }
    return found;
  });
}

/**
 * The ports whose file name or film title shows fewer than its first 12 characters before its
 * ellipsis (a shorter one shows whole): a port that shows less does not say which file it is.
 */
function shortPorts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const measure = document.createElement("canvas").getContext("2d")!;
    for (const name of document.querySelectorAll<HTMLElement>(".port-texts > :first-child")) {
      if (name.getClientRects().length === 0) continue;
      const shown = name.getBoundingClientRect().right;
      const texts: Text[] = [];
      const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node as Text);
      const chars = texts.flatMap((node) => [...(node.textContent ?? "")].map((_, i, all) => ({ node, end: all.slice(0, i + 1).join("").length })));
      // The right edge of the text up to and with the n-th character, where it is laid out.
      const range = document.createRange();
      const edge = (n: number) => {
        range.setStart(texts[0], 0);
        range.setEnd(chars[n - 1].node, chars[n - 1].end);
        return Math.max(...[...range.getClientRects()].map((r) => r.right));
      };
      if (chars.length === 0 || edge(chars.length) <= shown + 1) continue;
      const style = getComputedStyle(name);
      // From its parts: the shorthand reads empty when a part of the font has no place in it.
      measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const ellipsis = measure.measureText("…").width;
      let whole = 0;
      while (whole < chars.length && edge(whole + 1) + ellipsis <= shown + 1) whole += 1;
      const port = name.closest(".port")?.querySelector(".port-label")?.textContent ?? "";
      if (whole < Math.min(12, chars.length)) found.push(`${port} “${name.textContent}”: ${whole} characters before its ellipsis`);
    }
    return found;
  });
}

/**
 * The one-line paths and the selects whose text is cut without showing it. A path cut to fit its
 * row (Settings' folders) shows the end of the path, whole letters only, after an ellipsis it
 * draws itself (the window's web view draws none for a text cut at its start), and has the whole
 * path as its tooltip. A select's text stops before its arrow.
 */
function cutUnseen(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const label = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} “${el.getAttribute("title") ?? el.textContent}”`;
    for (const row of document.querySelectorAll<HTMLElement>(".path-tail")) {
      if (row.getClientRects().length === 0) continue;
      const path = row.title;
      const visible = [...row.querySelectorAll<HTMLElement>("*")]
        .filter((el) => el.children.length === 0 && el.getClientRects().length > 0)
        .map((el) => el.textContent ?? "")
        .join("");
      const ellipsis = getComputedStyle(row, "::before").content.includes("…");
      if (path === "" || !path.endsWith(visible)) found.push(`${label(row)}: shows “${visible}”, which does not end its tooltip`);
      if (row.scrollWidth > row.clientWidth + 1) found.push(`${label(row)}: cut at its edge`);
      if (visible !== path && !ellipsis) found.push(`${label(row)}: cut without an ellipsis`);
      if (visible === path && ellipsis) found.push(`${label(row)}: an ellipsis before the whole path`);
    }
    const measure = document.createElement("canvas").getContext("2d")!;
    for (const select of document.querySelectorAll<HTMLSelectElement>(".app select")) {
      if (select.getClientRects().length === 0) continue;
      const style = getComputedStyle(select);
      const px = (value: string) => parseFloat(value) || 0;
      // The arrow is the background picture, placed from the right edge of the padding box.
      const width = Number(/width='(\d+)'/.exec(style.backgroundImage)?.[1] ?? 0);
      const fromRight = /right (\d+)px|calc\(100% - (\d+)px\)/.exec(style.backgroundPositionX);
      const box = select.getBoundingClientRect();
      const textEnd = box.right - px(style.borderRightWidth) - px(style.paddingRight);
      const arrowStart = box.right - px(style.borderRightWidth) - Number(fromRight?.[1] ?? fromRight?.[2] ?? 0) - width;
      const text = select.selectedOptions[0]?.textContent ?? "";
      const name = `select “${select.getAttribute("aria-label") ?? text}”`;
      if (width > 0 && textEnd > arrowStart) found.push(`${name}: its text runs ${Math.round(textEnd - arrowStart)} px under its arrow`);
      measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = textEnd - box.left - px(style.borderLeftWidth) - px(style.paddingLeft);
      if (measure.measureText(text).width > room + 1 && style.textOverflow !== "ellipsis") found.push(`${name}: “${text}” cut without an ellipsis`);
    }
    return found;
  });
}

/** Home's file rows whose size, state or button does not sit in the same column as the first row's. */
function unalignedFileRows(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const rows = [...document.querySelectorAll<HTMLElement>(".files-card .file-row")];
    const columns = (row: HTMLElement) => [...row.children].map((el) => Math.round(el.getBoundingClientRect().left));
    const first = rows[0] ? columns(rows[0]) : [];
    return rows.filter((row) => columns(row).join() !== first.join()).map((row) => `${(row.textContent ?? "").slice(0, 40)}: columns at ${columns(row).join(", ")}, the first row's at ${first.join(", ")}`);
  });
}

describe.each(sizes)("at $width × $height", (viewport) => {
  it.each(screens)("the $name screen keeps each bar to one row and to its panels, cuts no text and draws its controls as the page's own", async ({ name, search, bridge, reach }) => {
    const page = await openPage(search, { viewport, bridge });
    await reach(page);
    await page.evaluate(() => document.fonts.ready);
    await keepScreenshot(page, `layout-${name.replace(/\W+/g, "-")}-${viewport.width}x${viewport.height}`);
    const got = {
      wrapped: await wrappedBars(page),
      overflowing: await overflowing(page),
      cut: await cutOrBroken(page),
      native: await nativeLooking(page),
      ports: await shortPorts(page),
      unseen: await cutUnseen(page),
    };
    expect(got).toEqual({ wrapped: [], overflowing: [], cut: [], native: [], ports: [], unseen: [] });
    if (name === "home") {
      expect(await page.locator(".files-card .file-row").count()).toBeGreaterThan(3);
      expect(await unalignedFileRows(page)).toEqual([]);
    }
  });

  it("shows a failed search for the best moments beside its button, in view", async () => {
    const page = await openPage("?combine=exported&orvanta", { viewport });
    await openTool(page, "Combine");
    const failure = "ffmpeg could not read the video: Invalid data found when processing input";
    await page.evaluate((text) => ((window as unknown as { __preview: { failing: Record<string, string> } }).__preview.failing.combine_moments = text), failure);
    const find = page.getByRole("button", { name: "Find the best moments" });
    await find.click();
    const alert = page.locator(".covers").getByRole("alert");
    await expect.poll(() => alert.textContent()).toBe(failure);
    await keepScreenshot(page, `layout-moments-failed-${viewport.width}x${viewport.height}`);
    expect(await find.isEnabled()).toBe(true);
    // In the step of the button that was pressed, and inside the window and the part of the view
    // that its scrolling shows.
    expect(await alert.evaluate((el) => el.closest(".cover-step")?.querySelector("h4")?.textContent ?? null)).toBe("1 · The moment");
    const inView = () =>
      alert.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const view = el.closest<HTMLElement>(".exported")!.getBoundingClientRect();
        return r.top >= Math.max(0, view.top) && r.bottom <= Math.min(innerHeight, view.bottom);
      });
    await expect.poll(inView).toBe(true);
  });

  it("the Translate table fits without sideways scrolling", async () => {
    const page = await openPage("?translated&gkey", { viewport });
    await chooseFilm(page);
    await page.locator(".tab", { hasText: "Translate" }).click();
    await page.locator("#tr-2").waitFor();
    await keepScreenshot(page, `layout-translate-${viewport.width}x${viewport.height}`);
    const sideways = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".tool-body, .tool-body > *, .tr-scroll")].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.className),
    );
    expect(sideways).toEqual([]);
    expect(await overflowing(page)).toEqual([]);
    // A line wraps between words: no word of a source line is split over two lines.
    const broken = await page.evaluate(() => {
      const split: string[] = [];
      for (const cell of document.querySelectorAll(".tr-src")) {
        const text = [...cell.childNodes].find((node) => node.nodeType === Node.TEXT_NODE);
        if (!text?.textContent) continue;
        for (const match of text.textContent.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, match.index);
          range.setEnd(text, match.index + match[0].length);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (tops.size > 1) split.push(match[0]);
        }
      }
      return split;
    });
    expect(broken).toEqual([]);
  });
});
