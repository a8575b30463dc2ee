// What the benchmarks share when they print: percentiles, and one table of aligned columns.

// Nearest rank over sorted numbers; null for none.
export function percentile(sorted, q) {
  if (sorted.length === 0) return null;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}

export const fixed = (value, digits = 2) => (value === null || value === undefined ? '-' : value.toFixed(digits));

// Rows of cells (the first row the header), each column as wide as its widest cell.
export function printTable(rows) {
  const cells = rows.map((row) => row.map((cell) => String(cell)));
  const widths = cells[0].map((_, column) => Math.max(...cells.map((row) => (row[column] ?? '').length)));
  for (const row of cells)
    console.log(
      row
        .map((cell, column) => cell.padEnd(widths[column]))
        .join('  ')
        .trimEnd(),
    );
}

// The programs a chat-service benchmark compares: ours, and with --against another build, which
// takes its turn in the same run so that the load of the machine falls on both alike.
export function programsOf(bin, against) {
  return against
    ? [
        { name: 'ours', program: bin },
        { name: 'against', program: against },
      ]
    : [{ name: 'ours', program: bin }];
}
