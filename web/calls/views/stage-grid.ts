// How the call stage's grid lays out its tiles in the room it has: columns at least 240 px wide
// that fill the width (one tile up to 640 px, two up to 480 px each), rows that share the height,
// and a picture that leaves room for the name tag. Rows that cannot fit at their least height
// scroll from the top, so that no tile is out of reach.

export const MIN_COLUMN_PX = 240;
export const MIN_ROW_PX = 96;
export const MAX_ROW_PX = 360;
// The name tag's band at the bottom of a tile (and the same band above a centred picture).
export const NAME_BAND_PX = 32;
export const MIN_AVATAR_PX = 32;
export const MAX_AVATAR_PX = 88;

export interface StageGrid {
  // grid-template-columns
  columns: string;
  rowHeight: number;
  // All rows fit the height: the grid may centre them.
  fits: boolean;
  avatar: number;
}

// `cells`: grid cells the tiles take (a sharing tile takes two when there are two columns).
export function stageGrid(cells: number, width: number, height: number, gap: number): StageGrid {
  const n = Math.max(1, cells);
  const columnsThatFit = Math.max(1, Math.floor((width + gap) / (MIN_COLUMN_PX + gap)));
  const count = Math.min(n, columnsThatFit);
  const widest = n === 1 ? '640px' : n === 2 ? '480px' : '1fr';
  const rows = Math.ceil(n / count);
  const share = Math.floor((height - gap * (rows - 1)) / rows);
  const rowHeight = Math.min(MAX_ROW_PX, Math.max(MIN_ROW_PX, share));
  return {
    columns: `repeat(${count}, minmax(0, ${widest}))`,
    rowHeight,
    fits: share >= MIN_ROW_PX,
    avatar: Math.min(MAX_AVATAR_PX, Math.max(MIN_AVATAR_PX, rowHeight - 2 * NAME_BAND_PX)),
  };
}
