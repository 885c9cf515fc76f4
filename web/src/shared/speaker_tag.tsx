// A speaker's tag ("S3") in that speaker's colour.

/** Gives the colour slot (1 to 12) of a speaker number; speaker 13 shares slot 1. */
export function speakerColour(n: number): number {
  return ((((n - 1) % 12) + 12) % 12) + 1;
}

export function SpeakerTag({ n, size = "sm" }: { n: number | null | undefined; size?: "sm" | "lg" }) {
  if (n === null || n === undefined) return <span className="spk-tag spk-none">—</span>;
  return (
    <span className={size === "lg" ? "spk-tag spk-lg" : "spk-tag"} data-spk={speakerColour(n)}>
      S{n}
    </span>
  );
}
