// Line icons drawn in the current text colour.

export type IconName =
  | "logo"
  | "chevron"
  | "upload"
  | "arrow"
  | "check"
  | "close"
  | "folder"
  | "undo"
  | "redo"
  | "play"
  | "pause"
  | "plus"
  | "search"
  | "settings";

const paths: Record<Exclude<IconName, "settings">, string> = {
  logo: "M4 10v4M8 6v12M12 3v18M16 7v10M20 10v4",
  chevron: "M6 9l6 6 6-6",
  upload: "M12 16V4M7 9l5-5 5 5M4 16v4h16v-4",
  arrow: "M5 12h14M13 6l6 6-6 6",
  check: "M5 12.5l4.5 4.5L19 7.5",
  close: "M6 6l12 12M18 6L6 18",
  folder: "M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z",
  undo: "M9 14L4 9l5-5M4 9h10a6 6 0 010 12h-3",
  redo: "M15 14l5-5-5-5M20 9H10a6 6 0 000 12h3",
  play: "M7 5l12 7-12 7z",
  pause: "M8 5v14M16 5v14",
  plus: "M12 5v14M5 12h14",
  search: "M11 4a7 7 0 100 14 7 7 0 000-14zM20 20l-4-4",
};

const settingsRays = "M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M18.4 5.6l-2.1 2.1M7.7 16.3l-2.1 2.1";

export function Icon({ name, size = 16, stroke = 2 }: { name: IconName; size?: number; stroke?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {name === "settings" ? (
        <>
          <circle cx="12" cy="12" r="3" />
          <path d={settingsRays} />
        </>
      ) : (
        <path d={paths[name]} />
      )}
    </svg>
  );
}
