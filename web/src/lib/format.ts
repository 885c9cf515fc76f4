// Small formatters shared by the screens.

/** Writes a length in seconds as "h:mm:ss" from one hour on, else "m:ss". */
export function formatDuration(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

const byteUnits = ["B", "KB", "MB", "GB", "TB"];

/** Writes a size in bytes with decimal units: "4.8 GB", "999 B". */
export function formatBytes(bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1000 && unit < byteUnits.length - 1) {
    value /= 1000;
    unit += 1;
  }
  // Rounding can carry a value over a boundary (99,950 B is 99.95 KB, shown with one decimal
  // as "100.0"; 999,960 B would read "1000 KB"): it is then written as the next form up.
  let text = unit === 0 || value >= 100 ? String(Math.round(value)) : value.toFixed(1);
  if (unit > 0 && value < 100 && Number(text) >= 100) text = String(Math.round(value));
  if (Number(text) >= 1000 && unit < byteUnits.length - 1) {
    unit += 1;
    text = (value / 1000).toFixed(1);
  }
  return `${text} ${byteUnits[unit]}`;
}

/**
 * Cuts a long file name in its middle, keeping its extension (everything from the first dot
 * after the first character, so ".km.srt" stays whole) and the last character before it.
 */
export function shortenName(name: string, max = 34): string {
  const chars = Array.from(name);
  if (chars.length <= max) return name;
  const dot = chars.indexOf(".", 1);
  const head = dot < 0 ? chars : chars.slice(0, dot);
  const ext = dot < 0 ? [] : chars.slice(dot);
  const keep = Math.max(4, max - ext.length - 2);
  // A head that short gains nothing from the cut (the length is all extension).
  if (head.length <= keep + 1) return name;
  return [...head.slice(0, keep), "…", head[head.length - 1], ...ext].join("");
}

/** Names a channel count: "mono", "stereo", "5.1 sound" and so on. */
export function channelsLabel(channels: number | null | undefined): string {
  if (channels === null || channels === undefined || channels === 0) return "no sound";
  switch (channels) {
    case 1:
      return "mono";
    case 2:
      return "stereo";
    case 6:
      return "5.1 sound";
    case 8:
      return "7.1 sound";
    default:
      return `${channels} channels`;
  }
}

/** Gives a file's extension in capitals ("SRT"), or the whole name when it has no dot. */
export function extensionLabel(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toUpperCase();
}

/** Writes a count with the user's digit grouping ("1,842"). */
// One formatter per locale: making one is slow, and a long list asks for many counts at once.
const countFormats = new Map<string | undefined, Intl.NumberFormat>();

export function formatCount(n: number, locale?: string): string {
  let format = countFormats.get(locale);
  if (format === undefined) {
    format = new Intl.NumberFormat(locale);
    countFormats.set(locale, format);
  }
  return format.format(n);
}

/** Writes a count with its word: "1 cue", "1,842 cues"; the plural is the word and "s" unless given. */
export function formatCountOf(n: number, word: string, plural = `${word}s`): string {
  return `${formatCount(n)} ${n === 1 ? word : plural}`;
}

/** "HH:MM:SS,mmm", hours of at least two digits and not wrapped at 24. */
export function formatSrtTime(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  const h = Math.floor(whole / 3_600_000);
  const m = Math.floor(whole / 60_000) % 60;
  const s = Math.floor(whole / 1000) % 60;
  const milli = whole % 1000;
  const two = (v: number) => String(v).padStart(2, "0");
  return `${two(h)}:${two(m)}:${two(s)},${String(milli).padStart(3, "0")}`;
}

/** Writes a dollar amount: "under $0.01" below one cent, else "$" with two decimals. */
export function formatUsd(usd: number): string {
  if (!(usd >= 0.01)) return "under $0.01";
  return `$${usd.toFixed(2)}`;
}
