// The filled part of a progress bar (the `bar` track holds it). It grows by scaling from the left
// rather than by its width, so that its slide to a new value is drawn without laying the screen
// out again on every frame of a long job.

export function BarFill({ fraction, inline = false }: { fraction: number; inline?: boolean }) {
  const style = { transform: `scaleX(${Math.min(1, Math.max(0, fraction))})` };
  return inline ? <span style={style} /> : <div style={style} />;
}
