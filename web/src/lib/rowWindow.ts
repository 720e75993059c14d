// Which rows of a long list of equal-height rows to draw: those in view, and a
// margin either side so that a short scroll finds them ready; `keep` names a
// row that must stay drawn wherever the view has gone (one being edited).

export interface RowWindowInput {
  scrollTop: number;
  viewHeight: number;
  rowHeight: number;
  count: number;
  margin: number;
  keep?: number;
}

// Rows first (inclusive) to last (exclusive), and the kept row when it lies outside them.
export function rowWindow({ scrollTop, viewHeight, rowHeight, count, margin, keep }: RowWindowInput) {
  if (count <= 0) return { first: 0, last: 0, kept: null };
  const pitch = rowHeight > 0 ? rowHeight : 1;
  const top = Math.max(0, scrollTop);
  let first = Math.max(0, Math.floor(top / pitch) - margin);
  const last = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / pitch) + margin);
  if (first >= last) first = Math.max(0, last - 1 - margin);
  const outside = keep !== undefined && keep >= 0 && keep < count && (keep < first || keep >= last);
  return { first, last, kept: outside ? keep : null };
}
