import { describe, expect, it } from 'vitest';
import { MIN_ROW_PX, NAME_BAND_PX, stageGrid } from './stage-grid';

describe('the stage grid', () => {
  it.each([
    // cells, width, height: columns, row height, fits, avatar
    [1, 900, 500, 'repeat(1, minmax(0, 640px))', 360, true, 88],
    [2, 900, 500, 'repeat(2, minmax(0, 480px))', 360, true, 88],
    // Three above the chat: two columns, two rows of what the height gives.
    [3, 700, 170, 'repeat(2, minmax(0, 1fr))', 96, false, 32],
    [3, 700, 300, 'repeat(2, minmax(0, 1fr))', 144, true, 80],
    [5, 968, 560, 'repeat(3, minmax(0, 1fr))', 274, true, 88],
    // 25 in a full column: nine rows of the least height, scrolled.
    [25, 968, 560, 'repeat(3, minmax(0, 1fr))', 96, false, 32],
    // Narrower than two columns: one column, never wider than the room.
    [2, 400, 500, 'repeat(1, minmax(0, 480px))', 244, true, 88],
  ])('lays out %i cells in %i × %i', (cells, width, height, columns, rowHeight, fits, avatar) => {
    expect(stageGrid(cells, width, height, 12)).toEqual({ columns, rowHeight, fits, avatar });
  });

  it('leaves the name tag its band under every picture', () => {
    for (let height = 0; height < 1200; height += 7) {
      const { rowHeight, avatar } = stageGrid(4, 800, height, 12);
      expect(rowHeight).toBeGreaterThanOrEqual(MIN_ROW_PX);
      expect((rowHeight - avatar) / 2).toBeGreaterThanOrEqual(NAME_BAND_PX);
    }
  });
});
