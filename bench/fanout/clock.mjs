// Nanoseconds since `start` on the monotonic clock that every thread of this process shares.
// A double holds these exactly for 104 days.
export const clockFrom = (start) => () => Number(process.hrtime.bigint() - start);
