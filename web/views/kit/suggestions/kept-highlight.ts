// The highlight kept on a new list: where it was, or the first when that is past the end.
export const keptHighlight = (highlighted: number, length: number): number => (highlighted < length ? highlighted : 0);
