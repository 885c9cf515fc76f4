// A toggle chip that filters a list, with the number of items it lets through.

import { formatCount } from "../lib/format";

export function FilterChip({ label, count, on, onClick }: { label: string; count: number; on: boolean; onClick: () => void }) {
  return (
    <button type="button" className="filter-chip" aria-pressed={on} onClick={onClick}>
      {label} <span className="mono">{formatCount(count)}</span>
    </button>
  );
}
